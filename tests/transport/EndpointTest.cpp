// Endpoint specifications, the subscriber record and the consumer and producer bases,
// reached through small test bindings until the bus consumer and producer exist.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KovUtil/MErrorCodes.h"
#include "app/MComponentRegistry.h"
#include "app/MEvent.h"
#include "kovqvEvents.h"
#include "kovqvMsg.h"
#include "message/MMarshaller.h"
#include "message/MTree.h"
#include "support/RaisedBy.h"
#include "transport/MConsumer.h"
#include "transport/MJmsEndpointSpec.h"
#include "transport/MProducer.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MQvSessionImpl.h"
#include "transport/MSession.h"
#include "transport/MSubscriber.h"
#include "transport/MSubscriberSyncVector.h"

using testsupport::raisedBy;

namespace {

// Copies the text into a std::string, so that the expectations compare characters and print
// readable values when they fail. The c_str() result must not be null, because a std::string
// cannot be built from a null pointer.
std::string str(const MBasicString& s) { return s.c_str(); }

// A bus session over no transport: its implementation makes no bus call.
class TestSession : public MSession {
 public:
  TestSession(MComponentRegistry* registry, const char* name) : MSession(registry, name) {
    // The pointer is kept with its concrete type before the base receives it, so impl() can offer
    // addSubscriber and cleanNoUseConsumer without a cast. It must not be deleted here.
    m_pImpl = new MQvSessionImpl(name, 0, 0);
    setSessionImpl(m_pImpl);
  }
  MQvSessionImpl* impl() const { return m_pImpl; }

 private:
  MQvSessionImpl* m_pImpl;  // owned by the session
};

class TestConsumer : public MConsumer {
 public:
  // An autoConfirm of 0 makes the consumer report explicit confirmation, and 1 turns that off. The
  // subscriber may be null, which leaves the consumer without listeners or registry to report to.
  TestConsumer(MSubscriber* subscriber, MSession* session, MEndpointSpec* spec, unsigned char autoConfirm,
               unsigned int classId = 138)
      : MConsumer(subscriber, session, spec, autoConfirm) {
    // The id is replaced once the base constructor has run, so this one class can pose as several
    // consumer kinds. MSubscriber::getProtocol depends on the id, and 138 is the one for which it
    // answers with the delivery mode.
    setClassID(classId);
  }
  // The three state changes are empty, so no bus listener comes into being. The tests set the
  // flags, counters and timer on the consumer themselves.
  void activate() override {}
  void deactivate() override {}
  void suspend() override {}
};

// A subscriber record with a test consumer; it leaves its session's reply list when
// deleted, as the bus consumer's destruction does.
class TestSubscriber : public MSubscriber {
 public:
  // The session is kept with its test type because the destructor needs impl(). The deleted log
  // may be null; when given, it must outlive the subscriber.
  TestSubscriber(MComponentRegistry* registry, const char* name, TestSession* session, MEndpointSpec* spec,
                 unsigned int consumerClassId = 138, std::vector<std::string>* deleted = nullptr)
      : MSubscriber(registry, name, spec, M_YXQV_MESSAGE_FORMAT, true), m_pSession(session), m_pDeleted(deleted) {
    // The consumer is created in the body because it needs this subscriber's address. It receives
    // the same specification pointer as the base, so a change to the specification is seen through
    // both.
    setConsumer(new TestConsumer(this, session, spec, 1, consumerClassId));
  }
  ~TestSubscriber() override {
    // Leaving the list first keeps the session from holding a pointer to a dead subscriber.
    // Several tests delete subscribers that were never added, so removeSubscriber has to accept
    // one it does not know. The session must still be alive at this point.
    m_pSession->impl()->removeSubscriber(this);
    // The name is read while the MSubscriber part still exists. The order of the entries is the
    // order of deletion, which the clean-up tests compare.
    if (m_pDeleted != nullptr) m_pDeleted->push_back(str(getName()));
  }
  using MSubscriber::setActive;

 private:
  TestSession* m_pSession;
  std::vector<std::string>* m_pDeleted;
};

// Packs every tree it sends in format 2 and keeps the envelopes.
class TestProducer : public MProducer {
 public:
  // A guidFlag of 1 makes the packed envelopes carry a ^guid^ field; with 0 the field is absent.
  // The specification is shared with the caller, not copied.
  TestProducer(MComponentRegistry* registry, MSession* session, MEndpointSpec* spec, unsigned char guidFlag)
      : MProducer(registry, "pub", session, spec, guidFlag) {}
  ~TestProducer() override {
    // The envelopes belong to this producer, so pointers taken from sent, and strings read out of
    // them, must not be used after it is gone.
    for (kovqvMsg* msg : sent) kovqvMsg_Destroy(msg);
  }
  void setReplyDestinationName(const MBasicString&) override {}
  MBasicString getReplyDestinationName() const override { return MBasicString(); }
  // Nothing but pack() writes to the envelope here, so a ^guid^ field found in it comes from the
  // marshaller. Declaring this overload would hide the base's send with a sequence number, which
  // is why the using declaration follows.
  void send(const MTree& tree) override {
    // The failure is raised before an envelope exists and before the count moves, so a failed send
    // leaves both sent and the published count as they were.
    if (failSend) throw MException("send failed");
    kovqvMsg* msg = nullptr;
    kovqvMsg_Create(&msg);
    getMarshaller().pack(tree, msg, M_YXQV_MESSAGE_FORMAT);
    sent.push_back(msg);
    // Counting comes last, after packing has succeeded. The call raises the producer's own count
    // and the registry's total.
    incrementMessagesSentCount();
  }
  using MProducer::send;
  // Replies play no part in these tests: this does nothing, and the synchronous form reports false
  // without touching the reply tree.
  void sendWithReply(const MTree&, const MBasicString&) override {}
  bool sendWithSyncReply(const MTree&, MTree&, unsigned long) override { return false; }

  std::vector<kovqvMsg*> sent;
  bool failSend = false;
};

// The count covers events of any kind, while timeouts takes only those that downCast recognises as
// MTimeoutEvent. Just the count is atomic, so the other two fields should be read only when no
// other thread can be delivering.
class CountingListener : public MEventListener {
 public:
  void onEvent(const MEvent& event) override {
    ++count;
    if (MTimeoutEvent::downCast(&event) != nullptr) ++timeouts;
    // Keeps the source of the latest event only; an earlier one is overwritten.
    source = event.getSource();
  }
  std::atomic<int> count{0};
  int timeouts = 0;
  MEventSource* source = nullptr;
};

// The multi-threaded locking strategy for the locks built while it lives.
class ThreadedLocks {
 public:
  // It must be declared ahead of the Fixture whose locks it should affect. Being destroyed after
  // that Fixture, it restores the saved strategy once those objects are gone, so later tests are
  // not changed.
  ThreadedLocks() : m_saved(MMutex::s_uiLockingStrategy) { MMutex::s_uiLockingStrategy = 1; }
  ~ThreadedLocks() { MMutex::s_uiLockingStrategy = m_saved; }

 private:
  unsigned int m_saved;
};

// The registry is declared first because the session's initialiser takes its address, and members
// are initialised in order of declaration. Nothing in this struct deletes the session.
struct Fixture {
  MComponentRegistry registry;
  TestSession* session = new TestSession(&registry, "feed");

  // Builds a subscriber on its own heap specification, which the caller does not free. The
  // subscriber itself is deleted by the test or by cleanNoUseConsumer. It is not put on the
  // session's reply list; the clean-up tests do that with addSubscriber. The default mode 1 is
  // DELIVERY_RELIABLE.
  TestSubscriber* subscriber(const char* name, const char* subject, int mode = 1, unsigned long timeoutMs = 0,
                             std::vector<std::string>* deleted = nullptr) {
    MQvEndpointSpec* spec = new MQvEndpointSpec();
    spec->setDestinationName(subject);
    spec->setDeliveryMode(mode);
    spec->setTimeout(timeoutMs);
    return new TestSubscriber(&registry, name, session, spec, 138, deleted);
  }
};

// ---- Endpoint specifications -----------------------------------------------------------

TEST(EndpointSpec, NewSpecificationsHaveTheirDefaults) {
  MQvEndpointSpec bus;
  MJmsEndpointSpec jms;
  for (const MEndpointSpec* spec : {static_cast<const MEndpointSpec*>(&bus), static_cast<const MEndpointSpec*>(&jms)}) {
    // Mode 0 matches none of the constants checked below. A consumer cannot describe itself with
    // it and raises YXSDKC-0125, so a mode has to be set before getDescription is called.
    EXPECT_EQ(0, spec->getDeliveryMode());
    EXPECT_EQ(0, spec->isTransacted());
    EXPECT_EQ("", str(spec->getDestinationName()));
    EXPECT_EQ(0u, spec->getTimeout());
    EXPECT_EQ("", str(spec->getSessionName()));
  }
  EXPECT_EQ(M_YXQV_MESSAGE_FORMAT, bus.getWireFormat());
  EXPECT_EQ(2, static_cast<int>(bus.getWireFormat()));
  EXPECT_EQ(129u, bus.getClassID());
  EXPECT_EQ(128u, jms.getClassID());
  EXPECT_EQ("", str(jms.getMessageSelector()));
  EXPECT_EQ("", str(jms.getDurableName()));
  EXPECT_EQ(1, MEndpointSpec::DELIVERY_RELIABLE);
  EXPECT_EQ(2, MEndpointSpec::DELIVERY_PERSIST);
  EXPECT_EQ(3, MQvEndpointSpec::DELIVERY_DIST_Q);
  EXPECT_EQ(22, MJmsEndpointSpec::DELIVERY_RELIABLE_EXT);
}

// The JMS fields are all given values other than their defaults, so a field that clone() forgets
// shows up as a default in the copy.
TEST(EndpointSpec, CloneThroughTheBaseKeepsKindAndEveryField) {
  MJmsEndpointSpec jms;
  jms.setDeliveryMode(MJmsEndpointSpec::DELIVERY_RELIABLE_EXT);
  jms.setTransacted(1);
  jms.setDestinationName("orders.q");
  jms.setTimeout(2500);
  jms.setSessionName("jmsSession");
  jms.setMessageSelector("price > 10");
  jms.setDurableName("durable1");
  // Calling through the base reference checks that clone() is virtual and builds the derived kind.
  // The caller owns the result, hence the unique_ptr.
  const MEndpointSpec& jmsBase = jms;
  std::unique_ptr<MEndpointSpec> jmsCopy(jmsBase.clone());
  const MJmsEndpointSpec* jmsClone = MJmsEndpointSpec::downCast(jmsCopy.get());
  ASSERT_NE(nullptr, jmsClone);
  EXPECT_NE(&jms, jmsClone);
  EXPECT_EQ(128u, jmsClone->getClassID());
  EXPECT_EQ(22, jmsClone->getDeliveryMode());
  EXPECT_EQ(1, jmsClone->isTransacted());
  EXPECT_EQ("orders.q", str(jmsClone->getDestinationName()));
  EXPECT_EQ(2500u, jmsClone->getTimeout());
  EXPECT_EQ("jmsSession", str(jmsClone->getSessionName()));
  EXPECT_EQ("price > 10", str(jmsClone->getMessageSelector()));
  EXPECT_EQ("durable1", str(jmsClone->getDurableName()));

  MQvEndpointSpec bus;
  bus.setWireFormat(M_XMLQV_MESSAGE_FORMAT);
  bus.setTransacted(1);
  bus.setDestinationName("a.b");
  std::unique_ptr<MEndpointSpec> busCopy(static_cast<const MEndpointSpec&>(bus).clone());
  const MQvEndpointSpec* busClone = MQvEndpointSpec::downCast(busCopy.get());
  ASSERT_NE(nullptr, busClone);
  EXPECT_EQ(M_XMLQV_MESSAGE_FORMAT, busClone->getWireFormat());
  EXPECT_EQ(1, busClone->isTransacted());
  EXPECT_EQ(129u, busClone->getClassID());
  // Copies are deep: changing the original later leaves the copy alone.
  bus.setDestinationName("c.d");
  EXPECT_EQ("a.b", str(busClone->getDestinationName()));
}

TEST(EndpointSpec, TypeChecksGoByTheConstantsIdentity) {
  MQvEndpointSpec bus;
  MJmsEndpointSpec jms;
  // The string holds the same characters at another address. instanceOf compares pointers, so it
  // answers false for this copy and true for the constant itself; callers must pass s_pcClassName
  // and never a literal or a copy.
  const std::string sameText(MEndpointSpec::s_pcClassName);
  EXPECT_FALSE(bus.instanceOf(MObject::s_pcClassName));
  EXPECT_FALSE(bus.instanceOf(sameText.c_str()));
  EXPECT_TRUE(bus.instanceOf(MEndpointSpec::s_pcClassName));
  EXPECT_TRUE(jms.instanceOf(MEndpointSpec::s_pcClassName));
  EXPECT_FALSE(jms.instanceOf(MQvEndpointSpec::s_pcClassName));
  EXPECT_EQ("MQvEndpointSpec", std::string(bus.getClassName()));
  EXPECT_EQ("MJmsEndpointSpec", std::string(jms.getClassName()));
  EXPECT_EQ("MEndpointSpec", std::string(MEndpointSpec::s_pcClassName));

  // The casts choose between the const and non-const overloads of downCast. A sibling kind and a
  // null pointer both give null, while a cast to the common base returns the same object.
  EXPECT_EQ(nullptr, MQvEndpointSpec::downCast(static_cast<MEndpointSpec*>(&jms)));
  EXPECT_EQ(nullptr, MJmsEndpointSpec::downCast(static_cast<const MEndpointSpec*>(&bus)));
  EXPECT_EQ(nullptr, MEndpointSpec::downCast(static_cast<MEndpointSpec*>(nullptr)));
  EXPECT_EQ(&bus, MEndpointSpec::downCast(static_cast<MEndpointSpec*>(&bus)));
  EXPECT_EQ(&jms, MEndpointSpec::downCast(static_cast<const MEndpointSpec*>(&jms)));
}

// ---- Subscriber record -----------------------------------------------------------------

TEST(Subscriber, ProtocolIsTheModeOnlyForThePlainBusConsumer) {
  Fixture f;
  struct Case {
    unsigned int consumerClassId;
    int mode;
    int protocol;
  };
  // With id 138 the protocol follows the mode, so mode 3 gives 3. With the other ids it is 0
  // whatever the mode: id 139 with mode 2 still reports delivery mode 2 but protocol 0.
  const Case cases[] = {{138, 2, 2}, {138, 3, 3}, {139, 2, 0}, {10002, 1, 0}, {137, 1, 0}};
  int n = 0;
  for (const Case& c : cases) {
    MQvEndpointSpec* spec = new MQvEndpointSpec();
    spec->setDeliveryMode(c.mode);
    // A running number gives the subscribers distinct names, sub0 to sub4, within the one
    // registry.
    const std::string name = "sub" + std::to_string(n++);
    TestSubscriber* sub = new TestSubscriber(&f.registry, name.c_str(), f.session, spec, c.consumerClassId);
    EXPECT_EQ(c.protocol, sub->getProtocol()) << c.consumerClassId;
    EXPECT_EQ(c.mode, sub->getDeliveryMode());
    EXPECT_EQ(nullptr, sub->getMQvSession());
    delete sub;
  }
}

TEST(Subscriber, AccessorsAnswerFromTheFieldsAndTheConsumer) {
  Fixture f;
  TestSubscriber* sub = f.subscriber("quotes", "a.b", 1, 2500);
  EXPECT_EQ("MSubscriber", std::string(sub->getClassName()));
  EXPECT_EQ(20u, sub->getClassID());
  EXPECT_EQ("a.b", str(sub->getDestinationName()));
  EXPECT_EQ("a.b", str(sub->getSubjectName()));
  EXPECT_EQ(2500u, sub->getTimeout());
  EXPECT_EQ("feed", str(sub->getSessionName()));
  EXPECT_EQ(f.session, sub->getSession());
  EXPECT_EQ(M_YXQV_MESSAGE_FORMAT, sub->getMessageFormat());
  EXPECT_TRUE(sub->isAutoConfirm());
  EXPECT_TRUE(sub->isValidating());
  // This compares pointers, not contents: subscriber and consumer must share one specification
  // object, or a later change would reach only one of them.
  EXPECT_EQ(sub->getEndpointSpec(), sub->getConsumer()->getEndpointSpec());
  sub->getConsumer()->incrementMessagesReceivedCount();
  EXPECT_EQ(1, sub->getNumMessagesReceived());
  EXPECT_EQ("qos:DELIVERY_RELIABLE, subject:a.b, validating, #received:1, inactive, #invalid messages:0",
            str(sub->getDescription()));
  // A new subscriber starts inactive. Setting the flag alone changes the text; the consumer's
  // activate() is not involved in this step.
  sub->setActive(true);
  EXPECT_EQ("qos:DELIVERY_RELIABLE, subject:a.b, validating, #received:1, active, #invalid messages:0",
            str(sub->getDescription()));
  delete sub;
}

TEST(Subscriber, DownCast) {
  Fixture f;
  TestSubscriber* sub = f.subscriber("quotes", "a.b");
  // An event source that is not a subscriber, to show that downCast checks the real kind. It is
  // declared after the fixture, so it is destroyed while the registry still exists.
  MEventSource plain(&f.registry, "plain");
  EXPECT_EQ(nullptr, MSubscriber::downCast(static_cast<MComponent*>(nullptr)));
  EXPECT_EQ(nullptr, MSubscriber::downCast(static_cast<const MEventSource*>(nullptr)));
  EXPECT_EQ(nullptr, MSubscriber::downCast(static_cast<MComponent*>(f.session)));
  EXPECT_EQ(nullptr, MSubscriber::downCast(&plain));
  EXPECT_EQ(sub, MSubscriber::downCast(static_cast<MComponent*>(sub)));
  EXPECT_EQ(sub, MSubscriber::downCast(static_cast<const MEventSource*>(sub)));
  delete sub;
}

// ---- Consumer --------------------------------------------------------------------------

TEST(Consumer, FlagsFromTheConstructor) {
  Fixture f;
  MQvEndpointSpec inbox;
  MQvEndpointSpec subject;
  subject.setDestinationName("a.b");
  // The empty destination name is what makes this an inbox listener; the other consumer has a
  // subject and is not one.
  TestConsumer onInbox(nullptr, f.session, &inbox, 0);
  TestConsumer onSubject(nullptr, f.session, &subject, 1, 137);
  EXPECT_TRUE(onInbox.isInboxListener());
  EXPECT_FALSE(onSubject.isInboxListener());
  EXPECT_TRUE(onInbox.doesExplicitConfirmation());
  EXPECT_FALSE(onSubject.doesExplicitConfirmation());
  EXPECT_EQ(137u, onSubject.getClassID());
  // One sum checks four flags: a single flag starting at 1 would already make it differ from 0.
  EXPECT_EQ(0, onSubject.getEvent() + onSubject.getSessOK() + onSubject.getTimerOK() + onSubject.getInboxTimeOut());
  EXPECT_EQ(0u, onSubject.getTimeoutTimer());
  EXPECT_EQ(&onSubject, MConsumer::downCast(&onSubject));
  EXPECT_EQ(nullptr, MConsumer::downCast(static_cast<MConsumer*>(nullptr)));
  // A consumer without a subscriber has nobody to tell of a time-out, and no registry.
  EXPECT_NO_THROW(onSubject.processTimeoutEvent());
  // The return value is the count after the increment, so the first call gives 1. It has to work
  // without a registry total to raise.
  EXPECT_EQ(1, onSubject.incrementMessagesReceivedCount());
}

TEST(Consumer, DescriptionPieces) {
  Fixture f;
  MQvEndpointSpec spec;
  spec.setDestinationName("a.b");
  spec.setDeliveryMode(1);
  TestConsumer consumer(nullptr, f.session, &spec, 1);
  for (int i = 0; i < 5; ++i) consumer.incrementMessagesReceivedCount();
  // The argument chooses the word: 1 prints active and 0 prints inactive, whatever the consumer's
  // own state.
  EXPECT_EQ("qos:DELIVERY_RELIABLE, subject:a.b, validating, #received:5, active, #invalid messages:0",
            str(consumer.getDescription(1)));
  consumer.validateMessage(0);
  consumer.incrementInvalidMessagesReceivedCount();
  // The consumer reads the specification afresh for each description, so the new mode appears
  // without any call on the consumer.
  spec.setDeliveryMode(3);
  EXPECT_EQ("qos:DELIVERY_DIST_Q, subject:a.b, nonvalidating, #received:5, inactive, #invalid messages:1",
            str(consumer.getDescription(0)));
  // Neither the unset mode 0 nor 22, which belongs to the JMS specification, has a name in this
  // description. Both raise an exception instead of producing a text with a gap.
  for (int mode : {0, 22}) {
    spec.setDeliveryMode(mode);
    EXPECT_EQ(std::string("YXSDKC-0125"),
              str(raisedBy([&] { consumer.getDescription(1); }).getErrorCode()));
  }
}

TEST(ConsumerThreads, ReceivedCountsReachConsumerAndRegistry) {
  ThreadedLocks locks;
  Fixture f;
  TestSubscriber* sub = f.subscriber("quotes", "a.b");
  MConsumer* consumer = sub->getConsumer();
  // The total is compared with its value before the threads start, so the check does not depend on
  // where the registry begins.
  const int before = f.registry.getTotalNumMessagesReceived();
  std::vector<std::thread> threads;
  // Four threads with three increments each must add 12 to both counts; an update lost between
  // threads would leave a smaller number.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([consumer] {
      for (int i = 0; i < 3; ++i) consumer->incrementMessagesReceivedCount();
    });
  }
  // Descriptions read the counts without a lock while they grow.
  for (int i = 0; i < 20; ++i) sub->getDescription();
  // The joins come before the exact counts are read and before the subscriber is deleted, because
  // the threads still use its consumer until then.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(12, consumer->getNumMessagesReceived());
  EXPECT_EQ(before + 12, f.registry.getTotalNumMessagesReceived());
  delete sub;
}

// Two threads stand for a reply and a time-out that arrive together. testandset() claims the
// consumer's event flag for one caller, and only the one that gets true may notify. The race is
// repeated 50 times because a single run could easily miss a bad interleaving.
TEST(ConsumerThreads, ReplyAndTimeOutDeliverExactlyOnce) {
  ThreadedLocks locks;
  for (int trial = 0; trial < 50; ++trial) {
    Fixture f;
    TestSubscriber* sub = f.subscriber("reply", "");
    CountingListener listener;
    sub->addListener(&listener);
    MConsumer* consumer = sub->getConsumer();
    // Both threads spin on this flag, so that the start of the second thread does not give the
    // first a long lead.
    std::atomic<bool> go{false};
    std::atomic<int> winners{0};
    auto contender = [&] {
      while (!go.load()) {
      }
      if (consumer->testandset()) {
        ++winners;
        sub->notify(MTimeoutEvent(sub));
      }
    };
    std::thread reply(contender);
    std::thread timeout(contender);
    go = true;
    reply.join();
    timeout.join();
    EXPECT_EQ(1, winners.load());
    EXPECT_EQ(1, listener.count.load());
    // The flag stays claimed after the race: a third attempt fails too, and getEvent() remains 1.
    // Nothing resets it here, so one consumer serves one delivery.
    EXPECT_FALSE(consumer->testandset());
    EXPECT_EQ(1, consumer->getEvent());
    delete sub;
  }
}

TEST(Consumer, ListenTimerFiresOnceAndNotifiesTheSubscribersListeners) {
  ASSERT_EQ(KOVQV_OK, kovqv_Open());
  kovqvQueue queue = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&queue));
  {
    // The inner block destroys the fixture before the queue is destroyed and the library closed,
    // so no consumer outlives what its timer depended on.
    Fixture f;
    TestSubscriber* sub = f.subscriber("quotes", "a.b", 1, 20);
    CountingListener listener;
    sub->addListener(&listener);
    MConsumer* consumer = sub->getConsumer();
    kovqvEvent timer = 0;
    // The interval is in seconds, so 0.02 matches the specification's time-out of 20 milliseconds.
    // The consumer is passed as the closure, which is how the callback finds whom to tell.
    ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateTimer(&timer, queue, MKovqvListenerTimerCallback, 0.02, consumer));
    // The consumer must know the timer's handle so that handling the time-out can release it and
    // set the handle back to 0.
    consumer->setTimeoutTimer(timer);
    // The callback runs inside this call, on the test's own thread, so the listener's plain fields
    // can be read straight afterwards. The 2.0 seconds are only an upper limit on the wait.
    EXPECT_EQ(KOVQV_OK, kovqvQueue_TimedDispatch(queue, 2.0));
    EXPECT_EQ(0u, consumer->getTimeoutTimer());
    EXPECT_EQ(1, listener.timeouts);
    EXPECT_EQ(sub, listener.source);
    // The timer is gone: nothing more fires.
    EXPECT_EQ(KOVQV_TIMEOUT, kovqvQueue_TimedDispatch(queue, 0.1));
    EXPECT_EQ(1, listener.count.load());

    // Without a timer only the listeners hear of it.
    consumer->processTimeoutEvent();
    EXPECT_EQ(2, listener.timeouts);
    delete sub;
  }
  kovqvQueue_DestroyEx(queue, nullptr, nullptr);
  kovqv_Close();
}

TEST(Consumer, TimerCallbackKeepsAListenersExceptionToItself) {
  Fixture f;
  TestSubscriber* sub = f.subscriber("quotes", "a.b");
  // The listener is declared after the subscriber but outlives it, because the subscriber is
  // deleted explicitly before the test ends.
  class Raising : public MEventListener {
   public:
    void onEvent(const MEvent&) override { throw MException("listener failed"); }
  } raising;
  sub->addListener(&raising);
  // Capturing has to begin before the callback runs. The exception must not leave the callback,
  // yet its text has to reach the error stream; GetCapturedStderr returns that text and ends the
  // capture.
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(MKovqvListenerTimerCallback(0, nullptr, sub->getConsumer()));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("listener failed"));
  delete sub;
}

// ---- Producer --------------------------------------------------------------------------

TEST(Producer, CertifiedTimeLimitReadsBackUnchanged) {
  Fixture f;
  MQvEndpointSpec spec;
  TestProducer producer(&f.registry, f.session, &spec, 0);
  EXPECT_EQ(0, producer.getCmMsgTimeout());
  // Values such as 9 and 1500 would change if they were stored as whole seconds. The largest one,
  // 4294967295, would come back negative from a 32-bit signed getter, hence the comparison as long
  // long.
  for (unsigned int ms : {9u, 1500u, 0u, 1u, 4294967295u}) {
    producer.setCmMsgTimeout(ms);
    EXPECT_EQ(static_cast<long long>(ms), producer.getCmMsgTimeout());
  }
}

TEST(Producer, RefusesWhatTheTransportLacks) {
  Fixture f;
  MQvEndpointSpec spec;
  TestProducer producer(&f.registry, f.session, &spec, 0);
  // The calls are stored as functions so that one loop can check the code, text and file name of
  // the exception from each. The lambdas refer to the local producer and must not outlive it.
  const std::vector<std::function<void()>> refused = {
      [&] { producer.commit(); }, [&] { producer.rollback(); }, [&] { producer.preRegisterListener("l"); },
      [&] { producer.unRegisterListener("l"); }};
  for (const auto& call : refused) {
    const MException e = raisedBy(call);
    EXPECT_EQ("YXSDKC-0091", str(e.getErrorCode()));
    EXPECT_EQ("The specified transport protocol is not supported", str(e.getDescription(0)));
    EXPECT_EQ("S/MProducer", str(e.getFileName()));
  }
  EXPECT_TRUE(producer.sent.empty());
  EXPECT_EQ(nullptr, producer.getMQvSession());
}

TEST(Producer, SendsCountAndStampGuids) {
  Fixture f;
  MQvEndpointSpec spec;
  spec.setDestinationName("a.b");
  spec.setDeliveryMode(1);
  TestProducer stamping(&f.registry, f.session, &spec, 1);
  const int before = f.registry.getTotalNumMessagesPublished();
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  // Starts at a value other than 0, so that the reset by send is visible.
  unsigned long long sequence = 77;
  // The base's overload goes on to the one-argument send, which is why it counts as the first of
  // the three messages expected below.
  stamping.send(tree, sequence);
  EXPECT_EQ(0u, sequence);
  stamping.send(tree);
  stamping.send(tree);
  EXPECT_EQ(3, stamping.getNumMessagesPublished());
  EXPECT_EQ(before + 3, f.registry.getTotalNumMessagesPublished());
  std::vector<std::string> guids;
  for (kovqvMsg* msg : stamping.sent) {
    const char* guid = nullptr;
    ASSERT_EQ(KOVQV_OK, kovqvMsg_GetStringEx(msg, "^guid^", &guid, 0));
    // The text is copied into a std::string, so the comparisons below do not rely on the
    // envelope's own storage.
    guids.push_back(guid);
  }
  // The same tree is sent three times, so differing guids show that a new one is made for each
  // send and not once per tree or producer.
  EXPECT_NE(guids[0], guids[1]);
  EXPECT_NE(guids[1], guids[2]);
  EXPECT_NE(guids[0], guids[2]);

  TestProducer plain(&f.registry, f.session, &spec, 0);
  plain.send(tree);
  const char* guid = nullptr;
  EXPECT_NE(KOVQV_OK, kovqvMsg_GetStringEx(plain.sent[0], "^guid^", &guid, 0));

  // A failing send still leaves the sequence at 0, and counts nothing.
  plain.failSend = true;
  sequence = 5;
  EXPECT_THROW(plain.send(tree, sequence), MException);
  EXPECT_EQ(0u, sequence);
  // The 1 comes from the earlier successful send; the failed one must not raise it.
  EXPECT_EQ(1, plain.getNumMessagesPublished());

  // The destination lives in the shared specification.
  plain.setDestinationName("c.d");
  // The name is written through to the caller's object, so the other producer built on the same
  // specification would now send to c.d as well.
  EXPECT_EQ("c.d", str(spec.getDestinationName()));
  EXPECT_EQ("feed", str(plain.getSessionName()));
  EXPECT_FALSE(plain.isAssignGUID());
  plain.assignGUID(1);
  EXPECT_TRUE(plain.isAssignGUID());
}

// ---- Clean-up of reply subscribers -------------------------------------------------------

TEST(ReplyCleanup, FinishedReplySubscriberGoesOnTheCallThatTakesIt) {
  Fixture f;
  std::vector<std::string> deleted;
  TestSubscriber* sub = f.subscriber("r1", "", 1, 0, &deleted);
  f.session->impl()->addSubscriber(sub);
  MConsumer* consumer = sub->getConsumer();
  // A reply subscriber is finished only when both SessOK and TimerOK are set. With the first alone
  // the clean-up must leave it, since its timer could still refer to the consumer.
  consumer->setSessOK(1);
  f.session->impl()->cleanNoUseConsumer();
  EXPECT_TRUE(deleted.empty()) << "the timer is not released yet";
  consumer->setTimerOK(1);
  f.session->impl()->cleanNoUseConsumer();
  // The clean-up deleted the subscriber itself, so the test has no delete, and neither sub nor
  // consumer may be used from here on. Its name must also be gone from the list and the registry.
  EXPECT_EQ(std::vector<std::string>{"r1"}, deleted);
  EXPECT_EQ(0, f.session->impl()->getSubscriberCount());
  EXPECT_EQ(nullptr, f.registry.getComponentByName("r1"));
}

TEST(ReplyCleanup, ExpiredSubscriberGoesAfterFourTimesItsTimeOut) {
  struct Case {
    unsigned long timeoutMs;
    unsigned long staysAt;  // whole seconds since the time-out fired
    unsigned long goesAt;
  };
  // The limit is four times the time-out, with anything under a second treated as one second: 0
  // and 999 go at 4 seconds like 1000. For 1234 the limit is 4.936 seconds, so age 4 stays and age
  // 5 goes; for 2500 it is exactly 10, and reaching it is enough.
  const Case cases[] = {{0, 3, 4}, {999, 3, 4}, {1000, 3, 4}, {1234, 4, 5}, {2500, 9, 10}};
  for (const Case& c : cases) {
    Fixture f;
    std::vector<std::string> deleted;
    TestSubscriber* sub = f.subscriber("r", "", 1, c.timeoutMs, &deleted);
    f.session->impl()->addSubscriber(sub);
    MConsumer* consumer = sub->getConsumer();
    const unsigned long now = static_cast<unsigned long>(std::time(nullptr));
    consumer->setInboxTimeOut(1);
    // A clock step between here and the check only makes the subscriber older.
    consumer->setInboxTimeOutTime(now - c.staysAt + 1);
    f.session->impl()->cleanNoUseConsumer();
    EXPECT_TRUE(deleted.empty()) << c.timeoutMs;
    consumer->setInboxTimeOutTime(now - c.goesAt);
    f.session->impl()->cleanNoUseConsumer();
    EXPECT_EQ(1u, deleted.size()) << c.timeoutMs;
  }
}

TEST(ReplyCleanup, OneSubscriberPerCall) {
  Fixture f;
  std::vector<std::string> deleted;
  TestSubscriber* first = f.subscriber("r1", "", 1, 0, &deleted);
  TestSubscriber* waiting = f.subscriber("r2", "", 1, 0, &deleted);
  TestSubscriber* third = f.subscriber("r3", "", 1, 0, &deleted);
  // The list order is r1, r2, r3, and the expected deletions depend on it.
  for (TestSubscriber* s : {first, waiting, third}) f.session->impl()->addSubscriber(s);
  // r2 receives neither flag, so it stands between two finished subscribers and must be passed
  // over without stopping the search.
  for (TestSubscriber* s : {first, third}) {
    s->getConsumer()->setSessOK(1);
    s->getConsumer()->setTimerOK(1);
  }
  f.session->impl()->cleanNoUseConsumer();
  // r3 is finished as well but has to wait, because a call removes at most one subscriber.
  EXPECT_EQ(std::vector<std::string>{"r1"}, deleted);
  f.session->impl()->cleanNoUseConsumer();
  // The second call skips r2 and takes r3; this third one finds nothing finished and must leave r2
  // alone.
  f.session->impl()->cleanNoUseConsumer();
  EXPECT_EQ((std::vector<std::string>{"r1", "r3"}), deleted);
  EXPECT_EQ(1, f.session->impl()->getSubscriberCount());
  EXPECT_EQ(waiting, f.session->impl()->getSubscribers()->at(0));
  // It must be deleted before the test ends: its destructor writes to the deleted vector, which is
  // destroyed before the fixture.
  delete waiting;
}

}  // namespace
