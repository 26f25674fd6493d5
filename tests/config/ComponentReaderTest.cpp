// The component reader over configurations kept in a repository instance: requests of
// each category, the start-up record, sessions with their login data and default, the
// endpoints with their keys, plug-ins, timers, trace lines and advisory subscriptions.
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "app/MPlugin.h"
#include "app/MTimer.h"
#include "config/ComponentReaderSupport.h"
#include "kovqvcm.h"
#include "repo/HttpsRequestManager.h"
#include "support/RaisedBy.h"
#include "trace/MAdvisory.h"
#include "trace/MAdvisoryEvent.h"
#include "trace/MAdvisoryListener.h"
#include "trace/MSink.h"
#include "trace/MTrace.h"
#include "transport/MConsumer.h"
#include "transport/MProducer.h"
#include "transport/MPublisher.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MQvSession.h"
#include "transport/MQvSslConnectionSpec.h"
#include "transport/MRpcClient.h"
#include "transport/MRpcServer.h"
#include "transport/MSubscriber.h"
#include "transport/MTransformationPlugin.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// What the kit hands the certified layer, seen on the way: the program exports these, so
// the kit's calls reach them first, and they pass each call on to the bus library.
namespace {
// Holds the last value passed for each transport, in seconds. Reading a transport that is not in
// the map with [] gives 0.0, which a test can't tell from a call that passed zero.
std::map<unsigned int, double> g_completeTimes;          // by certified transport
// Names are appended in call order and stay for the life of the program, across tests. A test that
// compares a whole list therefore clears the map before it reads its configuration.
std::map<unsigned int, std::vector<std::string>> g_preRegistered;  // listener names by transport
}  // namespace

// Has the exact name and signature of the library's function, so that the dynamic linker binds the
// kit's calls to this one. It notes the value, then hands the call on and returns the library's
// own status.
extern "C" kovqv_status kovqvcmTransport_SetCompleteTime(kovqvcmTransport transport, double seconds) {
  using Real = kovqv_status (*)(kovqvcmTransport, double);
  // RTLD_NEXT finds the next definition after this one in the search order. A lookup by plain name
  // could find this function again and recurse without end. The static keeps the address after the
  // first call.
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "kovqvcmTransport_SetCompleteTime"));
  g_completeTimes[transport] = seconds;
  return real(transport, seconds);
}

// Works like the function above for listeners registered in advance. Only the listener's name is
// recorded; the subject is passed on without being noted.
extern "C" kovqv_status kovqvcmTransport_AddListener(kovqvcmTransport transport, const char* listener,
                                                    const char* subject) {
  using Real = kovqv_status (*)(kovqvcmTransport, const char*, const char*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "kovqvcmTransport_AddListener"));
  // The name is copied into a std::string, so the record doesn't depend on how long the caller
  // keeps its text. A null listener is not allowed here.
  g_preRegistered[transport].push_back(listener);
  return real(transport, listener, subject);
}

namespace {

using readertest::Config;
using readertest::ReaderFixture;
using readertest::TempFile;
using testsupport::raisedBy;

// These prefixes end in a slash so an element name can be added directly. The paths given to the
// fixture's read start with a slash instead and have none at the end.
const char kSessions[] = "deployment/sessions/messaging/";
const char kConsumers[] = "deployment/consumers/";
const char kProducers[] = "deployment/producers/";

// Both helpers return std::string so that gtest compares contents, not addresses, and prints the
// text when a check fails.
std::string code(const MException& e) { return e.getErrorCode().c_str(); }
std::string text(const MException& e) { return e.getDescription(0).c_str(); }

// Copies the names in list order. A null list and an empty one both give an empty vector, so tests
// that care about the difference compare the pointer with nullptr first.
std::vector<std::string> strings(const MList<MBasicString>* list) {
  std::vector<std::string> out;
  if (list != nullptr) {
    for (const MBasicString& s : *list) out.push_back(s.c_str());
  }
  return out;
}

// The keys every distributed-queue session element needs.
void queueSession(Config& config, const std::string& element, const char* name) {
  // The element path comes without a slash at its end, for example
  // "deployment/sessions/messaging/qvCmqSession|0", and each key adds its own.
  config.set(element + "/name", name);
  config.set(element + "/cmqName", "QUEUE");
  config.set(element + "/schedulerWeight", "1");
  config.set(element + "/schedulerHeartbeat", "1000");
  config.set(element + "/schedulerActivation", "3000");
}

// A certified session element; without `requireOld` it lacks a required key.
void certifiedSession(Config& config, const std::string& element, const char* name, const char* requireOld) {
  config.set(element + "/name", name);
  config.set(element + "/cmName", "CERT");
  // With null the key is left out altogether, which the reader answers with YXSDKC-0040. An empty
  // string would instead write the key with an empty value.
  if (requireOld != nullptr) config.set(element + "/requireOldMessages", requireOld);
}

// An endpoint element with its name, session and subject.
void endpoint(Config& config, const std::string& element, const char* name, const char* session,
              const char* subject) {
  // Name and session may be given as paths such as "/x/s0" and "/y/bus". The components are then
  // found under the last segment, so the folder of a session reference need not match the one in
  // the session's own name.
  config.set(element + "/name", name);
  config.set(element + "/session/name", session);
  config.set(element + "/subject", subject);
}

// Sends requests of several categories over a configuration with only transactional elements. The
// component count shows that the start-up record is the single component they leave behind.
TEST(ComponentReader, AnswersItsCategoriesAndBuildsNothingForTransactionalOrUnknownKinds) {
  Config config;
  config.set(std::string(kSessions) + "qvtxSession|0/name", "tx");
  config.set(std::string(kProducers) + "qvtxPublisher|0/name", "txp");
  config.set(std::string(kConsumers) + "qvtxSubscriber|0/name", "txs");
  config.set(std::string(kConsumers) + "qvtxSubscriber|0/property|0/name", "k");
  config.set(std::string(kConsumers) + "qvtxSubscriber|0/property|0/value", "v");
  config.set("txControls/txControlPool|0/name", "pool");
  ReaderFixture fixture(config);
  // The fixture has already deleted the record made by the application's own start, so the record
  // read next counts as one new component.
  const int before = fixture.app().getComponentCount();

  MObject* startUp = fixture.read(65, "/startup");
  ASSERT_NE(nullptr, startUp);
  EXPECT_EQ(startUp, fixture.app().getComponentByName("^StartUpComponent^"));
  // The record of the first request still holds its reserved name, so a second request for the
  // same section is refused.
  const MException second = raisedBy([&] { fixture.read(65, "/startup"); });
  EXPECT_EQ("YXSDKC-0081", code(second));

  for (const auto& request : std::vector<std::pair<unsigned int, const char*>>{
           {122, "/txControls"}, {69, "/deployment/sessions/messaging"}, {70, "/deployment/consumers"},
           {71, "/deployment/producers"}, {140, "/deployment"}, {200, "/deployment/transformationPlugin"}}) {
    EXPECT_EQ(nullptr, fixture.read(request.first, request.second)) << request.first;
  }
  // One more than before is the start-up record; the session, publisher, subscriber and pool
  // elements added nothing.
  EXPECT_EQ(before + 1, fixture.app().getComponentCount());

  MComponentDeserializer& reader = *fixture.reader;
  for (unsigned int category : {65u, 69u, 70u, 71u, 72u, 73u, 74u, 75u, 122u, 200u, 140u}) {
    EXPECT_TRUE(reader.isDeserializable(fixture.source(category, ""))) << category;
  }
  // Category 117, the advisories, is not one of this reader's. The fixture's readAll still sends
  // it, because it goes through the top-level reader, which can pass it to another reader.
  for (unsigned int category : {76u, 79u, 84u, 90u, 117u}) {
    EXPECT_FALSE(reader.isDeserializable(fixture.source(category, ""))) << category;
  }
  // Reading single kinds outside a request needs the context that a request would set up: first
  // the manager for the source, then the full path of the element, starting with the document
  // name. The pop at the end balances the push.
  const MPropertySource consumers = fixture.source(70, "");
  reader.createContextMgr(consumers);
  reader.pushContext(MBasicString((fixture.doc() + "/deployment/consumers/qvtxSubscriber|0").c_str()));
  // These kinds build nothing even with a transactional subscriber element as the current context.
  for (unsigned int kind : {84u, 119u, 120u, 121u, 122u, 69u}) EXPECT_EQ(nullptr, reader.readAny(kind)) << kind;
  // A property read outside a plug-in is read and dropped.
  EXPECT_EQ(nullptr, reader.readNthOf(MComponentDeserializer::M_PROPERTY, 0));
  reader.popContext();

  // A copy has no application: a request is refused before anything is read.
  std::unique_ptr<MComponentDeserializer> copy(reader.clone());
  // The copy is tried on a section that the original has read without trouble, so the error comes
  // from the missing application and not from the content.
  const MException refused = raisedBy([&] { copy->deserialize(fixture.source(65, "/startup")); });
  EXPECT_EQ("YXSDKC-0079", code(refused)) << text(refused);
}

// The first block reads an empty configuration to see the defaults. The rest reads a section with
// one bad entry, to see which values are kept, which entry wins and where reading ends.
TEST(ComponentReader, StartUpRecordDefaultsStatesAndErrors) {
  {
    // The braces matter: with parentheses, this line would declare a function that takes a
    // function returning a Config, and no fixture would be made.
    ReaderFixture fixture{Config()};
    MStartUp* record = MStartUp::downCast(static_cast<MComponent*>(fixture.read(65, "/startup")));
    ASSERT_NE(nullptr, record);
    EXPECT_TRUE(record->shouldDisplayBanner());
    EXPECT_STREQ("yxQvMsg", record->getWireformatDefault().c_str());
    EXPECT_STREQ("none", record->getStartupDefault().c_str());
    EXPECT_STREQ("", record->getDefaultSessionName().c_str());
    EXPECT_STREQ("M_DEFAULT_VREK_SESSION", record->getDefaultMicroAgentSession().c_str());
    EXPECT_TRUE(record->hasStdMicroAgent());
    EXPECT_TRUE(record->hasClassMicroAgent());
    EXPECT_STREQ("COM.KOVRA.ADAPTER", record->getStdMicroAgentName().c_str());
    // The last part is the application name, which the fixture sets to its host document name, and
    // not the name of the document being read.
    EXPECT_EQ(std::string("COM.KOVRA.ADAPTER.") + ReaderFixture::kHostDoc,
              record->getClassMicroAgentName().c_str());
    EXPECT_EQ(10000u, record->getVrekStdMethodTimeOut());
    EXPECT_EQ(10000u, record->getVrekClassMethodTimeOut());
    // A component without an entry of its own gets the default state, here "none".
    EXPECT_STREQ("none", record->getComponentStartupState("anything").c_str());
  }
  Config config;
  config.set("startup/banner", "false");
  // The default state is not checked against known words: "sometimes" is taken as it stands and
  // comes back below for "never".
  config.set("startup/defaultStartup", "sometimes");
  config.set("startup/defaultSession", "/x/y/S");
  config.set("startup/defaultMicroAgentSession", "/x/V");
  config.set("startup/stdMicroAgentTimeout", "2500");
  // This entry and the next name the same component once the path is cut to its last segment. The
  // later one wins, so "sub1" ends as active.
  config.set("startup/startComponent|0/name", "/x/sub1");
  config.set("startup/startComponent|0/state", "inactive");
  config.set("startup/startComponent|1/name", "sub1");
  config.set("startup/startComponent|1/state", "active");
  config.set("startup/startComponent|2/name", "t1");
  // States are compared with case: "Active" is not "active" and raises the error. The entry after
  // it is then not reached.
  config.set("startup/startComponent|2/state", "Active");
  config.set("startup/startComponent|3/name", "never");
  config.set("startup/startComponent|3/state", "active");
  ReaderFixture fixture(config);
  const MException raised = raisedBy([&] { fixture.read(65, "/startup"); });
  EXPECT_EQ("YXSDKC-0062", code(raised));
  // The message gives the full path of the bad entry with its value, so a user can find the row in
  // the configuration.
  EXPECT_NE(std::string::npos, text(raised).find(fixture.doc() + "/startup/startComponent|2/state=Active"))
      << text(raised);
  EXPECT_EQ("S/MComponentDeserializer", std::string(raised.getFileName().c_str()));
  // The record stays with what was read before the bad entry.
  const MStartUp* record = fixture.app().getStartUp();
  ASSERT_NE(nullptr, record);
  EXPECT_FALSE(record->shouldDisplayBanner());
  EXPECT_STREQ("S", record->getDefaultSessionName().c_str());
  EXPECT_STREQ("V", record->getDefaultMicroAgentSession().c_str());
  EXPECT_EQ(2500u, record->getVrekStdMethodTimeOut());
  EXPECT_STREQ("active", record->getComponentStartupState("sub1").c_str());
  // Entry 3 would have made this component active. The default comes back instead, which shows
  // that reading ended at entry 2.
  EXPECT_STREQ("sometimes", record->getComponentStartupState("never").c_str());
}

// Sessions of every bus kind, read kind by kind with their own settings.
TEST(ComponentReader, SessionsOfEachKindGetTheirSettings) {
  Config config;
  const std::string s = kSessions;
  // The elements are written as queue, certified and plain sessions, the reverse of the order in
  // which the reader takes them, so the results can't depend on the order in the document.
  config.set(s + "qvCmqSession|0/name", "/q/Q1");
  config.set(s + "qvCmqSession|0/cmqName", "QUEUE");
  config.set(s + "qvCmqSession|0/schedulerWeight", "65537");
  config.set(s + "qvCmqSession|0/schedulerHeartbeat", "1000");
  config.set(s + "qvCmqSession|0/schedulerActivation", "3000");
  config.set(s + "qvCmqSession|0/listenerWeight", "4");
  config.set(s + "qvCmqSession|0/workerTasks", "7");
  config.set(s + "qvCmqSession|0/completeTime", "2500");
  config.set(s + "qvCmqSession|1/name", "Q2");
  config.set(s + "qvCmqSession|1/cmqName", "QUEUE");
  config.set(s + "qvCmqSession|1/schedulerWeight", "2");
  config.set(s + "qvCmqSession|1/schedulerHeartbeat", "1000");
  config.set(s + "qvCmqSession|1/schedulerActivation", "3000");
  config.set(s + "qvCmSession|0/name", "/c/C1");
  config.set(s + "qvCmSession|0/cmName", "CERT1");
  config.set(s + "qvCmSession|0/requireOldMessages", "true");
  config.set(s + "qvCmSession|1/name", "C2");
  config.set(s + "qvCmSession|1/cmName", "CERT2");
  config.set(s + "qvCmSession|1/requireOldMessages", "false");
  config.set(s + "qvCmSession|1/defaultTimeLimit", "30");
  config.set(s + "qvSession|0/name", "/p/P1");
  config.set(s + "qvSession|0/service", "7500");
  ReaderFixture fixture(config);
  fixture.readAll();

  // The session was configured as "/p/P1" and is found by its last segment.
  MQvSession* plain = fixture.component<MQvSession>("P1");
  ASSERT_NE(nullptr, plain);
  EXPECT_EQ(M_QV, plain->getCommProtocol());
  EXPECT_STREQ("7500", plain->getService().c_str());
  // Network and daemon were not configured and come back as empty strings.
  EXPECT_STREQ("", plain->getNetwork().c_str());
  EXPECT_STREQ("", plain->getDaemon().c_str());
  MQvSession* c1 = fixture.component<MQvSession>("C1");
  MQvSession* c2 = fixture.component<MQvSession>("C2");
  ASSERT_NE(nullptr, c1);
  ASSERT_NE(nullptr, c2);
  EXPECT_EQ(M_QVCM, c1->getCommProtocol());
  EXPECT_STREQ("CERT1", c1->getCmName().c_str());
  EXPECT_STREQ("", c1->getCmLedgerName().c_str());
  // C1 sets no time limit and gets 0, while C2 keeps its configured 30.
  EXPECT_EQ(0ul, c1->getCmTimeLimit());
  EXPECT_EQ(30ul, c2->getCmTimeLimit());
  MQvSession* q1 = fixture.component<MQvSession>("Q1");
  MQvSession* q2 = fixture.component<MQvSession>("Q2");
  ASSERT_NE(nullptr, q1);
  ASSERT_NE(nullptr, q2);
  EXPECT_EQ(M_QVCMQ, q1->getCommProtocol());
  EXPECT_EQ(4u, q1->getWorkerWeight());
  EXPECT_EQ(7u, q1->getWorkerTasks());
  // The configured weight is 65537, which is 65536 + 1. Only the low 16 bits remain, so the
  // session reports 1.
  EXPECT_EQ(1u, q1->getSchedulerWeight());
  EXPECT_EQ(1000ul, q1->getSchedulerHeartbeat());
  EXPECT_EQ(3000ul, q1->getSchedulerActivation());
  // Q2 leaves out the listener weight and the worker tasks; both default to 1.
  EXPECT_EQ(1u, q2->getWorkerWeight());
  EXPECT_EQ(1u, q2->getWorkerTasks());
  // The complete time is configured in milliseconds and handed to the bus layer in seconds: 2500
  // becomes 2.5.
  EXPECT_DOUBLE_EQ(2.5, g_completeTimes[q1->getKovqvcmTransport()]);
  // Q2 has no complete time. The map gives 0.0 both for a call with zero and for no call, so the
  // check accepts either.
  EXPECT_DOUBLE_EQ(0.0, g_completeTimes[q2->getKovqvcmTransport()]);
  // Without a name in the start-up record, the first certified session.
  EXPECT_EQ(c1, fixture.app().getComponentRegistry()->getDefaultMQvSession());
}

// The three sessions are written in the order queue, certified, plain, and the certified one is
// incomplete. What exists after the error shows the real reading order: the plain session was
// built, the queue session not yet.
TEST(ComponentReader, PlainSessionsComeFirstAndAFailingElementStopsTheRest) {
  Config config;
  const std::string s = kSessions;
  queueSession(config, s + "qvCmqSession|0", "Q");
  // Null leaves out the required key, so this element is the one that fails.
  certifiedSession(config, s + "qvCmSession|0", "C", nullptr);
  config.set(s + "qvSession|0/name", "P");
  ReaderFixture fixture(config);
  const MException raised = raisedBy([&] { fixture.read(69, "/deployment/sessions/messaging"); });
  EXPECT_EQ("YXSDKC-0040", code(raised));
  EXPECT_NE(std::string::npos, text(raised).find("qvCmSession|0/requireOldMessages")) << text(raised);
  EXPECT_NE(nullptr, fixture.component<MQvSession>("P"));
  EXPECT_EQ(nullptr, fixture.app().getComponentByName("C"));
  // The queue element is complete, so its absence comes only from the error before it.
  EXPECT_EQ(nullptr, fixture.app().getComponentByName("Q"));
}

TEST(ComponentReader, TheDefaultBusSession) {
  // One row per configuration. Each row gets a fixture of its own, because a default session
  // chosen for one application must not carry over to the next.
  struct Case {
    const char* name;
    const char* defaultSession;  // null: none configured
    std::vector<const char*> plain, queue;
    const char* expected;  // null: no default; "!": YXSDKC-0054
  };
  // In the last row the name belongs to a component that really exists, the start-up record, so
  // finding the name is not enough: the component must be a bus session.
  const Case cases[] = {
      {"named plain over a certified one", "/x/B", {"A", "B"}, {}, "B"},
      {"first plain before a queue", nullptr, {"A", "B"}, {"Q"}, "A"},
      {"a queue alone", nullptr, {}, {"Q"}, "Q"},
      {"none at all", nullptr, {}, {}, nullptr},
      {"a name of no component", "missing", {"A"}, {}, "!"},
      {"a name of a component that is no session", "^StartUpComponent^", {"A"}, {}, "!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    if (c.defaultSession != nullptr) config.set("startup/defaultSession", c.defaultSession);
    for (size_t i = 0; i < c.plain.size(); ++i) {
      config.set(std::string(kSessions) + "qvSession|" + std::to_string(i) + "/name", c.plain[i]);
    }
    // The certified session is added by comparing the row's name, so changing that text in the
    // table means changing it here too. Without a configured default, the certified session would
    // be chosen before the plain ones, which is what gives this row its point.
    if (std::string(c.name) == "named plain over a certified one") {
      certifiedSession(config, std::string(kSessions) + "qvCmSession|0", "C", "false");
    }
    for (size_t i = 0; i < c.queue.size(); ++i) {
      queueSession(config, std::string(kSessions) + "qvCmqSession|" + std::to_string(i), c.queue[i]);
    }
    ReaderFixture fixture(config);
    // The start-up record holds the name of the default session, so it has to be read before the
    // sessions.
    fixture.read(65, "/startup");
    if (c.expected != nullptr && std::string(c.expected) == "!") {
      // A wrong default name passes the start-up request and is noticed only when the sessions are
      // read.
      const MException raised = raisedBy([&] { fixture.read(69, "/deployment/sessions/messaging"); });
      EXPECT_EQ("YXSDKC-0054", code(raised));
      // The message ends with the name as configured. Neither row with this outcome has a path in
      // its name, so the text can be compared whole.
      EXPECT_EQ("The configuration file does not specify a correct default session: " + std::string(c.defaultSession),
                text(raised));
      continue;
    }
    fixture.read(69, "/deployment/sessions/messaging");
    MQvSession* chosen = fixture.app().getComponentRegistry()->getDefaultMQvSession();
    // With no sessions and no name, having no default is a valid result and raises nothing.
    if (c.expected == nullptr) {
      EXPECT_EQ(nullptr, chosen);
    } else {
      ASSERT_NE(nullptr, chosen);
      EXPECT_STREQ(c.expected, chosen->getName().c_str());
    }
  }
}

// Follows the login data kept in the application through several requests: set by category 140,
// left alone by certified sessions, taken by the first plain session, replaced by later data and
// kept when a session fails.
TEST(ComponentReader, BusLoginDataStaysCurrentUntilAPlainSessionTakesIt) {
  // Declared before the fixture so that the file still exists when the certificate requests read
  // it; its destructor removes it.
  TempFile certificate("user certificate text");
  Config config;
  config.set("deployment/qvSSL|0/daemon", "ssl:localhost:1");
  config.set("deployment/qvSSL|0/ssl/identity/objectType", "usernamePassword");
  config.set("deployment/qvSSL|0/ssl/identity/username", "user");
  // The marker "#!" means an encrypted password only at the start of the text. Here it stands in
  // the middle, so the password is used as written.
  config.set("deployment/qvSSL|0/ssl/identity/password", "ab#!cd");
  // Certified sessions leave the login data current; the first plain one takes it.
  config.set("certified/qvCmSession|0/name", "C");
  config.set("certified/qvCmSession|0/cmName", "CERT");
  config.set("certified/qvCmSession|0/requireOldMessages", "false");
  config.set("plain/qvSession|0/name", "P1");
  config.set("plain/qvSession|1/name", "P2");
  // Identities by certificate file: only "PKCS12" exactly reads it as binary data.
  config.set("pkcs/qvSSL|0/daemon", "ssl:localhost:2");
  config.set("pkcs/qvSSL|0/ssl/identity/objectType", "url");
  config.set("pkcs/qvSSL|0/ssl/identity/fileType", "PKCS12");
  // Stored encrypted and expected back in clear, while the passphrase "plain" further down is used
  // as it is.
  config.set("pkcs/qvSSL|0/ssl/identity/passPhrase", HttpsRequestManager::encrypt("s3cret").c_str());
  // This path is written as a file URL and the one in the next group as a bare path, so both forms
  // are read.
  config.set("pkcs/qvSSL|0/ssl/identity/url", "file://" + certificate.path);
  config.set("pem/qvSSL|0/daemon", "ssl:localhost:3");
  // In lower case this does not count as the binary type, so the same file is read as text and
  // gives authentication type 2 instead of 3.
  config.set("pem/qvSSL|0/ssl/identity/objectType", "url");
  config.set("pem/qvSSL|0/ssl/identity/fileType", "pkcs12");
  config.set("pem/qvSSL|0/ssl/identity/passPhrase", "plain");
  config.set("pem/qvSSL|0/ssl/identity/url", certificate.path);
  // This identity type creates no login data, and the data already current stays in place.
  config.set("other/qvSSL|0/ssl/identity/objectType", "certificate");
  // A daemon certificate the secure-daemon library refuses.
  config.set("refused/qvSession|0/name", "/r/R");
  config.set("refused/qvSession|0/daemon", "ssl:localhost:4");
  config.set("refused/qvSession|0/ssl/identity/objectType", "usernamePassword");
  config.set("refused/qvSession|0/ssl/identity/username", "other");
  config.set("refused/qvSession|0/ssl/identity/password", "pw");
  // Written as bytes, so the repository holds a binary value here and not a string.
  config.bytes("refused/qvSession|0/ssl/cert/data", "no certificate here");
  ReaderFixture fixture(config);
  MApp& app = fixture.app();

  // The request answers null although it worked: its result is the login data in the application,
  // not a component.
  EXPECT_EQ(nullptr, fixture.read(140, "/deployment"));
  const MQvSslConnectionSpec* login = app.getQvSslSpec();
  ASSERT_NE(nullptr, login);
  EXPECT_STREQ("ssl:localhost:1", login->getDaemon().c_str());
  EXPECT_STREQ("user", login->getUserName().c_str());
  EXPECT_STREQ("ab#!cd", login->getPassword().c_str());
  EXPECT_EQ(1, login->getUserAuthenticationType());

  fixture.read(69, "/certified");
  // The same pointer shows that the data was left in place, not copied or made anew.
  EXPECT_EQ(login, app.getQvSslSpec());
  fixture.read(69, "/plain");
  EXPECT_EQ(nullptr, app.getQvSslSpec());
  // The login data was already gone when P2 was read, and P2 is built without it.
  EXPECT_NE(nullptr, fixture.component<MQvSession>("P2"));

  fixture.read(140, "/pkcs");
  ASSERT_NE(nullptr, app.getQvSslSpec());
  EXPECT_EQ(3, app.getQvSslSpec()->getUserAuthenticationType());
  EXPECT_STREQ("s3cret", app.getQvSslSpec()->getPassword().c_str());
  // The certificate is binary data with a size of its own, so the string is built from both and
  // does not rely on an ending zero.
  EXPECT_EQ(std::string("user certificate text"),
            std::string(app.getQvSslSpec()->getUserCertWithKeyBin(), app.getQvSslSpec()->getUserCertWithKeyBinSize()));
  fixture.read(140, "/pem");
  const MQvSslConnectionSpec* pem = app.getQvSslSpec();
  ASSERT_NE(nullptr, pem);
  EXPECT_EQ(2, pem->getUserAuthenticationType());
  EXPECT_STREQ("user certificate text", pem->getUserCertWithKey().c_str());
  fixture.read(140, "/other");
  EXPECT_EQ(pem, app.getQvSslSpec());

  const MException refused = raisedBy([&] { fixture.read(69, "/refused"); });
  EXPECT_EQ("YXSDKC-0073", code(refused));
  // Position 0 means the message starts with this text. What follows it comes from the library and
  // is left open.
  EXPECT_EQ(0u, text(refused).find("QV Error: Failed to set daemon certificate: session R : ")) << text(refused);
  EXPECT_EQ(nullptr, app.getComponentByName("R"));
  // The failing session brought its own login data, so the data waiting in the application is not
  // used up and no half-built session stays behind.
  EXPECT_EQ(pem, app.getQvSslSpec());
}

// Checks the two text helpers without an application: which passwords count as encrypted, and
// which paths lose the file prefix.
TEST(ComponentReader, PasswordAndFileForms) {
  const MBasicString encrypted = HttpsRequestManager::encrypt("clear text");
  EXPECT_STREQ("clear text", decryptPassword(encrypted).c_str());
  // All of these come back unchanged: the marker alone with nothing after it, the marker in the
  // middle, plain text and an empty password.
  for (const char* unchanged : {"ab", "#!", "ab#!cd", "plain", ""}) {
    EXPECT_STREQ(unchanged, decryptPassword(unchanged).c_str()) << unchanged;
  }
  // The marker at the start promises an encrypted value. When the rest can't be opened an error is
  // raised; the text is not used as a plain password.
  EXPECT_EQ("YXSDKC-0202", code(raisedBy([] { decryptPassword("#!@@@@"); })));
  const std::pair<const char*, const char*> files[] = {
      {"file:///etc/certs/a.pem", "/etc/certs/a.pem"},
      {"/etc/certs/a.pem", "/etc/certs/a.pem"},
      {"/data/file://a", "/data/file://a"},
      {"", ""},
      {"file:/", "file:/"}};
  for (const auto& row : files) EXPECT_STREQ(row.second, uri2File(row.first).c_str()) << row.first;
}

// Sessions of the three kinds for the endpoint tests.
void addSessions(Config& config) {
  const std::string s = kSessions;
  // Configured with a folder so that endpoints naming "bus" or "/y/bus" both have to find it by
  // the last segment.
  config.set(s + "qvSession|0/name", "/x/bus");
  certifiedSession(config, s + "qvCmSession|0", "cm", "false");
  queueSession(config, s + "qvCmqSession|0", "dq");
}

TEST(ComponentReader, SubscribersTakeTheirKeysWireFormatsClassesAndStartUpStates) {
  // A row holds the values of two spellings of the key, "wireFormat" and "wireformat", and the
  // format the subscriber must end up with.
  struct Wire {
    const char* camel;  // null: absent
    const char* lower;
    MMessageFormat expected;
  };
  // The values are compared without case. The first spelling wins when both hold a known format;
  // with "n/a" in it the second one decides. An empty first spelling still counts as present, so
  // the last row gets the default format and not the one in the second key.
  const Wire wires[] = {{nullptr, nullptr, M_YXQV_MESSAGE_FORMAT}, {"QVMSG", nullptr, M_QV_MESSAGE_FORMAT},
                        {"yxxml", nullptr, M_XMLQV_MESSAGE_FORMAT}, {"n/a", "qvMsg", M_QV_MESSAGE_FORMAT},
                        {"qvMsg", "yxXml", M_QV_MESSAGE_FORMAT},     {nullptr, "YXXML", M_XMLQV_MESSAGE_FORMAT},
                        {"yxQvMsg", nullptr, M_YXQV_MESSAGE_FORMAT}, {"", "qvMsg", M_YXQV_MESSAGE_FORMAT}};
  Config config;
  addSessions(config);
  const size_t count = sizeof wires / sizeof wires[0];
  // Row i becomes subscriber "s" plus i with a subject of its own, so a failed check can be traced
  // back to its row.
  for (size_t i = 0; i < count; ++i) {
    const std::string element = std::string(kConsumers) + "qvSubscriber|" + std::to_string(i);
    endpoint(config, element, ("/x/s" + std::to_string(i)).c_str(), "/y/bus", ("a.s" + std::to_string(i)).c_str());
    if (wires[i].camel != nullptr) config.set(element + "/wireFormat", wires[i].camel);
    if (wires[i].lower != nullptr) config.set(element + "/wireformat", wires[i].lower);
  }
  const std::string first = std::string(kConsumers) + "qvSubscriber|0/";
  config.set(first + "listenTimeout", "250");
  config.set(first + "class", "A");
  config.set(first + "class|1", "B");
  // Writing index 3 makes the skipped index 2 an empty list. The reader stops at that gap, so only
  // "A" and "B" become classes.
  config.set(first + "class|3", "D");
  // Here the gap is at index 0, so this subscriber ends up with no classes at all.
  config.set(std::string(kConsumers) + "qvSubscriber|1/class|1", "B");
  config.set(std::string(kConsumers) + "qvSubscriber|1/transformationPlugin", "tp1");
  config.set(std::string(kConsumers) + "qvSubscriber|1/transformationPlugin|1", "tp2");
  // The same rule holds for plug-in names: "tp4" stands after the gap at index 2 and is not taken.
  config.set(std::string(kConsumers) + "qvSubscriber|1/transformationPlugin|3", "tp4");
  endpoint(config, std::string(kConsumers) + "qvCmSubscriber|0", "cs", "cm", "a.cm");
  endpoint(config, std::string(kConsumers) + "qvCmqSubscriber|0", "qs", "dq", "a.dq");
  config.set("startup/startComponent|0/name", "s0");
  config.set("startup/startComponent|0/state", "active");
  config.set("startup/startComponent|1/name", "s1");
  config.set("startup/startComponent|1/state", "inactive");
  // Subscribers from s2 on have no entry and get this word as their state. It is not "active", so
  // they stay inactive.
  config.set("startup/defaultStartup", "unknown");
  ReaderFixture fixture(config);
  fixture.readAll();

  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    MSubscriber* subscriber = fixture.component<MSubscriber>(("s" + std::to_string(i)).c_str());
    ASSERT_NE(nullptr, subscriber);
    EXPECT_EQ(wires[i].expected, subscriber->getMessageFormat());
    EXPECT_STREQ("bus", subscriber->getSessionName().c_str());
    EXPECT_EQ(("a.s" + std::to_string(i)), subscriber->getDestinationName().c_str());
    // The kind of element decides the mode: 1 for a plain subscriber, and below 2 for a certified
    // one and 3 for one on a distributed queue.
    EXPECT_EQ(1, subscriber->getDeliveryMode());
    EXPECT_EQ(i == 0 ? 250ul : 0ul, subscriber->getTimeout());
    EXPECT_TRUE(subscriber->isAutoConfirm());
    // Without plug-ins configured and none loaded, none.
    if (i != 1) {
      EXPECT_EQ(nullptr, subscriber->getConsumer()->getTransformPlugin());
    }
  }
  EXPECT_EQ((std::vector<std::string>{"A", "B"}), strings(&static_cast<const MList<MBasicString>&>(
                                                     fixture.component<MSubscriber>("s0")->getClassNames())));
  EXPECT_TRUE(fixture.component<MSubscriber>("s1")->getClassNames().size() == 0);
  // The names are kept as configured, although no plug-in called tp1 or tp2 has been loaded.
  EXPECT_EQ((std::vector<std::string>{"tp1", "tp2"}),
            strings(fixture.component<MSubscriber>("s1")->getConsumer()->getTransformPlugin()));
  EXPECT_EQ(2, fixture.component<MSubscriber>("cs")->getDeliveryMode());
  EXPECT_EQ(3, fixture.component<MSubscriber>("qs")->getDeliveryMode());

  // Only "active" makes a subscriber activate with its first listener.
  struct Quiet : MEventListener {
    void onEvent(const MEvent&) override {}
  } listener;
  for (const char* name : {"s0", "s1", "s2"}) {
    MSubscriber* subscriber = fixture.component<MSubscriber>(name);
    subscriber->addListener(&listener);
    EXPECT_EQ(std::string(name) == "s0", subscriber->isActive()) << name;
    // The listener is declared after the fixture and is destroyed before it, so each subscriber
    // has to let go of it here, before the application stops.
    subscriber->removeListener(&listener);
  }
}

// The third of four subscribers is incomplete. Those before it stay, those after it are not built,
// and the reader can still serve another section.
TEST(ComponentReader, AnErrorEndsTheSectionAndLeavesWhatWasBuilt) {
  Config config;
  addSessions(config);
  config.set("startup/defaultSession", "bus");
  for (int i = 0; i < 4; ++i) {
    const std::string element = std::string(kConsumers) + "qvSubscriber|" + std::to_string(i) + "/";
    config.set(element + "name", "s" + std::to_string(i));
    config.set(element + "subject", "a.b");
    // The third names no session: no fall back to the default one.
    if (i != 2) config.set(element + "session/name", "bus");
  }
  endpoint(config, std::string(kProducers) + "qvPublisher|0", "p0", "bus", "a.b");
  ReaderFixture fixture(config);
  fixture.read(65, "/startup");
  fixture.read(69, "/deployment/sessions/messaging");
  // Makes sure a default session exists. Otherwise the missing session of s2 would fail for lack
  // of a default, and the test would not show that the default is not used.
  ASSERT_NE(nullptr, fixture.app().getComponentRegistry()->getDefaultMQvSession());
  const MException raised = raisedBy([&] { fixture.read(70, "/deployment/consumers"); });
  EXPECT_EQ("YXSDKC-0095", code(raised)) << text(raised);
  EXPECT_NE(nullptr, fixture.component<MSubscriber>("s0"));
  EXPECT_NE(nullptr, fixture.component<MSubscriber>("s1"));
  EXPECT_EQ(nullptr, fixture.app().getComponentByName("s2"));
  EXPECT_EQ(nullptr, fixture.app().getComponentByName("s3"));
  // The reader serves the next request.
  fixture.read(71, "/deployment/producers");
  EXPECT_NE(nullptr, fixture.component<MPublisher>("p0"));
}

// Gives the same keys to plain and certified endpoints, to show that message timeouts and
// listeners registered in advance take effect only on the certified ones.
TEST(ComponentReader, PublishersAndRpcEndpointsWithCertifiedSettingsAndPlugins) {
  Config config;
  addSessions(config);
  const std::string p = kProducers;
  endpoint(config, p + "qvPublisher|0", "/x/p0", "bus", "p.0");
  config.set(p + "qvPublisher|0/replySubject", "r.0");
  // A plain publisher ignores this timeout and reports 0, while the certified one keeps its 700.
  config.set(p + "qvPublisher|0/messageTimeout", "500");
  config.set(p + "qvPublisher|0/preRegister|0/listener", "ignored");
  config.set(p + "qvPublisher|0/wireFormat", "yxXml");
  endpoint(config, p + "qvCmPublisher|0", "p1", "cm", "p.1");
  config.set(p + "qvCmPublisher|0/messageTimeout", "700");
  config.set(p + "qvCmPublisher|0/preRegister|0/listener", "L1");
  config.set(p + "qvCmPublisher|0/preRegister|1/listener", "L2");
  // Index 2 is missing, so reading stops after L2 and L4 is not registered.
  config.set(p + "qvCmPublisher|0/preRegister|3/listener", "L4");
  config.set(p + "qvCmPublisher|0/class", "C");
  endpoint(config, p + "qvCmPublisher|1", "p2", "cm", "p.2");
  // With index 0 missing, the list ends before it begins and L9 is not registered.
  config.set(p + "qvCmPublisher|1/preRegister|1/listener", "L9");
  endpoint(config, "deployment/servers/qvRpcServer|0", "/x/r0", "bus", "rpc.0");
  config.set("deployment/servers/qvRpcServer|0/class", "X");
  endpoint(config, "deployment/servers/qvCmqRpcServer|0", "r1", "dq", "rpc.1");
  endpoint(config, "deployment/clients/qvRpcClient|0", "c0", "bus", "rpc.0");
  config.set("deployment/clients/qvRpcClient|0/preRegister|0/listener", "ignored");
  endpoint(config, "deployment/clients/qvCmRpcClient|0", "c1", "cm", "rpc.1");
  config.set("deployment/clients/qvCmRpcClient|0/invocationTimeout", "1500");
  config.set("deployment/clients/qvCmRpcClient|0/preRegister|0/listener", "K1");
  config.set("startup/startComponent|0/name", "r0");
  config.set("startup/startComponent|0/state", "active");
  // A required key missing: the reader raises before the client exists.
  config.set("broken/qvRpcClient|0/name", "c9");
  config.set("broken/qvRpcClient|0/subject", "rpc.9");
  ReaderFixture fixture(config);
  // Entries from earlier tests in this program would otherwise mix with the ones compared below if
  // a transport number came up again.
  g_preRegistered.clear();
  fixture.readAll();

  MPublisher* p0 = fixture.component<MPublisher>("p0");
  MPublisher* p1 = fixture.component<MPublisher>("p1");
  ASSERT_NE(nullptr, p0);
  ASSERT_NE(nullptr, p1);
  EXPECT_EQ(1, p0->getDeliveryMode());
  EXPECT_EQ(M_XMLQV_MESSAGE_FORMAT, p0->getMessageFormat());
  EXPECT_STREQ("r.0", p0->getReplySubject().c_str());
  EXPECT_EQ(0, p0->getCmMsgTimeout());
  EXPECT_EQ(2, p1->getDeliveryMode());
  EXPECT_EQ(M_YXQV_MESSAGE_FORMAT, p1->getMessageFormat());
  EXPECT_EQ(700, p1->getCmMsgTimeout());
  MQvSession* cm = fixture.component<MQvSession>("cm");
  // The publisher and the client share the certified session, so their names meet in one list. K1
  // comes last because the fixture reads producers before clients.
  EXPECT_EQ((std::vector<std::string>{"L1", "L2", "K1"}), g_preRegistered[cm->getKovqvcmTransport()]);
  // Uses count and not [], which would add an empty entry while looking.
  EXPECT_EQ(0u, g_preRegistered.count(fixture.component<MQvSession>("bus")->getKovqvcmTransport()));

  MRpcServer* r0 = fixture.component<MRpcServer>("r0");
  MRpcServer* r1 = fixture.component<MRpcServer>("r1");
  ASSERT_NE(nullptr, r0);
  ASSERT_NE(nullptr, r1);
  EXPECT_STREQ("rpc.0", r0->getDestinationName().c_str());
  EXPECT_EQ(1u, r0->getClassNames().size());
  EXPECT_EQ(3, r1->getDeliveryMode());
  MRpcClient* c0 = fixture.component<MRpcClient>("c0");
  MRpcClient* c1 = fixture.component<MRpcClient>("c1");
  ASSERT_NE(nullptr, c0);
  ASSERT_NE(nullptr, c1);
  // The client without an invocation timeout gets 60000.
  EXPECT_EQ(60000ul, c0->getTimeout());
  EXPECT_EQ(1500ul, c1->getTimeout());
  EXPECT_EQ(M_QVCM, c1->getProtocol());

  const MException raised = raisedBy([&] { fixture.read(73, "/broken"); });
  EXPECT_EQ("YXSDKC-0040", code(raised));
  // The message names the missing key by its path. For a client this is YXSDKC-0040, while a
  // subscriber without a session raises YXSDKC-0095.
  EXPECT_NE(std::string::npos, text(raised).find("qvRpcClient|0/session/name")) << text(raised);
  EXPECT_EQ(nullptr, fixture.app().getComponentByName("c9"));
}


// A plug-in that does nothing. The plugin section sets properties on a plug-in that is already
// among the components and does not load one, so the test has to supply it.
class NamedPlugin : public MPlugin {
 public:
  NamedPlugin(MApp* app, const char* name) : MPlugin(app, name) {}
  void start(const MBasicString&) override {}
  void shutdown() override {}
};

// Covers plug-in loading, plug-in properties and timers in one application, because the order
// matters: endpoints read before a transformation plug-in is loaded get no list, those read after
// it do.
TEST(ComponentReader, TransformationPluginsPluginPropertiesAndTimers) {
  Config config;
  addSessions(config);
  // The sections with top-level names of their own, such as this one, are not read by readAll.
  // Each is requested by itself later, mostly to provoke an error.
  config.set("withoutLibrary/name", "tp");
  config.set("loading/name", "/x/tp");
  config.set("loading/implementation", "/some/folder/crtplug");
  config.set("missingLibrary/name", "tq");
  config.set("missingLibrary/implementation", "crtplug-absent");
  endpoint(config, std::string(kConsumers) + "qvSubscriber|0", "shared", "bus", "a.b");
  endpoint(config, "again/qvSubscriber|0", "later", "bus", "a.c");
  config.set("plugins/plugin|0/name", "/p/plug");
  config.set("plugins/plugin|0/property|0/name", "/k/first");
  config.set("plugins/plugin|0/property|0/value", "1");
  config.set("plugins/plugin|0/property|1/name", "second");
  config.set("plugins/plugin|0/property|1/value", "2");
  // The name repeats the first property once its path is cut off, so the later value 3 replaces 1.
  config.set("plugins/plugin|0/property|2/name", "first");
  config.set("plugins/plugin|0/property|2/value", "3");
  // Here the name will belong to a timer: the component exists but is no plug-in, which gives a
  // different message from a name that nothing has.
  config.set("timerPlugin/plugin|0/name", "t1");
  config.set("noPlugin/plugin|0/name", "nothing");
  config.set("emptyValue/plugin|0/name", "plug");
  config.set("emptyValue/plugin|0/property|0/name", "k");
  config.set("emptyValue/plugin|0/property|0/value", "");
  config.set("timers/timer|0/name", "/x/t1");
  config.set("timers/timer|0/interval", "5");
  config.set("timers/timer|0/session/name", "/y/bus");
  config.set("timers/timer|1/name", "t2");
  config.set("timers/timer|1/interval", "250");
  // The name of a component that exists but is no bus session. The timer is still built, without a
  // session name.
  config.set("timers/timer|1/session/name", "^StartUpComponent^");
  // "yes" does not count as true, so this timer fires once. The empty value on t3 is treated like
  // a missing key and gives the default, repeating.
  config.set("timers/timer|1/repeating", "yes");
  config.set("timers/timer|2/name", "t3");
  config.set("timers/timer|2/interval", "100");
  config.set("timers/timer|2/repeating", "");
  config.set("zero/timer|0/name", "t4");
  config.set("zero/timer|0/interval", "0");
  config.set("startup/startComponent|0/name", "t1");
  config.set("startup/startComponent|0/state", "active");
  ReaderFixture fixture(config);
  // The pointer is not kept: the plug-in is found by its name afterwards. It has to exist before
  // readAll, which reads the properties meant for it.
  new NamedPlugin(&fixture.app(), "plug");
  MComponentRegistry* registry = fixture.app().getComponentRegistry();
  fixture.readAll();

  // Nothing named: nothing loaded, and endpoints get the registry's list, none yet.
  EXPECT_EQ(nullptr, registry->GetTransformationPluginVector());
  EXPECT_EQ(nullptr, fixture.component<MSubscriber>("shared")->getConsumer()->getTransformPlugin());
  // A missing implementation key and a library that can't be found are separate errors,
  // YXSDKC-0040 and YXSDKC-0138.
  EXPECT_EQ("YXSDKC-0040", code(raisedBy([&] { fixture.read(200, "/withoutLibrary"); })));
  EXPECT_EQ("YXSDKC-0138", code(raisedBy([&] { fixture.read(200, "/missingLibrary"); })));
  MObject* loaded = fixture.read(200, "/loading");
  ASSERT_NE(nullptr, loaded);
  EXPECT_EQ(loaded, static_cast<MObject*>(fixture.app().getComponentByName("tp")));
  EXPECT_EQ((std::vector<std::string>{"tp"}), strings(registry->GetTransformationPluginVector()));
  // Read now, an endpoint takes the registry's list; the one read before keeps none.
  fixture.read(70, "/again");
  // Compares pointers: the endpoint refers to the registry's own list and holds no copy of the
  // names.
  EXPECT_EQ(registry->GetTransformationPluginVector(),
            fixture.component<MSubscriber>("later")->getConsumer()->getTransformPlugin());
  EXPECT_EQ(nullptr, fixture.component<MSubscriber>("shared")->getConsumer()->getTransformPlugin());

  MPlugin* plugin = fixture.component<MPlugin>("plug");
  EXPECT_STREQ("3", plugin->getProperty("first").c_str());
  EXPECT_STREQ("2", plugin->getProperty("second").c_str());
  const MException timer = raisedBy([&] { fixture.read(75, "/timerPlugin"); });
  EXPECT_EQ("YXSDKC-0141", code(timer));
  EXPECT_EQ("No plugin loaded for: t1", text(timer));
  const MException nothing = raisedBy([&] { fixture.read(75, "/noPlugin"); });
  EXPECT_EQ("No plugin loaded for: nothing: no such Plugin in MComponent set", text(nothing));
  // An empty property value raises the same code as a missing required key; it is not stored as an
  // empty string.
  EXPECT_EQ("YXSDKC-0040", code(raisedBy([&] { fixture.read(75, "/emptyValue"); })));

  MTimer* t1 = fixture.component<MTimer>("t1");
  MTimer* t2 = fixture.component<MTimer>("t2");
  MTimer* t3 = fixture.component<MTimer>("t3");
  ASSERT_NE(nullptr, t1);
  ASSERT_NE(nullptr, t2);
  ASSERT_NE(nullptr, t3);
  EXPECT_STREQ("bus", t1->getSessionName().c_str());
  // The start-up record calls t1 active, yet it stays inactive until its first listener is added.
  EXPECT_STREQ("interval:5, repeating, inactive", t1->getDescription().c_str());
  // Not a bus session: the default queue.
  EXPECT_STREQ("", t2->getSessionName().c_str());
  EXPECT_STREQ("interval:250, non-repeating, inactive", t2->getDescription().c_str());
  EXPECT_STREQ("interval:100, repeating, inactive", t3->getDescription().c_str());
  struct Quiet : MEventListener {
    void onEvent(const MEvent&) override {}
  } listener;
  t1->addListener(&listener);
  t3->addListener(&listener);
  EXPECT_STREQ("interval:5, repeating, active", t1->getDescription().c_str());
  // t3 has a listener too, but no start-up entry, so it keeps the default state and does not
  // start.
  EXPECT_STREQ("interval:100, repeating, inactive", t3->getDescription().c_str());
  // The listener is local and ends before the fixture, so both timers give it up here, and t1, the
  // one that was running, is then stopped.
  t1->removeListener(&listener);
  t3->removeListener(&listener);
  t1->deactivate();
  // An interval of 0 is refused when the timer is read.
  EXPECT_EQ("YXSDKC-0116", code(raisedBy([&] { fixture.read(74, "/zero"); })));
}

// Records each line with whether its component was already configured then.
class ConfiguredSink : public MSink {
 public:
  // The sink attaches itself to the application's registry and keeps a reference to the
  // application, which it needs to look up components while a line is being written.
  ConfiguredSink(MApp& app, const char* name) : MSink(app.getComponentRegistry(), name), m_app(app) {}
  MBasicString getDescription() const override { return "configured"; }
  // Looks at the component in the very moment its line is traced. A check after the request would
  // find every subscriber complete and could not show whether the line came too early.
  void write(const MBasicString& line) override {
    std::string text = line.c_str();
    const std::string::size_type at = text.find("initializing ");
    // Other lines under the same role are ignored, so the recorded list holds only the
    // announcements.
    if (at == std::string::npos) return;
    text = text.substr(at);
    // "initializing " is 13 characters long, so the search from 13 finds the space after the kind.
    // In "initializing Timer t1, Interval 5" that is position 18 and the comma is at 21, which
    // leaves 21 - 18 - 1 = 2 characters, "t1". Without a comma the count becomes very large and
    // the name runs to the end of the line.
    const std::string name = text.substr(text.find(' ', 13) + 1, text.find(',') - text.find(' ', 13) - 1);
    const MSubscriber* subscriber = MSubscriber::downCast(m_app.getComponentByName(name.c_str()));
    // The subscriber in this test has exactly one class, so a size of 1 means its keys were read
    // before the line was written. Anything that is no subscriber counts as configured.
    const bool configured = subscriber == nullptr || subscriber->getClassNames().size() == 1;
    // The added words make the comparison in the test fail and say why in its output.
    lines.push_back(text + (configured ? "" : " (before its classes)"));
  }
  void write(const MBasicString& line, const MTree&) override { write(line); }
  std::vector<std::string> lines;

 private:
  MApp& m_app;
};

TEST(ComponentReader, EveryBusEndpointAndTimerTracesOneLineOnceConfigured) {
  Config config;
  addSessions(config);
  endpoint(config, std::string(kConsumers) + "qvSubscriber|0", "/x/sub1", "bus", "a.b");
  config.set(std::string(kConsumers) + "qvSubscriber|0/class", "K");
  endpoint(config, std::string(kProducers) + "qvPublisher|0", "pub1", "bus", "a.b");
  endpoint(config, "deployment/servers/qvRpcServer|0", "srv1", "bus", "rpc.a");
  config.set("deployment/servers/qvRpcServer|0/class", "K");
  endpoint(config, "deployment/clients/qvRpcClient|0", "cli1", "bus", "rpc.a");
  config.set("timers/timer|0/name", "t1");
  config.set("timers/timer|0/interval", "5");
  ReaderFixture fixture(config);
  ConfiguredSink* sink = new ConfiguredSink(fixture.app(), "recorder");
  // The mapping has to be in place before the sections are read, as lines traced earlier would not
  // reach the sink.
  fixture.app().getTrace()->addMapping("sdkTraceRole", *sink);
  fixture.readAll();
  // The order is that of readAll: consumers, producers, servers, clients, then timers. The three
  // sessions leave no such line.
  EXPECT_EQ((std::vector<std::string>{"initializing Subscriber sub1", "initializing Publisher pub1",
                                      "initializing RpcServer srv1", "initializing RpcClient cli1",
                                      "initializing Timer t1, Interval 5"}),
            sink->lines);
}

// Collects the subject of each advisory in order of arrival. Both casts are used without a check,
// so it may only be attached where advisory events arrive.
class AdvisorySubjects : public MAdvisoryListener {
 public:
  AdvisorySubjects() : MAdvisoryListener(nullptr) {}
  void onEvent(const MEvent& event) override {
    received.push_back(MAdvisoryEvent::downCast(MDataEvent::downCast(&event))->getDestinationName().c_str());
  }
  std::vector<std::string> received;
};

// One advisory is limited to session A and the other is open to all sessions. Sending both kinds
// on both sessions shows which of the four get through.
TEST(ComponentReader, EachNewBusSessionSubscribesToItsAdvisories) {
  Config config;
  config.set("deployment/advisories/advisory|0/subject", "_SDK.ERROR.>");
  config.set("deployment/advisories/advisory|0/session|0", "A");
  config.set("deployment/advisories/advisory|1/subject", "_SDK.WARN.>");
  // An empty session name means every bus session, so warnings are expected from A and from B.
  config.set("deployment/advisories/advisory|1/session|0", "");
  config.set(std::string(kSessions) + "qvSession|0/name", "/x/A");
  config.set(std::string(kSessions) + "qvSession|1/name", "B");
  // On a service of its own, B sees only what is sent on it.
  config.set(std::string(kSessions) + "qvSession|1/service", "7601");
  ReaderFixture fixture(config);
  fixture.readAll();
  AdvisorySubjects subjects;
  MAdvisory* advisory = fixture.app().getAdvisory();
  // Set before the first send, so that no advisory arrives while nothing is listening.
  advisory->setDefaultAdvisoryListener(&subjects);
  advisory->send("N", "ERROR", MBasicString("on A"), "A");
  advisory->send("N", "WARN", MBasicString("on A"), "A");
  // Nothing subscribes to errors on B, so this is the one message of the four that must not
  // arrive.
  advisory->send("M", "ERROR", MBasicString("on B"), "B");
  advisory->send("M", "WARN", MBasicString("on B"), "B");
  // Runs the event loop until the three expected advisories are in, with at most 100 turns so that
  // a lost message fails the test instead of hanging it.
  for (int i = 0; i < 100 && subjects.received.size() < 3; ++i) fixture.app().nextEvent(20);
  // A few more turns give an unwanted fourth advisory the chance to show up before the list is
  // compared.
  for (int i = 0; i < 5; ++i) fixture.app().nextEvent(20);
  // The listener is a local object destroyed before the application, so it is taken out again
  // here.
  advisory->setDefaultAdvisoryListener(nullptr);
  // Each subscription has its own queue: arrivals across them come in no set order.
  std::sort(subjects.received.begin(), subjects.received.end());
  EXPECT_EQ((std::vector<std::string>{"_SDK.ERROR.USER.N", "_SDK.WARN.USER.M", "_SDK.WARN.USER.N"}),
            subjects.received);
}

// Exposes the bounded substitution of names.
class SubstitutingReader : public MComponentDeserializer {
 public:
  using MComponentDeserializer::substituteAll;
};

// Tests two steps: the replacement of a single name, which reports whether it changed anything,
// and the bounded loop that repeats it until no name is left.
TEST(ComponentReader, NameSubstitution) {
  // The second variable contains its own name, so each replacement brings it back: "%%loop%%"
  // becomes "x%%loop%%", then "xx%%loop%%" and so on.
  ReaderFixture fixture(Config(), "kovra.clientvar.Region=eu\nkovra.clientvar.loop=x%%loop%%\n");
  MComponentDeserializer& reader = *fixture.reader;
  struct Case {
    const char* name;
    const char* expected;  // null: no substitution
  };
  // One call replaces only the first name. The instance ID is found in any case, while client
  // variables need their exact spelling, so "%%region%%" is not replaced. If the first name is
  // unknown, the call gives up, even when a known one follows it.
  const Case cases[] = {
      {"%%instanceId%%X", "inst1X"},
      {"a%%INSTANCEID%%b%%Region%%", "ainst1b%%Region%%"},
      {"%%Region%%-1", "eu-1"},
      {"%%region%%-1", nullptr},
      {"50% off", nullptr},
      {"%", nullptr},
      {"%%open", nullptr},
      {"%%open%", nullptr},
      {"%%unknown%%%%Region%%", nullptr},
      {"plain", nullptr},
  };
  for (const Case& c : cases) {
    MBasicString name(c.name);
    // A preset value shows that the result is left alone when nothing is replaced.
    MBasicString result("untouched");
    const bool replaced = reader.substituteComponentName(name, result);
    EXPECT_EQ(c.expected != nullptr, replaced) << c.name;
    EXPECT_STREQ(c.expected != nullptr ? c.expected : "untouched", result.c_str()) << c.name;
  }

  SubstitutingReader substituting;
  substituting.setApp(&fixture.app());
  const MPropertySource source = fixture.source(70, "");
  // The reader needs a current element here because the error for an endless substitution names
  // the place where it happened.
  substituting.createContextMgr(source);
  substituting.pushContext(MBasicString((fixture.doc() + "/deployment/consumers/jmsSubscriber|0").c_str()));
  // Three names in one text are all replaced, including the one that occurs twice, where a single
  // call would have stopped after the first.
  EXPECT_STREQ("eu.inst1.eu", substituting.substituteAll("%%Region%%.%%instanceid%%.%%Region%%").c_str());
  // The variable refers to itself, so only the limit on the number of rounds ends this call, with
  // an error and not with a partly replaced text.
  const MException endless = raisedBy([&] { substituting.substituteAll("%%loop%%"); });
  EXPECT_EQ("YXSDKC-0040", code(endless));
  EXPECT_NE(std::string::npos, text(endless).find("jmsSubscriber|0")) << text(endless);
  substituting.popContext();
}

}  // namespace
