// The trace facade: stamps, the composed, printf-style, text and tree lines, roles and
// their mappings, the enumerators, error statistics, and what goes to standard error
// instead of being thrown.
#include "trace/MTrace.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MMessageBundle.h"
#include "app/MComponentRegistry.h"
#include "message/MTrackingInfo.h"
#include "message/MTree.h"
#include "trace/MMappingElement.h"
#include "trace/MTraceEnumerators.h"
#include "trace/MTraceImpl.h"
#include "trace/TraceTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

namespace {

using tracetest::FixedTime;
using tracetest::RecordingSink;

// Drives the MTrace facade through its kinds of calls and checks the lines that reach
// RecordingSink, the text captured from standard error and the error counts. A line starts with
// the stamp made by MTraceImpl and goes to the sinks mapped to its role; adding and removing
// mappings changes which roles exist, and the enumerators show that state as a snapshot. The
// TraceLines fixture fixes the time so that whole lines can be compared with this stamp, while the
// other tests build a facade of their own.
const char* const kStamp = "2026 Dec  6 08:05:09:007 GMT +0 ";

TEST(TraceStamp, ShowsLocalTimeMillisecondsAndTheWholeHoursEastOfGreenwich) {
  // Zone strings follow the POSIX rule that offsets count west of Greenwich, so EST5 is shown as
  // GMT -5 and CET-1 as GMT +1. In the second case 08:05:09 UTC less five hours gives 03:05:09. A
  // one-digit day is padded with a blank.
  const struct {
    const char* zone;
    int year, month, day, hour, minute, second;  // UTC
    unsigned ms;
    const char* stamp;
  } cases[] = {
      {"UTC0", 2026, 12, 6, 8, 5, 9, 7, "2026 Dec  6 08:05:09:007 GMT +0 "},
      {"EST5", 2026, 12, 16, 8, 5, 9, 7, "2026 Dec 16 03:05:09:007 GMT -5 "},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 2026, 12, 16, 19, 47, 7, 123, "2026 Dec 16 20:47:07:123 GMT +1 "},
      // One hour east with daylight saving in effect.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 2026, 7, 16, 10, 0, 0, 999, "2026 Jul 16 12:00:00:999 GMT +2 "},
      // Five and a half hours east: the half hour is dropped.
      {"IST-5:30", 2026, 12, 16, 15, 17, 7, 50, "2026 Dec 16 20:47:07:050 GMT +5 "},
      // Crossing midnight into the new year.
      {"EST5EDT,M3.2.0,M11.1.0", 2027, 1, 1, 3, 0, 0, 0, "2026 Dec 31 22:00:00:000 GMT -5 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stamp);
    FixedTime time(c.zone, c.year, c.month, c.day, c.hour, c.minute, c.second, c.ms);
    MTraceImpl impl("t");
    char buffer[200];
    const unsigned length = impl.getTimeStamp(buffer);
    EXPECT_EQ(std::string(c.stamp), buffer);
    // The returned length leaves out the terminating null but counts the trailing blank, 32 for
    // each stamp in the table.
    EXPECT_EQ(strlen(c.stamp), length);
  }
}

class TraceLines : public ::testing::Test {
 protected:
  // Sets the clock to the moment kStamp shows, 08:05:09.007 UTC on 6 December 2026. One sink takes
  // all five roles, so its lines keep the order of the calls.
  TraceLines() : time("UTC0", 2026, 12, 6, 8, 5, 9, 7), trace("Adapter1.inst") {
    sink = new RecordingSink(&registry, "rec");
    for (const char* role : {"errorRole", "warnRole", "infoRole", "debugRole", "myRole"}) trace.addMapping(role, *sink);
  }
  // The sink is still mapped here and the facade still alive; deleting a sink takes it out of the
  // facade first.
  ~TraceLines() override { delete sink; }

  FixedTime time;
  MComponentRegistry registry;
  MTrace trace;
  RecordingSink* sink;
};

TEST_F(TraceLines, ComposedLinesCarryNameLabelCategoryCodeTextAndTrackingPart) {
  // The placeholders %1 and %2 are filled from the trailing string arguments, so "3" and "5" give
  // "Loaded 3 of 5". The role stored with the code decides where the line goes.
  MMessageBundle::addMessage("TEST-0001", "warnRole", "Testing", "Loaded %1 of %2");
  MTrackingInfo tracking("track-42");
  const MException raised("YXSDKC-0120", "errorRole", "Component", "Error when writing", "S/Somewhere", 12);
  // The standard roles appear as short labels, such as Warn for warnRole, while myRole is printed
  // as it is. Without tracking information a line ends in two blanks. With it, the info line
  // carries just the id between # signs and the error line the whole record.
  const struct {
    const char* name;
    std::function<void(MTrace&)> call;
    std::string line;  // after the stamp
  } cases[] = {
      {"debug", [](MTrace& t) { t.debug(MBasicString("Started"), nullptr, nullptr); },
       "Adapter1.inst Debug [Application] YXSDKC-0000 Started  "},
      {"debug with strings",
       [](MTrace& t) { t.debug(MBasicString("%1 then %2"), nullptr, nullptr, "one", "two"); },
       "Adapter1.inst Debug [Application] YXSDKC-0000 one then two  "},
      {"own role", [](MTrace& t) { t.debug(MBasicString("myRole"), "Hello", nullptr, nullptr); },
       "Adapter1.inst myRole [Application] YXSDKC-0000 Hello  "},
      {"catalogue code", [](MTrace& t) { t.trace(MBasicString("TEST-0001"), nullptr, nullptr, "3", "5"); },
       "Adapter1.inst Warn [Testing] TEST-0001 Loaded 3 of 5  "},
      {"tracking id", [&](MTrace& t) { t.debug(MBasicString("infoRole"), "Got", &tracking, nullptr); },
       "Adapter1.inst Info [Application] YXSDKC-0000 Got tracking=#track-42#"},
      {"tracking record", [&](MTrace& t) { t.debug(MBasicString("errorRole"), "Lost", &tracking, nullptr); },
       std::string("Adapter1.inst Error [Application] YXSDKC-0000 Lost tracking=") + tracking.toString().c_str()},
      {"exception", [&](MTrace& t) { t.trace(raised, nullptr, nullptr); },
       std::string("Adapter1.inst Error [Component] YXSDKC-0120 ") + raised.getDescription(1).c_str() + "  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sink is shared by all cases, so it is emptied to make lines[0] the line of this case.
    sink->lines.clear();
    c.call(trace);
    ASSERT_EQ(1u, sink->lines.size());
    EXPECT_EQ(kStamp + c.line, sink->lines[0]);
  }
}

TEST_F(TraceLines, AnUnknownCodeTracesUnderTheEmptyRoleOnly) {
  trace.trace(MBasicString("NOPE-1"), nullptr, nullptr);
  EXPECT_TRUE(sink->lines.empty());
  // A code without a catalogue entry has no role, so it reaches a sink only through a mapping for
  // the empty role. Label and category are then empty as well, and the code itself serves as the
  // text, hence "NOPE-1 NOPE-1".
  trace.addMapping("", *sink);
  trace.trace(MBasicString("NOPE-1"), nullptr, nullptr);
  ASSERT_EQ(1u, sink->lines.size());
  EXPECT_EQ(std::string(kStamp) + "Adapter1.inst  [] NOPE-1 NOPE-1  ", sink->lines[0]);
}

TEST_F(TraceLines, PrintfTextAndTreeLinesAreTheStampAndTheTextAlone) {
  trace.trace("sdkTraceRole", "initializing Subscriber %s", "sub1");  // unmapped
  trace.addMapping("sdkTraceRole", *sink);
  trace.trace("sdkTraceRole", "initializing Subscriber %s", "sub1");
  trace.info("%d%%", 5);
  // The MBasicString overload takes plain text, not a format, so %s stays in the line.
  trace.warn(MBasicString("plain %s text"));
  trace.error(MBasicString("bad"));
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  tree.append("n", 7);
  trace.debug(tree);
  // The first call adds nothing here because its role had no sink yet. A tree line has a "|"
  // between the stamp and the tree.
  const std::vector<std::string> expected = {
      std::string(kStamp) + "initializing Subscriber sub1", std::string(kStamp) + "5%",
      std::string(kStamp) + "plain %s text", std::string(kStamp) + "bad",
      std::string(kStamp) + "|" + tree.toString().c_str()};
  EXPECT_EQ(expected, sink->lines);
}

TEST_F(TraceLines, TheLineBufferGrowsToTheLongestTextAndStays) {
  MTraceImpl* impl = trace.getImpl();
  EXPECT_EQ(200u, impl->getLineBufferSize());
  const std::string longText(300, 'x');
  trace.trace("infoRole", "%s", longText.c_str());
  // The buffer grows to the text length plus 201: 300 characters give 501, and 1000 give 1201
  // further down. The short line that follows does not shrink it.
  EXPECT_EQ(501u, impl->getLineBufferSize());
  trace.trace("infoRole", "%s", "short");
  EXPECT_EQ(501u, impl->getLineBufferSize());
  ASSERT_EQ(2u, sink->lines.size());
  EXPECT_EQ(kStamp + longText, sink->lines[0]);
  EXPECT_EQ(std::string(kStamp) + "short", sink->lines[1]);
  // A text form of that length takes the same road.
  const std::string longer(1000, 'y');
  trace.trace("infoRole", MBasicString(longer.c_str()));
  EXPECT_EQ(1201u, impl->getLineBufferSize());
  EXPECT_EQ(kStamp + longer, sink->lines[2]);
}

TEST_F(TraceLines, UsageErrorsGoToStandardErrorInTheLongFormAndAreNotCounted) {
  const struct {
    const char* name;
    std::function<void(MTrace&)> call;
    const char* detail;
  } cases[] = {
      {"text, empty role", [](MTrace& t) { t.trace(MBasicString(""), MBasicString("x")); }, "Role"},
      {"text, empty text", [](MTrace& t) { t.trace(MBasicString("errorRole"), MBasicString("")); }, "Message"},
      {"tree, empty role", [](MTrace& t) { t.trace(MBasicString(""), MTree(M_YXQV_MESSAGE_FORMAT)); }, "Role"},
      {"printf, empty role", [](MTrace& t) { t.trace(MBasicString(""), "%d", 1); }, "Role"},
      {"printf, null format",
       [](MTrace& t) { t.trace(MBasicString("errorRole"), static_cast<const char*>(nullptr)); },
       "MessageFormatString"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(c.call(trace));
    const std::string err = testing::internal::GetCapturedStderr();
    // The prefix stops before the source line number, so the test does not depend on where in the
    // code the error is raised.
    const std::string prefix = std::string(
                                   "Code = YXSDKC-0083, Category = Metadata, Severity = errorRole, "
                                   "Description = Unspecified parameter: ") +
                               c.detail + ", File = S/MTraceImpl, line = ";
    EXPECT_EQ(prefix, err.substr(0, prefix.size()));
    EXPECT_EQ('\n', err.back());
    // A single line end, at the very end, shows that the call made one report.
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n'));
  }
  EXPECT_TRUE(sink->lines.empty());
  // Starting from 9 proves that the zeros were written by the call. These reports carry the
  // severity errorRole and still do not count as traced errors.
  unsigned long total = 9, fresh = 9;
  trace.getErrorStatistics(total, fresh);
  EXPECT_EQ(0u, total);
  EXPECT_EQ(0u, fresh);
}

TEST(TraceStatistics, ErrorRoleCallsAreCountedWhetherOrNotASinkIsMapped) {
  MMessageBundle::addMessage("TEST-0002", "errorRole", "Testing", "broken");
  MTrace trace("t");
  // Three calls count, though no sink is mapped: a printf-style error, a code whose catalogue role
  // is errorRole, and a tree traced under errorRole. The warning does not.
  trace.error("%s", "one");
  trace.trace(MBasicString("TEST-0002"), nullptr, nullptr);
  trace.trace(MBasicString("errorRole"), MTree(M_YXQV_MESSAGE_FORMAT));
  trace.warn("not an error");
  unsigned long total = 0, fresh = 0;
  trace.getErrorStatistics(total, fresh);
  EXPECT_EQ(3u, total);
  EXPECT_EQ(3u, fresh);
  // Reading the statistics restarts the second figure, so it counts errors since the previous
  // read, while the total keeps growing.
  trace.getErrorStatistics(total, fresh);
  EXPECT_EQ(3u, total);
  EXPECT_EQ(0u, fresh);
  trace.error(MBasicString("four"));
  trace.getErrorStatistics(total, fresh);
  EXPECT_EQ(4u, total);
  EXPECT_EQ(1u, fresh);
}

std::set<std::string> rolesOf(MTrace& trace) {
  std::set<std::string> roles;
  // The caller owns the enumerator. The names are copied into strings before it is deleted.
  MTraceRoleEnumerator* e = trace.newRoleEnumerator();
  while (const char* role = e->next()) roles.insert(role);
  delete e;
  return roles;
}

std::vector<MSink*> sinksOf(MTrace& trace, const char* role) {
  // A vector, not a set, so that a sink listed twice would show in the size. An empty role asks
  // for the sinks of all roles.
  std::vector<MSink*> sinks;
  MTraceSinkEnumerator* e = trace.newSinkEnumerator(role);
  while (MSink* sink = e->next()) sinks.push_back(sink);
  delete e;
  return sinks;
}

TEST(TraceMappings, RolesLiveWhileASinkIsMappedAndSinksStayTheRegistrysOwn) {
  MComponentRegistry registry;
  MTrace trace("t");
  RecordingSink* a = new RecordingSink(&registry, "a");
  RecordingSink* b = new RecordingSink(&registry, "b");
  trace.addMapping("infoRole", *a);
  trace.addMapping("infoRole", *a);  // twice: one entry
  trace.addMapping("warnRole", *a);
  trace.addMapping("warnRole", *b);
  EXPECT_EQ((std::set<std::string>{"infoRole", "warnRole"}), rolesOf(trace));
  EXPECT_EQ(1u, sinksOf(trace, "infoRole").size());
  EXPECT_EQ(2u, sinksOf(trace, "").size());  // a, mapped to two roles, once
  trace.info("once");
  EXPECT_EQ(1u, a->lines.size());

  // The snapshots do not follow later changes.
  MTraceRoleEnumerator* roles = trace.newRoleEnumerator();
  MTraceSinkEnumerator* all = trace.newSinkEnumerator("");
  EXPECT_EQ(a, all->find("a"));
  EXPECT_EQ(nullptr, all->find("c"));

  // Sink a was the only one under infoRole, so the role disappears along with the mapping.
  trace.removeMapping("infoRole", "a");
  EXPECT_FALSE(trace.isRoleActive("infoRole"));
  EXPECT_EQ(a, trace.getSinkByName("a"));  // still held by warnRole
  trace.removeMapping("nosuchRole", "a");  // nothing
  trace.removeMapping("warnRole", "nosuch");  // nothing
  EXPECT_TRUE(trace.isRoleActive("warnRole"));
  // This was the last mapping of a, so the facade no longer finds it by name.
  trace.removeMapping("warnRole", "a");
  EXPECT_EQ(nullptr, trace.getSinkByName("a"));
  EXPECT_EQ(b, trace.getSinkByName("b"));
  EXPECT_EQ(a, registry.getComponentByName("a"));  // the sink itself lives on
  EXPECT_EQ((std::set<std::string>{"warnRole"}), rolesOf(trace));

  int listed = 0;
  while (roles->next() != nullptr) ++listed;
  EXPECT_EQ(2, listed);
  roles->reset();
  EXPECT_NE(nullptr, roles->next());
  int sinks = 0;
  while (all->next() != nullptr) ++sinks;
  // Still two, so the earlier find calls did not use up any entries.
  EXPECT_EQ(2, sinks);
  delete roles;
  delete all;
}

TEST(TraceMappings, ADisabledRoleWritesNothingButStaysActive) {
  MComponentRegistry registry;
  MTrace trace("t");
  RecordingSink* a = new RecordingSink(&registry, "a");
  trace.addMapping("infoRole", *a);
  // The copy of the role table points to the facade's own elements.
  MTraceImpl::RoleTable roles(101);
  trace.getImpl()->copyRoles(roles);
  (*roles.get("infoRole"))->enableDisableType(0);
  trace.info("hidden");
  EXPECT_TRUE(a->lines.empty());
  // A role counts as active while a sink is mapped to it, whether or not its lines are written.
  EXPECT_TRUE(trace.isRoleActive("infoRole"));
}

TEST(TraceMappings, ASinkDeletedWhileMappedLeavesTheFacadeFirst) {
  MComponentRegistry registry;
  MTrace trace("t");
  RecordingSink* a = new RecordingSink(&registry, "a");
  RecordingSink* b = new RecordingSink(&registry, "b");
  trace.addMapping("infoRole", *a);
  trace.addMapping("warnRole", *a);
  trace.addMapping("warnRole", *b);
  // The deletion removes a from both roles. infoRole had no other sink and goes; warnRole lives on
  // with b.
  delete a;
  EXPECT_EQ(nullptr, trace.getSinkByName("a"));
  EXPECT_FALSE(trace.isRoleActive("infoRole"));
  EXPECT_TRUE(trace.isRoleActive("warnRole"));
  trace.info("nobody");
  trace.warn("b only");
  EXPECT_EQ(1u, b->lines.size());
  // A sink that outlives its facade is not called back later.
  {
    // This facade ends before b does, so deleting b afterwards must reach only the facade that is
    // still alive.
    MTrace other("o");
    other.addMapping("infoRole", *b);
  }
  delete b;
}

TEST(TraceMappings, AFailingSinkIsReportedOnceAndTheOthersStillGetTheLine) {
  MComponentRegistry registry;
  MTrace trace("t");
  RecordingSink* failing = new RecordingSink(&registry, "failing", true);
  RecordingSink* good = new RecordingSink(&registry, "good");
  RecordingSink* other = new RecordingSink(&registry, "other");
  // The failing sink is mapped first, and its exception must not keep the line from the two after
  // it.
  for (MSink* s : std::initializer_list<MSink*>{failing, good, other}) trace.addMapping("infoRole", *s);
  testing::internal::CaptureStderr();
  trace.info("%s", "line");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(0u, err.find("Code = YXSDKC-0120, Category = Component"));
  // One line end means one report for the one failed write.
  EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n'));
  EXPECT_EQ(1u, good->lines.size());
  EXPECT_EQ(1u, other->lines.size());
}

TEST(TraceFacade, ClassIdentity) {
  MTrace trace("t");
  EXPECT_STREQ("MTrace", trace.getClassName());
  EXPECT_EQ(22u, trace.getClassID());
  trace.setClassID(5);
  EXPECT_EQ(5u, trace.getClassID());
}

}  // namespace
