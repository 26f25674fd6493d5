// Publishers on JMS: records and trees to queues and topics, the headers every message
// carries, requests with replies on a destination of their own, the reply publisher of a
// JMS data event, and what a JMS publisher refuses.
#include "JmsSubscribeSupport.h"
#include "KovUtil/MErrorCodes.h"
#include "jms/MJmsDataEvent.h"
#include "jms/MJmsProducer.h"
#include "support/RaisedBy.h"
#include "trace/MTrace.h"
#include "trace/TraceTestSupport.h"
#include "transport/MPublisher.h"
#include "transport/OrderRecord.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using jmssub::JmsApp;
using jmssub::Keeper;
using jmssub::str;
using testsupport::raisedBy;

MTree jmsTree(const std::string& body) {
  MTree tree(M_XMLJMS_MESSAGE_FORMAT);
  tree.setTextBody(body.c_str(), static_cast<unsigned>(body.size()));
  return tree;
}

std::string bodyOf(const MTree& tree) { return jmssub::bodyOf(&tree); }

MJmsEndpointSpec spec(const char* destination, int mode = 1, unsigned long timeoutMs = 0) {
  return jmssub::endpoint(destination, mode, timeoutMs);
}

// One message taken from a queue with the library's own calls.
struct Taken {
  bool found = false;
  std::string body;
  int priority = -1;
  std::string correlationId;
  std::string messageId;
  std::string replyTo;
};

// Takes messages off queues (or topics it subscribed to first) on a library session of
// the JMS session's connection.
class Taker {
 public:
  // With automatic acknowledgement a message taken here is settled by the receive itself, so it
  // does not come back to a later take.
  explicit Taker(JmsApp& app) : m_session(app.impl()->createSession(KOVDLX_AUTO_ACKNOWLEDGE)) {}
  // The handles go in reverse order of dependence: each consumer before the destination it reads
  // from, and the session that made the consumers last.
  ~Taker() {
    for (auto& open : m_consumers) {
      MJms_LibMgr::s_kovdlxMsgConsumer_Close(open.second);
      MJms_LibMgr::s_kovdlxDestination_Destroy(open.first);
    }
    MJms_LibMgr::s_kovdlxSession_Close(m_session);
  }
  Taker(const Taker&) = delete;
  Taker& operator=(const Taker&) = delete;

  // A consumer opened now, so that a topic keeps what is published from here on.
  void open(const char* name, bool topic = false) {
    __kovdlxDestination* destination = nullptr;
    // A failed assertion returns from open alone, not from the test that called it. The pair is
    // stored at the end, so m_consumers never holds a destination without its consumer.
    ASSERT_EQ(0, topic ? MJms_LibMgr::s_kovdlxTopic_Create(&destination, name)
                       : MJms_LibMgr::s_kovdlxQueue_Create(&destination, name));
    __kovdlxMsgConsumer* consumer = nullptr;
    ASSERT_EQ(0, topic ? MJms_LibMgr::s_kovdlxTopicSession_CreateSubscriber(m_session, &consumer, destination,
                                                                             nullptr, KOVDLX_FALSE)
                       : MJms_LibMgr::s_kovdlxQueueSession_CreateReceiver(m_session, &consumer, destination, nullptr));
    // The position in this list is the index that take expects, so the order of the open calls
    // matters to the tests.
    m_consumers.emplace_back(destination, consumer);
  }
  // The next message on the consumer opened `index`-th.
  Taken take(size_t index = 0, long long waitMs = 1000) {
    Taken taken;
    __kovdlxMsg* message = nullptr;
    // The status is not looked at: a message pointer still null after the wait is what counts as
    // "nothing came", and the result then keeps found at false and priority at -1.
    MJms_LibMgr::s_kovdlxMsgConsumer_ReceiveTimeout(m_consumers.at(index).second, &message, waitMs);
    if (message == nullptr) return taken;
    taken.found = true;
    const char* text = nullptr;
    MJms_LibMgr::s_kovdlxTextMsg_GetText(message, &text);
    taken.body = text != nullptr ? text : "";
    MJms_LibMgr::s_kovdlxMsg_GetPriority(message, &taken.priority);
    // The same text pointer serves several calls, so the status is tested first; after a failed
    // call it could still point to the former value.
    if (MJms_LibMgr::s_kovdlxMsg_GetCorrelationID(message, &text) == 0 && text != nullptr) taken.correlationId = text;
    if (MJms_LibMgr::s_kovdlxMsg_GetMessageID(message, &text) == 0 && text != nullptr) taken.messageId = text;
    __kovdlxDestination* replyTo = nullptr;
    if (MJms_LibMgr::s_kovdlxMsg_GetReplyTo(message, &replyTo) == 0 && replyTo != nullptr) {
      char name[256] = {0};
      // The buffer is zeroed and one byte is held back from the length, so the name stays
      // terminated even when it fills the 255 characters offered.
      MJms_LibMgr::s_kovdlxDestination_GetName(replyTo, name, sizeof name - 1);
      taken.replyTo = name;
    }
    // The texts read above are pointers from the library, so they are copied into strings before
    // the message is destroyed.
    MJms_LibMgr::s_kovdlxMsg_Destroy(message);
    return taken;
  }

 private:
  __kovdlxSession* m_session;
  std::vector<std::pair<__kovdlxDestination*, __kovdlxMsgConsumer*>> m_consumers;
};

// Answers requests on a destination from a thread of its own, with the library's own
// calls: each request gets the replies `answer` gives for its body (none: no reply),
// sent to its reply-to.
class Responder {
 public:
  struct Reply {
    std::string body;
    std::string kind;    // the "kind" property, when not empty
    bool plain = false;  // without the envelope's properties, as a plain JMS client answers
  };
  using Answer = std::function<std::vector<Reply>(const std::string& request)>;

  // The consumer is open before the thread starts and before the constructor returns. On a topic
  // this matters, since a request published without a subscriber would be lost and the requester
  // would wait in vain.
  Responder(JmsApp& app, const char* destination, bool topic, Answer answer)
      : m_session(app.impl()->createSession(KOVDLX_AUTO_ACKNOWLEDGE)), m_answer(std::move(answer)) {
    topic ? MJms_LibMgr::s_kovdlxTopic_Create(&m_destination, destination)
          : MJms_LibMgr::s_kovdlxQueue_Create(&m_destination, destination);
    topic ? MJms_LibMgr::s_kovdlxTopicSession_CreateSubscriber(m_session, &m_consumer, m_destination, nullptr,
                                                               KOVDLX_FALSE)
          : MJms_LibMgr::s_kovdlxQueueSession_CreateReceiver(m_session, &m_consumer, m_destination, nullptr);
    m_thread = std::thread([this] { serve(); });
  }
  ~Responder() {
    // The thread uses the consumer and the session, so it is stopped and joined before either is
    // closed. The join takes at most about one receive of 20 ms beyond the request being answered.
    m_stop = true;
    m_thread.join();
    MJms_LibMgr::s_kovdlxMsgConsumer_Close(m_consumer);
    MJms_LibMgr::s_kovdlxDestination_Destroy(m_destination);
    MJms_LibMgr::s_kovdlxSession_Close(m_session);
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // The reply-to names the requests carried.
  std::vector<std::string> replyTos() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_replyTos;
  }
  // Whether a reply sent to the last request's reply-to would still be taken.
  kovdlx_status sendToLastReplyTo() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastStatus;
  }

 private:
  // Runs on m_thread until the destructor sets m_stop. Each request adds one entry to m_replyTos,
  // an empty one if it names no reply-to, so the size of that list is also the number of requests
  // received.
  void serve() {
    while (!m_stop) {
      __kovdlxMsg* request = nullptr;
      // The short limit makes the loop look at m_stop about every 20 ms; a receive without limit
      // could keep the destructor waiting forever on a quiet destination.
      MJms_LibMgr::s_kovdlxMsgConsumer_ReceiveTimeout(m_consumer, &request, 20);
      if (request == nullptr) continue;
      const char* text = nullptr;
      MJms_LibMgr::s_kovdlxTextMsg_GetText(request, &text);
      __kovdlxDestination* replyTo = nullptr;
      MJms_LibMgr::s_kovdlxMsg_GetReplyTo(request, &replyTo);
      char name[256] = {0};
      if (replyTo != nullptr) MJms_LibMgr::s_kovdlxDestination_GetName(replyTo, name, sizeof name - 1);
      {
        // The name is recorded before any reply is sent, so a requester that has its reply also
        // finds the name in replyTos. The lock ends with this block because send takes the same
        // non-recursive mutex, and holding it across the call would deadlock.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_replyTos.push_back(name);
      }
      if (replyTo != nullptr) {
        for (const Reply& reply : m_answer(text != nullptr ? text : "")) send(replyTo, reply);
      }
      MJms_LibMgr::s_kovdlxMsg_Destroy(request);
    }
  }
  // Builds the reply message and sends it with a producer made for this one reply, since each
  // request can name another reply-to. The destination's own type, not that of the responder's
  // destination, decides between publisher and sender.
  void send(__kovdlxDestination* to, const Reply& reply) {
    MTree tree = jmsTree(reply.body);
    // The marshaller adds the envelope's properties to the tree. A plain reply skips this step and
    // so looks like one from a client that does not know the envelope.
    if (!reply.plain) MMarshaller(false).packJMS(tree);
    __kovdlxMsg* message = tree.to_kovjmsMsg();
    // The property goes on the finished message, where a selector such as kind = 'good' can match
    // it. An empty kind sets nothing.
    if (!reply.kind.empty()) MJms_LibMgr::s_kovdlxMsg_SetStringProperty(message, "kind", reply.kind.c_str());
    __kovdlxMsgProducer* producer = nullptr;
    kovdlxDestinationType type = KOVDLX_QUEUE;
    MJms_LibMgr::s_kovdlxDestination_GetType(to, &type);
    kovdlx_status status =
        type == KOVDLX_TOPIC ? MJms_LibMgr::s_kovdlxTopicSession_CreatePublisher(m_session, &producer, to)
                             : MJms_LibMgr::s_kovdlxQueueSession_CreateSender(m_session, &producer, to);
    // The producer exists only if its creation succeeded, so both the send and the close depend on
    // that status.
    if (status == 0) {
      status = type == KOVDLX_TOPIC ? MJms_LibMgr::s_kovdlxTopicPublisher_PublishEx(producer, message, 1, 4, 0)
                                    : MJms_LibMgr::s_kovdlxQueueSender_SendEx(producer, message, 1, 4, 0);
      MJms_LibMgr::s_kovdlxMsgProducer_Close(producer);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lastStatus = status;
  }

  __kovdlxSession* m_session;
  __kovdlxDestination* m_destination = nullptr;
  __kovdlxMsgConsumer* m_consumer = nullptr;
  Answer m_answer;
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::vector<std::string> m_replyTos;  // guarded by m_mutex
  kovdlx_status m_lastStatus = 0;       // guarded by m_mutex
  std::thread m_thread;
};

Responder::Answer echo() {
  // The single reply repeats the request's body behind "re:", so a test can tell which request it
  // answers: "one" becomes "re:one". The empty kind leaves the property off.
  return [](const std::string& request) { return std::vector<Responder::Reply>{{"re:" + request, ""}}; };
}

// Whether a send to the temporary queue or topic of that name is refused (it is gone).
bool temporaryGone(JmsApp& app, const std::string& name, bool topic) {
  // The check uses a session of its own, apart from the publisher and the responder. A refusal may
  // come when the producer is created or only at the send, so a status other than 0 from either
  // step counts as gone.
  __kovdlxSession* session = app.impl()->createSession(KOVDLX_AUTO_ACKNOWLEDGE);
  __kovdlxDestination* destination = nullptr;
  MJms_LibMgr::s_kovdlxDestination_Create(&destination, topic ? KOVDLX_TOPIC : KOVDLX_QUEUE, name.c_str());
  __kovdlxMsgProducer* producer = nullptr;
  kovdlx_status status = topic ? MJms_LibMgr::s_kovdlxTopicSession_CreatePublisher(session, &producer, destination)
                               : MJms_LibMgr::s_kovdlxQueueSession_CreateSender(session, &producer, destination);
  if (status == 0) {
    MTree tree = jmsTree("late");
    status = topic ? MJms_LibMgr::s_kovdlxTopicPublisher_PublishEx(producer, tree.to_kovjmsMsg(), 1, 4, 0)
                   : MJms_LibMgr::s_kovdlxQueueSender_SendEx(producer, tree.to_kovjmsMsg(), 1, 4, 0);
    MJms_LibMgr::s_kovdlxMsgProducer_Close(producer);
  }
  MJms_LibMgr::s_kovdlxDestination_Destroy(destination);
  MJms_LibMgr::s_kovdlxSession_Close(session);
  return status != 0;
}

const char* typeName(MJmsConnFactoryType type) { return type == 1 ? "queue session" : "topic session"; }

// The suites that also run against the STOMP broker.
class JmsProducerOnBrokers : public jmssub::OnBrokers {};

TEST_P(JmsProducerOnBrokers, TypedRecordsAndTreesArriveAtJmsSubscribersOfQueuesAndTopicsAlike) {
  for (MJmsConnFactoryType type : {1, 2}) {
    SCOPED_TRACE(typeName(type));
    JmsApp app(std::string("JmsProducer.Records") + std::to_string(type), type);
    const std::string orders = app.dest("orders");
    MClassRegistry* classes = app.app().getClassRegistry();
    // The classes must be registered before the order is made, and the same registry is used again
    // below to turn the received tree back into a record.
    ordertest::defineClasses(*classes);
    Keeper keeper;
    jmssub::subscriber(app, "sub", spec(orders.c_str()))->addListener(&keeper);
    MPublisher* publisher = new MPublisher(app.components(), "pub", spec(orders.c_str(), 22));
    EXPECT_EQ(M_XMLJMS_MESSAGE_FORMAT, publisher->getMessageFormat());
    EXPECT_EQ(0, publisher->getProtocol());
    EXPECT_EQ(nullptr, publisher->getMQvSession());
    // The total belongs to the whole registry and not to this publisher, so the test compares the
    // growth by 2 and not the absolute value.
    const int before = app.components()->getTotalNumMessagesPublished();

    const MInstance order = ordertest::makeOrder(*classes, 7);
    publisher->send(order);
    publisher->send(jmsTree("<plain/>"));
    ASSERT_TRUE(app.serveUntil([&] { return keeper.events.size() == 2; }));
    const MTree* tree = MTree::downCast(MDataEvent::downCast(keeper.events[0].get())->getData());
    ASSERT_NE(nullptr, tree);
    // Equality is checked on records and not on text: the received tree is read back into an
    // instance and compared field content against the order that was sent.
    const MInstance received(classes, *tree, nullptr);
    EXPECT_TRUE(received.isEqual(&order));
    EXPECT_EQ("<plain/>", jmssub::bodyOf(MTree::downCast(MDataEvent::downCast(keeper.events[1].get())->getData())));
    EXPECT_EQ(2, publisher->getNumMessagesPublished());
    EXPECT_EQ(before + 2, app.components()->getTotalNumMessagesPublished());
  }
}

TEST(JmsProducer, AJmsSpecIsRefusedOnABadModeAndTheTypeOfItsSession) {
  JmsApp app("JmsProducer.Refused");
  const struct {
    const char* name;
    MJmsEndpointSpec spec;
    const char* code;
    const char* description;
  } cases[] = {
      {"mode 3", spec("q", 3), "YXSDKC-0153", "Invalid MEndpointSpec:  invalid deliveryMode"},
      {"no session of that name", [] {
         MJmsEndpointSpec s = spec("q");
         s.setSessionName("none");
         return s;
       }(), "YXSDKC-0095", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The constructor is what raises, so no publisher object comes into being and there is nothing
    // to delete.
    const MException error = raisedBy([&] { new MPublisher(app.components(), "pub", c.spec); });
    EXPECT_EQ(c.code, str(error.getErrorCode()));
    if (c.description != nullptr) {
      EXPECT_EQ(c.description, str(error.getDescription(0)));
    }
    // A refused publisher must not stay registered under its name; the next case uses "pub" again
    // in the same registry.
    EXPECT_EQ(nullptr, app.components()->getComponentByName("pub"));
  }

  // The producer itself, on a session that is no JMS session.
  MJmsEndpointSpec jms = spec("q");
  const MException wrongSession = raisedBy([&] { MJmsProducer(app.components(), "p", nullptr, &jms); });
  EXPECT_EQ("YXSDKC-0157", str(wrongSession.getErrorCode()));
}

TEST_P(JmsProducerOnBrokers, EveryMessageCarriesThePriorityTheSpecsCurrentTimeToLiveAndACorrelationIdOnce) {
  JmsApp app("JmsProducer.Headers");
  const std::string headers = app.dest("headers");
  Taker taker(app);
  taker.open(headers.c_str());
  MPublisher* publisher = new MPublisher(app.components(), "pub", spec(headers.c_str(), 1, 100));

  // The spec's time-out is the time-to-live: the message is gone when taken later.
  publisher->send(jmsTree("short-lived"));
  // The wait of 250 ms is well past the time-to-live of 100 ms, so a message still found here
  // would have been sent without it.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_FALSE(taker.take(0, 10).found);

  // A later change of the time-out applies to the next send.
  publisher->getEndpointSpec()->setTimeout(0);
  publisher->setJmsCorrelationId("corr-1");
  publisher->send(jmsTree("first"));
  publisher->setJmsPriority(7);
  publisher->send(jmsTree("second"));
  // This wait is longer than the former 100 ms. Had the producer remembered the old time-out, both
  // messages would have expired before they are taken. It also leaves both in the queue together,
  // so that priority can order them.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // The higher priority comes first.
  const Taken second = taker.take();
  const Taken first = taker.take();
  ASSERT_EQ("first", first.body);
  EXPECT_EQ(4, first.priority);
  EXPECT_EQ("corr-1", first.correlationId);
  EXPECT_FALSE(first.messageId.empty());
  ASSERT_EQ("second", second.body);
  EXPECT_EQ(7, second.priority);
  // The correlation id was set once before "first" and is used up by that send, so "second"
  // carries none.
  EXPECT_EQ("", second.correlationId);

  // 1 leaves the message id out; any other value brings it back.
  const struct {
    unsigned char value;
    bool withId;
  } ids[] = {{1, false}, {0, true}, {1, false}, {2, true}};
  for (const auto& id : ids) {
    SCOPED_TRACE(static_cast<int>(id.value));
    publisher->disableJmsMessageId(id.value);
    publisher->send(jmsTree("id"));
    EXPECT_EQ(id.withId, !taker.take().messageId.empty());
  }
}

TEST(JmsProducer, AReplyDestinationNameOfTheProducerWinsOverTheOneGivenToTheSend) {
  for (MJmsConnFactoryType type : {1, 2}) {
    SCOPED_TRACE(typeName(type));
    JmsApp app(std::string("JmsProducer.ReplyTo") + std::to_string(type), type);
    Taker taker(app);
    // The consumer is opened ahead of the sends because a topic does not keep messages for a
    // subscriber that comes later.
    taker.open("requests", type == 2);
    MPublisher* publisher = new MPublisher(app.components(), "pub", spec("requests"));
    MProducer* producer = publisher->getProducer();
    // The producer has no reply name of its own yet, so the name given to the call is used. After
    // setReplyDestinationName the own name wins over the argument, and even the plain send that
    // names none carries it: given, own, own.
    producer->sendWithReply(jmsTree("given"), "given.replies");
    publisher->setReplyDestinationName("own.replies");
    EXPECT_EQ("own.replies", str(publisher->getReplyDestinationName()));
    producer->sendWithReply(jmsTree("own"), "given.replies");
    publisher->send(jmsTree("plain"));
    EXPECT_EQ("given.replies", taker.take().replyTo);
    EXPECT_EQ("own.replies", taker.take().replyTo);
    EXPECT_EQ("own.replies", taker.take().replyTo);
    EXPECT_EQ(3, publisher->getNumMessagesPublished());
  }
}

TEST(JmsProducer, CommitAndRollbackReachTheLibraryOnlyForATransactedSpec) {
  JmsApp app("JmsProducer.Transactions");
  MPublisher* plain = new MPublisher(app.components(), "plain", spec("tx"));
  // On a spec that is not transacted both calls return without raising anything.
  plain->getProducer()->commit();
  plain->getProducer()->rollback();

  MJmsEndpointSpec transacted = spec("tx");
  transacted.setTransacted(1);
  MPublisher* publisher = new MPublisher(app.components(), "transacted", transacted);
  publisher->getProducer()->commit();
  // The raised error is the proof that the call reached the library. The text is compared as a
  // prefix, position 0, because the library's own reason follows it.
  const MException error = raisedBy([&] { publisher->getProducer()->rollback(); });
  EXPECT_EQ("YXSDKC-0151", str(error.getErrorCode()));
  EXPECT_EQ(0u, str(error.getDescription(0)).find("JMS Error: Failed to rollback on jms : ")) << str(error.getDescription(0));
}

TEST(JmsProducer, ATreeWithoutJmsMessageSendsNothingButCounts) {
  JmsApp app("JmsProducer.BusTree");
  Taker taker(app);
  taker.open("nothing");
  MPublisher* publisher = new MPublisher(app.components(), "pub", spec("nothing"));
  MTree busTree(M_YXQV_MESSAGE_FORMAT);
  publisher->send(busTree);
  EXPECT_EQ(1, publisher->getNumMessagesPublished());
  MTree reply = jmsTree("untouched");
  // With no JMS message in the tree there is no request to answer, so the call returns false and
  // leaves the caller's tree as it was.
  EXPECT_FALSE(publisher->sendWithSyncReply(busTree, reply, 50));
  EXPECT_EQ("untouched", bodyOf(reply));
  EXPECT_FALSE(taker.take(0, 50).found);
}

TEST_P(JmsProducerOnBrokers, ASynchronousRequestGetsTheFirstReplyOnItsOwnDestinationAndReleasesIt) {
  for (MJmsConnFactoryType type : {1, 2}) {
    SCOPED_TRACE(typeName(type));
    JmsApp app(std::string("JmsProducer.Sync") + std::to_string(type), type, {}, true, true);
    const std::string svc = app.dest("svc");
    Responder responder(app, svc.c_str(), type == 2, echo());
    MPublisher* publisher = new MPublisher(app.components(), "pub", spec(svc.c_str()));

    // The tree starts with a body of its own, so the comparison after the call proves that the
    // reply replaced it.
    MTree reply = jmsTree("old");
    ASSERT_TRUE(publisher->sendWithSyncReply(jmsTree("one"), reply, 2000));
    EXPECT_EQ("re:one", bodyOf(reply));
    // 0 waits until the reply comes.
    ASSERT_TRUE(publisher->sendWithSyncReply(jmsTree("two"), reply, 0));
    EXPECT_EQ("re:two", bodyOf(reply));
    EXPECT_EQ(2, publisher->getNumMessagesPublished());

    // Each request had a temporary destination of its own, deleted afterwards.
    const std::vector<std::string> replyTos = responder.replyTos();
    ASSERT_EQ(2u, replyTos.size());
    EXPECT_NE(replyTos[0], replyTos[1]);
    // Over STOMP a deletion is the client's alone: the broker may keep the destination.
    if (overStomp()) continue;
    for (const std::string& name : replyTos) EXPECT_TRUE(temporaryGone(app, name, type == 2)) << name;
  }
}

TEST(JmsProducer, ASynchronousRequestWithoutAnswerReturnsFalseAfterItsLimitWithTheReplyUnchanged) {
  JmsApp app("JmsProducer.Silent", 1, {}, true, true);
  // The empty list lets the responder take the request and note its reply-to without answering, so
  // the name of the unused temporary destination is known to the check at the end.
  Responder responder(app, "silent", false, [](const std::string&) { return std::vector<Responder::Reply>(); });
  MPublisher* publisher = new MPublisher(app.components(), "pub", spec("silent"));
  MTree reply = jmsTree("old");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(publisher->sendWithSyncReply(jmsTree("hello?"), reply, 200));
  // The bound lies 10 ms below the limit of 200 ms to allow for coarse timers.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
  EXPECT_EQ("old", bodyOf(reply));
  // No reply came that would prove the responder has seen the request, so the test waits for its
  // entry before reading index 0.
  ASSERT_TRUE(app.serveUntil([&] { return responder.replyTos().size() == 1; }));
  EXPECT_TRUE(temporaryGone(app, responder.replyTos()[0], false));
}

// A reply without the envelope's properties is no reply to read: the answer is false, as
// for a time-out, and the trace says that a reply came, and where.
TEST(JmsProducer, APlainReplyIsRefusedAndTracedWithItsDestination) {
  JmsApp app("JmsProducer.PlainReply", 1, {}, true, true);
  Responder responder(app, "plainsvc", false, [](const std::string& request) {
    Responder::Reply reply{"re:" + request, ""};
    reply.plain = true;
    return std::vector<Responder::Reply>{reply};
  });
  tracetest::RecordingSink* sink = new tracetest::RecordingSink(app.components(), "recorded");
  // The sink has to be mapped before the request is made, or the warning would be gone by the time
  // the test looks for it.
  app.app().getTrace()->addMapping("warnRole", *sink);
  MPublisher* publisher = new MPublisher(app.components(), "pub", spec("plainsvc"));
  MTree reply = jmsTree("old");
  // The reply does arrive, well within the 2000 ms, but it cannot be unpacked, so the caller gets
  // false and keeps the old tree.
  EXPECT_FALSE(publisher->sendWithSyncReply(jmsTree("q"), reply, 2000));
  EXPECT_EQ("old", bodyOf(reply));
  ASSERT_EQ(1u, responder.replyTos().size());
  ASSERT_EQ(1u, sink->lines.size());
  const std::string& line = sink->lines[0];
  EXPECT_NE(std::string::npos, line.find("the reply on " + responder.replyTos()[0] + " was not read")) << line;
  EXPECT_NE(std::string::npos, line.find("Failed to get Packing Type")) << line;
}

TEST_P(JmsProducerOnBrokers, TheSelectorFiltersRepliesAndANamedReplyDestinationStays) {
  JmsApp app("JmsProducer.Selector", 1, {}, true, true);
  const std::string svc = app.dest("svc");
  const std::string named = app.dest("named.replies");
  // The unwanted reply goes out first. Without the selector the first reply would win and the
  // request would return "bad:a" instead of "good:a".
  Responder responder(app, svc.c_str(), false, [](const std::string& request) {
    return std::vector<Responder::Reply>{{"bad:" + request, "bad"}, {"good:" + request, "good"}};
  });
  MJmsEndpointSpec selective = spec(svc.c_str());
  selective.setMessageSelector("kind = 'good'");
  MPublisher* publisher = new MPublisher(app.components(), "pub", selective);
  MTree reply = jmsTree("old");
  ASSERT_TRUE(publisher->sendWithSyncReply(jmsTree("a"), reply, 2000));
  EXPECT_EQ("good:a", bodyOf(reply));

  // A named reply destination is waited on by name and left in place, with what the
  // selector did not take.
  publisher->setReplyDestinationName(named.c_str());
  ASSERT_TRUE(publisher->sendWithSyncReply(jmsTree("b"), reply, 2000));
  EXPECT_EQ("good:b", bodyOf(reply));
  // The responder saw the named destination as the reply-to of its last request, so the publisher
  // did not fall back to a temporary one.
  EXPECT_EQ(named, responder.replyTos().back());
  // The taker comes after the request on purpose: the queue still exists and still holds "bad:b",
  // which the selector passed over.
  Taker taker(app);
  taker.open(named.c_str());
  EXPECT_EQ("bad:b", taker.take().body);
}

// Open descriptors and threads of this process.
size_t entriesOf(const char* folder) {
  // The count includes the "." and ".." entries, and for the descriptor folder also the descriptor
  // opened to read it. These extras are the same at each call, so they cancel out when two counts
  // are compared. A folder that cannot be opened gives 0.
  size_t n = 0;
  if (DIR* dir = opendir(folder)) {
    while (readdir(dir) != nullptr) ++n;
    closedir(dir);
  }
  return n;
}

// Whether the broker refuses a persistent send to the queue of that name, asked on a
// connection of its own: over STOMP the refusal ends the connection it came by.
bool refusedOnAConnectionOfItsOwn(const std::string& url, const std::string& name) {
  // Builds a complete chain from factory to sender and closes it again in reverse order. The
  // answer comes from the send alone: its status replaces the one of the connection, which is
  // checked separately so that a broken connection is not mistaken for a refusal.
  __kovdlxConnectionFactory* factory = MJms_LibMgr::s_kovdlxConnectionFactory_Create();
  MJms_LibMgr::s_kovdlxConnectionFactory_SetServerURL(factory, url.c_str());
  __kovdlxConnection* connection = nullptr;
  kovdlx_status status = MJms_LibMgr::s_kovdlxConnectionFactory_CreateConnection(factory, &connection, "", "");
  EXPECT_EQ(0, status);
  __kovdlxSession* session = nullptr;
  MJms_LibMgr::s_kovdlxQueueConnection_CreateQueueSession(connection, &session, KOVDLX_FALSE, KOVDLX_AUTO_ACKNOWLEDGE);
  __kovdlxDestination* queue = nullptr;
  MJms_LibMgr::s_kovdlxQueue_Create(&queue, name.c_str());
  __kovdlxMsgProducer* producer = nullptr;
  MJms_LibMgr::s_kovdlxQueueSession_CreateSender(session, &producer, queue);
  MTree tree = jmsTree("late");
  // The 2 is the persistent delivery mode of JMS, where the other sends in these helpers pass 1.
  status = MJms_LibMgr::s_kovdlxQueueSender_SendEx(producer, tree.to_kovjmsMsg(), 2, 4, 0);
  MJms_LibMgr::s_kovdlxMsgProducer_Close(producer);
  MJms_LibMgr::s_kovdlxQueue_Destroy(queue);
  MJms_LibMgr::s_kovdlxSession_Close(session);
  MJms_LibMgr::s_kovdlxConnection_Close(connection);
  MJms_LibMgr::s_kovdlxConnectionFactory_Destroy(factory);
  return status != 0;
}

TEST_P(JmsProducerOnBrokers, TenThousandSynchronousRequestsLeaveNoPileOfTemporaryDestinationsOrLinks) {
  JmsApp app("JmsProducer.Many", 1, {}, true, true);
  const std::string svc = app.dest("svc");
  Responder responder(app, svc.c_str(), false, echo());
  MPublisher* publisher = new MPublisher(app.components(), "pub", spec(svc.c_str()));
  MTree reply = jmsTree("old");
  // The number in the body ties each reply to its request, so a late reply to request 7 would not
  // pass for the one to 8. The first mismatch ends the batch, which avoids thousands of follow-up
  // failures.
  auto requests = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      const std::string body = std::to_string(i);
      if (!publisher->sendWithSyncReply(jmsTree(body), reply, 5000) || bodyOf(reply) != "re:" + body) {
        ADD_FAILURE() << "request " << i << ": " << bodyOf(reply);
        return;
      }
    }
  };
  // The first 200 requests let connections, threads and other lasting resources come into being,
  // so that the counts taken next are a steady state and later growth means a pile-up.
  requests(0, 200);
  const size_t descriptors = entriesOf("/proc/self/fd");
  const size_t threads = entriesOf("/proc/self/task");
  requests(200, 10000);
  // At most the batch being made and the one before it may still be open.
  EXPECT_LE(entriesOf("/proc/self/fd"), descriptors + 2);
  EXPECT_LE(entriesOf("/proc/self/task"), threads + 2);
  EXPECT_EQ(10000, publisher->getNumMessagesPublished());
  // The broker itself let the early requests' destinations go.
  const std::vector<std::string> replyTos = responder.replyTos();
  // The names at 0, 1 and 5000 are read below, so the full size is asserted first. The newest ones
  // are not asked about, because their destinations may still be open.
  ASSERT_EQ(10000u, replyTos.size());
  const std::string url = str(jmssub::memSpec("JmsProducer.Many").serverUrl);
  for (size_t i : {0, 1, 5000}) EXPECT_TRUE(refusedOnAConnectionOfItsOwn(url, replyTos[i])) << replyTos[i];
}

JMS_ON_BROKERS(JmsProducerOnBrokers);

TEST(JmsProducer, WhatAJmsPublisherRefusesAndADestinationTheLibraryRefuses) {
  for (MJmsConnFactoryType type : {1, 2}) {
    SCOPED_TRACE(typeName(type));
    JmsApp app(std::string("JmsProducer.Refusals") + std::to_string(type), type);
    MPublisher* publisher = new MPublisher(app.components(), "pub", spec("dest"));
    EXPECT_EQ("YXSDKC-0091", str(raisedBy([&] { publisher->preRegisterListener("l"); }).getErrorCode()));
    if (type == 1) {
      // Durable subscriptions belong to topics in JMS, so on a queue session the request to remove
      // one is refused outright.
      EXPECT_EQ("YXSDKC-0101", str(raisedBy([&] { publisher->unRegisterListener("dur"); }).getErrorCode()));
    } else {
      // A durable subscription made and left by a consumer of the library's own.
      __kovdlxSession* session = app.impl()->createSession(KOVDLX_AUTO_ACKNOWLEDGE);
      __kovdlxDestination* topic = nullptr;
      MJms_LibMgr::s_kovdlxTopic_Create(&topic, "dest");
      __kovdlxMsgConsumer* durable = nullptr;
      ASSERT_EQ(0, MJms_LibMgr::s_kovdlxTopicSession_CreateDurableSubscriber(session, &durable, topic, "dur",
                                                                              nullptr, KOVDLX_FALSE));
      // Closing the consumer ends its use but leaves the durable subscription with the broker,
      // which is what unRegisterListener needs to find. The first call removes it, and the second
      // fails because nothing is left under "dur".
      MJms_LibMgr::s_kovdlxMsgConsumer_Close(durable);
      MJms_LibMgr::s_kovdlxTopic_Destroy(topic);
      MJms_LibMgr::s_kovdlxSession_Close(session);
      publisher->unRegisterListener("dur");
      const MException gone = raisedBy([&] { publisher->unRegisterListener("dur"); });
      EXPECT_EQ(0u, str(gone.getDescription(0)).find("JMS Error: Failed to unregister topic on jms : "))
          << str(gone.getDescription(0));
    }

    // A name the library refuses leaves no destination and the spec's old name.
    EXPECT_EQ("YXSDKC-0151", str(raisedBy([&] { publisher->setDestinationName(""); }).getErrorCode()));
    // The spec still says "dest", but the producer has no destination any more, so the name alone
    // does not mean that a send can work; the next send raises.
    EXPECT_EQ("dest", str(publisher->getDestinationName()));
    const MException failed = raisedBy([&] { publisher->send(jmsTree("x")); });
    EXPECT_EQ(0u, str(failed.getDescription(0)).find("JMS Error: Failed to send message on jms : "))
        << str(failed.getDescription(0));
    // A request fails the same way, and the next one works once the destination is back.
    MTree reply = jmsTree("old");
    EXPECT_EQ("YXSDKC-0151",
              str(raisedBy([&] { publisher->sendWithSyncReply(jmsTree("x"), reply, 10); }).getErrorCode()));
    publisher->setDestinationName("other");
    EXPECT_EQ("other", str(publisher->getDestinationName()));
    // False here means the request went out and nobody answered within 10 ms. With the destination
    // still missing, the call would have raised as above.
    EXPECT_FALSE(publisher->sendWithSyncReply(jmsTree("y"), reply, 10));
    EXPECT_EQ("old", bodyOf(reply));
  }
}

std::string writeDirectory(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + name;
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before its path is handed on.
  std::ofstream(path) << text;
  return path;
}

TEST(JmsProducer, ADirectoryNamesTheDestinationAndAnUnknownOneIsCreatedByName) {
  // The directory maps the name "orders" to the queue "orders.physical" and has no entry for
  // "unlisted", so one publisher below needs the look-up and the other the creation by name.
  const std::string directory = writeDirectory("JmsProducer.directory",
                                               "Factory factory mem://JmsProducer.Directory queue\n"
                                               "$queues:orders queue orders.physical\n");
  JmsApp app("JmsProducer.Directory", 1, {}, false);
  MJmsConnectionSpec connection;
  connection.serverUrl = directory.c_str();
  connection.jndiLookup = 1;
  connection.connFactoryName = "Factory";
  connection.connFactoryType = 1;
  // The session is made here because its connection comes from the directory. It has to be in
  // place before the taker and the publishers are created on it.
  app.session = new MJmsSession(&app.app(), "jms", connection);
  Taker taker(app);
  taker.open("orders.physical");
  taker.open("unlisted");
  new MPublisher(app.components(), "listed", spec("orders"));
  MPublisher* unlisted = new MPublisher(app.components(), "unlisted", spec("unlisted"));
  // The pointer was not kept at creation, so the publisher is fetched from the registry by its
  // name. Its message must appear on the physical queue, index 0 of the taker.
  static_cast<MPublisher*>(app.components()->getComponentByName("listed"))->send(jmsTree("to the physical queue"));
  unlisted->send(jmsTree("by name"));
  EXPECT_EQ("to the physical queue", taker.take(0).body);
  EXPECT_TRUE(taker.take(1).found);
  std::remove(directory.c_str());
}

TEST(JmsProducer, TheReplySenderOfAJmsDataEventIsOneCachedPublisherOnTheReplyDestination) {
  JmsApp app("JmsProducer.ReplySender");
  Keeper keeper;
  keeper.keep = false;
  std::vector<MPublisher*> senders;  // gone with their events
  std::vector<std::string> names;
  keeper.during = [&](const MEvent& event) {
    const MDataEvent* data = MDataEvent::downCast(&event);
    MPublisher* sender = data->getReplySender();
    // The pointer is stored even when it is null, so the size of this list counts the events
    // dispatched, and index 1 stands for the request without a reply-to.
    senders.push_back(sender);
    if (sender == nullptr) return;
    EXPECT_EQ(sender, data->getReplySender());
    EXPECT_EQ("answers", str(sender->getDestinationName()));
    EXPECT_EQ(MEndpointSpec::DELIVERY_RELIABLE, sender->getDeliveryMode());
    names.push_back(str(sender->getName()));
    // The sender belongs to the event, so it is used within the dispatch and its name is copied
    // out for the check afterwards.
    sender->send(jmsTree("answer to " + jmssub::bodyOf(MTree::downCast(data->getData()))));
  };
  jmssub::subscriber(app, "sub", spec("asks"))->addListener(&keeper);
  jmssub::Sender sender(app);
  jmssub::Options withReply;
  withReply.replyTo = "answers";
  sender.send("asks", "q1", withReply);
  sender.send("asks", "q2");
  ASSERT_TRUE(app.serveUntil([&] { return senders.size() == 2; }));
  // The pointers are compared with null and not followed, since the first publisher no longer
  // exists at this point.
  EXPECT_NE(nullptr, senders[0]);
  EXPECT_EQ(nullptr, senders[1]);
  // The event deleted its publisher, which left the registry.
  ASSERT_EQ(1u, names.size());
  EXPECT_EQ(nullptr, app.components()->getComponentByName(names[0].c_str()));
  Taker taker(app);
  taker.open("answers");
  EXPECT_EQ("answer to q1", taker.take().body);
}

// An older library leaves a deleted temporary destination's object to its user: run
// with it, the sanitizer finds the object leaked if the request does not free it, and
// freed twice if a request frees a named reply destination more than once.
TEST(JmsProducerOldVersion, ARequestFreesWhatAnOlderLibraryLeavesToIt) {
  // The test stops on a newer library: it would pass there without having tried the case it is
  // meant for.
  ASSERT_LT(std::string(MJms_LibMgr::getVersion().c_str()), "3.1.2") << "the old library is not on the search path";
  for (MJmsConnFactoryType type : {1, 2}) {
    SCOPED_TRACE(typeName(type));
    JmsApp app(std::string("JmsProducerOldVersion.") + std::to_string(type), type, {}, true, true);
    Responder responder(app, "svc", type == 2, echo());
    MPublisher* publisher = new MPublisher(app.components(), "pub", spec("svc"));
    MTree reply = jmsTree("old");
    // The first request uses a temporary destination, which is freed once after the reply. The
    // second uses the named one, which stays with the publisher and must not be freed by each
    // request.
    ASSERT_TRUE(publisher->sendWithSyncReply(jmsTree("temporary"), reply, 2000));
    EXPECT_EQ("re:temporary", bodyOf(reply));
    publisher->setReplyDestinationName("named.replies");
    ASSERT_TRUE(publisher->sendWithSyncReply(jmsTree("named"), reply, 2000));
    EXPECT_EQ("re:named", bodyOf(reply));
  }
}

// Sends and requests on one publisher from two threads at once: each request gets its
// own reply, and every message goes out once.
TEST(JmsProducerThreads, TwoThreadsSendAndRequestOnOnePublisher) {
  JmsApp app("JmsProducerThreads", 1, {}, true, true);
  Responder responder(app, "svc", false, echo());
  MPublisher* publisher = new MPublisher(app.components(), "pub", spec("svc"));
  const int rounds = 20;
  // Both threads add to this counter, so it is atomic; it is read after both joins.
  std::atomic<int> answered{0};
  auto work = [&](const std::string& who) {
    for (int i = 0; i < rounds; ++i) {
      const std::string body = who + std::to_string(i);
      // Each request has a reply tree of its own and a body unique across the threads, "a0" to
      // "a19" and "b0" to "b19". A reply handed to the wrong thread would fail the comparison and
      // not be counted.
      MTree reply(M_XMLJMS_MESSAGE_FORMAT);
      if (publisher->sendWithSyncReply(jmsTree(body), reply, 5000) && bodyOf(reply) == "re:" + body) ++answered;
    }
  };
  std::thread first(work, "a");
  std::thread second(work, "b");
  first.join();
  second.join();
  // Two threads with 20 rounds make 40. The same 40 in the responder's list shows that no request
  // was lost or sent twice.
  EXPECT_EQ(2 * rounds, answered.load());
  EXPECT_EQ(2 * rounds, publisher->getNumMessagesPublished());
  EXPECT_EQ(static_cast<size_t>(2 * rounds), responder.replyTos().size());
}

}  // namespace
