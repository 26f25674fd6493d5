// What a subscriber's bus consumer hands its listeners: data events that outlive their
// callback when copied, exception events for what cannot be unpacked, the listen
// time-out, inboxes, replies on a message's reply subject, and a listener that fails.
#include "PubSubSupport.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MUtilities.h"
#include "app/MComponentRegistry.h"
#include "app/MDataEvent.h"
#include "app/MExceptionEvent.h"
#include "kovqv.h"
#include "message/MTree.h"
#include "support/RaisedBy.h"
#include "transport/MConsumer.h"
#include "transport/MProducer.h"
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

// Runs publishers and subscribers of one application over the bus and checks what their listeners
// are given. Most tests create the endpoints, add a KeepingListener, send, and then serve the bus
// until a condition on the kept events holds. A subscriber whose last constructor argument is 1
// starts with its first listener, while one built with 0 waits for activate. The helpers build a
// specification for a subject and wire format, and read trees and fields in a form that can be
// compared even when something is absent.
std::string str(const MBasicString& s) { return s.c_str(); }

// Subject and wire format are what the tests vary. The format also picks the packing path: with
// M_QV_MESSAGE_FORMAT a subscriber accepts messages that have no envelope.
MQvEndpointSpec busSpec(const char* subject, MMessageFormat format) {
  MQvEndpointSpec spec;
  spec.setSessionName("bus");
  spec.setDestinationName(subject);
  spec.setDeliveryMode(1);
  spec.setWireFormat(format);
  return spec;
}

// Null stands for two cases, an event that is no data event and data that is no tree, so callers
// assert on the result before using it. The tree belongs to the event and is good only while the
// event lives.
const MTree* treeOf(const MEvent& event) {
  const MDataEvent* data = MDataEvent::downCast(&event);
  return data != nullptr ? MTree::downCast(data->getData()) : nullptr;
}

std::string textField(const MTree& tree, const char* name) {
  MBasicString value;
  // The marker keeps a missing field apart from one that is present but empty.
  return tree.get(name, value) ? value.c_str() : "<absent>";
}

TEST(BusEvents, WhatCannotBeUnpackedReachesAValidatingSubscriberAsAnExceptionEvent) {
  BusApp bus;
  // Both subscribers listen on "mixed", so each of the two messages reaches both and only their
  // way of unpacking differs.
  MSubscriber* validating = new MSubscriber(&bus.app(), "strict", "bus", M_QV, "mixed", 0, 1);
  MSubscriber* lenient = new MSubscriber(bus.components(), "lenient", busSpec("mixed", M_QV_MESSAGE_FORMAT), 1, 1);
  KeepingListener strictEvents;
  KeepingListener lenientEvents;
  validating->addListener(&strictEvents);
  lenient->addListener(&lenientEvents);
  MPublisher* xml = new MPublisher(bus.components(), "xml", busSpec("mixed", M_XMLQV_MESSAGE_FORMAT));
  MPublisher* plain = new MPublisher(bus.components(), "plain", busSpec("mixed", M_QV_MESSAGE_FORMAT));

  xml->send(ordertest::makeOrder(*bus.registry, 1));
  MTree raw(M_QV_MESSAGE_FORMAT);
  raw.append("data", "no envelope");
  plain->send(raw);
  // Waits for both listeners, since the checks below index into the events of each.
  ASSERT_TRUE(bus.serveUntil([&] { return strictEvents.events.size() == 2 && lenientEvents.events.size() == 2; }));

  EXPECT_EQ((std::vector<std::string>{"MExceptionEvent", "MExceptionEvent"}), strictEvents.types);
  for (const auto& kept : strictEvents.events) {
    const MExceptionEvent* failed = MExceptionEvent::downCast(kept.get());
    ASSERT_NE(nullptr, failed);
    EXPECT_EQ("YXSDKC-0122", str(failed->getException()->getErrorCode()));
    // Position 0 means the description starts with this text; what follows it depends on the
    // failure and is left open.
    EXPECT_EQ(0u, str(failed->getException()->getDescription(0)).find("Unpacking error:"));
    // A kept clone reads the subjects of a message that is long gone from the bus.
    EXPECT_EQ("mixed", str(failed->getDestinationName()));
    EXPECT_EQ("", str(failed->getReplyDestinationName()));
  }
  EXPECT_EQ(2, validating->getNumMessagesReceived());
  // An invalid message counts twice, once as received and once as invalid, so both counters show
  // 2.
  EXPECT_EQ(2, validating->getConsumer()->getNumInvalidMessagesReceived());

  // The non-validating one gets the plain message as a format-1 tree holding it whole.
  ASSERT_EQ("MQvDataEvent", lenientEvents.types[1]);
  const MTree* fallback = treeOf(*lenientEvents.events[1]);
  ASSERT_NE(nullptr, fallback);
  EXPECT_EQ(M_QV_MESSAGE_FORMAT, fallback->getMessageFormat());
  EXPECT_EQ("no envelope", textField(*fallback, "data"));
  EXPECT_EQ(0, lenient->getConsumer()->getNumInvalidMessagesReceived());
}

TEST(BusEvents, AnExceptionEventShowsTheDatumSubtreeAndReadsTheSubjectsOfItsMessage) {
  // No bus is needed here: the message is made by hand only to supply the two subjects.
  kovqvMsg* message = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_Create(&message));
  kovqvMsg_SetSendSubject(message, "orders.bad");
  kovqvMsg_SetReplySubject(message, "orders.answers");
  MTree datum(M_YXQV_MESSAGE_FORMAT);
  datum.append("inner", "value");
  MTree wrapped(M_YXQV_MESSAGE_FORMAT);
  wrapped.append("^datum^", datum);
  MTree bare(M_YXQV_MESSAGE_FORMAT);
  bare.append("outer", "value");

  MExceptionEvent withDatum(nullptr, new MException("x"), &wrapped, "given", message, 0);
  ASSERT_NE(nullptr, withDatum.getData());
  // The event shows the subtree under "^datum^" and not the tree it was given, which is why
  // "inner" is found at the top level.
  EXPECT_NE(&wrapped, withDatum.getData());
  EXPECT_EQ("value", textField(*withDatum.getData(), "inner"));
  // The message's send subject wins over the name "given" that was passed to the constructor.
  EXPECT_EQ("orders.bad", str(withDatum.getDestinationName()));
  EXPECT_EQ("orders.answers", str(withDatum.getReplyDestinationName()));
  EXPECT_NO_THROW(withDatum.confirm());  // no subscriber behind it: nothing to confirm

  MExceptionEvent withoutDatum(nullptr, new MException("y"), &bare, "given", message, 0);
  // Without a "^datum^" field the event refers to the very tree it was given, so that tree must
  // outlive the event. The clone below has to hold a copy instead.
  EXPECT_EQ(&bare, withoutDatum.getData());
  std::unique_ptr<MEvent> clone(withoutDatum.clone());
  const MExceptionEvent* kept = MExceptionEvent::downCast(clone.get());
  ASSERT_NE(nullptr, kept);
  EXPECT_NE(&bare, kept->getData());
  EXPECT_EQ("value", textField(*kept->getData(), "outer"));
  EXPECT_EQ("y", str(kept->getException()->getDescription(0)));
  kovqvMsg_Destroy(message);
  EXPECT_EQ("orders.answers", str(kept->getReplyDestinationName()));  // read before the message went
}

TEST(BusEvents, CopiesAndClonesOutliveTheCallbackEachWithAMessageOfItsOwn) {
  BusApp bus;
  MSubscriber* subscriber = new MSubscriber(&bus.app(), "sub", "bus", M_QV, "kept", 0, 1);
  KeepingListener listener;  // its clone takes the message over first
  std::unique_ptr<MQvDataEvent> copy;
  std::unique_ptr<MEvent> secondClone;
  // Runs inside the callback, while the bus event still exists, and copies it in two ways: by copy
  // constructor and by clone.
  listener.during = [&](const MEvent& event) {
    copy.reset(new MQvDataEvent(*MQvDataEvent::downCast(&event)));
    secondClone.reset(event.clone());
  };
  subscriber->addListener(&listener);
  MPublisher* publisher = new MPublisher(&bus.app(), "pub", "bus", M_QV, "kept", 0);
  const MInstance order = ordertest::makeOrder(*bus.registry, 9);
  publisher->send(order);
  ASSERT_TRUE(bus.serveUntil([&] { return !listener.events.empty(); }));

  // The first clone goes; the others hold their own message and tree.
  listener.events.clear();
  for (const MQvDataEvent* kept : {copy.get(), MQvDataEvent::downCast(secondClone.get())}) {
    ASSERT_NE(nullptr, kept);
    ASSERT_NE(nullptr, kept->getOriginalMsg());
    const char* subject = nullptr;
    EXPECT_EQ(KOVQV_OK, kovqvMsg_GetSendSubject(kept->getOriginalMsg(), &subject));
    EXPECT_STREQ("kept", subject);
    MInstance rebuilt(bus.registry, *MTree::downCast(kept->getData()), nullptr);
    // Comparing with the order that was sent proves the whole content survived, not just the
    // subject.
    EXPECT_TRUE(rebuilt.isEqual(&order));
    EXPECT_EQ("MQvDataEvent", str(kept->getType()));
  }
}

// A kept clone of a request event holds a reply publisher of its own; the registry
// deletes it with the application, and the clone, destroyed later, must not again.
TEST(BusEvents, AKeptCloneWithAReplyPublisherOutlivesItsApplication) {
  // Declared outside the block so that the kept clone is destroyed after the application and its
  // registry.
  KeepingListener listener;
  {
    BusApp bus;
    MSubscriber* subscriber = new MSubscriber(&bus.app(), "sub", "bus", M_QV, "asked", 0, 1);
    subscriber->addListener(&listener);
    MPublisher* publisher = new MPublisher(&bus.app(), "pub", "bus", M_QV, "asked", 0);
    MTree tree(M_YXQV_MESSAGE_FORMAT);
    const MInstance order = ordertest::makeOrder(*bus.registry, 3);
    // The order is packed by hand because sendWithReply is called on the producer with a ready
    // tree, not with an instance.
    MUtilities::serializeData(tree, &order, M_YXQV_MESSAGE_FORMAT);
    // Nobody listens on "asked.inbox"; the reply subject alone makes the event hold a reply
    // publisher.
    publisher->getProducer()->sendWithReply(tree, "asked.inbox");
    ASSERT_TRUE(bus.serveUntil([&] { return !listener.events.empty(); }));
    const MDataEvent* kept = MDataEvent::downCast(listener.events[0].get());
    ASSERT_NE(nullptr, kept);
    ASSERT_NE(nullptr, kept->getReplySender());
    EXPECT_EQ("asked.inbox", str(kept->getReplyDestinationName()));
    // The listener lives longer than the subscriber, so the two are parted before the application
    // goes.
    subscriber->removeListener(&listener);
  }
  // The clone must notice that its publisher was deleted and answer null instead of an old
  // pointer.
  EXPECT_EQ(nullptr, MDataEvent::downCast(listener.events[0].get())->getReplySender());
}

TEST(BusEvents, TheListenTimeOutComesOnceAndOnlyWhenNothingCameInTime) {
  BusApp bus;
  MSubscriber* idle = new MSubscriber(&bus.app(), "idle", "bus", M_QV, "quiet", 200, 1);
  MSubscriber* busy = new MSubscriber(&bus.app(), "busy", "bus", M_QV, "lively", 200, 1);
  KeepingListener idleEvents;
  KeepingListener busyEvents;
  idle->addListener(&idleEvents);
  busy->addListener(&busyEvents);
  MPublisher* publisher = new MPublisher(&bus.app(), "pub", "bus", M_QV, "lively", 0);
  publisher->send(ordertest::makeOrder(*bus.registry, 1));
  // More than four times the 200 ms time-out. A repeated time-out would appear as a second event
  // for idle, and one counted from the last message as a second event for busy.
  bus.serveFor(900);
  EXPECT_EQ(std::vector<std::string>{"MTimeoutEvent"}, idleEvents.types);
  EXPECT_EQ(idle, idleEvents.events[0]->getSource());
  EXPECT_EQ(std::vector<std::string>{"MQvDataEvent"}, busyEvents.types);
}

TEST(BusEvents, ASubjectlessSubscriberListensOnANewInboxAtEachActivation) {
  BusApp bus;
  MSubscriber* subscriber = new MSubscriber(&bus.app(), "inbox", "bus", M_QV, 0, 0);
  KeepingListener listener;
  subscriber->addListener(&listener);
  EXPECT_FALSE(subscriber->isActive());
  // There is no inbox before the first activation, so the name is empty until then.
  EXPECT_EQ("", str(subscriber->getDestinationName()));
  subscriber->activate();
  const std::string first = str(subscriber->getDestinationName());
  EXPECT_FALSE(first.empty());
  subscriber->suspend();
  subscriber->activate();
  // Suspending gives the inbox up as well, so a sender has to ask for the name again after each
  // activation. The publisher below is therefore built with the second name.
  const std::string second = str(subscriber->getDestinationName());
  EXPECT_NE(first, second);

  MPublisher* publisher = new MPublisher(&bus.app(), "pub", "bus", M_QV, second.c_str(), 0);
  publisher->send(ordertest::makeOrder(*bus.registry, 2));
  ASSERT_TRUE(bus.serveUntil([&] { return !listener.events.empty(); }));
  EXPECT_EQ("MQvDataEvent", listener.types[0]);
}

TEST(BusEvents, ActivationFollowsTheFlagAndTheFirstListenerOnly) {
  BusApp bus;
  MSubscriber* later = new MSubscriber(&bus.app(), "later", "bus", M_QV, "a.b", 0, 0);
  KeepingListener listener;
  // The result tells that the listener was added, not that the subscriber runs: with the flag at 0
  // it stays inactive.
  EXPECT_TRUE(later->addListener(&listener));
  EXPECT_FALSE(later->isActive());
  later->activate();
  // A second activate on a running subscriber must do no harm.
  later->activate();
  EXPECT_TRUE(later->isActive());
  later->deactivate();
  // The same listener is still in the list, so adding it again returns false.
  EXPECT_FALSE(later->addListener(&listener));
  EXPECT_FALSE(later->isActive());  // a stopped subscriber starts again only by activate

  MSubscriber* eager = new MSubscriber(&bus.app(), "eager", "bus", M_QV, "a.b", 0, 1);
  EXPECT_TRUE(eager->addListener(&listener));
  EXPECT_TRUE(eager->isActive());
  EXPECT_EQ("qos:DELIVERY_RELIABLE, subject:a.b, validating, #received:0, active, #invalid messages:0",
            str(eager->getDescription()));
  eager->noAutoConfirm();
  EXPECT_FALSE(eager->isAutoConfirm());
  const MException refused = raisedBy([&] { eager->addListener(nullptr); });
  EXPECT_EQ("YXSDKC-0079", str(refused.getErrorCode()));
  // Deleting also takes the name out of the registry, as the lookup below shows.
  delete eager;  // deactivates first
  EXPECT_EQ(nullptr, bus.app().getComponentByName("eager"));
}

TEST(BusEvents, AFailedActivationLeavesTheSubscriberInactiveAndTheNextListenerTriesAgain) {
  BusApp bus;
  // The subject has an empty element between its dots. The constructor accepts it, and the bus
  // refuses it only when the first listener starts the subscriber.
  MSubscriber* subscriber = new MSubscriber(&bus.app(), "sub", "bus", M_QV, "a..b", 0, 1);
  KeepingListener first;
  KeepingListener second;
  const MException refused = raisedBy([&] { subscriber->addListener(&first); });
  const std::string lead = "QV Error: Failed to activate subscriber sub : ";
  // Only the lead is compared, as the bus supplies the rest of the text.
  EXPECT_EQ(lead, str(refused.getDescription(0)).substr(0, lead.size()));
  EXPECT_FALSE(subscriber->isActive());
  // The same error for another listener shows that activation was tried anew and not skipped after
  // the first failure.
  const MException again = raisedBy([&] { subscriber->addListener(&second); });
  EXPECT_EQ(str(refused.getDescription(0)), str(again.getDescription(0)));
  delete subscriber;  // nothing of the failed activations is left registered with the bus
}

TEST(BusEvents, AListenerThatFailsIsReportedAndTheNextMessageStillArrives) {
  BusApp bus;
  MSubscriber* subscriber = new MSubscriber(&bus.app(), "sub", "bus", M_QV, "fragile", 0, 1);
  struct Failing : MEventListener {
    int calls = 0;
    void onEvent(const MEvent&) override {
      // The call is counted before the throw, so calls reaches 2 only if the second message
      // arrives after the failure.
      if (++calls == 1) throw MException("YXSDKC-0125", "first one fails");
    }
  } failing;
  KeepingListener after;
  subscriber->addListener(&failing);
  subscriber->addListener(&after);
  MPublisher* publisher = new MPublisher(&bus.app(), "pub", "bus", M_QV, "fragile", 0);
  testing::internal::CaptureStderr();
  publisher->send(ordertest::makeOrder(*bus.registry, 1));
  publisher->send(ordertest::makeOrder(*bus.registry, 2));
  // The result is stored and asserted only after the capture has ended, so a failed assertion
  // cannot leave stderr captured.
  const bool both = bus.serveUntil([&] { return failing.calls == 2; });
  const std::string stderrText = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(both);
  EXPECT_NE(std::string::npos, stderrText.find("first one fails")) << stderrText;
  // The failing listener ended that notification; the next message reached both.
  EXPECT_EQ(1u, after.events.size());
  EXPECT_EQ(2, subscriber->getNumMessagesReceived());
}

// Answers every data event on its reply subject with a tree of its own.
class Answering : public MEventListener {
 public:
  explicit Answering(MMessageFormat format) : m_format(format) {}
  void onEvent(const MEvent& event) override {
    const MDataEvent* data = MDataEvent::downCast(&event);
    // Time-out and exception events carry nothing to answer.
    if (data == nullptr) return;
    replySender = data->getReplySender();
    // The name is copied during the callback because the reply publisher is deleted with its
    // event; afterwards only the name can be used, to look it up.
    replySenderName = replySender != nullptr ? str(replySender->getName()) : "";
    MTree reply(m_format);
    reply.append("answer", "yes");
    reply.append("^tracking^", "stays home");
    data->sendReply(reply);
    if (m_format == M_QV_MESSAGE_FORMAT) {
      const char* value = nullptr;
      // Looks at the reply after it was sent: NOT_FOUND shows that sending took "^tracking^" out
      // of the plain tree. In the other format the flag stays false.
      trackingGone = kovqvMsg_GetStringEx(reply.to_kovqvMsg(), "^tracking^", &value, 0) == KOVQV_NOT_FOUND;
    }
  }
  MPublisher* replySender = nullptr;
  std::string replySenderName;
  bool trackingGone = false;

 private:
  MMessageFormat m_format;
};

TEST(BusEvents, AMessageWithAReplySubjectIsAnsweredInBothPackingPaths) {
  BusApp bus;
  struct Case {
    const char* name;
    MMessageFormat format;
  } cases[] = {{"validating", M_YXQV_MESSAGE_FORMAT}, {"plain", M_QV_MESSAGE_FORMAT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Subjects and component names carry the case name because both rounds use the same
    // application, and the endpoints of the first are still registered during the second.
    const std::string requests = std::string("requests.") + c.name;
    const std::string replies = std::string("replies.") + c.name;
    MSubscriber* server =
        new MSubscriber(bus.components(), (std::string("server-") + c.name).c_str(), busSpec(requests.c_str(), c.format), 1, 1);
    Answering answering(c.format);
    server->addListener(&answering);
    MSubscriber* client =
        new MSubscriber(bus.components(), (std::string("client-") + c.name).c_str(), busSpec(replies.c_str(), c.format), 1, 1);
    KeepingListener answers;
    client->addListener(&answers);
    MPublisher* publisher =
        new MPublisher(bus.components(), (std::string("asker-") + c.name).c_str(), busSpec(requests.c_str(), c.format));
    // Set on the producer, so that an ordinary send carries the reply subject on which the client
    // of this round listens.
    publisher->getProducer()->setReplyDestinationName(replies.c_str());
    MTree request(c.format);
    request.append("question", "well?");
    publisher->send(request);
    ASSERT_TRUE(bus.serveUntil([&] { return !answers.events.empty(); }));
    const MTree* answer = treeOf(*answers.events[0]);
    ASSERT_NE(nullptr, answer);
    EXPECT_EQ(c.format, answer->getMessageFormat());
    EXPECT_EQ("yes", textField(*answer, "answer"));
    // The generated name must start with "^Replyer^"; an empty one, left when there was no reply
    // publisher, fails here too.
    EXPECT_EQ(0u, answering.replySenderName.find("^Replyer^")) << answering.replySenderName;
    // The reply publisher went with its event.
    EXPECT_EQ(nullptr, bus.app().getComponentByName(answering.replySenderName.c_str()));
    if (c.format == M_QV_MESSAGE_FORMAT) {
      EXPECT_TRUE(answering.trackingGone);
    }
  }
}

TEST(BusEvents, RepliesAreRefusedWithoutAReplySubjectOrABusSubscriber) {
  BusApp bus;
  MSubscriber* subscriber = new MSubscriber(&bus.app(), "sub", "bus", M_QV, "one.way", 0, 1);
  KeepingListener listener;
  subscriber->addListener(&listener);
  MPublisher* publisher = new MPublisher(&bus.app(), "pub", "bus", M_QV, "one.way", 0);
  publisher->send(ordertest::makeOrder(*bus.registry, 1));
  ASSERT_TRUE(bus.serveUntil([&] { return !listener.events.empty(); }));
  const MDataEvent* event = MDataEvent::downCast(listener.events[0].get());
  EXPECT_EQ(nullptr, event->getReplySender());
  MTree reply(M_YXQV_MESSAGE_FORMAT);
  const MException noSubject = raisedBy([&] { event->sendReply(reply); });
  // The blank at the end belongs to the message text.
  EXPECT_EQ("QV Error: The message does not have a reply subject set ", str(noSubject.getDescription(0)));

  // This event has no source, so there is no subscriber to reply through. That is refused with a
  // code of its own, apart from the missing reply subject above.
  MQvDataEvent sourceless(nullptr, &reply, "x", nullptr, 0);
  const MException noSubscriber = raisedBy([&] { sourceless.sendReply(reply); });
  EXPECT_EQ("YXSDKC-0101", str(noSubscriber.getErrorCode()));
  EXPECT_EQ(1, publisher->getNumMessagesPublished());
}

}  // namespace
