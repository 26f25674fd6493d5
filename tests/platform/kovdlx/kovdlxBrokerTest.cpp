// The broker inside the process, through the C interface: queues, topics, durable
// subscriptions, brokers by name, receives and their waits, headers of received
// messages, and the failures a caller can meet.
#include "kovdlxBrokerSupport.h"

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

struct Broker : ::testing::Test {
  // Each test has brokers of its own: brokers live as long as the process.
  std::string url(const char* suffix = "") const {
    return std::string("mem://") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + suffix;
  }
};

TEST_F(Broker, AQueueGivesEachMessageToOneReceiverByPriorityThenInOrder) {
  OwnedConnection c(url());
  OwnedSession s(c, KOVDLX_QUEUE);
  OwnedDestination q(KOVDLX_QUEUE, "orders");
  OwnedProducer p(s, KOVDLX_QUEUE);
  OwnedConsumer first(receiver(s, q)), second(receiver(s, q));
  // Sent in mixed order on purpose: 9 must overtake the earlier messages, while the pairs of
  // priority 4 and 1 must keep the order in which they were sent.
  const std::vector<std::pair<const char*, int>> sent = {{"low-1", 1}, {"mid-1", 4}, {"high", 9}, {"mid-2", 4}, {"low-2", 1}};
  for (const auto& m : sent) ASSERT_EQ(KOVDLX_OK, sendText(p, q, m.first, m.second));

  std::vector<std::string> got;
  // The receivers take turns: first gets high, mid-2 and low-2, second gets mid-1 and low-1. The
  // order holds across the queue as a whole and not for each receiver alone.
  for (int i = 0; i < 5; ++i) got.push_back(nextText(i % 2 == 0 ? first : second));
  EXPECT_EQ((std::vector<std::string>{"high", "mid-1", "mid-2", "low-1", "low-2"}), got);
  // Had a message gone to both receivers, a copy would turn up here.
  EXPECT_EQ("<none>", nextText(first));
  EXPECT_EQ("<none>", nextText(second));
}

TEST_F(Broker, AnExpiredMessageIsNeverDelivered) {
  OwnedConnection c(url());
  OwnedSession s(c, KOVDLX_QUEUE);
  OwnedDestination q(KOVDLX_QUEUE, "q");
  OwnedProducer p(s, KOVDLX_QUEUE);
  OwnedConsumer r(receiver(s, q));
  // With priority 9 this message would come out first if its expiry were ignored, so the first
  // receive below already shows the fault.
  ASSERT_EQ(KOVDLX_OK, sendText(p, q, "short-lived", 9, 1));
  ASSERT_EQ(KOVDLX_OK, sendText(p, q, "no expiry (0)", 4, 0));
  ASSERT_EQ(KOVDLX_OK, sendText(p, q, "no expiry (negative)", 4, -5));
  // The largest long long can't be added to a current time without overflowing. A sum that wrapped
  // round would lie in the past and lose the message.
  ASSERT_EQ(KOVDLX_OK, sendText(p, q, "endless", 4, 0x7fffffffffffffffLL));
  // Lets the time-to-live of 1 run out before the first receive.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ("no expiry (0)", nextText(r));
  EXPECT_EQ("no expiry (negative)", nextText(r));
  EXPECT_EQ("endless", nextText(r));
  EXPECT_EQ("<none>", nextText(r));
}

TEST_F(Broker, EveryTopicSubscriberGetsWhatWasPublishedAfterItSubscribed) {
  OwnedConnection c(url());
  OwnedSession s(c, KOVDLX_TOPIC);
  OwnedDestination t(KOVDLX_TOPIC, "prices");
  OwnedProducer p(s, KOVDLX_TOPIC);
  // A topic keeps nothing for later subscribers, so neither early nor late may see this message.
  ASSERT_EQ(KOVDLX_OK, sendText(p, t, "before anyone"));
  OwnedConsumer early(subscriber(s, t));
  ASSERT_EQ(KOVDLX_OK, sendText(p, t, "one"));
  // Subscribing between the two messages sets the dividing line: early gets both, late gets only
  // "two".
  OwnedConsumer late(subscriber(s, t));
  ASSERT_EQ(KOVDLX_OK, sendText(p, t, "two"));
  EXPECT_EQ("one", nextText(early));
  EXPECT_EQ("two", nextText(early));
  EXPECT_EQ("<none>", nextText(early));
  EXPECT_EQ("two", nextText(late));
  EXPECT_EQ("<none>", nextText(late));
}

TEST_F(Broker, NoLocalSubscribersGetNothingOfTheirOwnConnection) {
  // Both connections reach the same broker through the same URL, so only the connection a message
  // came from tells them apart.
  OwnedConnection mine(url()), other(url());
  OwnedSession s(mine, KOVDLX_TOPIC), o(other, KOVDLX_TOPIC);
  OwnedDestination t(KOVDLX_TOPIC, "t");
  __kovdlxMsgConsumer* raw = nullptr;
  // The C function is called directly because subscriber() always leaves no-local off.
  ASSERT_EQ(KOVDLX_OK, kovdlxTopicSession_CreateSubscriber(s, &raw, t, nullptr, KOVDLX_TRUE));
  OwnedConsumer local(raw);
  OwnedProducer fromMine(s, KOVDLX_TOPIC), fromOther(o, KOVDLX_TOPIC);
  // Sent first, so it would be the first thing received if the subscription let its own
  // connection's messages through.
  ASSERT_EQ(KOVDLX_OK, sendText(fromMine, t, "mine"));
  ASSERT_EQ(KOVDLX_OK, sendText(fromOther, t, "theirs"));
  EXPECT_EQ("theirs", nextText(local));
  EXPECT_EQ("<none>", nextText(local));
}

TEST_F(Broker, ADurableSubscriptionKeepsMessagesWhileClosedUntilUnsubscribed) {
  // The destination is made outside the block because it serves both connections, before and after
  // the subscription is closed.
  OwnedDestination t(KOVDLX_TOPIC, "news");
  {
    OwnedConnection c(url());
    OwnedSession s(c, KOVDLX_TOPIC);
    __kovdlxMsgConsumer* raw = nullptr;
    ASSERT_EQ(KOVDLX_OK, kovdlxTopicSession_CreateDurableSubscriber(s, &raw, t, "keeper", nullptr, KOVDLX_FALSE));
    OwnedConsumer durable(raw);
    __kovdlxMsgConsumer* second = nullptr;
    // A durable name takes one open consumer at a time. The second attempt fails and leaves its
    // handle null, so there is nothing to close.
    EXPECT_EQ(KOVDLX_IN_USE, kovdlxTopicSession_CreateDurableSubscriber(s, &second, t, "keeper", nullptr, KOVDLX_FALSE));
    EXPECT_EQ(nullptr, second);
    // An open consumer also protects the subscription from being removed.
    EXPECT_EQ(KOVDLX_IN_USE, kovdlxTopicSession_Unsubscribe(s, "keeper"));
  }
  // The block has closed the consumer, session and connection, in that order. The broker lives on,
  // so the same URL finds the subscription again.
  OwnedConnection c(url());
  OwnedSession s(c, KOVDLX_TOPIC);
  OwnedProducer p(s, KOVDLX_TOPIC);
  // No consumer is open at this point; only the subscription itself can hold the message.
  ASSERT_EQ(KOVDLX_OK, sendText(p, t, "while away"));
  __kovdlxMsgConsumer* raw = nullptr;
  ASSERT_EQ(KOVDLX_OK, kovdlxTopicSession_CreateDurableSubscriber(s, &raw, t, "keeper", nullptr, KOVDLX_FALSE));
  OwnedConsumer back(raw);
  EXPECT_EQ("while away", nextText(back));
  // Needed for the Unsubscribe below, which would answer KOVDLX_IN_USE while this consumer is
  // open.
  back.close();

  // Stored by the closed subscription and then removed along with it, so a new subscription of the
  // same name must start empty.
  ASSERT_EQ(KOVDLX_OK, sendText(p, t, "dropped with the subscription"));
  EXPECT_EQ(KOVDLX_OK, kovdlxTopicSession_Unsubscribe(s, "keeper"));
  EXPECT_EQ(KOVDLX_NOT_FOUND, kovdlxTopicSession_Unsubscribe(s, "keeper"));
  // raw can be reused because back has closed its handle and holds null.
  ASSERT_EQ(KOVDLX_OK, kovdlxTopicSession_CreateDurableSubscriber(s, &raw, t, "keeper", nullptr, KOVDLX_FALSE));
  OwnedConsumer fresh(raw);
  EXPECT_EQ("<none>", nextText(fresh));
}

TEST_F(Broker, BrokersAreNamedByTheirUrl) {
  // a and alsoA are separate connections to one broker, while b has another broker to itself.
  OwnedConnection a(url("a")), alsoA(url("a")), b(url("b"));
  OwnedSession sa(a, KOVDLX_QUEUE), sa2(alsoA, KOVDLX_QUEUE), sb(b, KOVDLX_QUEUE);
  OwnedDestination q(KOVDLX_QUEUE, "same.name");
  OwnedProducer p(sa, KOVDLX_QUEUE);
  OwnedConsumer onB(receiver(sb, q)), onA(receiver(sa2, q));
  ASSERT_EQ(KOVDLX_OK, sendText(p, q, "for a"));
  // The queue has the same name on both brokers, yet the message stays on the one it was sent to.
  EXPECT_EQ("<none>", nextText(onB));
  EXPECT_EQ("for a", nextText(onA));
}

TEST_F(Broker, IndividualAcknowledgementRecoverAndClosingGiveBackOnlyWhatIsUnacknowledged) {
  OwnedConnection c(url());
  OwnedSession producerSession(c, KOVDLX_QUEUE);
  OwnedDestination q(KOVDLX_QUEUE, "work");
  OwnedProducer p(producerSession, KOVDLX_QUEUE);
  for (const char* text : {"a", "b", "c"}) ASSERT_EQ(KOVDLX_OK, sendText(p, q, text));

  // Only messages received through this session stay open until acknowledged; the producer's
  // session plays no part in that.
  OwnedSession s(c, KOVDLX_QUEUE, KOVDLX_INDIVIDUAL_ACKNOWLEDGE);
  OwnedConsumer r(receiver(s, q));
  __kovdlxMsg* a = nullptr;
  __kovdlxMsg* b = nullptr;
  ASSERT_EQ(KOVDLX_OK, kovdlxMsgConsumer_ReceiveNoWait(r, &a));
  ASSERT_EQ(KOVDLX_OK, kovdlxMsgConsumer_ReceiveNoWait(r, &b));
  // The raw pointers stay in use below, while these owners destroy the messages at the end of the
  // test.
  OwnedMsg ownA(a), ownB(b);
  EXPECT_EQ(KOVDLX_OK, kovdlxMsg_Acknowledge(a));
  EXPECT_EQ(KOVDLX_OK, kovdlxMsg_Acknowledge(a)) << "acknowledging twice is harmless";

  // Recover returns b, which was received but not acknowledged. a is done with and stays away, and
  // c was never received, so the next messages are b and then c.
  ASSERT_EQ(KOVDLX_OK, kovdlxSession_Recover(s));
  // The old handle no longer stands for a delivery. The redelivered b is a separate message that
  // needs its own acknowledgement.
  EXPECT_EQ(KOVDLX_NOT_PERMITTED, kovdlxMsg_Acknowledge(b)) << "b went back";
  // nextText destroys the message without acknowledging it, so b and c are still open when the
  // consumer closes.
  EXPECT_EQ("b", nextText(r));
  EXPECT_EQ("c", nextText(r));
  EXPECT_EQ("<none>", nextText(r));

  // Closing the consumer puts b and c (unacknowledged again) back into the queue.
  r.close();
  // A session in auto mode reads the queue from here on, so what it receives is settled at once.
  OwnedSession auto1(c, KOVDLX_QUEUE);
  OwnedConsumer other(receiver(auto1, q));
  EXPECT_EQ("b", nextText(other));
  EXPECT_EQ("c", nextText(other));
  EXPECT_EQ("<none>", nextText(other));
}

TEST_F(Broker, ClosingTheSessionGivesBackItsUnacknowledgedMessages) {
  OwnedConnection c(url());
  OwnedDestination q(KOVDLX_QUEUE, "work");
  // This session outlives the block below and later shows what came back to the queue.
  OwnedSession plain(c, KOVDLX_QUEUE);
  OwnedProducer p(plain, KOVDLX_QUEUE);
  ASSERT_EQ(KOVDLX_OK, sendText(p, q, "kept"));
  {
    OwnedSession s(c, KOVDLX_QUEUE, KOVDLX_INDIVIDUAL_ACKNOWLEDGE);
    OwnedConsumer r(receiver(s, q));
    __kovdlxMsg* m = nullptr;
    ASSERT_EQ(KOVDLX_OK, kovdlxMsgConsumer_ReceiveNoWait(r, &m));
    OwnedMsg owned(m);
    // The consumer's handle outlasts its session: it answers KOVDLX_CLOSED, and r's destructor
    // still expects to close it with KOVDLX_OK.
    s.close();  // before its consumer
    EXPECT_EQ(KOVDLX_NOT_PERMITTED, kovdlxMsg_Acknowledge(m));
    // m may be overwritten here, because owned keeps its own pointer to the received message.
    EXPECT_EQ(KOVDLX_CLOSED, kovdlxMsgConsumer_ReceiveNoWait(r, &m));
  }
  OwnedConsumer again(receiver(plain, q));
  EXPECT_EQ("kept", nextText(again));
  // Auto mode acknowledged it on receipt: nothing comes back after closing.
  again.close();
  OwnedConsumer last(receiver(plain, q));
  EXPECT_EQ("<none>", nextText(last));
}

TEST_F(Broker, ReceivesWaitAsAskedAndClosingTheConnectionWakesABlockedOne) {
  OwnedConnection c(url());
  OwnedSession s(c, KOVDLX_QUEUE);
  OwnedDestination q(KOVDLX_QUEUE, "empty");
  OwnedConsumer r(receiver(s, q));
  // The variable's own address serves as a start value that isn't null, so the check below proves
  // that a receive without a message sets the pointer to null.
  __kovdlxMsg* m = reinterpret_cast<__kovdlxMsg*>(&m);
  EXPECT_EQ(KOVDLX_TIMEOUT, kovdlxMsgConsumer_ReceiveNoWait(r, &m));
  EXPECT_EQ(nullptr, m);
  m = reinterpret_cast<__kovdlxMsg*>(&m);
  const auto start = Steady::now();
  EXPECT_EQ(KOVDLX_TIMEOUT, kovdlxMsgConsumer_ReceiveTimeout(r, &m, 60));
  // Only the lower limit is checked, since a busy machine may wake the thread much later than
  // asked.
  EXPECT_GE(Steady::now() - start, std::chrono::milliseconds(60));
  EXPECT_EQ(nullptr, m);

  // Written by the waiting thread and read only after join(), which puts the write before the read
  // without a lock.
  kovdlx_status blocked = KOVDLX_OK;
  std::thread waiter([&] {
    __kovdlxMsg* got = nullptr;
    blocked = kovdlxMsgConsumer_Receive(r, &got);
    if (got != nullptr) kovdlxMsg_Destroy(got);
  });
  // Gives the thread time to get into its receive, so that the close meets a blocked call.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The session and the consumer close with the connection; their handles stay ours
  // to close afterwards.
  c.close();
  waiter.join();
  EXPECT_EQ(KOVDLX_CLOSED, blocked);
}

// Closing a consumer frees its handle while another thread may still be waiting in a
// receive on it: the receive wakes with a failure status and touches nothing freed.
TEST_F(Broker, ClosingAConsumerWakesAReceiveBlockedOnIt) {
  OwnedConnection c(url());
  OwnedSession s(c, KOVDLX_QUEUE);
  OwnedDestination q(KOVDLX_QUEUE, "empty");
  for (int round = 0; round < 6; ++round) {
    // Held as a raw handle because the test closes it itself, in the middle of the round, while
    // the other thread is using it.
    __kovdlxMsgConsumer* r = receiver(s, q);
    std::atomic<bool> receiving{false};
    kovdlx_status blocked = KOVDLX_OK;
    std::thread waiter([&] {
      __kovdlxMsg* got = nullptr;
      receiving = true;
      // Even rounds wait without a limit and odd rounds for up to 5000 ms, so each kind of receive
      // is woken three times.
      blocked = round % 2 == 0 ? kovdlxMsgConsumer_Receive(r, &got) : kovdlxMsgConsumer_ReceiveTimeout(r, &got, 5000);
      if (got != nullptr) kovdlxMsg_Destroy(got);
    });
    // The receive must be waiting before the handle goes: closing first would hand it a
    // freed handle.
    while (!receiving) std::this_thread::yield();
    // The flag is set just before the call and not from inside it; the pause covers the gap until
    // the receive is really waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(KOVDLX_OK, kovdlxMsgConsumer_Close(r));
    waiter.join();
    // The timed receive must answer KOVDLX_CLOSED too. Its 5000 ms are far from over, so
    // KOVDLX_TIMEOUT would mean that the close didn't wake it.
    EXPECT_EQ(KOVDLX_CLOSED, blocked);
  }
}

TEST_F(Broker, AReceiveGetsAMessageSentWhileItWaitsAndAStoppedConnectionDeliversNothing) {
  // The connection is left stopped, which holds back deliveries but not sends: the message below
  // is accepted and waits in the queue.
  OwnedConnection c(url(), false);
  OwnedSession s(c, KOVDLX_QUEUE);
  OwnedDestination q(KOVDLX_QUEUE, "q");
  OwnedProducer p(s, KOVDLX_QUEUE);
  OwnedConsumer r(receiver(s, q));
  ASSERT_EQ(KOVDLX_OK, sendText(p, q, "waiting"));
  EXPECT_EQ("<none>", nextText(r)) << "not started yet";
  ASSERT_EQ(KOVDLX_OK, kovdlxConnection_Start(c));
  EXPECT_EQ("waiting", nextText(r));

  std::thread sender([&] {
    // The delay lets the main thread start its receive on an empty queue before the message
    // arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    sendText(p, q, "late");
  });
  __kovdlxMsg* m = nullptr;
  // 5000 ms is only an upper limit; the receive returns when the message comes. The check is not
  // fatal because leaving the test before join() would destroy a running thread and end the
  // program.
  EXPECT_EQ(KOVDLX_OK, kovdlxMsgConsumer_ReceiveTimeout(r, &m, 5000));
  sender.join();
  OwnedMsg owned(m);
  EXPECT_EQ("late", textOf(m));
}

TEST_F(Broker, ReceivedMessagesCarryTheirHeaders) {
  OwnedConnection c(url());
  OwnedSession s(c, KOVDLX_QUEUE);
  OwnedDestination q(KOVDLX_QUEUE, "requests"), replies(KOVDLX_QUEUE, "replies");
  // This producer has a destination of its own, since SendEx names none.
  OwnedProducer p(s, KOVDLX_QUEUE, q);
  OwnedConsumer r(receiver(s, q));
  OwnedMsg m;
  ASSERT_EQ(KOVDLX_OK, kovdlxTextMsg_SetText(m, "body"));
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetReplyTo(m, replies));
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_SetCorrelationID(m, "corr-7"));
  // Taken after the text, reply destination and correlation id are set, so any growth would come
  // from the send itself.
  const int sizeBefore = byteSize(m);
  ASSERT_EQ(KOVDLX_OK, kovdlxQueueSender_SendEx(p, m, 2, 6, 0));
  EXPECT_EQ(sizeBefore, byteSize(m)) << "sending leaves the caller's message as it was";
  // The setting belongs to the producer and affects later sends: the first message keeps its id,
  // the second goes without.
  ASSERT_EQ(KOVDLX_OK, kovdlxMsgProducer_SetDisableMessageID(p, KOVDLX_TRUE));
  // Priority 4 puts this message behind the first one with its 6, so the receives below know which
  // is which.
  ASSERT_EQ(KOVDLX_OK, kovdlxQueueSender_SendEx(p, m, 22, 4, 0));

  __kovdlxMsg* got = nullptr;
  ASSERT_EQ(KOVDLX_OK, kovdlxMsgConsumer_ReceiveNoWait(r, &got));
  OwnedMsg first(got);
  char name[64];
  // d, name and text are reused for one header after another, so each is checked before the next
  // call overwrites it.
  __kovdlxDestination* d = nullptr;
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_GetDestination(got, &d));
  ASSERT_EQ(KOVDLX_OK, kovdlxQueue_GetQueueName(d, name, sizeof name));
  EXPECT_STREQ("requests", name);
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_GetReplyTo(got, &d));
  ASSERT_EQ(KOVDLX_OK, kovdlxQueue_GetQueueName(d, name, sizeof name));
  EXPECT_STREQ("replies", name);
  const char* text = nullptr;
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_GetCorrelationID(got, &text));
  EXPECT_STREQ("corr-7", text);
  int priority = 0;
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_GetPriority(got, &priority));
  EXPECT_EQ(6, priority);
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_GetMessageID(got, &text));
  ASSERT_NE(nullptr, text);
  // Searching backwards from position 0 can match only at the very start: the result is 0 if the
  // id begins with "ID:" and npos otherwise.
  EXPECT_EQ(0, std::string(text).rfind("ID:", 0)) << text;

  // got now points to the second message; first still owns the one before.
  ASSERT_EQ(KOVDLX_OK, kovdlxMsgConsumer_ReceiveNoWait(r, &got));
  OwnedMsg second(got);
  // A missing id is no error: the call answers KOVDLX_OK and sets text to null.
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_GetMessageID(got, &text));
  EXPECT_EQ(nullptr, text) << "message ids were switched off";
}

TEST_F(Broker, BadSendsAnswerAStatusAndSendNothing) {
  OwnedConnection c(url());
  OwnedSession s(c, KOVDLX_QUEUE), t(c, KOVDLX_TOPIC);
  OwnedDestination q(KOVDLX_QUEUE, "q"), topic(KOVDLX_TOPIC, "t");
  OwnedProducer p(s, KOVDLX_QUEUE);
  OwnedConsumer r(receiver(s, q));
  OwnedMsg m;
  // actual is filled in while the list is being built, so every call has been made before the
  // first one is checked.
  struct Case {
    const char* what;
    kovdlx_status expected;
    kovdlx_status actual;
  };
  const std::vector<Case> cases = {
      {"no destination (SendEx on a producer without one)", KOVDLX_NO_DESTINATION, kovdlxQueueSender_SendEx(p, m, 1, 4, 0)},
      {"null destination", KOVDLX_NO_DESTINATION, kovdlxQueueSender_SendToQueueEx(p, nullptr, m, 1, 4, 0)},
      {"a topic to a queue sender", KOVDLX_INVALID_DESTINATION, kovdlxQueueSender_SendToQueueEx(p, topic, m, 1, 4, 0)},
      {"delivery mode 3", KOVDLX_INVALID_ARG, kovdlxQueueSender_SendToQueueEx(p, q, m, 3, 4, 0)},
      {"priority 10", KOVDLX_INVALID_ARG, kovdlxQueueSender_SendToQueueEx(p, q, m, 1, 10, 0)},
      {"priority -1", KOVDLX_INVALID_ARG, kovdlxQueueSender_SendToQueueEx(p, q, m, 1, -1, 0)},
      {"no message", KOVDLX_INVALID_HANDLE, kovdlxQueueSender_SendToQueueEx(p, q, nullptr, 1, 4, 0)},
      {"a queue sender used as a publisher", KOVDLX_INVALID_HANDLE, kovdlxTopicPublisher_PublishToTopicEx(p, topic, m, 1, 4, 0)},
      {"a queue session used as a topic session", KOVDLX_INVALID_HANDLE, kovdlxTopicSession_Unsubscribe(s, "x")},
      {"a temporary queue that never was", KOVDLX_DESTINATION_DELETED,
       [&] {
         // The name has the form of a temporary queue, but no session created one. The lambda
         // keeps the destination alive for the send and then destroys it.
         OwnedDestination gone(KOVDLX_QUEUE, "$TMP$.Q.999999");
         return kovdlxQueueSender_SendToQueueEx(p, gone, m, 1, 4, 0);
       }()},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, c.actual) << c.what;
  // q was the valid destination in several of the refused sends, so an empty queue shows that the
  // arguments are checked before anything is delivered.
  EXPECT_EQ("<none>", nextText(r));
  EXPECT_STRNE("Unknown status", kovdlxStatus_GetText(KOVDLX_NO_DESTINATION));
}

TEST_F(Broker, SessionsAreNotTransacted) {
  OwnedConnection c(url());
  __kovdlxSession* s = nullptr;
  EXPECT_EQ(KOVDLX_INVALID_ARG, kovdlxQueueConnection_CreateQueueSession(c, &s, KOVDLX_TRUE, KOVDLX_AUTO_ACKNOWLEDGE));
  EXPECT_EQ(nullptr, s);
  // The cast passes a number as the acknowledge mode that must be refused even though the session
  // isn't transacted.
  EXPECT_EQ(KOVDLX_INVALID_ARG, kovdlxQueueConnection_CreateQueueSession(c, &s, KOVDLX_FALSE, static_cast<kovdlxAcknowledgeMode>(2)));
  OwnedSession session(c, KOVDLX_TOPIC);
  // Commit and Rollback differ on such a session: Commit has nothing to do and succeeds, while
  // Rollback can't undo anything and says so.
  EXPECT_EQ(KOVDLX_OK, kovdlxSession_Commit(session));
  const kovdlx_status rollback = kovdlxSession_Rollback(session);
  EXPECT_EQ(KOVDLX_NOT_TRANSACTED, rollback);
  EXPECT_NE(std::string::npos, std::string(kovdlxStatus_GetText(rollback)).find("not transacted"));
}

TEST_F(Broker, OnlyMemTcpAndSslUrlsAreServedAndTheRefusalNamesTheUrl) {
  __kovdlxConnectionFactory* f = kovdlxConnectionFactory_Create();
  ASSERT_NE(nullptr, f);
  // Starts as a pointer that isn't null, so the check for null shows that the failed call cleared
  // it.
  __kovdlxConnection* c = reinterpret_cast<__kovdlxConnection*>(&c);
  EXPECT_EQ(KOVDLX_CONNECT_FAILED, kovdlxConnectionFactory_CreateConnection(f, &c, nullptr, nullptr))
      << "a factory without a URL stands for the default server, which no test runs";
  EXPECT_EQ(nullptr, c);
  EXPECT_NE(std::string::npos, std::string(kovdlxStatus_GetText(KOVDLX_CONNECT_FAILED)).find("localhost:7222"));
  // Refused are an unknown scheme, a mem URL without a name, a scheme in capitals, a missing port,
  // port 0 and a port that isn't a number.
  for (const char* refused : {"http://x", "mem://", "MEM://a", "tcp://host", "ssl://host:0", "tcp://a:b"}) {
    EXPECT_EQ(KOVDLX_INVALID_URL, kovdlxConnectionFactory_SetServerURL(f, refused)) << refused;
    // The text is read right after each refusal, because it must name the URL that was refused
    // just now.
    EXPECT_NE(std::string::npos, std::string(kovdlxStatus_GetText(KOVDLX_INVALID_URL)).find(refused)) << refused;
  }
  // Setting a URL only checks its form and connects to nothing, so these pass with no server
  // running. An empty one is accepted, and an IPv6 address stands in brackets.
  for (const char* served : {"", "tcp://localhost:7222", "ssl://host:7243", "tcp://[::1]:61613"}) {
    EXPECT_EQ(KOVDLX_OK, kovdlxConnectionFactory_SetServerURL(f, served)) << served;
  }
  // Replaces the last tcp address, so that the connection made below goes to the broker inside the
  // process.
  EXPECT_EQ(KOVDLX_OK, kovdlxConnectionFactory_SetServerURL(f, url().c_str()));
  EXPECT_EQ(KOVDLX_INVALID_ARG, kovdlxConnectionFactory_SetType(f, static_cast<__kovdlxConnectionFactoryType>(3)));
  EXPECT_EQ(KOVDLX_OK, kovdlxConnectionFactory_SetType(f, KOVDLX_TOPIC_CONNECTION_FACTORY));
  // A refused value leaves the factory usable, as the connection made from it further down shows.
  EXPECT_EQ(KOVDLX_INVALID_ARG, kovdlxConnectionFactory_SetReconnectAttemptCount(f, -1));
  EXPECT_EQ(KOVDLX_OK, kovdlxConnectionFactory_SetReconnectAttemptCount(f, 3));
  EXPECT_EQ(KOVDLX_OK, kovdlxConnectionFactory_SetReconnectAttemptDelay(f, 250));
  ASSERT_EQ(KOVDLX_OK, kovdlxConnectionFactory_CreateConnection(f, &c, nullptr, nullptr));
  EXPECT_EQ(KOVDLX_OK, kovdlxConnection_Close(c));
  EXPECT_EQ(KOVDLX_OK, kovdlxConnectionFactory_Destroy(f));
}

TEST_F(Broker, ConcurrentReceiversOfOneQueueGetEveryMessageExactlyOnce) {
  constexpr int kMessages = 400;
  constexpr int kReceivers = 4;
  OwnedConnection c(url());
  OwnedDestination q(KOVDLX_QUEUE, "shared");
  // Each thread writes only to the set at its own index, and the vector keeps its size while they
  // run, so no lock is needed.
  std::vector<std::set<std::string>> got(kReceivers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kReceivers; ++i) {
    threads.emplace_back([&, i] {
      // Each thread opens a session and a consumer of its own on the shared connection.
      OwnedSession s(c, KOVDLX_QUEUE, KOVDLX_INDIVIDUAL_ACKNOWLEDGE);
      OwnedConsumer r(receiver(s, q));
      for (;;) {
        __kovdlxMsg* m = nullptr;
        // A receiver stops after 300 ms without a message, so the pauses between sends must stay
        // shorter than that.
        if (kovdlxMsgConsumer_ReceiveTimeout(r, &m, 300) != KOVDLX_OK) return;
        OwnedMsg owned(m);
        // Without this, closing the thread's session would give its messages back, and a receiver
        // still running would get them again.
        kovdlxMsg_Acknowledge(m);
        got[i].insert(textOf(m));
      }
    });
  }
  {
    OwnedSession s(c, KOVDLX_QUEUE);
    OwnedProducer p(s, KOVDLX_QUEUE);
    for (int n = 0; n < kMessages; ++n) ASSERT_EQ(KOVDLX_OK, sendText(p, q, std::to_string(n).c_str()));
  }
  // The sets may be read only once all the receivers have finished.
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  std::size_t total = 0;
  for (const auto& g : got) {
    total += g.size();
    all.insert(g.begin(), g.end());
  }
  // The two sums catch different faults. A lost message leaves both at 399, while one delivered to
  // two threads makes total 401 and leaves all at 400.
  EXPECT_EQ(static_cast<std::size_t>(kMessages), total);
  EXPECT_EQ(static_cast<std::size_t>(kMessages), all.size());
}

}  // namespace
