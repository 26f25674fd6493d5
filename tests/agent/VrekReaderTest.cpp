// The micro-agents a configuration declares: the agents and method descriptions the
// reader builds from a repository configuration, the errors that end a request, and
// what a reader that lives on carries from one request to the next.
#include "AgentTestSupport.h"
#include "KovUtil/MErrorCodes.h"
#include "agent/MVrekDeserializer.h"
#include "agent/MVrekMethodDescription.h"
#include "agent/MVrekParameter.h"
#include "app/MComponentEnumerator.h"
#include "app/MComponentRegistry.h"
#include "jms/MJmsSession.h"
#include "support/RaisedBy.h"
#include "tests/config/ComponentReaderSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using agenttest::Console;
using readertest::Config;
using readertest::ReaderFixture;
using testsupport::raisedBy;

// Ends in a slash so that an attribute name can be appended directly, as withSession() does with
// "name".
const char kSessions[] = "deployment/sessions/messaging/qvSession|0/";

// An application over the configuration with its bus session read, served by a
// dispatcher thread so that its agents answer calls.
class VrekReaderFixture : public ReaderFixture {
 public:
  // The session is read here, before any readAgents(), because an agent refers to its session by
  // name and a name that finds no session ends the request with M_ERR_USAGE_NOT_A_SESSION.
  explicit VrekReaderFixture(const Config& config, const std::string& propertiesText = std::string())
      : ReaderFixture(config, propertiesText) {
    read(69, "/deployment/sessions/messaging");
    MQvSession* bus = component<MQvSession>("bus");
    // Without a session named "bus" no dispatcher is created, and m_dispatcher keeps the 0 that
    // the destructor tests for.
    if (bus != nullptr) kovqvDispatcher_CreateEx(&m_dispatcher, bus->getKovqvQueue(), 0.05);
  }
  // This body runs before the ReaderFixture part is destroyed, so the dispatcher is gone before
  // the base class tears down anything of its own.
  ~VrekReaderFixture() {
    if (m_dispatcher != 0) kovqvDispatcher_Destroy(m_dispatcher);
  }
  // The request for the "vrek" elements below the document (or below `below`).
  void readAgents(const std::string& below = "") { read(MVrekDeserializer::M_VREK, below); }
  // Walks the application's registry until next() returns null. The names come in the enumerator's
  // order, so a comparison with a list of several names would depend on that order; the tests here
  // expect none or one.
  std::vector<std::string> agentNames() {
    std::vector<std::string> names;
    MComponentEnumerator<MVrekMicroAgent> each(app().getComponentRegistry());
    for (MVrekMicroAgent* agent = each.next(); agent != nullptr; agent = each.next()) {
      names.push_back(agent->getName().c_str());
    }
    return names;
  }
  // Null when no agent of that name is registered, which the error cases use to tell whether a
  // failing agent was kept.
  MVrekMicroAgent* agent(const char* name) { return component<MVrekMicroAgent>(name); }

 private:
  kovqvDispatcher m_dispatcher = 0;
};

// The session is configured under the path "/a/b/bus" but found as "bus". Agents can name it
// either way.
Config withSession() {
  Config config;
  config.set(std::string(kSessions) + "name", "/a/b/bus");
  return config;
}

// Flattens each parameter to "name:type:help:choices", with " legal" appended if the choices are
// binding, so that whole lists compare in one EXPECT_EQ. A Real parameter "Limit" with help "at
// most" and choices 1 and 2 gives "Limit:", the number of M_REAL, then ":at most:1,2". An absent
// help or choice list leaves its field empty, as in "Count:", the number of M_INT, then "::".
std::vector<std::string> parameters(const MVrekParameterList* list) {
  std::vector<std::string> described;
  // A null list and an empty one both come out as an empty vector; a test that cares about the
  // difference has to check the pointer itself.
  if (list == nullptr) return described;
  for (const MVrekParameter* p : *list) {
    std::string choices;
    for (const MBasicString& choice : p->getChoices())
      choices += std::string(choices.empty() ? "" : ",") + choice.c_str();
    described.push_back(std::string(p->getName().c_str()) + ":" + std::to_string(p->getDataType()) + ":" +
                        p->getHelp().c_str() + ":" + choices + (p->hasLegalChoices() ? " legal" : ""));
  }
  return described;
}

// The first agent covers the ways a method gets its type, the second an explicit time-out and the
// short session name. The rows are written element by element, the number after the bar being the
// position among siblings of the same name.
TEST(VrekReaderTest, AgentsWithTheirMethodsAreCreatedTimedAndStarted) {
  Config config = withSession();
  config.set("vrek|0/help", "the first agent");
  config.set("vrek|0/microAgentName", "first");
  config.set("vrek|0/sessionName/name", "/a/b/bus");
  config.set("vrek|0/method|0/help", "reads things");
  config.set("vrek|0/method|0/name", "things");
  config.set("vrek|0/method|0/index", "Thing");
  config.set("vrek|0/method|0/inputParameter|0/name", "Limit");
  // The type names are accepted in lower case or with a leading capital: "Real", "Boolean",
  // "String", "string" and "integer" all occur here. "REAL" is rejected, as the error cases show.
  config.set("vrek|0/method|0/inputParameter|0/type", "Real");
  config.set("vrek|0/method|0/inputParameter|0/help", "at most");
  // The blank after the comma is not part of the second choice: the expected text is "1,2".
  config.set("vrek|0/method|0/inputParameter|0/valueChoices", "1, 2");
  config.set("vrek|0/method|0/inputParameter|1/name", "Flag");
  config.set("vrek|0/method|0/inputParameter|1/type", "Boolean");
  config.set("vrek|0/method|0/inputParameter|1/legalValueChoices", "true,false");
  config.set("vrek|0/method|0/outputParameter|0/name", "Thing");
  config.set("vrek|0/method|0/outputParameter|0/type", "string");
  config.set("vrek|0/method|1/help", "outputs only");
  config.set("vrek|0/method|1/name", "census");
  // Method types are accepted in lower case, as here, and in capitals, as for "forced" below.
  config.set("vrek|0/method|1/type", "info");
  config.set("vrek|0/method|1/outputParameter|0/name", "Count");
  config.set("vrek|0/method|1/outputParameter|0/type", "integer");
  // This method has no parameters, so without its type row it would be a plain M_VREK_ACTION, like
  // "bare" in a later test. The result M_VREK_ACTION_INFO can therefore come only from the row.
  config.set("vrek|0/method|2/help", "set to both");
  config.set("vrek|0/method|2/name", "forced");
  config.set("vrek|0/method|2/type", "ACTION_INFO");
  config.set("vrek|0/method|3/help", "inputs only");
  config.set("vrek|0/method|3/name", "act");
  config.set("vrek|0/method|3/inputParameter|0/name", "What");
  config.set("vrek|0/method|3/inputParameter|0/type", "String");
  config.set("vrek|1/microAgentName", "second");
  config.set("vrek|1/timeout", "2500");
  config.set("vrek|1/sessionName/name", "bus");
  VrekReaderFixture fixture(config);
  fixture.readAgents();

  MVrekMicroAgent* first = fixture.agent("first");
  ASSERT_NE(nullptr, first);
  EXPECT_TRUE(first->isStarted());
  // This agent has no timeout row, so 10000 is the default.
  EXPECT_EQ(10000u, first->getVrekMethodTimeout());
  MVrekMicroAgent* second = fixture.agent("second");
  ASSERT_NE(nullptr, second);
  EXPECT_TRUE(second->isStarted());
  EXPECT_EQ(2500u, second->getVrekMethodTimeout());

  // "things" and "act" have no type row, so their types follow from their parameters: inputs and
  // outputs together give M_VREK_ACTION_INFO, inputs alone M_VREK_ACTION.
  const struct {
    const char* name;
    MMethodType type;
    const char* help;
    const char* index;
    std::vector<std::string> inputs, outputs;
  } expected[] = {
      {"things",
       M_VREK_ACTION_INFO,
       "reads things",
       "Thing",
       {"Limit:" + std::to_string(M_REAL) + ":at most:1,2", "Flag:" + std::to_string(M_BOOLEAN) + "::true,false legal"},
       {"Thing:" + std::to_string(M_STRING) + "::"}},
      {"census", M_VREK_INFO, "outputs only", "", {}, {"Count:" + std::to_string(M_INT) + "::"}},
      {"forced", M_VREK_ACTION_INFO, "set to both", "", {}, {}},
      {"act", M_VREK_ACTION, "inputs only", "", {"What:" + std::to_string(M_STRING) + "::"}, {}},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    const MVrekMethodDescription* d = first->getMethodDescription(e.name);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(e.type, d->getType());
    EXPECT_STREQ(e.help, d->getHelp().c_str());
    EXPECT_STREQ(e.index, d->getIndex().c_str());
    // The methods configure no time-out themselves; the value equals that of their agent.
    EXPECT_EQ(10000u, d->getVrekMethodTimeout());
    EXPECT_EQ(e.inputs, parameters(d->getInputParameters()));
    EXPECT_EQ(e.outputs, parameters(d->getOutputParameters()));
  }
}

// The only agent lies below "other", so a request at the document's root must not find it: the
// search does not descend into other elements.
TEST(VrekReaderTest, NoVrekElementOrAnotherCategoryReadsNothing) {
  Config config = withSession();
  config.set("other/vrek|0/microAgentName", "elsewhere");
  config.set("other/vrek|0/sessionName/name", "bus");
  VrekReaderFixture fixture(config);
  fixture.readAgents();
  EXPECT_TRUE(fixture.agentNames().empty());
  // The agents below "other", asked for under a category that is not the agents'.
  MVrekDeserializer reader;
  // This reader is made by hand rather than by the fixture, so it has to be given the application
  // in which it registers agents.
  reader.setApp(&fixture.app());
  // The result is null here and also in the successful request below, so only the registry shows
  // whether anything was read.
  EXPECT_EQ(nullptr, reader.deserialize(fixture.source(98, "/other")));
  EXPECT_TRUE(fixture.agentNames().empty());
  // The same path with the agents' category does create the agent, which proves that the category,
  // and not a wrong path, kept the first request from reading it.
  EXPECT_EQ(nullptr, reader.deserialize(fixture.source(93, "/other")));
  EXPECT_EQ(std::vector<std::string>{"elsewhere"}, fixture.agentNames());
}

TEST(VrekReaderTest, BadElementsEndTheRequestWithAClearError) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> rows;  // below vrek|1/ (vrek|0 is a good agent)
    const char* code;
    const char* description;  // exactly, or empty
    bool secondRegistered;    // the failing agent stays registered (not started)
  };
  // The last column shows the order of the reader's work. A bad name, session or time-out is found
  // before the agent is registered and leaves nothing behind; a bad method is found afterwards, so
  // the agent stays registered but is not started.
  const Case cases[] = {
      {"an agent named like a session",
       {{"microAgentName", "bus"}},
       M_ERR_CONFIG_DUPLICATE_VREK_MICRO_AGENT,
       "The configuration file contains a duplicate vrek micro agent named: bus",
       false},
      {"an agent named like an earlier one",
       {{"microAgentName", "good"}},
       M_ERR_CONFIG_DUPLICATE_VREK_MICRO_AGENT,
       "The configuration file contains a duplicate vrek micro agent named: good",
       false},
      {"a JMS session",
       {{"sessionName/name", "/j/jms"}},
       M_ERR_USAGE_NOT_A_SESSION,
       "The session name given does not refer to a session component: jms",
       false},
      {"a missing session",
       {{"sessionName/name", "/j/nothing"}},
       M_ERR_USAGE_NOT_A_SESSION,
       "The session name given does not refer to a session component: nothing",
       false},
      {"two methods of one name",
       {{"method|0/help", "h"}, {"method|0/name", "twice"}, {"method|1/help", "h2"}, {"method|1/name", "twice"}},
       M_ERR_CONFIG_DUPLICATE_VREK_METHOD,
       "The configuration file contains a duplicate method named: twice",
       true},
      {"a parameter type in capitals",
       {{"method|0/help", "h"},
        {"method|0/name", "m"},
        {"method|0/inputParameter|0/name", "p"},
        {"method|0/inputParameter|0/type", "REAL"}},
       M_ERR_CONFIG_INCORRECT_VREK_PARAMETER_TYPE,
       "Valid values for vrek parameter type attribute are \"boolean\", \"integer\", \"real\" REAL",
       true},
      {"a method without help", {{"method|0/name", "m"}}, "YXSDKC-0040", "", true},
      {"no agent name", {{"microAgentName", ""}}, "YXSDKC-0040", "", false},
      {"a negative time-out", {{"timeout", "-1"}}, "YXSDKC-0040", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Config config = withSession();
    config.set("vrek|0/microAgentName", "good");
    config.set("vrek|0/sessionName/name", "bus");
    config.set("vrek|1/microAgentName", "failing");
    config.set("vrek|1/sessionName/name", "bus");
    // Applied after the defaults, so a row with the same key replaces one: {"microAgentName",
    // "bus"} turns "failing" into "bus". In those cases no agent could be found as "failing"
    // anyway.
    for (const auto& row : c.rows) config.set("vrek|1/" + row.first, row.second);
    VrekReaderFixture fixture(config);
    MJmsConnectionSpec spec;
    spec.serverUrl = "mem://VrekReaderTest";
    spec.connFactoryType = 1;
    // Gives "/j/jms" a component to find that is of the wrong kind, whereas "/j/nothing" finds
    // none. Both must end in the same error code.
    new MJmsSession(&fixture.app(), "jms", spec);

    const MException error = raisedBy([&] { fixture.readAgents(); });
    EXPECT_STREQ(c.code, error.getErrorCode().c_str());
    // Cases with an empty description are checked by error code alone; the origin of the error is
    // compared only together with an exact text.
    if (c.description[0] != '\0') {
      EXPECT_STREQ(c.description, error.getDescription(0).c_str());
      EXPECT_STREQ("S/MVrekDeserializer", error.getFileName().c_str());
    }
    // What was read before the error stays, and runs.
    ASSERT_NE(nullptr, fixture.agent("good"));
    EXPECT_TRUE(fixture.agent("good")->isStarted());
    MVrekMicroAgent* failing = fixture.agent("failing");
    EXPECT_EQ(c.secondRegistered, failing != nullptr);
    if (failing != nullptr) {
      EXPECT_FALSE(failing->isStarted());
    }
  }
  // The first of two methods of one name is kept.
  Config config = withSession();
  // Here both methods belong to the only agent, and their help texts differ so that the surviving
  // one can be recognised.
  config.set("vrek|0/microAgentName", "agent");
  config.set("vrek|0/sessionName/name", "bus");
  config.set("vrek|0/method|0/help", "the first");
  config.set("vrek|0/method|0/name", "twice");
  config.set("vrek|0/method|1/help", "the second");
  config.set("vrek|0/method|1/name", "twice");
  VrekReaderFixture fixture(config);
  EXPECT_STREQ(M_ERR_CONFIG_DUPLICATE_VREK_METHOD, raisedBy([&] { fixture.readAgents(); }).getErrorCode().c_str());
  ASSERT_NE(nullptr, fixture.agent("agent")->getMethodDescription("twice"));
  EXPECT_STREQ("the first", fixture.agent("agent")->getMethodDescription("twice")->getHelp().c_str());
}

// The fixture's reader serves both requests, so parameters it had gathered for a method could
// survive into the next one. Two ways are covered: "bare" is the first method read after a
// failure, and "bareAgain" follows "own", which completed with an output parameter.
TEST(VrekReaderTest, NoMethodGetsTheParametersOfAnotherAlsoAfterAFailedOne) {
  Config config = withSession();
  // A method that fails after collecting two parameters ...
  config.set("bad/vrek|0/microAgentName", "bad");
  config.set("bad/vrek|0/sessionName/name", "bus");
  config.set("bad/vrek|0/method|0/help", "h");
  config.set("bad/vrek|0/method|0/name", "broken");
  config.set("bad/vrek|0/method|0/inputParameter|0/name", "Leaked");
  config.set("bad/vrek|0/method|0/inputParameter|0/type", "string");
  config.set("bad/vrek|0/method|0/outputParameter|0/name", "AlsoLeaked");
  config.set("bad/vrek|0/method|0/outputParameter|0/type", "string");
  config.set("bad/vrek|0/method|0/outputParameter|1/name", "Wrong");
  // "text" is not a parameter type, so the request fails here, while "Leaked" and "AlsoLeaked" are
  // already collected.
  config.set("bad/vrek|0/method|0/outputParameter|1/type", "text");
  // ... then, in a later request of the same reader, methods of parameters of their own.
  config.set("good/vrek|0/microAgentName", "good");
  config.set("good/vrek|0/sessionName/name", "bus");
  config.set("good/vrek|0/method|0/help", "h");
  config.set("good/vrek|0/method|0/name", "bare");
  config.set("good/vrek|0/method|1/help", "h");
  config.set("good/vrek|0/method|1/name", "own");
  config.set("good/vrek|0/method|1/outputParameter|0/name", "Mine");
  config.set("good/vrek|0/method|1/outputParameter|0/type", "string");
  config.set("good/vrek|0/method|2/help", "h");
  config.set("good/vrek|0/method|2/name", "bareAgain");
  VrekReaderFixture fixture(config);
  EXPECT_STREQ(M_ERR_CONFIG_INCORRECT_VREK_PARAMETER_TYPE,
               raisedBy([&] { fixture.readAgents("/bad"); }).getErrorCode().c_str());
  fixture.readAgents("/good");
  MVrekMicroAgent* good = fixture.agent("good");
  ASSERT_NE(nullptr, good);
  for (const char* bare : {"bare", "bareAgain"}) {
    SCOPED_TRACE(bare);
    const MVrekMethodDescription* d = good->getMethodDescription(bare);
    ASSERT_NE(nullptr, d);
    // Compared with null directly, since parameters() would not tell a missing list from an empty
    // one.
    EXPECT_EQ(nullptr, d->getInputParameters());
    EXPECT_EQ(nullptr, d->getOutputParameters());
    // A second sign of leftovers: with the inputs and outputs of "broken" added, the derived type
    // would be M_VREK_ACTION_INFO, as for "things" in the first test.
    EXPECT_EQ(M_VREK_ACTION, d->getType());
  }
  // Exactly one entry: neither "AlsoLeaked" before "Mine" nor a repeated "Mine" would pass.
  EXPECT_EQ(std::vector<std::string>{"Mine:" + std::to_string(M_STRING) + "::"},
            parameters(good->getMethodDescription("own")->getOutputParameters()));
}

// The two agents differ in nothing but their names, so any difference between the replies comes
// from the setting.
TEST(VrekReaderTest, OnlyTheAgentNamedByTheSettingDescribesItsConfiguredMethods) {
  Config config = withSession();
  for (const char* name : {"named", "other"}) {
    // "named" becomes vrek|0 and "other" vrek|1, chosen by the first letter.
    const std::string v = std::string("vrek|") + (name[0] == 'n' ? "0" : "1") + "/";
    config.set(v + "microAgentName", name);
    config.set(v + "sessionName/name", "bus");
    config.set(v + "timeout", "3000");
    config.set(v + "method|0/help", "configured");
    config.set(v + "method|0/name", "configured");
  }
  // With the dedicated thread off, "_describeMethods" is answered through the session's queue,
  // which the fixture's dispatcher serves.
  VrekReaderFixture fixture(config, "kovra.vrek.microagent.name=named\nkovra.dedicatedVrekThread=off\n");
  fixture.readAgents();
  Console console;
  // The built-in method comes first, then the configured one, both with the agent's time-out of
  // 3000 instead of the default. "configured" has neither parameters nor a type row, hence ACTION.
  EXPECT_EQ(
      "{ERROR:bool=0 RETURNS={NAME=\"_describeMethods\" HELP=\"\" TYPE=\"ACTION_INFO\" TIMEOUT:i32=3000} "
      "RETURNS={NAME=\"configured\" HELP=\"configured\" TYPE=\"ACTION\" TIMEOUT:i32=3000} CONTEXT:i32=42}",
      console.call(*fixture.agent("named"), "_describeMethods"));
  // The agent that the setting does not name still answers, but lists only the built-in method
  // although "configured" was declared for it too.
  EXPECT_EQ(
      "{ERROR:bool=0 RETURNS={NAME=\"_describeMethods\" HELP=\"\" TYPE=\"ACTION_INFO\" TIMEOUT:i32=3000} "
      "CONTEXT:i32=42}",
      console.call(*fixture.agent("other"), "_describeMethods"));
}

}  // namespace
