// Requests and replies through publishers: blocking requests, requests whose reply
// reaches a listener through a reply subscriber, the kept reply inbox, replies without
// envelope, plug-ins on both ways and certified listener registration. The answering
// peer is another process over a nats-server, or a raw bus peer in this one.
#include "PeerProcess.h"
#include "BusSpec.h"
#include "PubSubSupport.h"
#include "RawResponder.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MLanguageAbstraction.h"
#include "KovUtil/MMessageBundle.h"
#include "KovUtil/MUtilities.h"
#include "app/MComponentRegistry.h"
#include "app/MDataEvent.h"
#include "data/MInteger.h"
#include "message/MTree.h"
#include "platform/kovqv/kovqvNatsTestServer.h"
#include "support/RaisedBy.h"
#include "trace/AdvisoryTestSupport.h"
#include "transport/MConsumer.h"
#include "transport/MPublisher.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MQvProducer.h"
#include "transport/MSubscriber.h"
#include "transport/MTransformationPlugin.h"

#include <gtest/gtest.h>


#include <chrono>
#include <string>

namespace {

using pubsubtest::BusApp;
using pubsubtest::busSpec;
using pubsubtest::KeepingListener;
using pubsubtest::RawResponder;
using testsupport::raisedBy;

// Sends orders through publishers and compares what the answering side recorded with what the
// publisher reports: reply trees, reply subjects, counts and raised errors. Orders are built from
// a seed, so a reply is recognised by building the order of the expected seed again: an echoing
// peer returns the seed that was sent, the answering process returns kAnswerSeed. A process asked
// to be the answerer is caught by a static initialiser and does not get as far as the tests.
// Blocking requests return their reply in the call; replies for listeners arrive while the test
// serves the bus, so those tests send, serve, and then look at the listener.
std::string str(const MBasicString& s) { return s.c_str(); }

// Differs from the seeds 1 to 5 sent in the network test, so a request that merely came back could
// not pass for an answer.
const int kAnswerSeed = 99;

// Writes the order into an M_YXQV_MESSAGE_FORMAT tree, the format most reply trees here are made
// with too. Equal seeds must give equal orders, since holdsOrder builds its expectation afresh.
MTree orderTree(BusApp& bus, int seed) {
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  const MInstance order = ordertest::makeOrder(*bus.registry, seed);
  MUtilities::serializeData(tree, &order, M_YXQV_MESSAGE_FORMAT);
  return tree;
}

// Whether the tree holds the order of `seed`.
bool holdsOrder(BusApp& bus, const MTree& tree, int seed) {
  // The tree is turned back into an instance through the registry and compared by value, so the
  // check does not depend on how the tree prints.
  MInstance rebuilt(bus.registry, tree, nullptr);
  const MInstance expected = ordertest::makeOrder(*bus.registry, seed);
  return rebuilt.isEqual(&expected);
}

// Answers every order on "orders.ask" with the order of kAnswerSeed through the data
// event's sendReply.
class AnsweringListener : public MEventListener {
 public:
  explicit AnsweringListener(BusApp& bus) : m_bus(bus) {}
  void onEvent(const MEvent& event) override {
    const MDataEvent* data = MDataEvent::downCast(&event);
    // The downcast gives null for an event that carries no data, and such an event gets no answer.
    // The incoming order is not looked at: a request with seed 1 and one with seed 3 both get seed
    // 99.
    if (data != nullptr) data->sendReply(orderTree(m_bus, kAnswerSeed));
  }

 private:
  // Held by reference, so the BusApp must outlive the listener; each answer is built with its
  // registry.
  BusApp& m_bus;
};

// The answering process: runs an application on the daemon that answers requests on
// "orders.ask" until it is killed.
int runAnswererIfAsked() {
  std::string daemon, ready;
  // In an ordinary test run this returns 0 before anything of the kit or the bus is touched.
  if (!pubsubtest::PeerProcess::asked("PUBREPLY_ANSWERER", daemon, ready)) return 0;
  // This runs during static initialisation, before main, so it cannot rely on set-up done there
  // and loads the error messages itself.
  MMessageBundle::initialize();
  MLanguageAbstraction::initializeErrorMessages();
  BusApp bus(daemon.c_str());
  MSubscriber* subscriber = new MSubscriber(bus.components(), "answerer", busSpec("orders.ask"), 1, 1);
  AnsweringListener listener(bus);
  subscriber->addListener(&listener);
  // Comes after addListener, so that a parent that sees the ready sign can count on the listener
  // being in place.
  pubsubtest::PeerProcess::signalReady(ready);
  // The loop has no exit, which keeps this process inside the initialiser and away from main and
  // the tests.
  for (;;) bus.session->nextEvent(100);
}
// Initialising this constant is what runs the hook before main; the value itself carries no
// meaning.
const int answererHook = runAnswererIfAsked();

TEST(PubReply, OverNatsAnotherProcessAnswersEveryFormOfRequestAndSilenceEndsInTimeOuts) {
  NatsTestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  pubsubtest::PeerProcess answerer("PUBREPLY_ANSWERER", server.url());
  ASSERT_TRUE(answerer.ready());
  // Declared before the BusApp, so it is in force when the application connects and is undone only
  // after the application is gone, as locals are destroyed in reverse order.
  pubsubtest::WithoutInProcessBus network;
  BusApp bus(server.url().c_str());
  MPublisher* asker = new MPublisher(bus.components(), "asker", busSpec("orders.ask"));

  // The answerer's subscription reaches the server a moment after its ready line.
  MTree reply(M_YXQV_MESSAGE_FORMAT);
  bool answered = false;
  // Twenty attempts of 500 ms allow about ten seconds. A timed-out attempt leaves the reply tree
  // unchanged, as checked further down, so the same tree can be passed again.
  for (int attempt = 0; attempt < 20 && !answered; ++attempt) {
    answered = asker->sendWithSyncReply(orderTree(bus, 1), reply, 500);
  }
  ASSERT_TRUE(answered);
  EXPECT_TRUE(holdsOrder(bus, reply, kAnswerSeed)) << str(reply.toString());

  MTree typedReply(M_YXQV_MESSAGE_FORMAT);
  // One attempt is enough from here on: the answer above proved that the subscription is in place.
  // This overload takes an instance instead of a tree.
  EXPECT_TRUE(asker->sendWithSyncReply(ordertest::makeOrder(*bus.registry, 2), typedReply, 5000));
  EXPECT_TRUE(holdsOrder(bus, typedReply, kAnswerSeed));

  KeepingListener listener;
  MSubscriber* replySubscriber = nullptr;
  // Returns without waiting for the reply and hands out the reply subscriber through its last
  // argument. The listener hears the reply while serveUntil runs.
  asker->sendWithReply(ordertest::makeOrder(*bus.registry, 3), &listener, 5000, replySubscriber);
  ASSERT_NE(nullptr, replySubscriber);
  ASSERT_TRUE(bus.serveUntil([&] { return !listener.events.empty(); }, 5000));
  ASSERT_EQ(std::vector<std::string>{"MQvDataEvent"}, listener.types);
  const MDataEvent* event = MDataEvent::downCast(listener.events[0].get());
  // The reply arrives as a tree even though the request was given as an instance.
  ASSERT_TRUE(event != nullptr && MTree::downCast(event->getData()) != nullptr);
  EXPECT_TRUE(holdsOrder(bus, *MTree::downCast(event->getData()), kAnswerSeed));

  // Nobody answers on "orders.unheard": false with counts and reply tree unchanged, and
  // one time-out event at the reply subscriber.
  MPublisher* unheard = new MPublisher(bus.components(), "unheard", busSpec("orders.unheard"));
  MTree untouched(M_YXQV_MESSAGE_FORMAT);
  // The mark makes the tree non-empty, so clearing it would show in the text comparison just as
  // overwriting would.
  untouched.append("mark", 7);
  const std::string before = str(untouched.toString());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(unheard->sendWithSyncReply(orderTree(bus, 4), untouched, 300));
  // The 50 ms below the limit of 300 leave room for timer granularity, while a call that gives up
  // at once still fails.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_EQ(before, str(untouched.toString()));
  EXPECT_EQ(0, unheard->getNumMessagesPublished());

  KeepingListener waiting;
  unheard->sendWithReply(orderTree(bus, 5), &waiting, 300, replySubscriber);
  // Counted as soon as it is sent, whereas the unanswered blocking request above left the count at
  // 0.
  EXPECT_EQ(1, unheard->getNumMessagesPublished());
  ASSERT_TRUE(bus.serveUntil([&] { return !waiting.events.empty(); }, 3000));
  // Serves on for longer than the time-out of 300 ms, so that a second time-out event would show
  // up in the comparison.
  bus.serveFor(500);
  EXPECT_EQ(std::vector<std::string>{"MTimeoutEvent"}, waiting.types);
}

TEST(PubReply, TheFirstBlockingRequestKeepsItsInboxForLaterSendsRequestsAndReplySubscribers) {
  BusApp bus;
  // Certified messaging is switched on before the publisher with DELIVERY_PERSIST is made on this
  // session.
  bus.session->enableCm("", "", 0, 0, "", 0);
  // The responder answers on its own dispatcher thread, which is why it can reply while the test's
  // thread is blocked in sendWithSyncReply. Echoing means that a request with seed 2 is answered
  // with seed 2.
  RawResponder responder("kept.ask", RawResponder::echo);
  MPublisher* publisher = new MPublisher(bus.components(), "kept", busSpec("kept.ask", MEndpointSpec::DELIVERY_PERSIST));
  EXPECT_EQ("", str(publisher->getReplyDestinationName()));

  MTree reply(M_YXQV_MESSAGE_FORMAT);
  ASSERT_TRUE(publisher->sendWithSyncReply(orderTree(bus, 1), reply, 3000));
  EXPECT_TRUE(holdsOrder(bus, reply, 1));
  EXPECT_EQ(1, publisher->getNumMessagesPublished());
  const std::string inbox = str(publisher->getReplyDestinationName());
  // Without this check an empty inbox name would let the comparisons below pass with no inbox kept
  // at all.
  ASSERT_FALSE(inbox.empty());

  MTree second(M_YXQV_MESSAGE_FORMAT);
  ASSERT_TRUE(publisher->sendWithSyncReply(orderTree(bus, 2), second, 3000));
  EXPECT_EQ(inbox, str(publisher->getReplyDestinationName()));

  // A plain send carries the kept inbox as well. It is the third message after two blocking
  // requests, hence index 2 in the recorded subjects.
  publisher->send(orderTree(bus, 3));
  ASSERT_TRUE(responder.await(3));
  EXPECT_EQ(inbox, responder.replySubjects()[2]);

  KeepingListener listener;
  MSubscriber* replySubscriber = nullptr;
  publisher->sendWithReply(orderTree(bus, 4), &listener, replySubscriber);
  ASSERT_NE(nullptr, replySubscriber);
  EXPECT_EQ(inbox, str(replySubscriber->getDestinationName()));
  // On the kept inbox the reply subscriber takes the publisher's certified mode; a reply
  // subscriber with an inbox of its own is reliable, as the next test shows.
  EXPECT_EQ(MEndpointSpec::DELIVERY_PERSIST, replySubscriber->getDeliveryMode());
  ASSERT_TRUE(responder.await(4));
  EXPECT_EQ(inbox, responder.replySubjects()[3]);
}

TEST(PubReply, ReplySubscribersAreNumberedAcrossPublishersAndListenOnTheirOwnReliableInbox) {
  BusApp bus;
  bus.session->enableCm("", "", 0, 0, "", 0);
  RawResponder responder("fresh.ask", RawResponder::echo);
  MPublisher* certified =
      new MPublisher(bus.components(), "certified", busSpec("fresh.ask", MEndpointSpec::DELIVERY_PERSIST));
  MPublisher* plain = new MPublisher(bus.components(), "plain", busSpec("fresh.ask"));

  KeepingListener first, second, third;
  MSubscriber* untimed = nullptr;
  MSubscriber* timed = nullptr;
  MSubscriber* other = nullptr;
  // No blocking request has been made and no reply subject set, so there is no kept inbox to share
  // and each call makes a new one.
  certified->sendWithReply(orderTree(bus, 1), &first, untimed);
  certified->sendWithReply(orderTree(bus, 2), &second, 5000, timed);
  plain->sendWithReply(orderTree(bus, 3), &third, other);
  ASSERT_TRUE(untimed != nullptr && timed != nullptr && other != nullptr);

  // "^<n>^<publisher>", n counting on from 18 whichever publisher asks.
  unsigned int n = 0;
  // The number is read from the first name and the other two names follow from it. With n = 18
  // they are "^18^certified", "^19^certified" and "^20^plain", so the publisher's name changes but
  // the count runs on.
  ASSERT_EQ(1, std::sscanf(str(untimed->getName()).c_str(), "^%u^", &n));
  EXPECT_GE(n, 18u);
  EXPECT_EQ("^" + std::to_string(n) + "^certified", str(untimed->getName()));
  EXPECT_EQ("^" + std::to_string(n + 1) + "^certified", str(timed->getName()));
  EXPECT_EQ("^" + std::to_string(n + 2) + "^plain", str(other->getName()));

  for (MSubscriber* subscriber : {untimed, timed}) {
    // Reliable although the asking publisher is certified: the mode is not inherited for a fresh
    // inbox.
    EXPECT_EQ(MEndpointSpec::DELIVERY_RELIABLE, subscriber->getDeliveryMode());
    EXPECT_FALSE(subscriber->getDestinationName().empty());
    EXPECT_TRUE(subscriber->isActive());
  }
  EXPECT_NE(str(untimed->getDestinationName()), str(timed->getDestinationName()));
  EXPECT_EQ(0u, untimed->getTimeout());
  // A time-out of 0 means no timer at all, seen as timer id 0; the timed subscriber below must
  // have a real one.
  EXPECT_EQ(0u, untimed->getConsumer()->getTimeoutTimer());
  EXPECT_EQ(5000u, timed->getTimeout());
  EXPECT_NE(0u, timed->getConsumer()->getTimeoutTimer());
  // The inboxes made for reply subscribers are not taken over as the publisher's own reply
  // destination.
  EXPECT_EQ("", str(certified->getReplyDestinationName()));

  // Each request carried its subscriber's inbox, and each reply reached its listener.
  ASSERT_TRUE(bus.serveUntil([&] { return first.events.size() + second.events.size() + third.events.size() == 3; }));
  EXPECT_EQ(std::vector<std::string>{"MQvDataEvent"}, first.types);
  EXPECT_EQ(std::vector<std::string>{"MQvDataEvent"}, second.types);
  const std::vector<std::string> subjects = responder.replySubjects();
  ASSERT_EQ(3u, subjects.size());
  EXPECT_EQ(str(untimed->getDestinationName()), subjects[0]);
  EXPECT_EQ(str(timed->getDestinationName()), subjects[1]);

  // They stay registered after their replies; a value that cannot be serialised makes none.
  EXPECT_EQ(untimed, bus.components()->getComponentByName(untimed->getName()));
  EXPECT_EQ(timed, bus.components()->getComponentByName(timed->getName()));
  // Starts as null so that a subscriber handed out despite the refusal would be noticed.
  MSubscriber* none = nullptr;
  const MException refused = raisedBy([&] { plain->sendWithReply(MInteger(5), &third, none); });
  EXPECT_EQ(M_ERR_USAGE_UNSUPPORTED_OPERATION, str(refused.getErrorCode()));
  EXPECT_EQ(nullptr, none);
  // The next name in the count must not be registered either: with n = 18 that is "^21^plain".
  EXPECT_EQ(nullptr, bus.components()->getComponentByName(("^" + std::to_string(n + 3) + "^plain").c_str()));
}

TEST(PubReply, ASendWithReplySubjectCarriesExactlyThatSubjectAndASetReplyDestinationIsHeardOn) {
  BusApp bus;
  // With no answer function the responder only records, so no reply comes back to disturb the
  // counts.
  RawResponder responder("exact.ask", nullptr);
  MPublisher* publisher = new MPublisher(bus.components(), "exact", busSpec("exact.ask"));
  publisher->setReplySubject("my.replies");
  EXPECT_EQ("my.replies", str(publisher->getReplyDestinationName()));

  // Sending through the producer names the reply subject for this one message and passes over the
  // one set on the publisher.
  publisher->getProducer()->sendWithReply(orderTree(bus, 1), "other.inbox");
  // An empty subject means that the message has no reply subject; it does not fall back to
  // "my.replies".
  publisher->getProducer()->sendWithReply(orderTree(bus, 2), "");
  publisher->send(orderTree(bus, 3));
  KeepingListener listener;
  MSubscriber* replySubscriber = nullptr;
  publisher->sendWithReply(orderTree(bus, 4), &listener, replySubscriber);
  EXPECT_EQ("my.replies", str(replySubscriber->getDestinationName()));
  EXPECT_EQ(MEndpointSpec::DELIVERY_RELIABLE, replySubscriber->getDeliveryMode());

  ASSERT_TRUE(responder.await(4));
  EXPECT_EQ((std::vector<std::string>{"other.inbox", "", "my.replies", "my.replies"}), responder.replySubjects());
  EXPECT_EQ("my.replies", str(publisher->getReplyDestinationName()));
  // The two messages sent directly through the producer count as the publisher's too.
  EXPECT_EQ(4, publisher->getNumMessagesPublished());
}

TEST(PubReply, AReplyWithoutEnvelopeIsAnUnpackingErrorWhenValidatingAndTheRawReplyOtherwise) {
  BusApp bus;
  // Ignores the request and answers with a bare bus message of one string field, which lacks the
  // envelope a validating publisher expects.
  RawResponder responder("raw.ask", [](const kovqvMsg*) {
    MQvMsgOwner raw;
    createQvMsg(raw);
    kovqvMsg_AddStringEx(raw.get(), "note", "no envelope", 0);
    return raw;
  });
  MPublisher* publisher = new MPublisher(bus.components(), "raw", busSpec("raw.ask"));

  MTree reply(M_YXQV_MESSAGE_FORMAT);
  // Validation is on unless switched off, so the bad reply raises instead of making the call
  // return false.
  const MException unpacking = raisedBy([&] { publisher->sendWithSyncReply(orderTree(bus, 1), reply, 3000); });
  EXPECT_EQ(M_ERR_WIRE_PROTOCOL_UNPACKING_ERROR, str(unpacking.getErrorCode()));
  const std::string description = str(unpacking.getDescription(0));
  EXPECT_EQ(0u, description.find("Unpacking error: ")) << description;
  // The prefix must be followed by some detail; the wording of that detail is left open.
  EXPECT_GT(description.size(), std::string("Unpacking error: ").size());
  // A reply that cannot be unpacked leaves the request uncounted, unlike the plug-in failure in
  // the test further down, where the count goes to 1.
  EXPECT_EQ(0, publisher->getNumMessagesPublished());

  // Switches validation off. Request and reply are M_QV_MESSAGE_FORMAT trees from here, and the
  // reply's fields are read from the bus message itself.
  publisher->validateMessage(0);
  MTree plain(M_QV_MESSAGE_FORMAT);
  plain.append("n", 1);
  MTree rawReply(M_QV_MESSAGE_FORMAT);
  ASSERT_TRUE(publisher->sendWithSyncReply(plain, rawReply, 3000));
  EXPECT_EQ(1, publisher->getNumMessagesPublished());
  const char* note = nullptr;
  ASSERT_NE(nullptr, rawReply.to_kovqvMsg());
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetStringEx(rawReply.to_kovqvMsg(), "note", &note, 0));
  EXPECT_STREQ("no envelope", note);
}

// Refuses outbound or raises inbound when told.
class GatePlugin : public MTransformationPlugin {
 public:
  GatePlugin(MApp* app, const char* name) : MTransformationPlugin(app, name, "gate") {}
  // False stops the message without raising, while the inbound side reports by exception; the two
  // flags thus drive two different paths through the publisher.
  bool transformOutbound(const MBasicString&, MTree&) override { return !refuseOutbound; }
  bool transformInbound(const MBasicString&, MTree&) override {
    if (raiseInbound) throw MException("YXSDKC-0125", "", "", "reply refused by the gate");
    return true;
  }
  bool refuseOutbound = false;
  bool raiseInbound = false;
};

TEST(PubReply, PluginsThatStopARequestOrRaiseOnItsReplyMakeItFalse) {
  BusApp bus;
  RawResponder responder("gated.ask", RawResponder::echo);
  GatePlugin* gate = new GatePlugin(&bus.app(), "gate");
  MList<MBasicString> plugins;
  // The list refers to plug-ins by component name, so this must equal the name the gate was made
  // with.
  plugins.append("gate");
  MPublisher* publisher = new MPublisher(bus.components(), "gated", busSpec("gated.ask"));
  publisher->setTransformPlugin(&plugins);
  // Listens before anything can fail, so that no advisory is missed.
  advisorytest::RawListener advisories(KOVQV_PROCESS_TRANSPORT, "_SDK.>");
  ASSERT_TRUE(advisories.ok());

  // Stopped on the way out: false for a request, nothing at all for a send with reply.
  gate->refuseOutbound = true;
  MTree reply(M_YXQV_MESSAGE_FORMAT);
  EXPECT_FALSE(publisher->sendWithSyncReply(orderTree(bus, 1), reply, 3000));
  publisher->getProducer()->sendWithReply(orderTree(bus, 2), "some.inbox");
  EXPECT_EQ(0, publisher->getNumMessagesPublished());

  // Raised on the way in: the plug-in advisory, the request counted, false.
  gate->refuseOutbound = false;
  gate->raiseInbound = true;
  EXPECT_FALSE(publisher->sendWithSyncReply(orderTree(bus, 3), reply, 3000));
  EXPECT_EQ(1, publisher->getNumMessagesPublished());
  // One message in total proves that the two refused ones did not leave the publisher.
  EXPECT_EQ(1u, responder.received());
  advisories.await(1);
  // Exactly one advisory: the outbound refusals report nothing, only the exception on the reply
  // does.
  ASSERT_EQ(1u, advisories.received.size());
  EXPECT_EQ("_SDK.TestApp.inst.ERROR.PLUGIN.PLUGIN_TRANSFORMATION_ERROR", advisories.received[0].subject);
}

TEST(PubReply, RequestTimeOutsReachTheBusInSecondsAndOnlyReliableOrCertifiedProducersAsk) {
  // Milliseconds are divided by 1000, so 2500 gives 2.5, except that 0 becomes -1.0. One
  // millisecond must not round down to 0, and 4000000000 exceeds the largest signed 32-bit value,
  // 2147483647, so the conversion must not pass through such a type.
  const struct {
    unsigned long ms;
    double seconds;
  } limits[] = {{2500, 2.5}, {0, -1.0}, {1, 0.001}, {4000000000UL, 4000000.0}};
  for (const auto& limit : limits) {
    EXPECT_DOUBLE_EQ(limit.seconds, MQvProducer::requestWaitLimit(limit.ms)) << limit.ms;
  }

  BusApp bus;
  RawResponder responder("queue.ask", RawResponder::echo);
  MQvEndpointSpec spec = busSpec("queue.ask", MQvEndpointSpec::DELIVERY_DIST_Q);
  MQvProducer producer(bus.components(), "queue", bus.session, &spec, 0);
  MTree reply(M_YXQV_MESSAGE_FORMAT);
  const MException refused = raisedBy([&] { producer.sendWithSyncReply(orderTree(bus, 1), reply, 1000); });
  EXPECT_EQ(M_ERR_USAGE_UNSUPPORTED_TRANSPORT_PROTOCOL, str(refused.getErrorCode()));
  // Gives a message sent in spite of the refusal time to arrive before the responder's count is
  // checked.
  bus.serveFor(100);
  EXPECT_EQ(0u, responder.received());
  EXPECT_EQ(0, producer.getNumMessagesPublished());
}

TEST(PubReply, CertifiedListenersAreRegisteredThroughTheCertifiedTransportOnly) {
  BusApp bus;
  bus.session->enableCm("", "", 0, 0, "", 0);
  MPublisher* reliable = new MPublisher(bus.components(), "reliable", busSpec("listeners.plain"));
  MPublisher* certified =
      new MPublisher(bus.components(), "certified", busSpec("listeners.cm", MEndpointSpec::DELIVERY_PERSIST));

  // The value is kept and read back on a reliable publisher as well as on a certified one.
  reliable->setCmMsgTimeout(9);
  EXPECT_EQ(9, reliable->getCmMsgTimeout());
  certified->setCmMsgTimeout(2500);
  EXPECT_EQ(2500, certified->getCmMsgTimeout());

  // Reliable delivery has nothing to register, whatever the name.
  reliable->preRegisterListener("");
  reliable->unRegisterListener("");
  // A named listener is accepted on the certified publisher; an exception from either call would
  // fail the test.
  certified->preRegisterListener("worker");
  certified->unRegisterListener("worker");

  // The expected status text is taken from the bus library, so the check covers the kit's own
  // prefix and the session name "bus" without fixing the library's wording.
  const std::string refusedText = kovqvStatus_GetText(KOVQV_INVALID_ARG);
  const MException added = raisedBy([&] { certified->preRegisterListener(""); });
  EXPECT_EQ(M_ERR_QV, str(added.getErrorCode()));
  EXPECT_EQ("QV Error: Cannot add listener from: bus : " + refusedText, str(added.getDescription(0)));
  const MException removed = raisedBy([&] { certified->unRegisterListener(""); });
  EXPECT_EQ("QV Error: Cannot remove listener from: bus : " + refusedText, str(removed.getDescription(0)));
}

}  // namespace
