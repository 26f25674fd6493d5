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

TEST(ConfigurationUtilitiesVrekTest, AMicroAgentIsBuiltUnstartedAndSinksReachItByNameOrDirectly) {
  UtilFixture fixture{Config()};
  MConfigurationUtilities& utilities = *fixture.utilities;
  MQvSession* session = utilities.createQvSession("bus", "", "", "");
  MVrekMicroAgent* agent = utilities.createVrekMicroAgent("agent", "its help", session, nullptr, "");
  ASSERT_NE(nullptr, agent);
  EXPECT_EQ(agent, fixture.component<MVrekMicroAgent>("agent"));
  EXPECT_FALSE(agent->isStarted());

  MVrekSink* byName = utilities.createVrekSink("byName", "agent");
  MVrekSink* direct = utilities.createVrekSink("direct", *agent);
  for (MVrekSink* sink : {byName, direct}) {
    ASSERT_NE(nullptr, sink);
    EXPECT_EQ(sink, MVrekSink::downCast(MSink::downCast(fixture.app().getComponentByName(sink->getSinkName()))));
    EXPECT_STREQ("MicroAgentName = agent", sink->getDescription().c_str());
  }
  EXPECT_STREQ(M_ERR_USAGE_NOT_A_VREK_MICRO_AGENT,
               raisedBy([&] { utilities.createVrekSink("lost", "nobody"); }).getErrorCode().c_str());
  EXPECT_EQ(nullptr, fixture.app().getComponentByName("lost"));
  // A name already taken in the registry.
  EXPECT_STREQ(
      M_ERR_USAGE_DUPLICATE_COMPONENT_OBJECT,
      raisedBy([&] { utilities.createVrekMicroAgent("bus", "", session, nullptr, ""); }).getErrorCode().c_str());
}

}  // namespace
