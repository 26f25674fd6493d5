// Transactional publishers, subscribers and data events on the in-process bus, over our
// bus transaction library behind the spy: sends within transactions of the pools,
// automatic and explicit confirmation, the transaction fields of events, replies within
// a transaction, and the refusals of endpoints on sessions that are not transactional.
#include "tx/TxBusSupport.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MUtilities.h"
#include "kovqv.h"
#include "support/RaisedBy.h"
#include "transport/MProducer.h"
#include "transport/MPublisher.h"
#include "transport/MRpcServer.h"
#include "transport/MSubscriber.h"
#include "tx/MTxControlPool.h"
#include "tx/TxSpy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using testsupport::raisedBy;
using txtest::numbered;
using txtest::numberOf;
using txtest::TxListener;
using txtest::TxSpy;
using txtest::txSpec;

namespace {

// Sends numbered trees over the in-process bus and compares what the listeners heard with the
// control handles the spy recorded. A publisher on "pubs" sends with or without a transaction id
// from a pool, and a subscriber on "subs" passes the event to a TxListener, which keeps its
// number, type and a clone. Messages are dispatched only while the bus is served, so a test waits
// with serveUntil for what must arrive, and uses serveFor to give something unwanted the time to
// show up. Control 1 in the spy's lists marks work outside a pool's transaction.
const unsigned int kKovr = 0x4B4F5652u;  // the null pool's control handle
const char* const kSubject = "tx.orders";

std::string str(const MBasicString& s) { return s.c_str(); }

class TxEndpoints : public ::testing::Test {
 protected:
  // Members are constructed before SetUp, so both sessions of the bus have already had enableTx
  // called when the spy is installed. The tests therefore check only sends, replies, confirmations
  // and notes made afterwards.
  void SetUp() override { TxSpy::install(); }
  // timeoutMs ends up as the producer's time limit in seconds: 4000 gives 4.0, and 0 means no
  // limit. The publisher is built into the bus's registry and no test deletes it.
  MPublisher* publisher(const char* name, unsigned long timeoutMs = 0) {
    return new MPublisher(bus.components(), name, txSpec("pubs", kSubject, timeoutMs));
  }
  // Only the listener's address is handed over, so the listener has to live for as long as the bus
  // is served. With autoConfirm 0 the confirmation is left to the test.
  MSubscriber* subscriber(const char* name, TxListener& listener, unsigned char autoConfirm = 1) {
    MSubscriber* s = new MSubscriber(bus.components(), name, txSpec("subs", kSubject), autoConfirm, 1);
    s->addListener(&listener);
    return s;
  }

  TxSpy& spy = TxSpy::get();
  txtest::TxBus bus;
};

}  // namespace

TEST_F(TxEndpoints, SendsWithinATransactionArriveAtCommitAndNotAfterRollback) {
  TxListener heard;
  subscriber("in", heard);
  MPublisher* out = publisher("out");
  MTxControlPool pool(bus.app(), "pool", 2u);
  MTxControlPool none(bus.app(), "none");
  EXPECT_EQ(4, out->getProtocol());
  EXPECT_EQ("DELIVERY_TX", str(MUtilities::DeliveryModeToString(MQvEndpointSpec::DELIVERY_TX)));

  // The three sends share this id, so they become visible together when it is committed.
  MTxControlId id = pool.begin(0);
  for (int n = 1; n <= 3; ++n) {
    MTree tree = numbered(n);
    out->send(tree, &id);
  }
  // Absence can only be shown by serving the bus for a while: without this wait the check below
  // would hold even if the messages were already under way.
  bus.serveFor(300);
  EXPECT_TRUE(heard.numbers.empty()) << "a message arrived before the commit";
  pool.commit(id);
  ASSERT_TRUE(bus.serveUntil([&] { return heard.numbers.size() == 3; }));
  EXPECT_EQ((std::vector<int>{1, 2, 3}), heard.numbers);
  EXPECT_EQ(std::vector<std::string>(3, "MTxDataEvent"), heard.types);

  // The same variable is used for a second transaction, which is possible because the first one
  // has ended.
  id = pool.begin(0);
  MTree dropped = numbered(4);
  out->send(dropped, &id);
  pool.rollback(id);
  // Without an id: at once, with the layer's control 1.
  MTree now = numbered(5);
  out->send(now);
  // Message 5 was sent after message 4, so once it is here a message 4 that had escaped the
  // rollback could be expected too.
  ASSERT_TRUE(bus.serveUntil([&] { return heard.count(5) == 1; }));
  EXPECT_EQ(0u, heard.count(4));
  // The id still leads to its control after the rollback. That control appears four times, for
  // messages 1 to 3 and for the rolled-back 4, so the second transaction got the same control as
  // the first; the final 1 is message 5, sent without an id.
  const unsigned int control = pool.getKovqvTxControl(id);
  EXPECT_EQ((std::vector<unsigned int>{control, control, control, control, 1u}), spy.copy(spy.sendControls));
  EXPECT_EQ(0, out->getNumMessagesPublished()) << "transactional sends are not counted";

  // An id of the null pool: the plain send, counted, not through the layer.
  MTxControlId plain = none.begin(0);
  MTree direct = numbered(6);
  out->send(direct, &plain);
  EXPECT_EQ(1, out->getNumMessagesPublished());
  // Still the five sends from before: message 6 went past the transaction library.
  EXPECT_EQ(5u, spy.copy(spy.sendControls).size());
  bus.serveFor(300);
  EXPECT_EQ(0u, heard.count(4));
}

// The limit travels with each message as it stood at the time of the send, so later changes on the
// publisher do not touch messages already sent.
TEST_F(TxEndpoints, EventsCarryTheSenderIdsAndTimeLimitOfTheirMessages) {
  TxListener heard;
  subscriber("in", heard);
  MPublisher* fromSpec = publisher("fromSpec", 4000);
  MPublisher* limited = publisher("limited");
  EXPECT_DOUBLE_EQ(4.0, fromSpec->getProducer()->getTxTimeLimit());
  EXPECT_DOUBLE_EQ(0.0, limited->getProducer()->getTxTimeLimit());
  MTree one = numbered(1);
  fromSpec->send(one);
  // Given in milliseconds and replacing the publisher's earlier setting; the 0 further down takes
  // the limit away again for message 3.
  limited->setTxTimeLimit(2500);
  MTree two = numbered(2);
  limited->send(two);
  limited->setTxTimeLimit(0);
  MTree three = numbered(3);
  limited->send(three);
  ASSERT_TRUE(bus.serveUntil([&] { return heard.numbers.size() == 3; }));
  std::vector<unsigned long> limits;
  std::vector<std::string> ids;
  for (const auto& kept : heard.kept) {
    const MTxDataEvent* event = MTxDataEvent::downCast(kept.get());
    ASSERT_NE(nullptr, event);
    limits.push_back(event->getTxTimeLimit());
    EXPECT_EQ("PUB", str(event->getTxSender()));
    ids.push_back(str(event->getTxMessageId()));
    // Only a reply has one.
    EXPECT_STREQ("YXSDKC-0073", raisedBy([&] { event->getTxCorrelationId(); }).getErrorCode().c_str());
  }
  // Back in milliseconds, and in the order of the sends although two publishers took part.
  EXPECT_EQ((std::vector<unsigned long>{4000, 2500, 0}), limits);
  // Sorting puts equal ids next to each other for adjacent_find and an empty id at the front, so
  // these two checks cover both duplicates and blanks.
  std::sort(ids.begin(), ids.end());
  EXPECT_TRUE(std::adjacent_find(ids.begin(), ids.end()) == ids.end() && !ids.front().empty());
}

TEST_F(TxEndpoints, AutomaticConfirmationComesOnceAfterEveryListener) {
  TxListener first;
  TxListener second;
  // The listeners write into the same log as the spy's own "confirm" entries, which makes their
  // relative order visible.
  first.during = [&](const MEvent&) { spy.note("first"); };
  second.during = [&](const MEvent&) { spy.note("second"); };
  MSubscriber* in = subscriber("in", first);
  in->addListener(&second);
  EXPECT_EQ(4, in->getProtocol());
  MPublisher* out = publisher("out");
  for (int n = 1; n <= 2; ++n) {
    MTree tree = numbered(n);
    out->send(tree);
  }
  ASSERT_TRUE(bus.serveUntil([&] { return second.numbers.size() == 2; }));
  bus.serveFor(1500);  // an unconfirmed message would come again by now
  EXPECT_EQ((std::vector<std::string>{"first", "second", "confirm", "first", "second", "confirm"}),
            spy.copy(spy.log));
  // Nobody passed an id, so each message is confirmed outside a transaction, under control 1.
  EXPECT_EQ((std::vector<unsigned int>{1, 1}), spy.copy(spy.confirmControls));
}

// A message sent plainly on the subject, outside the transaction layer, has nothing to
// confirm: the listeners have it and nothing claims it was dropped.
TEST_F(TxEndpoints, AutomaticConfirmationLeavesAPlainMessageAlone) {
  TxListener heard;
  subscriber("in", heard);
  // Uses the transactional session and the same subject, but a delivery mode other than
  // DELIVERY_TX, so the subscriber receives it like any other message.
  MPublisher* plain = new MPublisher(bus.components(), "plain", txSpec("pubs", kSubject, 0, 1));
  MPublisher* out = publisher("out");
  testing::internal::CaptureStderr();
  MTree first = numbered(1);
  plain->send(first);
  MTree second = numbered(2);
  out->send(second);
  // The outcome is kept instead of asserted at once: a failing ASSERT leaves the test, and the
  // capture of stderr has to be ended first.
  const bool both = bus.serveUntil([&] { return heard.numbers.size() == 2; });
  bus.serveFor(300);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(both);
  EXPECT_EQ(1u, heard.count(1));
  EXPECT_EQ(1u, heard.count(2));
  EXPECT_EQ("", err);
  EXPECT_EQ((std::vector<unsigned int>{1}), spy.copy(spy.confirmControls)) << "only the transactional message";
}

// Confirmation is the listener's job here. Message 1 is confirmed within a pool's transaction,
// first rolled back and then committed; message 2 is confirmed with an id of the null pool.
TEST_F(TxEndpoints, ExplicitConfirmationFollowsItsTransaction) {
  MTxControlPool pool(bus.app(), "pool", 2u);
  MTxControlPool none(bus.app(), "none");
  TxListener heard;
  bool rollBack = true;
  heard.during = [&](const MEvent& event) {
    const MDataEvent* data = MDataEvent::downCast(&event);
    if (numberOf(event) == 2) {
      MTxControlId plain = none.begin(0);
      data->confirm(&plain);
      // Leaving early keeps message 2 from flipping rollBack, so the flag counts only the
      // deliveries of message 1, whenever message 2 arrives.
      return;
    }
    MTxControlId id = pool.begin(0);
    data->confirm(&id);
    if (rollBack) {
      pool.rollback(id);
    } else {
      pool.commit(id);
    }
    // The first delivery of message 1 finds true and rolls back, the second finds false and
    // commits. A third would roll back again and raise the count above 2.
    rollBack = !rollBack;
  };
  subscriber("in", heard, 0);
  MPublisher* out = publisher("out");
  for (int n = 1; n <= 2; ++n) {
    MTree tree = numbered(n);
    out->send(tree);
  }
  // 1 comes again after its rolled-back confirmation, then not after the committed one.
  ASSERT_TRUE(bus.serveUntil([&] { return heard.count(1) == 2 && heard.count(2) == 1; }));
  // Long enough for an unconfirmed message to return, so the counts below also show that the
  // commit ended the redelivery.
  bus.serveFor(1500);
  EXPECT_EQ(2u, heard.count(1));
  EXPECT_EQ(1u, heard.count(2));
  const std::vector<unsigned int> controls = spy.copy(spy.confirmControls);
  EXPECT_EQ(1u, std::count(controls.begin(), controls.end(), 1u)) << "the null pool's confirms at once";
  // Two confirmations for the two deliveries of message 1 and one for message 2.
  EXPECT_EQ(3u, controls.size());
}

TEST_F(TxEndpoints, RepliesGoWithinTheTransactionInTheSubscribersForm) {
  MTxControlPool pool(bus.app(), "pool", 2u);
  struct Case {
    const char* subject;
    bool validating;
  };
  // The subscriber of the first round stays registered after its listener has gone out of scope,
  // so each round needs a subject of its own. The component names are built from the subject and
  // thus differ too.
  for (const Case& c : {Case{"tx.ask.packed", true}, Case{"tx.ask.raw", false}}) {
    SCOPED_TRACE(c.subject);
    TxListener responder;
    // Begun before the question is sent and captured by reference, so the callback replies within
    // a transaction that the test itself commits later.
    MTxControlId id = pool.begin(0);
    responder.during = [&](const MEvent& event) {
      MDataEvent* data = MDataEvent::downCast(const_cast<MEvent*>(&event));
      MTree answer = numbered(40);
      // Added only in the raw case, to check further down that this field is left out of the
      // message that goes to the asker.
      if (!c.validating) answer.append("^tracking^", "from the responder");
      data->SendReply(answer, &id);
    };
    MSubscriber* in = new MSubscriber(bus.components(), (std::string("in.") + c.subject).c_str(),
                                      txSpec("subs", c.subject), 1, 1);
    in->validateMessage(c.validating ? 1 : 0);
    in->addListener(&responder);
    MPublisher* asker =
        new MPublisher(bus.components(), (std::string("ask.") + c.subject).c_str(), txSpec("pubs", c.subject));
    // Both ends get the same setting, so that the question and the reply are written and read in
    // one form.
    asker->validateMessage(c.validating ? 1 : 0);
    TxListener answers;
    MSubscriber* replies = nullptr;
    MTree question = numbered(4);
    asker->sendWithReply(question, &answers, replies, nullptr, 0);
    ASSERT_TRUE(bus.serveUntil([&] { return responder.numbers.size() == 1; }));
    // The responder has replied by now, so this wait would bring the reply in if it did not depend
    // on the commit.
    bus.serveFor(300);
    EXPECT_TRUE(answers.types.empty()) << "the reply went before the commit";
    pool.commit(id);
    ASSERT_TRUE(bus.serveUntil([&] { return answers.types.size() == 1; }));
    const MQvDataEvent* reply = MQvDataEvent::downCast(answers.kept.front().get());
    ASSERT_NE(nullptr, reply);
    int32_t n = 0;
    kovqvMsgField field;
    if (c.validating) {
      EXPECT_EQ(40, answers.numbers.front());
    } else {
      // The reply tree's own message, without the tracking field.
      EXPECT_EQ(KOVQV_OK, kovqvMsg_GetI32Ex(reply->getOriginalMsg(), "n", &n, 0));
      EXPECT_EQ(40, n);
      EXPECT_NE(KOVQV_OK, kovqvMsg_GetFieldEx(reply->getOriginalMsg(), "^tracking^", &field, 0));
    }
    // Deleted while answers, the listener given for the replies, still exists; it goes out of
    // scope at the end of the round.
    delete replies;
  }
}

// Automatic confirmation is off, so the message stays open after the callback and the kept clone
// has something left to confirm.
TEST_F(TxEndpoints, ARepliedOrConfirmedCloneOutlivesItsCallback) {
  MTxControlPool none(bus.app(), "none");
  TxListener heard;
  subscriber("in", heard, 0);
  MPublisher* asker = publisher("asker");
  TxListener answers;
  MSubscriber* replies = nullptr;
  MTree question = numbered(5);
  asker->sendWithReply(question, &answers, replies, nullptr, 0);
  ASSERT_TRUE(bus.serveUntil([&] { return heard.numbers.size() == 1; }));
  // The consumer deleted its event; the clone kept in the callback answers and confirms.
  MTxDataEvent* kept = MTxDataEvent::downCast(heard.kept.front().get());
  ASSERT_NE(nullptr, kept);
  EXPECT_EQ("PUB", str(kept->getTxSender()));
  MTxControlId plain = none.begin(0);
  MTree answer = numbered(50);
  kept->SendReply(answer, &plain);
  kept->confirm(&plain);
  ASSERT_TRUE(bus.serveUntil([&] { return answers.numbers.size() == 1; }));
  EXPECT_EQ(50, answers.numbers.front());
  // The null pool's handle goes to the reply as it is; its confirmation is at once.
  EXPECT_EQ((std::vector<unsigned int>{kKovr}), spy.copy(spy.replyControls));
  EXPECT_EQ((std::vector<unsigned int>{1u}), spy.copy(spy.confirmControls));
  // If the clone's confirmation had not taken effect, the request would be delivered again within
  // this time.
  bus.serveFor(1500);
  EXPECT_EQ(1u, heard.numbers.size());
  // The reply names the request it answers.
  const MQvDataEvent* reply = MQvDataEvent::downCast(answers.kept.front().get());
  ASSERT_NE(nullptr, reply);
  // The reply's bus message is wrapped in a transactional event just to read its correlation id,
  // which must equal the message id of the request.
  const MTxDataEvent asTx(nullptr, nullptr, "", reply->getOriginalMsg(), 0);
  EXPECT_EQ(str(kept->getTxMessageId()), str(asTx.getTxCorrelationId()));
  delete replies;
}

TEST_F(TxEndpoints, EventKindsAndMessagesThatDidNotComeThroughTheLayer) {
  // A bare message that was never sent, so it has no transaction fields. Three events on the stack
  // share it, and the test destroys it once at the end.
  kovqvMsg* message = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_Create(&message));
  MTxDataEvent tx(nullptr, nullptr, "s", message, 0);
  MQvDataEvent plain(nullptr, nullptr, "s", message, 0);
  MCmDataEvent certified(nullptr, nullptr, "s", message, 0);
  // The casts to MEvent* make downCast start from the base type. A transactional event passes as
  // each of its base kinds, while the plain event, the certified one and null are refused as
  // transactional.
  EXPECT_EQ(&tx, MTxDataEvent::downCast(static_cast<MEvent*>(&tx)));
  EXPECT_EQ(&tx, MQvDataEvent::downCast(static_cast<MEvent*>(&tx)));
  EXPECT_EQ(&tx, MDataEvent::downCast(static_cast<MEvent*>(&tx)));
  for (const MEvent* other : {static_cast<const MEvent*>(&plain), static_cast<const MEvent*>(&certified),
                              static_cast<const MEvent*>(nullptr)}) {
    EXPECT_EQ(nullptr, MTxDataEvent::downCast(other));
  }
  EXPECT_EQ("MTxDataEvent", str(tx.getType()));
  EXPECT_STREQ("MTxDataEvent", tx.getClassName());

  // Each field names itself; the bus status text ends the description.
  const std::vector<std::pair<const char*, std::function<void()>>> fields = {
      {"TxCorrelationId", [&] { tx.getTxCorrelationId(); }},
      {"TxMessageId", [&] { tx.getTxMessageId(); }},
      {"TxSender", [&] { tx.getTxSender(); }},
      {"TxTimeLimit", [&] { tx.getTxTimeLimit(); }}};
  for (const auto& [name, call] : fields) {
    const MException e = raisedBy(call);
    EXPECT_STREQ("YXSDKC-0073", e.getErrorCode().c_str());
    EXPECT_STREQ("KovQvComm", e.getCategory().c_str());
    const std::string lead = std::string("QV Error: Could not get ") + name + " ,  non TX Message MDataEvent : ";
    // rfind with position 0 finds the text only at the very start, so the status text that follows
    // stays open.
    EXPECT_EQ(0u, str(e.getDescription(0)).rfind(lead, 0)) << str(e.getDescription(0));
  }
  // Without a subscriber as source there is nothing to confirm or to reply through.
  EXPECT_NO_THROW(tx.confirm());
  MTree answer = numbered(1);
  EXPECT_STREQ("YXSDKC-0095", raisedBy([&] { tx.SendReply(answer, nullptr); }).getErrorCode().c_str());
  // The confirm() above was silent, and it did not reach the transaction library either.
  EXPECT_TRUE(spy.copy(spy.confirmControls).empty());
  kovqvMsg_Destroy(message);
}

TEST_F(TxEndpoints, EndpointsAndRepliesNeedATransactionalSession) {
  // Not kept in a variable, because the endpoints below find the session by its name.
  new MQvSession(bus.app(), "plain", "", "", "inproc");
  const std::string notEnabled = "The session is not enabled for Transactions (M_QVTX) :";
  // Both ways of building each endpoint are covered: from a specification, and from the
  // application with a session name and M_QVTX.
  const std::vector<std::function<void()>> refused = {
      [&] { new MPublisher(bus.components(), "p1", txSpec("plain", kSubject)); },
      [&] { new MSubscriber(bus.components(), "s1", txSpec("plain", kSubject), 1, 1); },
      [&] { new MPublisher(bus.app(), "p2", "plain", M_QVTX, kSubject, 0); },
      [&] { new MSubscriber(bus.app(), "s2", "plain", M_QVTX, kSubject, 0, 1); }};
  for (const auto& call : refused) {
    const MException e = raisedBy(call);
    EXPECT_STREQ("YXSDKC-0094", e.getErrorCode().c_str());
    EXPECT_EQ(notEnabled, str(e.getDescription(0)));
  }
  // A refused constructor must not leave its component in the registry.
  for (const char* name : {"p1", "s1", "p2", "s2"}) EXPECT_EQ(nullptr, bus.app()->getComponentByName(name));
  // The reverse mismatch, another protocol on a transactional session, has an error code of its
  // own.
  EXPECT_STREQ("YXSDKC-0091",
               raisedBy([&] { new MPublisher(bus.app(), "p3", "pubs", M_QVCMQ, kSubject, 0); }).getErrorCode().c_str());
  // No inbox of a transactional session.
  const MException inbox = raisedBy([&] { new MSubscriber(bus.app(), "s3", "subs", M_QV, 0, 1); });
  EXPECT_STREQ("YXSDKC-0076", inbox.getErrorCode().c_str());
  EXPECT_NE(std::string::npos, str(inbox.getDescription(0)).find("Inbox subscribers on QVTX cannot be created : "));

  // A subscriber of a plain session: a transactional reply is refused before anything.
  TxListener heard;
  MSubscriber* plainIn =
      new MSubscriber(bus.components(), "plainIn", txSpec("plain", "tx.plain", 0, MEndpointSpec::DELIVERY_RELIABLE), 1, 1);
  plainIn->addListener(&heard);
  kovqvMsg* message = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_Create(&message));
  // Built by hand with the plain subscriber as its source, since the reply goes through the
  // source's session. The event's own type does not help when that session is not transactional.
  MTxDataEvent event(plainIn, nullptr, "tx.plain", message, 0);
  MTree answer = numbered(1);
  const MException e = raisedBy([&] { event.SendReply(answer, nullptr); });
  EXPECT_STREQ("YXSDKC-0095", e.getErrorCode().c_str());
  EXPECT_EQ("The session name given does not refer to a session component: The session should be a valid TX Session",
            str(e.getDescription(0)));
  EXPECT_TRUE(spy.copy(spy.replyControls).empty());
  kovqvMsg_Destroy(message);
}

namespace {

// The sending side of a transport without transactions.
class PlainProducer : public MProducer {
 public:
  PlainProducer() : MProducer(nullptr, "plain", nullptr, nullptr, 0) {}
  void setReplyDestinationName(const MBasicString&) override {}
  MBasicString getReplyDestinationName() const override { return MBasicString(); }
  // Declaring this overload hides the inherited ones that take an id; the using declaration brings
  // them back so that the test can call them.
  void send(const MTree&) override {}
  using MProducer::send;
};

}  // namespace

// Both calls must be refused by MProducer itself, which is why the file name in the exception is
// checked as well.
TEST_F(TxEndpoints, AProducerWithoutTransactionsRefusesAnId) {
  MTxControlPool pool(bus.app(), "pool", 1u);
  MTxControlId id = pool.begin(0);
  PlainProducer producer;
  MTree tree = numbered(1);
  for (const std::function<void()>& call : std::vector<std::function<void()>>{
           [&] { producer.send(tree, &id); }, [&] { producer.sendWithReply(tree, "reply", &id); }}) {
    const MException e = raisedBy(call);
    EXPECT_STREQ("YXSDKC-0091", e.getErrorCode().c_str());
    EXPECT_EQ("The specified transport protocol is not supported", str(e.getDescription(0)));
    EXPECT_STREQ("S/MProducer", e.getFileName().c_str());
  }
  // The refused calls leave the transaction open and empty, so the test ends it.
  pool.rollback(id);
}

// The server's listener gets the same event type as a subscriber's would, but no confirmation is
// made on its behalf: the spy's list is still empty after the delivery.
TEST_F(TxEndpoints, AnRpcServerHandsOnTransactionalRequestsWithoutConfirmingThem) {
  TxListener requests;
  MRpcServer* server = new MRpcServer(bus.components(), "server", txSpec("subs", "tx.rpc"), 1);
  server->addListener(&requests);
  MPublisher* caller = new MPublisher(bus.components(), "caller", txSpec("pubs", "tx.rpc"));
  MTree request = numbered(9);
  caller->send(request);
  ASSERT_TRUE(bus.serveUntil([&] { return requests.types.size() == 1; }));
  EXPECT_EQ("MTxDataEvent", requests.types.front());
  EXPECT_EQ(9, requests.numbers.front());
  EXPECT_TRUE(spy.copy(spy.confirmControls).empty());
}
