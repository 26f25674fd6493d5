// An adapter program whose JMS parts all come from its configuration: a JMS session, a
// JMS subscriber "inbound" and a trace sink on the JMS session.
//   jms_peer <repository> <configuration URL>: starts from the repository, traces
//     "adapter ready" under "infoRole", prints "ready <pid>" and runs the event loop; the
//     first message on "inbound" prints "got <body>", is traced as "received <body>" and
//     stops the application.
// Exit status 0 when the run went as asked.
#include "app/MApp.h"
#include "app/MAppProperties.h"
#include "app/MDataEvent.h"
#include "app/MEvent.h"
#include "message/MTree.h"
#include "trace/MTrace.h"
#include "transport/MSubscriber.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

class PeerApp : public MApp, public MEventListener {
 public:
  explicit PeerApp(const MAppProperties* properties) : MApp(properties) {}
  void onInitialization() override {
    MSubscriber* inbound = MSubscriber::downCast(getComponentByName("inbound"));
    if (inbound == nullptr) {
      std::printf("no subscriber\n");
      std::fflush(stdout);
      _exit(3);
    }
    inbound->addListener(this);
    getTrace()->trace("infoRole", "%s", "adapter ready");
    std::printf("ready %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
  }
  void onTermination() override { terminated = true; }

  void onEvent(const MEvent& event) override {
    const MDataEvent* data = MDataEvent::downCast(&event);
    const MTree* tree = data != nullptr ? MTree::downCast(data->getData()) : nullptr;
    const char* text = nullptr;
    unsigned length = 0;
    const std::string body = tree != nullptr && tree->getTextBody(text, length) ? std::string(text, length) : "";
    std::printf("got %s\n", body.c_str());
    std::fflush(stdout);
    getTrace()->trace("infoRole", "received %s", body.c_str());
    stop();
  }

  bool terminated = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  MAppProperties properties;
  properties.setAppName("JmsPeer");
  properties.setAppVersion("1.0");
  properties.setAppInfo("JMS peer");
  properties.setRepoURL(argv[1]);
  properties.setConfigURL(argv[2]);
  properties.set(MAppProperties::SHOWBANNER, "false");
  PeerApp app(&properties);
  try {
    app.start(1);  // returns once the listener has stopped the application
    return app.terminated && app.getState() == 6 ? 0 : 4;
  } catch (const MException& e) {
    std::printf("error %s\n", e.toString().c_str());
    return 5;
  }
}
