// The library against a real broker over STOMP: what "mem://" does, across connections.

#include "StompBrokerEnvironment.h"
#include "platform/kovdlx/kovdlxBrokerSupport.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Deliveries come from another process: each wait is bounded.
constexpr long long kWait = 5000;

std::string receivedText(__kovdlxMsgConsumer* c, long long wait = kWait) {
  __kovdlxMsg* m = nullptr;
  const kovdlx_status s = kovdlxMsgConsumer_ReceiveTimeout(c, &m, wait);
  if (s == KOVDLX_TIMEOUT) return "<none>";
  if (s != KOVDLX_OK) return "<status " + std::to_string(s) + ">";
  // Takes the handle over before the text is read. The returned string is built before owned goes
  // out of scope, so it doesn't depend on the message afterwards.
  OwnedMsg owned(m);
  return textOf(m);
}

// Names unique to one test, so messages a test leaves behind never reach another.
std::string named(const char* what) {
  // In a test called Foo, named("q") gives "Foo.q". Two calls with the same word in one test give
  // the same name, which the tests use to compare destinations. gtest has no current test outside
  // a running one, so call it from a test body only.
  return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "." + what;
}

// For messages that must outlast a broker stop or the death of the process that sent them. The
// send's status goes back unchanged, so a caller can record a text as sent only when the library
// said so.
kovdlx_status persistentSend(__kovdlxMsgProducer* p, __kovdlxDestination* d, const char* text) {
  OwnedMsg m;
  kovdlxTextMsg_SetText(m, text);
  return kovdlxQueueSender_SendToQueueEx(p, d, m, 2, 4, 0);
}

// Sender and receiver sit on separate connections, so what is read back has been through the
// broker as a frame and can't be the sender's own message object.
TEST(Stomp, AQueueMessageArrivesInAnotherConnectionWithItsHeadersAndTypedProperties) {
  OwnedConnection sending(testBroker().url());
  OwnedConnection receiving(testBroker().url());
  OwnedSession out(sending, KOVDLX_QUEUE);
  OwnedSession in(receiving, KOVDLX_QUEUE);
  OwnedDestination queue(KOVDLX_QUEUE, named("q").c_str());
  OwnedDestination replyTo(KOVDLX_QUEUE, named("reply").c_str());
  OwnedProducer producer(out, KOVDLX_QUEUE);
  OwnedConsumer consumer(receiver(in, queue));

  OwnedMsg m;
  // Body and string property carry a colon, a backslash and a newline, the characters that STOMP
  // 1.2 escapes in header lines. A mistake in escaping would cut a header short or alter its
  // value; the body must come through without being escaped at all.
  kovdlxTextMsg_SetText(m, "<data>hello: \\ world\n</data>");
  kovdlxMsg_SetShortProperty(m, "yx_type", 2);
  kovdlxMsg_SetStringProperty(m, "yx_tracking", "a:b\\c\nd");
  kovdlxMsg_SetBooleanProperty(m, "flag", KOVDLX_TRUE);
  // 1LL << 40 is 1099511627776, too large for 32 bits, so a narrowing on the way would show.
  kovdlxMsg_SetLongProperty(m, "big", 1LL << 40);
  kovdlxMsg_SetDoubleProperty(m, "ratio", 0.1);
  kovdlxMsg_SetCorrelationID(m, "corr-1");
  kovdlxMsg_SetReplyTo(m, replyTo);
  // The 7 is the priority that is read back below; it differs from the 4 used elsewhere in these
  // tests, so a header that got lost can't pass by luck.
  ASSERT_EQ(KOVDLX_OK, kovdlxQueueSender_SendToQueueEx(producer, queue, m, 2, 7, 0));

  __kovdlxMsg* got = nullptr;
  ASSERT_EQ(KOVDLX_OK, kovdlxMsgConsumer_ReceiveTimeout(consumer, &got, kWait));
  // From here on the received message is owned, so the ASSERT lines below may leave the test early
  // without leaking it.
  OwnedMsg received(got);
  EXPECT_EQ("<data>hello: \\ world\n</data>", textOf(got));
  short type = 0;
  EXPECT_EQ(KOVDLX_OK, kovdlxMsg_GetShortProperty(got, "yx_type", &type));
  EXPECT_EQ(2, type);
  EXPECT_EQ("a:b\\c\nd", stringProperty(got, "yx_tracking"));
  // Flag, big and ratio are read as strings on purpose: this pins the text form of each type,
  // "true" rather than "1" and "0.1" without a tail of rounding digits.
  EXPECT_EQ("true", stringProperty(got, "flag"));
  EXPECT_EQ(std::to_string(1LL << 40), stringProperty(got, "big"));
  EXPECT_EQ("0.1", stringProperty(got, "ratio"));
  EXPECT_EQ("<none>", stringProperty(got, "destination")) << "frame headers are no properties";
  const char* correlation = nullptr;
  EXPECT_EQ(KOVDLX_OK, kovdlxMsg_GetCorrelationID(got, &correlation));
  EXPECT_STREQ("corr-1", correlation);
  int priority = 0;
  EXPECT_EQ(KOVDLX_OK, kovdlxMsg_GetPriority(got, &priority));
  EXPECT_EQ(7, priority);
  const char* id = nullptr;
  EXPECT_EQ(KOVDLX_OK, kovdlxMsg_GetMessageID(got, &id));
  ASSERT_NE(nullptr, id);
  __kovdlxDestination* reply = nullptr;
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_GetReplyTo(got, &reply));
  // The buffer serves both names: the reply name is compared before the second GetName overwrites
  // it.
  char name[1024] = "";
  ASSERT_EQ(KOVDLX_OK, kovdlxDestination_GetName(reply, name, sizeof name));
  EXPECT_EQ(named("reply"), name);
  __kovdlxDestination* destination = nullptr;
  ASSERT_EQ(KOVDLX_OK, kovdlxMsg_GetDestination(got, &destination));
  ASSERT_EQ(KOVDLX_OK, kovdlxDestination_GetName(destination, name, sizeof name));
  EXPECT_EQ(named("q"), name);
}

// The same value is sent once as a short and once as a string, and each of the three selectors
// must match both. A third message without the property must match none of them and stay on the
// queue.
TEST(Stomp, SelectorsMatchAShortOrAStringAndLeaveTheRestForOthers) {
  OwnedConnection c(testBroker().url());
  OwnedSession s(c, KOVDLX_QUEUE);
  OwnedDestination queue(KOVDLX_QUEUE, named("q").c_str());
  OwnedProducer producer(s, KOVDLX_QUEUE);
  for (const char* selector : {"yx_type = 2", "yx_type = '2'", "yx_type > 1"}) {
    OwnedConsumer selecting(receiver(s, queue, selector));
    for (int i = 0; i < 2; ++i) {
      OwnedMsg m;
      kovdlxTextMsg_SetText(m, i == 0 ? "short" : "string");
      if (i == 0) kovdlxMsg_SetShortProperty(m, "yx_type", 2);
      else kovdlxMsg_SetStringProperty(m, "yx_type", "2");
      ASSERT_EQ(KOVDLX_OK, kovdlxQueueSender_SendToQueueEx(producer, queue, m, 1, 4, 0));
    }
    ASSERT_EQ(KOVDLX_OK, sendText(producer, queue, "untyped"));
    std::set<std::string> got{receivedText(selecting), receivedText(selecting)};
    EXPECT_EQ((std::set<std::string>{"short", "string"}), got) << selector;
    // Where nothing is expected the wait is short, since a passing test always sits it out in
    // full.
    EXPECT_EQ("<none>", receivedText(selecting, 300)) << selector;
    // The selecting receiver closes before the plain one opens. The plain one then takes
    // "untyped", which proves that the selector left it alone and also empties the queue for the
    // next round, as all rounds share it.
    selecting.close();
    OwnedConsumer any(receiver(s, queue));
    EXPECT_EQ("untyped", receivedText(any)) << selector;
  }
  // A malformed selector has to be refused when the receiver is created, not at the first receive,
  // and must leave the out pointer null.
  __kovdlxMsgConsumer* bad = nullptr;
  const kovdlx_status status = kovdlxQueueSession_CreateReceiver(s, &bad, queue, "yx_type = = 2");
  EXPECT_EQ(KOVDLX_INVALID_SELECTOR, status);
  EXPECT_EQ(nullptr, bad);
}

TEST(Stomp, QueueReceiversShareMessagesWhileTopicSubscribersEachGetAll) {
  OwnedConnection a(testBroker().url());
  OwnedConnection b(testBroker().url());
  // Each connection carries a queue session and a topic session side by side, so both kinds of
  // delivery run over the same two connections at once.
  OwnedSession qa(a, KOVDLX_QUEUE), qb(b, KOVDLX_QUEUE), ta(a, KOVDLX_TOPIC), tb(b, KOVDLX_TOPIC);
  OwnedDestination queue(KOVDLX_QUEUE, named("q").c_str());
  OwnedDestination topic(KOVDLX_TOPIC, named("t").c_str());
  OwnedConsumer ra(receiver(qa, queue)), rb(receiver(qb, queue));
  // The subscribers have to exist before the first publish: a topic subscription that isn't
  // durable gets only what is published after it was made.
  OwnedConsumer sa(subscriber(ta, topic)), sb(subscriber(tb, topic));
  OwnedProducer sender(qa, KOVDLX_QUEUE), publisher(ta, KOVDLX_TOPIC);
  constexpr int kCount = 20;
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(KOVDLX_OK, sendText(sender, queue, std::to_string(i).c_str()));
    ASSERT_EQ(KOVDLX_OK, sendText(publisher, topic, std::to_string(i).c_str()));
  }
  // A multiset keeps duplicates: were "7" delivered to both receivers, it would be in here twice
  // and differ from the expected 20 entries. How the messages are split between the two receivers
  // is left open.
  std::multiset<std::string> queued;
  for (__kovdlxMsgConsumer* r : {ra.handle, rb.handle}) {
    // Reads one receiver until it has been quiet for 500 ms, then turns to the next. Messages the
    // broker has already handed to the second receiver are picked up in its own turn.
    for (std::string t; (t = receivedText(r, 500)) != "<none>";) queued.insert(t);
  }
  std::multiset<std::string> all;
  for (int i = 0; i < kCount; ++i) all.insert(std::to_string(i));
  EXPECT_EQ(all, queued) << "each queued message once";
  // Unlike the queue check, this one also fixes the order: each subscriber must see 0 to 19 in the
  // order they were published.
  for (__kovdlxMsgConsumer* s : {sa.handle, sb.handle}) {
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(std::to_string(i), receivedText(s));
  }
}

TEST(Stomp, RecoverRedeliversTheUnacknowledgedAndAClosedReceiversGoToAnother) {
  OwnedConnection c(testBroker().url());
  // Only this session acknowledges message by message. Sending goes through a second session, so
  // recovering the first has no part in the sends.
  OwnedSession s(c, KOVDLX_QUEUE, KOVDLX_INDIVIDUAL_ACKNOWLEDGE);
  OwnedSession out(c, KOVDLX_QUEUE);
  OwnedDestination queue(KOVDLX_QUEUE, named("q").c_str());
  OwnedProducer producer(out, KOVDLX_QUEUE);
  OwnedConsumer first(receiver(s, queue));
  ASSERT_EQ(KOVDLX_OK, sendText(producer, queue, "kept"));
  ASSERT_EQ(KOVDLX_OK, sendText(producer, queue, "acknowledged"));
  __kovdlxMsg* m1 = nullptr;
  __kovdlxMsg* m2 = nullptr;
  ASSERT_EQ(KOVDLX_OK, kovdlxMsgConsumer_ReceiveTimeout(first, &m1, kWait));
  ASSERT_EQ(KOVDLX_OK, kovdlxMsgConsumer_ReceiveTimeout(first, &m2, kWait));
  // Relies on the queue keeping the order of sending: the first message received is "kept", the
  // second is "acknowledged", and only the second is acknowledged.
  OwnedMsg kept(m1), acknowledged(m2);
  EXPECT_EQ(KOVDLX_OK, kovdlxMsg_Acknowledge(acknowledged));
  ASSERT_EQ(KOVDLX_OK, kovdlxSession_Recover(s));
  // receivedText doesn't acknowledge what it reads, so "kept" is still open after this and can
  // move on when the receiver closes.
  EXPECT_EQ("kept", receivedText(first));
  EXPECT_EQ("<none>", receivedText(first, 300)) << "an acknowledged message never comes back";

  // Unacknowledged when its receiver closes: the broker gives it to the next one.
  first.close();
  // The first connection stays open while the second one receives, so the message comes free
  // through the closing of its receiver and not through a lost link.
  OwnedConnection other(testBroker().url());
  OwnedSession s2(other, KOVDLX_QUEUE, KOVDLX_INDIVIDUAL_ACKNOWLEDGE);
  OwnedConsumer second(receiver(s2, queue));
  __kovdlxMsg* again = nullptr;
  ASSERT_EQ(KOVDLX_OK, kovdlxMsgConsumer_ReceiveTimeout(second, &again, kWait));
  OwnedMsg redelivered(again);
  EXPECT_EQ("kept", textOf(again));
  EXPECT_EQ(KOVDLX_OK, kovdlxMsg_Acknowledge(again));
}

// The client makes a temporary queue, names it as the reply destination, and the server answers on
// whatever destination it reads from the request. Three rounds show that a queue can be deleted
// and a new one made in the same session while the service receiver lives on.
TEST(Stomp, ARequestOnATemporaryQueueIsAnsweredFromAnotherConnection) {
  OwnedConnection client(testBroker().url());
  OwnedConnection server(testBroker().url());
  OwnedSession cs(client, KOVDLX_QUEUE), ss(server, KOVDLX_QUEUE);
  OwnedDestination service(KOVDLX_QUEUE, named("service").c_str());
  OwnedConsumer requests(receiver(ss, service));
  OwnedProducer replier(ss, KOVDLX_QUEUE), requester(cs, KOVDLX_QUEUE);
  for (int round = 0; round < 3; ++round) {
    __kovdlxDestination* temporary = nullptr;
    ASSERT_EQ(KOVDLX_OK, kovdlxQueueSession_CreateTemporaryQueue(cs, &temporary));
    // 51 bytes hold a name of 50 characters and its terminating zero; GetName must succeed with
    // just that much room.
    char name[51] = "";
    ASSERT_EQ(KOVDLX_OK, kovdlxDestination_GetName(temporary, name, sizeof name)) << "fits 50 characters";
    // The reply receiver is open before the request goes out, so the answer finds someone
    // listening on the temporary queue.
    OwnedConsumer replies(receiver(cs, temporary));
    OwnedMsg request;
    kovdlxTextMsg_SetText(request, "ping");
    kovdlxMsg_SetReplyTo(request, temporary);
    ASSERT_EQ(KOVDLX_OK, kovdlxQueueSender_SendToQueueEx(requester, service, request, 1, 4, 0));

    __kovdlxMsg* got = nullptr;
    ASSERT_EQ(KOVDLX_OK, kovdlxMsgConsumer_ReceiveTimeout(requests, &got, kWait));
    OwnedMsg received(got);
    __kovdlxDestination* replyTo = nullptr;
    ASSERT_EQ(KOVDLX_OK, kovdlxMsg_GetReplyTo(got, &replyTo));
    char remoteName[1024] = "";
    // The name the server sees is not compared with the client's. What counts is that a reply sent
    // to it reaches the client's receiver.
    ASSERT_EQ(KOVDLX_OK, kovdlxDestination_GetName(replyTo, remoteName, sizeof remoteName));
    EXPECT_LE(std::strlen(remoteName), 1023u);
    ASSERT_EQ(KOVDLX_OK, sendText(replier, replyTo, ("pong " + std::to_string(round)).c_str()));
    EXPECT_EQ("pong " + std::to_string(round), receivedText(replies));
    // The receiver closes first, so the delete doesn't meet a temporary queue that is still being
    // read.
    replies.close();
    EXPECT_EQ(KOVDLX_OK, kovdlxQueueSession_DeleteTemporaryQueue(cs, temporary));
  }
}

TEST(Stomp, ADurableSubscriptionKeepsWhatIsPublishedWhileItsSubscriberIsAway) {
  OwnedDestination topic(KOVDLX_TOPIC, named("t").c_str());
  const std::string durable = named("durable");
  OwnedConnection publisherConnection(testBroker().url());
  OwnedSession ps(publisherConnection, KOVDLX_TOPIC);
  OwnedProducer publisher(ps, KOVDLX_TOPIC);
  {
    // Connection, session and subscriber live only in this block and are torn down in reverse
    // order at its end. The next publish therefore happens with no subscriber around.
    OwnedConnection c(testBroker().url());
    OwnedSession s(c, KOVDLX_TOPIC);
    __kovdlxMsgConsumer* sub = nullptr;
    ASSERT_EQ(KOVDLX_OK, kovdlxTopicSession_CreateDurableSubscriber(s, &sub, topic, durable.c_str(), nullptr, KOVDLX_FALSE));
    OwnedConsumer owned(sub);
    ASSERT_EQ(KOVDLX_OK, sendText(publisher, topic, "while active"));
    EXPECT_EQ("while active", receivedText(sub));
  }
  ASSERT_EQ(KOVDLX_OK, sendText(publisher, topic, "while away"));
  // A fresh connection takes up the subscription by its durable name alone, so the name is what
  // ties the two subscribers together.
  OwnedConnection c(testBroker().url());
  OwnedSession s(c, KOVDLX_TOPIC);
  {
    __kovdlxMsgConsumer* sub = nullptr;
    ASSERT_EQ(KOVDLX_OK, kovdlxTopicSession_CreateDurableSubscriber(s, &sub, topic, durable.c_str(), nullptr, KOVDLX_FALSE));
    OwnedConsumer owned(sub);
    EXPECT_EQ("while away", receivedText(sub));
    // Dropping a subscription with a live subscriber must fail with KOVDLX_IN_USE and change
    // nothing. The same call succeeds after the block, once the subscriber is gone.
    EXPECT_EQ(KOVDLX_IN_USE, kovdlxTopicSession_Unsubscribe(s, durable.c_str())) << "its subscriber is active";
  }
  ASSERT_EQ(KOVDLX_OK, kovdlxTopicSession_Unsubscribe(s, durable.c_str()));
  ASSERT_EQ(KOVDLX_OK, sendText(publisher, topic, "after unsubscribe"));
  __kovdlxMsgConsumer* sub = nullptr;
  // Same name as before, yet it must be a new subscription: the message published between the
  // unsubscribe and this call belongs to nobody.
  ASSERT_EQ(KOVDLX_OK, kovdlxTopicSession_CreateDurableSubscriber(s, &sub, topic, durable.c_str(), nullptr, KOVDLX_FALSE));
  OwnedConsumer fresh(sub);
  EXPECT_EQ("<none>", receivedText(sub, 300)) << "a new subscription starts empty";
}

// The broker frees a client id a little after its link said goodbye: a durable
// subscriber closed and made again at once, round after round, still gets it.
TEST(Stomp, ADurableSubscriberClosedAndMadeAgainAtOnceGetsItsSubscriptionBack) {
  OwnedDestination topic(KOVDLX_TOPIC, named("t").c_str());
  const std::string durable = named("durable");
  OwnedConnection c(testBroker().url());
  OwnedSession s(c, KOVDLX_TOPIC);
  // Odd rounds also drop the subscription, so both ways of coming back take turns: round 0 creates
  // it, round 1 picks it up again and drops it, round 2 creates it anew. Nothing waits between
  // rounds, which is what puts the client id under pressure.
  for (int round = 0; round < 30; ++round) {
    __kovdlxMsgConsumer* sub = nullptr;
    ASSERT_EQ(KOVDLX_OK, kovdlxTopicSession_CreateDurableSubscriber(s, &sub, topic, durable.c_str(), nullptr, KOVDLX_FALSE))
        << "round " << round;
    ASSERT_EQ(KOVDLX_OK, kovdlxMsgConsumer_Close(sub));
    // Dropping the subscription takes the client id for a moment too.
    if (round % 2 == 1) {
      ASSERT_EQ(KOVDLX_OK, kovdlxTopicSession_Unsubscribe(s, durable.c_str())) << "round " << round;
    }
  }
}

TEST(Stomp, ExpiredMessagesAreNeverDeliveredAndPriorityOrdersTheRest) {
  // The connection is left unstarted so that all three messages are in before delivery begins. On
  // a started one, "low" could be handed out before "high" was even sent, and the order would
  // prove nothing.
  OwnedConnection c(testBroker().url(), false);
  OwnedSession s(c, KOVDLX_QUEUE);
  OwnedDestination queue(KOVDLX_QUEUE, named("q").c_str());
  OwnedProducer producer(s, KOVDLX_QUEUE);
  OwnedConsumer consumer(receiver(s, queue));
  // Expires after 50 ms; the sleep of 300 ms below puts it well past its time before the
  // connection starts.
  ASSERT_EQ(KOVDLX_OK, sendText(producer, queue, "expires", 4, 50));
  ASSERT_EQ(KOVDLX_OK, sendText(producer, queue, "low", 1));
  ASSERT_EQ(KOVDLX_OK, sendText(producer, queue, "high", 9));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(KOVDLX_OK, kovdlxConnection_Start(c));
  EXPECT_EQ("high", receivedText(consumer));
  EXPECT_EQ("low", receivedText(consumer));
  EXPECT_EQ("<none>", receivedText(consumer, 300));
}

TEST(Stomp, NoBrokerListeningFailsTheConnectionNamingWhere) {
  // A port that was free a moment ago, so the connect is refused quickly instead of running into a
  // timeout.
  const int port = freeLoopbackPort();
  __kovdlxConnectionFactory* f = kovdlxConnectionFactory_Create();
  ASSERT_EQ(KOVDLX_OK, kovdlxConnectionFactory_SetServerURL(f, ("tcp://127.0.0.1:" + std::to_string(port)).c_str()));
  __kovdlxConnection* c = nullptr;
  const kovdlx_status status = kovdlxConnectionFactory_CreateConnection(f, &c, "user", "secret-password");
  EXPECT_EQ(KOVDLX_CONNECT_FAILED, status);
  EXPECT_EQ(nullptr, c);
  // The text belongs to the status just returned. It must name the address and port that were
  // tried, and must not repeat the password that was passed in.
  const std::string text = kovdlxStatus_GetText(status);
  EXPECT_NE(std::string::npos, text.find("Failed to connect on 127.0.0.1:" + std::to_string(port))) << text;
  EXPECT_EQ(std::string::npos, text.find("secret-password")) << text;
  // In order: no port, no host, port 0, a port above 65535, and a host with a slash in it. All are
  // turned down when the URL is set, before anything connects.
  for (const char* refused : {"tcp://127.0.0.1", "tcp://:61613", "ssl://host:0", "ssl://host:99999", "tcp://a/b:1"}) {
    EXPECT_EQ(KOVDLX_INVALID_URL, kovdlxConnectionFactory_SetServerURL(f, refused)) << refused;
  }
  kovdlxConnectionFactory_Destroy(f);
}

// Connects over TLS with the given set; the status and its text.
// `messages` of `size` bytes then go round, the last after `pauseMs`.
std::pair<kovdlx_status, std::string> connectSsl(const std::string& url, __kovdlxSSLParams* ssl,
                                                 const char* sslPassword = nullptr, int messages = 1,
                                                 std::size_t size = 8, int pauseMs = 0) {
  __kovdlxConnectionFactory* f = kovdlxConnectionFactory_Create();
  EXPECT_EQ(KOVDLX_OK, kovdlxConnectionFactory_SetServerURL(f, url.c_str()));
  __kovdlxConnection* c = nullptr;
  const kovdlx_status status = kovdlxConnectionFactory_CreateConnectionSSL(f, &c, nullptr, nullptr, ssl, sslPassword);
  const std::string text = kovdlxStatus_GetText(status);
  // On failure c is still null, so the cases that expect a refusal skip the messages and just
  // report status and text.
  if (c != nullptr) {
    // Usable: a message goes round.
    OwnedSession s(c, KOVDLX_QUEUE);
    OwnedDestination queue(KOVDLX_QUEUE, named("tls").c_str());
    OwnedProducer p(s, KOVDLX_QUEUE);
    OwnedConsumer r(receiver(s, queue));
    kovdlxConnection_Start(c);
    for (int i = 0; i < messages; ++i) {
      // Only the last message waits. With 2 messages and 600 ms, message 0 goes round at once, the
      // link then idles, and message 1 shows that it still works.
      if (i + 1 == messages && pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
      // The leading number makes each text different, so a message left over or delivered twice
      // can't be taken for the current one. This text hides the outer one, which is still what the
      // function returns.
      const std::string text = std::to_string(i) + std::string(size, 'x');
      EXPECT_EQ(KOVDLX_OK, sendText(p, queue, text.c_str()));
      EXPECT_EQ(text, receivedText(r));
    }
    // Closed by hand because the owners' destructors run only at the end of the block, after
    // kovdlxConnection_Close has already taken the connection down.
    r.close();
    s.close();
    kovdlxConnection_Close(c);
  }
  kovdlxConnectionFactory_Destroy(f);
  return {status, text};
}

TEST(Stomp, TlsVerifiesTheBrokersCertificateAndHostNameUnlessSwitchedOff) {
  // One row per combination of trust and checks. The rows with the checks off use the same bad
  // certificate or name as the rows that fail, so the switch is the only difference between the
  // two outcomes.
  struct Case {
    const char* what;
    std::string host;
    std::string trusted;
    bool verifyHost;
    bool verifyName;
    kovdlx_status expected;
    const char* textHas;
  };
  const StompTestBroker& b = testBroker();
  const std::vector<Case> cases = {
      {"trusted, by name", "localhost", b.certificate(), true, true, KOVDLX_OK, ""},
      {"trusted, by address", "127.0.0.1", b.certificate(), true, true, KOVDLX_OK, ""},
      {"untrusted", "localhost", b.otherCertificate(), true, true, KOVDLX_CONNECT_FAILED, "not trusted"},
      {"untrusted, checks off", "localhost", b.otherCertificate(), false, false, KOVDLX_OK, ""},
      {"wrong host name", "wronghost", b.certificate(), true, true, KOVDLX_CONNECT_FAILED, "not trusted"},
      {"wrong host name, name check off", "wronghost", b.certificate(), true, false, KOVDLX_OK, ""},
  };
  for (const Case& c : cases) {
    __kovdlxSSLParams* ssl = kovdlxSSLParams_Create();
    kovdlxSSLParams_AddTrustedCertFile(ssl, c.trusted.c_str(), 0);
    kovdlxSSLParams_SetVerifyHost(ssl, c.verifyHost ? KOVDLX_TRUE : KOVDLX_FALSE);
    kovdlxSSLParams_SetVerifyHostName(ssl, c.verifyName ? KOVDLX_TRUE : KOVDLX_FALSE);
    // "wronghost" is never dialled, so it need not resolve. The link goes to localhost and only
    // the name expected in the certificate is changed.
    if (c.host == "wronghost") kovdlxSSLParams_SetExpectedHostName(ssl, "wronghost");
    const auto result = connectSsl(b.sslUrl(c.host == "wronghost" ? "localhost" : c.host), ssl);
    EXPECT_EQ(c.expected, result.first) << c.what << ": " << result.second;
    EXPECT_NE(std::string::npos, result.second.find(c.textHas)) << c.what << ": " << result.second;
  }
}

// connectSsl passes neither user nor password for the login, so the encrypted key can be opened
// only with the SSL password given separately.
TEST(Stomp, AClientCertificateGoesWithItsIssuersAndAnEncryptedKeyOpensWithTheSslPasswordAlone) {
  struct Case {
    const char* what;
    bool identity;
    bool issuer;
    const char* password;
    kovdlx_status expected;
    const char* textHas;
  };
  const StompTestBroker& b = testBroker();
  const std::vector<Case> cases = {
      {"identity, issuer and password", true, true, StompTestBroker::clientKeyPassword(), KOVDLX_OK, ""},
      {"wrong password", true, true, "not-the-password", KOVDLX_CONNECT_FAILED, "with the SSL password given"},
      {"no password", true, true, nullptr, KOVDLX_CONNECT_FAILED, "no SSL password given"},
      {"no issuer", true, false, StompTestBroker::clientKeyPassword(), KOVDLX_CONNECT_FAILED, ""},
      {"no identity", false, false, nullptr, KOVDLX_CONNECT_FAILED, ""},
  };
  for (const Case& c : cases) {
    __kovdlxSSLParams* ssl = kovdlxSSLParams_Create();
    kovdlxSSLParams_AddTrustedCertFile(ssl, b.certificate().c_str(), 0);
    // Certificate and key are set together or not at all; the row without an identity leaves the
    // client with nothing to show to a broker that asks for one.
    if (c.identity) {
      kovdlxSSLParams_SetIdentityFile(ssl, b.clientCertificate().c_str(), 0);
      kovdlxSSLParams_SetPrivateKeyFile(ssl, b.clientKey().c_str(), 0);
    }
    // The certificate's issuer has to be sent along with it: the "no issuer" row has the same
    // certificate, key and password as the first one and is still refused.
    if (c.issuer) kovdlxSSLParams_AddIssuerCertFile(ssl, b.issuerCertificate().c_str(), 0);
    const auto result = connectSsl(b.clientAuthUrl(), ssl, c.password);
    EXPECT_EQ(c.expected, result.first) << c.what << ": " << result.second;
    EXPECT_NE(std::string::npos, result.second.find(c.textHas)) << c.what << ": " << result.second;
    // Right or wrong, the password must not turn up in the status text. The null check is needed
    // because find can't take a null pointer.
    if (c.password != nullptr) {
      EXPECT_EQ(std::string::npos, result.second.find(c.password)) << result.second;
    }
  }
}

TEST(Stomp, TlsKeysAreRenewedAfterTheSetsSizeOrIntervalAndMessagesGoOn) {
  // A size or interval of 0 leaves that limit unset, so each row renews the keys for one reason
  // only. By size, 20 messages of a little over 1024 bytes make about 20 KB, well past 4096. By
  // interval, the pause of 600 ms covers the 200 ms three times.
  struct Case {
    const char* what;
    long long size;
    long long intervalMs;
    int messages;
    int pauseMs;
    const char* traced;
  };
  const std::vector<Case> cases = {
      {"by size", 4096, 0, 20, 0, " after "},
      {"by interval", 0, 200, 2, 600, " after the interval"},
  };
  // The trace is the only sign of a renewal the test can see, as messages look the same with or
  // without one. It goes to stderr, hence the capture around each connection, and is switched off
  // at the end for the tests that follow.
  kovdlxSSL_SetTrace(KOVDLX_TRUE);
  for (const Case& c : cases) {
    __kovdlxSSLParams* ssl = kovdlxSSLParams_Create();
    kovdlxSSLParams_AddTrustedCertFile(ssl, testBroker().certificate().c_str(), 0);
    if (c.size > 0) kovdlxSSLParams_SetRenegotiateSize(ssl, c.size);
    if (c.intervalMs > 0) kovdlxSSLParams_SetRenegotiateInterval(ssl, c.intervalMs);
    ::testing::internal::CaptureStderr();
    const auto result = connectSsl(testBroker().sslUrl(), ssl, nullptr, c.messages, 1024, c.pauseMs);
    const std::string trace = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(KOVDLX_OK, result.first) << c.what << ": " << result.second;
    EXPECT_NE(std::string::npos, trace.find(c.traced)) << c.what << ": " << trace;
    EXPECT_EQ(std::string::npos, trace.find("refused")) << c.what << ": " << trace;
  }
  kovdlxSSL_SetTrace(KOVDLX_FALSE);
}

// A TLS broker that answers the login, takes one more frame and then resets the link,
// as one killed or one that drops a client does.
class ResettingTlsBroker {
 public:
  // The address has port 0, so the system picks a free port and getsockname reads it back. If any
  // step fails, port_ stays 0, which the test checks before use. The thread starts last because it
  // uses the listener and the TLS context.
  ResettingTlsBroker() {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx_, testBroker().certificate().c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx_, testBroker().certificateKey().c_str(), SSL_FILETYPE_PEM);
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), len) == 0 && listen(listener_, 4) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
    thread_ = std::thread([this] { serveOne(); });
  }
  // The shutdown ends an accept that is still waiting, so the join returns even when no client
  // ever came. With a client connected, the join waits until serveOne is done with it. Listener
  // and context are released only after the join, since the thread uses both.
  ~ResettingTlsBroker() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
    SSL_CTX_free(ctx_);
  }
  int port() const { return port_; }
  bool answered() const { return answered_; }

 private:
  void serveOne() {
    const int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    // A STOMP frame ends with a zero byte. Reading byte by byte up to it takes nothing from the
    // frame after, and c starts as 1 just to enter the loop. If the link ends first, what has
    // arrived so far is returned.
    const auto nextFrame = [ssl] {
      std::string frame;
      char c = 1;
      while (c != '\0' && SSL_read(ssl, &c, 1) == 1) frame += c;
      return frame;
    };
    // A failed handshake gives an empty login, which matches neither command below, so the link is
    // then simply reset.
    const std::string login = SSL_accept(ssl) == 1 ? nextFrame() : std::string();
    if (login.compare(0, 7, "CONNECT") == 0 || login.compare(0, 5, "STOMP") == 0) {
      static const char connected[] = "CONNECTED\nversion:1.2\n\n";
      // sizeof counts the literal's own terminating zero, and that byte is the one that ends the
      // frame. The flag is set only after the write has returned, so a client can be logged in
      // slightly before answered() turns true.
      answered_ = SSL_write(ssl, connected, sizeof connected) > 0;
      // Reset before the client has read the answer would drop the answer too.
      nextFrame();
    }
    // A reset rather than a goodbye: what the client writes next meets a closed socket.
    const linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    // SSL_free sends no closing alert and, as the socket was given with SSL_set_fd, leaves it
    // open. The close after it is what sends the reset.
    SSL_free(ssl);
    close(fd);
  }

  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  // Written by the serving thread and polled by the test, hence atomic.
  std::atomic<bool> answered_{false};
  std::thread thread_;
};

TEST(Stomp, ATlsLinkTheBrokerResetsFailsItsSendsAndItsCloseWithoutKillingTheProgram) {
  // The signal a write to a reset socket raises is left at its default, which ends the
  // program: what the library writes must never raise it.
  struct sigaction previous {};
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  // Saves the handler in force so that the last line of the test can put it back for the tests
  // that follow.
  sigaction(SIGPIPE, &fallback, &previous);
  {
    // Declared ahead of everything that connects to it and destroyed at the end of the block,
    // after the client's connection is closed, so its thread is never left waiting for a client
    // that still holds the link.
    ResettingTlsBroker broker;
    ASSERT_GT(broker.port(), 0);
    __kovdlxSSLParams* ssl = kovdlxSSLParams_Create();
    kovdlxSSLParams_AddTrustedCertFile(ssl, testBroker().certificate().c_str(), 0);
    __kovdlxConnectionFactory* f = kovdlxConnectionFactory_Create();
    EXPECT_EQ(KOVDLX_OK,
              kovdlxConnectionFactory_SetServerURL(f, ("ssl://localhost:" + std::to_string(broker.port())).c_str()));
    __kovdlxConnection* c = nullptr;
    EXPECT_EQ(KOVDLX_OK, kovdlxConnectionFactory_CreateConnectionSSL(f, &c, nullptr, nullptr, ssl, nullptr));
    // The client may have read the answer before the broker's write returned and set the flag.
    const auto answerBy = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!broker.answered() && std::chrono::steady_clock::now() < answerBy) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(broker.answered());
    if (c != nullptr) {
      {
        OwnedSession s(c, KOVDLX_QUEUE);
        OwnedDestination queue(KOVDLX_QUEUE, named("q").c_str());
        OwnedProducer p(s, KOVDLX_QUEUE);
        kovdlx_status last = KOVDLX_OK;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The first sends may still succeed: the broker takes one more frame before it resets, and
        // the reset needs a moment to arrive. The loop goes on until a send fails, or gives up
        // after 10 seconds.
        while (last == KOVDLX_OK && std::chrono::steady_clock::now() < end) {
          last = sendText(p, queue, "into a reset link");
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(KOVDLX_CONNECTION_LOST, last);
      }
      // Closing on a link that is already dead must return and must not raise the signal either;
      // its status is not looked at.
      kovdlxConnection_Close(c);
    }
    kovdlxConnectionFactory_Destroy(f);
  }
  sigaction(SIGPIPE, &previous, nullptr);
}

// Three threads take part: one blocked in a receive on an idle queue, one sending without pause,
// and the test itself, which stops the broker under both. After the restart, every text whose send
// returned OK must be on the queue.
TEST(Stomp, TheBrokerStoppingFailsSendsWakesReceivesAndLosesNothingReportedSent) {
  OwnedConnection c(testBroker().url());
  OwnedSession s(c, KOVDLX_QUEUE);
  OwnedDestination queue(KOVDLX_QUEUE, named("q").c_str());
  OwnedDestination idle(KOVDLX_QUEUE, named("idle").c_str());
  OwnedProducer producer(s, KOVDLX_QUEUE);
  OwnedConsumer blocked(receiver(s, idle));
  // -1 means that the receive has not returned yet; the loop after the stop waits for it to
  // change.
  std::atomic<kovdlx_status> woken{-1};
  std::thread waiter([&] {
    __kovdlxMsg* m = nullptr;
    // A receive without a timeout, so nothing but the lost connection can wake it, as no message
    // is ever sent to this queue.
    woken = kovdlxMsgConsumer_Receive(blocked, &m);
    if (m != nullptr) kovdlxMsg_Destroy(m);
  });
  std::atomic<bool> stop{false};
  std::atomic<size_t> sent{0};
  // A plain vector without a lock: the sender alone writes it and the test reads it only after
  // joining that thread. The atomic counter beside it is what the test may watch in the meantime.
  std::vector<std::string> reported;
  std::thread sender([&] {
    for (int i = 0; !stop; ++i) {
      const std::string text = "m" + std::to_string(i);
      if (persistentSend(producer, queue, text.c_str()) != KOVDLX_OK) break;
      reported.push_back(text);
      ++sent;
    }
  });
  // The broker goes while sends are under way: some time after the first one was answered,
  // however slow the host is.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto firstSent = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (sent == 0 && std::chrono::steady_clock::now() < firstSent) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  testBroker().stop(true);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (woken == -1 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop = true;
  sender.join();
  EXPECT_EQ(KOVDLX_CONNECTION_LOST, woken.load()) << "the blocked receive wakes";
  // If the drop didn't wake the receive, closing the receiver is the way out, so that the join
  // below doesn't hang the whole run.
  if (woken == -1) blocked.close();
  waiter.join();
  EXPECT_EQ(KOVDLX_CONNECTION_LOST, sendText(producer, queue, "after the drop"));

  // start() returns the reason for a failure, and an empty string when the broker is up again.
  const std::string why = testBroker().start();
  ASSERT_TRUE(why.empty()) << why;
  OwnedConnection after(testBroker().url());
  OwnedSession s2(after, KOVDLX_QUEUE);
  OwnedConsumer r(receiver(s2, queue));
  std::set<std::string> arrived;
  // A broker back from a stop may take a while to hand out what it kept; after the first
  // message the rest follow at once.
  for (std::string t; (t = receivedText(r, arrived.empty() ? kWait : 1000)) != "<none>";) arrived.insert(t);
  // Checked in one direction only. A send that failed with the drop may still have been stored, so
  // "m7" may arrive without being in reported, but a reported one may not be absent.
  for (const std::string& t : reported) EXPECT_EQ(1u, arrived.count(t)) << t << " was reported sent";
  // Without this, a run in which no send succeeded would pass the loop above with nothing to
  // check.
  EXPECT_FALSE(reported.empty());
}

}  // namespace

namespace {

TEST(Stomp, ABrokerBackOnItsPortWithinTheAttemptsGetsSendingReceivingAndSubscriptionsBack) {
  __kovdlxConnectionFactory* f = kovdlxConnectionFactory_Create();
  ASSERT_EQ(KOVDLX_OK, kovdlxConnectionFactory_SetServerURL(f, testBroker().url().c_str()));
  // The broker has to be back before these attempts run out; otherwise the probe loop below uses
  // up its time and the send after it fails.
  ASSERT_EQ(KOVDLX_OK, kovdlxConnectionFactory_SetReconnectAttemptCount(f, 100));
  ASSERT_EQ(KOVDLX_OK, kovdlxConnectionFactory_SetReconnectAttemptDelay(f, 100));
  __kovdlxConnection* raw = nullptr;
  ASSERT_EQ(KOVDLX_OK, kovdlxConnectionFactory_CreateConnection(f, &raw, nullptr, nullptr));
  // The factory goes while its connection lives on, so reconnecting must not depend on it.
  kovdlxConnectionFactory_Destroy(f);
  ASSERT_EQ(KOVDLX_OK, kovdlxConnection_Start(raw));
  OwnedDestination queue(KOVDLX_QUEUE, named("q").c_str());
  OwnedDestination topic(KOVDLX_TOPIC, named("t").c_str());
  {
    OwnedSession qs(raw, KOVDLX_QUEUE), ts(raw, KOVDLX_TOPIC);
    OwnedProducer sender(qs, KOVDLX_QUEUE), publisher(ts, KOVDLX_TOPIC);
    OwnedConsumer receiving(receiver(qs, queue)), subscribed(subscriber(ts, topic));

    testBroker().stop();
    // receivedText renders the status as text, so this tells a receive woken by the drop from one
    // that merely timed out.
    EXPECT_EQ("<status " + std::to_string(KOVDLX_CONNECTION_LOST) + ">", receivedText(receiving))
        << "a receive is woken by the drop";
    // While the broker is down a send must fail, not wait silently for the reconnect.
    EXPECT_NE(KOVDLX_OK, sendText(sender, queue, "while down"));
    const std::string why = testBroker().start();
    ASSERT_TRUE(why.empty()) << why;

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Publishing succeeds again only once the connection is back, so it serves as the signal for
    // that. No handle is made anew: what follows uses the sender, receiver and subscriber from
    // before the stop.
    while (sendText(publisher, topic, "probe") != KOVDLX_OK && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(KOVDLX_OK, sendText(sender, queue, "after")) << "sending is back";
    EXPECT_EQ("after", receivedText(receiving)) << "the queue receiver is subscribed again";
    EXPECT_EQ(KOVDLX_OK, sendText(publisher, topic, "published"));
    std::string got;
    while ((got = receivedText(subscribed)) == "probe") {
    }
    EXPECT_EQ("published", got) << "the topic subscriber is subscribed again";
  }
  EXPECT_EQ(KOVDLX_OK, kovdlxConnection_Close(raw));
}

}  // namespace

namespace {

// Runs `body` in a child process, which calls its argument with whether it holds what it
// should and is killed there, its connections still open; the child's pid, or -1 when it
// never reported.
template <class Body>
pid_t childThatHolds(Body body) {
  // The pipe carries a single byte, 'y' or 'n', from the child once it holds what it should.
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    body([&](bool held) {
      const char answer = held ? 'y' : 'n';
      if (write(ready[1], &answer, 1) != 1) _exit(2);
      // Never returns, so the locals of body are never destroyed and nothing is closed in good
      // order. The connections stay open until the kill.
      for (;;) pause();
    });
    // Reached only if body returns without reporting. _exit ends the child at once, so it neither
    // runs the parent's exit handlers nor goes on into the remaining tests.
    _exit(2);
  }
  // With the parent's writing end closed, the death of the child shows as end of file, and the
  // poll returns at once instead of waiting its full 20 seconds.
  close(ready[1]);
  pollfd p{ready[0], POLLIN, 0};
  char answer = 0;
  const bool reported = poll(&p, 1, 20000) == 1 && read(ready[0], &answer, 1) == 1 && answer == 'y';
  close(ready[0]);
  // The pid > 0 test matters: after a failed fork pid is -1, and kill(-1) would signal every
  // process it may reach. That -1 is then returned below as the failure value.
  if (!reported && pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

void killChild(pid_t pid) {
  // SIGKILL can't be caught, so the child gets no chance to say goodbye to the broker. The waitpid
  // reaps it and makes sure it is gone before the test goes on.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST(Stomp, WhatAKilledProcessHeldGoesToTheNextReceiverAndItsDurableSubscriptionWaits) {
  const std::string queueName = named("q");
  const std::string topicName = named("t");
  const std::string durable = named("durable");
  // A receiver that takes the message and dies without acknowledging it.
  const pid_t receiverProcess = childThatHolds([&](auto holding) {
    // Opened inside the child, after the fork. The parent holds no copy of the socket, so killing
    // the child really closes the link.
    OwnedConnection c(testBroker().url());
    OwnedSession s(c, KOVDLX_QUEUE, KOVDLX_INDIVIDUAL_ACKNOWLEDGE);
    OwnedSession out(c, KOVDLX_QUEUE);
    OwnedDestination queue(KOVDLX_QUEUE, queueName.c_str());
    OwnedProducer p(out, KOVDLX_QUEUE);
    OwnedConsumer r(receiver(s, queue));
    __kovdlxMsg* m = nullptr;
    // The child sends the message and takes it itself, and reports success only when both worked.
    // The parent thus knows the message was in the child's hands when it is killed.
    holding(persistentSend(p, queue, "held") == KOVDLX_OK &&
            kovdlxMsgConsumer_ReceiveTimeout(r, &m, kWait) == KOVDLX_OK);
  });
  ASSERT_GT(receiverProcess, 0);
  // A durable subscriber that dies while subscribed.
  const pid_t subscriberProcess = childThatHolds([&](auto holding) {
    OwnedConnection c(testBroker().url());
    OwnedSession s(c, KOVDLX_TOPIC);
    OwnedDestination topic(KOVDLX_TOPIC, topicName.c_str());
    __kovdlxMsgConsumer* sub = nullptr;
    holding(kovdlxTopicSession_CreateDurableSubscriber(s, &sub, topic, durable.c_str(), nullptr, KOVDLX_FALSE) ==
            KOVDLX_OK);
  });
  ASSERT_GT(subscriberProcess, 0);
  killChild(receiverProcess);
  killChild(subscriberProcess);

  OwnedConnection c(testBroker().url());
  OwnedSession qs(c, KOVDLX_QUEUE), ts(c, KOVDLX_TOPIC);
  OwnedDestination queue(KOVDLX_QUEUE, queueName.c_str());
  OwnedDestination topic(KOVDLX_TOPIC, topicName.c_str());
  OwnedConsumer next(receiver(qs, queue));
  EXPECT_EQ("held", receivedText(next));
  OwnedProducer publisher(ts, KOVDLX_TOPIC);
  // Published after its subscriber was killed and before a new one exists, so it can arrive later
  // only if the broker kept the subscription.
  ASSERT_EQ(KOVDLX_OK, sendText(publisher, topic, "meanwhile"));
  // The broker sees the killed connection go (its client id comes free) a little later.
  __kovdlxMsgConsumer* sub = nullptr;
  kovdlx_status status = KOVDLX_IN_USE;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Only KOVDLX_IN_USE is tried again, for at most 10 seconds; another status ends the loop at
  // once and is judged by the ASSERT below.
  while ((status = kovdlxTopicSession_CreateDurableSubscriber(ts, &sub, topic, durable.c_str(), nullptr,
                                                              KOVDLX_FALSE)) == KOVDLX_IN_USE &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(KOVDLX_OK, status);
  OwnedConsumer restarted(sub);
  EXPECT_EQ("meanwhile", receivedText(sub));
  // Closed before the unsubscribe, which fails with KOVDLX_IN_USE while a subscriber is active.
  restarted.close();
  EXPECT_EQ(KOVDLX_OK, kovdlxTopicSession_Unsubscribe(ts, durable.c_str())) << "a clean shutdown gives it up";
}

}  // namespace
