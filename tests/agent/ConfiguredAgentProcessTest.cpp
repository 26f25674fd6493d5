// A monitoring console in this process against an adapter program in another, over a
// NATS server the test started, where the micro-agent, its methods' descriptions and a
// micro-agent sink come from the adapter's configuration in a local repository.
#include "AgentTestSupport.h"
#include "config/ComponentReaderSupport.h"
#include "platform/kovqv/kovqvNatsTestServer.h"
#include "support/ServerProcess.h"
#include "tests/app/AppRepository.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using agenttest::Console;
using agenttest::Msg;

// Finds name="..." in a dumped message and gives the text between the quotes, or an empty string
// when there is no match, so an absent field and an empty one look alike. Typed fields such as
// ID:i32=2 do not match, because the type stands between the name and the equals sign. The name is
// not anchored: "NAME" would also match inside APP_NAME.
std::string field(const std::string& dumped, const char* name) {
  std::smatch found;
  return std::regex_search(dumped, found, std::regex(std::string(name) + "=\"([^\"]*)\"")) ? found[1].str() : "";
}

// Keys are paths through the configuration, where "|0" and "|1" count repeated elements from zero.
// The values come back in the replies expected below, so a change here has to be made there too.
readertest::Config adapterConfiguration(const std::string& daemon) {
  readertest::Config config;
  config.set("deployment/sessions/messaging/qvSession|0/name", "/s/bus");
  config.set("deployment/sessions/messaging/qvSession|0/daemon", daemon);
  const std::string v = "vrek|0/";
  config.set(v + "microAgentName", "configuredAgent");
  config.set(v + "help", "An agent from the configuration");
  config.set(v + "timeout", "7000");
  // This has to be the name of the session configured above, as the name is what ties the
  // micro-agent to that session.
  config.set(v + "sessionName/name", "/s/bus");
  config.set(v + "method|0/help", "Greets someone.");
  config.set(v + "method|0/name", "greet");
  config.set(v + "method|0/index", "Greeting");
  config.set(v + "method|0/inputParameter|0/name", "Name");
  config.set(v + "method|0/inputParameter|0/type", "string");
  config.set(v + "method|0/inputParameter|0/help", "who");
  config.set(v + "method|0/outputParameter|0/name", "Greeting");
  config.set(v + "method|0/outputParameter|0/type", "string");
  config.set(v + "method|1/help", "Two rows.");
  config.set(v + "method|1/name", "rows");
  config.set(v + "method|1/index", "Line");
  config.set(v + "method|1/outputParameter|0/name", "Line");
  // The type decides the sample value in the description: an integer shows up as
  // SAMPLE_VALUE:i32=10, a string as "KOVRA".
  config.set(v + "method|1/outputParameter|0/type", "integer");
  config.set(v + "method|1/outputParameter|1/name", "Value");
  config.set(v + "method|1/outputParameter|1/type", "string");
  // The sink finds its micro-agent by name, so this must equal the microAgentName above.
  config.set("reporting/vrekSink|0/microAgentName", "configuredAgent");
  config.set("reporting/vrekSink|0/errorRole", "true");
  return config;
}

TEST(ConfiguredAgentProcess, AConsoleCallsTheConfiguredMethodsAndHearsTheSink) {
  NatsTestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string folder = makeTemporaryFolder("vrek-configured");
  ASSERT_FALSE(folder.empty());
  // The configuration is stored before the adapter starts, since the adapter gets only the
  // repository's locator and these names on its command line.
  apptest::defaultRepository().addConfiguration("/configured/agent", "ConfiguredAdapter",
                                                adapterConfiguration(server.url()).build());
  Console console(server.url().c_str());
  ASSERT_EQ("", console.error());
  ChildEnvironment environment("KOVQV_TRANSPORT=", {"KOVQV_NO_AUTOSTART=1"});
  pid_t adapter = -1;
  const std::string why =
      startServerProcess({VREK_CONFIGURED_ADAPTER_PATH, apptest::defaultRepository().locator(), "/configured/agent",
                          "ConfiguredAdapter", "configuredAgent"},
                         folder + "/adapter.out", folder + "/adapter.err", adapter, nullptr, environment.get());
  ASSERT_EQ("", why) << readWholeFile(folder + "/adapter.out") << readWholeFile(folder + "/adapter.err");

  // The discovery reply carries the agent's inbox, which is the subject for every later call to
  // it.
  const std::string found = console.request(MVrekMicroAgent::m_szLocalDiscoverySubject, Msg());
  EXPECT_EQ("configuredAgent", field(found, "APP_NAME"));
  EXPECT_EQ("An agent from the configuration", field(found, "HELP"));
  const std::string inbox = field(found, "INBOX");
  ASSERT_FALSE(inbox.empty()) << found;

  // Both methods, described as configured.
  Msg describe;
  describe.str("NAME", "_describeMethods").msg("ARGUMENTS", Msg()).i32("CONTEXT", 1);
  // The agent lists "_describeMethods" first, then the configured methods in their order. "greet"
  // has inputs and outputs and is an ACTION_INFO, "rows" has outputs only and is an INFO, and the
  // configured time-out of 7000 applies to all three.
  EXPECT_EQ(
      "{ERROR:bool=0 RETURNS={NAME=\"_describeMethods\" HELP=\"\" TYPE=\"ACTION_INFO\" TIMEOUT:i32=7000} "
      "RETURNS={NAME=\"greet\" HELP=\"Greets someone.\" TYPE=\"ACTION_INFO\" TIMEOUT:i32=7000 ARGUMENTS={"
      "PARAMETER_DESCRIPTOR={NAME=\"Name\" SAMPLE_VALUE=\"KOVRA\" HELP=\"who\"}} RETURNS={PARAMETER_DESCRIPTOR={"
      "NAME=\"Greeting\" SAMPLE_VALUE=\"KOVRA\"}} INDEX=\"Greeting\"} "
      "RETURNS={NAME=\"rows\" HELP=\"Two rows.\" TYPE=\"INFO\" TIMEOUT:i32=7000 RETURNS={PARAMETER_DESCRIPTOR={"
      "NAME=\"Line\" SAMPLE_VALUE:i32=10} PARAMETER_DESCRIPTOR={NAME=\"Value\" SAMPLE_VALUE=\"KOVRA\"}} "
      "INDEX=\"Line\"} CONTEXT:i32=1}",
      console.request(inbox.c_str(), describe));

  Msg arguments;
  arguments.str("Name", "console");
  Msg call;
  call.str("NAME", "greet").msg("ARGUMENTS", arguments).i32("CONTEXT", 5);
  EXPECT_EQ("{ERROR:bool=0 RETURNS={Greeting=\"hello console\"} CONTEXT:i32=5}", console.request(inbox.c_str(), call));

  // A line of "errorRole" reaches the console as an ERROR notification.
  Msg traceIt;
  // The subject ends in the adapter's process id, so that only this adapter is addressed.
  kovqvMsg_SetSendSubject(traceIt.get(), ("adapter.trace." + std::to_string(adapter)).c_str());
  kovqvTransport_Send(console.transport(), traceIt.get());
  std::vector<std::string> notes;
  // Listens in steps of 0.1 s, at most 40 times, thus about 4 s, and ends with the first step that
  // brought the line. Other notifications on the subject are passed over.
  for (int i = 0; i < 40 && notes.empty(); ++i) {
    for (const std::string& heard : console.heard("_LOCAL._VREK.UVO.INFO", 0.1)) {
      if (heard.find("the adapter lost its database") != std::string::npos) notes.push_back(heard);
    }
  }
  ASSERT_EQ(1u, notes.size());
  EXPECT_EQ("ERROR", field(notes[0], "TYPE"));
  EXPECT_NE(std::string::npos, notes[0].find("ID:i32=2"));
  EXPECT_EQ(inbox, field(notes[0], "INBOX"));

  Msg stop;
  kovqvMsg_SetSendSubject(stop.get(), ("adapter.stop." + std::to_string(adapter)).c_str());
  kovqvTransport_Send(console.transport(), stop.get());
  int status = -1;
  // With WNOHANG, waitpid gives 0 while the adapter still runs, so this waits up to 200 times 50
  // ms, or 10 s. If the time runs out, status stays -1, which WIFEXITED does not take for a normal
  // exit, and the check below fails.
  for (int i = 0; i < 200 && waitpid(adapter, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << status << readWholeFile(folder + "/adapter.out") << readWholeFile(folder + "/adapter.err");
  // Once the loop has collected the adapter, waitpid gives -1 here and nothing is stopped. Only an
  // adapter that still runs is ended, so no signal goes to a process id that is no longer this
  // test's child.
  if (waitpid(adapter, nullptr, WNOHANG) == 0) stopServerProcess(adapter);
  std::system(("rm -rf " + folder).c_str());
}

}  // namespace
