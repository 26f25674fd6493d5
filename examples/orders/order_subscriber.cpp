// Receives one order record on the bus and prints it. The application, its bus session
// and its subscriber "orders-in" come from the repository file's configuration
// (orders.dat, application "OrderSubscriber"); so does the record class.
//
//   order_subscriber REPOSITORY_FILE
#include "KovUtil/MException.h"
#include "KovUtil/MLanguageAbstraction.h"
#include "KovUtil/MMessageBundle.h"
#include "app/MApp.h"
#include "app/MAppProperties.h"
#include "app/MDataEvent.h"
#include "app/MEvent.h"
#include "data/MInstance.h"
#include "message/MTree.h"
#include "transport/MSubscriber.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class OrderSubscriber : public MApp, public MEventListener {
 public:
  explicit OrderSubscriber(const MAppProperties* properties) : MApp(properties) {}

  // The configuration made the subscriber; a listener activates it.
  void onInitialization() override {
    MSubscriber* in = MSubscriber::downCast(getComponentByName("orders-in"));
    if (in == nullptr) throw MException(MBasicString("the configuration has no subscriber orders-in"));
    in->addListener(this);
    std::printf("listening on %s\n", in->getSubjectName().c_str());
    std::fflush(stdout);
  }
  void onTermination() override {}

  // The event's message tree rebuilds the record the publisher sent.
  void onEvent(const MEvent& event) override {
    const MDataEvent* data = MDataEvent::downCast(&event);
    const MTree* tree = data != nullptr ? MTree::downCast(data->getData()) : nullptr;
    if (tree == nullptr) {
      // An exception event: a message that is no valid envelope, or a time-out.
      std::printf("%s\n", event.getType().c_str());
      std::fflush(stdout);
      return;
    }
    MInstance order(getClassRegistry(), *tree, nullptr);
    std::printf("received %s\n", order.toString().c_str());
    std::fflush(stdout);
    stop();  // ends the event loop that start(1) runs
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: order_subscriber REPOSITORY_FILE\n");
    return 2;
  }
  char path[PATH_MAX];
  if (realpath(argv[1], path) == nullptr) {
    std::fprintf(stderr, "order_subscriber: no repository file %s\n", argv[1]);
    return 2;
  }
  MMessageBundle::initialize();
  MLanguageAbstraction::initializeErrorMessages();
  int status = 0;
  try {
    MAppProperties properties;
    properties.setAppName("OrderSubscriber");
    properties.setAppVersion("1.0");
    properties.setAppInfo("Receives orders");
    properties.setRepoURL((std::string("localrepo@") + path).c_str());
    properties.setConfigURL("orders");  // /kovra/private/adapter/orders
    properties.set(MAppProperties::SHOWBANNER, "false");
    OrderSubscriber app(&properties);
    app.start(1);  // returns once onEvent has stopped the application
  } catch (const MException& e) {
    std::fprintf(stderr, "order_subscriber: %s\n", e.getDescription(1).c_str());
    status = 1;
  }
  MMessageBundle::destroy();
  return status;
}
