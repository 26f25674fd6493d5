// Publishers and subscribers over the in-process bus: typed data and trees sent by a
// publisher reach a subscriber's listeners as data, exception and time-out events.
#include "PubSubSupport.h"
#include "KovUtil/MErrorCodes.h"
#include "app/MExceptionEvent.h"
#include "data/MInteger.h"
#include "kovqv.h"
#include "message/MTree.h"
#include "support/RaisedBy.h"
#include "transport/MPublisher.h"
#include "transport/MQvDataEvent.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MSubscriber.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using pubsubtest::BusApp;
using pubsubtest::KeepingListener;
using testsupport::raisedBy;

std::string str(const MBasicString& s) { return s.c_str(); }
MBasicString text(const std::string& s) { return MBasicString(s.c_str()); }

MQvEndpointSpec busSpec(const char* subject, MMessageFormat format, int mode = 1, unsigned long timeoutMs = 0) {
  MQvEndpointSpec spec;
  spec.setSessionName("bus");
  spec.setDestinationName(subject);
  spec.setDeliveryMode(mode);
  spec.setWireFormat(format);
  spec.setTimeout(timeoutMs);
  return spec;
}

const MTree* treeOf(const MEvent& event) {
  const MDataEvent* data = MDataEvent::downCast(&event);
  return data != nullptr ? MTree::downCast(data->getData()) : nullptr;
}

TEST(PubSub, TypedRecordArrivesAsDataEventThatRebuildsAnEqualRecordInEachWireFormat) {
  BusApp bus;
  const MInstance order = ordertest::makeOrder(*bus.registry, 3);
  struct Case {
    const char* name;
    bool fromSpec;
    MMessageFormat format;
  } cases[] = {{"app-2", false, M_YXQV_MESSAGE_FORMAT},
               {"spec-2", true, M_YXQV_MESSAGE_FORMAT},
               {"spec-4", true, M_XMLQV_MESSAGE_FORMAT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string subject = std::string("orders.") + c.name;
    MPublisher* publisher = nullptr;
    MSubscriber* subscriber = nullptr;
    if (c.fromSpec) {
      publisher = new MPublisher(bus.components(), text(std::string("pub-") + c.name),
                                 busSpec(subject.c_str(), c.format));
      subscriber = new MSubscriber(bus.components(), text(std::string("sub-") + c.name),
                                   busSpec(subject.c_str(), c.format), 1, 1);
    } else {
      publisher = new MPublisher(&bus.app(), text(std::string("pub-") + c.name), "bus", M_QV, text(subject), 0);
      subscriber = new MSubscriber(&bus.app(), text(std::string("sub-") + c.name), "bus", M_QV, text(subject), 0, 1);
    }
    KeepingListener listener;
    EXPECT_TRUE(subscriber->addListener(&listener));
    EXPECT_TRUE(subscriber->isActive());
    EXPECT_EQ(c.format, publisher->getMessageFormat());

    unsigned long long sequence = 77;
    publisher->send(order, sequence);
    EXPECT_EQ(0u, sequence);
    ASSERT_TRUE(bus.serveUntil([&] { return !listener.events.empty(); }));

    ASSERT_EQ(std::vector<std::string>{"MQvDataEvent"}, listener.types);
    const MTree* tree = treeOf(*listener.events[0]);
    ASSERT_NE(nullptr, tree);
    EXPECT_EQ(c.format, tree->getMessageFormat());
    EXPECT_EQ(subject, str(MQvDataEvent::downCast(listener.events[0].get())->getDestinationName()));
    MInstance rebuilt(bus.registry, *tree, nullptr);
    EXPECT_TRUE(rebuilt.isEqual(&order)) << str(rebuilt.toString());
    EXPECT_EQ(1, publisher->getNumMessagesPublished());
    EXPECT_EQ(1, subscriber->getNumMessagesReceived());
    delete subscriber;
    delete publisher;
  }
}

}  // namespace
