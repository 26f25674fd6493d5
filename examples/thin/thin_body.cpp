// An adapter without any repository: the thin application body, a record class defined
// in code, and a publisher and a subscriber on the in-process bus, which needs no
// daemon. The publisher sends one record; the subscriber's listener rebuilds it from the
// message tree it receives and prints it.
//
//   thin_body
//
// The thin body builds the registries but reads no configuration, so nothing installs
// the bus data form (the writer and reader of values in bus messages) on the class
// registry: the adapter does, before it defines its classes.
#include "KovUtil/MException.h"
#include "KovUtil/MLanguageAbstraction.h"
#include "KovUtil/MMessageBundle.h"
#include "app/MApp.h"
#include "app/MAppProperties.h"
#include "app/MDataEvent.h"
#include "app/MEvent.h"
#include "data/MInstance.h"
#include "data/MInteger.h"
#include "data/MStringData.h"
#include "message/MDataQvDeserializer.h"
#include "message/MDataQvSerializer.h"
#include "message/MTree.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "transport/MPublisher.h"
#include "transport/MQvSession.h"
#include "transport/MSubscriber.h"

#include <cstdio>

namespace {

class ThinAdapter : public MApp, public MEventListener {
 public:
  explicit ThinAdapter(const MAppProperties* properties) : MApp(properties) {}

  void onInitialization() override {
    MClassRegistry* registry = getClassRegistry();
    registry->setDefaultDataQvSerializer(&m_writer);
    registry->setDefaultDataQvDeserializer(&m_reader);
    MModeledClassDescription* order = registry->addModeledClass("/shop/Order", "");
    registry->addAttribute(order, "id", "i4", 0, 0, 0, nullptr);
    registry->addAttribute(order, "item", "string", 0, 0, 0, nullptr);
    registry->sync();

    // The components belong to the application, which deletes them when it goes.
    new MQvSession(this, "bus", "", "", "inproc");
    m_out = new MPublisher(this, "orders-out", "bus", M_QV, "shop.orders", 0);
    MSubscriber* in = new MSubscriber(this, "orders-in", "bus", M_QV, "shop.orders", 0, 1);
    in->addListener(this);  // activates the subscriber
  }
  void onTermination() override {}

  void onEvent(const MEvent& event) override {
    const MDataEvent* data = MDataEvent::downCast(&event);
    const MTree* tree = data != nullptr ? MTree::downCast(data->getData()) : nullptr;
    if (tree == nullptr) return;
    MInstance order(getClassRegistry(), *tree, nullptr);
    std::printf("received %s\n", order.toString().c_str());
    m_received = true;
  }

  MPublisher* publisher() const { return m_out; }
  bool received() const { return m_received; }

 private:
  MDataQvSerializer m_writer;
  MDataQvDeserializer m_reader;
  MPublisher* m_out = nullptr;
  bool m_received = false;
};

}  // namespace

int main() {
  MMessageBundle::initialize();
  MLanguageAbstraction::initializeErrorMessages();
  int status = 0;
  try {
    MAppProperties properties;
    properties.setAppName("ThinAdapter");
    properties.setAppVersion("1.0");
    properties.setAppInfo("An adapter without a repository");
    properties.setAppType(1);  // the thin body
    properties.set(MAppProperties::SHOWBANNER, "false");
    ThinAdapter app(&properties);
    app.start(0);  // runs onInitialization and returns

    MInstance order(app.getClassRegistry(), "/shop/Order");
    order.set("id", MInteger(7));
    order.set("item", MStringData(MBasicString("kettle")));
    app.publisher()->send(order);
    // The thin body runs no loop of its own: each step dispatches what arrived.
    for (int step = 0; step < 50 && !app.received(); ++step) app.nextEvent(100);
    if (!app.received()) {
      std::fprintf(stderr, "thin_body: the record did not arrive\n");
      status = 1;
    }
    app.stop();
  } catch (const MException& e) {
    std::fprintf(stderr, "thin_body: %s\n", e.getDescription(1).c_str());
    status = 1;
  }
  MMessageBundle::destroy();
  return status;
}
