// An adapter program whose micro-agent comes from its configuration, for a console in
// another process:
//   vrek_configured_adapter <repository> <configuration URL> <application name> <agent>
// The configuration declares the agent `agent` on the bus session "bus" with the
// methods "greet" and "rows" (and a micro-agent sink); the adapter's code builds a
// method of each name, which takes over the configured description, and registers both. A message on
// "adapter.trace.<pid>" traces one line under "errorRole"; one on "adapter.stop.<pid>"
// stops the application. Prints "ready <pid>" once initialised; exit status 0 when all
// went well.
#include "agent/MVrekMethod.h"
#include "agent/MVrekMicroAgent.h"
#include "app/MApp.h"
#include "app/MAppProperties.h"
#include "kovqv.h"
#include "message/MTree.h"
#include "ProbeMethods.h"
#include "trace/MTrace.h"
#include "transport/MQvSession.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

class Greet : public MVrekMethod {
 public:
  explicit Greet(MVrekMicroAgent& agent) : MVrekMethod("greet", agent) {}
  void processMethodInvocation(const MTree& input, MTree& output) override { probe::greet(input, output); }
};

class Rows : public MVrekMethod {
 public:
  explicit Rows(MVrekMicroAgent& agent) : MVrekMethod("rows", agent) {}
  void processMethodInvocation(const MTree&, MTree& output) override { probe::twoRows(output); }
};

class AdapterApp : public MApp {
 public:
  AdapterApp(const MAppProperties* properties, std::string agentName)
      : MApp(properties), m_agentName(std::move(agentName)) {}
  void onInitialization() override {
    MVrekMicroAgent* agent = MVrekMicroAgent::downCast(getComponentByName(m_agentName.c_str()));
    MQvSession* session = MQvSession::downCast(getComponentByName("bus"));
    if (agent == nullptr || session == nullptr) throw std::runtime_error("no configured agent or session");
    m_greet.reset(new Greet(*agent));
    m_rows.reset(new Rows(*agent));
    agent->addMethod(m_greet.get());
    agent->addMethod(m_rows.get());
    // The dedicated micro-agent thread answers "_describeMethods" and "_heartbeat".
    dispatchVrekEvents();
    const std::string pid = std::to_string(getpid());
    kovqvEvent event = 0;
    kovqvEvent_CreateListener(&event, session->getKovqvQueue(), &AdapterApp::traceLine, session->getKovqvTransport(),
                              ("adapter.trace." + pid).c_str(), this);
    kovqvEvent_CreateListener(&event, session->getKovqvQueue(), &AdapterApp::stopAll, session->getKovqvTransport(),
                              ("adapter.stop." + pid).c_str(), this);
    std::printf("ready %s\n", pid.c_str());
    std::fflush(stdout);
  }
  void onTermination() override {}

  static void traceLine(kovqvEvent, kovqvMsg*, void* closure) {
    static_cast<AdapterApp*>(closure)->getTrace()->debug(MBasicString("errorRole"),
                                                         MBasicString("the adapter lost its database"),
                                                         static_cast<const MTrackingInfo*>(nullptr), nullptr);
  }
  static void stopAll(kovqvEvent, kovqvMsg*, void* closure) {
    shutDownVrekThread();
    static_cast<AdapterApp*>(closure)->stop();
  }

 private:
  std::string m_agentName;
  std::unique_ptr<Greet> m_greet;
  std::unique_ptr<Rows> m_rows;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  MAppProperties properties;
  properties.setAppName(argv[3]);
  properties.setAppVersion("1.0");
  properties.setAppInfo("Configured micro-agent adapter");
  properties.setConfigURL(argv[2]);
  properties.setRepoURL(argv[1]);
  properties.set(MAppProperties::SHOWBANNER, "false");
  try {
    AdapterApp app(&properties, argv[4]);
    app.start(1);
    return app.getState() == 6 ? 0 : 4;
  } catch (const MException& e) {
    std::printf("error %s\n", e.toString().c_str());
    return 5;
  }
}
