// The micro-agent sink: trace lines become notifications typed by their role, lines
// before the agent starts are dropped, a tree line carries the tree's text, and a name
// that is no micro-agent is refused.
#include "KovUtil/MErrorCodes.h"
#include "message/MTree.h"
#include "support/RaisedBy.h"
#include "tests/agent/AgentTestSupport.h"
#include "trace/MStdioSink.h"
#include "trace/MTrace.h"
#include "trace/MVrekSink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using agenttest::Console;
using agenttest::StartedAgentApp;

// The type, ID and text of a notification as heard, "TYPE ID TEXT".
std::string summary(const std::string& heard) {
  const std::size_t type = heard.find("TYPE=\"") + 6;
  const std::size_t id = heard.find("ID:i32=") + 7;
  const std::size_t text = heard.find("TEXT=\"") + 6;
  return heard.substr(type, heard.find('"', type) - type) + " " + heard.substr(id, heard.find(' ', id) - id) + " " +
         heard.substr(text, heard.find("\" INBOX=", text) - text);
}

TEST(MVrekSinkTest, RolesChooseTheNotificationAndItsId) {
  StartedAgentApp started(agenttest::Properties{{"kovra.dedicatedVrekThread", "off"}});
  Console console;
  MVrekMicroAgent* agent = started.agent("agent");
  MVrekSink* sink = new MVrekSink(&started.app(), "toAgent", "agent");
  EXPECT_EQ("MicroAgentName = agent", std::string(sink->getDescription().c_str()));
  MTrace trace("T");
  for (const char* role : {"errorRole", "warnRole", "infoRole", "debugRole", "myRole"}) trace.addMapping(role, *sink);
  trace.debug(MBasicString("infoRole"), MBasicString("too early"), nullptr, nullptr);  // the agent drops it
  agent->start();
  const struct {
    const char* role;
    const char* expected;
  } cases[] = {{"errorRole", "ERROR 2"}, {"warnRole", "WARNING 1"}, {"infoRole", "INFO 0"},
               {"debugRole", "INFO 0"},  {"myRole", "INFO 0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    trace.debug(MBasicString(c.role), MBasicString("line"), nullptr, nullptr);
    const std::vector<std::string> heard = console.heard("_LOCAL._VREK.UVO.INFO");
    ASSERT_FALSE(heard.empty());
    const std::string last = summary(heard.back());
    EXPECT_EQ(c.expected, last.substr(0, last.find(' ', last.find(' ') + 1)));
    EXPECT_NE(std::string::npos, last.find(std::string(" line ")));  // the composed trace line
  }
  EXPECT_EQ(5u, console.heard("_LOCAL._VREK.UVO.INFO").size());

  // A tree line: the line directly followed by the tree's text form; forms without a
  // role are lines from "infoRole".
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  tree.append("field", "value");
  sink->write("text:", tree, "warnRole");
  sink->write("plain");
  const std::vector<std::string> heard = console.heard("_LOCAL._VREK.UVO.INFO");
  ASSERT_EQ(7u, heard.size());
  EXPECT_EQ("WARNING 1 text:" + std::string(tree.toString().c_str()), summary(heard[5]));
  EXPECT_EQ("INFO 0 plain", summary(heard[6]));
  agent->stop();
}

TEST(MVrekSinkTest, ANameThatIsNoMicroAgentIsRefused) {
  StartedAgentApp started;
  new MStdioSink(&started.app(), stdout, "stdout");
  for (const char* name : {"nobody", "stdout"}) {
    SCOPED_TRACE(name);
    const MException error = testsupport::raisedBy([&] { new MVrekSink(&started.app(), "s", name); });
    EXPECT_STREQ("YXSDKC-0096", error.getErrorCode().c_str());
    EXPECT_EQ("No vrek micro agent by the given name exists: " + std::string(name),
              std::string(error.getDescription(0).c_str()));
    EXPECT_EQ(nullptr, started.app().getComponentByName("s"));
  }
}

}  // namespace
