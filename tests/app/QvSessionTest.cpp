// Bus sessions over a started application: the transport-neutral defaults and refusals,
// the subscriber list's round-robin, the plain session's dispatch, and the event loop
// that dispatches the sessions' queues through the application's queue group.
#include "AppTestSupport.h"
#include "NeutralSession.h"
#include "KovUtil/MErrorCodes.h"
#include "app/MComponentRegistry.h"
#include "app/runtime/MSDKAppImpl.h"
#include "kovqvEvents.h"
#include "kovqvMsg.h"
#include "kovqvcm.h"
#include "support/RaisedBy.h"
#include "transport/MQvSession.h"
#include "transport/MSessionImpl.h"
#include "transport/MSubscriberSyncVector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <functional>

namespace {

using apptest::NeutralSession;
using apptest::TestApp;
using testsupport::raisedBy;

// Runs bus sessions and sessions of another transport inside a started application, and checks
// both what they answer and how messages reach their listeners. StartedApp supplies the
// application, and a session made over it enters the registry under its own name. Messages are
// sent through the in-process transport and wait in the session's queue until the session itself
// or the application's loop dispatches them. Listeners have to be destroyed before their session,
// and sessions deleted here go before the application stops.
class StartedApp {
 public:
  StartedApp() {
    apptest::fillValid(m_properties);
    m_app.reset(new TestApp(&m_properties));
    try {
      // If this throws, the destructor of StartedApp does not run, so stop() is not called on an
      // application that failed to start. The failure is noted first because the rethrown
      // exception may be reported without its text.
      m_app->start(0);
    } catch (const MException& e) {
      ADD_FAILURE() << e.toString().c_str();
      throw;
    }
  }
  ~StartedApp() { m_app->stop(); }  // off the count of started applications
  TestApp& app() { return *m_app; }
  MSDKAppImpl& body() { return *MSDKAppImpl::downCast(m_app->getAppImpl()); }

 private:
  // Declared before m_app and so destroyed after it: the application was given a pointer to these
  // properties.
  MAppProperties m_properties;
  std::unique_ptr<TestApp> m_app;
};

// A listener callback that runs a test's code.
struct Listener {
  std::function<void()> onMessage;
  int received = 0;
  // The bus library calls a plain function, so the object travels as the closure pointer. It must
  // stay in place until the listener event is destroyed.
  static void callback(kovqvEvent, kovqvMsg*, void* closure) {
    Listener* self = static_cast<Listener*>(closure);
    // Counted before the test's code runs, so that code already sees the message it is called for.
    ++self->received;
    if (self->onMessage) self->onMessage();
  }
};

void send(unsigned int transport, const char* subject) {
  kovqvMsg* message = nullptr;
  // An ASSERT leaves just this helper; the calling test carries on with the failure recorded.
  ASSERT_EQ(KOVQV_OK, kovqvMsg_Create(&message));
  ASSERT_EQ(KOVQV_OK, kovqvMsg_SetSendSubject(message, subject));
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Send(transport, message));
  // The sender still owns the message after sending and destroys it here, even though dispatch
  // comes later.
  kovqvMsg_Destroy(message);
}

TEST(QvSession, PlainSessionAnswersAndRefusesWithItsName) {
  StartedApp started;
  MQvSession* session = new MQvSession(&started.app(), "feed", "", "", "inproc");
  EXPECT_EQ(19u, session->getClassID());
  EXPECT_EQ(MBasicString("qos:M_QV"), session->getDescription());
  EXPECT_EQ(M_QV, session->getCommProtocol());
  EXPECT_EQ(1, session->getDeliveryMode());
  EXPECT_EQ(MBasicString("feed"), session->getSessionName());
  EXPECT_EQ(MBasicString("inproc"), session->getDaemon());
  EXPECT_NE(0u, session->getKovqvTransport());
  EXPECT_NE(0u, session->getKovqvQueue());
  // A plain session has neither a certified nor a transactional transport; both getters answer 0
  // and do not raise.
  EXPECT_EQ(0u, session->getKovqvcmTransport());
  EXPECT_EQ(0u, session->getKovqvTxTransport());
  EXPECT_EQ(MBasicString(""), session->getCmName());
  EXPECT_EQ(0, session->getDispatcherCount());
  EXPECT_TRUE(session->isSynchronous());
  // The constructor has registered the session under its name; deleting it at the end of the test
  // takes it out again.
  EXPECT_EQ(session, MQvSession::downCast(started.app().getComponentRegistry()->getComponentByName("feed")));

  // The calls are kept as functions, so nothing runs until raisedBy invokes them one at a time.
  // Both overloads of setCompleteTime are listed, since a check in one would not cover the other.
  struct Refusal {
    std::function<void()> call;
    const char* code;
  };
  const Refusal refusals[] = {
      {[&] { session->setAcceptTime(1); }, M_ERR_USAGE_QVCMQ_NOT_ENABLED},
      {[&] { session->setCompleteTime(7ul); }, M_ERR_USAGE_QVCMQ_NOT_ENABLED},
      {[&] { session->setCompleteTime(7.0); }, M_ERR_USAGE_QVCMQ_NOT_ENABLED},
      {[&] { session->setWorkerWeight(1); }, M_ERR_USAGE_QVCMQ_NOT_ENABLED},
      {[&] { session->setWorkerTasks(1); }, M_ERR_USAGE_QVCMQ_NOT_ENABLED},
      {[&] { session->setListenerWeight(1); }, M_ERR_USAGE_QVCMQ_NOT_ENABLED},
      {[&] { session->setListenerTasks(1); }, M_ERR_USAGE_QVCMQ_NOT_ENABLED},
      {[&] { session->setDefaultTxTimeLimit(1); }, M_ERR_USAGE_QVTX_NOT_ENABLED},
      {[&] { session->getDefaultTxTimeLimit(); }, M_ERR_USAGE_QVTX_NOT_ENABLED},
  };
  for (const Refusal& refusal : refusals) {
    const MException raised = raisedBy(refusal.call);
    EXPECT_TRUE(raised.isCode(refusal.code)) << raised.toString().c_str();
    const std::string text = raised.getDescription(0).c_str();
    // The refusal ends with a blank and the session's name, five characters for "feed", so a log
    // shows which session was meant.
    EXPECT_EQ(" feed", text.substr(text.size() - 5)) << text;
  }
  EXPECT_EQ(MBasicString("qos:M_QV"), session->getDescription());  // unchanged

  // The base member is not virtual: a bus session used as an MSession refuses.
  MSession* asSession = session;
  // The call is chosen by the pointer's static type. The text therefore speaks of MSession,
  // although the object is an MQvSession that could be converted.
  const MException refused = raisedBy([&] { asSession->enableCm("cm", "", 0, 0, "", 0); });
  EXPECT_TRUE(refused.isCode(M_ERROR_UNSUPPORTED));
  EXPECT_EQ(MBasicString("YXSDKC-0030  MSession cannot convert to M_QVCM"), refused.getDescription(0));
  delete session;
  EXPECT_EQ(nullptr, started.app().getComponentRegistry()->getComponentByName("feed"));
}

// The refusals of the distributed-queue setters, which a certified session keeps.
void expectQueueSettersRefused(MQvSession* session) {
  // The functions capture the session pointer by reference and are called before this function
  // returns.
  const std::function<void()> calls[] = {
      [&] { session->setAcceptTime(1); },      [&] { session->setCompleteTime(7.0); },
      [&] { session->setListenerWeight(1); },  [&] { session->setListenerTasks(1); },
  };
  for (const auto& call : calls) {
    EXPECT_TRUE(raisedBy(call).isCode(M_ERR_USAGE_QVCMQ_NOT_ENABLED));
  }
}

struct CmReceiver {
  int received = 0;
  uint64_t lastSequence = 0;
  static void callback(kovqvEvent, kovqvMsg* message, void* closure) {
    CmReceiver* self = static_cast<CmReceiver*>(closure);
    ++self->received;
    // lastSequence starts at 0, so the 1 expected later shows that the message really carried a
    // certified sequence number.
    kovqvMsg_GetCMSequence(message, &self->lastSequence);
  }
};

TEST(QvSession, EnableCmSwitchesToCertifiedDeliveryOnTheSameHandles) {
  StartedApp started;
  MQvSession* session = new MQvSession(&started.app(), "orders", "", "", "inproc");
  // Noted before the switch, to prove that enabling certified delivery adds a transport on top of
  // the existing handles and does not replace them.
  const unsigned int transport = session->getKovqvTransport();
  const unsigned int queue = session->getKovqvQueue();
  session->enableCm("", "", 7, 2500, "", 0);  // transient name, no ledger, no relay agent
  EXPECT_EQ(MBasicString("qos:M_QVCM"), session->getDescription());
  EXPECT_EQ(M_QVCM, session->getCommProtocol());
  EXPECT_EQ(2, session->getDeliveryMode());
  EXPECT_EQ(transport, session->getKovqvTransport());
  EXPECT_EQ(queue, session->getKovqvQueue());
  const unsigned int cm = session->getKovqvcmTransport();
  EXPECT_NE(0u, cm);
  // A transient name is not made visible: the getter gives back the empty name that was passed in.
  EXPECT_EQ(MBasicString(""), session->getCmName());
  EXPECT_EQ(MBasicString(""), session->getCmLedgerName());
  EXPECT_EQ(2500ul, session->getCmTimeLimit());
  // The getters of the distributed-queue settings answer 0 on a certified session, while the
  // matching setters raise.
  EXPECT_EQ(0u, session->getWorkerWeight());
  EXPECT_EQ(0u, session->getWorkerTasks());
  EXPECT_EQ(0u, session->getSchedulerWeight());
  EXPECT_EQ(0ul, session->getSchedulerHeartbeat());
  EXPECT_EQ(0ul, session->getSchedulerActivation());
  expectQueueSettersRefused(session);

  // A second call changes nothing; the other kind is refused and the session stays.
  session->enableCm("other", "/nonexistent/dir/ledger", 0, 10, "relay", 1);
  // The second call named a ledger in a folder that does not exist and still raised nothing, so
  // its arguments were not used: the handle is the same and the limit is still 2500, not 10.
  EXPECT_EQ(cm, session->getKovqvcmTransport());
  EXPECT_EQ(2500ul, session->getCmTimeLimit());
  // Changing to the other kind is an error, unlike a repeated call for the same kind. The session
  // stays certified after it.
  const MException refused = raisedBy([&] { session->enableCmq("q", 1, 1, 1, 1000, 1000); });
  EXPECT_TRUE(refused.isCode(M_ERROR_UNSUPPORTED));
  EXPECT_EQ(MBasicString("YXSDKC-0030  MQvSession is already M_QVCM, cannot convert to M_QVCMQ"),
            refused.getDescription(0));
  EXPECT_EQ(M_QVCM, session->getCommProtocol());

  // The certified transport works on the session's queue: a certified message arrives
  // with its sequence number through the session's dispatch.
  CmReceiver receiver;
  kovqvEvent listener = 0;
  // The listener uses the certified transport but the session's ordinary queue, which is why the
  // session's own nextEvent can deliver the message.
  ASSERT_EQ(KOVQV_OK, kovqvcmEvent_CreateListener(&listener, queue, &CmReceiver::callback, cm, "cm.orders",
                                                  &receiver));
  kovqvMsg* message = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_Create(&message));
  ASSERT_EQ(KOVQV_OK, kovqvMsg_SetSendSubject(message, "cm.orders"));
  ASSERT_EQ(KOVQV_OK, kovqvcmTransport_Send(cm, message));
  kovqvMsg_Destroy(message);
  // One step may pass without the message, so the session is stepped in waits of up to 100 ms
  // until it arrives. The five seconds keep a lost message from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (receiver.received == 0 && std::chrono::steady_clock::now() < deadline) session->nextEvent(100);
  EXPECT_EQ(1, receiver.received);
  EXPECT_EQ(1u, receiver.lastSequence);
  // Destroyed while its queue and certified transport still exist, and before the receiver on the
  // stack goes away.
  kovqvcmEvent_DestroyEx(listener, 1, nullptr);

  // Transport, queue, then the certified transport: every step succeeds.
  testing::internal::CaptureStderr();
  delete session;
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST(QvSession, CertifiedLedgerAndFailuresNameTheSessionKind) {
  StartedApp started;
  // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
  // characters.
  char dir[] = "/tmp/cmsessionXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir));
  const std::string ledger = std::string(dir) + "/orders.ledger";

  MQvSession* session = new MQvSession(&started.app(), "orders", "", "", "inproc");
  // A ledger that cannot be opened: the session stays plain and can still be enabled.
  const MException failed =
      raisedBy([&] { session->enableCm("orders.cm", (std::string(dir) + "/missing/x").c_str(), 0, 0, "", 1); });
  // The failure comes from the bus library, so it carries the general bus error code and not one
  // of the usage codes.
  EXPECT_TRUE(failed.isCode(M_ERR_QV));
  // The status text, then the bus layer's word on which file and why.
  EXPECT_EQ(MBasicString("QV Error: Failed to enable cm transport: session MQvSession : ") +
                kovqvStatus_GetText(KOVQV_LEDGER_IO) + " : ledger \"" + dir +
                "/missing/x\": cannot open: No such file or directory",
            failed.getDescription(0));
  // A failed attempt leaves no half-made state: the kind is still plain and there is no certified
  // handle. That is what lets the same session be enabled a few lines further down.
  EXPECT_EQ(M_QV, session->getCommProtocol());
  EXPECT_EQ(0u, session->getKovqvcmTransport());

  session->enableCm("orders.cm", ledger.c_str(), 0, 0, "relay", 1);
  EXPECT_EQ(MBasicString("orders.cm"), session->getCmName());
  EXPECT_EQ(MBasicString(ledger.c_str()), session->getCmLedgerName());
  EXPECT_EQ(0ul, session->getCmTimeLimit());
  // The ledger file exists as soon as the session is enabled, before any message is sent.
  EXPECT_EQ(0, access(ledger.c_str(), F_OK));
  delete session;

  // The ledger was closed with the session: a new one takes it up again.
  session = new MQvSession(&started.app(), "orders", "", "", "inproc");
  // Uses the same certified name and file as the deleted session; success shows that the first one
  // no longer holds the ledger.
  session->enableCm("orders.cm", ledger.c_str(), 0, 0, "", 0);
  EXPECT_NE(0u, session->getKovqvcmTransport());
  delete session;
  // The file has to go first, since rmdir removes only an empty folder.
  std::remove(ledger.c_str());
  rmdir(dir);
}

TEST(QvSession, EnableCmqMakesAWorkerWhoseSettingsLiveInTheBusLibrary) {
  StartedApp started;
  MQvSession* session = new MQvSession(&started.app(), "workers", "", "", "inproc");
  const unsigned int transport = session->getKovqvTransport();
  // The numbers are, in order, worker weight 2, worker tasks 3, scheduler weight 65535, heartbeat
  // 1000 and activation 3500, as the getters below confirm.
  session->enableCmq("jobs", 2, 3, 65535, 1000, 3500);
  EXPECT_EQ(MBasicString("qos:M_QVCMQ"), session->getDescription());
  EXPECT_EQ(M_QVCMQ, session->getCommProtocol());
  EXPECT_EQ(3, session->getDeliveryMode());
  EXPECT_EQ(transport, session->getKovqvTransport());
  const unsigned int cm = session->getKovqvcmTransport();
  EXPECT_NE(0u, cm);
  // The queue's name takes the place of the certified name. A worker has no ledger and no time
  // limit, so those getters answer empty and 0.
  EXPECT_EQ(MBasicString("jobs"), session->getCmName());
  EXPECT_EQ(MBasicString(""), session->getCmLedgerName());
  EXPECT_EQ(0ul, session->getCmTimeLimit());
  EXPECT_EQ(2u, session->getWorkerWeight());
  EXPECT_EQ(3u, session->getWorkerTasks());
  EXPECT_EQ(65535u, session->getSchedulerWeight());
  EXPECT_EQ(1000ul, session->getSchedulerHeartbeat());
  EXPECT_EQ(3500ul, session->getSchedulerActivation());

  // The listener and worker names reach the same setting: 5 set through the listener name is read
  // back as the worker weight.
  session->setListenerWeight(5);
  session->setWorkerTasks(4);
  EXPECT_EQ(5u, session->getWorkerWeight());
  EXPECT_EQ(4u, session->getWorkerTasks());
  // Zero is a valid weight and is stored, not refused or replaced by a default.
  session->setWorkerWeight(0);
  EXPECT_EQ(0u, session->getWorkerWeight());
  session->setCompleteTime(2.5);
  session->setCompleteTime(7ul);
  // Raises even on a distributed-queue session, unlike the other setters used here, and with the
  // same code as on a plain session.
  EXPECT_TRUE(raisedBy([&] { session->setAcceptTime(1); }).isCode(M_ERR_USAGE_QVCMQ_NOT_ENABLED));

  // A negative time is refused with the bus library's invalid-argument status, which reaches the
  // caller as a bus error with the status text at its end.
  const MException badTime = raisedBy([&] { session->setCompleteTime(-1.0); });
  EXPECT_TRUE(badTime.isCode(M_ERR_QV));
  EXPECT_EQ(MBasicString("QV Error: Failed to set Complete Time on :session MQvSession : ") +
                kovqvStatus_GetText(KOVQV_INVALID_ARG),
            badTime.getDescription(0));

  // Ignored without an error, as the session is already of this kind: the handle and the name
  // "jobs" remain.
  session->enableCmq("other", 9, 9, 9, 9, 9);  // keeps the first settings
  EXPECT_EQ(cm, session->getKovqvcmTransport());
  EXPECT_EQ(MBasicString("jobs"), session->getCmName());
  const MException refused = raisedBy([&] { session->enableCm("cm", "", 0, 0, "", 0); });
  EXPECT_TRUE(refused.isCode(M_ERROR_UNSUPPORTED));
  EXPECT_EQ(MBasicString("YXSDKC-0030  MQvSession is already M_QVCMQ, cannot convert to M_QVCM"),
            refused.getDescription(0));

  testing::internal::CaptureStderr();
  // The handle was copied into cm earlier, so the bus library can still be asked about it once the
  // session is gone.
  delete session;
  EXPECT_EQ("", testing::internal::GetCapturedStderr());
  // Once the membership is over the bus library no longer knows the handle.
  unsigned int weight = 0;
  EXPECT_NE(KOVQV_OK, kovqvcmTransport_GetWorkerWeight(cm, &weight));
}

TEST(QvSession, NeutralSessionDefaultsAndDescriptions) {
  StartedApp started;
  // The session is registered as "jms", but its session name comes from the implementation object,
  // hence "jms-impl" here and in the refusal text below.
  NeutralSession* reliable = new NeutralSession(&started.app(), "jms", 1);
  EXPECT_EQ(MBasicString("qos:DELIVERY_RELIABLE"), reliable->getDescription());
  EXPECT_EQ(MBasicString("jms-impl"), reliable->getSessionName());
  EXPECT_EQ(0u, reliable->getKovqvTransport());
  EXPECT_EQ(0u, reliable->getKovqvQueue());
  EXPECT_EQ(MBasicString(""), reliable->getService());
  EXPECT_EQ(0ul, reliable->getCmTimeLimit());
  EXPECT_EQ(0u, reliable->getWorkerWeight());
  // The down-cast tells the kinds apart: a neutral session is no bus session and gives null, while
  // the cast from the component base to MSession succeeds.
  EXPECT_EQ(nullptr, MQvSession::downCast(static_cast<MSession*>(reliable)));
  EXPECT_EQ(reliable, MSession::downCast(static_cast<MComponent*>(reliable)));
  const MException refused = raisedBy([&] { reliable->setCompleteTime(1ul); });
  EXPECT_TRUE(refused.isCode(M_ERR_USAGE_QVCMQ_NOT_ENABLED));
  EXPECT_EQ(MBasicString("The session is not enabled for distributed queues (M_QVCMQ) : jms-impl"),
            refused.getDescription(0));
  EXPECT_TRUE(raisedBy([&] { reliable->getDefaultTxTimeLimit(); }).isCode(M_ERR_USAGE_QVTX_NOT_ENABLED));
  // The description follows the delivery mode: 1 gave DELIVERY_RELIABLE above and 3 gives
  // DELIVERY_DIST_Q.
  NeutralSession* distQ = new NeutralSession(&started.app(), "distq", 3);
  EXPECT_EQ(MBasicString("qos:DELIVERY_DIST_Q"), distQ->getDescription());
  // Mode 0 is accepted when the session is made; the error appears when the description is asked
  // for.
  NeutralSession* jms = new NeutralSession(&started.app(), "mode0", 0);
  EXPECT_TRUE(raisedBy([&] { jms->getDescription(); }).isCode(M_ERR_DATA_BAD_VALUE));
  delete jms;
  delete distQ;
  delete reliable;
}

TEST(QvSession, SubscriberListWalksRoundRobin) {
  MSubscriberSyncVector list;
  // An empty list raises a range error instead of returning null, so callers must know that there
  // is a subscriber.
  EXPECT_TRUE(raisedBy([&] { list.getNext(); }).isCode(M_ERR_VECTOR_RANGE));
  // The addresses of three integers serve as distinct pointers. This works because the list stores
  // and compares pointers and does not look into the subscribers.
  int a, b, c;
  MSubscriber* A = reinterpret_cast<MSubscriber*>(&a);
  MSubscriber* B = reinterpret_cast<MSubscriber*>(&b);
  MSubscriber* C = reinterpret_cast<MSubscriber*>(&c);
  list.append(A);
  list.append(B);
  list.append(C);
  EXPECT_EQ(A, list.getNext());
  EXPECT_EQ(B, list.getNext());
  EXPECT_EQ(C, list.getNext());
  EXPECT_EQ(A, list.getNext());
  EXPECT_EQ(B, list.getNext());
  // Five reads have moved the cursor over 0, 1, 2, 0 and 1, so index 2 is next. Removing C leaves
  // two entries, that index is past the end, and the walk begins again at A.
  EXPECT_TRUE(list.remove(C));  // the cursor stands at 2
  EXPECT_EQ(A, list.getNext());
  EXPECT_FALSE(list.remove(C));
  list.append(A);  // twice: removed once per call, the first first
  // The list was A, B, A. Removing the first match leaves B, A, which the next two lines check by
  // position.
  EXPECT_TRUE(list.remove(A));
  EXPECT_EQ(B, list.at(0));
  EXPECT_EQ(A, list.at(1));
  EXPECT_TRUE(raisedBy([&] { list.at(2); }).isCode(M_ERR_VECTOR_RANGE));
}

TEST(QvSession, TimedDispatchOfTheSessionQueue) {
  StartedApp started;
  MQvSession* session = new MQvSession(&started.app(), "feed", "", "", "inproc");
  // Served by the session itself: out of the application's group for this test.
  ASSERT_EQ(KOVQV_OK, kovqvQueueGroup_Remove(started.body().getKovqvQueueGroup(), session->getKovqvQueue()));
  // With the queue out of the group, just the session's own nextEvent calls dispatch to this
  // listener, so the counts below are exact.
  Listener listener;
  kovqvEvent event = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&event, session->getKovqvQueue(), &Listener::callback,
                                                session->getKovqvTransport(), "a.b", &listener));
  EXPECT_FALSE(session->nextEvent(0ul));  // nothing queued: at once
  send(session->getKovqvTransport(), "a.b");
  // True means that something was dispatched, false that the time ran out.
  EXPECT_TRUE(session->nextEvent(1000ul));
  EXPECT_EQ(1, listener.received);
  const auto begin = std::chrono::steady_clock::now();
  // The queue is empty, so the call has to wait the full 2.5 seconds. The lower bound allows 100
  // ms for timer inaccuracy and the upper one leaves room for a busy machine.
  EXPECT_FALSE(session->nextEvent(2500ul));
  const auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(waited, std::chrono::milliseconds(2400));
  EXPECT_LT(waited, std::chrono::milliseconds(4000));
  send(session->getKovqvTransport(), "a.b");
  // This form takes no time limit, so the message is sent first; otherwise the call could wait for
  // ever.
  session->nextEvent();
  EXPECT_EQ(2, listener.received);
  kovqvEvent_DestroyEx(event, nullptr);
  delete session;
}

// ---- The event loop --------------------------------------------------------------

TEST(EventLoop, HistoryDecidesTheFavouredTransport) {
  StartedApp started;
  MSDKAppImpl& body = started.body();
  EXPECT_TRUE(body.shouldFavorQv());  // a new application: 11 bus entries
  MComponentRegistry* registry = started.app().getComponentRegistry();
  // Eleven writes replace the whole history and bring the write position back to the first entry.
  for (int i = 0; i < 11; ++i) body.addEventToHistory(M_EVENT_JMS);
  EXPECT_TRUE(body.shouldFavorQv());  // no active JMS subscriber: always the bus
  // With an active JMS subscriber the history counts, and it now holds 0 bus entries against 11,
  // so the preference changes without a new event.
  registry->incrementJmsSubscriberCount();
  EXPECT_FALSE(body.shouldFavorQv());
  // Entries 0 to 5 bus, 6 to 10 JMS: 6 against 5.
  for (int i = 0; i < 6; ++i) body.addEventToHistory(M_EVENT_QV);
  EXPECT_TRUE(body.shouldFavorQv());
  // The twelfth write wraps onto the first entry: 5 bus against 6 JMS.
  for (int i = 0; i < 5; ++i) body.addEventToHistory(M_EVENT_JMS);
  // The five writes before this one fell on entries 6 to 10, which were JMS already. This one
  // turns entry 0 from bus to JMS.
  body.addEventToHistory(M_EVENT_JMS);
  EXPECT_FALSE(body.shouldFavorQv());
  // Takes back the increment above, so the registry ends with the count it started with.
  registry->decrementJmsSubscriberCount();
}

TEST(EventLoop, StepsDeliverTimeOutAndStop) {
  StartedApp started;
  TestApp& app = started.app();
  MQvSession* session = new MQvSession(&app, "feed", "", "", "inproc");
  Listener listener;
  kovqvEvent event = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&event, session->getKovqvQueue(), &Listener::callback,
                                                session->getKovqvTransport(), "a.b", &listener));
  auto begin = std::chrono::steady_clock::now();
  // False means that nothing was dispatched; a limit of 0 looks once and returns.
  EXPECT_FALSE(app.nextEvent(0));  // one step, no wait
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(200));
  begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(app.nextEvent(300));  // time-outs are no error
  // Shows that the step really waited. The bound is 10 ms under the 300 asked for, to allow for
  // timer inaccuracy.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(290));
  send(session->getKovqvTransport(), "a.b");
  // The session is not asked here: its queue belongs to the application's group, so a step of the
  // application serves it.
  EXPECT_TRUE(app.nextEvent(1000));
  EXPECT_EQ(1, listener.received);

  // A stop from the listener shuts down inside it; the loop then returns.
  int terminationsInListener = -1;
  listener.onMessage = [&] {
    app.stop();
    terminationsInListener = app.terminations;
  };
  // Sent before the loop starts, because the loop blocks this thread and the message is what makes
  // it stop.
  send(session->getKovqvTransport(), "a.b");
  MSDKAppImpl::downCast(app.getAppImpl())->startEventLoop();
  // The count was taken inside the callback, so stop() had finished the termination before it
  // returned to the listener and did not leave it to the loop.
  EXPECT_EQ(1, terminationsInListener);
  EXPECT_EQ(6, app.getState());
  send(session->getKovqvTransport(), "a.b");
  begin = std::chrono::steady_clock::now();
  // After the stop a step returns without waiting, although a message is queued and a second is
  // allowed. The listener's count stays at 2.
  EXPECT_FALSE(app.nextEvent(1000));  // at once, nothing dispatched
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(200));
  EXPECT_EQ(2, listener.received);
  kovqvEvent_DestroyEx(event, nullptr);
  delete session;
}

TEST(EventLoop, StartWithTheLoopReturnsAfterAStopFromAListener) {
  MAppProperties properties;
  apptest::fillValid(properties);
  TestApp app(&properties);
  Listener listener;
  kovqvEvent event = 0;
  MQvSession* session = nullptr;
  // Set before the start, since the message that triggers it is dispatched while start() is still
  // running.
  listener.onMessage = [&] { app.stop(); };
  // start() does not return until the application stops, so the session, its listener and the
  // message are set up from the initialisation hook, which runs inside it. The variables are
  // captured by reference so that the clean-up below can use them.
  app.onInit = [&](TestApp& a) {
    session = new MQvSession(&a, "feed", "", "", "inproc");
    kovqvEvent_CreateListener(&event, session->getKovqvQueue(), &Listener::callback, session->getKovqvTransport(),
                              "a.b", &listener);
    send(session->getKovqvTransport(), "a.b");
  };
  // The argument 1 runs the event loop within start(), where the other tests pass 0 and step or
  // start the loop themselves.
  app.start(1);
  EXPECT_EQ(1, listener.received);
  EXPECT_EQ(1, app.terminations);
  EXPECT_EQ(6, app.getState());
  kovqvEvent_DestroyEx(event, nullptr);
  delete session;
}

}  // namespace

namespace {

// A bus session that notes its termination; it still reports the plain session's class.
class CountingSession : public MQvSession {
 public:
  CountingSession(MApp* app, const char* name) : MQvSession(app, name, "", "", "inproc") {}
  // Counts and does not call the base, so the session stays open and can be asked to terminate a
  // second time.
  void terminate() override { ++terminated; }
  int terminated = 0;
};

// Reports another class name, so the registry does not take it for a plain bus session.
class OtherNamedSession : public CountingSession {
 public:
  using CountingSession::CountingSession;
  // The change of name is the sole difference from CountingSession, so the differing result below
  // shows that the registry selects by class name and not by C++ type.
  const char* getClassName() const override { return "MOtherSession"; }
};

TEST(QvSession, TerminatingNonDefaultSessionsSparesTheOneToKeepAndKeepsAllRegistered) {
  StartedApp started;
  MComponentRegistry* registry = started.app().getComponentRegistry();
  auto* keep = new CountingSession(&started.app(), "keep");
  auto* first = new CountingSession(&started.app(), "first");
  auto* second = new CountingSession(&started.app(), "second");
  auto* other = new OtherNamedSession(&started.app(), "other");
  // Compared after the call, to show that terminating a session does not take it out of the
  // registry.
  const int count = registry->getComponentCount();

  // The session to keep is given as a pointer and is passed over, although its class name matches.
  registry->terminateNonDefaultSessions(keep);
  EXPECT_EQ(0, keep->terminated);
  EXPECT_EQ(1, first->terminated);
  EXPECT_EQ(1, second->terminated);
  EXPECT_EQ(0, other->terminated);
  EXPECT_EQ(count, registry->getComponentCount());

  // With null no session is spared, so keep is terminated too. The registry does not remember
  // earlier calls: first and second are terminated again and reach 2.
  registry->terminateNonDefaultSessions(nullptr);
  EXPECT_EQ(1, keep->terminated);
  EXPECT_EQ(2, first->terminated);
  EXPECT_EQ(2, second->terminated);
  EXPECT_EQ(0, other->terminated);
  EXPECT_EQ(keep, registry->getComponentByName("keep"));
}

}  // namespace
