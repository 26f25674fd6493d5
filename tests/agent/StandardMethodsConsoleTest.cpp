// A monitoring console in this process calls the standard methods of an adapter program
// in another, over a NATS server the test starts, and finally stops the adapter.
#include "AgentTestSupport.h"
#include "KovUtil/zephrin_version.h"
#include "platform/kovqv/kovqvNatsTestServer.h"
#include "support/ServerProcess.h"
#include "tests/app/AppRepository.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace {

using agenttest::Console;
using agenttest::Msg;

// The reply to a call of `name` on `inbox`, as text.
std::string call(Console& console, const std::string& inbox, const char* name, const Msg& arguments = Msg()) {
  // Every request carries context 7, and the reply gives the same number back, which is why the
  // expected texts below end in "CONTEXT:i32=7".
  Msg request;
  request.str("NAME", name).msg("ARGUMENTS", arguments).i32("CONTEXT", 7);
  return console.request(inbox.c_str(), request);
}

// The reply's rows with the values of one column, in row order.
std::vector<std::string> column(const std::string& reply, const std::string& name) {
  std::vector<std::string> values;
  // The name goes into the pattern as it stands and may match the tail of a longer one: "Type"
  // would also match in "Session Type". Typed fields such as "Process ID:i32=5" never match, since
  // no quote follows their name directly.
  const std::regex value(name + "=\"([^\"]*)\"");
  for (std::sregex_iterator it(reply.begin(), reply.end(), value), done; it != done; ++it) values.push_back((*it)[1]);
  return values;
}

TEST(StandardMethodsConsole, AConsoleInAnotherProcessCallsTheStandardMethodsAndStopsTheAdapter) {
  NatsTestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string folder = makeTemporaryFolder("vrek-standard");
  ASSERT_FALSE(folder.empty());
  Console console(server.url().c_str());
  ASSERT_EQ("", console.error());
  ChildEnvironment environment("KOVQV_TRANSPORT=", {"KOVQV_NO_AUTOSTART=1"});
  pid_t adapter = -1;
  // An empty text means the process started. The adapter's output goes to two files in the folder,
  // so that a failing check can quote them.
  const std::string why =
      startServerProcess({VREK_STANDARD_ADAPTER_PATH, apptest::defaultRepository().locator(), server.url(), folder},
                         folder + "/adapter.out", folder + "/adapter.err", adapter, nullptr, environment.get());
  ASSERT_EQ("", why) << readWholeFile(folder + "/adapter.out") << readWholeFile(folder + "/adapter.err");

  // Discovery gives the address for the calls below; exactly one inbox shows that a single agent
  // answered.
  const std::vector<std::string> inboxes = column(console.request("_LOCAL._VREK.UVO.DISCOVERY", Msg()), "INBOX");
  ASSERT_EQ(1u, inboxes.size());
  const std::string inbox = inboxes[0];

  EXPECT_EQ("{ERROR:bool=0 RETURNS={Adapter Name=\"TestApp\" Instance ID=\"inst\" Version=\"2.0\"} "
            "RETURNS={Adapter Name=\"SDK\" Instance ID=\"SDK\" Version=\"" + std::string(libzephrin_version) +
                "\"} CONTEXT:i32=7}",
            call(console, inbox, "getVersion"));
  // The reported process must be the child's, so the answer cannot have come from this one.
  EXPECT_NE(std::string::npos, call(console, inbox, "getStatus").find("Process ID:i32=" + std::to_string(adapter)));
  Msg cm;
  cm.str("Session Name", "cm");
  const std::string session = call(console, inbox, "getQvConfig", cm);
  EXPECT_EQ(std::vector<std::string>{server.url()}, column(session, "Daemon")) << session;
  EXPECT_EQ(std::vector<std::string>{"M_QVCM"}, column(session, "Session Type")) << session;
  Msg subscribers;
  subscribers.str("Component Type", "Subscriber");
  // An RPC server counts as a subscriber too. The types are sorted because the order of the rows
  // is not part of the check.
  std::vector<std::string> types = column(call(console, inbox, "getComponents", subscribers), "Component Type");
  std::sort(types.begin(), types.end());
  EXPECT_EQ((std::vector<std::string>{"MRpcServer", "MSubscriber"}), types);
  Msg file;
  file.str("Sink Name", "file");
  const std::string sinks = call(console, inbox, "getTraceSinks", file);
  EXPECT_EQ(std::vector<std::string>{"errorRole"}, column(sinks, "Roles")) << sinks;
  Msg listener;
  listener.str("Listener Session Name", "L").str("Publisher Name", "pub");
  EXPECT_EQ("{ERROR:bool=0 CONTEXT:i32=7}", call(console, inbox, "preRegisterListener", listener));
  Msg ledger;
  ledger.str("Session Name", "vrek");
  // A refused call still gives its context back, with the message placed before the error flag.
  EXPECT_EQ("{ERROR_MSG=\"No such cm session: vrek\" ERROR:bool=1 CONTEXT:i32=7}",
            call(console, inbox, "reviewLedger", ledger));

  // Answered, then stopped.
  EXPECT_EQ("{ERROR:bool=0 CONTEXT:i32=7}", call(console, inbox, "stopApplicationInstance"));
  // The adapter must end by itself with 0; the test sends it no signal.
  EXPECT_EQ(0, awaitExit(adapter, 10)) << readWholeFile(folder + "/adapter.out")
                                       << readWholeFile(folder + "/adapter.err");
  // Removed last, because the checks above read the output files from this folder.
  std::system(("rm -rf " + folder).c_str());
}

}  // namespace
