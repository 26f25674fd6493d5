// The RPC server: requests sent on its subject reach the implementation registered for
// it and come back as replies; refused requests become advisories; its bus consumer
// hands requests to the listeners as events and keeps its listen time-out running.
#include "PeerProcess.h"
#include "BusSpec.h"
#include "PubSubSupport.h"
#include "RpcSupport.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MLanguageAbstraction.h"
#include "KovUtil/MMessageBundle.h"
#include "app/MComponentRegistry.h"
#include "app/MDataEvent.h"
#include "message/MMarshaller.h"
#include "platform/kovqv/kovqvNatsTestServer.h"
#include "support/RaisedBy.h"
#include "trace/AdvisoryTestSupport.h"
#include "transport/MPublisher.h"
#include "transport/MProducer.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MRpcServer.h"
#include "transport/MTransformationPlugin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using pubsubtest::BusApp;
using pubsubtest::busSpec;
using pubsubtest::KeepingListener;
using testsupport::raisedBy;

std::string str(const MBasicString& s) { return s.c_str(); }

// A started application with the operations, a server "calc" on "calc.rpc", a client
// publisher on it and a raw listener on "calc.replies" for what the server answers.
class Serving {
 public:
  // The last argument of the server's constructor activates it at once: 1 here makes isActive()
  // true, where the server "calc2" further down passes 0 and stays inactive. serverFormat goes to
  // the server's endpoint only; the client's endpoint keeps the default of busSpec.
  explicit Serving(MMessageFormat serverFormat = M_YXQV_MESSAGE_FORMAT)
      : replies(bus.session->getKovqvTransport(), "calc.replies"),
        advisories(KOVQV_PROCESS_TRANSPORT, "_SDK.>") {
    rpctest::defineOperations(*bus.registry);
    server = new MRpcServer(bus.components(), "calc", busSpec("calc.rpc", MEndpointSpec::DELIVERY_RELIABLE, 0, serverFormat), 1);
    client = new MPublisher(bus.components(), "client", busSpec("calc.rpc"));
  }
  // Sends the tree with "calc.replies" as reply subject and serves until `count`
  // replies came (or a moment passed, for none).
  void ask(const MTree& request, size_t count) {
    // `count` is a running total, not a number of new replies, because replies.received keeps what
    // earlier calls brought. A test that has one reply and expects another passes 2.
    client->getProducer()->sendWithReply(request, "calc.replies");
    // Waiting for a reply that is still to come gets up to 3000 ms. With count 0 the limit is 300
    // ms, and that time is always spent in full, since silence can only be shown by waiting.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(count > replies.received.size() ? 3000 : 300);
    // The size is unsigned and so never below 0; without the second condition a count of 0 would
    // end the loop before the request was served at all.
    while (replies.received.size() < count || count == 0) {
      if (std::chrono::steady_clock::now() > end) break;
      // The two waits take turns: the session needs nextEvent to serve the request, and the raw
      // listener needs its own time to collect the answer.
      bus.session->nextEvent(20);
      replies.await(count, 0.05);
    }
  }
  // The reply instance of the reply at `index`, read from its envelope.
  MInstance replyAt(size_t index, int* dataForm = nullptr) {
    // at() throws when there is no such reply, so the unchecked index on the next line is reached
    // only with a valid one.
    kovqvMsg* envelope = replies.received.at(index).fields->to_kovqvMsg();
    if (dataForm != nullptr) replies.received[index].fields->get("^type^", *dataForm);
    MMarshaller marshaller(0);
    MTree tree(M_YXQV_MESSAGE_FORMAT);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns an instance.
    EXPECT_TRUE(marshaller.unpack(envelope, tree)) << str(marshaller.getError());
    try {
      return MInstance(bus.registry, tree, nullptr);
    } catch (const MException& e) {
      // The tree's text goes into the failure so that the reply that could not be read can be
      // seen. The exception is then thrown on, as there is no instance to return.
      ADD_FAILURE() << str(e.getDescription(1)) << "\n" << str(tree.toString());
      throw;
    }
  }

  // Must stay declared ahead of the two listeners. Members are built in declaration order, and
  // `replies` takes its transport from this application's session; the reverse order on
  // destruction also ends the listeners before the application.
  BusApp bus;
  advisorytest::RawListener replies;
  advisorytest::RawListener advisories;
  MRpcServer* server = nullptr;  // the registry's
  MPublisher* client = nullptr;  // the registry's
};

// The serving process: an RPC server "calc" on "calc.rpc" serving "add", and "note" by
// appending each text as a line to the ready file's name + ".notes", until killed.
int runCalcServerIfAsked() {
  // In an ordinary test run asked() is false and this returns 0 at once. In the serving process it
  // never returns, so that process runs no tests.
  std::string daemon, ready;
  if (!pubsubtest::PeerProcess::asked("RPCSERVER_CALC", daemon, ready)) return 0;
  // The serving process does not get as far as main, so the message tables are set up here, before
  // the application starts.
  MMessageBundle::initialize();
  MLanguageAbstraction::initializeErrorMessages();
  BusApp bus(daemon.c_str());
  rpctest::defineOperations(*bus.registry);
  new MRpcServer(bus.components(), "calc", busSpec("calc.rpc", MEndpointSpec::DELIVERY_RELIABLE, 0, M_XMLQV_MESSAGE_FORMAT), 1);
  rpctest::AddImpl add(&bus.app(), "calc");
  rpctest::NoteImpl note(&bus.app(), "calc");
  // The stream is a temporary, closed at the end of the statement, so each line is in the file
  // before the callback returns. That matters because the process ends by being killed and could
  // not flush a stream kept open.
  note.onNote = [&](const std::string& text) { std::ofstream(ready + ".notes", std::ios::app) << text << "\n"; };
  // Signalled only after both implementations are registered, so a parent that sees the process
  // ready does not meet a server without operations.
  pubsubtest::PeerProcess::signalReady(ready);
  for (;;) bus.session->nextEvent(100);
}
// The variable exists for its initializer, which runs during static initialization, ahead of main.
const int calcServerHook = runCalcServerIfAsked();

TEST(RpcServer, OverNatsAServerInAnotherProcessAnswersARequestWithItsClosures) {
  NatsTestServer nats;
  ASSERT_TRUE(nats.ok()) << nats.error();
  pubsubtest::PeerProcess calc("RPCSERVER_CALC", nats.url());
  ASSERT_TRUE(calc.ready());
  // Declared before the application, so it is in place while the application is built and is
  // destroyed after it.
  pubsubtest::WithoutInProcessBus network;
  BusApp bus(nats.url().c_str());
  rpctest::defineOperations(*bus.registry);
  MPublisher* client = new MPublisher(bus.components(), "client", busSpec("calc.rpc"));
  MTree reply(M_YXQV_MESSAGE_FORMAT);
  bool answered = false;
  // A single request may go unanswered while the two processes are still connecting, so up to 20
  // are sent, each with a time limit of 500. Repeating is harmless: "add" keeps no state that
  // affects its result, and 20 + 22 gives 42 on whichever attempt succeeds.
  for (int attempt = 0; attempt < 20 && !answered; ++attempt) {
    answered = client->sendWithSyncReply(rpctest::requestTree(*bus.registry, "add", 20, 22, "c", "u"), reply, 500);
  }
  ASSERT_TRUE(answered);
  const MInstance result(bus.registry, reply, nullptr);
  EXPECT_EQ(rpctest::kAddReply, str(result.getFullName()));
  EXPECT_EQ("42", rpctest::textOf(result, "^returnValue^"));
  EXPECT_EQ("c", rpctest::textOf(result, "^closure^"));
  EXPECT_EQ("u", rpctest::textOf(result, "^userClosure^"));
}

TEST(RpcServer, ARequestReachesItsImplementationAndTheReplyComesBackInTheBusFormWithItsClosures) {
  // The server's own format must not show in the reply: both rounds expect a ^type^ field of 1 and
  // the same values.
  for (MMessageFormat serverFormat : {M_YXQV_MESSAGE_FORMAT, M_XMLQV_MESSAGE_FORMAT}) {
    SCOPED_TRACE(serverFormat);
    Serving serving(serverFormat);
    rpctest::AddImpl add(&serving.bus.app(), "calc");
    EXPECT_TRUE(serving.server->isActive());

    serving.ask(rpctest::requestTree(*serving.bus.registry, "add", 2, 3, "c-1", "u-1"), 1);
    ASSERT_EQ(1u, serving.replies.received.size());
    int dataForm = 0;  // 1: the bus data form of format 2
    const MInstance reply = serving.replyAt(0, &dataForm);
    EXPECT_EQ(1, dataForm);
    EXPECT_EQ(rpctest::kAddReply, str(reply.getFullName()));
    EXPECT_EQ("5", rpctest::textOf(reply, "^returnValue^"));
    EXPECT_EQ("c-1", rpctest::textOf(reply, "^closure^"));
    EXPECT_EQ("u-1", rpctest::textOf(reply, "^userClosure^"));
    EXPECT_EQ(1, add.calls);

    // The declared exception travels in the reply's exception fields.
    serving.ask(rpctest::requestTree(*serving.bus.registry, "add", 900, 200), 2);
    // The sum 900 + 200 = 1100 passes the limit of 1000 in AddImpl, which then sets the exception
    // in place of a return value. The first reply is still held, hence 2 in total and index 1 for
    // this one.
    ASSERT_EQ(2u, serving.replies.received.size());
    const MInstance failed = serving.replyAt(1);
    EXPECT_EQ("1", rpctest::textOf(failed, "^hasException^"));
    EXPECT_EQ("Overflow", rpctest::textOf(failed, "^exceptionName^"));
    EXPECT_EQ("too large", rpctest::textOf(failed, "^exceptionData^"));
  }
}

// Serves "silent" by sending a system exception.
class SystemFailureImpl : public MOperationImpl {
 public:
  explicit SystemFailureImpl(MApp* app) : MOperationImpl(app, rpctest::kCalc, "silent", "calc") {}
  void onInvoke(const MOperationRequest&, MOperationReply& reply) override {
    // This call sends the answer itself; no reply() follows it, and the test expects exactly one
    // message.
    reply.replySystemException("BadState", "the store is closed");
  }
};

TEST(RpcServer, OneWayRequestsAreNeverAnsweredAndASystemExceptionIsRepliedInItsOwnClass) {
  Serving serving;
  rpctest::NoteImpl note(&serving.bus.app(), "calc");
  SystemFailureImpl failure(&serving.bus.app());
  // Built by hand because requestTree fills in arguments only for "add" and has no way to pass the
  // text.
  MInstance request(serving.bus.registry, "/shop/^request^Calc^note");
  request.set("text", MStringData(MBasicString("remember")));
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  request.serialize(tree, M_YXQV_MESSAGE_FORMAT, nullptr);
  // The request does carry "calc.replies" as its reply subject, so the silence comes from the
  // operation being one-way and not from a missing address.
  serving.ask(tree, 0);
  EXPECT_EQ(std::vector<std::string>{"remember"}, note.notes);
  EXPECT_TRUE(serving.replies.received.empty());

  serving.ask(rpctest::requestTree(*serving.bus.registry, "silent", 0, 0), 1);
  ASSERT_EQ(1u, serving.replies.received.size());
  const MInstance reply = serving.replyAt(0);
  // The class is the general one for system exceptions, not a reply class named after "silent". A
  // declared exception such as "Overflow" instead travels in the operation's own reply.
  EXPECT_EQ("^reply^system^exception", str(reply.getName()));
  EXPECT_EQ("1", rpctest::textOf(reply, "^hasException^"));
  EXPECT_EQ("BadState", rpctest::textOf(reply, "^exceptionName^"));
  EXPECT_EQ("the store is closed", rpctest::textOf(reply, "^exceptionData^"));
}

TEST(RpcServer, RefusedRequestsBecomeAdvisoriesAndNonDataEventsALineOnStandardError) {
  Serving serving;
  rpctest::AddImpl add(&serving.bus.app(), "calc");
  MClassRegistry& registry = *serving.bus.registry;
  // This name has the request prefix but no "^" and operation after "Calc", which gives the "no
  // separator" case. /shop/Plain lacks the prefix too.
  registry.addModeledClass("/shop/^request^Calc", "");
  registry.addModeledClass("/shop/Plain", "");
  registry.sync();

  MTree unreadable(M_YXQV_MESSAGE_FORMAT);
  // A lone field "x" names no class, so no instance can be made from this tree.
  unreadable.append("x", 1);
  MTree noSeparator(M_YXQV_MESSAGE_FORMAT);
  MInstance(&registry, "/shop/^request^Calc").serialize(noSeparator, M_YXQV_MESSAGE_FORMAT, nullptr);
  MTree notARequest(M_YXQV_MESSAGE_FORMAT);
  MInstance(&registry, "/shop/Plain").serialize(notARequest, M_YXQV_MESSAGE_FORMAT, nullptr);
  const struct {
    const char* name;
    MTree tree;
    const char* advisory;
    const char* text;  // null: the tree comes back through "^RPC^ID^"
  } cases[] = {
      {"unreadable", unreadable, "BADMSGFORMAT", nullptr},
      {"not a request class", notARequest, "BADMSGFORMAT", nullptr},
      {"no separator", noSeparator, "BADMSGFORMAT", "Incorrect class received for rpcServer :/shop/^request^Calc"},
      {"no implementation", rpctest::requestTree(registry, "unserved", 0, 0), "BADOPERATIONCLASS",
       "No Operation implementation for this request : /shop/^request^Calc^unserved"},
  };
  // Advisories pile up in the listener over the cases, so the expected total rises from 1 to 4.
  // Comparing it exactly also catches a case that raises two.
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serving.ask(c.tree, 0);
    serving.advisories.await(++seen);
    ASSERT_EQ(seen, serving.advisories.received.size());
    const advisorytest::RawMessage& advisory = serving.advisories.received.back();
    EXPECT_EQ(std::string("_SDK.TestApp.inst.ERROR.RPC.") + c.advisory, advisory.subject);
    if (c.text != nullptr) {
      EXPECT_EQ(c.text, advisory.text("ADV_MSG"));
    } else {
      EXPECT_NE("<absent>", advisory.text("^RPC^ID^"));
    }
  }
  EXPECT_TRUE(serving.replies.received.empty());
  EXPECT_EQ(0, add.calls);

  testing::internal::CaptureStderr();
  MTimeoutEvent timeout(serving.server);
  // The listener is called directly, without going through the server's notify, to hand it an
  // event that carries no data.
  serving.server->getOperationListener()->onEvent(timeout);
  EXPECT_EQ("\nIncorrect event received for rpcServer : MTimeoutEvent\n", testing::internal::GetCapturedStderr());
}

TEST(RpcServer, AFailingImplementationStopsAtTheConsumerAndAKeptRequestAndReplyStayUsable) {
  Serving serving;
  rpctest::AddImpl add(&serving.bus.app(), "calc");
  add.raise = true;
  testing::internal::CaptureStderr();
  // AddImpl counts the call and then throws before it replies. That ask() returns normally shows
  // the exception does not escape from nextEvent into the serving loop.
  serving.ask(rpctest::requestTree(*serving.bus.registry, "add", 1, 1), 0);
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("the implementation failed"));
  EXPECT_EQ(1, add.calls);

  add.raise = false;
  // With keep set, AddImpl takes over the request and the reply through makeUserOwned and returns
  // without replying. From then on the test owns both, which is why they go into unique_ptrs
  // below.
  add.keep = true;
  serving.ask(rpctest::requestTree(*serving.bus.registry, "add", 4, 5, nullptr, "kept"), 0);
  ASSERT_NE(nullptr, add.keptRequest);
  ASSERT_NE(nullptr, add.keptReply);
  std::unique_ptr<MOperationRequest> request(add.keptRequest);
  std::unique_ptr<MOperationReply> reply(add.keptReply);
  // After the dispatch: the event's tree and message are the request's own.
  const MDataEvent* event = MDataEvent::downCast(request->getEvent());
  ASSERT_NE(nullptr, event);
  MInstance again(serving.bus.registry, *event->getData(), nullptr);
  EXPECT_EQ("4", rpctest::textOf(again, "a"));
  request->confirm();
  // The reply already holds 4 + 5 = 9 from the time of the call; only the sending was put off. It
  // goes out from here, so waiting on the listener is enough and no further event need be served.
  reply->reply();
  serving.replies.await(1);
  // Exactly one, at index 0: the call that threw sent no reply.
  ASSERT_EQ(1u, serving.replies.received.size());
  EXPECT_EQ("9", rpctest::textOf(serving.replyAt(0), "^returnValue^"));
  EXPECT_EQ("kept", rpctest::textOf(serving.replyAt(0), "^userClosure^"));
}

TEST(RpcServer, ItsConsumerHandsRequestsOnAsEventsAndTimesOutOnceWhileRequestsArrive) {
  BusApp bus;
  rpctest::defineOperations(*bus.registry);
  // The 1000 is the listen time-out in milliseconds that the rest of the test measures.
  MRpcServer* server = new MRpcServer(bus.components(), "timed", busSpec("timed.rpc", MEndpointSpec::DELIVERY_RELIABLE, 1000), 1);
  rpctest::AddImpl add(&bus.app(), "timed");
  KeepingListener listener;
  server->addListener(&listener);
  MPublisher* client = new MPublisher(bus.components(), "client", busSpec("timed.rpc"));

  const auto activated = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point timedOut;
  listener.during = [&](const MEvent& event) {
    if (event.getType() == "MTimeoutEvent") timedOut = std::chrono::steady_clock::now();
  };
  // Fifteen rounds of 100 ms and the final 300 ms make about 1800 ms. A time-out counted from
  // activation falls due once, near 1000 ms, and a second would come only near 2000 ms. If each
  // request restarted the clock, the last one at about 1400 ms would push it to 2400 ms and none
  // would be seen. Longer rounds would upset this balance.
  for (int i = 0; i < 15; ++i) {
    client->getProducer()->sendWithReply(rpctest::requestTree(*bus.registry, "add", i, 1), "timed.replies");
    bus.serveFor(100);
  }
  bus.serveFor(300);
  int timeouts = 0;
  int data = 0;
  for (const std::string& type : listener.types) {
    timeouts += type == "MTimeoutEvent";
    data += type == "MQvDataEvent";
  }
  EXPECT_EQ(1, timeouts);
  EXPECT_EQ(15, data);
  EXPECT_EQ(15, add.calls);
  const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(timedOut - activated).count();
  // The server was activated slightly before the clock was read, so the measured time can fall a
  // little short of 1000. If no time-out came, timedOut keeps its default value and the difference
  // is far below 900.
  EXPECT_GE(after, 900);
  EXPECT_LE(after, 2000);
  const MDataEvent* first = MDataEvent::downCast(listener.events[0].get());
  ASSERT_NE(nullptr, first);
  EXPECT_EQ("timed.replies", str(first->getReplyDestinationName()));
  // The time-out event is not counted as a message: the listener saw 16 events, the counter says
  // 15.
  EXPECT_EQ(15, server->getNumMessagesReceived());
}

// Refuses every inbound tree.
class RefusingPlugin : public MTransformationPlugin {
 public:
  RefusingPlugin(MApp* app, const char* name) : MTransformationPlugin(app, name, "refusing") {}
  bool transformOutbound(const MBasicString&, MTree&) override { return true; }
  bool transformInbound(const MBasicString&, MTree&) override { return false; }
};

TEST(RpcServer, ARequestThePluginsRefuseIsCountedAndReachesNoOne) {
  Serving serving;
  rpctest::AddImpl add(&serving.bus.app(), "calc");
  KeepingListener listener;
  serving.server->addListener(&listener);
  new RefusingPlugin(&serving.bus.app(), "refusing");
  MList<MBasicString> plugins;
  // The list holds names, not objects; this one matches the name given to the plugin when it was
  // built.
  plugins.append("refusing");
  serving.server->setTransformPlugin(&plugins);
  serving.ask(rpctest::requestTree(*serving.bus.registry, "add", 1, 2), 0);
  // Receipt is counted even for a request that the plugins turn away, so this number can exceed
  // the requests served.
  EXPECT_EQ(1, serving.server->getNumMessagesReceived());
  EXPECT_TRUE(listener.types.empty());
  EXPECT_EQ(0, add.calls);
  EXPECT_TRUE(serving.replies.received.empty());
}

// A listener added while a request is being delivered on another thread goes in ahead
// of the operation listener without moving it: the delivery running meanwhile reaches
// the operation listener once (it deletes the event it is given, so a second call
// would free it twice), whether it had passed that place or not.
TEST(RpcServer, AListenerAddedDuringADeliveryLeavesTheOperationListenerCalledOnce) {
  struct Case {
    const char* name;
    bool holdInOperation;  // the delivery waits inside the operation listener, else ahead of it
    int addedCalls;        // what the added listener hears of that delivery
  };
  // The server's list starts as ahead, operation, and the new listener goes between them. Held
  // inside operation, the delivery has passed that place, so added hears 0; held inside ahead, it
  // still has the place before it, so added hears 1. A delivery that merely counted positions
  // would in the first case find operation again, moved from the second place to the third.
  for (const Case& c : {Case{"past its place", true, 0}, Case{"ahead of its place", false, 1}}) {
    SCOPED_TRACE(c.name);
    Serving serving;
    struct Gate : public MEventListener {
      std::atomic<int> calls{0};
      // These are shared by the delivering thread and the test's thread: `inside` tells the test
      // that the delivery has stopped here, `release` lets it go on.
      std::atomic<bool> inside{false}, release{false};
      // Needs no atomic, as it is written only before the delivery thread starts and after it is
      // joined.
      bool holds = false;
      void onEvent(const MEvent&) override {
        ++calls;
        if (!holds) return;
        inside = true;
        while (!release) std::this_thread::yield();
      }
    } ahead, added;
    // Allocated with new because setOperationListener passes ownership to the server. The other
    // two gates stay on the stack and remain the test's.
    Gate& operation = *new Gate;  // the server's once set
    ahead.holds = !c.holdInOperation;
    operation.holds = c.holdInOperation;
    serving.server->addListener(&ahead);
    serving.server->setOperationListener(&operation);
    // A Gate does not delete what it is given, so one event on the stack can serve for both
    // deliveries.
    MTimerEvent event{serving.server};
    std::thread delivery([&] { serving.server->notify(event); });
    Gate& holder = c.holdInOperation ? operation : ahead;
    while (!holder.inside) std::this_thread::yield();
    // This must return while the delivery is still held, since the release comes only afterwards;
    // an addListener that waited for running deliveries to end would hang here.
    serving.server->addListener(&added);
    holder.release = true;
    delivery.join();
    EXPECT_EQ(1, ahead.calls.load());
    EXPECT_EQ(1, operation.calls.load());
    EXPECT_EQ(c.addedCalls, added.calls.load());
    // The next delivery reaches every listener once, the operation listener last.
    ahead.holds = operation.holds = false;
    serving.server->notify(event);
    EXPECT_EQ(2, operation.calls.load());
    EXPECT_EQ(c.addedCalls + 1, added.calls.load());
    // The gates on the stack are destroyed before `serving`, so the server must let go of them
    // first.
    serving.server->removeListener(&ahead);
    serving.server->removeListener(&added);
  }
}

TEST(RpcServer, ImplementationsRegisterUnderTheServersDestinationOncePerOperation) {
  Serving serving;
  MApp* app = &serving.bus.app();
  MRpcServer* second = new MRpcServer(serving.bus.components(), "calc2", busSpec("calc2.rpc"), 0);
  const MOperationDescription* add =
      MModeledClassDescription::downCast(serving.bus.registry->getClassDescription(rpctest::kCalc))->getOperation("add");

  auto first = std::make_unique<rpctest::AddImpl>(app, "calc");
  // The lookup key is the server's subject "calc.rpc", although the implementation was bound
  // through the server's name "calc".
  EXPECT_EQ(first.get(), add->getOperationImpl("calc.rpc"));
  EXPECT_EQ(serving.server, first->getRpcServer());
  MEventListener* listener = serving.server->getOperationListener();
  ASSERT_NE(nullptr, listener);
  rpctest::NoteImpl note(app, "calc");
  // A second implementation on the same server shares the operation listener already there and
  // does not replace it.
  EXPECT_EQ(listener, serving.server->getOperationListener());

  // The refusal is thrown from the constructor, and the check after it shows that the first
  // implementation keeps its registration.
  const MException duplicate = raisedBy([&] { rpctest::AddImpl again(app, "calc"); });
  EXPECT_EQ(M_ERR_USAGE_DUPLICATE_OPERATION, str(duplicate.getErrorCode()));
  EXPECT_NE(std::string::npos, str(duplicate.getDescription(0)).find("/shop/Calc^add"));
  EXPECT_EQ(first.get(), add->getOperationImpl("calc.rpc"));

  // The same operation is accepted here because the second server has another subject, and so
  // another key.
  rpctest::AddImpl elsewhere(app, "calc2");
  EXPECT_EQ(&elsewhere, add->getOperationImpl("calc2.rpc"));
  EXPECT_FALSE(second->isActive());  // built without activation

  // None of these names leads to an RPC server; "client", for one, is a publisher. Construction
  // still succeeds, without a server, and repeating it for the same operation raises no duplicate
  // error.
  for (const char* name : {"", "client", "nothing"}) {
    SCOPED_TRACE(name);
    MOperationImpl unbound(app, rpctest::kCalc, "silent", name);
    EXPECT_EQ(nullptr, unbound.getRpcServer());
    // Changes the confirmation mode of this implementation alone; the server's own setting stays
    // off.
    unbound.noAutoConfirm();
    EXPECT_TRUE(unbound.doesExplicitConfirmation());
    EXPECT_FALSE(serving.server->doesExplicitConfirmation());
  }

  // Gone with its implementation: a request then finds none.
  first.reset();
  // Destroying the implementation removes its entry, so the subject is free again and no dangling
  // pointer is left in the description.
  EXPECT_EQ(nullptr, add->getOperationImpl("calc.rpc"));
  serving.ask(rpctest::requestTree(*serving.bus.registry, "add", 1, 2), 0);
  serving.advisories.await(1);
  ASSERT_EQ(1u, serving.advisories.received.size());
  EXPECT_EQ("_SDK.TestApp.inst.ERROR.RPC.BADOPERATIONCLASS", serving.advisories.received[0].subject);
}

}  // namespace
