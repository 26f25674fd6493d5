// The "advisories" section: which subjects are subscribed in process at once, which are
// filed for the bus sessions, and how a bad element stops the request.
#include "KovUtil/MErrorCodes.h"
#include "config/MPropertySource.h"
#include "repo/KovRepoAssoc.h"
#include "support/MapProperties.h"
#include "support/RaisedBy.h"
#include "trace/AdvisoryTestSupport.h"
#include "trace/MAdvisory.h"
#include "trace/MAdvisoryConfig.h"
#include "trace/MAdvisoryDeserializer.h"
#include "trace/MAdvisoryEvent.h"
#include "trace/MAdvisoryListener.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using advisorytest::AdvisoryApp;
using testsupport::raisedBy;

// Keys in the property trees start here. Repeated elements carry an index after a bar, as in
// "advisory|1/session|0"; a lone element may go without one, as in "advisory/subject".
const char* const kRoot = "D/deployment/advisories";

// Keeps the subjects of what it is given, in order of arrival. Both casts are used unchecked, so
// it may only be installed where advisory events are delivered.
class Subjects : public MAdvisoryListener {
 public:
  Subjects() : MAdvisoryListener(nullptr) {}
  void onEvent(const MEvent& event) override {
    received.push_back(MAdvisoryEvent::downCast(MDataEvent::downCast(&event))->getDestinationName().c_str());
  }
  std::vector<std::string> received;
};

// The caller owns the list that comes back, hence the unique_ptr; the subjects are copied out
// before it is freed. A null list and an empty one both end as an empty vector, so callers can't
// tell them apart.
std::vector<std::string> filed(AdvisoryApp& fixture, const char* session) {
  std::unique_ptr<MList<MBasicString>> list(fixture.app().getMAdvisoryConfig()->getAdvisorySubjects(session));
  std::vector<std::string> out;
  if (list != nullptr) {
    for (const MBasicString& subject : *list) out.push_back(subject.c_str());
  }
  return out;
}

// Which of the in-process advisories of these classes reach the application.
std::vector<std::string> inProcess(AdvisoryApp& fixture, std::initializer_list<const char*> classes) {
  Subjects subjects;
  // Takes the place of whatever default listener was set before. That one isn't put back, so a
  // test that needs the runtime's own listener must use it before calling this.
  fixture.advisory().setDefaultAdvisoryListener(&subjects);
  for (const char* advisoryClass : classes) {
    fixture.advisory().send("N", advisoryClass, MBasicString("t"), "PROCESS_TRANSPORT");
  }
  // The condition never holds, so the loop runs for the whole 0.3. That leaves time for an
  // advisory that should not arrive to show up in the result.
  fixture.pumpUntil([] { return false; }, 0.3);
  // The listener lives on this stack frame and must be taken out before the function returns, or a
  // later delivery would reach a dead object.
  fixture.advisory().setDefaultAdvisoryListener(nullptr);
  return subjects.received;
}

TEST(AdvisoryReader, SessionsDecideWhereEachSubjectIsSubscribed) {
  AdvisoryApp fixture;
  MapProperties tree;
  // Element 0 mixes a bus session with the in-process name: it is filed for "S1" and subscribed in
  // process as well.
  tree.set(std::string(kRoot) + "/advisory|0/subject", "_SDK.ERROR.>");
  tree.set(std::string(kRoot) + "/advisory|0/session|0", "S1");
  tree.set(std::string(kRoot) + "/advisory|0/session|1", "PROCESS_TRANSPORT");
  // No session at all: the subject is filed for whichever session asks, "other" included, and is
  // also subscribed in process.
  tree.set(std::string(kRoot) + "/advisory|1/subject", "_SDK.WARN.>");
  tree.set(std::string(kRoot) + "/advisory|2/subject", "_SDK.DEBUG.>");
  tree.set(std::string(kRoot) + "/advisory|2/session|0", "");
  tree.set(std::string(kRoot) + "/advisory|3/subject", "_SDK.INFO.>");
  // A single session may be written without an index.
  tree.set(std::string(kRoot) + "/advisory|3/session", "S2");

  MAdvisoryDeserializer reader;
  EXPECT_EQ(&fixture.app(), reader.setApp(&fixture.app()));
  // Null is the normal result for the whole section. What was read shows only in the
  // configuration's lists and in the live subscriptions, which the next checks ask for.
  EXPECT_EQ(nullptr, reader.deserialize(MPropertySource(tree, "D", kRoot, MAdvisoryDeserializer::M_ADVISORIES)));

  EXPECT_EQ((std::vector<std::string>{"_SDK.ERROR.>", "_SDK.WARN.>", "_SDK.DEBUG.>"}), filed(fixture, "S1"));
  // Subjects that name the session come before those open to any session: "_SDK.INFO.>" is element
  // 3 but stands ahead of elements 1 and 2.
  EXPECT_EQ((std::vector<std::string>{"_SDK.INFO.>", "_SDK.WARN.>", "_SDK.DEBUG.>"}), filed(fixture, "S2"));
  EXPECT_EQ((std::vector<std::string>{"_SDK.WARN.>", "_SDK.DEBUG.>"}), filed(fixture, "other"));
  // In process: the element naming "PROCESS_TRANSPORT" and the one without sessions.
  EXPECT_EQ((std::vector<std::string>{"_SDK.ERROR.USER.N", "_SDK.WARN.USER.N"}),
            inProcess(fixture, {"ERROR", "WARN", "DEBUG", "INFO"}));

  // What one element gives back: the component when it names sessions, else null.
  const MPropertySource source(tree, "D", kRoot, MAdvisoryDeserializer::M_ADVISORIES);
  reader.createContextMgr(source);
  // Elements are looked up below the current context, so the context manager has to exist and the
  // section has to be pushed before readNthOf, and popped after it. This part comes last so that
  // reading elements again can't disturb the lists checked above.
  reader.pushContext(kRoot);
  EXPECT_EQ(static_cast<MObject*>(&fixture.advisory()), reader.readNthOf(MAdvisoryDeserializer::M_ADVISORY, 0));
  EXPECT_EQ(nullptr, reader.readNthOf(MAdvisoryDeserializer::M_ADVISORY, 1));
  reader.popContext();
  // The clone belongs to the caller. It answers for the section only: a single "advisory" is no
  // category to start a request with.
  std::unique_ptr<MAdvisoryDeserializer> copy(reader.clone());
  EXPECT_FALSE(copy->isDeserializable(MPropertySource(tree, "D", kRoot, MAdvisoryDeserializer::M_ADVISORY)));
  EXPECT_TRUE(copy->isDeserializable(MPropertySource(tree, "D", kRoot, MAdvisoryDeserializer::M_ADVISORIES)));
}

TEST(AdvisoryReader, AMissingOrEmptySubjectStopsTheRequest) {
  // Both variants fail at element 1, but with different texts; the flag picks the variant and the
  // expected message.
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty" : "missing");
    AdvisoryApp fixture;
    // The name given to the tree must turn up in the error text, so that a reader of the message
    // can tell which configuration was at fault.
    MapProperties tree("/cfg/instance");
    tree.set(std::string(kRoot) + "/advisory|0/subject", "_SDK.ERROR.>");
    if (empty) tree.set(std::string(kRoot) + "/advisory|1/subject", "");
    // The faulty element names "S1" so that it would show in the list for "S1" if it were filed in
    // spite of its subject.
    tree.set(std::string(kRoot) + "/advisory|1/session", "S1");
    tree.set(std::string(kRoot) + "/advisory|2/subject", "_SDK.WARN.>");
    MAdvisoryDeserializer reader;
    reader.setApp(&fixture.app());
    const MException raised = raisedBy(
        [&] { reader.deserialize(MPropertySource(tree, "D", kRoot, MAdvisoryDeserializer::M_ADVISORIES)); });
    EXPECT_TRUE(raised.isCode(M_ERR_METADATA_DESERIALIZATION_ERROR)) << raised.getErrorCode().c_str();
    const std::string text = raised.getDescription(0).c_str();
    // For the missing subject this gives "Error retrieving value for
    // D/deployment/advisories/advisory|1/subject": the full path with the index of the element.
    const std::string expected = std::string(empty ? "Required value is empty for " : "Error retrieving value for ") +
                                 kRoot + "/advisory|1/subject";
    EXPECT_NE(std::string::npos, text.find(expected)) << text;
    EXPECT_NE(std::string::npos, text.find("/cfg/instance")) << text;
    // The first element stays set up, the third was never read.
    EXPECT_EQ((std::vector<std::string>{"_SDK.ERROR.>"}), filed(fixture, "S1"));
    EXPECT_EQ((std::vector<std::string>{"_SDK.ERROR.USER.N"}), inProcess(fixture, {"ERROR", "WARN"}));
    // The reader serves the next request.
    MapProperties good;
    good.set(std::string(kRoot) + "/advisory/subject", "_SDK.INFO.>");
    reader.deserialize(MPropertySource(good, "D", kRoot, MAdvisoryDeserializer::M_ADVISORIES));
    // The new subject joins what the failed request had already filed; nothing is rolled back or
    // replaced.
    EXPECT_EQ((std::vector<std::string>{"_SDK.ERROR.>", "_SDK.INFO.>"}), filed(fixture, "S1"));
  }
}

TEST(AdvisoryReader, OtherCategoriesReadNothing) {
  AdvisoryApp fixture;
  MapProperties tree;
  tree.set(std::string(kRoot) + "/advisory|0/subject", "_SDK.ERROR.>");
  MAdvisoryDeserializer reader;
  reader.setApp(&fixture.app());
  // The tree holds a valid element without sessions, which would be filed for "S1" if it were
  // read. The empty list below therefore shows that the category alone turned the request away.
  EXPECT_EQ(nullptr, reader.deserialize(MPropertySource(tree, "D", kRoot, 69)));
  EXPECT_TRUE(filed(fixture, "S1").empty());
}

// Builds one "advisory" element in the repository's own form. Sessions are appended under the same
// key again and again, without the indices of the property trees; an empty list gives an element
// open to any session.
KovRepoAssoc advisoryElement(const char* subject, std::initializer_list<const char*> sessions) {
  KovRepoAssoc element;
  element.append(MBasicString("subject"), MBasicString(subject));
  for (const char* session : sessions) element.append(MBasicString("session"), MBasicString(session));
  return element;
}

TEST(AdvisoryReader, TheApplicationReadsItsAdvisoriesAtStartUp) {
  KovRepoAssoc advisories;
  advisories.append(MBasicString("advisory"), advisoryElement("_SDK.ERROR.>", {"S1", "PROCESS_TRANSPORT"}));
  advisories.append(MBasicString("advisory"), advisoryElement("_SDK.WARN.>", {}));
  KovRepoAssoc deployment;
  deployment.append(MBasicString("advisories"), advisories);
  KovRepoAssoc element;
  element.append(MBasicString("deployment"), deployment);
  // Must come before the fixture is built, and under the same application name, because the
  // advisories are read while the application starts.
  advisorytest::configurationOf("AdvisingApp", &element);

  AdvisoryApp fixture("AdvisingApp", "inst");
  EXPECT_EQ((std::vector<std::string>{"_SDK.ERROR.>", "_SDK.WARN.>"}), filed(fixture, "S1"));
  EXPECT_EQ((std::vector<std::string>{"_SDK.WARN.>"}), filed(fixture, "S2"));
  // The runtime's default listener prints what the in-process subscriptions receive.
  testing::internal::CaptureStdout();
  // Sent while the runtime's own listener is still in place; the call to inProcess further down
  // replaces it.
  fixture.advisory().send("N", "ERROR", MBasicString("printed"), "PROCESS_TRANSPORT");
  fixture.pumpUntil([] { return false; }, 0.3);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(0u, out.find(" Advisory Message : ")) << out;
  EXPECT_NE(std::string::npos, out.find("printed")) << out;
  // "INFO" has no subscription here and is sent to show that only configured subjects arrive.
  EXPECT_EQ((std::vector<std::string>{"_SDK.ERROR.USER.N", "_SDK.WARN.USER.N"}),
            inProcess(fixture, {"ERROR", "WARN", "INFO"}));
}

}  // namespace
