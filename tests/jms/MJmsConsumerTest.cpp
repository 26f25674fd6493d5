// JMS consumers: queues, topics, durable subscriptions, temporary inboxes, selectors,
// the listen time-out and messages without an envelope (CTest puts the JMS client
// library on the search path and runs each test in a process of its own).
#include "JmsSubscribeSupport.h"
#include "support/RaisedBy.h"

#include "app/MDataEvent.h"
#include "app/MExceptionEvent.h"
#include "jms/MJmsConsumer.h"
#include "jms/MJmsDataEvent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using jmssub::JmsApp;
using jmssub::Keeper;
using jmssub::Sender;
using jmssub::str;

namespace {

// An index past the end throws from at() instead of reading stray memory. Callers check the result
// for null before using it.
const MJmsDataEvent* dataEvent(const Keeper& keeper, size_t i) {
  return MJmsDataEvent::downCast(keeper.events.at(i).get());
}

// An event of another kind gives the marker "<not data>", so a comparison fails with readable text
// rather than on a null pointer.
std::string bodyAt(const Keeper& keeper, size_t i) {
  const MDataEvent* event = MDataEvent::downCast(keeper.events.at(i).get());
  return event != nullptr ? jmssub::bodyOf(MTree::downCast(event->getData())) : "<not data>";
}

// The suites that also run against the STOMP broker.
class JmsConsumerOnBrokers : public jmssub::OnBrokers {};

TEST_P(JmsConsumerOnBrokers, QueuesAndTopicsDeliverWhatTheSelectorLetsThrough) {
  struct Case {
    const char* name;
    MJmsConnFactoryType type;
    int mode;
    const char* selector;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"queue", 1, 1, "", {"<red/>", "<blue/>"}},
      {"queue with a selector", 1, 2, "color = 'red'", {"<red/>"}},
      {"topic", 2, 1, "", {"<red/>", "<blue/>"}},
      {"topic with a selector", 2, 1, "color <> 'red'", {"<blue/>"}},
      {"queue selecting the envelope's type", 1, 1, "yx_type = 2 AND color = 'blue'", {"<blue/>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a broker name of its own, so messages left over in one case cannot reach the
    // next.
    JmsApp app(std::string("JmsConsumer.Kinds.") + c.name, c.type);
    const std::string orders = app.dest("orders");
    const std::string answers = app.dest("answers");
    MJmsEndpointSpec spec = jmssub::endpoint(orders.c_str(), c.mode);
    spec.setMessageSelector(c.selector);
    Keeper keeper;
    // The subscriber has to exist before anything is sent, since a topic hands a message to those
    // subscribed at that moment and does not keep it for later ones.
    jmssub::subscriber(app, "sub", spec)->addListener(&keeper);
    EXPECT_EQ(1, app.components()->getJmsSubscriberCount());
    Sender sender(app);
    // The two messages differ in colour, which the selectors test, and in that only the red one
    // names a reply destination.
    jmssub::Options red;
    red.properties["color"] = "red";
    red.replyTo = answers.c_str();
    jmssub::Options blue;
    blue.properties["color"] = "blue";
    sender.send(orders.c_str(), "<red/>", red, c.type == 2);
    sender.send(orders.c_str(), "<blue/>", blue, c.type == 2);
    app.serveUntil([&] { return keeper.events.size() >= c.expected.size(); });
    // The wait above ends as soon as enough events are there. Serving a little longer gives a
    // message that the selector should have held back the time to show up and break the count.
    app.serveFor(100);
    ASSERT_EQ(c.expected.size(), keeper.events.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(c.expected[i], bodyAt(keeper, i));
      const MJmsDataEvent* event = dataEvent(keeper, i);
      ASSERT_NE(nullptr, event);
      EXPECT_EQ(orders, str(event->getDestinationName()));
      // On a topic, for example, <red/> reports type 1, because its reply destination is a queue,
      // while <blue/> has none and reports type 2.
      const bool replies = c.expected[i] == "<red/>";
      EXPECT_EQ(replies ? answers : "", str(event->getReplyDestinationName()));
      // The reply-to's type when there is one, else the arrival destination's.
      EXPECT_EQ(replies ? 1u : c.type, event->getDestinationType());
    }
  }
}

// A listener that deactivates and activates its own subscriber within the dispatch
// makes a new library consumer while the dispatch still holds the old one: the old one
// closes when the dispatch returns, the new one is the one counted and the one the
// deactivation closes.
TEST_P(JmsConsumerOnBrokers, AReactivationWithinTheDispatchCountsTheNewLibraryConsumer) {
  for (const MJmsConnFactoryType type : {MJmsConnFactoryType(1), MJmsConnFactoryType(2)}) {
    SCOPED_TRACE(type == 1 ? "queue" : "topic");
    JmsApp app(std::string("JmsConsumer.Reactivated.") + (type == 1 ? "queue" : "topic"), type);
    const std::string orders = app.dest("orders");
    Keeper keeper;
    MSubscriber* sub = jmssub::subscriber(app, "sub", jmssub::endpoint(orders.c_str()));
    // Asks the subscriber afresh on each call, because an activation replaces the library consumer
    // and a stored pointer would go stale.
    const auto library = [&] { return MJmsConsumer::downCast(sub->getConsumer())->getJmsConsumer(); };
    __kovdlxMsgConsumer* during = nullptr;
    // Acts on the first event only. Later dispatches, including a repeat of <first/>, would
    // otherwise swap the consumer again, and the pointer kept here would no longer be the one to
    // compare with.
    keeper.during = [&](const MEvent&) {
      if (during != nullptr) return;
      sub->deactivate();
      sub->activate();
      during = library();
    };
    sub->addListener(&keeper);
    Sender sender(app);
    sender.send(orders.c_str(), "<first/>", jmssub::Options(), type == 2);
    ASSERT_TRUE(app.serveUntil([&] { return keeper.events.size() == 1; }));
    ASSERT_NE(nullptr, during);
    EXPECT_EQ(during, library());
    // Comparing the whole list, not just looking for the new consumer in it, also shows that the
    // old one is no longer counted.
    EXPECT_EQ(std::vector<__kovdlxMsgConsumer*>{during}, app.impl()->countedJmsConsumers(sub->getName()));
    // The new library consumer delivers (the activation's recovery may hand the first
    // message over once more before).
    sender.send(orders.c_str(), "<second/>", jmssub::Options(), type == 2);
    // Looks at the last event and not at a fixed index, since a repeated <first/> may come before
    // it. The fatal check above ensures that there is a last event.
    ASSERT_TRUE(app.serveUntil([&] { return bodyAt(keeper, keeper.events.size() - 1) == "<second/>"; }));
    EXPECT_EQ(std::vector<__kovdlxMsgConsumer*>{during}, app.impl()->countedJmsConsumers(sub->getName()));
    // With the list empty after this, the deactivation has closed the consumer made within the
    // dispatch and not just the one it replaced.
    sub->deactivate();
    EXPECT_TRUE(app.impl()->countedJmsConsumers(sub->getName()).empty()) << "a library consumer stays open";
  }
}

TEST_P(JmsConsumerOnBrokers, ADurableSubscriptionKeepsMessagesOverASuspensionAndGoesWithDeactivation) {
  struct Case {
    const char* name;
    int mode;
    const char* durableName;
    const char* subscription;
  };
  const std::vector<Case> cases = {
      {"mode 2, named", 2, "dur", "dur"},
      {"mode 22, after the subscriber", 22, "", "sub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JmsApp app(std::string("JmsConsumer.Durable.") + c.name, 2);
    const std::string news = app.dest("news");
    // The subscriber's own name is the subscription's when the spec names none.
    const std::string subscriberName = *c.durableName != '\0' ? "sub" : app.dest("sub");
    // In the second case this stays empty, and the subscriber name above and the subscription name
    // below both come from app.dest("sub"), so they agree.
    const std::string durableName = *c.durableName != '\0' ? app.dest(c.durableName) : "";
    const std::string subscription = app.dest(c.subscription);
    MJmsEndpointSpec spec = jmssub::endpoint(news.c_str(), c.mode);
    spec.setDurableName(durableName.c_str());
    Keeper keeper;
    MSubscriber* sub = jmssub::subscriber(app, subscriberName.c_str(), spec);
    sub->addListener(&keeper);
    // A second session used to ask the broker about the subscription by trying to remove it.
    // KOVDLX_IN_USE means it exists and a consumer holds it, and the attempt changes nothing;
    // KOVDLX_NOT_FOUND means it is gone.
    __kovdlxSession* probe = app.impl()->createSession(KOVDLX_AUTO_ACKNOWLEDGE);
    EXPECT_EQ(KOVDLX_IN_USE, MJms_LibMgr::s_kovdlxTopicSession_Unsubscribe(probe, subscription.c_str()));

    Sender sender(app);
    // Suspending lowers the subscriber count to 0 but leaves the subscription at the broker, which
    // stores what is published meanwhile. The message must therefore stay away until the
    // activation and then arrive.
    sub->suspend();
    EXPECT_EQ(0, app.components()->getJmsSubscriberCount());
    sender.send(news.c_str(), "<while suspended/>", jmssub::Options(), true);
    app.serveFor(100);
    EXPECT_TRUE(keeper.events.empty());
    sub->activate();
    EXPECT_TRUE(app.serveUntil([&] { return keeper.events.size() == 1; }));
    EXPECT_EQ("<while suspended/>", bodyAt(keeper, 0));

    sub->deactivate();
    EXPECT_EQ(0, app.components()->getJmsSubscriberCount());
    EXPECT_EQ(KOVDLX_NOT_FOUND, MJms_LibMgr::s_kovdlxTopicSession_Unsubscribe(probe, subscription.c_str()));
    // No subscription exists at this point, so nobody keeps this message. The activation makes a
    // new subscription, and <after/> has to be the second event.
    sender.send(news.c_str(), "<while deactivated/>", jmssub::Options(), true);
    sub->activate();
    sender.send(news.c_str(), "<after/>", jmssub::Options(), true);
    EXPECT_TRUE(app.serveUntil([&] { return keeper.events.size() == 2; }));
    app.serveFor(100);
    ASSERT_EQ(2u, keeper.events.size());
    EXPECT_EQ("<after/>", bodyAt(keeper, 1));
    MJms_LibMgr::s_kovdlxSession_Close(probe);
  }
}

// However a durable subscriber ends, its subscription goes with it: a later subscriber
// of the same durable name gets nothing that was published after the first one ended.
// An application's stop suspends its subscribers, and deleting it deactivates them.
TEST_P(JmsConsumerOnBrokers, ADurableSubscriptionGoesHoweverItsSubscriberEnds) {
  // The first two kinds end by calls on the subscriber. The third makes no call at all and leaves
  // the ending to the application's destructor.
  enum class End { Deactivate, SuspendThenDeactivate, StopThenDelete };
  const std::vector<std::pair<const char*, End>> cases = {
      {"deactivated while active", End::Deactivate},
      {"deactivated while suspended", End::SuspendThenDeactivate},
      {"its application stopped and deleted", End::StopThenDelete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // Both applications of a case use this one broker name. Were they on different brokers, the
    // second could never see a subscription left by the first.
    const std::string broker = std::string("JmsConsumer.DurableEnd.") + c.first;
    Keeper first;
    // Used for both applications, so the later subscriber has exactly the same destination and
    // durable name as the first.
    auto subscribe = [](JmsApp& app, Keeper& keeper) {
      MJmsEndpointSpec spec = jmssub::endpoint(app.dest("news").c_str(), 2);
      spec.setDurableName(app.dest("dur").c_str());
      MSubscriber* sub = jmssub::subscriber(app, "sub", spec);
      sub->addListener(&keeper);
      return sub;
    };
    {
      JmsApp app(broker, 2);
      MSubscriber* sub = subscribe(app, first);
      // Waiting for this message shows the subscription was working before it is ended; otherwise
      // a subscriber that never got one would pass as well.
      Sender(app).send(app.dest("news").c_str(), "<before/>", jmssub::Options(), true);
      EXPECT_TRUE(app.serveUntil([&] { return first.events.size() == 1; }));
      // A subscription that cannot be removed is reported on standard error, so silence here means
      // that the calls ending it went through.
      testing::internal::CaptureStderr();
      if (c.second == End::SuspendThenDeactivate) sub->suspend();
      if (c.second != End::StopThenDelete) sub->deactivate();
      EXPECT_EQ("", testing::internal::GetCapturedStderr());
    }
    JmsApp app(broker, 2);
    Sender sender(app);
    // Published before the later subscriber exists. Had the old subscription survived, this
    // message would be waiting in it and arrive ahead of <later/>, giving two events in place of
    // one.
    sender.send(app.dest("news").c_str(), "<after the end/>", jmssub::Options(), true);
    Keeper later;
    subscribe(app, later);
    sender.send(app.dest("news").c_str(), "<later/>", jmssub::Options(), true);
    EXPECT_TRUE(app.serveUntil([&] { return later.events.size() == 1; }));
    app.serveFor(100);
    ASSERT_EQ(1u, later.events.size());
    EXPECT_EQ("<later/>", bodyAt(later, 0));
  }
}

// The subscription cannot go while the subscriber's own dispatch still holds it open:
// the refusal is told on standard error, and the deactivation goes on without raising.
TEST_P(JmsConsumerOnBrokers, ARefusedUnsubscribeIsToldAndDoesNotRaise) {
  JmsApp app("JmsConsumer.DurableRefused", 2);
  MJmsEndpointSpec spec = jmssub::endpoint(app.dest("news").c_str(), 2);
  spec.setDurableName(app.dest("dur").c_str());
  MSubscriber* sub = jmssub::subscriber(app, "sub", spec);
  Keeper keeper;
  bool raised = false;
  // Deactivating from inside the listener is what brings the refusal about. An exception is caught
  // and noted here, so that the test can tell it apart from other failures of the dispatch.
  keeper.during = [&](const MEvent&) {
    try {
      sub->deactivate();
    } catch (...) {
      raised = true;
    }
  };
  sub->addListener(&keeper);
  Sender(app).send(app.dest("news").c_str(), "<one/>", jmssub::Options(), true);
  // The capture starts before serving, because the refusal is written while the message is being
  // dispatched.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(app.serveUntil([&] { return keeper.events.size() == 1; }));
  const std::string told = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(raised);
  EXPECT_NE(std::string::npos, told.find("durable subscription " + app.dest("dur") + " of subscriber sub")) << told;
  // The refusal concerns the subscription at the broker alone; the subscriber still counts as
  // inactive.
  EXPECT_EQ(0, app.components()->getJmsSubscriberCount());
  // Given up once the dispatch is over, the subscription goes with the next deactivation.
  sub->activate();
  sub->deactivate();
  // Trying to remove the subscription from a separate session and getting KOVDLX_NOT_FOUND proves
  // that the second deactivation took it away.
  __kovdlxSession* probe = app.impl()->createSession(KOVDLX_AUTO_ACKNOWLEDGE);
  EXPECT_EQ(KOVDLX_NOT_FOUND, MJms_LibMgr::s_kovdlxTopicSession_Unsubscribe(probe, app.dest("dur").c_str()));
  MJms_LibMgr::s_kovdlxSession_Close(probe);
}

TEST_P(JmsConsumerOnBrokers, AnEmptyDestinationGetsATemporaryInboxWhoseNameTheSpecificationLearns) {
  for (MJmsConnFactoryType type : {1u, 2u}) {
    SCOPED_TRACE(type == 1 ? "queue" : "topic");
    JmsApp app("JmsConsumer.Inbox" + std::to_string(type), type);
    Keeper keeper;
    MSubscriber* sub = jmssub::subscriber(app, "sub", jmssub::endpoint(""));
    // The specification was given an empty destination, so a name found in it now was written back
    // when the subscriber was made.
    const std::string inbox = str(sub->getEndpointSpec()->getDestinationName());
    EXPECT_EQ(0u, inbox.find("$TMP$.")) << inbox;
    EXPECT_LE(inbox.size(), 50u);
    EXPECT_EQ(inbox, str(sub->getDestinationName()));
    sub->addListener(&keeper);
    // The sender knows nothing but the name, as a partner answering to a reply destination would,
    // so this shows the learned name really leads to the inbox.
    Sender(app).send(inbox.c_str(), "<reply/>", jmssub::Options(), type == 2);
    EXPECT_TRUE(app.serveUntil([&] { return keeper.events.size() == 1; }));
    EXPECT_EQ("<reply/>", bodyAt(keeper, 0));
  }
}

JMS_ON_BROKERS(JmsConsumerOnBrokers);

TEST(JmsConsumerOldVersion, AnOlderLibraryAlsoHasItsDeletedTemporaryDestinationDestroyed) {
  // Under the leak checker: the older library leaves the deleted destination's object
  // to its caller.
  JmsApp app("JmsConsumer.OldVersion");
  // Fatal, because with any other library version the rest would not exercise the path this test
  // is about.
  ASSERT_EQ("3.0.0", str(MJms_LibMgr::getVersion()));
  MSubscriber* sub = jmssub::subscriber(app, "sub", jmssub::endpoint(""));
  const std::string inbox = str(sub->getDestinationName());
  delete sub;
  // From here on the library is called directly. A queue object made from the old inbox name
  // stands for a sender that still remembers it.
  __kovdlxSession* session = app.impl()->createSession(KOVDLX_AUTO_ACKNOWLEDGE);
  __kovdlxDestination* queue = nullptr;
  MJms_LibMgr::s_kovdlxQueue_Create(&queue, inbox.c_str());
  __kovdlxMsgProducer* producer = nullptr;
  MJms_LibMgr::s_kovdlxQueueSession_CreateSender(session, &producer, queue);
  __kovdlxMsg* message = nullptr;
  MJms_LibMgr::s_kovdlxTextMsg_Create(&message);
  // This status tells that the inbox was deleted at the broker along with the subscriber, and not
  // merely left without a reader.
  EXPECT_EQ(KOVDLX_DESTINATION_DELETED, MJms_LibMgr::s_kovdlxQueueSender_SendEx(producer, message, 1, 4, 0));
  // The test frees what it made itself, the session last, since otherwise its own leftovers would
  // show up in the leak check.
  MJms_LibMgr::s_kovdlxMsg_Destroy(message);
  MJms_LibMgr::s_kovdlxMsgProducer_Close(producer);
  MJms_LibMgr::s_kovdlxQueue_Destroy(queue);
  MJms_LibMgr::s_kovdlxSession_Close(session);
}

TEST(JmsConsumer, AMessageWithoutEnvelopeArrivesAsAnExceptionEventAndCountsAsInvalid) {
  JmsApp app("JmsConsumer.Invalid");
  Keeper keeper;
  MSubscriber* sub = jmssub::subscriber(app, "sub", jmssub::endpoint("orders"));
  sub->addListener(&keeper);
  Sender sender(app);
  // Sent as bare text with no envelope, which is what makes the consumer treat it as invalid.
  sender.sendRaw("orders", "plain text");
  EXPECT_TRUE(app.serveUntil([&] { return keeper.events.size() == 1; }));
  ASSERT_EQ((std::vector<std::string>{"MExceptionEvent"}), keeper.types);
  const MExceptionEvent* event = MExceptionEvent::downCast(keeper.events[0].get());
  ASSERT_NE(nullptr, event);
  EXPECT_EQ("YXSDKC-0122", str(event->getException()->getErrorCode()));
  EXPECT_EQ("orders", str(event->getDestinationName()));
  EXPECT_EQ("", str(event->getReplyDestinationName()));
  EXPECT_EQ("plain text", jmssub::bodyOf(event->getData()));
  // The message counts in both places: as invalid at the consumer and as received at the
  // subscriber.
  EXPECT_EQ(1, sub->getConsumer()->getNumInvalidMessagesReceived());
  EXPECT_EQ(1, sub->getNumMessagesReceived());
  // The kept clone holds the message: unacknowledged, it comes back after a recovery.
  sub->suspend();
  sub->activate();
  // The two events now held are the same message delivered twice.
  EXPECT_TRUE(app.serveUntil([&] { return keeper.events.size() == 2; }));
  // Deleting the events acknowledges it (auto-confirm): it comes back no more.
  keeper.events.clear();
  sub->suspend();
  sub->activate();
  // Nothing is expected, so there is no condition to wait for; a fixed time is given for a wrong
  // redelivery to appear.
  app.serveFor(200);
  EXPECT_EQ(0u, keeper.events.size());
}

TEST(JmsConsumer, TheListenTimeOutFiresOnceUnlessAMessageComesFirst) {
  JmsApp app("JmsConsumer.TimeOut");
  Keeper quiet;
  // Taken before the subscriber is made, so the measured time covers the whole time-out and the
  // lower bound below holds even when the set-up is slow.
  const auto begin = std::chrono::steady_clock::now();
  jmssub::subscriber(app, "quiet", jmssub::endpoint("nothing", 1, 2000))->addListener(&quiet);
  app.serveUntil([&] { return !quiet.types.empty(); }, 5000);
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  // Longer than another full period of 2000 ms, so a timer that fired again would add a second
  // event. The elapsed time was read before this and is not affected.
  app.serveFor(2500);
  EXPECT_EQ((std::vector<std::string>{"MTimeoutEvent"}), quiet.types);
  // The bound lies 100 ms under the time-out of 2000 ms, leaving room for small differences
  // between timers.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1900));

  Keeper busy;
  MSubscriber* sub = jmssub::subscriber(app, "busy", jmssub::endpoint("orders", 1, 1000));
  sub->addListener(&busy);
  Sender(app).send("orders", "<early/>");
  MJmsConsumer* consumer = MJmsConsumer::downCast(sub->getConsumer());
  // Serving goes on until the consumer reports its timer flag as 1. The 1500 ms that follow
  // outlast the time-out of 1000 ms, so a timer still running would add a time-out event to the
  // list.
  EXPECT_TRUE(app.serveUntil([&] { return consumer->getTimerOK() == 1; }));
  app.serveFor(1500);
  EXPECT_EQ((std::vector<std::string>{"MJmsDataEvent"}), busy.types);
}

}  // namespace
