// Publishes an order record on the bus, COUNT times (default 1) a quarter of a second
// apart. The application, its bus session and its publisher "orders-out" come from the
// repository file's configuration (orders.dat, application "OrderPublisher"); so does the
// record class.
//
//   order_publisher REPOSITORY_FILE [COUNT]
#include "KovUtil/MException.h"
#include "KovUtil/MLanguageAbstraction.h"
#include "KovUtil/MMessageBundle.h"
#include "app/MApp.h"
#include "app/MAppProperties.h"
#include "data/MInstance.h"
#include "data/MInteger.h"
#include "data/MStringData.h"
#include "transport/MPublisher.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

class OrderPublisher : public MApp {
 public:
  explicit OrderPublisher(const MAppProperties* properties) : MApp(properties) {}
  void onInitialization() override {}
  void onTermination() override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: order_publisher REPOSITORY_FILE [COUNT]\n");
    return 2;
  }
  char path[PATH_MAX];
  if (realpath(argv[1], path) == nullptr) {
    std::fprintf(stderr, "order_publisher: no repository file %s\n", argv[1]);
    return 2;
  }
  const int count = argc == 3 ? std::atoi(argv[2]) : 1;
  MMessageBundle::initialize();
  MLanguageAbstraction::initializeErrorMessages();
  int status = 0;
  try {
    MAppProperties properties;
    properties.setAppName("OrderPublisher");
    properties.setAppVersion("1.0");
    properties.setAppInfo("Publishes orders");
    properties.setRepoURL((std::string("localrepo@") + path).c_str());
    properties.setConfigURL("orders");
    properties.set(MAppProperties::SHOWBANNER, "false");
    OrderPublisher app(&properties);
    app.start(0);  // reads the configuration, builds its components and returns

    MPublisher* out = MPublisher::downCast(app.getComponentByName("orders-out"));
    if (out == nullptr) throw MException(MBasicString("the configuration has no publisher orders-out"));
    // A record of the class the repository describes; each value is checked against it.
    MInstance order(app.getClassRegistry(), "/shop/class/Order");
    order.set("id", MInteger(42));
    order.set("item", MStringData(MBasicString("teapot")));
    for (int i = 0; i < count; ++i) {
      if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(250));
      out->send(order);
    }
    std::printf("sent %s %d times on %s\n", order.toString().c_str(), count, out->getSubjectName().c_str());
    app.stop();
  } catch (const MException& e) {
    std::fprintf(stderr, "order_publisher: %s\n", e.getDescription(1).c_str());
    status = 1;
  }
  MMessageBundle::destroy();
  return status;
}
