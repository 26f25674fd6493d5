// Receiving advisories: subscriptions on the in-process transport and on bus sessions,
// delivery to the default listener through the application's event loop, trees handed
// over by key, removal, and failures inside delivery.
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "message/MMarshaller.h"
#include "message/MMessageCodes.h"
#include "message/MTree.h"
#include "platform/kovqv/kovqvNatsTestServer.h"
#include "support/RaisedBy.h"
#include "trace/AdvisoryTestSupport.h"
#include "trace/MAdvisory.h"
#include "trace/MAdvisoryEvent.h"
#include "trace/MAdvisoryListener.h"
#include "transport/MQvSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using advisorytest::AdvisoryApp;
using testsupport::raisedBy;

// A copy of what an event carried, taken during delivery so that tests can look at it after the
// event is gone.
struct Delivered {
  std::string subject;
  std::string role;
  int format = 0;
  std::string adv;       // "ADV_MSG", or the text body of an XML tree
  std::string marker;    // "marker" of a handed-over tree, or "^RPC^ID^" of the message's
  // Tells apart two deliveries of the same advisory through different subscriptions.
  unsigned int listenerId = 0;
  bool hasMessage = false;
};

// An advisory listener that keeps what it is given; it may raise on a given subject.
class Recorder : public MAdvisoryListener {
 public:
  Recorder() : MAdvisoryListener(nullptr) {}
  void onEvent(const MEvent& event) override {
    const MAdvisoryEvent* advisory = MAdvisoryEvent::downCast(MDataEvent::downCast(&event));
    // In a void function a failed ASSERT only leaves this call: the test is marked as failed,
    // nothing is recorded, and the event loop goes on.
    ASSERT_NE(nullptr, advisory);
    Delivered d;
    d.subject = advisory->getDestinationName().c_str();
    d.role = advisory->getRoleName().c_str();
    const MTree* tree = MTree::downCast(advisory->getData());
    d.format = tree->getMessageFormat();
    MBasicString text;
    const char* body = nullptr;
    unsigned length = 0;
    // An XML tree has its content in the text body, other trees have it in the "ADV_MSG" field. A
    // tree with neither leaves adv empty.
    if (tree->getMessageFormat() == M_XMLQV_MESSAGE_FORMAT && tree->getTextBody(body, length)) {
      d.adv.assign(body, length);
    } else if (tree->get("ADV_MSG", text)) {
      d.adv = text.c_str();
    }
    // The order matters: "marker" wins, and the key is read only if there is no marker. A test can
    // thus tell a handed-over tree from the message that carried its key.
    if (tree->get("marker", text) || tree->get("^RPC^ID^", text)) d.marker = text.c_str();
    d.listenerId = advisory->getListenerID();
    d.hasMessage = advisory->getOriginalMsg() != nullptr;
    received.push_back(d);
    // Raises only after the event was recorded, so a refused advisory still counts in received.
    if (!failOn.empty() && d.subject == failOn) M_THROW_FROM("S/Recorder", M_ERR_QV, "listener refused");
  }
  std::vector<Delivered> received;
  std::string failOn;
};

// The sent advisories reach the subscriptions of a bus session through the event loop.
void receivesOnSession(AdvisoryApp& fixture) {
  // The fixture must already have a session named "feed"; the subscription and the sends below
  // find it by that name.
  Recorder recorder;
  fixture.advisory().setDefaultAdvisoryListener(&recorder);
  fixture.advisory().addSubscription("_SDK.WARN.>", "feed");
  fixture.advisory().send("DISK_LOW", "WARN", MBasicString("90 % used"), "feed");
  const std::string xml = "<data>1</data>";
  MTree tree(M_XMLQV_MESSAGE_FORMAT);
  tree.setTextBody(xml.c_str(), static_cast<unsigned>(xml.size()));
  fixture.advisory().send("XML", "WARN", tree, "feed");
  // Sent last and outside the subscription "_SDK.WARN.>", so a third delivery would mean that the
  // filter doesn't work.
  fixture.advisory().send("OTHER", "INFO", MBasicString("not subscribed"), "feed");
  ASSERT_TRUE(fixture.pumpUntil([&] { return recorder.received.size() >= 2; }));
  // The wait above ends as soon as two advisories are in. This one runs its full time to let an
  // unwanted third arrive before the exact count is checked.
  fixture.pumpUntil([] { return false; }, 0.2);
  ASSERT_EQ(2u, recorder.received.size());
  // The subject is built as "_SDK", class, category, name. This send gave no category, which puts
  // "USER" in its place.
  EXPECT_EQ("_SDK.WARN.USER.DISK_LOW", recorder.received[0].subject);
  // The role follows the class in the subject: "WARN" gives "warnRole", "ERROR" gives "errorRole".
  EXPECT_EQ("warnRole", recorder.received[0].role);
  EXPECT_EQ(M_YXQV_MESSAGE_FORMAT, recorder.received[0].format);
  EXPECT_EQ("90 % used", recorder.received[0].adv);
  EXPECT_TRUE(recorder.received[0].hasMessage);
  EXPECT_EQ(M_XMLQV_MESSAGE_FORMAT, recorder.received[1].format);
  EXPECT_EQ(xml, recorder.received[1].adv);
}

TEST(AdvisoryReceive, OnABusSessionInProcess) {
  AdvisoryApp fixture;
  // The pointer isn't kept because the session is reached through its application by the name
  // "feed".
  new MQvSession(&fixture.app(), "feed", "", "", "inproc");
  receivesOnSession(fixture);
}

TEST(AdvisoryReceive, OnABusSessionOverNats) {
  // Declared before the fixture so that it is destroyed after it: the session never outlives the
  // server it is connected to.
  NatsTestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  AdvisoryApp fixture;
  new MQvSession(&fixture.app(), "feed", "", "", server.url().c_str());
  receivesOnSession(fixture);
}

TEST(AdvisoryReceive, InProcessAdvisoriesArriveWithoutTheApplicationPartAndOnlyAtTheirApplication) {
  AdvisoryApp fixture("app", "inst");
  // Same instance id, different application name, so the name alone has to keep the two apart.
  AdvisoryApp other("other", "inst");
  Recorder mine, theirs;
  fixture.advisory().setDefaultAdvisoryListener(&mine);
  other.advisory().setDefaultAdvisoryListener(&theirs);
  fixture.advisory().addSubscription("_SDK.ERROR.>", "PROCESS_TRANSPORT");
  // Deliberately wider than the subscription above. It still gets nothing, since on the wire it
  // asks for "_SDK.other.inst.>" while the advisory travels as
  // "_SDK.app.inst.ERROR.JMS.RECEIVE_FAILED".
  other.advisory().addSubscription("_SDK.>", "PROCESS_TRANSPORT");
  fixture.advisory().send("RECEIVE_FAILED", "ERROR", "JMS", MBasicString("lost"), "PROCESS_TRANSPORT");
  ASSERT_TRUE(fixture.pumpUntil([&] { return !mine.received.empty(); }));
  // The second application has its own loop, which must run too; without it an advisory that
  // strayed there would stay unnoticed.
  other.pumpUntil([] { return false; }, 0.2);
  ASSERT_EQ(1u, mine.received.size());
  // The application part that the wire subject carries has been taken off again before the
  // listener sees it.
  EXPECT_EQ("_SDK.ERROR.JMS.RECEIVE_FAILED", mine.received[0].subject);
  EXPECT_EQ("errorRole", mine.received[0].role);
  EXPECT_EQ("lost", mine.received[0].adv);
  EXPECT_TRUE(theirs.received.empty());

  // A subject outside "_SDK." is used as it is, and removed with the same arguments.
  fixture.advisory().addSubscription("plain.news", "PROCESS_TRANSPORT");
  kovqvMsg* message = nullptr;
  // The message is built and sent with the bus library directly, because send() puts "_SDK." in
  // front of its subjects and could not produce this one.
  ASSERT_EQ(KOVQV_OK, kovqvMsg_Create(&message));
  kovqvMsg_SetSendSubject(message, "plain.news");
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Send(KOVQV_PROCESS_TRANSPORT, message));
  ASSERT_TRUE(fixture.pumpUntil([&] { return mine.received.size() == 2; }));
  EXPECT_EQ("plain.news", mine.received[1].subject);
  EXPECT_EQ("", mine.received[1].role);
  fixture.advisory().removeSubscription("plain.news", "PROCESS_TRANSPORT");
  // Sending leaves the message with the caller, so the same one serves for both sends and is
  // destroyed once, afterwards.
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Send(KOVQV_PROCESS_TRANSPORT, message));
  kovqvMsg_Destroy(message);
  fixture.pumpUntil([] { return false; }, 0.2);
  // Still the two from before: the second send of "plain.news" found no subscription.
  EXPECT_EQ(2u, mine.received.size());
}

TEST(AdvisoryReceive, TwoSubscriptionsDeliverTwiceAndRemovalTakesBothButOnlyExactSubjects) {
  AdvisoryApp fixture;
  Recorder recorder;
  fixture.advisory().setDefaultAdvisoryListener(&recorder);
  fixture.advisory().addSubscription("_SDK.ERROR.>", "PROCESS_TRANSPORT");
  fixture.advisory().addSubscription("_SDK.ERROR.>", "PROCESS_TRANSPORT");
  fixture.advisory().addSubscription("_SDK.>", "PROCESS_TRANSPORT");
  // Sends one advisory and returns how many deliveries it caused. The first wait ends once the
  // expected number is in, the second gives surplus deliveries time to arrive, so the result can
  // also be too high. With 0 expected the first wait ends at once and only the second one counts.
  const auto sendAndCount = [&](size_t expected) {
    recorder.received.clear();
    fixture.advisory().send("X", "ERROR", MBasicString("t"), "PROCESS_TRANSPORT");
    fixture.pumpUntil([&] { return recorder.received.size() >= expected; });
    fixture.pumpUntil([] { return false; }, 0.2);
    return recorder.received.size();
  };
  // Two from the equal subscriptions and one from "_SDK.>": equal subjects are not merged.
  EXPECT_EQ(3u, sendAndCount(3));
  // Another transport, or a subject that only matches, removes nothing.
  new MQvSession(&fixture.app(), "feed", "", "", "inproc");
  // The session must exist for this call, since an unknown name raises instead of removing
  // nothing.
  fixture.advisory().removeSubscription("_SDK.ERROR.>", "feed");
  fixture.advisory().removeSubscription("_SDK.ERROR.X", "PROCESS_TRANSPORT");
  EXPECT_EQ(3u, sendAndCount(3));
  // One call takes away both equal subscriptions. "_SDK.>" stays, although it covers the same
  // advisories, and gives the single delivery left.
  fixture.advisory().removeSubscription("_SDK.ERROR.>", "PROCESS_TRANSPORT");
  EXPECT_EQ(1u, sendAndCount(1));
  fixture.advisory().removeSubscription("_SDK.>", "PROCESS_TRANSPORT");
  EXPECT_EQ(0u, sendAndCount(0));
}

TEST(AdvisoryReceive, TheDefaultListenerIsTheOnlyOneEverySubscriptionDeliversTo) {
  AdvisoryApp fixture;
  Recorder first, second, registered;
  fixture.advisory().addListener(&registered);  // the event-source list is never used
  // Clears the default listener before the first subscription is made, so that this subscription
  // starts with nobody to deliver to.
  fixture.advisory().setDefaultAdvisoryListener(nullptr);
  fixture.advisory().addSubscription("_SDK.>", "PROCESS_TRANSPORT");
  // Waits for the first delivery to either recorder, or for 0.3 if none comes. It doesn't wait for
  // a second one, which is why callers that expect two pump again. If a recorder still holds older
  // entries the wait ends at once, so they are cleared before a further call.
  const auto sendOne = [&]() {
    fixture.advisory().send("X", "INFO", MBasicString("t"), "PROCESS_TRANSPORT");
    fixture.pumpUntil([&] { return first.received.size() + second.received.size() > 0; }, 0.3);
  };
  sendOne();  // no default listener yet: nobody
  EXPECT_TRUE(first.received.empty());
  fixture.advisory().setDefaultAdvisoryListener(&first);
  // The earlier subscription was made while no listener was set, this one after. Both deliver to
  // the new listener, so the listener is looked up at delivery and not fixed when subscribing.
  fixture.advisory().addSubscription("_SDK.INFO.>", "PROCESS_TRANSPORT");
  sendOne();
  fixture.pumpUntil([&] { return first.received.size() >= 2; });
  EXPECT_EQ(2u, first.received.size());  // the older and the newer subscription
  fixture.advisory().setDefaultAdvisoryListener(&second);
  first.received.clear();
  sendOne();
  fixture.pumpUntil([&] { return second.received.size() >= 2; });
  EXPECT_TRUE(first.received.empty());
  EXPECT_EQ(2u, second.received.size());
  // A listener that is no advisory listener is passed over.
  struct Plain : MEventListener {
    void onEvent(const MEvent&) override { ++count; }
    int count = 0;
  } plain;
  // Setting a listener of another kind is accepted; it is at delivery that it gets nothing. The
  // recorder it replaced gets nothing either.
  fixture.advisory().setDefaultAdvisoryListener(&plain);
  second.received.clear();
  sendOne();
  fixture.pumpUntil([] { return false; }, 0.2);
  EXPECT_EQ(0, plain.count);
  EXPECT_TRUE(second.received.empty());
  EXPECT_TRUE(registered.received.empty());
}

TEST(AdvisoryReceive, AHandedOverTreeIsDeliveredOnceInPlaceOfTheMessage) {
  AdvisoryApp fixture;
  Recorder recorder;
  fixture.advisory().setDefaultAdvisoryListener(&recorder);
  fixture.advisory().addSubscription("_SDK.ERROR.RPC.>", "PROCESS_TRANSPORT");
  // The second, equal subscription makes the same message arrive twice, which is needed to see
  // that the tree is given out only once.
  fixture.advisory().addSubscription("_SDK.ERROR.RPC.>", "PROCESS_TRANSPORT");
  MTree* handed = new MTree(M_YXQV_MESSAGE_FORMAT);
  handed->append("marker", "the request");
  // From here on the tree belongs to the advisory component, so the test doesn't delete it. The
  // returned key is the only link between the tree and the message that announces it.
  const MBasicString key = fixture.advisory().addRpcAdvisory(handed);
  MTree carrier(M_YXQV_MESSAGE_FORMAT);
  // Only the key travels in the message. The carrier has no "marker", so a recorder that reports
  // the key has been given the message's own content.
  carrier.append("^RPC^ID^", key);
  fixture.advisory().send("BADMSGFORMAT", "ERROR", "RPC", carrier, "PROCESS_TRANSPORT");
  ASSERT_TRUE(fixture.pumpUntil([&] { return recorder.received.size() == 2; }));
  // The first subscription gets the handed-over tree, the second what the message holds.
  EXPECT_EQ("the request", recorder.received[0].marker);
  // The first delivery used up the entry for this key, so the second found none and fell back to
  // the message.
  EXPECT_EQ(key.c_str(), recorder.received[1].marker);
  EXPECT_NE(recorder.received[0].listenerId, recorder.received[1].listenerId);

  // An unknown key: the tree read from the message.
  recorder.received.clear();
  // A key that was never handed over is no error: both subscriptions get the message's tree.
  MTree unknown(M_YXQV_MESSAGE_FORMAT);
  unknown.append("^RPC^ID^", "abc123");
  fixture.advisory().send("BADMSGFORMAT", "ERROR", "RPC", unknown, "PROCESS_TRANSPORT");
  ASSERT_TRUE(fixture.pumpUntil([&] { return recorder.received.size() == 2; }));
  EXPECT_EQ("abc123", recorder.received[0].marker);
  EXPECT_EQ("abc123", recorder.received[1].marker);
}

TEST(AdvisoryReceive, AFailingListenerIsReportedAndDeliveryGoesOn) {
  AdvisoryApp fixture;
  Recorder recorder;
  // The whole subject is needed to match, with the "USER" that a send without category puts in.
  recorder.failOn = "_SDK.ERROR.USER.BAD";
  fixture.advisory().setDefaultAdvisoryListener(&recorder);
  fixture.advisory().addSubscription("_SDK.>", "PROCESS_TRANSPORT");
  // Capturing starts before the sends and ends after the loop, because the failure is reported
  // while the loop delivers and not to the sender.
  testing::internal::CaptureStderr();
  fixture.advisory().send("BAD", "ERROR", MBasicString("t"), "PROCESS_TRANSPORT");
  fixture.advisory().send("GOOD", "ERROR", MBasicString("t"), "PROCESS_TRANSPORT");
  bool loopRaised = false;
  // Catching here keeps an escaping exception from skipping the end of the capture, and lets the
  // test state its expectation as a plain flag.
  try {
    // The failing delivery counts as well, since the recorder stores before it raises: 2 stands
    // for one refused and one accepted advisory.
    fixture.pumpUntil([&] { return recorder.received.size() == 2; });
  } catch (const MException&) {
    loopRaised = true;
  }
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(loopRaised);
  ASSERT_EQ(2u, recorder.received.size());
  EXPECT_EQ("_SDK.ERROR.USER.GOOD", recorder.received[1].subject);
  EXPECT_NE(std::string::npos, errors.find("Code = YXSDKC-0073")) << errors;
  EXPECT_NE(std::string::npos, errors.find("listener refused")) << errors;
}

TEST(AdvisoryReceive, SubscriptionErrorsRecordNothing) {
  AdvisoryApp fixture;
  Recorder recorder;
  fixture.advisory().setDefaultAdvisoryListener(&recorder);
  // Failures from two sources: a session name the application doesn't know, and subjects that the
  // bus library turns down.
  struct Row {
    const char* subject;
    const char* session;
    const char* code;
  } rows[] = {
      {"_SDK.>", "missing", M_ERR_USAGE_NOT_A_SESSION},
      {"_SDK..bad", "PROCESS_TRANSPORT", M_ERR_QV},
      {"", "PROCESS_TRANSPORT", M_ERR_QV},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.subject) + " on " + row.session);
    const MException raised = raisedBy([&] { fixture.advisory().addSubscription(row.subject, row.session); });
    EXPECT_TRUE(raised.isCode(row.code)) << raised.getDescription(0).c_str();
  }
  // Raised once more to look at the text. Only its start is compared; the two blanks before the
  // component name are part of it.
  const MException raised = raisedBy([&] { fixture.advisory().addSubscription("_SDK..bad", "PROCESS_TRANSPORT"); });
  const std::string text = raised.getDescription(0).c_str();
  EXPECT_EQ(0u, text.find("QV Error: Failed to activate Advisory Listener  MAdvisory : ")) << text;
  // Removing checks the session name just as adding does, and names the offending session at the
  // end of its text.
  EXPECT_EQ(0u, raisedBy([&] { fixture.advisory().removeSubscription("_SDK.>", "missing"); })
                    .getDescription(0)
                    .find("The session name given does not refer to a session component: missing"));
  // Nothing was recorded: an advisory reaches nobody.
  fixture.advisory().send("X", "ERROR", MBasicString("t"), "PROCESS_TRANSPORT");
  // With "_SDK.>" among the refused subjects, this advisory would reach the recorder if a failed
  // call had left its subscription behind.
  fixture.pumpUntil([] { return false; }, 0.2);
  EXPECT_TRUE(recorder.received.empty());
}

TEST(AdvisoryReceive, UnpackReadsTheEnvelopeOrKeepsThePlainMessage) {
  AdvisoryApp fixture;
  MTree sent(M_YXQV_MESSAGE_FORMAT);
  sent.append("n", 7);
  kovqvMsg* packed = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_Create(&packed));
  // Packing wraps the tree in the envelope that unpack looks for; a bare message, as used further
  // down, has none.
  MMarshaller(1).pack(sent, packed, M_YXQV_MESSAGE_FORMAT);
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  MBasicString guid, error;
  // True means that the envelope was read: the tree holds the sent fields and guid is filled in.
  // The message itself stays with the caller, who destroys it.
  EXPECT_TRUE(fixture.advisory().unpack(packed, tree, guid, error));
  int n = 0;
  EXPECT_TRUE(tree.get("n", n));
  EXPECT_EQ(7, n);
  EXPECT_FALSE(guid.empty());
  kovqvMsg_Destroy(packed);

  kovqvMsg* plain = nullptr;
  ASSERT_EQ(KOVQV_OK, kovqvMsg_Create(&plain));
  kovqvMsg_AddStringEx(plain, "field", "value", 0);
  MTree raw(M_YXQV_MESSAGE_FORMAT);
  // False is an answer and not a failure: the error text says why there was no envelope, while the
  // tree can still be used to read the plain fields.
  EXPECT_FALSE(fixture.advisory().unpack(plain, raw, guid, error));
  EXPECT_FALSE(error.empty());
  // The tree is now over a copy of the whole message.
  MBasicString value;
  EXPECT_TRUE(raw.get("field", value));
  EXPECT_EQ(MBasicString("value"), value);
  kovqvMsg_Destroy(plain);
}

}  // namespace
