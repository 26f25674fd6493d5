// The configuration utilities' micro-agent operations: micro-agents and their sinks built
// from plain arguments.
#include "ConfigurationUtilitiesSupport.h"
#include "KovUtil/MErrorCodes.h"
#include "agent/MVrekMicroAgent.h"
#include "support/RaisedBy.h"
#include "trace/MVrekSink.h"
#include "transport/MQvSession.h"

#include <gtest/gtest.h>

namespace {

using readertest::Config;
using testsupport::raisedBy;
using utiltest::UtilFixture;

// Component names are shared by all kinds of component: the last check asks for a micro-agent
// called "bus" and is refused because the session created first has that name. A refused call must
// not leave a component behind.
TEST(ConfigurationUtilitiesVrekTest, AMicroAgentIsBuiltUnstartedAndSinksReachItByNameOrDirectly) {
  UtilFixture fixture{Config()};
  MConfigurationUtilities& utilities = *fixture.utilities;
  MQvSession* session = utilities.createQvSession("bus", "", "", "");
  MVrekMicroAgent* agent = utilities.createVrekMicroAgent("agent", "its help", session, nullptr, "");
  ASSERT_NE(nullptr, agent);
  EXPECT_EQ(agent, fixture.component<MVrekMicroAgent>("agent"));
  // Creation alone does not start a micro-agent, in contrast to the ones loaded from a
  // configuration in the next test.
  EXPECT_FALSE(agent->isStarted());

  // The first overload looks the micro-agent up by name in the application, the second is given
  // the object. Both sinks must end up equal in every respect checked below.
  MVrekSink* byName = utilities.createVrekSink("byName", "agent");
  MVrekSink* direct = utilities.createVrekSink("direct", *agent);
  for (MVrekSink* sink : {byName, direct}) {
    ASSERT_NE(nullptr, sink);
    // The lookup returns a general component, so it is narrowed in two steps, first to a sink and
    // then to this kind of sink.
    EXPECT_EQ(sink, MVrekSink::downCast(MSink::downCast(fixture.app().getComponentByName(sink->getSinkName()))));
    EXPECT_STREQ("MicroAgentName = agent", sink->getDescription().c_str());
  }
  EXPECT_STREQ(M_ERR_USAGE_NOT_A_VREK_MICRO_AGENT,
               raisedBy([&] { utilities.createVrekSink("lost", "nobody"); }).getErrorCode().c_str());
  // The unknown micro-agent is noticed before the sink is registered, so its name stays free.
  EXPECT_EQ(nullptr, fixture.app().getComponentByName("lost"));
  // A name already taken in the registry.
  EXPECT_STREQ(
      M_ERR_USAGE_DUPLICATE_COMPONENT_OBJECT,
      raisedBy([&] { utilities.createVrekMicroAgent("bus", "", session, nullptr, ""); }).getErrorCode().c_str());
}

// A micro-agent element at `at` naming its session by the folder's full path.
void agentElement(Config& config, const std::string& at, const char* name, const std::string& session,
                  const char* sessionType) {
  // The session reference consists of a path and an object type. The type is what decides whether
  // and how the folder at that path is loaded, so the two have to agree.
  config.set(at + "/microAgentName", name);
  config.set(at + "/sessionName/name", session);
  config.set(at + "/sessionName/objectType", sessionType);
  config.set(at + "/method|0/help", "configured");
  config.set(at + "/method|0/name", "configured");
}

// The agents share one tree but name different sessions, and the loads run in order: the first
// creates A, the second creates C, and the third must find A and keep it.
TEST(ConfigurationUtilitiesVrekTest, LoadingAVrekFolderLoadsTheSessionItNamesWhenMissingThenTheAgents) {
  Config config;
  // Session references need the full path of a document that is not stored yet. It has to be asked
  // for before the fixture is built, with no other fixture in between: if three have been stored,
  // this gives "/utilities/Config4", and the next fixture takes that number.
  const std::string full = "/utilities/Config" + std::to_string(utiltest::UtilFixture::peekNext());
  config.set("sessions/A/name", "A");
  config.set("sessions/A/service", "7600");
  config.set("sessions/C/name", "C");
  config.set("sessions/C/cmName", "CERTIFIED");
  config.set("sessions/C/requireOldMessages", "false");
  agentElement(config, "plain/vrek", "plainAgent", full + "/sessions/A", "session.QV");
  agentElement(config, "certified/vrek", "certifiedAgent", full + "/sessions/C", "session.QVCM");
  agentElement(config, "again/vrek", "againAgent", full + "/sessions/A", "session.QV");
  // No folder sessions/J exists. The object type alone keeps the session from being loaded.
  agentElement(config, "jms/vrek", "jmsAgent", full + "/sessions/J", "session.JMS");
  UtilFixture fixture(config);
  // Guards the predicted path. If it were wrong, the agents would refer to folders of another
  // document and the loads below would fail for an unrelated reason.
  ASSERT_EQ(full, fixture.treePath());
  MConfigurationUtilities& u = *fixture.utilities;

  const struct {
    const char* name;
    const char* agent;
    const char* session;
    MCommProtocol protocol;
  } loads[] = {{"/plain/vrek", "plainAgent", "A", M_QV},
               {"/certified/vrek", "certifiedAgent", "C", M_QVCM},
               {"/again/vrek", "againAgent", "A", M_QV}};
  for (const auto& load : loads) {
    SCOPED_TRACE(load.name);
    // Null for the first two rows. For the third it is the A that the first row loaded, which
    // makes the comparison below take effect.
    MQvSession* before = fixture.component<MQvSession>(load.session);
    u.loadComponents(load.name, fixture.tree());
    MQvSession* session = fixture.component<MQvSession>(load.session);
    ASSERT_NE(nullptr, session);
    // A session the application has already is kept.
    if (before != nullptr) {
      EXPECT_EQ(before, session);
    }
    EXPECT_EQ(load.protocol, session->getCommProtocol());
    MVrekMicroAgent* agent = fixture.component<MVrekMicroAgent>(load.agent);
    ASSERT_NE(nullptr, agent);
    // Loading goes further than createVrekMicroAgent does: the agent is started, and the method
    // listed in its folder is known by name.
    EXPECT_TRUE(agent->isStarted());
    EXPECT_NE(nullptr, agent->getMethodDescription("configured"));
  }
  // The service shows that A was really built from its own folder rather than with defaults.
  EXPECT_STREQ("7600", fixture.component<MQvSession>("A")->getService().c_str());

  // A JMS session is not loaded for a micro-agent, which then names no bus session.
  const MException jms = raisedBy([&] { u.loadComponents("/jms/vrek", fixture.tree()); });
  EXPECT_STREQ(M_ERR_USAGE_NOT_A_SESSION, jms.getErrorCode().c_str());
  // Neither the session nor the micro-agent is registered when the reference is refused.
  EXPECT_EQ(nullptr, fixture.app().getComponentByName("J"));
  EXPECT_EQ(nullptr, fixture.app().getComponentByName("jmsAgent"));

  // Without a session reference: the required value's error, naming the key path.
  Config bare;
  bare.set("x/vrek/microAgentName", "x");
  // A second application with a document of its own, alive beside the first one. Its tree, not the
  // first fixture's, must be passed to the load.
  UtilFixture without(bare);
  const MException missing = raisedBy([&] { without.utilities->loadComponents("/x/vrek", without.tree()); });
  EXPECT_STREQ("YXSDKC-0040", missing.getErrorCode().c_str());
  // The error points to the key below the agent's folder that should have named the session.
  EXPECT_NE(std::string::npos, std::string(missing.getDescription(0).c_str()).find("/x/vrek/sessionName/name"));
}

}  // namespace
