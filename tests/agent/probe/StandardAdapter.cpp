// An adapter program whose micro-agent answers the standard methods, for a console in
// another process:
//   vrek_standard_adapter <repository> <daemon> <folder>
// On the daemon: the plain bus session "vrek" (which the agent "standardAgent" uses) with
// the subscriber "sub" on "std.sub" and the RPC server "rpc" on "std.rpc"; the certified
// session "cm" with the publisher "pub" on "std.pub"; the timer "tick"; the file sink
// "file" (<folder>/trace.log) serving "errorRole". Prints "ready <pid>" once the agent is
// started, then runs the event loop until a console stops the application; exit status
// 0 when it stopped.
#include "StandardMethodsSupport.h"
#include "app/MApp.h"
#include "app/MAppProperties.h"
#include "app/MTimer.h"
#include "trace/MFileSink.h"
#include "trace/MTrace.h"
#include "transport/MPublisher.h"
#include "transport/MQvSession.h"
#include "transport/MRpcServer.h"
#include "transport/MSubscriber.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

class StandardAdapterApp : public MApp {
 public:
  StandardAdapterApp(const MAppProperties* properties, std::string daemon, std::string folder)
      : MApp(properties), m_daemon(std::move(daemon)), m_folder(std::move(folder)) {}
  void onInitialization() override {
    MQvSession* plain = new MQvSession(this, "vrek", "", "", m_daemon.c_str());
    MQvSession* certified = new MQvSession(this, "cm", "", "", m_daemon.c_str());
    certified->enableCm("cmName", "", 0, 0, "", 0);
    new MPublisher(this, "pub", "cm", M_QVCM, "std.pub", 0);
    new MSubscriber(this, "sub", "vrek", M_QV, "std.sub", 0, 0);
    new MRpcServer(this, "rpc", "vrek", M_QV, "std.rpc", 0);
    new MTimer(this, "tick", 60000, 1, 0);
    MFileSink* file = new MFileSink(this, (m_folder + "/trace.log").c_str(), "file", 100000, 1, 0);
    getTrace()->addMapping("errorRole", *file);
    agenttest::standardAgent(*this, plain, "standardAgent");
    std::printf("ready %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
  }
  void onTermination() override {}

 private:
  std::string m_daemon;
  std::string m_folder;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  MAppProperties properties;
  properties.setAppName("TestApp");  // the application the test repository configures
  properties.setAppVersion("2.0");
  properties.setAppInfo("Standard methods adapter");
  properties.setConfigURL("inst");
  properties.setRepoURL(argv[1]);
  properties.set(MAppProperties::SHOWBANNER, "false");
  properties.set("kovra.dedicatedVrekThread", "off");
  try {
    StandardAdapterApp app(&properties, argv[2], argv[3]);
    app.start(1);
    return app.getState() == 6 ? 0 : 4;
  } catch (const MException& e) {
    std::printf("error %s\n", e.toString().c_str());
    return 5;
  }
}
