// The standard methods, called by a console over the in-process transport: their
// registration, status and configuration, tracing, components and services, figures,
// queues and ledgers, and the stop.
#include "StandardMethodsSupport.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/zephrin_version.h"
#include "agent/MHostInfo.h"
#include "agent/MPerformanceMonitor.h"
#include "agent/MVrekParameter.h"
#include "agent/MVrekStandardMetricsMethods.h"
#include "agent/MVrekStandardStatusMethods.h"
#include "app/MAdapterServiceInfo.h"
#include "app/MComponentRegistry.h"
#include "app/MTimer.h"
#include "kovqvcm.h"
#include "message/MTree.h"
#include "support/RaisedBy.h"
#include "support/ServerProcess.h"
#include "trace/MFileSink.h"
#include "trace/MStdioSink.h"
#include "trace/MTrace.h"
#include "trace/MTraceEnumerators.h"
#include "transport/MPublisher.h"
#include "transport/MRpcClient.h"
#include "transport/MRpcServer.h"
#include "transport/MSubscriber.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using agenttest::Console;
using agenttest::Msg;
using agenttest::StartedAgentApp;
using testsupport::raisedBy;

// The default properties of the fixtures. A test that needs a further property copies this list
// and appends to it, so that the thread setting stays in force.
const agenttest::Properties kThreadOff = {{"kovra.dedicatedVrekThread", "Off"}};

// The reply's "RETURNS" fields, each as text.
std::vector<std::string> rows(const std::string& reply) {
  std::vector<std::string> found;
  const std::string marker = "RETURNS=";
  // The search resumes just behind the marker, not behind the row that was cut out, so a marker
  // nested inside a row would be found as well.
  for (std::string::size_type at = reply.find(marker); at != std::string::npos; at = reply.find(marker, at)) {
    at += marker.size();
    // Counts braces to find the end of a row. For "{A={B}}" the depth runs 1, 2, 1, 0 and the cut
    // lands behind the last brace, so both outer braces stay in the text. The test stands at the
    // end of the loop because the depth is still 0 before the first brace is read. Braces inside
    // quoted values count too.
    int depth = 0;
    std::string::size_type end = at;
    do {
      if (reply[end] == '{') ++depth;
      if (reply[end] == '}') --depth;
      ++end;
    } while (depth > 0 && end < reply.size());
    found.push_back(reply.substr(at, end - at));
  }
  return found;
}

// A refusal has no rows: the message comes first, then the error flag and the context of the call.
std::string failure(const std::string& text) { return "{ERROR_MSG=\"" + text + "\" ERROR:bool=1 CONTEXT:i32=42}"; }
// Success without rows. Several methods answer like this when a filter matches nothing, so it must
// be told apart from a refusal.
const std::string kEmptyReply = "{ERROR:bool=0 CONTEXT:i32=42}";

// A started application with a standard agent and a console.
struct Fixture {
  // The options are the application's command line arguments; "-system:perfMon" among them turns
  // the monitor on. The agent is built on the application that the first initializer has just
  // started.
  explicit Fixture(const agenttest::Properties& extra = kThreadOff, const agenttest::Options& options = agenttest::Options())
      : started(extra, options), agent(agenttest::standardAgent(started, "standard")) {}
  std::string call(const char* name, const Msg& arguments = Msg()) { return console.call(*agent, name, arguments); }
  MApp& app() { return started.app(); }

  // Must stay ahead of the agent: members are initialized in the order of their declaration, and
  // the agent's initializer uses this one. Destruction runs backwards, so the console goes before
  // the application.
  StartedAgentApp started;
  MVrekMicroAgent* agent;
  Console console;
};

// In registration order, with the agent's own "_describeMethods" and "_heartbeat" ahead of the
// standard ones.
std::vector<std::string> registeredNames(const MVrekMicroAgent& agent) {
  std::vector<std::string> names;
  for (MVrekMethod* method : *agent.getStandardMethods()) names.push_back(method->getName().c_str());
  return names;
}

// ---- Registration ----

TEST(StandardMethods, EachAgentGetsItsOwnSetOfSeventeenUnlessTheMonitorIsOn) {
  // Two agents in one application, to show that the method objects are not shared between them.
  StartedAgentApp started(kThreadOff);
  MVrekMicroAgent* first = agenttest::standardAgent(started, "first");
  MVrekMicroAgent* second = agenttest::standardAgent(started, "second");
  std::vector<std::string> expected = {"_describeMethods", "_heartbeat"};
  // Takes the first 17 of the 19 names. This works because the two figure methods stand last in
  // the list; a new name must be placed with that in mind.
  expected.insert(expected.end(), agenttest::standardMethodNames().begin(),
                  agenttest::standardMethodNames().begin() + 17);
  EXPECT_EQ(expected, registeredNames(*first));
  EXPECT_EQ(expected, registeredNames(*second));
  for (const std::string& name : agenttest::standardMethodNames()) {
    if (name == "getPerformanceMetrics" || name == "getServerLatency") {
      EXPECT_EQ(nullptr, first->getMethod(name.c_str()));
      continue;
    }
    // The derived classes report the name of their base, so the class name does not tell one
    // method from another; the pointers do.
    EXPECT_STREQ("MVrekStandardMethod", first->getMethod(name.c_str())->getClassName()) << name;
    EXPECT_NE(first->getMethod(name.c_str()), second->getMethod(name.c_str())) << name;
  }
  // A figure method is unknown to the agent: no reply.
  Console console;
  EXPECT_EQ("<none>", console.call(*first, "getPerformanceMetrics", 42, 0.5));

  StartedAgentApp monitored(kThreadOff, agenttest::Options{{"-system:perfMon"}});
  MVrekMicroAgent* agent = agenttest::standardAgent(monitored, "monitored");
  // With the monitor on, the two figure methods follow the 17 others, which makes 21 names with
  // the agent's own two.
  expected.push_back("getPerformanceMetrics");
  expected.push_back("getServerLatency");
  EXPECT_EQ(expected, registeredNames(*agent));
}

TEST(StandardMethods, AMissingDescriptionStopsTheRegistrationAndASecondOneChangesNothing) {
  StartedAgentApp started(kThreadOff);
  MVrekMicroAgent* agent = started.agent("partial");
  std::vector<std::unique_ptr<MVrekMethodDescription>> descriptions;
  // The eighth name is left out, so that the registration gets through seven methods before it
  // fails.
  agenttest::describeStandardMethods(*agent, descriptions, "getTraceSinks");
  agent->start();
  const MException raised =
      raisedBy([&] { MVrekStandardMethod::addStandardVrekMicroAgentMethods(&started.app(), *agent); });
  // The agent still refers to the descriptions that no method took. They belong to the vector,
  // which is destroyed before the application, so the agent has to drop them first.
  agenttest::forgetStandardDescriptions(*agent);
  EXPECT_TRUE(raised.isCode(M_ERR_USAGE_VREK_METHOD_DESCRIPTION_UNSPECIFIED)) << raised.toString().c_str();
  // The error names the method whose description was not found.
  EXPECT_NE(std::string::npos, std::string(raised.getDescription(0).c_str()).find("getTraceSinks"));
  // The methods before it stay.
  EXPECT_EQ((std::vector<std::string>{"_describeMethods", "_heartbeat", "getVersion", "getStatus", "getConfig",
                                      "getQvConfig", "getQvQueueInfo", "reviewLedger", "getConfigProperties"}),
            registeredNames(*agent));

  // Registered twice, with descriptions to take: the methods of the first registration
  // stay, and the second set is not left behind.
  MVrekMicroAgent* twice = agenttest::standardAgent(started, "twice");
  // Kept to compare by address: an equal name would not show whether the method had been replaced.
  MVrekMethod* version = twice->getMethod("getVersion");
  // Without fresh descriptions the second registration would fail as the one above did, before it
  // reached the duplicate names. The vector may grow here, because it holds pointers and the
  // descriptions themselves do not move.
  agenttest::describeStandardMethods(*twice, descriptions);
  MVrekStandardMethod::addStandardVrekMicroAgentMethods(&started.app(), *twice);
  agenttest::forgetStandardDescriptions(*twice);
  EXPECT_EQ(version, twice->getMethod("getVersion"));
  // The agent's own two and the 17 of the first registration, with no name twice.
  EXPECT_EQ(19u, registeredNames(*twice).size());
}

// ---- Status and configuration ----

TEST(StandardMethods, VersionStatusAndConfiguration) {
  Fixture f;
  EXPECT_EQ(
      "{ERROR:bool=0 RETURNS={Adapter Name=\"TestApp\" Instance ID=\"inst\" Version=\"1.2.3\"} "
      "RETURNS={Adapter Name=\"SDK\" Instance ID=\"SDK\" Version=\"" + std::string(libzephrin_version) +
          "\"} CONTEXT:i32=42}",
      f.call("getVersion"));

  char host[1024] = {0};
  // One byte less than the buffer, which is filled with zeros, so the name stays terminated even
  // if it is cut.
  gethostname(host, sizeof host - 1);
  // The uptime is given in whole minutes, so "0" holds as long as the test gets here within the
  // first minute.
  const std::string status = "{ERROR:bool=0 RETURNS={Adapter Name=\"TestApp\" Instance ID=\"inst\" Uptime=\"0\" "
                             "Messages Received:i32=0 Messages Sent:i32=0 New Errors:i32=0 Total Errors:i32=0 "
                             "Process ID:i32=" + std::to_string(getpid()) + " Host=\"" + host + "\"} CONTEXT:i32=42}";
  EXPECT_EQ(status, f.call("getStatus"));
  // The same text again: an answered call does not count among the messages received or sent.
  EXPECT_EQ(status, f.call("getStatus"));
  // An error traced between two calls is new once.
  f.app().getTrace()->trace(MBasicString("errorRole"), MBasicString("a failure"));
  EXPECT_NE(std::string::npos, f.call("getStatus").find("New Errors:i32=1 Total Errors:i32=1"));
  // The call before this one has reported the error and thereby used up its newness: new goes from
  // 1 to 0 while the total stays 1. An extra status call in between would break this check.
  EXPECT_NE(std::string::npos, f.call("getStatus").find("New Errors:i32=0 Total Errors:i32=1"));

  // The configuration of the first call, every time.
  const std::string config =
      "{ERROR:bool=0 RETURNS={Adapter Name=\"TestApp\" Instance ID=\"inst\" Repository Connection=\"" +
      std::string(f.app().getRepoURL().c_str()) + "\" Configuration URL=\"" + f.app().getConfigURL().c_str() +
      "\" Command=\"\"} CONTEXT:i32=42}";
  // The command is empty because this fixture passes no arguments.
  EXPECT_EQ(config, f.call("getConfig"));
  EXPECT_EQ(config, f.call("getConfig"));
}

// The property is compared by its beginning and without regard to case: "INTEGER" and "integer32"
// give a number, while "int" is too short and gives text, as does an unset property.
TEST(StandardMethods, UptimeIsAnIntegerOnlyForATypeBeginningWithInteger) {
  // The value's type is the one the method's description announces.
  const struct {
    // Null leaves the property out altogether, which is not the same as setting it to an empty
    // text.
    const char* type;
    const char* uptime;
    MDataType described;
  } cases[] = {{"INTEGER", "Uptime:i32=0", M_INT},
               {"integer32", "Uptime:i32=0", M_INT},
               {"int", "Uptime=\"0\"", M_STRING},
               {"string", "Uptime=\"0\"", M_STRING},
               {nullptr, "Uptime=\"0\"", M_STRING}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type != nullptr ? c.type : "unset");
    agenttest::Properties properties = kThreadOff;
    if (c.type != nullptr) properties.push_back({"kovra.vrekUptimeDataType", c.type});
    // A new application for each case, because the property is handed over when it starts.
    Fixture f(properties);
    EXPECT_NE(std::string::npos, f.call("getStatus").find(c.uptime));
    // The description must announce the same type as the reply uses, or a console that reads the
    // description would misjudge the field.
    const MVrekParameterList* outputs = f.agent->getMethod("getStatus")->getMethodDescription()->getOutputParameters();
    ASSERT_NE(nullptr, outputs);
    for (const MVrekParameter* output : *outputs) {
      if (output->getName() == "Uptime") {
        EXPECT_EQ(c.described, output->getDataType());
      }
    }
  }
  // Whole minutes, cut.
  Fixture f;
  const auto* status = dynamic_cast<MVrekStandardMethod_getStatus*>(f.agent->getMethod("getStatus"));
  ASSERT_NE(nullptr, status);
  // 119 seconds are one full minute and 59 more, and the rest is dropped rather than rounded: 119
  // gives 1, 59 gives 0 and 120 gives 2.
  EXPECT_EQ("1", std::string(status->convertTimeTToString(119).c_str()));
  EXPECT_EQ("0", std::string(status->convertTimeTToString(59).c_str()));
  EXPECT_EQ("2", std::string(status->convertTimeTToString(120).c_str()));
}

TEST(StandardMethods, TheCommandLineEndsInABlank) {
  // A blank follows each argument, the last one included: "alpha " and "beta " make "alpha beta ".
  Fixture f(kThreadOff, agenttest::Options{{"alpha", "beta"}});
  EXPECT_NE(std::string::npos, f.call("getConfig").find("Command=\"alpha beta \""));
}

TEST(StandardMethods, BusSessionConfigurationByName) {
  Fixture f;
  // Constructing a session with the application is enough to register it under its name; the
  // pointer is kept just for the calls that follow.
  MQvSession* cm = new MQvSession(&f.app(), "cm", "", "", "");
  // Turns the plain session into a certified one, reported as "M_QVCM". The 5000 comes back below
  // as the "CM Timeout".
  cm->enableCm("cmName", "", 0, 5000, "", 0);
  MQvSession* dq = new MQvSession(&f.app(), "dq", "", "", "");
  dq->enableCmq("queueName", 1, 1, 1, 1000, 3500);
  std::vector<std::string> all = rows(f.call("getQvConfig"));
  // The session the application started with, and the two made above.
  ASSERT_EQ(3u, all.size());
  std::string types;
  // Collects the tails of the rows in one text, so that their order does not matter. The closing
  // quote in the searches is needed: without it "M_QV" would also be found in "M_QVCM".
  for (const std::string& row : all) types += row.substr(row.find("Session Type=")) + " ";
  EXPECT_NE(std::string::npos, types.find("\"M_QV\""));
  EXPECT_NE(std::string::npos, types.find("\"M_QVCM\""));
  EXPECT_NE(std::string::npos, types.find("\"M_QVCMQ\""));
  Msg named;
  named.str("Session Name", "cm");
  EXPECT_EQ((std::vector<std::string>{"{Adapter Name=\"TestApp\" Instance ID=\"inst\" Session Name=\"cm\" "
                                      "Service=\"\" Network=\"\" Daemon=\"\" Certified Name=\"cmName\" "
                                      "Ledger File=\"\" CM Timeout=\"5000\" Session Type=\"M_QVCM\"}"}),
            rows(f.call("getQvConfig", named)));
  Msg unknown;
  unknown.str("Session Name", "nothing");
  // An unknown session is no error here, unlike in "reviewLedger", which refuses it.
  EXPECT_EQ(kEmptyReply, f.call("getQvConfig", unknown));
}

TEST(StandardMethods, ConfigurationPropertiesByPath) {
  Fixture f;
  // Lines count from 0 here, while the trace, service and ledger rows count from 1. An element's
  // row carries its path from the root; the rows of its attributes follow with the bare attribute
  // name.
  EXPECT_EQ((std::vector<std::string>{
                "{Line:i32=0 Element Name=\"TestApp\" Attribute Name=\"\" Attribute Value=\"\"}",
                "{Line:i32=1 Element Name=\"\" Attribute Name=\"description\" Attribute Value=\"test adapter\"}",
                "{Line:i32=2 Element Name=\"TestApp/startup\" Attribute Name=\"\" Attribute Value=\"\"}",
                "{Line:i32=3 Element Name=\"\" Attribute Name=\"hasStdMicroAgent\" Attribute Value=\"false\"}",
                "{Line:i32=4 Element Name=\"\" Attribute Name=\"hasClassMicroAgent\" Attribute Value=\"false\"}"}),
            rows(f.call("getConfigProperties")));
  Msg leaf;
  // A path that ends in an attribute gives one row, with the whole path as the attribute's name.
  leaf.str("Property", "TestApp/description");
  EXPECT_EQ((std::vector<std::string>{"{Line:i32=0 Element Name=\"\" Attribute Name=\"TestApp/description\" "
                                      "Attribute Value=\"test adapter\"}"}),
            rows(f.call("getConfigProperties", leaf)));
  Msg missing;
  // A path that is neither element nor attribute is refused rather than answered without rows.
  missing.str("Property", "TestApp/nothing");
  EXPECT_EQ(failure("Invalid property: TestApp/nothing"), f.call("getConfigProperties", missing));
}

TEST(StandardMethods, HostInformationGivesTheFirstOfEqualNames) {
  Fixture f;
  MHostInfo info = f.app().getHostInfo();
  info.setHostInfo("Colour", "blue");
  // Appended to the list directly, so that two entries share one name. Asked by name, the method
  // gives the earlier one, "blue"; asked for everything, it lists both.
  info.getHostInfoList()->append(new hostData("Colour", "green"));
  f.app().setHostInfo(info);
  Msg colour;
  colour.str("Name", "Colour");
  EXPECT_EQ((std::vector<std::string>{"{Name=\"Colour\" Value=\"blue\"}"}), rows(f.call("getHostInformation", colour)));
  const std::vector<std::string> all = rows(f.call("getHostInformation"));
  // The application may bring entries of its own, so just the last row is compared.
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ("{Name=\"Colour\" Value=\"green\"}", all.back());
  Msg unknown;
  unknown.str("Name", "Flavour");
  EXPECT_EQ(kEmptyReply, f.call("getHostInformation", unknown));
}

TEST(StandardMethods, StopAnswersFirstThenStopsTheApplication) {
  Fixture f;
  // The call merely creates a timer and answers. The application stops when the timer fires, which
  // leaves time for the reply to go out.
  EXPECT_EQ(kEmptyReply, f.call("stopApplicationInstance"));
  // Nothing has dispatched the default queue yet: the timer waits, and a second call
  // finds it.
  EXPECT_EQ(4, f.app().getState());
  const std::string second = f.call("stopApplicationInstance");
  // The first call's timer is still registered under its name, so a second one cannot be created,
  // and the refusal names it.
  EXPECT_NE(std::string::npos, second.find("ERROR:bool=1")) << second;
  EXPECT_NE(std::string::npos, second.find("^StopTimer^")) << second;
  // Dispatching events lets the timer fire. The loop ends as soon as the state leaves 4, or after
  // 50 rounds, so a stop that never comes fails the check below instead of hanging the test.
  for (int i = 0; i < 50 && f.app().getState() == 4; ++i) f.app().nextEvent(100);
  EXPECT_GE(f.app().getState(), 5);
  // The timer stays registered after it has fired.
  EXPECT_NE(nullptr, f.app().getComponentByName("^StopTimer^"));
}

// ---- Tracing ----

// The application's trace with a file sink "file" serving "errorRole" and "warnRole" and
// a standard-output sink "out" serving "infoRole", and nothing else.
struct TraceFixture : Fixture {
  TraceFixture() : folder(makeTemporaryFolder("vrek-trace")) {
    trace = app().getTrace();
    std::unique_ptr<MTraceRoleEnumerator> roles(trace->newRoleEnumerator());
    // The mappings are copied first and removed afterwards, so that the trace is not changed while
    // its enumerators walk it.
    std::vector<std::pair<std::string, std::string>> mapped;
    for (const char* role = roles->next(); role != nullptr; role = roles->next()) {
      std::unique_ptr<MTraceSinkEnumerator> sinks(trace->newSinkEnumerator(role));
      for (MSink* sink = sinks->next(); sink != nullptr; sink = sinks->next()) {
        mapped.push_back({role, sink->getSinkName().c_str()});
      }
    }
    for (const auto& mapping : mapped) trace->removeMapping(mapping.first.c_str(), mapping.second.c_str());
    // A new sink serves no role until it is mapped, though it is already among the application's
    // components.
    file = new MFileSink(&app(), (folder + "/trace.log").c_str(), "file", 100000, 1, 0);
    out = new MStdioSink(&app(), stdout, "out");
    trace->addMapping("errorRole", *file);
    // Two roles on one sink, so that the listing has to give two rows for the same sink.
    trace->addMapping("warnRole", *file);
    trace->addMapping("infoRole", *out);
  }
  ~TraceFixture() { std::system(("rm -rf " + folder).c_str()); }
  // The description is read from the sink at the time of the call, so the expected row follows a
  // changed file limit.
  std::string fileRow(const char* role, int line) const {
    return "{Instance ID=\"inst\" Adapter Name=\"TestApp\" Sink Name=\"file\" Sink Type=\"MFileSink\" "
           "Description=\"" + std::string(file->getDescription().c_str()) + "\" Roles=\"" + role +
           "\" Line:i32=" + std::to_string(line) + "}";
  }
  std::string outRow(const char* role, int line) const {
    return "{Instance ID=\"inst\" Adapter Name=\"TestApp\" Sink Name=\"out\" Sink Type=\"MStdioSink\" "
           "Description=\"" + std::string(out->getDescription().c_str()) + "\" Roles=\"" + role +
           "\" Line:i32=" + std::to_string(line) + "}";
  }

  std::string folder;
  MTrace* trace = nullptr;
  MFileSink* file = nullptr;  // owned by the application
  MStdioSink* out = nullptr;
};

// The caller dereferences the result inside the call; the temporary lives until that whole
// expression ends.
std::unique_ptr<Msg> sinkAndRole(const char* sink, const char* role) {
  std::unique_ptr<Msg> arguments(new Msg);
  arguments->str("Sink Name", sink).str("Role Name", role);
  return arguments;
}

// Rows without their "Line" column, sorted, and the lines in row order: for rows whose
// order follows a map's.
std::pair<std::vector<std::string>, std::vector<int>> byLine(const std::vector<std::string>& numbered) {
  std::pair<std::vector<std::string>, std::vector<int>> split;
  // The pattern starts with a blank, so it takes out a column that follows another one: "{A=\"x\"
  // Line:i32=3}" splits into "{A=\"x\"}" and 3. A row that opens with its line number would be
  // left as it is.
  const std::regex line(" Line:i32=(-?[0-9]+)");
  for (const std::string& row : numbered) {
    std::smatch match;
    // The numbers are gathered in row order, before the sort below, so a caller can check that
    // they run upwards whatever rows they belong to.
    if (std::regex_search(row, match, line)) split.second.push_back(std::stoi(match[1]));
    split.first.push_back(std::regex_replace(row, line, ""));
  }
  std::sort(split.first.begin(), split.first.end());
  return split;
}

TEST(StandardMethods, TraceSinksAreListedPerRole) {
  TraceFixture f;
  // The 0 is a placeholder: the comparison strips the line from both sides and checks the numbers
  // separately.
  const std::string errorRow = f.fileRow("errorRole", 0);
  const std::string warnRow = f.fileRow("warnRole", 0);
  const std::string infoRow = f.outRow("infoRole", 0);
  const struct {
    const char* sink;
    const char* role;
    std::vector<std::string> rows;
  } found[] = {
      {"", "", {errorRow, warnRow, infoRow}},
      {"file", "", {errorRow, warnRow}},
      {"", "warnRole", {warnRow}},
      {"out", "infoRole", {infoRow}},
      {"", "debugRole", {}},
  };
  for (const auto& c : found) {
    std::vector<int> lines;
    // The expected numbers run from 1 to the number of rows, and the list is empty when no row is
    // expected.
    for (int line = 1; line <= static_cast<int>(c.rows.size()); ++line) lines.push_back(line);
    EXPECT_EQ(byLine(c.rows).first, byLine(rows(f.call("getTraceSinks", *sinkAndRole(c.sink, c.role)))).first)
        << c.sink << " " << c.role;
    EXPECT_EQ(lines, byLine(rows(f.call("getTraceSinks", *sinkAndRole(c.sink, c.role)))).second)
        << c.sink << " " << c.role;
  }
  EXPECT_EQ(failure("No such sink: nothing"), f.call("getTraceSinks", *sinkAndRole("nothing", "")));
  // "out" exists but does not serve that role, and a named sink without a match is refused. A role
  // without sinks, asked for alone, just gives no rows, as "debugRole" does above.
  EXPECT_EQ(failure("No such sink: out"), f.call("getTraceSinks", *sinkAndRole("out", "errorRole")));
  // No role mapped at all.
  for (const char* role : {"errorRole", "warnRole"}) f.trace->removeMapping(role, "file");
  f.trace->removeMapping("infoRole", "out");
  // With no mapping left even the call without a filter is refused, and the message ends in the
  // empty sink name.
  EXPECT_EQ(failure("No such sink: "), f.call("getTraceSinks"));
}

TEST(StandardMethods, SetTraceSinksMapsTheRoleBeforeCheckingTheFileSize) {
  TraceFixture f;
  auto arguments = [](const char* sink, const char* role, const char* size) {
    std::unique_ptr<Msg> made(new Msg);
    made->str("Sink Name", sink).str("Role Name", role);
    // A null size leaves the field out, which the method reports as an empty size.
    if (size != nullptr) made->str("File Size", size);
    return made;
  };
  // The size matters to the file sink alone: "out" accepts "abc". For the file, a leading blank, a
  // lone sign or a trailing letter makes the size no number, while "-5" is read as one and then
  // refused for its sign. The empty names are refused before any sink is looked up.
  const struct {
    const char* sink;
    const char* role;
    const char* size;
    const char* error;  // null: success
  } cases[] = {
      {"out", "debugRole", "abc", nullptr},
      {"file", "debugRole", " 100", "file size limit = 100 is invalid. Please enter an integral value."},
      {"file", "debugRole", "-5", "fileLimit needs to be a non-negative integer."},
      {"file", "debugRole", nullptr, "file size is empty. Please enter an integral value."},
      {"file", "debugRole", "-", "file size limit =- is invalid. Please enter an integral value."},
      {"file", "debugRole", "12x", "file size limit =12x is invalid. Please enter an integral value."},
      {"", "debugRole", "1", "Both sinkName and role are required parameters."},
      {"file", "", "1", "Both sinkName and role are required parameters."},
      {"nothing", "debugRole", "1", "No such sink: nothing"},
  };
  for (const auto& c : cases) {
    for (const char* role : {"debugRole"}) {
      // Both mappings are dropped before each case, so that what is found afterwards is the work
      // of this case alone. Removing a mapping that does not exist has no effect.
      f.trace->removeMapping(role, "file");
      f.trace->removeMapping(role, "out");
    }
    const std::string reply = f.call("setTraceSinks", *arguments(c.sink, c.role, c.size));
    EXPECT_EQ(c.error == nullptr ? kEmptyReply : failure(c.error), reply) << c.sink << " " << (c.size ? c.size : "");
    // The role is mapped whenever the sink was found, also when its size was refused.
    const bool mapped = *c.role != '\0' && (std::string(c.sink) == "out" || std::string(c.sink) == "file");
    std::unique_ptr<MTraceSinkEnumerator> debug(f.trace->newSinkEnumerator("debugRole"));
    EXPECT_EQ(mapped, debug->find(c.sink) != nullptr) << c.sink << " " << (c.size ? c.size : "");
  }
  // Zero is allowed, since the limit just must not be negative. The comma in the searched text
  // closes the number, so that a longer one beginning with the same digits would not pass.
  EXPECT_EQ(kEmptyReply, f.call("setTraceSinks", *arguments("file", "errorRole", "0")));
  EXPECT_NE(std::string::npos, std::string(f.file->getDescription().c_str()).find("File Limit:0,"));
  // A leading plus sign is accepted, although a leading blank is not.
  EXPECT_EQ(kEmptyReply, f.call("setTraceSinks", *arguments("file", "errorRole", "+2048")));
  EXPECT_NE(std::string::npos, std::string(f.file->getDescription().c_str()).find("File Limit:2048,"));
}

TEST(StandardMethods, RoleMethodsFindSinksAmongTheComponents) {
  TraceFixture f;
  // The role comes first here, the other way round from "sinkAndRole" above.
  auto roleAndSink = [](const char* role, const char* sink) {
    std::unique_ptr<Msg> made(new Msg);
    made->str("Role Name", role).str("Sink Name", sink);
    return made;
  };
  // Silent when there is nothing to do.
  EXPECT_EQ(kEmptyReply, f.call("deactivateTraceRole", *roleAndSink("errorRole", "nothing")));
  EXPECT_EQ(kEmptyReply, f.call("activateTraceRole", *roleAndSink("errorRole", "nothing")));
  EXPECT_EQ(kEmptyReply, f.call("activateTraceRole", *roleAndSink("", "out")));
  // An empty role is reported in a "Status" row while the error flag stays false, so a console
  // that reads the flag alone sees a success. Activating an empty role reports nothing at all.
  EXPECT_EQ("{ERROR:bool=0 RETURNS={Status=\"FAILURE: Role Name not found\"} CONTEXT:i32=42}",
            f.call("deactivateTraceRole", *roleAndSink("", "out")));
  // Taking away a role that the sink does not serve is no error.
  EXPECT_EQ(kEmptyReply, f.call("deactivateTraceRole", *roleAndSink("debugRole", "out")));

  // "out" loses its last role: the trace no longer knows it, the registry still does.
  EXPECT_EQ(kEmptyReply, f.call("deactivateTraceRole", *roleAndSink("infoRole", "out")));
  EXPECT_EQ(nullptr, f.trace->getSinkByName("out"));
  // "setTraceSinks" looks the sink up in the trace, which knows sinks through their mappings, and
  // so fails here. "activateTraceRole" looks in the component registry and can bring the sink
  // back, as the next call shows.
  EXPECT_EQ(failure("No such sink: out"), f.call("setTraceSinks", *sinkAndRole("out", "infoRole")));
  EXPECT_EQ(kEmptyReply, f.call("activateTraceRole", *roleAndSink("debugRole", "out")));
  EXPECT_EQ((std::vector<std::string>{f.outRow("debugRole", 1)}),
            rows(f.call("getTraceSinks", *sinkAndRole("out", ""))));
}

// ---- Components and services ----

// A certified session "cm" with the publisher "pub", on "vrek" the subscriber "sub", the
// RPC server "rpc" and the RPC client "cli", and the timer "tick".
struct ComponentFixture : Fixture {
  explicit ComponentFixture(const agenttest::Options& options = agenttest::Options()) : Fixture(kThreadOff, options) {
    cm = new MQvSession(&app(), "cm", "", "", "");
    // Comes before the publisher, which is built on this session as a certified one.
    cm->enableCm("cmName", "", 0, 0, "", 0);
    pub = new MPublisher(&app(), "pub", "cm", M_QVCM, "pub.subject", 0);
    // Not kept: the application holds the component under its name, and the tests reach it by that
    // name.
    new MSubscriber(&app(), "sub", "vrek", M_QV, "sub.subject", 0, 0);
    new MRpcServer(&app(), "rpc", "vrek", M_QV, "rpc.subject", 0);
    cli = new MRpcClient(&app(), "cli", "vrek", M_QV, "cli.subject", 1000, 0);
    new MTimer(&app(), "tick", 60000, 1, 0);
  }
  MQvSession* cm = nullptr;  // the components are the application's
  MPublisher* pub = nullptr;
  MRpcClient* cli = nullptr;
};

// The rows without their "Description", sorted: the registry's order is a map's.
std::vector<std::string> undescribed(std::vector<std::string> found) {
  // The rows are a copy of the caller's, so the cut does not touch the originals. The description
  // is left out because its wording is not what these tests check.
  for (std::string& row : found) row = std::regex_replace(row, std::regex(" Description=\"[^\"]*\""), "");
  std::sort(found.begin(), found.end());
  return found;
}

std::string componentRow(const char* name, const char* type, const char* session) {
  return std::string("{Instance ID=\"inst\" Adapter Name=\"TestApp\" Component Name=\"") + name +
         "\" Component Type=\"" + type + "\" Session Name=\"" + session + "\"}";
}

std::unique_ptr<Msg> arguments(std::initializer_list<std::pair<const char*, const char*>> fields) {
  std::unique_ptr<Msg> made(new Msg);
  for (const auto& field : fields) made->str(field.first, field.second);
  return made;
}

TEST(StandardMethods, ComponentsByNameOrByType) {
  ComponentFixture f;
  const std::string pub = componentRow("pub", "MPublisher", "cm");
  const std::string sub = componentRow("sub", "MSubscriber", "vrek");
  const std::string rpc = componentRow("rpc", "MRpcServer", "vrek");
  const std::string tick = componentRow("tick", "MTimer", "");
  // An RPC server is listed among the subscribers. The RPC client and the sessions appear under no
  // type, not even "All", and can be reached by name only. "IODescriptor" is a known type without
  // a component here, so it gives no rows instead of a refusal.
  const struct {
    const char* type;
    std::vector<std::string> rows;
  } types[] = {{"Publisher", {pub}},
               {"Subscriber", {rpc, sub}},
               {"Timer", {tick}},
               {"IODescriptor", {}},
               {"All", {pub, rpc, sub, tick}}};
  for (const auto& c : types) {
    EXPECT_EQ(c.rows, undescribed(rows(f.call("getComponents", *arguments({{"Component Type", c.type}})))))
        << c.type;
  }
  // By name, any kind of component, whatever the type says.
  EXPECT_EQ((std::vector<std::string>{componentRow("cli", "MRpcClient", "vrek")}),
            undescribed(rows(f.call("getComponents", *arguments({{"Component Name", "cli"}, {"Component Type", "x"}})))));
  // A session's row gives its own name as the session name.
  EXPECT_EQ((std::vector<std::string>{componentRow("cm", "MQvSession", "cm")}),
            undescribed(rows(f.call("getComponents", *arguments({{"Component Name", "cm"}})))));
  EXPECT_EQ(failure("Unrecognized component name: nothing"),
            f.call("getComponents", *arguments({{"Component Name", "nothing"}})));
  // Without a name the type decides, and an empty type is refused as an unknown one is. The
  // comparison minds case: "All" is accepted and "all" is not.
  EXPECT_EQ(failure("Unrecognized component source: "), f.call("getComponents"));
  EXPECT_EQ(failure("Unrecognized component source: all"),
            f.call("getComponents", *arguments({{"Component Type", "all"}})));
}

TEST(StandardMethods, ServicesGiveOneRowPerClass) {
  ComponentFixture f;
  MAdapterServiceInfo table;
  MList<MBasicString> three;
  for (const char* name : {"A", "B", "C"}) three.append(name);
  // One entry per case: three classes, none, a single one, an endpoint that does not exist, and an
  // endpoint that is a session instead of a publisher, subscriber or client.
  table.Set("orders", "pub", three);
  table.Set("plain", "sub", MList<MBasicString>());
  table.Set("calls", "cli", "Q");
  table.Set("ghost", "missing", "G");
  table.Set("session", "cm", "S");
  f.app().setAdapterServiceInfo(table);
  MTree request(M_YXQV_MESSAGE_FORMAT);
  request.append("n", 1);
  // One call without a reply, so that the client's count becomes 1 with no server needed to
  // answer.
  f.cli->onewayInvoke(request);

  auto service = [](const char* name, const char* endpoint, const char* type, const char* quality,
                    const char* subject, const char* count, const char* className, int line) {
    return std::string("{Service Name=\"") + name + "\" Endpoint Name=\"" + endpoint + "\" Type=\"" + type +
           "\" Quality of Service=\"" + quality + "\" Subject=\"" + subject + "\" Number of Messages=\"" + count +
           "\" Class=\"" + className + "\" Line:i32=" + std::to_string(line) + "}";
  };
  // The endpoint's columns repeat in each row; just the class and the line change. The quality of
  // service follows the publisher's certified session.
  const std::vector<std::string> orders = {service("orders", "pub", "Publisher", "QVCM", "pub.subject", "0", "A", 1),
                                           service("orders", "pub", "Publisher", "QVCM", "pub.subject", "0", "B", 2),
                                           service("orders", "pub", "Publisher", "QVCM", "pub.subject", "0", "C", 3)};
  // Lines from 1 on every call.
  EXPECT_EQ(orders, rows(f.call("getAdapterServiceInformation", *arguments({{"Service Name", "orders"}}))));
  EXPECT_EQ(orders, rows(f.call("getAdapterServiceInformation", *arguments({{"Service Name", "orders"}}))));
  // A service without classes still gets one row, with an empty class.
  const std::string plain = service("plain", "sub", "Subscriber", "QV", "sub.subject", "0", "", 1);
  const std::string calls = service("calls", "cli", "Client", "QV", "cli.subject", "1", "Q", 1);
  EXPECT_EQ(std::vector<std::string>{plain},
            rows(f.call("getAdapterServiceInformation", *arguments({{"Service Name", "plain"}}))));
  EXPECT_EQ(std::vector<std::string>{calls},
            rows(f.call("getAdapterServiceInformation", *arguments({{"Service Name", "calls"}}))));
  // No row and no error in three situations: the endpoint is no component, it is a session, or the
  // service is not in the table.
  for (const char* none : {"ghost", "session", "unknown"}) {
    EXPECT_EQ(kEmptyReply, f.call("getAdapterServiceInformation", *arguments({{"Service Name", none}}))) << none;
  }
  // Every service, lines running on across them.
  const auto all = byLine(rows(f.call("getAdapterServiceInformation")));
  // Three rows for "orders" and one each for "plain" and "calls" make five; "ghost" and "session"
  // add none and use up no number.
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5}), all.second);
  EXPECT_EQ(byLine({orders[0], orders[1], orders[2], plain, calls}).first, all.first);
}

TEST(StandardMethods, ListenersArePreRegisteredOnPublishersOnly) {
  ComponentFixture f;
  // "sub" exists, but as a subscriber, and is refused just as an unknown name would be.
  EXPECT_EQ(failure("No such publisher: sub"),
            f.call("preRegisterListener", *arguments({{"Listener Session Name", "L"}, {"Publisher Name", "sub"}})));
  // With no arguments the publisher's name is empty, and the message ends there.
  EXPECT_EQ(failure("No such publisher: "), f.call("unRegisterListener"));
  EXPECT_EQ(kEmptyReply,
            f.call("preRegisterListener", *arguments({{"Listener Session Name", "L"}, {"Publisher Name", "pub"}})));
  MTree message(M_YXQV_MESSAGE_FORMAT);
  message.append("n", 1);
  f.pub->send(message);
  f.pub->send(message);
  // The registered listener confirmed nothing of the two.
  const std::string ledgerRow = "{Session Name=\"cm\" Subject=\"pub.subject\" Last Sent Message:i32=2 "
                                "Total Messages:i32=2 Total Size:i32=";
  std::vector<std::string> ledger = rows(f.call("reviewLedger"));
  // "cm" is the one certified session and its subject has one listener, which makes one row.
  ASSERT_EQ(1u, ledger.size());
  // Compared up to the total size, because the number of bytes is not fixed by this test.
  EXPECT_EQ(ledgerRow, ledger[0].substr(0, ledgerRow.size()));
  EXPECT_NE(std::string::npos,
            ledger[0].find("Listener Session Name=\"L\" Last Confirmed:i32=0 Unacknowledged Messages:i32=2 Line:i32=1"))
      << ledger[0];
  // Cancelled: the subject has no listener any more.
  EXPECT_EQ(kEmptyReply,
            f.call("unRegisterListener", *arguments({{"Listener Session Name", "L"}, {"Publisher Name", "pub"}})));
  ledger = rows(f.call("reviewLedger"));
  ASSERT_EQ(1u, ledger.size());
  // The subject keeps its row after its last listener has gone: the listener's name is empty, the
  // last confirmed number is -1 and nothing is left unacknowledged.
  EXPECT_NE(std::string::npos,
            ledger[0].find("Listener Session Name=\"\" Last Confirmed:i32=-1 Unacknowledged Messages:i32=0 Line:i32=1"))
      << ledger[0];
}

// ---- Figures, queues and ledgers ----

TEST(StandardMethods, AMetricsRowFormatsTheSummary) {
  // The monitor must be on, or the two methods asked for below would not be registered.
  StartedAgentApp started(kThreadOff, agenttest::Options{{"-system:perfMon"}});
  MVrekMicroAgent* agent = agenttest::standardAgent(started, "monitored");
  // The cast gives access to the row writer, which is then fed a summary made by hand. Figures
  // measured in a run would differ from time to time.
  const auto* metrics = dynamic_cast<MVrekStandardMethod_getPerformanceMetrics*>(agent->getMethod("getPerformanceMetrics"));
  const auto* latency = dynamic_cast<MVrekStandardMethod_getServerLatency*>(agent->getMethod("getServerLatency"));
  ASSERT_NE(nullptr, metrics);
  ASSERT_NE(nullptr, latency);
  MMetricsSummary summary;
  summary.m_name = "pub";
  summary.m_uiMessageCount = 4;
  // Ticks are microseconds: 2000000 of them are written as "2.000" seconds.
  summary.m_uiIntervalTicks = 2000000;
  summary.m_dAvgMessagesPerSecond = 2;
  summary.m_dAvgBytesPerSecond = 200;
  summary.m_dAvgBytesPerMessage = 100;
  summary.m_uiMaxBytesPerMessage = 100;
  summary.m_uiRequestCount = 3;
  summary.m_dAvgSecondsPerRequest = 0.25;
  // Averages and times are written with three decimals, so a third becomes "0.333", while counts
  // and the maximum size stay whole numbers.
  summary.m_dMaxSecondsPerRequest = 1.0 / 3;
  MTree output(M_YXQV_MESSAGE_FORMAT);
  // Both rows go to the same message, and each of them shows just its own part of the summary.
  metrics->InsertRow(summary, output);
  latency->InsertRow(summary, output);
  EXPECT_EQ(
      "{={Activity Name=\"pub\" Number of Messages=\"4\" Average Messages per Sec=\"2.000\" "
      "Average Bytes per Sec=\"200.000\" Average Bytes per Message=\"100.000\" Max Bytes per Message=\"100\" "
      "Measurement Interval in Sec=\"2.000\"} "
      "={Server Name=\"pub\" Number of Requests=\"3\" Average Seconds per Request=\"0.250\" "
      "Max Seconds per Request=\"0.333\"}}",
      agenttest::dump(output.to_kovqvMsg()));
}

// The "Number of Messages" of the row whose first column is `name`; "<none>" without.
std::string messagesOf(const std::vector<std::string>& found, const std::string& name) {
  for (const std::string& row : found) {
    // The opening brace and the closing quote tie the match to the first column and to the full
    // name, so "pub" does not match a longer name that begins with it.
    if (row.find("{Activity Name=\"" + name + "\"") != 0) continue;
    std::smatch match;
    if (std::regex_search(row, match, std::regex("Number of Messages=\"([0-9]+)\""))) return match[1];
  }
  return "<none>";
}

TEST(StandardMethods, PerformanceFiguresAreClearedUnlessResetIsGivenOtherwise) {
  ComponentFixture f(agenttest::Options{{"-system:perfMon"}});
  MTree message(M_YXQV_MESSAGE_FORMAT);
  message.append("n", 1);
  for (int i = 0; i < 3; ++i) f.pub->send(message);

  // Blanks and tabs around the name are cut off before the search, so " pub\t" finds "pub". The
  // message is used again below wherever the count must be read without clearing it.
  const auto keep = arguments({{"Endpoint Name", " pub\t"}, {"Reset", "false"}});
  EXPECT_EQ("3", messagesOf(rows(f.call("getPerformanceMetrics", *keep)), "pub"));
  // "TRUE" does not clear: the next call still reads 3. Just an absent "Reset" or the exact text
  // "true" does.
  EXPECT_EQ("3", messagesOf(rows(f.call("getPerformanceMetrics", *arguments({{"Reset", "TRUE"}}))), "pub"));
  // Every activity, then the totals: sent counts the publisher.
  const std::vector<std::string> all = rows(f.call("getPerformanceMetrics", *arguments({{"Reset", "no"}})));
  // At least one activity, followed by the two totals, received before sent.
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(0u, all[all.size() - 2].find("{Activity Name=\"TOTAL_RECEIVED\" Number of Messages=\"0\""));
  EXPECT_EQ(0u, all.back().find("{Activity Name=\"TOTAL_SENT\" Number of Messages=\"3\""));
  EXPECT_EQ("3", messagesOf(all, "pub"));
  // An endpoint that has seen no message is listed too, with a count of zero.
  EXPECT_EQ("0", messagesOf(all, "sub"));
  // Names that are no endpoint's activity give nothing, blanks included.
  for (const char* name : {"   ", "nothing", "cm"}) {
    // A name of blanks is not taken as "every activity". These calls leave "Reset" out, yet "pub"
    // still has its 3 messages afterwards, so a name without a match clears nothing of the others.
    EXPECT_EQ(kEmptyReply, f.call("getPerformanceMetrics", *arguments({{"Endpoint Name", name}}))) << name;
  }
  // Reset absent or "true" clears.
  EXPECT_EQ("3", messagesOf(rows(f.call("getPerformanceMetrics", *arguments({{"Endpoint Name", "pub"}}))), "pub"));
  // The clearing call itself still reports the 3; the zero shows up in the next one.
  EXPECT_EQ("0", messagesOf(rows(f.call("getPerformanceMetrics", *keep)), "pub"));
  f.pub->send(message);
  // Without an endpoint name the reset reaches every activity, "pub" among them.
  EXPECT_EQ("1", messagesOf(rows(f.call("getPerformanceMetrics", *arguments({{"Reset", "true"}}))), "pub"));
  EXPECT_EQ("0", messagesOf(rows(f.call("getPerformanceMetrics", *keep)), "pub"));

  // Latency lists every activity, then the servers' total, and always clears.
  f.pub->send(message);
  const std::vector<std::string> latency = rows(f.call("getServerLatency"));
  // The same activities as in the other list, but with one total instead of two.
  ASSERT_EQ(all.size() - 1, latency.size());
  EXPECT_EQ(0u, latency.back().find("{Server Name=\"TOTAL_SERVERS\" Number of Requests=\"0\""));
  // The latency call reported requests, but it has cleared the message just sent from the
  // publisher's count as well.
  EXPECT_EQ("0", messagesOf(rows(f.call("getPerformanceMetrics", *keep)), "pub"));
  // The name is trimmed here too, and a call for one server comes without the total.
  EXPECT_EQ(1u, rows(f.call("getServerLatency", *arguments({{"Server Name", " pub"}}))).size());
  EXPECT_EQ(kEmptyReply, f.call("getServerLatency", *arguments({{"Server Name", "nothing"}})));
}

TEST(StandardMethods, QueueSizeAndPriorityPerSession) {
  ComponentFixture f;
  // Two messages wait on the queue of a session nothing dispatches.
  MQvSession* waiting = new MQvSession(&f.app(), "waiting", "", "", "");
  // Set on the queue directly, so that the reply must have read it from there. The session "cm"
  // below shows the 1 of an untouched queue.
  kovqvQueue_SetPriority(waiting->getKovqvQueue(), 7);
  kovqvEvent listener = 0;
  // The queue takes in messages just for a subject that has a listener. The callback is empty
  // because nothing dispatches this queue and it never runs.
  kovqvEvent_CreateListener(&listener, waiting->getKovqvQueue(), [](kovqvEvent, kovqvMsg*, void*) {},
                            waiting->getKovqvTransport(), "waiting.subject", nullptr);
  Msg message;
  kovqvMsg_SetSendSubject(message.get(), "waiting.subject");
  kovqvTransport_Send(waiting->getKovqvTransport(), message.get());
  kovqvTransport_Send(waiting->getKovqvTransport(), message.get());
  // Messages arrive in their own time, so the count is polled for at most 100 rounds of 20 ms,
  // about 2 seconds.
  for (int i = 0; i < 100; ++i) {
    unsigned int count = 0;
    kovqvQueue_GetCount(waiting->getKovqvQueue(), &count);
    if (count >= 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ((std::vector<std::string>{"{Session Name=\"waiting\" Session Type=\"M_QV\" KovqvQueue Size:i32=2 "
                                      "KovqvQueue Priority:i32=7}"}),
            rows(f.call("getQvQueueInfo", *arguments({{"Session Name", "waiting"}}))));
  EXPECT_EQ((std::vector<std::string>{"{Session Name=\"cm\" Session Type=\"M_QVCM\" KovqvQueue Size:i32=0 "
                                      "KovqvQueue Priority:i32=1}"}),
            rows(f.call("getQvQueueInfo", *arguments({{"Session Name", "cm"}}))));
  EXPECT_EQ(kEmptyReply, f.call("getQvQueueInfo", *arguments({{"Session Name", "nothing"}})));
  // The session the application started with, "cm" and "waiting".
  EXPECT_EQ(3u, rows(f.call("getQvQueueInfo")).size());
  // Destroyed here, while the session that owns the queue and the transport still exists.
  kovqvEvent_DestroyEx(listener, nullptr);
}

// A certified listener of its own transport that confirms only what it is told to.
class ConfirmingListener {
 public:
  // Each object needs the ones before it: the certified transport sits on the plain one, and the
  // event ties the queue, the certified transport and this object together.
  ConfirmingListener(const char* name, const char* subject) {
    kovqvTransport_Create(&m_transport, "", "", "");
    kovqvcmTransport_Create(&m_cm, m_transport, name, 0, nullptr, 0, nullptr);
    kovqvQueue_Create(&m_queue);
    kovqvcmEvent_CreateListener(&m_event, m_queue, &ConfirmingListener::onMessage, m_cm, subject, this);
    // Turns off the confirmation that would otherwise follow each callback, so that the sender
    // hears of just the messages passed to "confirmFirst".
    kovqvcmEvent_SetExplicitConfirm(m_event);
  }
  ~ConfirmingListener() {
    // The messages were detached from the library when they arrived, so they belong to this
    // object. What follows goes down from the event to the transport it depends on.
    for (kovqvMsg* message : m_kept) kovqvMsg_Destroy(message);
    kovqvcmEvent_DestroyEx(m_event, 0, nullptr);
    kovqvcmTransport_Destroy(m_cm);
    kovqvQueue_DestroyEx(m_queue, nullptr, nullptr);
    kovqvTransport_Destroy(m_transport);
  }
  // Dispatches until `count` messages arrived; false when they did not within 5 s.
  bool receive(size_t count) {
    // A round handles one event or gives up after 0.05 seconds, so 100 rounds wait at most 5
    // seconds.
    for (int i = 0; i < 100 && m_kept.size() < count; ++i) kovqvQueue_TimedDispatch(m_queue, 0.05);
    return m_kept.size() >= count;
  }
  void confirmFirst(size_t count) {
    // Bounded by the messages kept as well, so a count that is too large confirms what there is.
    for (size_t i = 0; i < count && i < m_kept.size(); ++i) kovqvcmEvent_ConfirmMsg(m_event, m_kept[i]);
  }

 private:
  static void onMessage(kovqvEvent, kovqvMsg* message, void* closure) {
    // Without detaching, the library would destroy the message after the callback returns, and it
    // could not be confirmed later. The closure is the object passed at creation, as a C callback
    // has no object of its own.
    if (kovqvMsg_Detach(message) == KOVQV_OK) static_cast<ConfirmingListener*>(closure)->m_kept.push_back(message);
  }
  kovqvTransport m_transport = 0;
  kovqvcmTransport m_cm = 0;
  kovqvQueue m_queue = 0;
  kovqvEvent m_event = 0;
  std::vector<kovqvMsg*> m_kept;
};

TEST(StandardMethods, TheLedgerShowsWhatEachListenerHasNotConfirmed) {
  ComponentFixture f;
  MQvSession* second = new MQvSession(&f.app(), "second", "", "", "");
  second->enableCm("secondName", "", 0, 0, "", 0);
  MPublisher* bare = new MPublisher(&f.app(), "bare", "second", M_QVCM, "bare.subject", 0);
  // Both listeners are registered in advance, but just "L" will come up. "M" stands for one that
  // confirms nothing.
  for (const char* listener : {"L", "M"}) {
    f.call("preRegisterListener", *arguments({{"Listener Session Name", listener}, {"Publisher Name", "pub"}}));
  }
  MTree message(M_YXQV_MESSAGE_FORMAT);
  message.append("n", 1);
  // Sent to a subject nobody has registered for, which gives the ledger a row without a listener.
  bare->send(message);
  // Takes the name registered above, so that its confirmations count for that entry. It has to
  // exist before the messages are sent.
  ConfirmingListener listener("L", "pub.subject");
  for (int i = 0; i < 10; ++i) f.pub->send(message);
  ASSERT_TRUE(listener.receive(10));
  // Seven of ten confirmed leave three for "L", while "M" keeps all ten.
  listener.confirmFirst(7);

  const std::regex size("Total Size:i32=[0-9]+");
  auto pubRow = [](const char* name, int confirmed, int unacknowledged, int line) {
    return std::string("{Session Name=\"cm\" Subject=\"pub.subject\" Last Sent Message:i32=10 "
                       "Total Messages:i32=10 Total Size Listener Session Name=\"") +
           name + "\" Last Confirmed:i32=" + std::to_string(confirmed) +
           " Unacknowledged Messages:i32=" + std::to_string(unacknowledged) + " Line:i32=" + std::to_string(line) + "}";
  };
  // The number of the last message is 1 although the ledger holds none: with no listener there is
  // nobody to keep it for. The text breaks off before the line number, which is added where it is
  // used.
  const std::string bareRow = "{Session Name=\"second\" Subject=\"bare.subject\" Last Sent Message:i32=1 "
                              "Total Messages:i32=0 Total Size Listener Session Name=\"\" Last Confirmed:i32=-1 "
                              "Unacknowledged Messages:i32=0 Line:i32=";
  // The confirmations reach the sender in their own time.
  std::vector<std::string> cm;
  for (int i = 0; i < 100; ++i) {
    // The confirmations come in through the session's queue, which nothing else dispatches here,
    // so each round has to do it before asking again.
    kovqvQueue_TimedDispatch(f.cm->getKovqvQueue(), 0.05);
    cm = rows(f.call("reviewLedger", *arguments({{"Session Name", "cm"}, {"Subject", "pub.subject"}})));
    // Waits until both rows are there and the first shows its final figures. If that never
    // happens, the last reply goes to the comparison below and is shown in its failure.
    if (cm.size() == 2 && cm[0].find("Total Messages:i32=10") != std::string::npos &&
        cm[0].find("Last Confirmed:i32=7") != std::string::npos) {
      break;
    }
  }
  for (std::string& row : cm) row = std::regex_replace(row, size, "Total Size");
  EXPECT_EQ((std::vector<std::string>{pubRow("L", 7, 3, 1), pubRow("M", 0, 10, 2)}), cm);

  // Every certified session, lines running on across them.
  std::vector<std::string> all = rows(f.call("reviewLedger"));
  for (std::string& row : all) row = std::regex_replace(row, size, "Total Size");
  const auto split = byLine(all);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), split.second);
  // The zeros stand in for the line numbers, which were checked on their own above. The sessions'
  // order is not fixed, so the rows are compared sorted.
  std::vector<std::string> expected = {pubRow("L", 7, 3, 0), pubRow("M", 0, 10, 0), bareRow + "0}"};
  EXPECT_EQ(byLine(expected).first, split.first);
  // A subject nobody uses gives no rows, whereas a session name that is no certified session is
  // refused.
  EXPECT_EQ(kEmptyReply, f.call("reviewLedger", *arguments({{"Subject", "nothing.here"}})));

  // A plain session, an unknown name and a publisher are refused with the same message, so the
  // text does not tell whether the name exists.
  for (const char* plain : {"vrek", "nothing", "pub"}) {
    EXPECT_EQ(failure(std::string("No such cm session: ") + plain),
              f.call("reviewLedger", *arguments({{"Session Name", plain}})));
  }
}

}  // namespace
