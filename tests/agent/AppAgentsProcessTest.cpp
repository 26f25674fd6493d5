// An adapter program whose micro-agents its configuration asks for, started with no bus
// daemon running: its default micro-agent session starts one on port 7474, and a console
// in this process finds both agents there, lists and calls their methods, sees a trace
// line as a notification and stops the adapter through the agent.
#include "AgentTestSupport.h"
#include "StandardMethodsSupport.h"
#include "support/ScopedEnv.h"
#include "support/ServerProcess.h"
#include "tests/app/AppRepository.h"
#include "tests/config/ComponentReaderSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using agenttest::Console;
using agenttest::dump;
using agenttest::Msg;

// The port appears in several forms that must agree: this number, "tcp:7474" in the adapter's
// session, and the console's service and daemon address. Change them together.
const int kPort = 7474;
const char kStandardAgent[] = "COM.KOVRA.ADAPTER";
// The last part is the application name given to the repository in configure(). The same string
// names the agent of the error sink there, so the sink and the discovered agent have to match
// exactly.
const char kApplicationAgent[] = "COM.KOVRA.ADAPTER.AgentsAdapter";

// Tries a real TCP connection to the loopback address, so it is true only when a listener accepts
// at that moment. The probe is closed again at once and nothing is sent on it.
bool somethingListensOn(int port) {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  return connected;
}

// The fixed port of the default micro-agent session, held by this test alone: test runs
// of other checkouts on this host wait for it (a lock file), and nothing may listen there.
class PortHold {
 public:
  PortHold() {
    // The lock belongs to the open descriptor, so closing it in the destructor releases it. The
    // file itself stays behind for the next run to lock.
    m_lock = open(("/tmp/zephrin-port-" + std::to_string(kPort) + ".lock").c_str(), O_RDWR | O_CREAT, 0666);
    if (m_lock >= 0) flock(m_lock, LOCK_EX);
    // After the lock is won, a daemon of the previous holder may still be shutting down: up to 300
    // tries, 100 ms apart, give it about 30 seconds. The loop gives up silently, so the test must
    // still ask free().
    for (int i = 0; i < 300 && somethingListensOn(kPort); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~PortHold() {
    if (m_lock >= 0) close(m_lock);
  }
  PortHold(const PortHold&) = delete;
  PortHold& operator=(const PortHold&) = delete;
  bool free() const { return !somethingListensOn(kPort); }

 private:
  int m_lock = -1;
};

// The result is a copy, so it may outlive the message. A field that is missing, null or not a
// string becomes "<absent>", which shows up in a failed comparison instead of crashing it.
std::string text(const kovqvMsg* message, const char* field) {
  const char* value = nullptr;
  return kovqvMsg_GetStringEx(message, field, &value, 0) == KOVQV_OK && value != nullptr ? value : "<absent>";
}

// Every agent answering a discovery within the time, by name: its inbox.
std::map<std::string, std::string> discover(Console& console) {
  char inbox[128];
  kovqvTransport_CreateInbox(console.transport(), inbox, sizeof inbox);
  kovqvQueue queue = 0;
  kovqvQueue_Create(&queue);
  // The listener's callback writes into this local map through its closure pointer, so the
  // listener has to be destroyed before the function returns. Keying by name makes repeated
  // answers of one agent overwrite each other rather than count twice.
  std::map<std::string, std::string> found;
  kovqvEvent listener = 0;
  kovqvEvent_CreateListener(
      &listener, queue,
      [](kovqvEvent, kovqvMsg* reply, void* closure) {
        (*static_cast<std::map<std::string, std::string>*>(closure))[text(reply, "APP_NAME")] = text(reply, "INBOX");
      },
      console.transport(), inbox, &found);
  Msg request;
  kovqvMsg_SetSendSubject(request.get(), MVrekMicroAgent::m_szLocalDiscoverySubject);
  kovqvMsg_SetReplySubject(request.get(), inbox);
  // Ends as soon as two agents are known, else after 60 dispatches of at most 0.1 s each. The
  // request goes out again on every tenth round (i = 0, 10, ... 50), because an agent that was not
  // yet listening misses the earlier ones.
  for (int i = 0; i < 60 && found.size() < 2; ++i) {
    if (i % 10 == 0) kovqvTransport_Send(console.transport(), request.get());
    kovqvQueue_TimedDispatch(queue, 0.1);
  }
  kovqvEvent_DestroyEx(listener, nullptr);
  kovqvQueue_DestroyEx(queue, nullptr, nullptr);
  return found;
}

// The caller owns the returned message and must destroy it. Null means that no reply came within
// 10 seconds or that the request failed. The context 9 comes back in the reply, which is why the
// expected texts in the test end with CONTEXT:i32=9.
kovqvMsg* call(Console& console, const std::string& inbox, const char* name, const Msg& arguments) {
  Msg request;
  request.str("NAME", name).msg("ARGUMENTS", arguments).i32("CONTEXT", 9);
  kovqvMsg_SetSendSubject(request.get(), inbox.c_str());
  kovqvMsg* reply = nullptr;
  return kovqvTransport_SendRequest(console.transport(), request.get(), &reply, 10.0) == KOVQV_OK ? reply : nullptr;
}

// The reply repeats the field RETURNS once per method, so the fields are walked by index; a lookup
// by name could not step through them. The order of the reply is kept, and no reply gives an empty
// list.
std::vector<std::string> describedNames(Console& console, const std::string& inbox) {
  std::vector<std::string> names;
  kovqvMsg* reply = call(console, inbox, "_describeMethods", Msg());
  if (reply == nullptr) return names;
  uint32_t count = 0;
  kovqvMsg_GetNumFields(reply, &count);
  for (uint32_t i = 0; i < count; ++i) {
    kovqvMsgField field;
    kovqvMsg_GetFieldByIndex(reply, &field, i);
    if (std::strcmp(field.name, "RETURNS") == 0) names.push_back(text(field.data.msg, "NAME"));
  }
  // The nested messages read above belong to the reply, so it is destroyed only after their names
  // have been copied.
  kovqvMsg_Destroy(reply);
  return names;
}

// The adapter's configuration: a bus session and a timer on the daemon the micro-agents
// use, a file sink and a micro-agent sink for error lines, both agents by default.
void configure(const apptest::LocalRepository& repository, const std::string& folder) {
  readertest::Config config;
  config.set("startup/startComponent|0/name", "tick");
  config.set("startup/startComponent|0/state", "active");
  config.set("deployment/sessions/messaging/qvSession|0/name", "/s/bus");
  // The adapter's own session uses service 7500, while the console below joins 7474. The two share
  // the daemon but not the service.
  config.set("deployment/sessions/messaging/qvSession|0/service", "7500");
  config.set("deployment/sessions/messaging/qvSession|0/daemon", "tcp:7474");
  config.set("timers/timer|0/name", "tick");
  config.set("timers/timer|0/interval", "300");
  config.set("timers/timer|0/session/name", "/s/bus");
  config.set("reporting/fileSink|0/name", "log");
  config.set("reporting/fileSink|0/fileName", folder + "/adapter.log");
  config.set("reporting/fileSink|0/errorRole", "true");
  config.set("reporting/vrekSink|0/name", "toConsole");
  config.set("reporting/vrekSink|0/microAgentName", kApplicationAgent);
  config.set("reporting/vrekSink|0/errorRole", "true");
  repository.addConfiguration("/kovra/private/adapter/inst", "AgentsAdapter", config.build());
}

TEST(AppAgentsProcess, AConsoleFindsBothAgentsOnTheDaemonTheirSessionStarted) {
  // Declared first and so destroyed last: the lock is held until the daemon has been ended below,
  // and an assertion that leaves the test early releases it too.
  PortHold port;
  ASSERT_TRUE(port.free()) << "something else listens on port " << kPort;
  const std::string folder = makeTemporaryFolder("app-agents");
  ASSERT_FALSE(folder.empty());
  apptest::LocalRepository repository;
  configure(repository, folder);

  ChildEnvironment environment("KOVQV_TRANSPORT=", {"XDG_RUNTIME_DIR=" + folder, "KOVQV_DAEMON_START_WAIT_MS=30000"});
  pid_t adapter = -1;
  const std::string why = startServerProcess({AGENTS_ADAPTER_PATH, repository.locator()}, folder + "/adapter.out",
                                             folder + "/adapter.err", adapter, nullptr, environment.get());
  ASSERT_EQ("", why) << readWholeFile(folder + "/adapter.out") << readWholeFile(folder + "/adapter.err");
  {
    // The daemon started on demand admits the programs of its user that share its
    // runtime folder.
    ScopedEnv runtime("XDG_RUNTIME_DIR", folder.c_str());
    // The console lives in this inner block so that its transport is closed before the daemon is
    // ended further down.
    Console console(("nats://127.0.0.1:" + std::to_string(kPort)).c_str(), "7474");
    ASSERT_EQ("", console.error());
    const std::map<std::string, std::string> agents = discover(console);
    ASSERT_EQ(2u, agents.size()) << readWholeFile(folder + "/adapter.err");
    ASSERT_EQ(1u, agents.count(kStandardAgent));
    ASSERT_EQ(1u, agents.count(kApplicationAgent));

    std::vector<std::string> standard = {"_describeMethods"};
    // Takes the first 17 standard names after "_describeMethods", 18 in all; the application agent
    // adds "greet" as the 19th. Both iterators must come from the same list, so the helper has to
    // return a reference.
    standard.insert(standard.end(), agenttest::standardMethodNames().begin(),
                    agenttest::standardMethodNames().begin() + 17);
    EXPECT_EQ(standard, describedNames(console, agents.at(kStandardAgent)));
    std::vector<std::string> application = standard;
    application.push_back("greet");
    EXPECT_EQ(application, describedNames(console, agents.at(kApplicationAgent)));

    kovqvMsg* version = call(console, agents.at(kStandardAgent), "getVersion", Msg());
    ASSERT_NE(nullptr, version);
    EXPECT_NE(std::string::npos, dump(version).find("2.0")) << dump(version);
    kovqvMsg_Destroy(version);
    Msg who;
    who.str("Name", "console");
    kovqvMsg* greeting = call(console, agents.at(kApplicationAgent), "greet", who);
    ASSERT_NE(nullptr, greeting);
    EXPECT_EQ("{ERROR:bool=0 RETURNS={Greeting=\"hello console\"} CONTEXT:i32=9}", dump(greeting));
    kovqvMsg_Destroy(greeting);

    // The timer's error lines reach the console through the micro-agent sink.
    std::vector<std::string> errors;
    // Up to 20 rounds of 0.25 s, each being 5 dispatches of 0.05 s. Blanks around "tick" keep
    // other lines that merely contain those letters from matching.
    for (int i = 0; i < 20 && errors.empty(); ++i) {
      for (const std::string& heard : console.heard("_LOCAL._VREK.UVO.INFO", 0.25)) {
        if (heard.find("TYPE=\"ERROR\"") != std::string::npos && heard.find(" tick ") != std::string::npos) {
          errors.push_back(heard);
        }
      }
    }
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(std::string::npos, errors.front().find("INBOX=\"" + agents.at(kApplicationAgent) + "\""));

    kovqvMsg* stopped = call(console, agents.at(kStandardAgent), "stopApplicationInstance", Msg());
    ASSERT_NE(nullptr, stopped);
    EXPECT_EQ("{ERROR:bool=0 CONTEXT:i32=9}", dump(stopped));
    kovqvMsg_Destroy(stopped);
    EXPECT_EQ(0, awaitExit(adapter, 15)) << readWholeFile(folder + "/adapter.err");
    std::vector<std::string> stops;
    // Each call of heard() returns everything kept so far, so the list is replaced and not
    // appended to. Both lists are sorted because the order of the two agents' notifications is not
    // part of this check.
    for (int i = 0; i < 20 && stops.size() < 2; ++i) stops = console.heard("_LOCAL._VREK.UVO.STOP", 0.5);
    std::sort(stops.begin(), stops.end());
    std::vector<std::string> expected;
    for (const auto& agent : agents) {
      expected.push_back("_LOCAL._VREK.UVO.STOP {INBOX=\"" + agent.second + "\" STOP:bool=1}");
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, stops);
  }
  if (adapter > 0) stopServerProcess(adapter);
  // The daemon the bus layer started outlives the adapter: stopped here by its pid.
  EXPECT_GT(killDaemonStartedOnDemand(folder, kPort), 0);
  std::system(("rm -rf " + folder).c_str());
}

}  // namespace
