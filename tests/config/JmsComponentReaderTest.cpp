// The component reader's JMS elements: sessions with their connection and SSL settings,
// where they stand among the sessions and the default bus session, and the four kinds
// of JMS endpoints with their keys, defaults and names.
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "app/MEvent.h"
#include "config/ComponentReaderSupport.h"
#include "config/MJmsComponents.h"
#include "jms/MJmsSession.h"
#include "jms/MJmsSessionImpl.h"
#include "repo/HttpsRequestManager.h"
#include "support/RaisedBy.h"
#include "transport/MJmsEndpointSpec.h"
#include "transport/MPublisher.h"
#include "transport/MQvSession.h"
#include "transport/MRpcClient.h"
#include "transport/MRpcServer.h"
#include "transport/MSubscriber.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using readertest::Config;
using readertest::ReaderFixture;
using testsupport::raisedBy;

// Ends with a slash, so element names are appended directly. It has no leading slash, which the
// callers add where a full path is needed.
const char kSessions[] = "deployment/sessions/messaging/";

std::string code(const MException& e) { return e.getErrorCode().c_str(); }
std::string text(const MException& e) { return e.getDescription(0).c_str(); }

void jmsSession(Config& config, const std::string& element, const char* name, const std::string& broker) {
  config.set(element + "/name", name);
  config.set(element + "/providerUrl", "mem://" + broker);
  config.set(element + "/connFactoryType", "1");
}

// Reads the connection of one "jmsSession" element as the component reader does, without
// building the session.
class ConnectionReader : public MComponentDeserializer {
 public:
  // Places the reader on the given element, lets readJmsConnection fill the caller's specification
  // and returns its SSL parameters by number. The session's name is left in m_name. The same
  // reader can be used for one element after another, because each call sets up its source and
  // context again.
  std::map<int, std::string> read(ReaderFixture& fixture, const std::string& element, MJmsConnectionSpec& spec) {
    setApp(&fixture.app());
    // The context manager refers to its source for as long as it lives.
    m_source.reset(new MPropertySource(fixture.source(69, "")));
    // The path pushed next is resolved by this context manager, so it has to exist first.
    createContextMgr(*m_source);
    pushContext(MBasicString((fixture.doc() + "/" + kSessions + element).c_str()));
    // readJmsConnection asks for its values through an interface. This adapter passes each
    // question on to the component reader's own getters, so defaults, conversions and errors are
    // those of a real read. As a local class of a member function it may call the getters that
    // this function may call.
    struct Keys : MJmsSessionKeys {
      explicit Keys(const ConnectionReader& r) : reader(r) {}
      MBasicString requiredString(const char* key) const override { return reader.getRequiredString(key); }
      MBasicString optionalString(const char* key, const char* d) const override {
        return reader.getOptionalString(key, d);
      }
      int requiredInteger(const char* key) const override { return reader.getRequiredInteger(key); }
      int optionalInteger(const char* key, int d) const override { return reader.getOptionalInteger(key, d); }
      bool optionalBoolean(const char* key, bool d) const override { return reader.getOptionalBoolean(key, d); }
      // The properties are addressed by path and not by key, so the key is first resolved against
      // the element that was pushed.
      MData* value(const char* key) const override { return reader.getProperties().getValue(reader.valuePath(key)); }
      const MProperties& properties() const override { return reader.getProperties(); }
      const ConnectionReader& reader;
    } keys(*this);
    // A missing required key raises from in here. The element must be popped on that way out too,
    // or the pushed context would outlive the failed read; the exception then goes on to the test.
    try {
      m_name = readJmsConnection(keys, spec).c_str();
    } catch (...) {
      popContext();
      throw;
    }
    popContext();
    // The values are copied into a standard map, which is ordered by number and can be compared
    // with an expected one as a whole. A parameter that was not set has no entry, which differs
    // from one set to an empty text.
    std::map<int, std::string> parameters;
    for (auto it = spec.sslParameters.begin(); it != spec.sslParameters.end(); ++it) {
      parameters[it->first()] = it->second()->c_str();
    }
    return parameters;
  }
  // The name that readJmsConnection returned for the element read last. It keeps its former value
  // when a read raises.
  std::string m_name;
  std::unique_ptr<MPropertySource> m_source;
};

// Six session elements are read one by one, and their SSL parameters are compared as whole maps. A
// parameter that appears unexpectedly therefore fails the test just as a wrong one does.
TEST(JmsComponentReader, ConnectionKeysAndTheTwoFormsOfSslSettings) {
  // The process id keeps the folders of test runs that share a repository apart.
  const std::string certs = "/certs/jms" + std::to_string(getpid());
  {
    std::unique_ptr<KovRepoClient> writer = apptest::defaultRepository().client();
    // A folder with two trusted certificates among other objects, and one without any.
    for (const auto& object : std::vector<std::pair<const char*, const char*>>{
             {"/a", "com.kov.trustedcert"}, {"/b", "trustedcert"}, {"/c", "identity"}, {"-none/d", "identity"}}) {
      // The suffix "-none/d" is appended to the folder name itself, so it lands in a sibling
      // folder, for example "/certs/jms123-none" beside "/certs/jms123".
      KovRepoAssoc data;
      data.append(MBasicString("resourceType"), MBasicString(object.second));
      // The last character of the path marks the content: "/a" gives "CERT-a". This lets the
      // expected list below show which objects were taken.
      std::string bytes = std::string("CERT-") + object.first[std::strlen(object.first) - 1];
      data.append(MBasicString("data"), &bytes[0], static_cast<int>(bytes.size()));
      apptest::LocalRepository::put(*writer, certs + object.first, data);
    }
    // The objects have to be in the repository before the fixture reads the links that refer to
    // them.
    writer->commit();
  }
  // The encrypted form of "clear". It is used as a connection password, as a password of the older
  // SSL form and as a pass phrase of the current one, and only the older form's password is
  // expected back still encrypted.
  const MBasicString secret = HttpsRequestManager::encrypt("clear");
  Config config;
  const std::string s = kSessions;
  // 0: nothing but what is required.
  config.set(s + "jmsSession|0/name", "/a/plain").set(s + "jmsSession|0/connFactoryType", "2");
  // 1: credentials, a clear password that holds the marker further on, the factory lookup.
  config.set(s + "jmsSession|1/name", "one").set(s + "jmsSession|1/connFactoryType", "1");
  config.set(s + "jmsSession|1/providerUrl", "ssl://broker:7243").set(s + "jmsSession|1/connUsername", "user");
  config.set(s + "jmsSession|1/connPassword", "pa#!ss").set(s + "jmsSession|1/jndiLookups", "true");
  config.set(s + "jmsSession|1/connFactoryName", "QueueFactory");
  // 2: the older form wins over the current one; its password is taken as written.
  config.set(s + "jmsSession|2/name", "older").set(s + "jmsSession|2/connFactoryType", "1");
  config.set(s + "jmsSession|2/connPassword", secret.c_str());
  config.set(s + "jmsSession|2/sslParameters/identity", "id.p12");
  config.set(s + "jmsSession|2/sslParameters/password", secret.c_str());
  config.set(s + "jmsSession|2/sslParameters/renegotiateSize", "4096");
  // This identity has no url and no pass phrase. Element 5 shows that the current form alone would
  // raise over that, so a read without error means that this part was not consulted.
  config.set(s + "jmsSession|2/ssl/identity/objectType", "url");
  // 3: the current form with a "url" identity and trusted certificates of a folder.
  config.set(s + "jmsSession|3/name", "url").set(s + "jmsSession|3/connFactoryType", "1");
  config.set(s + "jmsSession|3/ssl/identity/objectType", "url");
  config.set(s + "jmsSession|3/ssl/identity/url", "file:///keys/id.pem");
  config.set(s + "jmsSession|3/ssl/identity/passPhrase", secret.c_str());
  config.set(s + "jmsSession|3/ssl/verifyHostName", "true").set(s + "jmsSession|3/ssl/trace", "TRUE");
  // The link names a single certificate, but the reader is expected to take the trusted
  // certificates of the whole folder it lies in.
  config.link(s + "jmsSession|3/ssl/cert", certs + "/a");
  // 4: another identity kind, every suite allowed, a folder without trusted certificates.
  config.set(s + "jmsSession|4/name", "cert").set(s + "jmsSession|4/connFactoryType", "1");
  config.set(s + "jmsSession|4/ssl/identity/objectType", "certificate");
  config.set(s + "jmsSession|4/ssl/identity/certUrl", "file:///keys/cert.pem");
  config.set(s + "jmsSession|4/ssl/identity/passPhrase", "phrase");
  config.set(s + "jmsSession|4/ssl/strongCipherSuitesOnly", "false");
  // The linked object is an identity, and its folder holds nothing else, so no list of trusted
  // certificates can come out of it.
  config.link(s + "jmsSession|4/ssl/cert", certs + "-none/d");
  // 5: a current form without its pass phrase.
  config.set(s + "jmsSession|5/name", "broken").set(s + "jmsSession|5/connFactoryType", "1");
  config.set(s + "jmsSession|5/ssl/identity/objectType", "url");
  ReaderFixture fixture(config);
  ConnectionReader reader;

  MJmsConnectionSpec plain;
  // An element without SSL settings produces no parameters at all, not a set of defaults.
  EXPECT_TRUE(reader.read(fixture, "jmsSession|0", plain).empty());
  EXPECT_EQ("plain", reader.m_name);
  // The element has no providerUrl, so the reader supplies the default address.
  EXPECT_STREQ("tcp://localhost:7222", plain.serverUrl.c_str());
  EXPECT_EQ(2u, plain.connFactoryType);
  EXPECT_STREQ("", plain.sslPassword.c_str());
  EXPECT_EQ(0, plain.jndiLookup);

  MJmsConnectionSpec one;
  reader.read(fixture, "jmsSession|1", one);
  EXPECT_STREQ("ssl://broker:7243", one.serverUrl.c_str());
  EXPECT_STREQ("user", one.connUsername.c_str());
  // The password is expected back unchanged: the marker has a meaning at the beginning of the text
  // only.
  EXPECT_STREQ("pa#!ss", one.connPassword.c_str());
  EXPECT_EQ(1, one.jndiLookup);
  EXPECT_STREQ("QueueFactory", one.connFactoryName.c_str());

  MJmsConnectionSpec older;
  const std::map<int, std::string> olderForm = reader.read(fixture, "jmsSession|2", older);
  // The connection password is decrypted whichever SSL form the element uses.
  EXPECT_STREQ("clear", older.connPassword.c_str());
  EXPECT_STREQ(secret.c_str(), older.sslPassword.c_str());
  // The older form fills in every parameter from 1 to 12. Only 1 and 7 come from the element,
  // "id.p12" and "4096"; the others are defaults, among them "15" for 8.
  const std::map<int, std::string> expectedOlder = {{1, "id.p12"}, {2, "false"}, {3, "false"}, {4, ""},
                                                    {5, ""},       {6, ""},      {7, "4096"},  {8, "15"},
                                                    {9, "false"},  {10, "false"}, {11, ""},    {12, ""}};
  EXPECT_EQ(expectedOlder, olderForm);

  MJmsConnectionSpec url;
  std::map<int, std::string> urlForm = reader.read(fixture, "jmsSession|3", url);
  // Each certificate of the folder once, in the order the repository lists them.
  const std::string trusted = urlForm[4];
  // The order of the listing is not fixed, so both are accepted. The identity "/c" lies in the
  // same folder and must be missing from the list.
  EXPECT_TRUE(trusted == "PEM,CERT-a,CERT-b," || trusted == "PEM,CERT-b,CERT-a,") << trusted;
  // Taken out because its order varies, so that the rest can be compared exactly.
  urlForm.erase(4);
  EXPECT_STREQ("clear", url.sslPassword.c_str());
  const std::map<int, std::string> expectedUrl = {{1, "/keys/id.pem"},
                                                  {2, "true"},
                                                  {3, "false"},
                                                  {9, "true"},
                                                  {11, ""},
                                                  {12, M_JMS_STRONG_CIPHER_SUITES}};
  EXPECT_EQ(expectedUrl, urlForm);
  // No broken or outdated suite is ever asked for.
  for (const char* weak : {"RC4", "MD5", "DES", "EXP", "NULL"}) {
    // This looks for parts of names, so "DES" also finds a suite that spells it "3DES".
    EXPECT_EQ(std::string::npos, std::string(M_JMS_STRONG_CIPHER_SUITES).find(weak)) << weak;
  }

  MJmsConnectionSpec cert;
  const std::map<int, std::string> certForm = reader.read(fixture, "jmsSession|4", cert);
  EXPECT_STREQ("phrase", cert.sslPassword.c_str());
  // An identity that is not of kind "url" is taken from certUrl. Parameter 6 is set here, though
  // empty, and is absent from the "url" form. Parameter 4 is missing because the folder has no
  // trusted certificate, and "false" for strongCipherSuitesOnly turns 12 into "all".
  const std::map<int, std::string> expectedCert = {{1, "/keys/cert.pem"}, {2, "false"}, {3, "false"}, {6, ""},
                                                   {9, "false"},          {11, ""},     {12, "all"}};
  EXPECT_EQ(expectedCert, certForm);

  MJmsConnectionSpec broken;
  // An identity in the current form requires a pass phrase. The message has to show which key is
  // missing, including the folders between it and the session element.
  const MException missing = raisedBy([&] { reader.read(fixture, "jmsSession|5", broken); });
  EXPECT_EQ("YXSDKC-0040", code(missing));
  EXPECT_NE(std::string::npos, text(missing).find("ssl/identity/passPhrase")) << text(missing);
}

// Each block has its own application, so the default session that one block settles cannot
// influence the next.
TEST(JmsComponentReader, JmsSessionsComeAfterBusSessionsAndNeverBecomeTheDefault) {
  const std::string broker = "JmsReader.Sessions" + std::to_string(getpid());
  const std::string s = kSessions;
  {
    Config config;
    // The JMS session is set first and no default is named, so an implementation that simply took
    // the first session would pick the wrong one.
    jmsSession(config, s + "jmsSession|0", "/x/jms", broker);
    config.set(s + "jmsSession|0/connUsername", "user");
    config.set(s + "jmsSession|0/connPassword", HttpsRequestManager::encrypt("secret").c_str());
    config.set(s + "qvSession|0/name", "/x/bus");
    ReaderFixture fixture(config);
    fixture.readAll();
    MJmsSession* session = fixture.component<MJmsSession>("jms");
    ASSERT_NE(nullptr, session);
    const MJmsConnectionSpec& spec = session->getJmsSessionImpl()->getConnectionSpec();
    EXPECT_STREQ(("mem://" + broker).c_str(), spec.serverUrl.c_str());
    EXPECT_STREQ("user", spec.connUsername.c_str());
    // The configuration holds the encrypted text; the built session must carry the decrypted
    // password.
    EXPECT_STREQ("secret", spec.connPassword.c_str());
    EXPECT_EQ(fixture.component<MQvSession>("bus"), fixture.app().getComponentRegistry()->getDefaultMQvSession());
  }
  {
    // Only JMS sessions and no default name: no default, no error.
    Config config;
    jmsSession(config, s + "jmsSession|0", "jms", broker);
    jmsSession(config, s + "jmsSession|1", "jms2", broker);
    ReaderFixture fixture(config);
    fixture.readAll();
    // The second session is looked up to show that reading went through both elements.
    EXPECT_NE(nullptr, fixture.component<MJmsSession>("jms2"));
    EXPECT_EQ(nullptr, fixture.app().getComponentRegistry()->getDefaultMQvSession());
  }
  {
    Config config;
    jmsSession(config, s + "jmsSession|0", "jms", broker);
    // Names a session that does exist, but is a JMS session and therefore cannot be the default.
    config.set("startup/defaultSession", "/x/jms");
    ReaderFixture fixture(config);
    // The startup element must be read first: it supplies the default name against which reading
    // the sessions is then checked.
    fixture.read(65, "/startup");
    const MException wrong = raisedBy([&] { fixture.read(69, "/deployment/sessions/messaging"); });
    EXPECT_EQ("YXSDKC-0054", code(wrong));
    // The message gives the last segment of the configured path, "jms" for "/x/jms".
    EXPECT_EQ("The configuration file does not specify a correct default session: jms", text(wrong));
  }
}

// Does nothing with events. The endpoints below are given a listener before their activity is
// checked, and this one has no effect of its own.
struct Quiet : MEventListener {
  void onEvent(const MEvent&) override {}
};

// The instance id is "inst1", so a name written as "%%instanceId%%X" is substituted to "inst1X".
// Each kind of endpoint treats such names in its own way, both when it registers and when it is
// matched with the startup list. The names are chosen so that the two treatments give different
// results.
TEST(JmsComponentReader, EndpointsTakeTheirKeysDefaultsAndNames) {
  const std::string broker = "JmsReader.Endpoints" + std::to_string(getpid());
  Config config;
  jmsSession(config, std::string(kSessions) + "jmsSession|0", "/x/jms", broker);
  // The repository reads "\\%%" as a plain "%%": the reader sees the references.
  config.set("startup/startComponent|0/name", "inst1X").set("startup/startComponent|0/state", "active");
  // This entry is the first server's name as written, and the entry after it is the second
  // server's name after substitution. Only one of the two servers can therefore be found in the
  // list, which shows the form that is compared.
  config.set("startup/startComponent|1/name", "\\%%instanceId\\%%S").set("startup/startComponent|1/state", "active");
  config.set("startup/startComponent|2/name", "inst1T").set("startup/startComponent|2/state", "active");
  const std::string p = "deployment/producers/jmsPublisher|0/";
  config.set(p + "name", "/p/pub\\%%instanceId\\%%").set(p + "session/name", "/x/jms").set(p + "destination", "orders");
  config.set(p + "deliveryMode", "2").set(p + "replyDestination", "replies").set(p + "class", "Order");
  config.set(p + "class|1", "Invoice").set(p + "transformationPlugin", "tp");
  const std::string c = "deployment/consumers/jmsSubscriber|0/";
  config.set(c + "name", "\\%%instanceId\\%%X").set(c + "session/name", "jms").set(c + "destination", "orders");
  // Mode 22 is accepted for a subscriber, while the same value makes an RPC client fail further
  // down.
  config.set(c + "deliveryMode", "22").set(c + "messageSelector", "kind = 'a'").set(c + "durableName", "dur");
  config.set(c + "listenTimeout", "250");
  const std::string c1 = "deployment/consumers/jmsSubscriber|1/";
  // Not in the startup list, so this subscriber must stay inactive.
  config.set(c1 + "name", "quiet").set(c1 + "session/name", "jms").set(c1 + "destination", "q").set(c1 + "deliveryMode", "1");
  const std::string v = "deployment/servers/jmsRpcServer|0/";
  config.set(v + "name", "\\%%instanceId\\%%S").set(v + "session/name", "jms").set(v + "destination", "calls");
  config.set(v + "deliveryMode", "1");
  const std::string v1 = "deployment/servers/jmsRpcServer|1/";
  config.set(v1 + "name", "\\%%instanceId\\%%T").set(v1 + "session/name", "jms").set(v1 + "destination", "calls2");
  config.set(v1 + "deliveryMode", "1");
  const std::string k = "deployment/clients/jmsRpcClient|0/";
  config.set(k + "name", "cli\\%%instanceId\\%%").set(k + "session/name", "jms").set(k + "destination", "calls");
  config.set(k + "deliveryMode", "2").set(k + "messageSelector", "x > 1");
  const std::string k1 = "deployment/clients/jmsRpcClient|1/";
  config.set(k1 + "name", "extended").set(k1 + "session/name", "jms").set(k1 + "destination", "calls");
  config.set(k1 + "deliveryMode", "22");
  ReaderFixture fixture(config);
  // The startup list and the session are read before the endpoints, which refer to both: to the
  // list for whether they start and to the session by name.
  fixture.read(65, "/startup");
  fixture.read(69, "/deployment/sessions/messaging");
  fixture.read(71, "/deployment/producers");
  fixture.read(70, "/deployment/consumers");
  fixture.read(72, "/deployment/servers");
  // The extended mode is no RPC client's: the first client stays, the second is refused.
  EXPECT_EQ("YXSDKC-0153", code(raisedBy([&] { fixture.read(73, "/deployment/clients"); })));

  // A publisher keeps its name as written, its reply destination and classes.
  MPublisher* publisher = fixture.component<MPublisher>("pub%%instanceId%%");
  ASSERT_NE(nullptr, publisher);
  const MJmsEndpointSpec* pubSpec = MJmsEndpointSpec::downCast(publisher->getEndpointSpec());
  ASSERT_NE(nullptr, pubSpec);
  EXPECT_STREQ("orders", pubSpec->getDestinationName().c_str());
  EXPECT_EQ(2, pubSpec->getDeliveryMode());
  // No time-out is configured, and a publisher's default is 0, unlike an RPC client's below.
  EXPECT_EQ(0u, pubSpec->getTimeout());
  EXPECT_STREQ("replies", publisher->getReplySubject().c_str());
  // "class" and "class|1" are two entries of one repeated key, and both are kept.
  EXPECT_EQ(2, publisher->getClassNames().size());

  // A subscriber registers under the substituted name and starts under it.
  MSubscriber* subscriber = fixture.component<MSubscriber>("inst1X");
  ASSERT_NE(nullptr, subscriber);
  const MJmsEndpointSpec* subSpec = MJmsEndpointSpec::downCast(subscriber->getEndpointSpec());
  ASSERT_NE(nullptr, subSpec);
  EXPECT_EQ(22, subSpec->getDeliveryMode());
  EXPECT_EQ(250u, subSpec->getTimeout());
  EXPECT_STREQ("kind = 'a'", subSpec->getMessageSelector().c_str());
  EXPECT_STREQ("dur", subSpec->getDurableName().c_str());
  // Declared after the fixture, so it is destroyed before the endpoints are. That is why each loop
  // removes it again instead of leaving the endpoints with a pointer to it.
  Quiet listener;
  for (const char* name : {"inst1X", "quiet"}) {
    MSubscriber* s = fixture.component<MSubscriber>(name);
    ASSERT_NE(nullptr, s) << name;
    s->addListener(&listener);
    // The startup entry "inst1X" equals the substituted name, so that subscriber is active.
    // "quiet" has no entry and is not.
    EXPECT_EQ(std::string(name) == "inst1X", s->isActive()) << name;
    s->removeListener(&listener);
  }

  // An RPC server registers under the substituted name, but starts under the name as written.
  for (const char* name : {"inst1S", "inst1T"}) {
    MRpcServer* server = fixture.component<MRpcServer>(name);
    ASSERT_NE(nullptr, server) << name;
    server->addListener(&listener);
    // The first server is written "%%instanceId%%S", which is in the startup list, so it is
    // active. The second is in the list as "inst1T" only, its registered name, and that does not
    // start it.
    EXPECT_EQ(std::string(name) == "inst1S", server->isActive()) << name;
    server->removeListener(&listener);
  }

  // An RPC client keeps its name; its time-out defaults to a minute.
  MRpcClient* client = fixture.component<MRpcClient>("cli%%instanceId%%");
  ASSERT_NE(nullptr, client);
  const MJmsEndpointSpec* cliSpec = MJmsEndpointSpec::downCast(client->getEndpointSpec());
  ASSERT_NE(nullptr, cliSpec);
  EXPECT_EQ(60000u, cliSpec->getTimeout());
  EXPECT_STREQ("x > 1", cliSpec->getMessageSelector().c_str());
  // The refused client left nothing in the registry, although the client read before it stays
  // usable.
  EXPECT_EQ(nullptr, fixture.app().getComponentByName("extended"));
}

// The publisher's session exists and its other keys are given, so the missing delivery mode is the
// only thing that can stop it.
TEST(JmsComponentReader, AMissingRequiredKeyLeavesNoEndpoint) {
  const std::string broker = "JmsReader.Missing" + std::to_string(getpid());
  Config config;
  jmsSession(config, std::string(kSessions) + "jmsSession|0", "jms", broker);
  const std::string p = "deployment/producers/jmsPublisher|0/";
  config.set(p + "name", "pub").set(p + "session/name", "jms").set(p + "destination", "orders");
  ReaderFixture fixture(config);
  // The session is read first, so that the failure below cannot come from an unknown session.
  fixture.read(69, "/deployment/sessions/messaging");
  const MException missing = raisedBy([&] { fixture.read(71, "/deployment/producers"); });
  EXPECT_EQ("YXSDKC-0040", code(missing));
  EXPECT_NE(std::string::npos, text(missing).find("deliveryMode")) << text(missing);
  // The keys are checked before the publisher is registered, so its name is not taken by a
  // half-built endpoint.
  EXPECT_EQ(nullptr, fixture.app().getComponentByName("pub"));
}

}  // namespace
