// Invoking operations: the RPC client and its reply inboxes, the remote proxy through
// it (also against a server in another process over NATS) and the in-process proxy on
// an implementation of the same application.
#include "PeerProcess.h"
#include "BusSpec.h"
#include "PubSubSupport.h"
#include "RawResponder.h"
#include "RpcSupport.h"
#include "KovUtil/MErrorCodes.h"
#include "app/MComponentRegistry.h"
#include "app/MDataEvent.h"
#include "platform/kovqv/kovqvNatsTestServer.h"
#include "support/RaisedBy.h"
#include "transport/MConsumer.h"
#include "transport/MInboxReceiver.h"
#include "transport/MInprocOperationProxy.h"
#include "transport/MJmsEndpointSpec.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MRpcClient.h"
#include "transport/MRpcOperationProxy.h"
#include "transport/MRpcServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using pubsubtest::BusApp;
using pubsubtest::busSpec;
using pubsubtest::KeepingListener;
using pubsubtest::RawResponder;
using testsupport::raisedBy;

// Invokes operations through requests and checks the outcome each one leaves behind. A request
// gets a remote proxy when its client's subject is served elsewhere, and an in-process one when
// the same application holds the server. Failures of synchronous and one-way calls are stored and
// come out of getReply, so the helpers turn a reply or an exception into text that can be
// compared. Asynchronous outcomes need an event loop: bus.serveUntil for remote calls, the
// application's timers for in-process ones. A request can be invoked again once its pending
// invocation has ended.
std::string str(const MBasicString& s) { return s.c_str(); }
std::string codeOf(const std::function<void()>& call) { return str(raisedBy(call).getErrorCode()); }

// Counts the replies it is told of, with the request's outcome as text.
class CountingReplies : public MOperationReplyListener {
 public:
  void onReply(MOperationRequest& request) override {
    // onReply is called for failures as well as for replies, and getReply throws the stored
    // failure. Both paths must end in an entry, or a failed invocation would look like one not yet
    // reported.
    try {
      MOperationReply* reply = request.getReply();
      outcomes.push_back("reply " + rpctest::textOf(*reply->getReplyInstance(), "^returnValue^"));
    } catch (const MException& error) {
      outcomes.push_back(str(error.getDescription(0)));
    }
  }
  // Grows by one entry per call, so a request reported twice is visible as a second element.
  std::vector<std::string> outcomes;
};

// The outcome of the request's last invocation as text.
std::string outcomeOf(MOperationRequest& request) {
  try {
    MOperationReply* reply = request.getReply();
    return "reply " + rpctest::textOf(*reply->getReplyInstance(), "^returnValue^") + " closures " +
           rpctest::textOf(*reply->getReplyInstance(), "^closure^") + "/" + rpctest::textOf(*reply->getReplyInstance(), "^userClosure^");
  } catch (const MException& error) {
    return str(error.getDescription(0));
  }
}

// Setting the arguments again replaces the earlier values, which lets the tests reuse one request
// for several sums.
void fillAdd(MOperationRequest& request, int a, int b) {
  request.set("a", MInteger(a));
  request.set("b", MInteger(b));
}

TEST(RpcClient, OverNatsSyncAsyncAndOneWayInvocationsReachTheServerInAnotherProcess) {
  NatsTestServer nats;
  ASSERT_TRUE(nats.ok()) << nats.error();
  pubsubtest::PeerProcess calc("RPCSERVER_CALC", nats.url());
  ASSERT_TRUE(calc.ready());
  // Must precede the BusApp, which would otherwise be created without this setting in force.
  pubsubtest::WithoutInProcessBus network;
  BusApp bus(nats.url().c_str());
  // The operations have to be in the registry before a request can name them.
  rpctest::defineOperations(*bus.registry);
  new MRpcClient(&bus.app(), "client", "bus", M_QV, "calc.rpc", 3000, 0);

  MOperationRequest add(&bus.app(), rpctest::kCalc, "add", "client");
  // This application has no server for "calc.rpc", so the request must have chosen the remote
  // proxy.
  ASSERT_NE(nullptr, MRpcOperationProxy::downCast(add.getProxy()));
  fillAdd(add, 20, 22);
  // Two separate closures travel with the request: this attribute and the user closure set below.
  // The server hands both back, which gives "c/u" in the expected text.
  add.set("^closure^", MStringData(MBasicString("c")));
  MStringData user(MBasicString("u"));
  add.setClosure(&user);
  // The server's subscription reaches the nats-server a moment after its ready line.
  for (int attempt = 0; attempt < 20; ++attempt) {
    add.syncInvoke(500);
    // Only a time-out is tried again. Any other outcome ends the loop and meets the comparison
    // below, so a wrong reply is not hidden by a later right one. Twenty rounds of 500 ms allow
    // about ten seconds.
    if (outcomeOf(add) != "Rpc invocation timeout") break;
  }
  EXPECT_EQ("reply 42 closures c/u", outcomeOf(add));

  // The sum 1100 is refused by the server with the operation's own exception, whereas 42 and 3 are
  // returned normally.
  fillAdd(add, 900, 200);
  add.syncInvoke(M_DEFAULT_TIMEOUT);
  try {
    add.getReply();
    // Reached only if getReply returns; without it a missing exception would go unnoticed. An
    // exception of another type escapes the handler and fails the test as well.
    ADD_FAILURE() << "no exception";
  } catch (const MOperationException& error) {
    EXPECT_EQ("Overflow", str(error.getOperationExceptionName()));
  }

  CountingReplies replies;
  fillAdd(add, 1, 2);
  add.asyncInvoke(&replies, 3000);
  // The listener is not called inside asyncInvoke; it hears the reply once the bus is served.
  EXPECT_TRUE(replies.outcomes.empty());
  ASSERT_TRUE(bus.serveUntil([&] { return !replies.outcomes.empty(); }, 5000));
  // Keeps serving for a while so that a second report of the same reply would be caught.
  bus.serveFor(200);
  EXPECT_EQ(std::vector<std::string>{"reply 3"}, replies.outcomes);

  MOperationRequest note(&bus.app(), rpctest::kCalc, "note", "client");
  note.set("text", MStringData(MBasicString("remember")));
  note.onewayInvoke();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // A one-way call has no reply to wait for, so its arrival is seen only in the notes the other
  // process keeps. They are polled for up to five seconds.
  while (calc.notes().empty() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The whole text is compared, so a note delivered twice would fail too.
  EXPECT_EQ("remember\n", calc.notes());

  // Nobody serves "silent" there.
  MOperationRequest silent(&bus.app(), rpctest::kCalc, "silent", "client");
  silent.syncInvoke(300);
  EXPECT_EQ("Rpc invocation timeout", outcomeOf(silent));
}

TEST(RpcClient, ConstructionChecksComeInOrderAndAFailureLeavesTheNameFree) {
  BusApp bus;
  MApp* app = &bus.app();
  // Several rows hold two faults at once, and the code shows which check comes first. In the first
  // row both the session and the subject are wrong and the session is reported; in the second the
  // subject is reported before the protocol. A null description means that only the code is
  // compared.
  const struct {
    const char* name;
    std::function<void()> build;
    const char* code;
    const char* description;
  } refusals[] = {
      {"missing session before empty subject", [&] { MRpcClient(app, "c", "nothing", M_QV, "", 0, 0); },
       M_ERR_USAGE_NOT_A_SESSION, nullptr},
      {"empty subject before bad protocol", [&] { MRpcClient(app, "c", "bus", M_QVCMQ, "", 0, 0); },
       M_ERR_USAGE_UNSPECIFIED_PARAMETER, "Unspecified parameter: Publisher subject name"},
      {"distributed queue", [&] { MRpcClient(app, "c", "bus", M_QVCMQ, "a.b", 0, 0); },
       M_ERR_USAGE_UNSUPPORTED_TRANSPORT_PROTOCOL, nullptr},
      {"certified on a plain session", [&] { MRpcClient(app, "c", "bus", M_QVCM, "a.b", 0, 0); },
       M_ERR_USAGE_QVCM_NOT_ENABLED, nullptr},
      {"registry: no session, no destination",
       [&] { MRpcClient(bus.components(), "c", busSpec("", 1, 0, M_YXQV_MESSAGE_FORMAT, "nothing"), 0); }, M_ERR_USAGE_NOT_A_SESSION,
       nullptr},
      {"registry: bus mode 3", [&] { MRpcClient(bus.components(), "c", busSpec("a.b", 3), 0); },
       M_ERR_USAGE_INVALID_ENDPOINTSPEC, "Invalid MEndpointSpec:  invalid deliveryMode"},
      {"registry: JMS mode 22",
       [&] {
         // Session and destination are valid here, which leaves the delivery mode as the only
         // reason to refuse.
         MJmsEndpointSpec spec;
         spec.setSessionName("bus");
         spec.setDestinationName("a.b");
         spec.setDeliveryMode(MJmsEndpointSpec::DELIVERY_RELIABLE_EXT);
         MRpcClient(bus.components(), "c", spec, 0);
       },
       M_ERR_USAGE_INVALID_ENDPOINTSPEC, "Invalid MEndpointSpec:  invalid deliveryMode"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    const MException error = raisedBy(r.build);
    EXPECT_EQ(r.code, str(error.getErrorCode()));
    if (r.description != nullptr) {
      EXPECT_EQ(r.description, str(error.getDescription(0)));
    }
    // A constructor that throws must leave nothing registered. All rows use the name "c", so a
    // leftover would also disturb the rows after it.
    EXPECT_EQ(nullptr, bus.components()->getComponentByName("c"));
  }

  MRpcClient* client = new MRpcClient(bus.components(), "C", busSpec("ORDERS.GET", 1, 250), 0);
  EXPECT_EQ(17u, client->getClassID());
  EXPECT_EQ("bus", str(client->getSessionName()));
  EXPECT_EQ(1, client->getTransportType());
  // The description is built from the current state: validateMessage changes its wording, and the
  // two numbers are the requests and replies so far.
  EXPECT_EQ("qos:DELIVERY_RELIABLE, subject:ORDERS.GET, validating, #req/rep:0/0", str(client->getDescription()));
  client->validateMessage(0);
  EXPECT_EQ("qos:DELIVERY_RELIABLE, subject:ORDERS.GET, nonvalidating, #req/rep:0/0", str(client->getDescription()));
  client->validateMessage(1);
  EXPECT_TRUE(client->getClassNames().isEmpty());
  // Names are kept in the order they were set, duplicates included.
  for (const char* name : {"A", "B", "A"}) client->setClassName(name);
  MList<MBasicString> names = client->getClassNames();
  ASSERT_EQ(3u, names.size());
  EXPECT_EQ("A", str(names[0]));
  EXPECT_EQ("B", str(names[1]));
  EXPECT_EQ("A", str(names[2]));

  // Asynchronous calls get the inboxes _Inbox.1^C, _Inbox.2^C with the call's time-out:
  // the client's own for M_DEFAULT_TIMEOUT, 0 as 0.
  KeepingListener listener;
  MTree request(M_YXQV_MESSAGE_FORMAT);
  request.append("n", 1);
  // The first call takes the 250 ms given in the client's endpoint specification. The event loop
  // is not run afterwards, so both receivers are still registered when they are looked up.
  client->asyncInvoke(request, &listener, M_DEFAULT_TIMEOUT);
  client->asyncInvoke(request, &listener, 0);
  const MSubscriber* first = MSubscriber::downCast(bus.components()->getComponentByName("_Inbox.1^C"));
  const MSubscriber* second = MSubscriber::downCast(bus.components()->getComponentByName("_Inbox.2^C"));
  ASSERT_TRUE(first != nullptr && second != nullptr);
  EXPECT_EQ(250u, first->getTimeout());
  EXPECT_EQ(0u, second->getTimeout());
  // Requests count when they are sent; neither has been answered.
  EXPECT_EQ(2, client->getNumMessagesSent());
}

TEST(InboxReceiver, TheFirstOfReplyAndTimeOutWinsAndAnsweredReceiversAreDeleted) {
  BusApp bus;
  RawResponder prompt("prompt.ask", RawResponder::echo);
  MRpcClient* client = new MRpcClient(&bus.app(), "C", "bus", M_QV, "prompt.ask", 0, 0);
  MTree request(M_YXQV_MESSAGE_FORMAT);
  request.append("n", 1);

  KeepingListener answered;
  // A time-out of 0 sets no timer, so only the reply can complete this receiver.
  client->asyncInvoke(request, &answered, 0);
  // Looked up before the bus is served, because an answered receiver is deleted by the session.
  MInboxReceiver* receiver = MInboxReceiver::downCast(bus.components()->getComponentByName("_Inbox.1^C"));
  ASSERT_NE(nullptr, receiver);
  EXPECT_EQ(MInboxReceiverQvImpl::CLASS_ID, receiver->getConsumer()->getClassID());
  // Taken before the event loop runs, so the reply is the only message that can raise the total.
  const int totalBefore = bus.components()->getTotalNumMessagesReceived();
  ASSERT_TRUE(bus.serveUntil([&] { return !answered.events.empty(); }));
  EXPECT_EQ(std::vector<std::string>{"MQvDataEvent"}, answered.types);
  EXPECT_EQ(1, client->getNumRepliesReceived());
  // The receiver has to be read before the next serveUntil. The session's clean-up deletes it
  // there, and the pointer is dangling from then on.
  EXPECT_EQ(1, receiver->getNumMessagesReceived());
  EXPECT_EQ(totalBefore + 1, bus.components()->getTotalNumMessagesReceived());
  // Answered without a timer: the session's clean-up takes it.
  EXPECT_TRUE(bus.serveUntil([&] { return bus.components()->getComponentByName("_Inbox.1^C") == nullptr; }));

  // A reply later than the time-out is dropped uncounted.
  RawResponder slow("slow.ask", [](const kovqvMsg* message) {
    // Sleeps on the responder's own thread, so the test's event loop keeps running and its 150 ms
    // time-out comes well before the answer at 400 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return RawResponder::echo(message);
  });
  MRpcClient* late = new MRpcClient(&bus.app(), "L", "bus", M_QV, "slow.ask", 0, 0);
  KeepingListener waiting;
  late->asyncInvoke(request, &waiting, 150);
  // Long enough to cover both the time-out and the late answer, so a second event would be
  // recorded.
  bus.serveFor(900);
  EXPECT_EQ(std::vector<std::string>{"MTimeoutEvent"}, waiting.types);
  EXPECT_EQ(0, late->getNumRepliesReceived());
  // The request did reach the peer, so the missing reply count comes from lateness and not from a
  // lost message.
  EXPECT_EQ(1u, slow.received());
}

TEST(RemoteProxy, MisuseIsRefusedAtOnceAndFailuresAreStoredInTheRequest) {
  BusApp bus;
  rpctest::defineOperations(*bus.registry);
  RawResponder raw("raw.rpc", [](const kovqvMsg*) {
    MQvMsgOwner plain;
    createQvMsg(plain);
    kovqvMsg_AddStringEx(plain.get(), "note", "no envelope", 0);
    return plain;
  });
  new MRpcClient(&bus.app(), "client", "bus", M_QV, "raw.rpc", 0, 0);
  // No one listens on this subject, so each call through "deaf" can end only in a time-out.
  new MRpcClient(&bus.app(), "deaf", "bus", M_QV, "nobody.rpc", 0, 0);

  MOperationRequest note(&bus.app(), rpctest::kCalc, "note", "client");
  MOperationRequest add(&bus.app(), rpctest::kCalc, "add", "client");
  fillAdd(add, 1, 2);
  CountingReplies replies;
  // Using the wrong kind of call raises from the call itself and stores nothing: "note" is one-way
  // and "add" is two-way, and each refuses the other's form.
  EXPECT_EQ("Invalid method call for Oneway operation: /shop/^request^Calc^note",
            str(raisedBy([&] { note.asyncInvoke(&replies, 100); }).getDescription(0)));
  EXPECT_EQ(M_ERR_USAGE_INVALID_FOR_ONEWAY_OPERATION, codeOf([&] { note.syncInvoke(100); }));
  EXPECT_EQ(M_ERR_USAGE_INVALID_FOR_TWOWAY_OPERATION, codeOf([&] { add.onewayInvoke(); }));
  // A refused call must not mark the request as pending, or later calls would be turned away.
  EXPECT_FALSE(note.hasPendingInvocation());

  // The reply has no envelope: the validating inbox hands on an exception event.
  add.asyncInvoke(&replies, 2000);
  EXPECT_TRUE(add.hasPendingInvocation());
  // While an invocation is pending, a second one is refused and the first is left alone: its
  // outcome still arrives below.
  EXPECT_EQ("Operation already pending for request: /shop/^request^Calc^add",
            str(raisedBy([&] { add.syncInvoke(100); }).getDescription(0)));
  ASSERT_TRUE(bus.serveUntil([&] { return !replies.outcomes.empty(); }));
  // The listener is told through the normal path; the exception event is stored as a failure whose
  // text names the kind of event received.
  EXPECT_EQ(std::vector<std::string>{"Unexpected reply received: Event: MExceptionEvent"}, replies.outcomes);
  EXPECT_FALSE(add.hasPendingInvocation());

  // A synchronous failure is stored, and the next invocation is accepted.
  MOperationRequest unheard(&bus.app(), rpctest::kCalc, "add", "deaf");
  fillAdd(unheard, 1, 2);
  unheard.syncInvoke(100);
  EXPECT_EQ("Rpc invocation timeout", outcomeOf(unheard));
  // The stored time-out does not block the request: it is invoked again and stores a new outcome.
  unheard.syncInvoke(100);
  EXPECT_EQ(M_ERR_OPERATION_TIMEOUT, codeOf([&] { unheard.getReply(); }));
  unheard.asyncInvoke(nullptr, 100);  // no listener: completes silently
  EXPECT_TRUE(bus.serveUntil([&] { return !unheard.hasPendingInvocation(); }));
  EXPECT_EQ("Rpc invocation timeout", outcomeOf(unheard));
}

// Never replies.
class SilentImpl : public MOperationImpl {
 public:
  SilentImpl(MApp* app, const char* server) : MOperationImpl(app, rpctest::kCalc, "silent", server) {}
  // Neither replies nor raises, so a request to it can end only through its time-out.
  void onInvoke(const MOperationRequest&, MOperationReply&) override {}
};

// Serves "add" (it may hold its reply back) and "silent" (never replies) in process.
class InprocProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    rpctest::defineOperations(*bus.registry);
    // The server comes before the implementations, which attach to it by the name "calc".
    new MRpcServer(bus.components(), "calc", busSpec("calc.rpc"), 1);
    // The client has the server's subject in the same application, and requests made through it
    // get the in-process proxy. The 200 is the time-out in milliseconds that M_DEFAULT_TIMEOUT
    // stands for in these tests.
    new MRpcClient(bus.components(), "client", busSpec("calc.rpc", 1, 200), 0);
    add.reset(new rpctest::AddImpl(&bus.app(), "calc"));
    silent.reset(new SilentImpl(&bus.app(), "calc"));
  }
  // Dispatches the application's timers until `done` holds or `limitMs` passed.
  bool runTimersUntil(const std::function<bool()>& done, int limitMs = 2000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // The condition is tested before the first dispatch, so one that already holds returns true
    // without running a timer.
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      // Runs the application's own events, since in-process outcomes are reported by a timer and
      // not by a bus message.
      bus.app().nextEvent(10);
    }
    return true;
  }
  // Declared first and so destroyed last: the implementations below must go before the application
  // they were made with.
  BusApp bus;
  std::unique_ptr<rpctest::AddImpl> add;
  std::unique_ptr<MOperationImpl> silent;
};

TEST_F(InprocProxy, AnAsyncReplyIsReportedFromTheEventLoopAndASilentOneTimesOut) {
  MOperationRequest request(&bus.app(), rpctest::kCalc, "add", "client");
  ASSERT_NE(nullptr, MInprocOperationProxy::downCast(request.getProxy()));
  fillAdd(request, 2, 5);
  MStringData user(MBasicString("mine"));
  request.setClosure(&user);
  CountingReplies replies;
  const auto start = std::chrono::steady_clock::now();
  request.asyncInvoke(&replies, M_DEFAULT_TIMEOUT);
  EXPECT_TRUE(replies.outcomes.empty());  // never inside the call
  // The implementation has already run inside asyncInvoke; only the report to the listener waits
  // for the event loop.
  EXPECT_EQ(1, add->calls);
  ASSERT_TRUE(runTimersUntil([&] { return !replies.outcomes.empty(); }));
  // Below the client's 200 ms, so the report was triggered by the reply and not by the time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_EQ(std::vector<std::string>{"reply 7"}, replies.outcomes);
  EXPECT_EQ("reply 7 closures <none>/mine", outcomeOf(request));

  // No reply: the time-out (the client's 200 ms); a reply after it: a second onReply.
  MOperationRequest quiet(&bus.app(), rpctest::kCalc, "add", "client");
  fillAdd(quiet, 1, 1);
  // Makes the implementation hold back its reply and leave the request and reply objects in
  // keptRequest and keptReply.
  add->keep = true;
  CountingReplies late;
  quiet.asyncInvoke(&late, M_DEFAULT_TIMEOUT);
  ASSERT_TRUE(runTimersUntil([&] { return !late.outcomes.empty(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(std::vector<std::string>{"Rpc invocation timeout"}, late.outcomes);
  // The kept objects belong to the test from here, and the smart pointers delete them at its end.
  std::unique_ptr<MOperationRequest> keptRequest(add->keptRequest);
  std::unique_ptr<MOperationReply> keptReply(add->keptReply);
  // Replying after the time-out is still accepted: the listener is called again and the stored
  // outcome changes from the time-out to 1 + 1 = 2.
  keptReply->reply();
  ASSERT_TRUE(runTimersUntil([&] { return late.outcomes.size() == 2; }));
  EXPECT_EQ("reply 2", late.outcomes[1]);
}

TEST_F(InprocProxy, SyncAndOneWayStoreFailuresAndAsyncThrowsThem) {
  MOperationRequest quiet(&bus.app(), rpctest::kCalc, "silent", "client");
  quiet.syncInvoke(5000);  // no reply: the time-out at once
  EXPECT_EQ("Rpc invocation timeout", outcomeOf(quiet));

  MOperationRequest request(&bus.app(), rpctest::kCalc, "add", "client");
  fillAdd(request, 3, 4);
  add->raise = true;
  request.syncInvoke(100);
  EXPECT_EQ("the implementation failed", outcomeOf(request));
  CountingReplies replies;
  // The exception goes straight to the caller, yet the invocation stays pending with its timer
  // running, so the listener hears a time-out after 50 ms as well.
  EXPECT_EQ("YXSDKC-0132", codeOf([&] { request.asyncInvoke(&replies, 50); }));
  ASSERT_TRUE(runTimersUntil([&] { return !replies.outcomes.empty(); }));
  EXPECT_EQ(std::vector<std::string>{"Rpc invocation timeout"}, replies.outcomes);
  add->raise = false;
  // A new invocation replaces the stored failure: 3 + 4 gives 7, and neither closure was set.
  request.syncInvoke(100);
  EXPECT_EQ("reply 7 closures <none>/<none>", outcomeOf(request));

  // No one-way implementation of "note" on this server: stored, and invocable again.
  MOperationImpl note(&bus.app(), rpctest::kCalc, "note", "calc");
  MOperationRequest oneway(&bus.app(), rpctest::kCalc, "note", "client");
  oneway.onewayInvoke();
  EXPECT_EQ(M_ERR_OPERATION_NO_ONEWAY_IMPL, codeOf([&] { oneway.getReply(); }));
  EXPECT_FALSE(oneway.hasPendingInvocation());

  // A null listener completes silently; a time-out of 0 is refused before the call.
  request.asyncInvoke(nullptr, M_DEFAULT_TIMEOUT);
  ASSERT_TRUE(runTimersUntil([&] { return !request.hasPendingInvocation(); }));
  EXPECT_EQ("reply 7 closures <none>/<none>", outcomeOf(request));
  // Remembered so that the refusal can be shown to come before the implementation is reached; the
  // request must not be left pending either.
  const int calls = add->calls;
  raisedBy([&] { request.asyncInvoke(&replies, 0); });
  EXPECT_EQ(calls, add->calls);
  EXPECT_FALSE(request.hasPendingInvocation());
}

// The proxy's timer is a component of the application: the registry deletes it with the
// application, and a request destroyed afterwards must leave it alone.
TEST(InprocProxyLifetime, ARequestOutlivingItsApplicationDeletesNoTimerTwice) {
  // Declared outside the block so that it survives the BusApp made inside it.
  std::unique_ptr<MOperationRequest> request;
  {
    BusApp bus;
    rpctest::defineOperations(*bus.registry);
    new MRpcServer(bus.components(), "calc", busSpec("calc.rpc"), 1);
    new MRpcClient(bus.components(), "client", busSpec("calc.rpc", 1, 200), 0);
    // Declared after the BusApp, so it is destroyed before the application.
    rpctest::AddImpl add(&bus.app(), "calc");
    request.reset(new MOperationRequest(&bus.app(), rpctest::kCalc, "add", "client"));
    fillAdd(*request, 2, 5);
    CountingReplies replies;
    request->asyncInvoke(&replies, M_DEFAULT_TIMEOUT);
    // Serving the bus runs the application's timers too, which is how the in-process reply gets
    // reported here.
    ASSERT_TRUE(bus.serveUntil([&] { return !replies.outcomes.empty(); }));
    EXPECT_EQ(std::vector<std::string>{"reply 7"}, replies.outcomes);
  }
  // This destruction is the actual check and has no assertion: deleting the timer a second time
  // would be undefined behaviour and typically end in a crash.
  request.reset();
}

// A request kept by makeUserOwned while its asynchronous invocation is pending is the
// one that hears the outcome; the shell it came from may be gone by then.
TEST_F(InprocProxy, ARequestMadeUserOwnedHearsItsOwnOutcome) {
  std::unique_ptr<MOperationRequest> shell(new MOperationRequest(&bus.app(), rpctest::kCalc, "silent", "client"));
  CountingReplies replies;
  // "silent" gives no reply, so the outcome is still open when the request changes hands, and the
  // 50 ms timer is the only thing that can complete it.
  shell->asyncInvoke(&replies, 50);
  // The caller owns the returned request, hence the smart pointer.
  std::unique_ptr<MOperationRequest> kept(shell->makeUserOwned());
  // Destroyed before any timer has run, so a report that still relied on the shell would touch a
  // dead object.
  shell.reset();
  ASSERT_TRUE(runTimersUntil([&] { return !replies.outcomes.empty(); }));
  // Exactly one entry: neither the hand-over nor the end of the shell adds a report of its own.
  EXPECT_EQ(std::vector<std::string>{"Rpc invocation timeout"}, replies.outcomes);
  EXPECT_EQ("Rpc invocation timeout", outcomeOf(*kept));
  EXPECT_FALSE(kept->hasPendingInvocation());
}

}  // namespace
