// Transactional sessions, endpoints and control pools read from configurations: through
// the component reader from a deployment configuration, and through the configuration
// utilities from property objects, over our bus transaction library behind the spy.
#include "config/ConfigurationUtilitiesSupport.h"

#include "KovUtil/MErrorCodes.h"
#include "support/RaisedBy.h"
#include "transport/MProducer.h"
#include "transport/MPublisher.h"
#include "transport/MQvSession.h"
#include "transport/MSubscriber.h"
#include "tx/MTxControlPool.h"
#include "tx/TxSpy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using readertest::Config;
using readertest::ReaderFixture;
using testsupport::raisedBy;
using txtest::TxSpy;

namespace {

// Fills in-memory configurations with path and value pairs, has them read, and checks both the
// components that result and the calls that reached the transaction library. ReaderFixture reads a
// section at a time, so a test reads the sessions before the endpoints that name them; UtilFixture
// goes through the configuration utilities instead. Components are looked up by the last part of
// their configured name. The spy lists used here, createdWith and limitsSet, grow in call order
// and hold seconds, while the configurations give milliseconds.
const std::string kSessions = "deployment/sessions/messaging/";
const std::string kConsumers = "deployment/consumers/";
const std::string kProducers = "deployment/producers/";

// Copies the characters, so the result outlives a temporary argument, and EXPECT_EQ and find()
// work on a std::string.
std::string str(const MBasicString& s) { return s.c_str(); }

class TxConfig : public ::testing::Test {
 protected:
  // The reference below is bound while the fixture is constructed, before this runs. Sessions are
  // built only in the test bodies, so the spy is in place for each of them.
  void SetUp() override { TxSpy::install(); }
  TxSpy& spy = TxSpy::get();
};

// Writes one transactional session element. With i = 1 the keys start with
// "deployment/sessions/messaging/qvtxSession|1/", so two sessions of one configuration need
// different indexes or the second overwrites the first.
void txSession(Config& config, int i, const char* name, const char* txName) {
  const std::string at = kSessions + "qvtxSession|" + std::to_string(i) + "/";
  config.set(at + "name", name);
  config.set(at + "daemon", "inproc");
  // A null txName leaves the key out altogether, which is how the test of the missing element gets
  // its bad session.
  if (txName != nullptr) config.set(at + "txName", txName);
}

}  // namespace

// The three sessions differ in one respect each: the first sets no optional element, the second
// sets all three with a zero time limit, and the third sets only a time limit. The spy's lists can
// then be matched to them by position.
TEST_F(TxConfig, SessionElementsTheirDefaultsAndTheDefaultSession) {
  Config config;
  // The folder is not part of the component's name: this session is found below as
  // "plainDefaults", just as "timed", written without a folder, is found as "timed".
  txSession(config, 0, "/s/plainDefaults", "T1");
  txSession(config, 1, "timed", "T2");
  config.set(kSessions + "qvtxSession|1/service", "7600");
  config.set(kSessions + "qvtxSession|1/operationTimeout", "1500");
  config.set(kSessions + "qvtxSession|1/defaultTimeLimit", "0");
  txSession(config, 2, "limited", "T3");
  config.set(kSessions + "qvtxSession|2/defaultTimeLimit", "5000");
  ReaderFixture fixture(config);
  fixture.read(65, "/startup");
  fixture.read(69, "/deployment/sessions/messaging");

  MQvSession* defaults = fixture.component<MQvSession>("plainDefaults");
  MQvSession* timed = fixture.component<MQvSession>("timed");
  ASSERT_NE(nullptr, defaults);
  ASSERT_NE(nullptr, timed);
  ASSERT_NE(nullptr, fixture.component<MQvSession>("limited"));
  EXPECT_EQ(M_QVTX, defaults->getCommProtocol());
  EXPECT_EQ("T1", str(defaults->getTxName()));
  EXPECT_EQ("7600", str(timed->getService()));
  // One operation time-out per session, in element order: 1500 ms arrives as 1.5, and the two
  // sessions without the element get 60 seconds. A default time limit does not show here, as the
  // third session's 5000 leaves its entry at 60.
  EXPECT_EQ((std::vector<double>{60.0, 1.5, 60.0}), spy.copy(spy.createdWith));
  // -1 (absent) sets no default time limit; 0 does.
  EXPECT_EQ((std::vector<double>{0.0, 5.0}), spy.copy(spy.limitsSet));
  // The automatic choice of the default session looks at the other bus kinds only.
  EXPECT_EQ(nullptr, fixture.app().getComponentRegistry()->getDefaultMQvSession());

  // Named in the start-up record, a transactional session is the default.
  Config named;
  txSession(named, 0, "tx", "T");
  // Given with a folder although the element says just "tx"; the two still have to meet.
  named.set("startup/defaultSession", "/s/tx");
  ReaderFixture second(named);
  // The start-up record is read while no session exists yet, so the default can only be settled
  // once the session with that name is built.
  second.read(65, "/startup");
  second.read(69, "/deployment/sessions/messaging");
  EXPECT_EQ(second.component<MQvSession>("tx"), second.app().getComponentRegistry()->getDefaultMQvSession());
}

// Two kinds of failure: an element that lacks a required value, and an endpoint whose session is
// of the wrong kind. Both times what was read earlier stays and the failing element leaves no
// component.
TEST_F(TxConfig, KindsAreReadInTheirOrderAndABadElementBuildsNothing) {
  Config config;
  config.set(kSessions + "qvSession|0/name", "plain");
  config.set(kSessions + "qvSession|0/daemon", "inproc");
  txSession(config, 0, "noName", nullptr);
  ReaderFixture fixture(config);
  // The exception ends the read of the whole section, and raisedBy returns it so that its code and
  // its text can be checked separately.
  const MException missing = raisedBy([&] { fixture.read(69, "/deployment/sessions/messaging"); });
  EXPECT_STREQ("YXSDKC-0040", missing.getErrorCode().c_str());
  EXPECT_NE(std::string::npos, str(missing.getDescription(0)).find("txName"));
  // The plain kind came first; the transactional element left nothing.
  EXPECT_NE(nullptr, fixture.component<MQvSession>("plain"));
  EXPECT_EQ(nullptr, fixture.app().getComponentByName("noName"));
  // An empty list means the missing name was noticed before the transaction library was asked for
  // anything.
  EXPECT_TRUE(spy.copy(spy.createdWith).empty());

  // Endpoints of the transactional kinds on a plain session fail as they are built,
  // after the plain kinds before them.
  Config endpoints;
  endpoints.set(kSessions + "qvSession|0/name", "plain");
  endpoints.set(kSessions + "qvSession|0/daemon", "inproc");
  // One plain and one transactional element for each section, all four on the plain session, so
  // that only the endpoint's kind decides whether it can be built.
  for (const std::string& kind : {kConsumers + "qvSubscriber|0/", kConsumers + "qvtxSubscriber|0/",
                                  kProducers + "qvPublisher|0/", kProducers + "qvtxPublisher|0/"}) {
    // The length of the path keeps the plain names apart: the subscriber's path has 36 characters
    // and the publisher's 35, giving "plain36" and "plain35". Both transactional endpoints can
    // share "tx" because neither is ever registered.
    endpoints.set(kind + "name", kind.find("tx") == std::string::npos ? "plain" + std::to_string(kind.size()) : "tx");
    endpoints.set(kind + "subject", "a.b");
    endpoints.set(kind + "session/name", "plain");
  }
  ReaderFixture second(endpoints);
  second.read(69, "/deployment/sessions/messaging");
  for (const char* section : {"/deployment/consumers", "/deployment/producers"}) {
    // Index 12 is the first letter after "/deployment/", so 'c' selects 70 for the consumers and
    // the producers get 71.
    const MException e = raisedBy([&] { second.read(section[12] == 'c' ? 70 : 71, section); });
    EXPECT_STREQ("YXSDKC-0094", e.getErrorCode().c_str()) << section;
  }
  EXPECT_EQ(nullptr, second.app().getComponentByName("tx"));
}

// The publishers name the same session once with its folder and once without, and both forms must
// resolve. They differ otherwise only in messageTimeout.
TEST_F(TxConfig, TransactionalEndpointsAndThePublishersTimeLimit) {
  Config config;
  txSession(config, 0, "tx", "T");
  config.set(kProducers + "qvtxPublisher|0/name", "timed");
  config.set(kProducers + "qvtxPublisher|0/subject", "a.b");
  config.set(kProducers + "qvtxPublisher|0/session/name", "/s/tx");
  config.set(kProducers + "qvtxPublisher|0/messageTimeout", "3000");
  config.set(kProducers + "qvtxPublisher|1/name", "untimed");
  config.set(kProducers + "qvtxPublisher|1/subject", "a.b");
  config.set(kProducers + "qvtxPublisher|1/session/name", "tx");
  config.set(kConsumers + "qvtxSubscriber|0/name", "in");
  config.set(kConsumers + "qvtxSubscriber|0/subject", "a.b");
  config.set(kConsumers + "qvtxSubscriber|0/session/name", "tx");
  ReaderFixture fixture(config);
  fixture.readAll();
  MPublisher* timed = fixture.component<MPublisher>("timed");
  MPublisher* untimed = fixture.component<MPublisher>("untimed");
  MSubscriber* in = fixture.component<MSubscriber>("in");
  ASSERT_NE(nullptr, timed);
  ASSERT_NE(nullptr, untimed);
  ASSERT_NE(nullptr, in);
  EXPECT_EQ(4, timed->getProtocol());
  // The 3000 ms of messageTimeout become 3.0 seconds on the producer; without the element the
  // limit stays 0.0.
  EXPECT_DOUBLE_EQ(3.0, timed->getProducer()->getTxTimeLimit());
  EXPECT_DOUBLE_EQ(0.0, untimed->getProducer()->getTxTimeLimit());
  EXPECT_EQ(4, in->getProtocol());
}

// Each row is one pool element and its expected outcome: a pool, silently no pool, or an
// exception.
TEST_F(TxConfig, ControlPoolsByTheirType) {
  struct Case {
    const char* name;
    const char* type;
    const char* maxControls;  // null: absent
    const char* table;        // null: absent
    int kind;                 // 0: no pool; -1: an error
    // Compared only for rows that expect a pool; the others carry 0 as a filler.
    unsigned int controls;
  };
  // The type is taken from the last part of a path and its case matters, so "simple_control"
  // counts as unknown and is skipped without an error. The simple and ODBC types must be given
  // their size, and ODBC its table as well, while the null, XA and MTS types come out with one
  // control when no size is given.
  const std::vector<Case> cases = {
      {"simple", "SIMPLE_CONTROL", "5", nullptr, SIMPLE_CONTROL, 5},
      {"byPath", "/kovra/public/tx/SIMPLE_CONTROL", "2", nullptr, SIMPLE_CONTROL, 2},
      {"lower", "simple_control", "5", nullptr, 0, 0},
      {"unknown", "OTHER", nullptr, nullptr, 0, 0},
      {"null", "NULL_CONTROL", nullptr, nullptr, NULL_CONTROL, 1},
      {"xa", "XA_CONTROL", nullptr, nullptr, XA_CONTROL, 1},
      {"mts", "MTS_CONTROL", nullptr, nullptr, MTS_CONTROL, 1},
      {"odbc", "ODBC_CONTROL", "3", "txids", ODBC_CONTROL, 3},
      {"simpleWithout", "SIMPLE_CONTROL", nullptr, nullptr, -1, 0},
      {"odbcWithout", "ODBC_CONTROL", "3", nullptr, -1, 0},
      {"negative", "SIMPLE_CONTROL", "-1", nullptr, -1, 0},
  };
  // A new configuration and application for each row, so a pool left by an earlier row cannot
  // satisfy the lookup.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    config.set("txControls/txControlPool|0/name", std::string("/pools/") + c.name);
    config.set("txControls/txControlPool|0/controlType", c.type);
    if (c.maxControls != nullptr) config.set("txControls/txControlPool|0/maxControls", c.maxControls);
    if (c.table != nullptr) config.set("txControls/txControlPool|0/transactionIdTable", c.table);
    ReaderFixture fixture(config);
    if (c.kind == -1) {
      // Any exception will do, since the rows fail for different reasons; what matters besides is
      // that no half-made pool stays registered.
      EXPECT_ANY_THROW(fixture.read(122, "/txControls"));
      EXPECT_EQ(nullptr, fixture.app().getComponentByName(c.name));
      continue;
    }
    // Also run for the unknown types, where an exception would fail the test: skipping them has to
    // be quiet.
    fixture.read(122, "/txControls");
    MTxControlPool* pool = fixture.component<MTxControlPool>(c.name);
    if (c.kind == 0) {
      EXPECT_EQ(nullptr, pool);
      continue;
    }
    ASSERT_NE(nullptr, pool);
    EXPECT_EQ(c.kind, pool->getControlType());
    EXPECT_EQ(c.controls, pool->getMaxControls());
  }
}

// The steps build on each other, because createdWith accumulates: first the session object T, then
// the shared session of the matching endpoints, and last an endpoint that brings in its own
// session.
TEST_F(TxConfig, PropertyObjectsOfTheConfigurationUtilities) {
  Config config;
  config.set("sessions/T/objectType", "session.QVTX");
  config.set("sessions/T/name", "/sessions/T");
  config.set("sessions/T/daemon", "inproc");
  config.set("sessions/T/txName", "TXT");
  config.set("sessions/T/defaultTimeLimit", "5000");
  config.set("e/pub/objectType", "endpoint.QVTXPublisher");
  config.set("e/pub/name", "pub");
  config.set("e/pub/subject", "tx.b");
  config.set("e/pub/session/name", "/sessions/M");
  config.set("e/pub/session/objectType", "session.QVTX");
  config.set("e/pub/session/daemon", "inproc");
  config.set("e/pub/session/txName", "MTX");
  config.set("e/sub/objectType", "endpoint.QVTXSubscriber");
  config.set("e/sub/name", "sub");
  config.set("e/sub/subject", "tx.c");
  config.set("e/sub/session/name", "/sessions/M");
  config.set("e/sub/session/objectType", "session.QVTX");
  config.set("e/sub/session/daemon", "inproc");
  config.set("e/sub/session/txName", "MTX");
  // A session named by the full path of its folder, for an endpoint loaded from a folder.
  const std::string tree = "/utilities/Config" + std::to_string(utiltest::UtilFixture::peekNext());
  config.set("other/L/objectType", "session.QVTX");
  config.set("other/L/name", tree + "/other/L");
  config.set("other/L/daemon", "inproc");
  config.set("other/L/txName", "LTX");
  config.set("e/load/objectType", "endpoint.QVTXSubscriber");
  config.set("e/load/name", "load");
  config.set("e/load/subject", "tx.d");
  config.set("e/load/session/name", tree + "/other/L");
  config.set("e/load/session/objectType", "session.QVTX");
  // Takes the number that peekNext announced above. Another fixture made in between would shift
  // it, and the paths already written into the configuration would point to a different tree.
  utiltest::UtilFixture fixture(config);
  MConfigurationUtilities& u = *fixture.utilities;

  // A session object: its "/defaultTimeLimit" is the operation time-out.
  u.loadComponents("/sessions");
  MQvSession* t = fixture.component<MQvSession>("T");
  ASSERT_NE(nullptr, t);
  EXPECT_EQ(M_QVTX, t->getCommProtocol());
  EXPECT_EQ("TXT", str(t->getTxName()));
  EXPECT_EQ((std::vector<double>{5.0}), spy.copy(spy.createdWith));
  EXPECT_TRUE(spy.copy(spy.limitsSet).empty());

  // Matching endpoints share one "_sdk" session, made the first time.
  MSubscriber* matchingSub = MSubscriber::downCast(u.createMatchingEndpoint("/e/pub", fixture.tree(), ""));
  // The matching endpoint is the opposite kind: the publisher's object gave a subscriber, and the
  // subscriber's object gives a publisher.
  MPublisher* matchingPub = MPublisher::downCast(u.createMatchingEndpoint("/e/sub", fixture.tree(), ""));
  ASSERT_NE(nullptr, matchingSub);
  ASSERT_NE(nullptr, matchingPub);
  MQvSession* matching = fixture.component<MQvSession>("M_sdk");
  ASSERT_NE(nullptr, matching);
  EXPECT_EQ(matching, matchingSub->getSession());
  EXPECT_EQ(matching, matchingPub->getSession());
  EXPECT_EQ(4, matchingSub->getProtocol());
  EXPECT_EQ(4, matchingPub->getProtocol());
  EXPECT_EQ("MTX_sdk", str(matching->getTxName()));
  // Just one entry was added for two endpoints, which shows that the second reused the session. It
  // is 60.0 because M sets no time limit, while the 5.0 is still that of T.
  EXPECT_EQ((std::vector<double>{5.0, 60.0}), spy.copy(spy.createdWith));

  // A folder's transactional endpoint loads the session it names first.
  u.loadComponents("/e/load");
  MSubscriber* load = fixture.component<MSubscriber>("load");
  ASSERT_NE(nullptr, load);
  EXPECT_EQ(4, load->getProtocol());
  MQvSession* l = fixture.component<MQvSession>("L");
  ASSERT_NE(nullptr, l);
  EXPECT_EQ(l, load->getMQvSession());
  EXPECT_EQ("LTX", str(l->getTxName()));

  // Pools from arguments.
  EXPECT_EQ(SIMPLE_CONTROL, u.createTxControlPool("p1", 4u)->getControlType());
  // The arguments decide the type: a name and a size make a simple pool, a table between them
  // makes an ODBC pool, and a name alone makes a null pool.
  EXPECT_EQ(ODBC_CONTROL, u.createTxControlPool("p2", "txids", 4u)->getControlType());
  EXPECT_EQ(NULL_CONTROL, u.createTxControlPool("p3")->getControlType());
}
