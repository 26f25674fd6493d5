// One side of a publish and subscribe exchange between two adapter programs:
//   pubsub_peer receive <repository> <daemon> <subject> <wire format>: a subscriber built
//     from a bus specification of that wire format; "ready <pid>" once it listens, then
//     start(1). The first event prints "<event type> format <n> <equal|different>" (the
//     record it carries against the one the sender sends) and stops the application.
//   pubsub_peer send <repository> <daemon> <subject> <wire format>: a publisher built the
//     same way sends the record every 100 ms, 100 times at most, until killed.
// Exit status 0 when the run went as asked.
#include "OrderRecord.h"
#include "app/MApp.h"
#include "app/MAppProperties.h"
#include "app/MDataEvent.h"
#include "app/MEvent.h"
#include "message/MTree.h"
#include "transport/MPublisher.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MQvSession.h"
#include "transport/MSubscriber.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

const int kSeed = 5;

class PeerApp : public MApp, public MEventListener {
 public:
  PeerApp(const MAppProperties* properties, std::string role, std::string daemon, std::string subject, int format)
      : MApp(properties),
        m_role(std::move(role)),
        m_daemon(std::move(daemon)),
        m_subject(std::move(subject)),
        m_format(format) {}

  void onInitialization() override {
    new MQvSession(this, "peer", "", "", m_daemon.c_str());
    ordertest::defineClasses(*getClassRegistry());
    MQvEndpointSpec spec;
    spec.setSessionName("peer");
    spec.setDestinationName(m_subject.c_str());
    spec.setDeliveryMode(MEndpointSpec::DELIVERY_RELIABLE);
    spec.setWireFormat(static_cast<MMessageFormat>(m_format));
    if (m_role == "send") {
      m_pPublisher = new MPublisher(getComponentRegistry(), "orders-out", spec);
      return;
    }
    MSubscriber* subscriber = new MSubscriber(getComponentRegistry(), "orders-in", spec, 1, 1);
    subscriber->addListener(this);
    std::printf("ready %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
  }
  void onTermination() override {}

  void onEvent(const MEvent& event) override {
    const MDataEvent* data = MDataEvent::downCast(&event);
    const MTree* tree = data != nullptr ? MTree::downCast(data->getData()) : nullptr;
    std::string verdict = "no data";
    if (tree != nullptr) {
      const MInstance expected = ordertest::makeOrder(*getClassRegistry(), kSeed);
      MInstance received(getClassRegistry(), *tree, nullptr);
      verdict = received.isEqual(&expected) ? "equal" : std::string("different ") + received.toString().c_str();
    }
    std::printf("%s format %d %s\n", event.getType().c_str(), tree != nullptr ? tree->getMessageFormat() : 0,
                verdict.c_str());
    std::fflush(stdout);
    stop();
  }

  void sendLoop() {
    const MInstance order = ordertest::makeOrder(*getClassRegistry(), kSeed);
    for (int i = 0; i < 100; ++i) {
      m_pPublisher->send(order);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

 private:
  std::string m_role;
  std::string m_daemon;
  std::string m_subject;
  int m_format;
  MPublisher* m_pPublisher = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  const std::string role = argv[1];
  MAppProperties properties;
  properties.setAppName("TestApp");
  properties.setAppVersion("1.0");
  properties.setAppInfo("Publish and subscribe peer");
  properties.setConfigURL("inst");
  properties.setRepoURL(argv[2]);
  properties.set(MAppProperties::SHOWBANNER, "false");
  PeerApp app(&properties, role, argv[3], argv[4], std::atoi(argv[5]));
  try {
    if (role == "receive") {
      app.start(1);  // returns once the listener has stopped the application
      return app.getState() == 6 ? 0 : 4;
    }
    app.start(0);
    app.sendLoop();
    app.stop();
    return 0;
  } catch (const MException& e) {
    std::printf("error %s\n", e.toString().c_str());
    return 5;
  }
}
