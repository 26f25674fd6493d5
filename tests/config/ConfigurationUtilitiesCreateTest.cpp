// The configuration utilities: construction, default properties and the components built
// from plain arguments on a started application over the in-process bus.
#include "KovUtil/MException.h"
#include "app/MTimer.h"
#include "config/ConfigurationUtilitiesSupport.h"
#include "support/MapProperties.h"
#include "support/RaisedBy.h"
#include "trace/MFileSink.h"
#include "trace/MQvSink.h"
#include "trace/MStdioSink.h"
#include "trace/MTrace.h"
#include "transport/MPublisher.h"
#include "transport/MQvSession.h"
#include "transport/MRpcClient.h"
#include "transport/MRpcServer.h"
#include "transport/MSubscriber.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using testsupport::raisedBy;
using utiltest::BodyApp;
using utiltest::CountingBody;
using utiltest::UtilFixture;
using utiltest::code;
using utiltest::text;


// Follows one default tree through its whole life: an error while neither side has one, then the
// application's, then one of its own. On the way it shows that the second utilities object on an
// application makes no second set of readers.
TEST(ConfigurationUtilities, ReadersAreMadeOnceAndDefaultPropertiesFallBackToTheApplications) {
  MAppProperties properties;
  // The application owns the body once built on it; the raw pointer is kept to read the made
  // counter and to switch configProperties under the running utilities.
  CountingBody* body = new CountingBody(&properties);
  BodyApp app(body);

  MConfigurationUtilities first(&app);
  EXPECT_EQ(1, body->made);
  MConfigurationUtilities second(&app);
  EXPECT_EQ(1, body->made);

  // Neither its own tree nor the application's: the error on every call.
  for (int call = 0; call < 2; ++call) {
    // A failed call leaves nothing behind: the same object returns a tree further down, as soon as
    // the application has one.
    const MException none = raisedBy([&] { first.getDefaultProperties(); });
    EXPECT_EQ("YXSDKC-0148", code(none));
    EXPECT_EQ("Unable to retrieve default MProperties for creation of components :", text(none));
    EXPECT_EQ("S/MConfigurationUtilities", std::string(none.getFileName().c_str()));
  }

  // The application's tree is taken and kept, even when the application changes its own.
  MapProperties configured("/a");
  MapProperties later("/b");
  body->configProperties = &configured;
  EXPECT_EQ(&configured, first.getDefaultProperties());
  body->configProperties = &later;
  EXPECT_EQ(&configured, first.getDefaultProperties());

  // A tree given wins; null given falls back to the application's again.
  MapProperties own("/own");
  EXPECT_EQ(&own, first.setDefaultProperties(&own));
  EXPECT_EQ(&own, first.getDefaultProperties());
  // The setter hands back its argument, null here, and also drops the tree kept earlier. The next
  // read therefore gives later, the application's tree of that moment, and not configured, which
  // was taken first.
  EXPECT_EQ(nullptr, first.setDefaultProperties(nullptr));
  EXPECT_EQ(&later, first.getDefaultProperties());

  // The application still offers later at this point, so getting own back shows that a tree given
  // to the constructor comes first.
  MConfigurationUtilities given(&app, &own);
  EXPECT_EQ(&own, given.getDefaultProperties());
}

// The properties are filled in but the application is never started. The constructor itself
// raises, so no utilities object comes into being that would fail only on a later call.
TEST(ConfigurationUtilities, AnApplicationBeforeItsStartHasNoReadersToRegisterWith) {
  MAppProperties properties;
  apptest::fillValid(properties);
  apptest::TestApp app(&properties);
  EXPECT_EQ("YXSDKC-0079", code(raisedBy([&] { MConfigurationUtilities early(&app); })));
}

TEST(ConfigurationUtilities, AStartedApplicationKeepsItsReaders) {
  UtilFixture fixture{readertest::Config()};
  // The fixture already holds a utilities object, so again is a second one and has to leave the
  // reader pointer as it found it.
  MConfigDeserializer* readers = fixture.app().getConfigDeserializer();
  MConfigurationUtilities again(&fixture.app());
  EXPECT_EQ(readers, fixture.app().getConfigDeserializer());
  // Without a tree of its own it takes the application's configuration properties.
  EXPECT_EQ(fixture.app().getConfigProperties(), again.getDefaultProperties());
}

// Makes one session of each protocol first, then endpoints and a timer that find those sessions by
// their registered names, and last the calls that must be refused.
TEST(ConfigurationUtilities, SessionsEndpointsAndTimersAreRegisteredUnderTheirNames) {
  UtilFixture fixture{readertest::Config()};
  MConfigurationUtilities& u = *fixture.utilities;

  MQvSession* plain = u.createQvSession("plain", "", "", "");
  // The 5000 in the eighth place is the time limit read back below as getCmTimeLimit.
  MQvSession* certified = u.createQvCmSession("cert", "", "", "", "CERT.NAME", "", 0, 5000, "");
  // The five numbers differ so that a swapped pair would show: 3 and 4 come back as worker weight
  // and tasks, 5 as scheduler weight, 1500 as heartbeat and 3500 as activation.
  MQvSession* queue = u.createQvCmqSession("queue", "", "", "", "QUEUE", 3, 4, 5, 1500, 3500);
  // Comparing pointers shows that the object returned is the very one the application holds under
  // the name, not a copy.
  EXPECT_EQ(plain, fixture.component<MQvSession>("plain"));
  EXPECT_EQ(M_QV, plain->getCommProtocol());
  EXPECT_EQ(certified, fixture.component<MQvSession>("cert"));
  EXPECT_EQ(M_QVCM, certified->getCommProtocol());
  EXPECT_STREQ("CERT.NAME", certified->getCmName().c_str());
  EXPECT_EQ(5000ul, certified->getCmTimeLimit());
  EXPECT_EQ(queue, fixture.component<MQvSession>("queue"));
  EXPECT_EQ(M_QVCMQ, queue->getCommProtocol());
  EXPECT_EQ(3u, queue->getWorkerWeight());
  EXPECT_EQ(4u, queue->getWorkerTasks());
  EXPECT_EQ(5u, queue->getSchedulerWeight());
  EXPECT_EQ(1500ul, queue->getSchedulerHeartbeat());
  EXPECT_EQ(3500ul, queue->getSchedulerActivation());

  // An endpoint takes its session by name, so the sessions above must exist by now, and the
  // protocol passed along is that of the session named.
  MPublisher* publisher = u.createPublisher("pub", "cert", M_QVCM, "a.b", 0);
  MSubscriber* subscriber = u.createSubscriber("sub", "plain", M_QV, "a.c", 250, 1);
  MRpcClient* client = u.createRpcClient("client", "plain", M_QV, "a.d", 1000, 0);
  MRpcServer* server = u.createRpcServer("server", "queue", M_QVCMQ, "a.e", 1);
  MTimer* timer = u.createTimer("tick", "plain", 100, 1, 0);
  EXPECT_EQ(publisher, fixture.component<MPublisher>("pub"));
  EXPECT_EQ(certified, publisher->getSession());
  EXPECT_EQ(subscriber, fixture.component<MSubscriber>("sub"));
  EXPECT_EQ(plain, subscriber->getSession());
  EXPECT_EQ(client, fixture.component<MRpcClient>("client"));
  EXPECT_EQ(server, fixture.component<MRpcServer>("server"));
  EXPECT_EQ(timer, fixture.component<MTimer>("tick"));

  // The constructors' errors pass unchanged and register nothing.
  const int before = fixture.app().getComponentCount();
  const struct {
    const char* what;
    // Each lambda has a type of its own; std::function lets them share one array and drops the
    // pointers they return.
    std::function<void()> call;
  } refused[] = {
      {"certified session under a taken name", [&] { u.createQvCmSession("plain", "", "", "", "C2", "", 0, 0, ""); }},
      {"publisher on a missing session", [&] { u.createPublisher("p2", "none", M_QV, "x", 0); }},
      {"timer on a missing session", [&] { u.createTimer("t2", "none", 100, 1, 0); }},
      {"subscriber under a taken name", [&] { u.createSubscriber("pub", "plain", M_QV, "x", 0, 0); }},
  };
  for (const auto& row : refused) {
    // Here it only matters that some error comes. The count is compared after every row, so a
    // component left behind is reported with the row that made it.
    EXPECT_FALSE(code(raisedBy(row.call)).empty()) << row.what;
    EXPECT_EQ(before, fixture.app().getComponentCount()) << row.what;
  }
  // The first refused row again, this time for its code: plain is already a session, and its
  // protocol below shows that the failed call did not turn it into a certified one.
  const MException taken = raisedBy([&] { u.createQvCmSession("plain", "", "", "", "C3", "", 0, 0, ""); });
  EXPECT_EQ("YXSDKC-0081", code(taken));
  EXPECT_EQ(M_QV, plain->getCommProtocol());
}

// Creates each kind of sink, looks it up by its name, and reads one file back once the application
// is gone.
TEST(ConfigurationUtilities, SinksTakeTheSinkNameFirst) {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char name[] = "/tmp/utilsinksXXXXXX";
  const fs::path dir = mkdtemp(name);
  {
    // The inner block ends the fixture, and the application with it, before the log is read and
    // the directory removed.
    UtilFixture fixture{readertest::Config()};
    MConfigurationUtilities& u = *fixture.utilities;
    const std::string sizeOnly = (dir / "size.log").string();
    const std::string timed = (dir / "timed.log").string();

    // Five arguments are enough here; timedSink passes two more, the encoding and a final flag.
    MFileSink* sink = u.createFileSink("sizeSink", sizeOnly.c_str(), 10000, 2, 0);
    // The lookup returns a general component, so the cast goes in two steps, to the sink base and
    // from there to the file sink.
    EXPECT_EQ(sink, MFileSink::downCast(MSink::downCast(fixture.app().getComponentByName("sizeSink"))));
    EXPECT_STREQ(sizeOnly.c_str(), sink->getFileName().c_str());
    sink->write("first line");
    MFileSink* rotating = u.createFileSink("timedSink", timed.c_str(), 10000, 2, 3600, "UTF-8", 1);
    EXPECT_EQ(rotating, MFileSink::downCast(MSink::downCast(fixture.app().getComponentByName("timedSink"))));
    // Nothing has been written to this sink, so the file comes from creating it.
    EXPECT_TRUE(fs::exists(timed));

    // The bus sink names its session, which therefore has to be registered before it.
    u.createQvSession("bus", "", "", "");
    MQvSink* bus = u.createQvSink("busSink", "bus", "trace.subject");
    EXPECT_STREQ("trace.subject", bus->getSubjectName().c_str());
    // The stream comes before the name in this call.
    MStdioSink* out = u.createStdioSink(stdout, "outSink");
    EXPECT_EQ(out, MStdioSink::downCast(MSink::downCast(fixture.app().getComponentByName("outSink"))));

    // A file that cannot be opened: the sink's own error, nothing registered.
    const MException unopened =
        raisedBy([&] { u.createFileSink("badSink", (dir / "missing" / "x.log").string().c_str(), 100, 1, 0); });
    // The directory missing was never made below dir, so there is no place to create x.log in.
    EXPECT_EQ("YXSDKC-0118", code(unopened));
    EXPECT_EQ(nullptr, fixture.app().getComponentByName("badSink"));
  }
  std::ifstream written(dir / "size.log");
  std::stringstream content;
  content << written.rdbuf();
  // Searched for rather than compared whole, so that anything the sink writes around the text does
  // not matter.
  EXPECT_NE(std::string::npos, content.str().find("first line"));
  fs::remove_all(dir);
}

}  // namespace
