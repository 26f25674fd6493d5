// The micro-agents an application brings up at start-up from its start-up record: the
// session they use (the default one made on demand), their names, help and methods, the
// dedicated micro-agent thread shared by the applications of the process, the errors
// that end the start-up, and their stop with the application.
#include "AgentTestSupport.h"
#include "StandardMethodsSupport.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "agent/MVrekMethod.h"
#include "app/MComponentEnumerator.h"
#include "app/MComponentRegistry.h"
#include "support/RaisedBy.h"
#include "tests/config/ComponentReaderSupport.h"
#include "trace/MTrace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <memory>
#include <string>
#include <vector>

namespace {

using agenttest::Console;
using agenttest::Msg;
using readertest::Config;
using testsupport::raisedBy;

// The name under which the on-demand session is registered. Looking it up must give null when no
// agent is wanted or when the configuration names a session.
const char kDefaultSession[] = "M_DEFAULT_VREK_SESSION";
// Compared character by character with the agent's help, including the two blanks before the
// number.
const char kStandardHelp[] = "Predefined methods for adapter monitoring. Method invocation timeout is  %u seconds";

std::string helpFor(unsigned int timeout) {
  // The fixed text has 81 characters and the largest 32-bit number 10 digits, so 91 characters and
  // the terminator fit.
  char text[128];
  std::snprintf(text, sizeof text, kStandardHelp, timeout);
  return text;
}

// An application over a configuration of its own in the default repository, with
// application properties; started on demand.
class AgentsApp {
 public:
  explicit AgentsApp(const Config& config, const agenttest::Properties& extra = agenttest::Properties()) {
    // The counter gives each application a path of its own (/agents/app1, /agents/app2, ...) in
    // the shared default repository, so tests with two applications do not read each other's
    // settings.
    static int made = 0;
    const std::string path = "/agents/app" + std::to_string(++made);
    apptest::defaultRepository().addConfiguration(path, "TestApp", config.build());
    apptest::fillValid(m_properties, path.c_str());
    m_properties.set(MAppProperties::SHOWBANNER, "false");
    m_properties.setMultiThreaded(true);
    for (const auto& property : extra) m_properties.set(property.first.c_str(), property.second.c_str());
    m_app.reset(new apptest::TestApp(&m_properties));
  }
  // Runs after a start that failed and after a test that already stopped the application, so
  // stop() has to cope with both.
  ~AgentsApp() { m_app->stop(); }
  AgentsApp(const AgentsApp&) = delete;
  AgentsApp& operator=(const AgentsApp&) = delete;

  apptest::TestApp& app() { return *m_app; }
  // The application was built on a pointer to these properties, so a test can still change them
  // between construction and start().
  MAppProperties& properties() { return m_properties; }
  void start() { m_app->start(0); }
  MVrekMicroAgent* agent(const char* name) { return MVrekMicroAgent::downCast(m_app->getComponentByName(name)); }
  std::vector<std::string> agentNames() {
    std::vector<std::string> names;
    // Walks the registry until next() gives null. The names are sorted so that the expected lists
    // do not depend on the order of registration.
    MComponentEnumerator<MVrekMicroAgent> each(m_app->getComponentRegistry());
    while (MVrekMicroAgent* agent = each.next()) names.push_back(agent->getName().c_str());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  // Declared before the application, which holds a pointer to it, so that it is destroyed after
  // it.
  MAppProperties m_properties;
  std::unique_ptr<apptest::TestApp> m_app;
};

// Start-up settings naming both agents, or asking for neither.
Config agentsConfig(bool standard = true, bool application = true) {
  // The names are set even when an agent is switched off. A test that expects no agent therefore
  // checks the two switches and not merely the lack of a name.
  Config config;
  config.set("startup/hasStdMicroAgent", standard ? "true" : "false");
  config.set("startup/hasClassMicroAgent", application ? "true" : "false");
  config.set("startup/stdMicroAgentName", "std.agent");
  config.set("startup/classMicroAgentName", "app.agent");
  return config;
}

// The names of the methods "_describeMethods" lists, in its order.
std::vector<std::string> describedNames(Console& console, const MVrekMicroAgent& agent) {
  Msg call;
  call.str("NAME", "_describeMethods").msg("ARGUMENTS", Msg()).i32("CONTEXT", 1);
  kovqvMsg_SetSendSubject(call.get(), agent.getInbox().c_str());
  kovqvMsg* reply = nullptr;
  std::vector<std::string> names;
  // No reply within 5 seconds gives an empty list, which fails the caller's comparison instead of
  // ending the test here.
  if (kovqvTransport_SendRequest(console.transport(), call.get(), &reply, 5.0) != KOVQV_OK) return names;
  uint32_t count = 0;
  kovqvMsg_GetNumFields(reply, &count);
  for (uint32_t i = 0; i < count; ++i) {
    kovqvMsgField field;
    kovqvMsg_GetFieldByIndex(reply, &field, i);
    const char* name = nullptr;
    // RETURNS occurs once per method, hence the walk over all fields. The name points into the
    // reply, so it is copied before the reply is destroyed.
    if (std::strcmp(field.name, "RETURNS") == 0 && kovqvMsg_GetStringEx(field.data.msg, "NAME", &name, 0) == KOVQV_OK) {
      names.push_back(name);
    }
  }
  kovqvMsg_Destroy(reply);
  return names;
}

// "_describeMethods" lists itself first, followed by the first 17 shared standard names: 18
// entries for an agent without added methods.
std::vector<std::string> standardDescribed() {
  std::vector<std::string> names = {"_describeMethods"};
  names.insert(names.end(), agenttest::standardMethodNames().begin(), agenttest::standardMethodNames().begin() + 17);
  return names;
}

// Reads the help from the discovery reply the agent builds directly, without a trip over the bus.
// The message is the caller's to destroy, and the text is copied out of it first.
std::string help(const MVrekMicroAgent& agent) {
  kovqvMsg* discovery = agent.discoveryMessageReply();
  const char* text = nullptr;
  kovqvMsg_GetStringEx(discovery, "HELP", &text, 0);
  const std::string result = text != nullptr ? text : "";
  kovqvMsg_Destroy(discovery);
  return result;
}

const char kBeat[] = "{ERROR:bool=0 CONTEXT:i32=5}";
std::string heartbeat(Console& console, const MVrekMicroAgent& agent, double seconds = 3.0) {
  return console.call(agent, "_heartbeat", 5, seconds);
}

TEST(AppMicroAgents, NoneWantedMakesNoSessionAndNoAgent) {
  AgentsApp fixture(agentsConfig(false, false));
  fixture.start();
  EXPECT_EQ(nullptr, fixture.app().getComponentByName(kDefaultSession));
  EXPECT_EQ(nullptr, fixture.app().getComponentRegistry()->getDefaultMicroAgentMQvSession());
  EXPECT_TRUE(fixture.agentNames().empty());
}

TEST(AppMicroAgents, TheDefaultSessionIsMadeOnDemandAndBothAgentsAnswerTheStandardMethods) {
  Config config = agentsConfig();
  config.set("startup/classMicroAgentTimeout", "2500");
  AgentsApp fixture(config, {{"kovra.vrek.microagent.name", "renamed"},
                             {"EXTENDED_CLASS_VREK_METHODS", "<method name=\"extra\" help=\"one more\"/>"}});
  fixture.start();
  MQvSession* session = MQvSession::downCast(fixture.app().getComponentByName(kDefaultSession));
  ASSERT_NE(nullptr, session);
  EXPECT_EQ(session, fixture.app().getComponentRegistry()->getDefaultMicroAgentMQvSession());
  EXPECT_EQ("7474", std::string(session->getService().c_str()));
  EXPECT_EQ("", std::string(session->getNetwork().c_str()));
  EXPECT_EQ("tcp:7474", std::string(session->getDaemon().c_str()));
  // A fresh queue supplies the usual priority, so the check is relative: the session's queue must
  // stand exactly one above it, whatever the library's default is.
  kovqvQueue fresh = 0;
  kovqvQueue_Create(&fresh);
  unsigned int usual = 0;
  unsigned int raised = 0;
  kovqvQueue_GetPriority(fresh, &usual);
  kovqvQueue_DestroyEx(fresh, nullptr, nullptr);
  kovqvQueue_GetPriority(session->getKovqvQueue(), &raised);
  EXPECT_EQ(usual + 1, raised);

  // The property renames the application agent alone; the added method follows the
  // standard ones on the agent it names.
  EXPECT_EQ((std::vector<std::string>{"renamed", "std.agent"}), fixture.agentNames());
  // The console uses the service of the session under test, asserted above to be 7474.
  Console console("", "7474");
  const struct {
    const char* name;
    unsigned int timeout;
    std::vector<std::string> described;
  } cases[] = {{"std.agent", 10000, standardDescribed()}, {"renamed", 2500, standardDescribed()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MVrekMicroAgent* agent = fixture.agent(c.name);
    ASSERT_NE(nullptr, agent);
    EXPECT_TRUE(agent->isStarted());
    EXPECT_EQ(c.timeout, agent->getVrekMethodTimeout());
    EXPECT_EQ(helpFor(c.timeout), help(*agent)) << "the time-out in milliseconds, as it is";
    std::vector<std::string> expected = c.described;
    if (std::string(c.name) == "renamed") expected.push_back("extra");
    EXPECT_EQ(expected, describedNames(console, *agent));
    // Nobody dispatches the session's queue here: the dedicated thread answers.
    EXPECT_EQ(kBeat, heartbeat(console, *agent));
  }
}

TEST(AppMicroAgents, TheDedicatedThreadIsOffOnlyForOff) {
  for (const char* value : {"OFF", "no"}) {
    SCOPED_TRACE(value);
    AgentsApp fixture(agentsConfig(true, false));
    // Set past the properties' check, which knows "on" and "off" only.
    fixture.properties().set("kovra.dedicatedVrekThread", value);
    fixture.start();
    MVrekMicroAgent* agent = fixture.agent("std.agent");
    ASSERT_NE(nullptr, agent);
    Console console("", "7474");
    // The session's queue is not dispatched: only the dedicated thread can answer.
    EXPECT_EQ(std::string(value) == "OFF" ? "<none>" : kBeat, heartbeat(console, *agent, 1.0));
  }
}

TEST(AppMicroAgents, AConfiguredSessionIsUsedAndAMissingOneEndsTheStart) {
  Config config = agentsConfig();
  // Sessions are configured by path but registered by its last part: "/s/agents" is looked up as
  // "agents" below, and the error text for "/s/elsewhere" names just "elsewhere".
  config.set("startup/defaultMicroAgentSession", "/s/agents");
  config.set("deployment/sessions/messaging/qvSession|0/name", "/s/agents");
  config.set("deployment/sessions/messaging/qvSession|0/service", "7600");
  // A sink that names an agent: read after the agents were made.
  config.set("reporting/vrekSink|0/name", "toConsole");
  config.set("reporting/vrekSink|0/microAgentName", "app.agent");
  config.set("reporting/vrekSink|0/errorRole", "true");
  {
    AgentsApp fixture(config, {{"kovra.dedicatedVrekThread", "off"}});
    fixture.start();
    MQvSession* session = MQvSession::downCast(fixture.app().getComponentByName("agents"));
    ASSERT_NE(nullptr, session);
    EXPECT_EQ(session, fixture.app().getComponentRegistry()->getDefaultMicroAgentMQvSession());
    EXPECT_EQ(nullptr, fixture.app().getComponentByName(kDefaultSession));
    EXPECT_EQ((std::vector<std::string>{"app.agent", "std.agent"}), fixture.agentNames());
    EXPECT_NE(nullptr, fixture.app().getTrace()->getSinkByName("toConsole"));
  }

  // Only the reference changes; the configured session is still "/s/agents", so nothing matches.
  // The first application is unaffected, since its configuration was built in its constructor.
  config.set("startup/defaultMicroAgentSession", "/s/elsewhere");
  AgentsApp missing(config);
  const MException raised = raisedBy([&] { missing.start(); });
  EXPECT_EQ(std::string("YXSDKC-0051"), raised.getErrorCode().c_str());
  EXPECT_EQ(std::string("Configuration is missing the session information for vrek micro agent: elsewhere"),
            raised.getDescription(0).c_str());
  EXPECT_TRUE(missing.agentNames().empty());
  // Sinks are read after the agents are made, so a missing sink shows that the start went no
  // further.
  EXPECT_EQ(nullptr, missing.app().getTrace()->getSinkByName("toConsole")) << "the start ended there";
}

TEST(AppMicroAgents, AFailingAgentEndsTheStartAndLeavesTheOnesBeforeIt) {
  // The application agent renamed after the standard one cannot register.
  AgentsApp fixture(agentsConfig(), {{"kovra.vrek.microagent.name", "std.agent"}, {"kovra.dedicatedVrekThread", "off"}});
  const MException raised = raisedBy([&] { fixture.start(); });
  EXPECT_FALSE(raised.getErrorCode().empty());
  EXPECT_EQ((std::vector<std::string>{"std.agent"}), fixture.agentNames());
  EXPECT_TRUE(fixture.agent("std.agent")->isStarted());
  EXPECT_NE(4, fixture.app().getState());
  // The failed start left this agent running, as checked above, so the test stops it itself before
  // the fixture goes.
  fixture.agent("std.agent")->stop();
}

// The thread starts once the agents are made; a start that fails later (here in the
// adapter's own initialisation) must end it like a stop, or it idles for good.
TEST(AppMicroAgents, AStartFailingAfterTheThreadStartedEndsIt) {
  AgentsApp fixture(agentsConfig(true, false));
  // The hook runs late in the start, once the agents exist. The agent found below confirms that
  // point was reached, so the thread check really concerns a start that failed after it.
  fixture.app().onInit = [](apptest::TestApp&) { M_THROW(M_ERR_QV, "the adapter refuses to start"); };
  const MException raised = raisedBy([&] { fixture.start(); });
  EXPECT_FALSE(raised.getErrorCode().empty());
  ASSERT_NE(nullptr, fixture.agent("std.agent"));
  // The thread is shared by the whole process, so this also relies on earlier tests having stopped
  // their applications.
  EXPECT_TRUE(isVrekThreadStopped()) << "the failed start left the micro-agent thread running";
  fixture.agent("std.agent")->stop();
}

TEST(AppMicroAgents, TheStopEndsBothAgents) {
  AgentsApp fixture(agentsConfig(), {{"kovra.dedicatedVrekThread", "off"}});
  // Created before the start so that its listeners are in place when the notifications are sent.
  Console console("", "7474");
  fixture.start();
  // The inboxes are copied while the agents still run, for the comparison after the stop.
  const std::string standardInbox = fixture.agent("std.agent")->getInbox().c_str();
  const std::string applicationInbox = fixture.agent("app.agent")->getInbox().c_str();
  fixture.app().stop();
  EXPECT_FALSE(fixture.agent("std.agent")->isStarted() && !fixture.agent("std.agent")->isStopped());
  // After the notifications of the methods that went with them.
  const std::vector<std::string> stops = console.heard("_LOCAL._VREK.UVO.STOP", 4.0);
  // Not sorted, so the order counts as well: the standard agent's notification comes before the
  // application agent's. One listener for all these subjects keeps the order of arrival.
  EXPECT_EQ((std::vector<std::string>{"_LOCAL._VREK.UVO.STOP {INBOX=\"" + standardInbox + "\" STOP:bool=1}",
                                      "_LOCAL._VREK.UVO.STOP {INBOX=\"" + applicationInbox + "\" STOP:bool=1}"}),
            stops);
}

TEST(AppMicroAgents, ApplicationsOfOneProcessShareTheThreadUntilTheLastStops) {
  std::unique_ptr<AgentsApp> first(new AgentsApp(agentsConfig(true, false)));
  std::unique_ptr<AgentsApp> second(new AgentsApp(agentsConfig(true, false)));
  // Both applications start before either stops, so the thread has two users when the first one
  // leaves and must survive that.
  first->start();
  second->start();
  Console console("", "7474");
  MVrekMicroAgent* secondAgent = second->agent("std.agent");
  EXPECT_EQ(kBeat, heartbeat(console, *first->agent("std.agent")));
  EXPECT_EQ(kBeat, heartbeat(console, *secondAgent));
  first->app().stop();
  EXPECT_FALSE(isVrekThreadStopped());
  EXPECT_EQ(kBeat, heartbeat(console, *secondAgent)) << "the thread serves the application still started";
  second->app().stop();
  EXPECT_TRUE(isVrekThreadStopped()) << "the last application to stop ends it";
  // The destructors stop both applications a second time; this must not disturb the thread the
  // next application starts.
  first.reset();
  second.reset();

  // A later application gets a thread of its own again.
  AgentsApp later(agentsConfig(true, false));
  later.start();
  EXPECT_EQ(kBeat, heartbeat(console, *later.agent("std.agent")));
}

}  // namespace
