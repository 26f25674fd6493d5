// The "reporting" section: which sinks are built, under which names and settings, the
// roles each is mapped to, the order of the kinds, and the errors that end a request.
#include "KovUtil/MErrorCodes.h"
#include "agent/MVrekMicroAgent.h"
#include "app/MDataEvent.h"
#include "config/ComponentReaderSupport.h"
#include "config/MTraceDeserializer.h"
#include "jms/MJmsSink.h"
#include "message/MTree.h"
#include "support/RaisedBy.h"
#include "trace/MFileSink.h"
#include "trace/MQvSink.h"
#include "trace/MStdioSink.h"
#include "trace/MTrace.h"
#include "trace/MTraceEnumerators.h"
#include "trace/MVrekSink.h"
#include "transport/MJmsEndpointSpec.h"
#include "transport/MSubscriber.h"
#include "transport/MQvSession.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using readertest::Config;
using readertest::ReaderFixture;
using testsupport::raisedBy;

const char kReporting[] = "reporting/";

// The application with the trace reader registered as well.
class TraceReaderFixture : public ReaderFixture {
 public:
  // The base fixture builds the application first. The reader gets that application before it is
  // registered, and from then on belongs to the top-level reader, so the fixture does not delete
  // it.
  explicit TraceReaderFixture(const Config& config) : ReaderFixture(config) {
    traceReader = new MTraceDeserializer();
    traceReader->setApp(&app());
    app().getConfigDeserializer()->registerSubDeserializer(traceReader);
  }
  template <class T>
  T* sink(const std::string& name) {
    return T::downCast(MSink::downCast(app().getComponentByName(name.c_str())));
  }
  void readReporting() { read(MTraceDeserializer::M_REPORTING, "/reporting"); }
  // The roles the sink of that name is mapped to.
  std::set<std::string> rolesOf(const char* sinkName) {
    // The trace keeps the mapping from role to sinks, so the reverse is collected by going through
    // the roles and looking for the sink in each. An unknown sink name gives an empty set, and a
    // set makes the order of the roles irrelevant.
    std::set<std::string> roles;
    MTrace* trace = app().getTrace();
    std::unique_ptr<MTraceRoleEnumerator> each(trace->newRoleEnumerator());
    for (const char* role = each->next(); role != nullptr; role = each->next()) {
      std::unique_ptr<MTraceSinkEnumerator> sinks(trace->newSinkEnumerator(role));
      if (sinks->find(sinkName) != nullptr) roles.insert(role);
    }
    return roles;
  }
  MTraceDeserializer* traceReader = nullptr;  // owned by the top-level reader
};

class TraceReaderTest : public ::testing::Test {
 protected:
  TraceReaderTest() {
    char name[] = "/tmp/tracereaderXXXXXX";
    dir = mkdtemp(name);
  }
  ~TraceReaderTest() override { fs::remove_all(dir); }
  std::string file(const char* name) const { return (dir / name).string(); }

  fs::path dir;
};

std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened also reads as the empty text, so an empty result alone does not
  // show that the file exists.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(TraceReaderTest, FileSinksTakeTheirSettingsAndExactlyTheirRoles) {
  // The prefix ends with the bar, so each key below adds the index of its sink: 0 is main, 1 is
  // kept, 2 is idle.
  const std::string s = std::string(kReporting) + "fileSink|";
  Config config;
  config.set(s + "0/name", "main");
  config.set(s + "0/fileName", file("main.log"));
  config.set(s + "0/errorRole", "true");
  config.set(s + "0/role|0/name", "auditRole");
  config.set(s + "0/role|1/name", "warnRole");
  // A role with an empty name and one without any name are passed over without an error, and they
  // do not end the list: role|4 after them still counts.
  config.set(s + "0/role|2/name", "");
  config.set(s + "0/role|3/other", "x");
  config.set(s + "0/role|4/name", "sdkTraceRole");
  config.set(s + "1/name", "kept");
  config.set(s + "1/fileName", file("kept.log"));
  config.set(s + "1/fileCount", "2");
  config.set(s + "1/fileLimit", "100");
  config.set(s + "1/appendMode", "TRUE");
  // The comparison ignores case, so mtrue switches the role on just as TRUE does for appendMode.
  config.set(s + "1/debugRole", "mtrue");
  config.set(s + "1/infoRole", "yes");  // anything but TRUE or MTRUE is false
  config.set(s + "2/name", "idle");
  config.set(s + "2/fileName", file("idle.log"));
  config.set(s + "2/warnRole", "false");
  // Both files start with a line so that truncating and appending can be told apart afterwards.
  std::ofstream(file("main.log")) << "old\n";
  std::ofstream(file("kept.log")) << "old\n";

  TraceReaderFixture fixture(config);
  fixture.readReporting();

  MFileSink* main = fixture.sink<MFileSink>("main");
  ASSERT_NE(nullptr, main);
  // Neither the limit nor the count is configured for this sink, so 50000 and 5 are the defaults;
  // the kept sink below shows its own 100 and 2.
  EXPECT_EQ("File Name:" + file("main.log") + ", File Limit:50000, #Swap Files:5",
            std::string(main->getDescription().c_str()));
  // Three roles come from the named list and errorRole from its switch; both ways of naming a role
  // add up.
  EXPECT_EQ((std::set<std::string>{"auditRole", "sdkTraceRole", "warnRole", "errorRole"}), fixture.rolesOf("main"));
  EXPECT_EQ("", contentsOf(file("main.log")));  // truncated by default

  MFileSink* kept = fixture.sink<MFileSink>("kept");
  ASSERT_NE(nullptr, kept);
  EXPECT_EQ("File Name:" + file("kept.log") + ", File Limit:100, #Swap Files:2",
            std::string(kept->getDescription().c_str()));
  EXPECT_EQ((std::set<std::string>{"debugRole"}), fixture.rolesOf("kept"));
  EXPECT_EQ("old\n", contentsOf(file("kept.log")));

  // Without a role the sink is gone again.
  EXPECT_EQ(nullptr, fixture.app().getComponentByName("idle"));
  EXPECT_TRUE(fixture.rolesOf("idle").empty());

  // The file is read straight after the call, with the sink still open, so the line has to be
  // written out by the time trace returns.
  fixture.app().getTrace()->trace("auditRole", "audited");
  EXPECT_NE(std::string::npos, contentsOf(file("main.log")).find("audited"));
}

TEST_F(TraceReaderTest, StandardStreamNetworkAndMicroAgentSinks) {
  const std::string s = kReporting;
  Config config;
  config.set("deployment/sessions/messaging/qvSession|0/name", "/x/bus");
  // Without a name of its own, a standard stream sink is registered under its ioName, here stdout;
  // the second one has a name and is found as err.
  config.set(s + "stdioSink|0/ioName", "stdout");
  config.set(s + "stdioSink|0/debugRole", "true");
  config.set(s + "stdioSink|1/ioName", "stderr");
  config.set(s + "stdioSink|1/name", "err");
  config.set(s + "stdioSink|1/role|0/name", "errorRole");
  config.set(s + "networkSink|0/subject", "trace.lines");
  config.set(s + "networkSink|0/session/name", "/x/bus");
  config.set(s + "networkSink|0/infoRole", "true");
  config.set(s + "networkSink|1/name", "/a/named");
  config.set(s + "networkSink|1/subject", "trace.other");
  // The session may be given by its last part alone or, as for the first network sink, by its full
  // name.
  config.set(s + "networkSink|1/session/name", "bus");
  config.set(s + "networkSink|1/warnRole", "true");
  config.set(s + "vrekSink|0/microAgentName", "agent");
  config.set(s + "vrekSink|0/errorRole", "true");
  TraceReaderFixture fixture(config);
  // Sessions have to be read before the reporting section, because a network sink looks up its
  // session by name while it is being built.
  fixture.read(69, "/deployment/sessions/messaging");
  MQvSession* bus = fixture.component<MQvSession>("bus");
  ASSERT_NE(nullptr, bus);
  // The micro agent must exist before the section is read, since the sink finds it by name; an
  // unknown name ends the request, as the error cases below show.
  new MVrekMicroAgent(&fixture.app(), "agent", "help", bus, nullptr, "");
  fixture.readReporting();

  EXPECT_NE(nullptr, fixture.sink<MStdioSink>("stdout"));
  EXPECT_EQ((std::set<std::string>{"debugRole"}), fixture.rolesOf("stdout"));
  EXPECT_NE(nullptr, fixture.sink<MStdioSink>("err"));
  EXPECT_EQ((std::set<std::string>{"errorRole"}), fixture.rolesOf("err"));

  // An unnamed network or micro agent sink is registered under the full path of its element in the
  // document, index included.
  const std::string unnamed = fixture.doc() + "/reporting/networkSink|0";
  MQvSink* network = fixture.sink<MQvSink>(unnamed);
  ASSERT_NE(nullptr, network);
  EXPECT_EQ("Subject = trace.lines", std::string(network->getDescription().c_str()));
  EXPECT_EQ((std::set<std::string>{"infoRole"}), fixture.rolesOf(unnamed.c_str()));
  EXPECT_NE(nullptr, fixture.sink<MQvSink>("/a/named"));

  const std::string agentSink = fixture.doc() + "/reporting/vrekSink|0";
  EXPECT_NE(nullptr, fixture.sink<MVrekSink>(agentSink));
  EXPECT_EQ((std::set<std::string>{"errorRole"}), fixture.rolesOf(agentSink.c_str()));
}

TEST_F(TraceReaderTest, BadElementsEndTheRequestWithAClearError) {
  struct Case {
    const char* key;  // below reporting/, with its value
    const char* value;
    const char* code;
    const char* text;  // in the description
  };
  // The session cases cover two different faults with the same answer: t1 exists but is a timer,
  // nothing does not exist. Both messages quote only the last part of the name given.
  const Case cases[] = {
      {"fileSink|0/fileCount", "0", "YXSDKC-0040", "Config attribute is less than 1: fileCount"},
      {"fileSink|0/fileLimit", "-3", "YXSDKC-0040", "Config attribute is less than 1: fileLimit"},
      {"fileSink|0/fileCount", "many", "YXSDKC-0125", ""},
      {"fileSink|0/fileName", "", "YXSDKC-0040", "Required value is empty for"},
      {"stdioSink|0/ioName", "STDOUT", "YXSDKC-0040", "Config error, invalid STDIO: ioName=STDOUT"},
      {"networkSink|0/session/name", "/x/t1", "YXSDKC-0095",
       "The session name given does not refer to a session component: t1"},
      {"networkSink|0/session/name", "/x/nothing", "YXSDKC-0095",
       "The session name given does not refer to a session component: nothing"},
      {"vrekSink|0/microAgentName", "nobody", M_ERR_USAGE_NOT_A_VREK_MICRO_AGENT, ""},
  };
  for (const Case& c : cases) {
    // The part before the slash picks the element: fileSink|0/fileCount gives fileSink|0, and the
    // rest, fileCount, is the key replaced further down.
    const std::string element = std::string(c.key).substr(0, std::string(c.key).find('/'));
    const std::string s = kReporting + element + "/";
    Config config;
    config.set("deployment/sessions/messaging/qvSession|0/name", "bus");
    config.set("timers/timer|0/name", "t1");
    config.set("timers/timer|0/interval", "5");
    config.set("timers/timer|0/session/name", "bus");
    // The element first gets usable settings for all the kinds, so that the one value changed
    // afterwards is the only reason for the error.
    config.set(s + "name", "bad");
    config.set(s + "fileName", file("bad.log"));
    config.set(s + "ioName", "stderr");
    config.set(s + "subject", "a.b");
    config.set(s + "session/name", "bus");
    config.set(s + "microAgentName", "agent");
    // This has to come after the usable settings, since it replaces one of them: for the empty
    // fileName, the path to bad.log set above gives way to the empty text.
    config.set(kReporting + element + "/" + (std::string(c.key).substr(element.size() + 1)), c.value);
    config.set(s + "errorRole", "true");
    TraceReaderFixture fixture(config);
    fixture.read(69, "/deployment/sessions/messaging");
    // The timers are read after the sessions, because t1 refers to the session bus.
    fixture.read(74, "/timers");
    const MException raised = raisedBy([&] { fixture.readReporting(); });
    const std::string description = raised.getDescription(0).c_str();
    EXPECT_EQ(c.code, std::string(raised.getErrorCode().c_str())) << c.key << ": " << description;
    EXPECT_NE(std::string::npos, description.find(c.text)) << description;
    // A refused element must leave nothing half built: no component under its name and no role
    // that points to it, although errorRole was switched on.
    EXPECT_EQ(nullptr, fixture.app().getComponentByName("bad")) << c.key;
    EXPECT_TRUE(fixture.rolesOf("bad").empty()) << c.key;
    // The file of a refused sink is never opened.
    if (element == "fileSink") {
      EXPECT_FALSE(fs::exists(file("bad.log"))) << c.key;
    }
  }
}

TEST_F(TraceReaderTest, KindsAreReadFileStreamNetworkWhateverTheirOrder) {
  const std::string s = kReporting;
  Config config;
  config.set("deployment/sessions/messaging/qvSession|0/name", "bus");
  config.set(s + "networkSink|0/name", "net");
  config.set(s + "networkSink|0/subject", "a.b");
  // No session has this name, so the network sink is the one that fails, even though it stands
  // first in the configuration.
  config.set(s + "networkSink|0/session/name", "none");
  config.set(s + "networkSink|0/infoRole", "true");
  config.set(s + "stdioSink|0/ioName", "stderr");
  config.set(s + "stdioSink|0/infoRole", "true");
  config.set(s + "fileSink|0/name", "file");
  config.set(s + "fileSink|0/fileName", file("f.log"));
  config.set(s + "fileSink|0/infoRole", "true");
  TraceReaderFixture fixture(config);
  fixture.read(69, "/deployment/sessions/messaging");
  EXPECT_EQ("YXSDKC-0095", std::string(raisedBy([&] { fixture.readReporting(); }).getErrorCode().c_str()));
  // What came before the failing network sink stays built and mapped.
  EXPECT_EQ((std::set<std::string>{"infoRole"}), fixture.rolesOf("file"));
  EXPECT_EQ((std::set<std::string>{"infoRole"}), fixture.rolesOf("stderr"));
  EXPECT_EQ(nullptr, fixture.app().getComponentByName("net"));

  Config refused;
  refused.set(s + "stdioSink|0/ioName", "stderr");
  refused.set(s + "stdioSink|0/infoRole", "true");
  refused.set(s + "fileSink|0/name", "file");
  refused.set(s + "fileSink|0/fileName", file("g.log"));
  refused.set(s + "fileSink|0/fileCount", "0");
  // Here the file sink fails, and since files are read first, the request ends before the valid
  // stream sink is reached.
  TraceReaderFixture second(refused);
  EXPECT_EQ("YXSDKC-0040", std::string(raisedBy([&] { second.readReporting(); }).getErrorCode().c_str()));
  EXPECT_EQ(nullptr, second.app().getComponentByName("stderr"));
}

TEST_F(TraceReaderTest, AnEmptySectionOrAnotherCategoryBuildsNothing) {
  Config config;
  config.set("reporting/description", "none");
  // The element is a complete, usable file sink with a role; only its place outside the reporting
  // section keeps it from being built.
  config.set("other/fileSink|0/name", "x");
  config.set("other/fileSink|0/fileName", file("x.log"));
  config.set("other/fileSink|0/errorRole", "true");
  TraceReaderFixture fixture(config);
  fixture.readReporting();
  // This reader is called directly and is not registered, so it can live on the stack and the
  // top-level reader never deletes it.
  MTraceDeserializer reader;
  reader.setApp(&fixture.app());
  EXPECT_EQ(nullptr, reader.deserialize(fixture.source(MTraceDeserializer::M_FILE_SINK, "/other")));
  EXPECT_FALSE(reader.isDeserializable(fixture.source(MTraceDeserializer::M_FILE_SINK, "/other")));
  EXPECT_EQ(nullptr, fixture.app().getComponentByName("x"));
  EXPECT_FALSE(fs::exists(file("x.log")));
}

TEST_F(TraceReaderTest, ANetworkSinkOnAJmsSessionPublishesToItsDestination) {
  const std::string s = kReporting;
  const std::string jms = "deployment/sessions/messaging/jmsSession|0/";
  Config config;
  config.set(jms + "name", "/x/jms").set(jms + "connFactoryType", "1");
  // The process number keeps test programs that run at the same time on destinations of their own.
  config.set(jms + "providerUrl", "mem://TraceReader.Jms" + std::to_string(getpid()));
  config.set(s + "networkSink|0/name", "jmsTrace");
  config.set(s + "networkSink|0/subject", "trace.jms");
  config.set(s + "networkSink|0/session/name", "/x/jms");
  config.set(s + "networkSink|0/infoRole", "true");
  TraceReaderFixture fixture(config);
  fixture.read(69, "/deployment/sessions/messaging");
  fixture.readReporting();
  // The element is the same networkSink as before; the kind of session it names decides that a JMS
  // sink is built, with the subject as its destination.
  MJmsSink* sink = fixture.sink<MJmsSink>("jmsTrace");
  ASSERT_NE(nullptr, sink);
  EXPECT_EQ("Destination name = trace.jms", std::string(sink->getDescription().c_str()));
  EXPECT_EQ((std::set<std::string>{"infoRole"}), fixture.rolesOf("jmsTrace"));

  struct Bodies : MEventListener {
    void onEvent(const MEvent& event) override {
      const MDataEvent* data = MDataEvent::downCast(&event);
      const MTree* tree = data != nullptr ? MTree::downCast(data->getData()) : nullptr;
      const char* text = nullptr;
      unsigned length = 0;
      // The bytes are copied with their length because the text belongs to the event's data and is
      // needed after the handler returns. Events that carry no tree or no text body are ignored.
      if (tree != nullptr && tree->getTextBody(text, length)) got.emplace_back(text, length);
    }
    std::vector<std::string> got;
  } listener;
  MJmsEndpointSpec spec;
  spec.setSessionName("jms");
  // The listener names the sink's own subject as its destination, and it has to be in place before
  // the line is traced below.
  spec.setDestinationName("trace.jms");
  spec.setDeliveryMode(1);
  (new MSubscriber(fixture.app().getComponentRegistry(), "traceListener", spec, 1, 1))->addListener(&listener);
  fixture.app().getTrace()->trace("infoRole", "%s", "configured line");
  // The message is delivered by the event loop and not inside trace, so events are processed until
  // a body has arrived, for at most 100 rounds.
  for (int i = 0; i < 100 && listener.got.empty(); ++i) fixture.app().nextEvent(20);
  ASSERT_EQ(1u, listener.got.size());
  // A position of 0 means that the body starts with this field name.
  EXPECT_EQ(0u, listener.got[0].find("traceMessage=")) << listener.got[0];
  EXPECT_NE(std::string::npos, listener.got[0].find("configured line")) << listener.got[0];
}

}  // namespace
