// The configuration utilities' reading side over a configuration in the local repository:
// values, session and endpoint descriptions, bus login data, and the endpoints built to
// talk to configured ones.
#include "KovUtil/MException.h"
#include "config/ConfigurationUtilitiesSupport.h"
#include "support/RaisedBy.h"
#include "transport/MPublisher.h"
#include "transport/MQvSession.h"
#include "transport/MQvSslConnectionSpec.h"
#include "transport/MRpcClient.h"
#include "transport/MRpcServer.h"
#include "transport/MSubscriber.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using readertest::Config;
using readertest::TempFile;
using testsupport::raisedBy;
using utiltest::UtilFixture;
using utiltest::code;
using utiltest::text;

// Goes through the C string so that EXPECT_EQ compares characters with a literal and prints
// readable text on failure.
std::string str(const MBasicString& s) { return s.c_str(); }

// A value that is present but empty is treated differently by type. The optional string reader
// hands back the empty string, the optional integer and boolean readers fall back to the default,
// and the required string reader raises as if the key were missing. The defaults below are chosen
// to differ from the expected value wherever the value itself has to decide the result.
TEST(ConfigurationUtilitiesRead, ValuesRequiredAndOptional) {
  Config config;
  config.set("values/empty", "");
  config.set("values/text", "abc");
  config.set("values/int", "42");
  config.set("values/negative", "-7");
  config.set("values/letterAfter", "12a");
  config.set("values/mixedTrue", "mTrUe");
  config.set("values/upperTrue", "TRUE");
  config.set("values/other", "yes");
  config.set("values/flag", "true");
  UtilFixture fixture(config);
  const MConfigurationUtilities& u = *fixture.utilities;
  const MProperties& tree = fixture.tree();

  EXPECT_EQ("abc", str(u.getOptionalString("/values/text", tree, "d")));
  EXPECT_EQ("", str(u.getOptionalString("/values/empty", tree, "d")));
  EXPECT_EQ("d", str(u.getOptionalString("/values/missing", tree, "d")));
  EXPECT_EQ(42, u.getOptionalInteger("/values/int", tree, 5));
  EXPECT_EQ(-7, u.getOptionalInteger("/values/negative", tree, 5));
  // The key exists, but an empty text holds no number, so the default 5 comes back just as for a
  // missing key.
  EXPECT_EQ(5, u.getOptionalInteger("/values/empty", tree, 5));
  EXPECT_EQ(5, u.getOptionalInteger("/values/missing", tree, 5));
  // Text that is there but is not a whole number raises instead of falling back: "12a" yields
  // neither 12 nor the default 5.
  EXPECT_EQ("YXSDKC-0125", code(raisedBy([&] { u.getOptionalInteger("/values/letterAfter", tree, 5); })));
  // With a default of 0, a true result can only come from the value, so letter case does not
  // matter to the comparison with "true".
  EXPECT_TRUE(u.getOptionalBoolean("/values/mixedTrue", tree, 0));
  EXPECT_TRUE(u.getOptionalBoolean("/values/upperTrue", tree, 0));
  // The default is 1 here, so the false result shows that "yes" was read as a value other than
  // true and did not fall back to the default.
  EXPECT_FALSE(u.getOptionalBoolean("/values/other", tree, 1));
  EXPECT_TRUE(u.getOptionalBoolean("/values/empty", tree, 1));
  EXPECT_FALSE(u.getOptionalBoolean("/values/missing", tree, 0));
  EXPECT_EQ("abc", str(u.getRequiredString("/values/text", tree)));
  EXPECT_EQ(42, u.getRequiredInteger("/values/int", tree));
  EXPECT_TRUE(u.getRequiredBoolean("/values/flag", tree));

  // Each row pairs a key with the reader that must refuse it. The lambdas hold references to the
  // utilities and the tree, which both outlive this table.
  const struct {
    const char* key;
    std::function<void(const char*)> read;
  } required[] = {
      {"/values/empty", [&](const char* key) { u.getRequiredString(key, tree); }},
      {"/values/missing", [&](const char* key) { u.getRequiredString(key, tree); }},
      {"/values/missing", [&](const char* key) { u.getRequiredInteger(key, tree); }},
      {"/values/missing", [&](const char* key) { u.getRequiredBoolean(key, tree); }},
  };
  // The three required readers share one error code and one message, which ends with the key
  // exactly as the caller passed it. The streamed key tells which row failed.
  for (const auto& row : required) {
    const MException e = raisedBy([&] { row.read(row.key); });
    EXPECT_EQ("YXSDKC-0040", code(e)) << row.key;
    EXPECT_EQ("Deserialization of metadata failed. Unable to get the required Data " + std::string(row.key), text(e));
    EXPECT_EQ("S/MConfigurationUtilities", str(e.getFileName()));
  }
}

// The out variables are shared by successive calls, so an expectation after a later call also
// shows that the reader overwrote what the previous one left. Names given as paths come out as
// their last segment: "/sessions/CM" is read as "CM" and "/a/b/pub" as "pub".
TEST(ConfigurationUtilitiesRead, SessionAndEndpointDescriptions) {
  Config config;
  config.set("s/cm/name", "/sessions/CM");
  config.set("s/cm/service", "7500");
  config.set("s/cm/cmName", "CERT");
  config.set("s/cm/requireOldMessages", "true");
  config.set("s/cm/defaultTimeLimit", "30");
  // This element has cmqName but no cmName, requireOldMessages or defaultTimeLimit. It therefore
  // serves both as a complete queue session and as an incomplete certified one.
  config.set("s/cmq/name", "Q");
  config.set("s/cmq/cmqName", "QUEUE");
  config.set("s/cmq/schedulerWeight", "2");
  config.set("s/cmq/schedulerHeartbeat", "1000");
  config.set("s/cmq/schedulerActivation", "3000");
  // Wire formats: neither key, "n/a" then the lower-case key, and present but empty.
  config.set("p/plain/name", "/a/b/pub");
  config.set("p/plain/subject", "x.y");
  config.set("p/plain/session/name", "/sessions/CM");
  config.set("p/other/name", "p2");
  config.set("p/other/subject", "x.z");
  config.set("p/other/wireFormat", "n/a");
  config.set("p/other/wireformat", "yxXml");
  config.set("p/other/messageTimeout", "300");
  config.set("p/other/replySubject", "reply.here");
  config.set("p/empty/name", "p3");
  config.set("p/empty/subject", "x.w");
  config.set("p/empty/wireFormat", "");
  config.set("p/empty/wireformat", "yxXml");
  // No session folder at all, which the RPC readers refuse although the publisher reader accepts
  // it.
  config.set("c/noSession/name", "client");
  config.set("c/noSession/subject", "rpc.a");
  config.set("c/bare/name", "client2");
  config.set("c/bare/subject", "rpc.b");
  config.set("c/bare/session/name", "/sessions/CM");
  UtilFixture fixture(config);
  MConfigurationUtilities& u = *fixture.utilities;
  const MProperties& tree = fixture.tree();

  MBasicString name, service, network, daemon, cmName, ledger, relay;
  unsigned char requireOld = 0;
  unsigned int limit = 0;
  u.readQVCMSession("/s/cm", name, service, network, daemon, cmName, ledger, relay, requireOld, limit, tree);
  EXPECT_EQ("CM", str(name));
  EXPECT_EQ("7500", str(service));
  EXPECT_EQ("CERT", str(cmName));
  // The flag is an unsigned char rather than a bool, so "true" arrives as 1.
  EXPECT_EQ(1, requireOld);
  EXPECT_EQ(30u, limit);
  // The last variable starts at 9 and the two before it at 0, so that the expected 0, 1 and 1 can
  // only be defaults written by the reader: none of these three keys is in the element.
  unsigned int weight = 0, heartbeat = 0, activation = 0, listenerWeight = 0, listenerTasks = 0, complete = 9;
  u.readQVCMQSession("/s/cmq", name, service, network, daemon, cmName, weight, heartbeat, activation, listenerWeight,
                     listenerTasks, complete, tree);
  // The queue session's name comes from the key cmqName, yet it is delivered through the same
  // variable that held "CERT" after the certified read.
  EXPECT_EQ("QUEUE", str(cmName));
  EXPECT_EQ(2u, weight);
  EXPECT_EQ(1000u, heartbeat);
  EXPECT_EQ(3000u, activation);
  EXPECT_EQ(1u, listenerWeight);
  EXPECT_EQ(1u, listenerTasks);
  EXPECT_EQ(0u, complete);
  // A plain session's description lacks the certified keys.
  EXPECT_EQ("YXSDKC-0040", code(raisedBy([&] {
              u.readQVCMSession("/s/cmq", name, service, network, daemon, cmName, ledger, relay, requireOld, limit,
                                tree);
            })));

  MBasicString session, subject, reply, wire;
  unsigned int timeout = 0;
  // Without either spelling of the wire format key the reader supplies "yxQvMsg".
  u.readPublisher("/p/plain", name, session, subject, reply, wire, timeout, tree);
  EXPECT_EQ("pub", str(name));
  EXPECT_EQ("CM", str(session));
  EXPECT_EQ("x.y", str(subject));
  EXPECT_EQ("yxQvMsg", str(wire));
  u.readPublisher("/p/other", name, session, subject, reply, wire, timeout, tree);
  // "n/a" in wireFormat counts as not given, so the lower-case wireformat decides and "yxXml"
  // comes back.
  EXPECT_EQ("yxXml", str(wire));
  EXPECT_EQ("reply.here", str(reply));
  EXPECT_EQ(300u, timeout);
  // A publisher may lack a session reference. The variable still held "CM" from the previous read,
  // so the empty result shows that it was cleared.
  EXPECT_EQ("", str(session));
  u.readPublisher("/p/empty", name, session, subject, reply, wire, timeout, tree);
  // An empty wireFormat is an answer in itself: the reader stops there and does not go on to the
  // lower-case key, which holds "yxXml". Only a missing key or "n/a" leads to the second spelling.
  EXPECT_EQ("", str(wire));
  // A subscriber's keys over the same description.
  u.readSubscriber("/p/other", name, subject, session, wire, timeout, tree);
  // Mind the argument order when changing these calls: readSubscriber takes the subject before the
  // session, readPublisher the session before the subject. All of them are strings, so a swap
  // would still compile.
  EXPECT_EQ("p2", str(name));
  EXPECT_EQ("yxXml", str(wire));
  // The element's messageTimeout of 300 was picked up by the publisher reader above, but the
  // subscriber reader does not use that key and reports 0.
  EXPECT_EQ(0u, timeout);

  u.readRPCClient("/c/bare", name, session, subject, timeout, tree);
  EXPECT_EQ("client2", str(name));
  EXPECT_EQ("CM", str(session));
  // The element has no time-out key, so the client reader fills in 60000.
  EXPECT_EQ(60000u, timeout);
  // An RPC client cannot do without its session. The message names the whole key path, down to
  // session/name, and not just the element that was read.
  const MException noSession = raisedBy([&] { u.readRPCClient("/c/noSession", name, session, subject, timeout, tree); });
  EXPECT_NE(std::string::npos, text(noSession).find("Unable to get the required Data /c/noSession/session/name"));
  EXPECT_EQ("YXSDKC-0040", code(raisedBy([&] { u.readRPCServer("/c/noSession", name, session, subject, tree); })));
}

// readQvSSL puts the login data it reads into the application, where getQvSslSpec finds it. The
// steps build on each other: each expectation compares with the pointer left by the previous read,
// so their order matters.
TEST(ConfigurationUtilitiesRead, BusLoginData) {
  // Its content is what the certificate login is expected to hold further down.
  TempFile certificate("certificate text");
  Config config;
  config.set("none/name", "N");
  config.set("none/daemon", "ssl:localhost:1");
  config.set("user/name", "U");
  config.set("user/daemon", "ssl:localhost:2");
  config.set("user/ssl/identity/objectType", "usernamePassword");
  config.set("user/ssl/identity/username", "someone");
  config.set("user/ssl/identity/password", "pw");
  config.set("file/name", "F");
  config.set("file/daemon", "ssl:localhost:3");
  config.set("file/ssl/identity/objectType", "url");
  config.set("file/ssl/identity/fileType", "pkcs12");
  config.set("file/ssl/identity/passPhrase", "phrase");
  config.set("file/ssl/identity/url", "file://" + certificate.path);
  // An identity of a kind that the reader does not handle. The element has neither a name nor a
  // daemon, and reading it must still raise nothing.
  config.set("unknown/ssl/identity/objectType", "certificate");
  config.set("refused/name", "/r/R");
  config.set("refused/daemon", "ssl:localhost:4");
  config.bytes("refused/ssl/cert/data", "no certificate here");
  UtilFixture fixture(config);
  MApp& app = fixture.app();
  const MProperties& tree = fixture.tree();

  // A recognisable object put in place beforehand: comparing its address shows whether a read
  // replaced the login data or left it alone. It is destroyed before the fixture's application, so
  // the application must have let go of it by then.
  MQvSslConnectionSpec sentinel("d", "d", "", "u", "p");
  app.setQvSslSpec(&sentinel);
  {
    // A second utilities object with a scope of its own, apart from the fixture's, so that the
    // test can end its life and then look at the application.
    MConfigurationUtilities u(&app, fixture.app().getConfigProperties());
    // An element without SSL settings and one with an unknown identity kind both leave the current
    // login data untouched, rather than clearing it.
    readQvSSL(&u, tree, "/none");
    readQvSSL(&u, tree, "/unknown");
    EXPECT_EQ(&sentinel, app.getQvSslSpec());

    // A user name and password replace the sentinel. The daemon is taken from the session element
    // itself, not from its ssl folder.
    readQvSSL(&u, tree, "/user");
    const MQvSslConnectionSpec* user = app.getQvSslSpec();
    ASSERT_NE(nullptr, user);
    EXPECT_EQ("ssl:localhost:2", str(user->getDaemon()));
    EXPECT_EQ("someone", str(user->getUserName()));
    EXPECT_EQ("pw", str(user->getPassword()));

    // A certificate file of any type but "PKCS12" exactly is read as text.
    readQvSSL(&u, tree, "/file");
    const MQvSslConnectionSpec* file = app.getQvSslSpec();
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(2, file->getUserAuthenticationType());
    EXPECT_EQ("certificate text", str(file->getUserCertWithKey()));

    // The certificate bytes are not a certificate, so setting them fails. The message gives the
    // session by the last segment of "/r/R". Only the beginning is compared, since find must
    // return 0, and the detail after the colon is left open.
    const MException refused = raisedBy([&] { readQvSSL(&u, tree, "/refused"); });
    EXPECT_EQ("YXSDKC-0073", code(refused));
    EXPECT_EQ(0u, text(refused).find("QV Error: Failed to set daemon certificate: session R : ")) << text(refused);
    // The failure comes before the application is given anything new, so the login data of the
    // previous read stays in force.
    EXPECT_EQ(file, app.getQvSslSpec());
  }
  // The login data went with the utilities object; the application no longer points to it.
  EXPECT_EQ(nullptr, app.getQvSslSpec());
}

// An endpoint description with its session's folder below it.
void endpoint(Config& config, const std::string& at, const char* type, const char* name, const char* subject,
              const char* sessionType, const char* sessionName) {
  // The object type of the endpoint selects what is built to talk to it, and the object type below
  // session selects the kind of session. The path is given without a leading slash, as Config
  // takes it.
  config.set(at + "/objectType", type);
  config.set(at + "/name", name);
  config.set(at + "/subject", subject);
  config.set(at + "/session/name", sessionName);
  config.set(at + "/session/objectType", sessionType);
}

// The utilities build the counterpart of a configured endpoint: a publisher for a subscriber, a
// subscriber for a publisher, a client for an RPC server and a server for an RPC client. Each is
// registered under the last segment of the configured name with "_sdk" appended, so "/x/sub" gives
// "sub_sdk". Later steps use sessions that earlier ones built, S_sdk and C_sdk, so the steps
// cannot be reordered freely.
TEST(ConfigurationUtilitiesRead, MatchingSessionsAndEndpoints) {
  Config config;
  endpoint(config, "e/sub", "endpoint.QVSubscriber", "/x/sub", "a.b", "session.QV", "/sessions/S");
  config.set("e/sub/wireFormat", "QVMSG");
  config.set("e/sub/session/service", "7600");
  config.set("e/sub/session/ssl/identity/objectType", "usernamePassword");
  config.set("e/sub/session/ssl/identity/username", "u");
  config.set("e/sub/session/ssl/identity/password", "p");
  endpoint(config, "e/queue", "endpoint.QVCMQSubscriber", "qsub", "q.b", "session.QVCMQ", "/sessions/Q");
  config.set("e/queue/session/cmName", "QCM");
  config.set("e/queue/session/requireOldMessages", "false");
  endpoint(config, "e/pub", "endpoint.QVCMPublisher", "pub", "p.b", "session.QVCM", "C");
  config.set("e/pub/listenTimeout", "750");
  config.set("e/pub/session/cmName", "PCM");
  config.set("e/pub/session/requireOldMessages", "true");
  // The configured session is a plain one, while the endpoint kind is certified. The client for it
  // is therefore built on a certified session that the caller names.
  endpoint(config, "e/server", "endpoint.QVCMQRPCServer", "server", "rpc.s", "session.QV", "/sessions/S");
  endpoint(config, "e/client", "endpoint.QVRPCClient", "client", "rpc.c", "session.QV", "/sessions/S");
  endpoint(config, "e/odd", "endpoint.Other", "odd", "o.b", "session.QV", "/sessions/O");
  endpoint(config, "e/jms", "endpoint.JMSSubscriber", "jms", "j.b", "session.QV", "/sessions/S");
  endpoint(config, "e/oddSession", "endpoint.QVSubscriber", "oddS", "o.s", "session.Other", "/sessions/Z");
  UtilFixture fixture(config);
  MConfigurationUtilities& u = *fixture.utilities;
  const MProperties& tree = fixture.tree();
  MApp& app = fixture.app();

  EXPECT_EQ("S_sdk", str(u.createMatchingSession("/e/sub", tree)));
  MQvSession* matching = fixture.component<MQvSession>("S_sdk");
  ASSERT_NE(nullptr, matching);
  EXPECT_EQ("7600", str(matching->getService()));
  // The session folder holds a user name and password, but after the session is built the
  // application has no login data left from it.
  EXPECT_EQ(nullptr, app.getQvSslSpec());
  // Counting the components shows what the returned name cannot: the second call finds S_sdk in
  // place and adds nothing.
  const int count = app.getComponentCount();
  EXPECT_EQ("S_sdk", str(u.createMatchingSession("/e/sub", tree)));
  EXPECT_EQ(count, app.getComponentCount());
  // An unknown session kind builds nothing but still names the session.
  EXPECT_EQ("Z_sdk", str(u.createMatchingSession("/e/oddSession", tree)));
  EXPECT_EQ(count, app.getComponentCount());

  // A plain-bus wire format in any case switches validation off.
  MPublisher* publisher = MPublisher::downCast(u.createMatchingEndpoint("/e/sub", tree, ""));
  ASSERT_NE(nullptr, publisher);
  EXPECT_EQ(publisher, fixture.component<MPublisher>("sub_sdk"));
  // With an empty session name the endpoint gets the matching session of its own description. That
  // is S_sdk, which exists already, so the same object is used again.
  EXPECT_EQ(matching, publisher->getSession());
  EXPECT_EQ("a.b", str(publisher->getSubjectName()));
  EXPECT_FALSE(publisher->isValidating());

  // A distributed-queue subscriber is answered by a certified publisher on a certified
  // session of its own.
  MPublisher* certified = MPublisher::downCast(u.createMatchingEndpoint("/e/queue", tree, ""));
  ASSERT_NE(nullptr, certified);
  EXPECT_EQ(M_QVCM, certified->getProtocol());
  // This description gives no wire format, and validation stays on, unlike for the "QVMSG" one
  // above.
  EXPECT_TRUE(certified->isValidating());
  MQvSession* queueSession = fixture.component<MQvSession>("Q_sdk");
  ASSERT_NE(nullptr, queueSession);
  EXPECT_EQ(M_QVCM, queueSession->getCommProtocol());
  // The certified name gets the suffix as well, "QCM" becoming "QCM_sdk", so it differs from the
  // name the configured session uses.
  EXPECT_EQ("QCM_sdk", str(queueSession->getCmName()));

  MSubscriber* subscriber = MSubscriber::downCast(u.createMatchingEndpoint("/e/pub", tree, ""));
  ASSERT_NE(nullptr, subscriber);
  // C_sdk was not asked for separately: building the subscriber created it from the session
  // folder. The RPC client below relies on it.
  EXPECT_EQ(fixture.component<MQvSession>("C_sdk"), subscriber->getSession());
  // The subscriber takes over the listenTimeout configured for the publisher.
  EXPECT_EQ(750ul, subscriber->getTimeout());

  // A session named by the caller is used as it is.
  MRpcClient* client = MRpcClient::downCast(u.createMatchingEndpoint("/e/server", tree, "C_sdk"));
  ASSERT_NE(nullptr, client);
  EXPECT_EQ(M_QVCM, client->getProtocol());
  EXPECT_EQ(60000ul, client->getTimeout());
  MRpcServer* server = MRpcServer::downCast(u.createMatchingEndpoint("/e/client", "S_sdk"));
  // Two null pointers would also compare equal, so the check for null that follows is needed as
  // well. This call passes no tree; the utilities object was constructed over the same one.
  EXPECT_EQ(server, fixture.component<MRpcServer>("client_sdk"));
  ASSERT_NE(nullptr, server);

  // An object type outside the table: null, the matching session built all the same.
  EXPECT_EQ(nullptr, u.createMatchingEndpoint("/e/odd", tree, ""));
  // The session is built before the endpoint's type is looked at, so a null result does not mean
  // that nothing was registered.
  EXPECT_NE(nullptr, fixture.component<MQvSession>("O_sdk"));
  EXPECT_EQ("YXSDKC-0091", code(raisedBy([&] { u.createMatchingEndpoint("/e/jms", tree, "S_sdk"); })));
  // Unlike the unknown type above, a JMS subscriber raises when it is combined with a bus session,
  // and no endpoint is left in the registry.
  EXPECT_EQ(nullptr, app.getComponentByName("jms_sdk"));
}

}  // namespace
