// Certified delivery through publishers and subscribers: sequences, explicit
// confirmation, and what suspending and deactivating do to the agreement.
#include "PubSubSupport.h"
#include "message/MTree.h"
#include "transport/MPublisher.h"
#include "transport/MQvDataEvent.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MQvProducer.h"
#include "transport/MSubscriber.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using pubsubtest::BusApp;
using pubsubtest::KeepingListener;

// Sends orders over certified sessions within one process and checks the events that a listener
// kept. Each test builds a CertifiedBus, puts subscribers on "recv" and publishers on "bus" with
// the same subject, sends, and then serves the bus until the expected number of events is in.
// KeepingListener holds clones, so the checks run on events whose callback has already returned.
// Fixed serving times are used where the point is that nothing arrives.
std::string str(const MBasicString& s) { return s.c_str(); }

// A sending session "bus" and a receiving one "recv", each its own certified correspondent.
struct CertifiedBus {
  CertifiedBus() {
    // The two sessions need different correspondent names, since a certified agreement is between
    // a named sender and a named receiver.
    bus.session->enableCm("sender", "", 0, 0, "", 0);
    receiving = new MQvSession(&bus.app(), "recv", "", "", "inproc");
    receiving->enableCm("receiver", "", 0, 0, "", 0);
  }
  BusApp bus;
  MQvSession* receiving = nullptr;
};

TEST(BusCertified, ACertifiedMessageCarriesTheSendersSequenceAndIsConfirmedExplicitly) {
  CertifiedBus cm;
  MSubscriber* subscriber = new MSubscriber(&cm.bus.app(), "sub", "recv", M_QVCM, "cert.a", 0, 0);
  // Set before activation, so that no message is confirmed on its own and the confirm on the kept
  // clone is the explicit one.
  subscriber->noAutoConfirm();
  KeepingListener listener;
  subscriber->addListener(&listener);
  subscriber->activate();
  EXPECT_EQ(2, subscriber->getProtocol());
  MPublisher* publisher = new MPublisher(&cm.bus.app(), "pub", "bus", M_QVCM, "cert.a", 0);
  unsigned long long first = 0;
  unsigned long long second = 0;
  publisher->send(ordertest::makeOrder(*cm.bus.registry, 1), first);
  publisher->send(ordertest::makeOrder(*cm.bus.registry, 2), second);
  EXPECT_GT(first, 0u);
  // Only the step is checked, not the starting number: if the first send gives n, the second gives
  // n + 1.
  EXPECT_EQ(first + 1, second);
  ASSERT_TRUE(cm.bus.serveUntil([&] { return listener.events.size() == 2; }));

  EXPECT_EQ((std::vector<std::string>{"MCmDataEvent", "MCmDataEvent"}), listener.types);
  const MQvDataEvent* kept = MQvDataEvent::downCast(listener.events[1].get());
  ASSERT_NE(nullptr, kept);
  // A clone is a plain bus data event that keeps what the certified one knew.
  EXPECT_EQ("MQvDataEvent", str(kept->getType()));
  EXPECT_EQ(nullptr, MCmDataEvent::downCast(listener.events[1].get()));
  EXPECT_EQ(second, kept->getSequenceNumber());
  EXPECT_EQ("sender", str(kept->getSenderCMName()));
  EXPECT_EQ("sender", str(kept->getSender()));
  EXPECT_NO_THROW(kept->confirm());
  // A clone of a clone does not own the message the first one took over, and needs not.
  std::unique_ptr<MEvent> again(kept->clone());
  EXPECT_EQ(second, MDataEvent::downCast(again.get())->getSequenceNumber());
  EXPECT_NO_THROW(MDataEvent::downCast(again.get())->confirm());
}

TEST(BusCertified, SuspendKeepsTheAgreementAndDeactivateGivesItUp) {
  CertifiedBus cm;
  MSubscriber* subscriber = new MSubscriber(&cm.bus.app(), "sub", "recv", M_QVCM, "cert.b", 0, 1);
  KeepingListener listener;
  subscriber->addListener(&listener);
  MPublisher* publisher = new MPublisher(&cm.bus.app(), "pub", "bus", M_QVCM, "cert.b", 0);
  publisher->send(ordertest::makeOrder(*cm.bus.registry, 1));
  ASSERT_TRUE(cm.bus.serveUntil([&] { return listener.events.size() == 1; }));

  subscriber->suspend();
  publisher->send(ordertest::makeOrder(*cm.bus.registry, 2));
  cm.bus.serveFor(300);
  // The second order was sent during the suspension, so after 300 ms of serving the count must
  // still be 1.
  EXPECT_EQ(1u, listener.events.size());
  subscriber->activate();
  // Kept for the suspended listener, it comes once the listener is back.
  ASSERT_TRUE(cm.bus.serveUntil([&] { return listener.events.size() == 2; }, 5000));

  // Unlike the suspension above, this ends the agreement, so order 3 is sent while nobody is owed
  // it.
  subscriber->deactivate();
  publisher->send(ordertest::makeOrder(*cm.bus.registry, 3));
  cm.bus.serveFor(300);
  subscriber->activate();
  // Long enough for a late delivery of order 3 to show up; the count has to stay at 2.
  cm.bus.serveFor(2500);
  EXPECT_EQ(2u, listener.events.size());
  publisher->send(ordertest::makeOrder(*cm.bus.registry, 4));
  ASSERT_TRUE(cm.bus.serveUntil([&] { return listener.events.size() == 3; }));
  // A count of 3 would also be met by a late order 3, so the tree is turned back into an instance
  // and compared with order 4 by value.
  MInstance last(cm.bus.registry, *MTree::downCast(MDataEvent::downCast(listener.events[2].get())->getData()),
                 nullptr);
  const MInstance fourth = ordertest::makeOrder(*cm.bus.registry, 4);
  EXPECT_TRUE(last.isEqual(&fourth));
}

TEST(BusCertified, APersistPublishersSpecificationTimeOutBecomesItsTimeLimit) {
  CertifiedBus cm;
  MQvEndpointSpec spec;
  spec.setSessionName("bus");
  spec.setDestinationName("cert.c");
  spec.setDeliveryMode(2);
  spec.setTimeout(1500);
  MPublisher* persist = new MPublisher(cm.bus.components(), "persist", spec);
  EXPECT_EQ(1500, persist->getProducer()->getCmMsgTimeout());
  EXPECT_EQ("qos:DELIVERY_PERSIST, subject:cert.c, validating, #published:0", str(persist->getDescription()));
  // The specification still holds the 1500 time-out, but with delivery mode 1 the producer must
  // report 0.
  spec.setDeliveryMode(1);
  MPublisher* reliable = new MPublisher(cm.bus.components(), "reliable", spec);
  EXPECT_EQ(0, reliable->getProducer()->getCmMsgTimeout());
  MSubscriber* subscriber = new MSubscriber(&cm.bus.app(), "sub", "recv", M_QVCM, "cert.c", 0, 1);
  KeepingListener listener;
  subscriber->addListener(&listener);
  unsigned long long sequence = 0;
  persist->send(ordertest::makeOrder(*cm.bus.registry, 1), sequence);
  EXPECT_GT(sequence, 0u);
  // The cast relies on this publisher sending over a bus session. The producer must remember the
  // same number that send returned.
  EXPECT_EQ(sequence, static_cast<MQvProducer*>(persist->getProducer())->getLastSequenceNumber());
  ASSERT_TRUE(cm.bus.serveUntil([&] { return listener.events.size() == 1; }));
  EXPECT_EQ(sequence, MDataEvent::downCast(listener.events[0].get())->getSequenceNumber());
}

}  // namespace
