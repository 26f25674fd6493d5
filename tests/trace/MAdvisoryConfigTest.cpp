// The advisory subjects filed per bus session, the trace role an advisory's subject
// gives, and the default advisory listener's trace and print.
#include "app/MComponentRegistry.h"
#include "message/MMessageCodes.h"
#include "message/MTree.h"
#include "trace/AdvisoryTestSupport.h"
#include "trace/MAdvisory.h"
#include "trace/MAdvisoryConfig.h"
#include "trace/MAdvisoryEvent.h"
#include "trace/MAdvisoryListener.h"
#include "trace/MTrace.h"
#include "trace/TraceTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using advisorytest::AdvisoryApp;

// Copies the list into a vector so that order and repeats can be compared. The unique_ptr takes
// over the returned list, and a null result becomes the single entry "<null>", which keeps it
// apart from an empty list.
std::vector<std::string> subjectsOf(MAdvisoryConfig& config, const char* session) {
  std::unique_ptr<MList<MBasicString>> list(config.getAdvisorySubjects(session));
  std::vector<std::string> out;
  if (list == nullptr) return {"<null>"};
  for (const MBasicString& subject : *list) out.push_back(subject.c_str());
  return out;
}

void add(MAdvisoryConfig& config, const char* subject, const char* session) {
  MBasicString s(subject);
  config.addConfigMapping(s, session);
}

TEST(AdvisoryConfig, SessionSubjectsComeFirstThenThoseForAllWithoutRepeats) {
  MAdvisoryConfig config;
  // With nothing filed yet, the lookup gives null, not an empty list.
  EXPECT_EQ(std::vector<std::string>{"<null>"}, subjectsOf(config, "S"));
  add(config, "A", "_ALL_");
  add(config, "B", "");  // an empty name files for all sessions
  add(config, "B", "S");
  add(config, "C", "S");
  add(config, "C", "S");
  // B is filed both for S and for all, yet it appears once, at its place among the subjects of S.
  // C was filed twice for S and also appears once. A comes only from the subjects for all, so it
  // is last.
  EXPECT_EQ((std::vector<std::string>{"B", "C", "A"}), subjectsOf(config, "S"));
  // T has no subjects of its own and gets just those filed for all, in the order they were added.
  EXPECT_EQ((std::vector<std::string>{"A", "B"}), subjectsOf(config, "T"));
  // An empty name reads and removes "PROCESS_TRANSPORT".
  add(config, "P", "PROCESS_TRANSPORT");
  EXPECT_EQ((std::vector<std::string>{"P", "A", "B"}), subjectsOf(config, ""));
  MBasicString p("P");
  config.removeConfigMapping(p, "");
  EXPECT_EQ((std::vector<std::string>{"A", "B"}), subjectsOf(config, "PROCESS_TRANSPORT"));
  MBasicString b("B"), absent("Z");
  // This takes away only the entry of S. B is still filed for all sessions, so it moves from the
  // front to behind A. The next two calls, with a subject that was not filed and a session that is
  // not known, must change nothing.
  config.removeConfigMapping(b, "S");
  config.removeConfigMapping(absent, "S");
  config.removeConfigMapping(b, "nobody");
  EXPECT_EQ((std::vector<std::string>{"C", "A", "B"}), subjectsOf(config, "S"));
  // The result is the caller's: changing it changes nothing filed.
  std::unique_ptr<MList<MBasicString>> copy(config.getAdvisorySubjects("S"));
  copy->clear();
  EXPECT_EQ((std::vector<std::string>{"C", "A", "B"}), subjectsOf(config, "S"));
}

// "_SDK.INFO.X.WARN" gives "warnRole" because its last part outranks INFO, while the Z ending
// "_SDK.INFO.X.Y.Z" names no role and leaves the choice to INFO. Matching respects case, so
// "Error" gives an empty role.
TEST(AdvisoryEventRole, TheNameDecidesFirstThenTheClass) {
  struct Row {
    const char* subject;
    const char* role;
  } rows[] = {
      {"_SDK.ERROR.JMS.RECEIVE_FAILED", "errorRole"},
      {"_SDK.INFO.X.WARN", "warnRole"},
      {"_SDK.DEBUG.X.Y", "debugRole"},
      {"_SDK.INFO.X.Y.Z", "infoRole"},
      {"_SDK.X.Y.ERROR.Z", "errorRole"},
      {"_SDK.Error.X.Y", ""},
      {"_SDK.WARN", "warnRole"},
      {"_SDK.", ""},
      {"nodots", ""},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.subject);
    // The other arguments are null or 0, so the role can come from the subject alone.
    MAdvisoryEvent event(nullptr, nullptr, row.subject, nullptr, 0);
    EXPECT_EQ(MBasicString(row.role), event.getRoleName());
  }
  MAdvisoryEvent event(nullptr, nullptr, "s", nullptr, 0);
  EXPECT_EQ(MBasicString("MAdvisoryEvent"), event.getType());
  EXPECT_EQ(&event, MAdvisoryEvent::downCast(MDataEvent::downCast(static_cast<MEvent*>(&event))));
}

// The default listener on the event loop: an "ERROR" advisory traced under "errorRole"
// and printed; a subject without a role printed only, the facade reporting the role.
void listenerTracesAndPrints(AdvisoryApp& fixture, MAdvisoryListener& listener) {
  MTrace* trace = fixture.app().getTrace();
  ASSERT_NE(nullptr, trace);
  tracetest::RecordingSink* sink = new tracetest::RecordingSink(fixture.app().getComponentRegistry(), "rec");
  // Only "errorRole" leads to this sink, so a line in it shows which role the listener traced
  // under.
  trace->addMapping("errorRole", *sink);
  fixture.advisory().setDefaultAdvisoryListener(&listener);
  // No listener is named here, so what arrives goes to the default one set just above.
  fixture.advisory().addSubscription("_SDK.>", "PROCESS_TRANSPORT");

  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  fixture.advisory().send("DISK_FULL", "ERROR", MBasicString("100 % used"), "PROCESS_TRANSPORT");
  // The mixed-case "Error" matches no role, so this advisory is printed but must not reach the
  // sink.
  fixture.advisory().send("Y", "Error", MBasicString("no role"), "PROCESS_TRANSPORT");
  // The condition never holds, so the loop runs its full 25 rounds (0.5 * 50). Both advisories get
  // time to arrive, and a surplus print or trace would show up too.
  fixture.pumpUntil([] { return false; }, 0.5);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();

  ASSERT_EQ(1u, sink->lines.size());
  EXPECT_NE(std::string::npos, sink->lines[0].find("100 % used")) << sink->lines[0];
  EXPECT_EQ(std::string::npos, sink->lines[0].find("no role"));
  // Each advisory printed once: " Advisory Message : " + the tree + " \n".
  const size_t first = out.find(" Advisory Message : ");
  ASSERT_EQ(0u, first) << out;
  // Searching from 1 skips the match at position 0.
  const size_t second = out.find(" Advisory Message : ", 1);
  ASSERT_NE(std::string::npos, second) << out;
  EXPECT_EQ(std::string::npos, out.find(" Advisory Message : ", second + 1));
  // The second advisory starts right where the first one ends, so the two characters before it are
  // the end of the first.
  EXPECT_EQ(" \n", out.substr(second - 2, 2));
  EXPECT_EQ(" \n", out.substr(out.size() - 2));
  EXPECT_NE(std::string::npos, out.find("100 % used"));
  EXPECT_NE(std::string::npos, out.find("no role", second));
  EXPECT_NE(std::string::npos, err.find("Role")) << err;
}

TEST(AdvisoryListener, TracesUnderTheSubjectsRoleAndPrints) {
  AdvisoryApp fixture;
  MAdvisoryListener listener(&fixture.app());
  listenerTracesAndPrints(fixture, listener);
}

// The listener is declared before the fixture because the callback fills it while the fixture is
// being constructed. It is therefore also destroyed after the application has stopped.
TEST(AdvisoryListener, MadeBeforeTracingStartedItStillTraces) {
  std::unique_ptr<MAdvisoryListener> listener;
  AdvisoryApp fixture("TestApp", "inst", false, [&](apptest::TestApp& app) {
    // There is no trace facade yet, so the listener cannot depend on one seen at its construction.
    ASSERT_EQ(nullptr, app.getTrace());
    listener.reset(new MAdvisoryListener(&app));
  });
  listenerTracesAndPrints(fixture, *listener);
}

TEST(AdvisoryListener, FollowsAReplacedTraceFacade) {
  // Outlives the application, which keeps pointing to it.
  MTrace replacement("replacement");
  AdvisoryApp fixture;
  MAdvisoryListener listener(&fixture.app());
  tracetest::RecordingSink* sink = new tracetest::RecordingSink(fixture.app().getComponentRegistry(), "rec");
  // The role is mapped on the replacement only, so a line in the sink proves that the listener
  // used the facade set after it was made.
  replacement.addMapping("warnRole", *sink);
  fixture.app().setTrace(&replacement);
  fixture.advisory().setDefaultAdvisoryListener(&listener);
  fixture.advisory().addSubscription("_SDK.>", "PROCESS_TRANSPORT");
  testing::internal::CaptureStdout();
  fixture.advisory().send("LOW", "WARN", MBasicString("w"), "PROCESS_TRANSPORT");
  fixture.pumpUntil([&] { return !sink->lines.empty(); });
  // Ends the capture; the printed text is not checked here.
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(1u, sink->lines.size());
}

TEST(AdvisoryListener, OnlyAdvisoryEventsAreHandled) {
  MAdvisoryListener listener(nullptr);
  // A timer event stands for any event that is not an advisory. The listener has no application
  // either, and must return without printing.
  MTimerEvent timer(nullptr);
  testing::internal::CaptureStdout();
  listener.onEvent(timer);
  EXPECT_EQ("", testing::internal::GetCapturedStdout());
  EXPECT_EQ(&listener, MAdvisoryListener::downCast(static_cast<MEventListener*>(&listener)));
  EXPECT_STREQ("MAdvisoryListener", listener.getType());
}

}  // namespace
