// How the listener prints: the pretty printer's lines and indentation, the event kinds
// it does not know, and the option walk both tools share.
#include "ToolArgs.h"
#include "app/MEvent.h"
#include "tools/ToolCommandLine.h"
#include "tools/YxListener.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

std::string pretty(const std::string& text) {
  std::ostringstream out;
  yxlisten::DataEventHandler handler(1, out);
  handler.print_MTree_String(MBasicString(text.c_str()));
  return out.str();
}

std::string blanks(size_t n) { return std::string(n, ' '); }

TEST(ListenerPrinting, PrettyPrinterBreaksBeforeEachOpeningBraceAndIndentsByDepthUpToTwentyFourBlanks) {
  std::string deep;
  std::string deepExpected;
  for (int level = 1; level <= 14; ++level) {
    deep += "{";
    deepExpected += "\n" + blanks(2 * static_cast<size_t>(level < 12 ? level : 12)) + "{";
  }
  deep += "x" + std::string(14, '}');
  deepExpected += "x" + std::string(14, '}') + "\n";
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"nested", "{a{b}}", "\n  {a\n    {b}}\n"},
      {"flat text", "plain", "plain\n"},
      {"empty", "", "\n"},
      {"siblings", "{a}{b}", "\n  {a}\n  {b}\n"},
      {"deeper than twelve", deep, deepExpected},
      // Below zero the depth reads as a huge count: the widest indentation.
      {"unbalanced close", "}}{a}", "}}\n" + blanks(24) + "{a}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, pretty(c.text));
  }
}

TEST(ListenerPrinting, AnEventThatIsNeitherDataNorExceptionPrintsOnlyUnknownEvent) {
  std::ostringstream out;
  yxlisten::DataEventHandler handler(1, out);
  MTimerEvent timer(nullptr);
  handler.onEvent(timer);
  EXPECT_EQ("Unknown event?\n", out.str());
}

struct Parsed {
  std::string service, network, daemon, cmName, session;
  int certified, validate, prettyPrint, format, jms, factoryType;
  std::string serverUrl, user, password;
};

Parsed parse(const std::string& line, int first) {
  tooltest::Args args(tooltest::words("tool SUBJ " + line));
  yxtool::ToolOptions options;
  yxtool::readOptions(args.argc(), args.argv(), first, options);
  return {options.service.c_str(),
          options.network.c_str(),
          options.daemon.c_str(),
          options.cmName.c_str(),
          options.sessionName().c_str(),
          options.certified,
          options.validate,
          options.prettyPrint,
          static_cast<int>(options.messageFormat),
          options.jms,
          static_cast<int>(options.jmsConnection.connFactoryType),
          options.jmsConnection.serverUrl.c_str(),
          options.jmsConnection.connUsername.c_str(),
          options.jmsConnection.connPassword.c_str()};
}

TEST(ToolOptions, TheWalkNeverConsumesAValueAndIgnoresWhatItDoesNotKnow) {
  const Parsed defaults = parse("", 2);
  EXPECT_EQ("", defaults.service);
  EXPECT_EQ("N/A", defaults.cmName);
  EXPECT_EQ("qvsession", defaults.session);
  EXPECT_EQ(0, defaults.certified);
  EXPECT_EQ(1, defaults.validate);
  EXPECT_EQ(1, defaults.prettyPrint);
  EXPECT_EQ(2, defaults.format);
  EXPECT_EQ(0, defaults.jms);

  // A value that looks like an option is refused and examined as the option it is.
  Parsed p = parse("-service -novalidate", 2);
  EXPECT_EQ("", p.service);
  EXPECT_EQ(0, p.validate);
  // A missing value at the end keeps the default; "-cm" alone still turns it on.
  p = parse("-network net -daemon", 2);
  EXPECT_EQ("net", p.network);
  EXPECT_EQ("", p.daemon);
  p = parse("-cm", 2);
  EXPECT_EQ(1, p.certified);
  EXPECT_EQ("N/A", p.session);
  p = parse("-cm mine -qvxml -noprettyprint", 2);
  EXPECT_EQ("mine", p.session);
  EXPECT_EQ(4, p.format);
  EXPECT_EQ(0, p.prettyPrint);
  // Unknown options, stray words and options spelt in another case change nothing.
  p = parse("-bogus word -NOVALIDATE -Service x", 2);
  EXPECT_EQ(1, p.validate);
  EXPECT_EQ("", p.service);
  // The later of "-queue" and "-topic" sets the factory type.
  p = parse("-queue -topic -serverUrl tcp://h:1 -connUsername u -connPassword pw", 2);
  EXPECT_EQ(1, p.jms);
  EXPECT_EQ(2, p.factoryType);
  EXPECT_EQ("tcp://h:1", p.serverUrl);
  EXPECT_EQ("u", p.user);
  EXPECT_EQ("pw", p.password);
  // The sender's walk starts after its data text, which is never an option.
  p = parse("-novalidate -service s", 3);
  EXPECT_EQ(1, p.validate);
  EXPECT_EQ("s", p.service);
}

}  // namespace
