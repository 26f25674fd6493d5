// Publishing advisories: subjects, categories and descriptions, the bodies of texts and
// of trees in each format, the in-process wire form of the subjects, and the errors.
#include "KovUtil/MErrorCodes.h"
#include "message/MMessageCodes.h"
#include "message/MTree.h"
#include "platform/kovqv/kovqvNatsTestServer.h"
#include "support/RaisedBy.h"
#include "tests/app/NeutralSession.h"
#include "trace/AdvisoryTestSupport.h"
#include "trace/MAdvisory.h"
#include "trace/MStdioSink.h"
#include "transport/MQvSession.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

using advisorytest::AdvisoryApp;
using advisorytest::RawListener;
using testsupport::raisedBy;

// The text form on a bus session, the category rules and the description field, on one
// transport: what a sender sets is what a plain listener of that transport reads.
void sendsTextAdvisories(AdvisoryApp& fixture, const char* session, unsigned int transport) {
  // Subscribed before the first send, because an advisory sent earlier would not reach it. It
  // listens on the transport itself and so sees subjects and fields as they travel.
  RawListener all(transport, "_SDK.>");
  ASSERT_TRUE(all.ok());
  fixture.advisory().send("DISK_LOW", "WARN", MBasicString("90 % used"), session);
  struct Row {
    // A category that starts with exactly "HACK#" becomes "PLUGIN" in the subject, and what
    // follows the mark goes into "^description^": "HACK#bad field" gives "PLUGIN" and "bad field".
    // Case and mark both count, so "hack#x" and "HACK" pass through as ordinary categories.
    const char* category;
    const char* subject;
    const char* description;
  } rows[] = {
      {"JMS", "_SDK.ERROR.JMS.DISK_LOW", ""},
      {"HACK#bad field", "_SDK.ERROR.PLUGIN.DISK_LOW", "bad field"},
      {"HACK#", "_SDK.ERROR.PLUGIN.DISK_LOW", ""},
      {"hack#x", "_SDK.ERROR.hack#x.DISK_LOW", ""},
      {"HACK", "_SDK.ERROR.HACK.DISK_LOW", ""},
  };
  for (const Row& row : rows) fixture.advisory().send("DISK_LOW", "ERROR", row.category, MBasicString("t"), session);
  // One advisory from the first send plus five rows makes 6. The comparison below relies on
  // arrival in sending order, with row i at received[i + 1].
  all.await(1 + sizeof rows / sizeof rows[0]);
  ASSERT_EQ(1 + sizeof rows / sizeof rows[0], all.received.size());

  EXPECT_EQ("_SDK.WARN.USER.DISK_LOW", all.received[0].subject);
  EXPECT_EQ("90 % used", all.received[0].text("ADV_MSG"));
  EXPECT_EQ("", all.received[0].text("^description^"));
  EXPECT_EQ(2u, all.received[0].count);
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    SCOPED_TRACE(rows[i].category);
    EXPECT_EQ(rows[i].subject, all.received[i + 1].subject);
    EXPECT_EQ(rows[i].description, all.received[i + 1].text("^description^"));
  }
}

TEST(AdvisorySend, TextAdvisoriesOnABusSessionInProcess) {
  AdvisoryApp fixture;
  // The pointer is kept for its transport handle only, which the plain listener needs; the sends
  // find the session by name.
  MQvSession* session = new MQvSession(&fixture.app(), "feed", "", "", "inproc");
  sendsTextAdvisories(fixture, "feed", session->getKovqvTransport());
}

TEST(AdvisorySend, TextAdvisoriesOnABusSessionOverNats) {
  // Has to outlive the fixture and its session, hence the declaration ahead of them.
  NatsTestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  AdvisoryApp fixture;
  MQvSession* session = new MQvSession(&fixture.app(), "feed", "", "", server.url().c_str());
  sendsTextAdvisories(fixture, "feed", session->getKovqvTransport());
}

TEST(AdvisorySend, InProcessSubjectsCarryTheApplicationAndStayWithinIt) {
  AdvisoryApp fixture("app", "inst");
  // The exact subject on the wire: application name and instance id stand between "_SDK" and the
  // class.
  RawListener own(KOVQV_PROCESS_TRANSPORT, "_SDK.app.inst.ERROR.JMS.RECEIVE_FAILED");
  // Asks for the subject as the sender thinks of it, without the application part. It must stay
  // silent, or another application could pick the advisory up under the short form.
  RawListener plain(KOVQV_PROCESS_TRANSPORT, "_SDK.ERROR.>");
  ASSERT_TRUE(own.ok());
  fixture.advisory().send("RECEIVE_FAILED", "ERROR", "JMS", MBasicString("lost"), MAdvisory::s_sProcessTransport);
  own.await(1);
  // Nothing is expected, so this waits out its 0.3. It comes after own has its message, when the
  // advisory is known to have been sent.
  plain.await(1, 0.3);
  ASSERT_EQ(1u, own.received.size());
  EXPECT_EQ("lost", own.received[0].text("ADV_MSG"));
  EXPECT_TRUE(plain.received.empty());
  // The in-process transport reaches no network listener of a bus session.
  MQvSession* session = new MQvSession(&fixture.app(), "feed", "", "", "inproc");
  // Listens on the session's transport, for the widest "_SDK." subject, so that an in-process
  // advisory leaking to the bus would be caught.
  RawListener onSession(session->getKovqvTransport(), "_SDK.>");
  fixture.advisory().send("X", "INFO", MBasicString("t"), "PROCESS_TRANSPORT");
  onSession.await(1, 0.3);
  EXPECT_TRUE(onSession.received.empty());
}

TEST(AdvisorySend, TheApplicationPrefixComesOffExactlyAsItWentOn) {
  // Dots inside the application name or instance id must not move the cut.
  for (auto names : {std::make_pair("app", "inst"), std::make_pair("my.app", "in.st.1")}) {
    AdvisoryApp fixture(names.first, names.second);
    SCOPED_TRACE(names.first);
    // For the second pair this is "_SDK.my.app.in.st.1.", with six dots instead of three. Cutting
    // after a fixed number of dots would leave a part of the name in the subject.
    const std::string prefix = std::string("_SDK.") + names.first + "." + names.second + ".";
    struct Row {
      // Only subjects that begin with "_SDK." and its dot are changed: "_SDKX.ERROR" stays as it
      // is, while "_SDK." alone turns into the bare prefix.
      const char* subject;
      std::string wire;
    } rows[] = {
        {"_SDK.ERROR.JMS.RECEIVE_FAILED", prefix + "ERROR.JMS.RECEIVE_FAILED"},
        {"_SDK.>", prefix + ">"},
        {"_SDK.", prefix},
        {"other.ERROR.X", "other.ERROR.X"},
        {"_SDKX.ERROR", "_SDKX.ERROR"},
    };
    for (const Row& row : rows) {
      MBasicString subject(row.subject);
      // Both calls change the string in place, so the second works on the result of the first and
      // has to restore the original exactly.
      fixture.advisory().Add_instanceName(subject);
      EXPECT_EQ(row.wire, subject.c_str());
      fixture.advisory().Remove_instanceName(subject);
      EXPECT_EQ(row.subject, std::string(subject.c_str()));
    }
    // What another application put in stays.
    MBasicString foreign("_SDK.other.inst.ERROR.X");
    // Only the application's own prefix comes off. Here the instance id "inst" equals that of the
    // first pair, but the name differs, so the subject stays whole.
    fixture.advisory().Remove_instanceName(foreign);
    EXPECT_EQ(MBasicString("_SDK.other.inst.ERROR.X"), foreign);
  }
}

TEST(AdvisorySend, TreesTravelByFormat) {
  AdvisoryApp fixture;
  // "TestApp" and "inst" are the names that a fixture built without arguments takes.
  RawListener all(KOVQV_PROCESS_TRANSPORT, "_SDK.TestApp.inst.>");
  ASSERT_TRUE(all.ok());
  const std::string xml = "<data><v>1</v></data>";

  // A tree in this format travels as one block of bytes in the field "^XMLQV^", whereas the fields
  // of the other tree become fields of the message itself.
  MTree overQv(M_XMLQV_MESSAGE_FORMAT);
  overQv.setTextBody(xml.c_str(), static_cast<unsigned>(xml.size()));
  MTree own(M_YXQV_MESSAGE_FORMAT);
  own.append("count", 3);
  fixture.advisory().send("QV", "INFO", overQv, "PROCESS_TRANSPORT");
  // The category rules hold for trees too: the description is added next to the tree's own fields.
  fixture.advisory().send("OWN", "INFO", "HACK#why", own, "PROCESS_TRANSPORT");
  all.await(2);
  ASSERT_EQ(2u, all.received.size());

  EXPECT_EQ("_SDK.TestApp.inst.INFO.USER.QV", all.received[0].subject);
  EXPECT_EQ(xml, all.received[0].bytes("^XMLQV^"));
  EXPECT_EQ(2u, all.received[0].count);
  EXPECT_EQ("_SDK.TestApp.inst.INFO.PLUGIN.OWN", all.received[1].subject);
  EXPECT_EQ("why", all.received[1].text("^description^"));
  int count = 0;
  EXPECT_TRUE(all.received[1].fields->get("count", count));
  EXPECT_EQ(3, count);
  // The caller's tree lent its message: it keeps the subject and the added field.
  MBasicString description;
  EXPECT_TRUE(own.get("^description^", description));
  EXPECT_EQ(MBasicString("why"), description);
  const char* subject = nullptr;
  // The wire subject stays on the caller's tree after the send, application part included, so the
  // tree is no longer quite what the caller built.
  ASSERT_EQ(KOVQV_OK, kovqvMsg_GetSendSubject(own.to_kovqvMsg(), &subject));
  EXPECT_STREQ("_SDK.TestApp.inst.INFO.PLUGIN.OWN", subject);
}

TEST(AdvisorySend, RefusalsNameTheirCause) {
  AdvisoryApp fixture;
  // A component that exists but is no session. It must be refused with the same code as an unknown
  // name, so finding the name isn't enough.
  new MStdioSink(&fixture.app(), stdout, "notASession");
  // This one does pass as a session, but not of a kind that can publish advisories, and so gets a
  // code of its own.
  new apptest::NeutralSession(&fixture.app(), "jms", 1);
  MQvSession* session = new MQvSession(&fixture.app(), "feed", "", "", "inproc");
  // Both listeners take any subject, so that even an advisory sent under a wrong one would be
  // noticed at the end.
  RawListener all(session->getKovqvTransport(), ">");
  RawListener inProcess(KOVQV_PROCESS_TRANSPORT, ">");
  const MBasicString sdkText("YXSDKC-0013 check the subject, class or category parameter");
  const MBasicString notASession("The session name given does not refer to a session component: ");
  struct Row {
    // Each row has a fault at one stage: the arguments, then the session, then the bus library.
    // The blank in "DISK LOW" is found only by the library, whose error is worded differently for
    // a session and for the in-process transport.
    const char* name;
    const char* advisoryClass;
    const char* category;
    const char* session;
    const char* code;
    MBasicString description;
  } rows[] = {
      // Empty arguments are refused before the session is looked up.
      {"", "WARN", "USER", "missing", M_ERROR_DATA_INVALID_PARAMETER_VALUE, sdkText},
      {"N", "", "USER", "missing", M_ERROR_DATA_INVALID_PARAMETER_VALUE, sdkText},
      {"N", "WARN", "", "missing", M_ERROR_DATA_INVALID_PARAMETER_VALUE, sdkText},
      {"N", "WARN", "USER", "missing", M_ERR_USAGE_NOT_A_SESSION, notASession + "missing"},
      {"N", "WARN", "USER", "notASession", M_ERR_USAGE_NOT_A_SESSION, notASession + "notASession"},
      {"N", "WARN", "USER", "jms", M_ERR_USAGE_UNSUPPORTED_TRANSPORT,
       "The specified transport is not supported by the calling method."},
      {"DISK LOW", "WARN", "USER", "feed", M_ERR_QV, "QV Error: Failed to send advisory on MAdvisory : "},
      {"DISK LOW", "WARN", "USER", "PROCESS_TRANSPORT", M_ERR_QV, "QV Error: Failed to publish on MAdvisory : "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + "/" + row.advisoryClass + "/" + row.category + "/" + row.session);
    const MException raised = raisedBy(
        [&] { fixture.advisory().send(row.name, row.advisoryClass, row.category, MBasicString("t"), row.session); });
    EXPECT_TRUE(raised.isCode(row.code)) << raised.getErrorCode().c_str();
    // Wrapped in a string to compare the characters and not the pointers.
    if (std::string(row.code) == M_ERR_QV) {
      // The bus library's status text follows.
      EXPECT_EQ(0, raised.getDescription(0).compare(0, row.description.length(), row.description));
      // Longer than the fixed part, so a status text really was appended; its wording is left
      // open.
      EXPECT_GT(raised.getDescription(0).length(), row.description.length());
    } else {
      EXPECT_EQ(row.description, raised.getDescription(0));
    }
    EXPECT_EQ(MBasicString("S/MAdvisory"), raised.getFileName());
  }
  // Both waits run out their time, so the checks below cover late arrivals from any of the refused
  // sends.
  all.await(1, 0.2);
  inProcess.await(1, 0.2);
  EXPECT_TRUE(all.received.empty());
  EXPECT_TRUE(inProcess.received.empty());
}

TEST(AdvisorySend, TheComponentOfTheApplication) {
  AdvisoryApp fixture;
  MAdvisory& advisory = fixture.advisory();
  // The application brings this component along: the test never adds it, yet finds it under its
  // fixed name.
  EXPECT_EQ(&advisory, fixture.app().getComponentByName("MAdvisory"));
  EXPECT_EQ(MBasicString("MAdvisory"), advisory.getName());
  EXPECT_EQ(117u, advisory.getClassID());
  EXPECT_EQ(MBasicString("PROCESS_TRANSPORT"), MAdvisory::s_sProcessTransport);
}

TEST(AdvisorySend, HandOverKeysAreTheTreesAddressInLowerCaseHex) {
  AdvisoryApp fixture;
  MTree* tree = new MTree(M_YXQV_MESSAGE_FORMAT);
  char expected[32];
  // Lower-case digits without "0x" or leading zeros: a tree at 0x7F3A00 would have the key
  // "7f3a00". A 64-bit address needs at most 16 digits and the closing zero, so 32 characters are
  // enough.
  std::snprintf(expected, sizeof expected, "%" PRIxPTR, reinterpret_cast<uintptr_t>(tree));
  EXPECT_EQ(MBasicString(expected), fixture.advisory().addRpcAdvisory(tree));
  // Handed over twice, held once: the component frees it (the leak checker sees to it).
  EXPECT_EQ(MBasicString(expected), fixture.advisory().addRpcAdvisory(tree));
}

}  // namespace
