// A monitoring console in this process against an adapter program in another, over
// NATS: discovery, the start announcement, "_describeMethods", a call of each listed
// method with the arguments its description names, "_heartbeat" while the adapter's
// dispatching is held, and the stop; once on a daemon the test started, once on one
// the bus layer starts itself.
#include "AgentTestSupport.h"
#include "platform/kovqv/kovqvNatsTestServer.h"
#include "support/ScopedEnv.h"
#include "support/ServerProcess.h"
#include "tests/app/AppRepository.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using agenttest::Console;
using agenttest::dump;
using agenttest::Msg;

// The reply to `request` on `subject`, owned by the caller; null when none came.
kovqvMsg* ask(Console& console, const char* subject, const Msg& request) {
  kovqvMsg_SetSendSubject(request.get(), subject);
  kovqvMsg* reply = nullptr;
  return kovqvTransport_SendRequest(console.transport(), request.get(), &reply, 5.0) == KOVQV_OK ? reply : nullptr;
}

std::string text(const kovqvMsg* message, const char* field) {
  const char* value = nullptr;
  return kovqvMsg_GetStringEx(message, field, &value, 0) == KOVQV_OK && value != nullptr ? value : "<absent>";
}

// Runs the console's side against the adapter on `daemon` (a URL this process can
// reach). `announced` tells whether the console listened before the adapter started.
void converse(Console& console, pid_t adapter, bool announced) {
  // Discovery.
  Msg discovery;
  kovqvMsg* found = ask(console, MVrekMicroAgent::m_szLocalDiscoverySubject, discovery);
  ASSERT_NE(nullptr, found);
  const std::string inbox = text(found, "INBOX");
  EXPECT_EQ("{APP_NAME=\"adapterAgent\" INBOX=\"" + inbox +
                "\" UVO_VERSION=\"1.1\" HELP=\"An adapter for the console test\"}",
            dump(found));
  kovqvMsg_Destroy(found);
  if (announced) {
    EXPECT_EQ(1u, console.heard("_LOCAL._VREK.UVO.START").size());
  }

  // The methods the agent lists, each called with the arguments its description names.
  Msg describe;
  describe.str("NAME", "_describeMethods").msg("ARGUMENTS", Msg()).i32("CONTEXT", 1);
  kovqvMsg* described = ask(console, inbox.c_str(), describe);
  ASSERT_NE(nullptr, described);
  std::vector<std::string> answers;
  uint32_t count = 0;
  kovqvMsg_GetNumFields(described, &count);
  for (uint32_t i = 0; i < count; ++i) {
    kovqvMsgField field;
    kovqvMsg_GetFieldByIndex(described, &field, i);
    if (std::strcmp(field.name, "RETURNS") != 0) continue;
    const std::string name = text(field.data.msg, "NAME");
    if (name == "_describeMethods") continue;
    Msg arguments;
    kovqvMsg* list = nullptr;
    if (kovqvMsg_GetMsgEx(field.data.msg, "ARGUMENTS", &list, 0) == KOVQV_OK) {
      uint32_t parameters = 0;
      kovqvMsg_GetNumFields(list, &parameters);
      for (uint32_t p = 0; p < parameters; ++p) {
        kovqvMsgField parameter;
        kovqvMsg_GetFieldByIndex(list, &parameter, p);
        arguments.str(text(parameter.data.msg, "NAME").c_str(), "console");
      }
    }
    Msg call;
    call.str("NAME", name.c_str()).msg("ARGUMENTS", arguments).i32("CONTEXT", static_cast<int32_t>(i));
    kovqvMsg* reply = ask(console, inbox.c_str(), call);
    answers.push_back(name + " " + (reply != nullptr ? dump(reply) : "<none>"));
    if (reply != nullptr) kovqvMsg_Destroy(reply);
  }
  kovqvMsg_Destroy(described);
  EXPECT_EQ((std::vector<std::string>{"greet {ERROR:bool=0 RETURNS={Greeting=\"hello console\"} CONTEXT:i32=2}",
                                      "rows {ERROR:bool=0 RETURNS={Line:i32=1 Value=\"one\"} "
                                      "RETURNS={Line:i32=2 Value=\"two\"} CONTEXT:i32=3}"}),
            answers);

  // Liveness while the adapter's dispatching is held for 4 s.
  Msg hold;
  kovqvMsg_SetSendSubject(hold.get(), ("adapter.block." + std::to_string(adapter)).c_str());
  kovqvTransport_Send(console.transport(), hold.get());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto asked = std::chrono::steady_clock::now();
  Msg heartbeat;
  heartbeat.str("NAME", "_heartbeat").msg("ARGUMENTS", Msg()).i32("CONTEXT", 77);
  kovqvMsg* alive = ask(console, inbox.c_str(), heartbeat);
  ASSERT_NE(nullptr, alive);
  EXPECT_EQ("{ERROR:bool=0 CONTEXT:i32=77}", dump(alive));
  kovqvMsg_Destroy(alive);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));

  // The stop: two notifications, then the stop message.
  Msg stop;
  kovqvMsg_SetSendSubject(stop.get(), ("adapter.stop." + std::to_string(adapter)).c_str());
  kovqvTransport_Send(console.transport(), stop.get());
  int status = -1;
  for (int i = 0; i < 200 && waitpid(adapter, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const std::vector<std::string> heard = console.heard("_LOCAL._VREK.UVO.", 0.5);
  const std::vector<std::string> expected = {
      "_LOCAL._VREK.UVO.INFO {TYPE=\"INFO\" ID:i32=1 TEXT=\"_describeMethods method is no longer registered.\" "
      "INBOX=\"" + inbox + "\"}",
      "_LOCAL._VREK.UVO.INFO {TYPE=\"INFO\" ID:i32=1 TEXT=\"_heartbeat method is no longer registered.\" "
      "INBOX=\"" + inbox + "\"}",
      "_LOCAL._VREK.UVO.STOP {INBOX=\"" + inbox + "\" STOP:bool=1}"};
  ASSERT_GE(heard.size(), 3u);
  EXPECT_EQ(expected, std::vector<std::string>(heard.end() - 3, heard.end()));
}

pid_t startAdapter(const std::string& daemon, ChildEnvironment& environment, const std::string& folder) {
  pid_t adapter = -1;
  const std::string why = startServerProcess({VREK_ADAPTER_PATH, apptest::defaultRepository().locator(), daemon},
                                             folder + "/adapter.out", folder + "/adapter.err", adapter, nullptr,
                                             environment.get());
  EXPECT_EQ("", why) << readWholeFile(folder + "/adapter.out") << readWholeFile(folder + "/adapter.err");
  return adapter;
}

TEST(ConsoleProcess, AConsoleOnADaemonTheTestStarted) {
  NatsTestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string folder = makeTemporaryFolder("vrek-console");
  ASSERT_FALSE(folder.empty());
  Console console(server.url().c_str());
  ASSERT_EQ("", console.error());
  ChildEnvironment environment("KOVQV_TRANSPORT=", {"KOVQV_NO_AUTOSTART=1"});
  pid_t adapter = startAdapter(server.url(), environment, folder);
  ASSERT_GT(adapter, 0);
  converse(console, adapter, true);
  if (waitpid(adapter, nullptr, WNOHANG) == 0) stopServerProcess(adapter);
  std::system(("rm -rf " + folder).c_str());
}

TEST(ConsoleProcess, AConsoleOnTheDaemonTheBusLayerStarts) {
  const std::string folder = makeTemporaryFolder("vrek-console");
  ASSERT_FALSE(folder.empty());
  const int port = freeLoopbackPort();
  ChildEnvironment environment("KOVQV_TRANSPORT=", {"XDG_RUNTIME_DIR=" + folder, "KOVQV_DAEMON_START_WAIT_MS=30000"});
  pid_t adapter = startAdapter("tcp:" + std::to_string(port), environment, folder);
  ASSERT_GT(adapter, 0);
  {
    // A daemon started on demand admits the programs of its user that share its
    // runtime folder: the console's too.
    ScopedEnv runtime("XDG_RUNTIME_DIR", folder.c_str());
    Console console(("nats://127.0.0.1:" + std::to_string(port)).c_str());
    EXPECT_EQ("", console.error());
    converse(console, adapter, false);
  }
  if (waitpid(adapter, nullptr, WNOHANG) == 0) stopServerProcess(adapter);
  // The daemon the layer started outlives the adapter: stopped here by its pid.
  EXPECT_GT(killDaemonStartedOnDemand(folder, port), 0);
  std::system(("rm -rf " + folder).c_str());
}

}  // namespace
