// The "-system:" options of the command line, read by the first start-up step.
#include "KovUtil/MErrorCodes.h"
#include "app/runtime/MSDKAppImpl.h"
#include "app/SubstitutionPair.h"
#include "config/MPropertyParameterSubstitution.h"
#include "tests/app/AppTestSupport.h"
#include "support/RaisedBy.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using apptest::Args;
using apptest::TestApp;
using apptest::fillValid;
using apptest::keptArgs;
using testsupport::raisedBy;

using Strings = std::vector<std::string>;

// Plug-ins a start loads: the names on the command line must name real libraries.
const std::string kAlpha = std::string(TEST_PLUGIN_PARENT) + "/libplugtest/alpha.so";
const std::string kBeta = std::string(TEST_PLUGIN_PARENT) + "/libplugtest/beta.so";

// The names keep the list's order. A body without a list gives an empty vector, the same as one
// whose list is empty.
Strings pluginNames(const MSDKAppImpl& body) {
  Strings names;
  if (const MList<MBasicString>* list = body.getPluginNames()) {
    for (const MBasicString& name : *list) names.push_back(name.c_str());
  }
  return names;
}

// Order and duplicates are kept, so comparing the whole vector catches both a wrong order and a
// variable added twice.
std::vector<std::pair<std::string, std::string>> clientVars(MSDKAppImpl& body) {
  std::vector<std::pair<std::string, std::string>> vars;
  if (const MList<SubstitutionPair*>* list = body.getClientVarList()) {
    for (const SubstitutionPair* pair : *list) vars.emplace_back(pair->m_name.c_str(), pair->m_value.c_str());
  }
  return vars;
}

std::string substituted(const MSDKAppImpl& body, const char* text) {
  // substitute() rewrites its argument in place, so it gets a local copy. A marker without a value
  // stays: with only 3 set, "%3%-%4%" becomes "v-%4%".
  MBasicString value(text);
  body.getPropertyParameterSubstitution()->substitute(value);
  return value.c_str();
}

std::string property(const MAppProperties& properties, const char* key) {
  MBasicString value;
  // The marker text keeps a missing key apart from one set to an empty value, which a trailing
  // "-system:username" leaves behind.
  return properties.get(key, value) ? value.c_str() : "<absent>";
}

// Starts an application over `args` and hands its body to `check`.
template <class Check>
void startWith(Args args, Check check) {
  // Declared before the application and so destroyed after it. The by-value `args` also lives
  // until the function returns, so the argument texts outlast the run.
  MAppProperties properties;
  fillValid(properties);
  properties.setCommandLine(args.argc(), args.argv());
  TestApp app(&properties);
  app.start(0);
  check(app, *MSDKAppImpl::downCast(app.getAppImpl()), properties);
  app.stop();
}

TEST(CommandLineTest, OptionsLeaveTheListAndSetTheBody) {
  // The start connects through the locator the option names.
  const std::string locator = apptest::defaultRepository().locator();
  // The option is recognised in capitals and leaves the list together with its value. fillValid
  // had set a repository URL, yet the application's own is expected empty once the option has
  // given the body its locator.
  startWith({"prog", "a", "-SYSTEM:REPOURL", locator.c_str(), "b"}, [&](TestApp& app, MSDKAppImpl& body, MAppProperties&) {
    EXPECT_EQ((Strings{"prog", "a", "b", "<end>"}), keptArgs(app));
    EXPECT_EQ(MBasicString(locator.c_str()), body.getRepositoryLocator());
    EXPECT_EQ(MBasicString(""), app.getRepoURL());
  });
  // The plug-in option is matched by its beginning, so "-system:pluginfoo" adds kBeta just as
  // "-system:plugin" adds kAlpha.
  startWith({"prog", "-system:plugin", kAlpha.c_str(), "-system:pluginfoo", kBeta.c_str(), "-system:plug", "y"},
            [](TestApp& app, MSDKAppImpl& body, MAppProperties&) {
              EXPECT_EQ((Strings{kAlpha, kBeta}), pluginNames(body));
              // -system:plug is no option: dropped, its would-be value kept.
              EXPECT_EQ((Strings{"prog", "y", "<end>"}), keptArgs(app));
            });
  // Letter case counts for this option: the capital form sets nothing, so %4% stays and "w" is
  // kept as an ordinary argument. An index that is no number, "x", is likewise dropped without an
  // error and leaves "z" in the list.
  startWith({"prog", "-system:configarg:3", "v", "-SYSTEM:CONFIGARG:4", "w", "-system:configarg:x", "z"},
            [](TestApp& app, MSDKAppImpl& body, MAppProperties&) {
              EXPECT_EQ("v-%4%", substituted(body, "%3%-%4%"));
              EXPECT_EQ((Strings{"prog", "w", "z", "<end>"}), keptArgs(app));
            });
  // The monitoring switch takes no value, so "a" stays. An unknown "-system:" option goes alone,
  // leaving "bar", and arguments beginning with "M_" or "m_" are dropped as well.
  startWith({"prog", "-system:perfmon", "a", "-system:foo", "bar", "M_x", "m_Y", "c"},
            [](TestApp& app, MSDKAppImpl& body, MAppProperties&) {
              EXPECT_TRUE(body.getPerformanceMonitoring());
              EXPECT_EQ((Strings{"prog", "a", "bar", "c", "<end>"}), keptArgs(app));
            });
  // The body holds the parsed settings while the properties keep the text as typed: "ON" is true
  // in one and still "ON" in the other.
  startWith({"prog", "-system:messageformat", "XmlQvMsg", "-system:xsdgeneration", "ON"},
            [](TestApp&, MSDKAppImpl& body, MAppProperties& properties) {
              EXPECT_EQ(M_XMLQV_MESSAGE_FORMAT, body.getMessageFormat());
              EXPECT_TRUE(body.getXsdGeneration());
              EXPECT_EQ("XmlQvMsg", property(properties, "kovra.messageFormat"));
              EXPECT_EQ("ON", property(properties, "kovra.xsdGeneration"));
            });
  // These options are checked through the properties alone, under keys whose letter case may
  // differ from that typed. "-system:username" comes twice: the second replaces "u", and being the
  // last argument it stores an empty text.
  startWith({"prog", "-system:username", "u", "-system:PASSWORD", "#p", "-system:jmsReconnectDelay", "5",
             "-system:jmsreconnectcount", "2", "-system:vrekuptimedatatype", "i8", "-system:dedicatedVrekThread",
             "Off", "-system:username"},
            [](TestApp&, MSDKAppImpl&, MAppProperties& properties) {
              EXPECT_EQ("", property(properties, "kovra.username"));  // the last, without value
              EXPECT_EQ("#p", property(properties, "kovra.password"));
              EXPECT_EQ("5", property(properties, "kovra.jmsreconnectdelay"));
              EXPECT_EQ("2", property(properties, "kovra.jmsreconnectcount"));
              EXPECT_EQ("i8", property(properties, "kovra.vrekUptimeDataType"));
              EXPECT_EQ("Off", property(properties, "kovra.dedicatedVrekThread"));
            });
}

TEST(CommandLineTest, ClientVariablesFromTheFileComeFirst) {
  MAppProperties properties;
  fillValid(properties);
  const std::string fileText = "kovra.clientvar.HOST=h\n";
  properties.parsePropertiesText(fileText.c_str(), static_cast<unsigned long>(fileText.size()));
  // A variable is split at its first "=", so "a=b=c" is named "a" with the value "b=c". Without
  // any "=", the whole text serves as both name and value.
  Args args{"prog", "-system:clientVar", "a=b=c", "-system:CLIENTVAR", "abc"};
  properties.setCommandLine(args.argc(), args.argv());
  TestApp app(&properties);
  app.start(0);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"HOST", "h"}, {"a", "b=c"}, {"abc", "abc"}};
  EXPECT_EQ(expected, clientVars(*MSDKAppImpl::downCast(app.getAppImpl())));
  app.stop();
  // A restart builds them anew, not twice.
  app.start(0);
  EXPECT_EQ(expected, clientVars(*MSDKAppImpl::downCast(app.getAppImpl())));
  app.stop();
}

TEST(CommandLineTest, InvalidValuesRaiseWithTheOptionAndTheValue) {
  // The detail shows the option in a fixed spelling, whatever was typed, followed by a blank and
  // the value. For "configarg" the number must be a single digit: 10 is already too large, 259
  // would turn into 3 if cut to eight bits, and the twenty-digit number exceeds a 64-bit long.
  const struct {
    Strings args;
    const char* detail;
  } cases[] = {
      {{"-system:messageformat", "xml"}, "-system:messageformat xml"},
      {{"-SYSTEM:MESSAGEFORMAT"}, "-system:messageformat "},  // the last argument: an empty value
      {{"-system:xsdgeneration", "yes"}, "-system:xsdGeneration yes"},
      {{"-system:dedicatedvrekthread", "maybe"}, "-system:dedicatedVrekThread maybe"},
      {{"-system:configarg:10", "v"}, "-system:configarg:10 v"},
      {{"-system:configarg:259", "v"}, "-system:configarg:259 v"},
      {{"-system:configarg:-1", "v"}, "-system:configarg:-1 v"},
      {{"-system:configarg:99999999999999999999", "v"}, "-system:configarg:99999999999999999999 v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    // "before" names no real library. That does not matter here, because the start is expected to
    // fail on the command line itself.
    std::vector<std::string> texts = {"prog", "-system:plugin", "before"};
    texts.insert(texts.end(), c.args.begin(), c.args.end());
    // A case of one argument has to stay last to get its empty value; anything appended would be
    // taken as that value.
    if (c.args.size() > 1) texts.insert(texts.end(), {"-system:plugin", "after"});
    std::vector<char*> argv;
    // The pointers are taken only after all insertions, since a growing vector moves its strings
    // and would leave them dangling. The closing null is not part of the count passed below.
    for (std::string& text : texts) argv.push_back(&text[0]);
    argv.push_back(nullptr);
    MAppProperties properties;
    fillValid(properties);
    properties.setCommandLine(static_cast<long>(texts.size()), argv.data());
    TestApp app(&properties);
    const MException raised = raisedBy([&] { app.start(0); });
    EXPECT_TRUE(raised.isCode(M_ERR_USAGE_INVALID_COMMANDLINE));
    // The catalogue text, then the detail after the usual blank.
    EXPECT_EQ(MBasicString("Invalid system command line:  ") + c.detail, raised.getDescription(0));
    EXPECT_EQ(1, app.getState());
    // Options before the bad one were applied, later ones not; the bad one set nothing.
    EXPECT_EQ(Strings{"before"}, pluginNames(*MSDKAppImpl::downCast(app.getAppImpl())));
    EXPECT_EQ("<absent>", property(properties, "kovra.messageFormat"));
  }
}

TEST(CommandLineTest, StartedApplicationKeepsWhatItsCommandLineBuilt) {
  MAppProperties properties;
  fillValid(properties);
  Args args{"prog", "-system:plugin", kAlpha.c_str(), "-system:configarg:0", "zero"};
  properties.setCommandLine(args.argc(), args.argv());
  TestApp app(&properties);
  app.start(0);
  MSDKAppImpl& body = *MSDKAppImpl::downCast(app.getAppImpl());
  // Once started, reading the command line again is refused, and the two checks after it show that
  // the plug-ins and substitutions are left as they were.
  EXPECT_TRUE(raisedBy([&] { body.setCommandLine(); }).isCode(M_ERR_USAGE_DEPRECATED));
  EXPECT_EQ(Strings{kAlpha}, pluginNames(body));
  EXPECT_EQ("zero", substituted(body, "%0%"));

  // The adapter may apply an option itself; options of the second kind answer false.
  Args more{"prog", "-system:username", "adapterUser", "-system:repourl", "r2"};
  long index = 1;
  // False does not mean the option was ignored: the property is set, and the index has moved from
  // the option at 1 to its value at 2.
  EXPECT_FALSE(app.processCommandLineArgument(more.argc(), more.argv(), index, "-system:username"));
  EXPECT_EQ(2, index);
  EXPECT_EQ("adapterUser", property(properties, "kovra.username"));
  index = 3;
  EXPECT_TRUE(app.processCommandLineArgument(more.argc(), more.argv(), index, "-system:repourl"));
  EXPECT_EQ(MBasicString("r2"), body.getRepositoryLocator());
  MBasicString name("n");
  MBasicString value("unchanged");
  // Index 4 is the last of five texts, so no value follows. The name is still overwritten with
  // "r2", while the value and the index stay untouched.
  index = 4;
  EXPECT_FALSE(app.extractCommandLineArgument(more.argc(), more.argv(), index, name, value));
  EXPECT_EQ(MBasicString("r2"), name);
  EXPECT_EQ(MBasicString("unchanged"), value);
  EXPECT_EQ(4, index);
  app.stop();
}

}  // namespace
