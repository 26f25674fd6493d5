// The bus request-reply helper, on the bus layer's real dispatcher threads: over the
// in-process transport and over a nats-server of the test's own.
#include "KovUtil/MReferencedTransport.h"
#include "KovUtil/NvkQvListener.h"
#include "KovUtil/NvkQvMsgCallback.h"
#include "KovUtil/NvkQvRequestReplySender.h"
#include "KovUtil/NvkQvRequestReplySession.h"
#include "KovUtil/NvkQvSessionCommand.h"

#include "platform/kovqv/kovqvNatsTestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Waits up to five seconds for a condition that another thread makes true.
template <class Pred>
bool eventually(Pred pred) {
  // The condition is tested before the clock, so one that already holds succeeds at once. It runs
  // on the calling thread while others change the state, which is why the callers read atomics.
  const Clock::time_point end = Clock::now() + std::chrono::seconds(5);
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The caller owns the message and must destroy it. The "context" field is what a Replier copies
// into its answer, so it has to equal the context number given to send.
kovqvMsg* newRequest(int context) {
  kovqvMsg* msg = nullptr;
  kovqvMsg_Create(&msg);
  kovqvMsg_AddI32Ex(msg, "context", context, 0);
  return msg;
}

std::string answerOf(const kovqvMsg* reply) {
  const char* text = nullptr;
  if (reply == nullptr || kovqvMsg_GetStringEx(reply, "answer", &text, 0) != KOVQV_OK) return "<none>";
  return text;
}

// The requester's side: hands every reply to the request its context names.
class ReplyRouter : public NvkQvMsgCallback {
 public:
  // Only the form that carries a command can hand a reply on, so this one does nothing.
  void onMsg(kovqvEvent, kovqvMsg*) override {}
  void onMsg(kovqvEvent, kovqvMsg* message, NvkQvSessionCommand* command) override {
    // The command may belong to a request that has already ended. deliverReply then returns false
    // and the reply is counted as refused; otherwise the waiting sender gets it. Counting comes
    // after the hand-over, so a test may have to wait for the counters.
    const bool taken = NvkQvSessionCommand::deliverReply(command, message);
    (taken ? delivered : refused)++;
  }
  std::atomic<int> delivered{0};
  std::atomic<int> refused{0};
};

// A service: answers each request on its reply subject with "context" copied and
// "answer" = "reply-<context>". In pairs mode it holds the first request of each
// pair and answers the second one first. delayMs holds every answer back.
class Replier : public NvkQvMsgCallback {
 public:
  Replier(kovqvTransport transport, int copies = 1) : m_transport(transport), m_copies(copies) {}
  // An odd number of requests in pairs mode leaves one copy held, which is released here.
  ~Replier() {
    if (m_held != nullptr) kovqvMsg_Destroy(m_held);
  }
  void onMsg(kovqvEvent, kovqvMsg*) override {}
  void onMsg(kovqvEvent, kovqvMsg* message, NvkQvSessionCommand*) override {
    ++received;
    if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    // In pairs mode the first request is copied and kept for a later callback. The second finds
    // m_held set, is answered at once, and then the held one follows; clearing m_held makes the
    // third request the first of a new pair.
    if (pairs && m_held == nullptr) {
      kovqvMsg_CreateCopy(message, &m_held);
      return;
    }
    answer(message);
    if (m_held != nullptr) {
      answer(m_held);
      kovqvMsg_Destroy(m_held);
      m_held = nullptr;
    }
  }
  std::atomic<int> received{0};
  // Set this and delayMs before the listener is created, because the dispatcher thread reads them
  // without a lock.
  bool pairs = false;
  int delayMs = 0;

 private:
  void answer(const kovqvMsg* request) {
    const char* replyTo = nullptr;
    // A message without a reply subject has nowhere to send an answer, so it is dropped without
    // one.
    if (kovqvMsg_GetReplySubject(request, &replyTo) != KOVQV_OK || replyTo == nullptr) return;
    int32_t context = 0;
    kovqvMsg_GetI32Ex(request, "context", &context, 0);
    // Each copy is a separate message with the same content, so one request can yield several
    // replies for the multi-reply test.
    for (int i = 0; i < m_copies; ++i) {
      kovqvMsg* reply = nullptr;
      kovqvMsg_Create(&reply);
      kovqvMsg_AddI32Ex(reply, "context", context, 0);
      const std::string text = "reply-" + std::to_string(context);
      kovqvMsg_AddStringEx(reply, "answer", text.c_str(), 0);
      kovqvMsg_SetSendSubject(reply, replyTo);
      kovqvTransport_Send(m_transport, reply);
      kovqvMsg_Destroy(reply);
    }
  }

  kovqvTransport m_transport;
  int m_copies;
  kovqvMsg* m_held = nullptr;
};

// Counts what arrives; optionally lingers inside the callback.
class Counter : public NvkQvMsgCallback {
 public:
  // Forwards to the other form, so a message is counted whichever way it arrives. The event is not
  // used there, so 0 will do.
  void onMsg(kovqvEvent, kovqvMsg* message) override { onMsg(0, message, nullptr); }
  void onMsg(kovqvEvent, kovqvMsg* message, NvkQvSessionCommand*) override {
    {
      // The lock covers only the list and is released before the pause, so snapshot() never waits
      // for a lingering callback.
      std::lock_guard<std::mutex> lk(m_mutex);
      answers.push_back(answerOf(message));
    }
    // The order matters to the tests: "entered" is set before the pause and shows that a callback
    // is running, while "count" rises after it and shows that the callback has finished.
    entered = true;
    if (lingerMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs));
    ++count;
  }
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> lk(m_mutex);
    return answers;
  }
  std::atomic<int> count{0};
  std::atomic<bool> entered{false};
  int lingerMs = 0;

 private:
  std::mutex m_mutex;
  std::vector<std::string> answers;
};

// Reads the registry's size.
struct RegistryProbe : NvkQvSessionCommand {
  // Derives from the command class to read its commandListSize. That is the number of slots, not
  // of live commands: it stays at 40 after the commands in it have gone.
  static int size() { return commandListSize; }
};

// Runs each case once per transport with two sessions on the same daemon address: m_session makes
// the requests and m_service answers them, so messages pass between separate sessions as they
// would between two programs.
class RequestReplyTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // The command registry has to exist before any request is sent, because without it no command
    // is valid and no reply is delivered.
    NvkQvSessionCommand::InitializeStatics();
    if (std::string(GetParam()) == "nats") {
      m_server.reset(new NatsTestServer);
      ASSERT_TRUE(m_server->ok()) << m_server->error();
      m_daemon = m_server->url();
    } else {
      m_daemon = "inproc";
    }
    // Starts at a value that is not KOVQV_OK, so a constructor that leaves the status unset fails
    // the check.
    kovqv_status status = -1;
    m_session.reset(new NvkQvRequestReplySession(&status, nullptr, nullptr, m_daemon.c_str()));
    ASSERT_EQ(KOVQV_OK, status) << kovqv_GetLastErrorDetail();
    m_service.reset(new NvkQvRequestReplySession(&status, nullptr, nullptr, m_daemon.c_str()));
    ASSERT_EQ(KOVQV_OK, status) << kovqv_GetLastErrorDetail();
  }
  void TearDown() override {
    // The sessions go before the server they are connected to, and the registry goes last, when no
    // session can use it any more. A test may already have reset m_session; resetting it again
    // does nothing.
    m_service.reset();
    m_session.reset();
    m_server.reset();
    NvkQvSessionCommand::ReleaseStatics();
  }

  // A listener of the service session on subject. The caller keeps it in a local
  // declared after its callback, so the listener (whose destructor waits for a
  // running callback) always goes before the callback object does.
  std::unique_ptr<NvkQvListener> serve(const char* subject, NvkQvMsgCallback* callback) {
    // The bus layer confirms a subscription with the server before it returns.
    std::unique_ptr<NvkQvListener> listener(m_service->newListener(callback, subject));
    // An ASSERT macro returns without a value and cannot be used in a function that returns one,
    // so this only records the failure.
    EXPECT_NE(nullptr, listener);
    return listener;
  }

  // Stays null for the in-process transport, which needs no server.
  std::unique_ptr<NatsTestServer> m_server;
  std::string m_daemon;
  std::unique_ptr<NvkQvRequestReplySession> m_session;
  std::unique_ptr<NvkQvRequestReplySession> m_service;
};

TEST_P(RequestReplyTest, ACorrelatedReplyComesBackDetached) {
  Replier replier(m_service->getTransport());
  auto served1 = serve("svc.echo", &replier);
  ReplyRouter router;
  std::unique_ptr<NvkQvListener> inbox(m_session->newListener(&router, nullptr));
  ASSERT_NE(nullptr, inbox);

  kovqvMsg* request = newRequest(41);
  kovqvMsg* reply = nullptr;
  // The number 41 is passed beside the message as well as inside it, and the reply is matched to
  // this call by it.
  EXPECT_EQ(KOVQV_OK, m_session->send("svc.echo", request, inbox.get(), &reply, 41, 5000));
  ASSERT_NE(nullptr, reply);
  // The reply outlived the callback and is the caller's to destroy.
  EXPECT_EQ("reply-41", answerOf(reply));
  EXPECT_EQ(KOVQV_OK, kovqvMsg_Destroy(reply));
  // The sender may wake before the router has counted, so the counter is polled rather than read
  // once.
  EXPECT_TRUE(eventually([&] { return router.delivered.load() == 1; }));

  // The same through a sender, with and without a reply listener, and a plain request
  // with a time-out of 0, which waits without limit.
  std::unique_ptr<NvkQvRequestReplySender> viaListener(m_session->newSender("svc.echo", inbox.get()));
  std::unique_ptr<NvkQvRequestReplySender> plain(m_session->newSender("svc.echo", nullptr));
  // A sender needs a subject, so a null one gives no sender at all.
  EXPECT_EQ(nullptr, m_session->newSender(nullptr, nullptr));
  struct Case {
    NvkQvRequestReplySender* sender;
    unsigned long timeoutMs;
  } cases[] = {{viaListener.get(), 5000}, {viaListener.get(), 0}, {plain.get(), 5000}, {plain.get(), 0}};
  // One request message serves every send, so sending neither consumes nor destroys it. The reply
  // is set to null before each round, so a leftover pointer cannot pass for a new answer.
  for (const Case& c : cases) {
    reply = nullptr;
    EXPECT_EQ(KOVQV_OK, c.sender->send(request, &reply, 41, c.timeoutMs)) << c.timeoutMs;
    EXPECT_EQ("reply-41", answerOf(reply));
    if (reply != nullptr) kovqvMsg_Destroy(reply);
  }
  kovqvMsg_Destroy(request);
}

TEST_P(RequestReplyTest, NoReplyTimesOutWith16AfterTheTimeOut) {
  ReplyRouter router;
  std::unique_ptr<NvkQvListener> inbox(m_session->newListener(&router, nullptr));
  ASSERT_NE(nullptr, inbox);
  kovqvMsg* request = newRequest(5);
  kovqvMsg* reply = nullptr;
  // Under a second: the timer is armed in milliseconds, not whole seconds.
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(KOVQV_REQUEST_TIMEOUT, m_session->send("svc.nobody", request, inbox.get(), &reply, 5, 400));
  // The lower bound is 50 ms under the 400 ms time-out to allow for timer rounding. There is no
  // upper bound, so a busy machine does not fail the test.
  EXPECT_GE(msSince(start), 350);
  EXPECT_EQ(nullptr, reply);
  kovqvMsg_Destroy(request);
}

// The first request gives up after 50 ms, but its answer leaves after about 300 ms, while the
// second request is in its five-second wait. The router therefore sees one reply whose command has
// ended and one that is still wanted: one refused, one delivered.
TEST_P(RequestReplyTest, AReplyAfterTheRequestEndedIsDroppedAndTheNextRequestGetsItsOwn) {
  Replier slow(m_service->getTransport());
  slow.delayMs = 300;
  auto served2 = serve("svc.slow", &slow);
  ReplyRouter router;
  std::unique_ptr<NvkQvListener> inbox(m_session->newListener(&router, nullptr));
  ASSERT_NE(nullptr, inbox);

  kovqvMsg* reply = nullptr;
  kovqvMsg* first = newRequest(1);
  EXPECT_EQ(KOVQV_REQUEST_TIMEOUT, m_session->send("svc.slow", first, inbox.get(), &reply, 1, 50));
  EXPECT_EQ(nullptr, reply);
  // The late reply for context 1 arrives while context 2 waits: it must not be taken
  // for the new request, nor leak.
  kovqvMsg* second = newRequest(2);
  EXPECT_EQ(KOVQV_OK, m_session->send("svc.slow", second, inbox.get(), &reply, 2, 5000));
  EXPECT_EQ("reply-2", answerOf(reply));
  if (reply != nullptr) kovqvMsg_Destroy(reply);
  // The router counts after the hand-over, which may wake this thread first.
  EXPECT_TRUE(eventually([&] { return router.refused.load() == 1 && router.delivered.load() == 1; }));
  kovqvMsg_Destroy(first);
  kovqvMsg_Destroy(second);
}

TEST_P(RequestReplyTest, TwoContextsOnOneListenerEachGetTheirOwnReplyInAnyOrder) {
  Replier replier(m_service->getTransport());
  replier.pairs = true;  // answers the second request first
  auto served3 = serve("svc.pairs", &replier);
  ReplyRouter router;
  std::unique_ptr<NvkQvListener> inbox(m_session->newListener(&router, nullptr));
  ASSERT_NE(nullptr, inbox);

  // Three rounds check that the service starts a new pair each time and that the listener can be
  // used again once both requests have ended.
  for (int round = 0; round < 3; ++round) {
    // Indexed by context, 1 or 2, so slot 0 stays unused. Each thread writes only its own slots,
    // and the join below makes them readable without a lock.
    kovqv_status status[3] = {-1, -1, -1};
    std::string answers[3];
    std::vector<std::thread> requesters;
    for (int context = 1; context <= 2; ++context) {
      // The requests must overlap: the first gets no answer until the second arrives, so sending
      // them in turn on one thread would only run into the time-out.
      requesters.emplace_back([&, context] {
        kovqvMsg* request = newRequest(context);
        kovqvMsg* reply = nullptr;
        status[context] = m_session->send("svc.pairs", request, inbox.get(), &reply, context, 10000);
        answers[context] = answerOf(reply);
        if (reply != nullptr) kovqvMsg_Destroy(reply);
        kovqvMsg_Destroy(request);
      });
    }
    for (auto& t : requesters) t.join();
    for (int context = 1; context <= 2; ++context) {
      EXPECT_EQ(KOVQV_OK, status[context]) << "round " << round << " context " << context;
      EXPECT_EQ("reply-" + std::to_string(context), answers[context]) << "round " << round;
    }
  }
}

TEST_P(RequestReplyTest, MultiReplyCollectsEveryReplyForItsTime) {
  // Both services receive the request; this one answers twice and the other once, which makes the
  // three replies expected below.
  Replier a(m_service->getTransport(), 2);
  Replier b(m_service->getTransport(), 1);
  auto served4 = serve("svc.many", &a);
  auto served5 = serve("svc.many", &b);
  Counter collected;
  kovqvMsg* request = newRequest(9);
  const Clock::time_point start = Clock::now();
  // This form cannot know how many replies will come, so it collects for the whole 1500 ms instead
  // of returning at the first. No reply at all is also KOVQV_OK, as the sender further down shows.
  EXPECT_EQ(KOVQV_OK, m_session->send("svc.many", request, &collected, 1500));
  EXPECT_GE(msSince(start), 1400);
  EXPECT_EQ(3, collected.count.load());
  for (const std::string& s : collected.snapshot()) EXPECT_EQ("reply-9", s);

  // Through a sender, and with no replier at all.
  std::unique_ptr<NvkQvRequestReplySender> sender(m_session->newSender("svc.none", nullptr));
  Counter none;
  EXPECT_EQ(KOVQV_OK, sender->send(request, &none, 200));
  EXPECT_EQ(0, none.count.load());
  kovqvMsg_Destroy(request);
}

TEST_P(RequestReplyTest, AListenerWithoutABusListenerAnswers27AndSendsNothing) {
  Counter spy;
  auto served6 = serve("svc.spy", &spy);
  ReplyRouter router;
  kovqv_status status = KOVQV_OK;
  // The empty element between the two dots makes the subject invalid. The direct constructor
  // reports that through the status and leaves a listener id of 0, while newListener on the
  // session returns null instead.
  NvkQvListener broken(m_session.get(), "svc..bad", &router, &status);
  EXPECT_NE(KOVQV_OK, status);
  EXPECT_EQ(0u, broken.getListener());
  EXPECT_EQ(nullptr, m_session->newListener(&router, "svc..bad"));

  kovqvMsg* request = newRequest(3);
  kovqvMsg* reply = nullptr;
  // Without a bus listener there is no subject for the answer to go to, so send returns at once
  // and leaves the request unsent, just as it does for a null listener.
  EXPECT_EQ(KOVQV_NO_REPLY_SUBJECT, m_session->send("svc.spy", request, &broken, &reply, 3, 1000));
  EXPECT_EQ(KOVQV_NO_REPLY_SUBJECT, m_session->send("svc.spy", request, nullptr, &reply, 3, 1000));
  // A marker sent after the requests arrives alone: they were never sent.
  kovqvMsg_SetSendSubject(request, "svc.spy");
  kovqvMsg_AddStringEx(request, "answer", "marker", 0);
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Send(m_session->getTransport(), request));
  EXPECT_TRUE(eventually([&] { return spy.count.load() >= 1; }));
  // Leaves time for a stray message to arrive after the marker before the list is compared.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(std::vector<std::string>{"marker"}, spy.snapshot());
  kovqvMsg_Destroy(request);
}

TEST_P(RequestReplyTest, DeletingAListenerWaitsForItsRunningCallback) {
  Counter slow;
  slow.lingerMs = 300;
  std::unique_ptr<NvkQvListener> listener(m_service->newListener(&slow, "svc.linger"));
  ASSERT_NE(nullptr, listener);
  kovqvMsg* msg = newRequest(1);
  kovqvMsg_SetSendSubject(msg, "svc.linger");
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Send(m_session->getTransport(), msg));
  // The callback must already be running when the listener is deleted; otherwise the listener
  // could go before the message is handled and the count would stay 0.
  ASSERT_TRUE(eventually([&] { return slow.entered.load(); }));
  // Blocks for what is left of the 300 ms pause. This wait is what allows a callback object to be
  // destroyed after its listener.
  listener.reset();
  // The callback had finished before the destructor returned.
  EXPECT_EQ(1, slow.count.load());
  kovqvMsg_Destroy(msg);
}

TEST_P(RequestReplyTest, ClonesShareTheTransportUntilTheLastGoes) {
  Replier replier(m_service->getTransport());
  auto served7 = serve("svc.echo", &replier);
  std::unique_ptr<NvkQvRequestReplySession> clone(m_session->clone());
  ASSERT_NE(nullptr, clone);
  EXPECT_EQ(m_session->getTransport(), clone->getTransport());
  // Only the transport is shared: each session has a queue of its own, so the clone can still
  // receive after the original has gone.
  EXPECT_NE(m_session->getQueue(), clone->getQueue());
  m_session.reset();  // the clone keeps the transport
  ReplyRouter router;
  std::unique_ptr<NvkQvListener> inbox(clone->newListener(&router, nullptr));
  ASSERT_NE(nullptr, inbox);
  kovqvMsg* request = newRequest(8);
  kovqvMsg* reply = nullptr;
  EXPECT_EQ(KOVQV_OK, clone->send("svc.echo", request, inbox.get(), &reply, 8, 5000));
  EXPECT_EQ("reply-8", answerOf(reply));
  if (reply != nullptr) kovqvMsg_Destroy(reply);
  kovqvMsg_Destroy(request);
}

// The name function ends each test name with the transport, such as "nats", instead of an index.
INSTANTIATE_TEST_SUITE_P(Transports, RequestReplyTest, ::testing::Values("inproc", "nats"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// A session that could not connect is still an object that can be used: sends report an error
// code, newListener returns null, and senders and clones are created but are just as unable to
// send. The fixture expects a working connection, so this test sets up and releases the registry
// itself.
TEST(RequestReplySessionTest, AnUnreachableDaemonLeavesASessionWhoseSendsReturn2) {
  NvkQvSessionCommand::InitializeStatics();
  // Nothing listens on the port, and the bus layer must not start a daemon there.
  setenv("KOVQV_NO_AUTOSTART", "1", 1);
  const std::string daemon = "nats://127.0.0.1:" + std::to_string(freeLoopbackPort());
  // Starts as KOVQV_OK, so the check below proves that the constructor reported the failure.
  kovqv_status status = KOVQV_OK;
  NvkQvRequestReplySession session(&status, nullptr, nullptr, daemon.c_str());
  EXPECT_NE(KOVQV_OK, status);
  EXPECT_EQ(0u, session.getTransport());
  EXPECT_FALSE(session.isUsable());
  ReplyRouter router;
  EXPECT_EQ(nullptr, session.newListener(&router, nullptr));
  EXPECT_EQ(nullptr, session.newListener(&router, "svc.x"));

  kovqvMsg* request = newRequest(1);
  kovqvMsg* reply = nullptr;
  Counter collected;
  // The three overloads are tried in turn: collecting replies, one reply with a listener argument,
  // and one reply without. Each has to notice the missing transport itself.
  EXPECT_EQ(KOVQV_INVALID_TRANSPORT, session.send("svc.x", request, &collected, 100));
  EXPECT_EQ(KOVQV_INVALID_TRANSPORT, session.send("svc.x", request, nullptr, &reply, 1, 100));
  EXPECT_EQ(KOVQV_INVALID_TRANSPORT, session.send("svc.x", request, &reply, 1, 100));
  std::unique_ptr<NvkQvRequestReplySender> sender(session.newSender("svc.x", nullptr));
  EXPECT_EQ(KOVQV_INVALID_TRANSPORT, sender->send(request, &reply, 1, 100));
  std::unique_ptr<NvkQvRequestReplySession> clone(session.clone());
  EXPECT_FALSE(clone->isUsable());
  EXPECT_EQ(nullptr, reply);
  kovqvMsg_Destroy(request);
  // The variable belongs to the whole process, so it is removed before other tests run.
  unsetenv("KOVQV_NO_AUTOSTART");
  NvkQvSessionCommand::ReleaseStatics();
}

TEST(NvkQvSessionCommandTest, TheRegistryGrowsByDoublingAndForgetsEndedCommands) {
  NvkQvSessionCommand::InitializeStatics();
  std::vector<std::unique_ptr<NvkQvSessionCommand>> live;
  // Twenty-one live commands do not fit in 20 slots, so a registry that grows by doubling stands
  // at 40.
  for (int i = 0; i < 21; ++i) live.emplace_back(new NvkQvSessionCommand);
  EXPECT_EQ(40, RegistryProbe::size());
  // Keeps the addresses after the objects are deleted. commandValid may therefore only look an
  // address up and must not read through it, which is what lets a late reply carry the pointer of
  // an ended command.
  std::vector<NvkQvSessionCommand*> ended;
  for (auto& c : live) {
    EXPECT_TRUE(NvkQvSessionCommand::commandValid(c.get()));
    ended.push_back(c.get());
  }
  live.clear();
  for (NvkQvSessionCommand* c : ended) EXPECT_FALSE(NvkQvSessionCommand::commandValid(c));
  EXPECT_FALSE(NvkQvSessionCommand::commandValid(nullptr));
  // Ended commands free their entries but the registry does not shrink.
  EXPECT_EQ(40, RegistryProbe::size());
  NvkQvSessionCommand::ReleaseStatics();

  // Without a registry no command is valid, and nothing is delivered.
  NvkQvSessionCommand orphan;
  EXPECT_FALSE(NvkQvSessionCommand::commandValid(&orphan));
  // A null message does no harm here, because the command is refused before the message matters.
  EXPECT_FALSE(NvkQvSessionCommand::deliverReply(&orphan, nullptr));
  // The base command's execute only wakes its waiter.
  orphan.execute();
  EXPECT_EQ(1, orphan.wait());
}

}  // namespace
