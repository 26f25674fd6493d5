// The configuration utilities' JMS side: sessions and endpoints built from arguments,
// read from folders, built to talk to configured endpoints, and loaded with the
// sessions they name.
#include "config/ConfigurationUtilitiesSupport.h"
#include "jms/MJmsSession.h"
#include "jms/MJmsSessionImpl.h"
#include "support/RaisedBy.h"
#include "transport/MJmsEndpointSpec.h"
#include "transport/MPublisher.h"
#include "transport/MRpcClient.h"
#include "transport/MRpcServer.h"
#include "transport/MSubscriber.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace {

using readertest::Config;
using testsupport::raisedBy;
using utiltest::UtilFixture;

// Gives a std::string so that EXPECT_EQ compares characters and not the addresses of two C
// strings.
std::string code(const MException& e) { return e.getErrorCode().c_str(); }
std::string str(const MBasicString& s) { return s.c_str(); }

std::string broker(const char* test) { return std::string("mem://UtilitiesJms.") + test + std::to_string(getpid()); }

// Sets just these four fields and leaves the rest of the spec as its constructor made it. The
// timeout is written even when the caller passes none, as 0.
MJmsEndpointSpec spec(const char* session, const char* destination, int mode, unsigned long timeoutMs = 0) {
  MJmsEndpointSpec s;
  s.setSessionName(session);
  s.setDestinationName(destination);
  s.setDeliveryMode(mode);
  s.setTimeout(timeoutMs);
  return s;
}

// The callers dereference the result at once, so this is for endpoints known to be built from a
// JMS spec.
const MJmsEndpointSpec* jmsSpecOf(MEndpointSpec* s) { return MJmsEndpointSpec::downCast(s); }

// Ignores its events; the subscribers below only need some listener attached.
struct Quiet : MEventListener {
  void onEvent(const MEvent&) override {}
};

// Builds a session, then each kind of endpoint from a spec that names it, and ends with two specs
// that are refused.
TEST(ConfigurationUtilitiesJms, CreateOperationsBuildOnAJmsSession) {
  UtilFixture fixture{Config()};
  MConfigurationUtilities& u = *fixture.utilities;
  MJmsConnectionSpec connection;
  connection.serverUrl = broker("Create").c_str();
  connection.connFactoryType = 1;
  MJmsSession* session = u.createJmsSession("jms", connection);
  EXPECT_EQ(session, fixture.component<MJmsSession>("jms"));
  // The settings are the same as before, so it is the name already taken that raises.
  EXPECT_EQ("YXSDKC-0081", code(raisedBy([&] { u.createJmsSession("jms", connection); })));

  MPublisher* keeps = u.createJmsPublisher("keeps", "", spec("jms", "orders", 1));
  EXPECT_EQ("", str(keeps->getReplySubject()));
  MPublisher* replying = u.createJmsPublisher("replying", "answers", spec("jms", "orders", 2));
  EXPECT_EQ("answers", str(replying->getReplySubject()));

  Quiet listener;
  for (unsigned char activate : {0, 1}) {
    // The unsigned char is promoted to int, so the names are sub0 and sub1 and not a control
    // character after sub.
    const std::string name = "sub" + std::to_string(activate);
    // Mode 22 is accepted for a subscriber, while the same mode is refused for a client further
    // down.
    MSubscriber* subscriber = u.createJmsSubscriber(name.c_str(), spec("jms", "feed", 22), 1, activate);
    subscriber->addListener(&listener);
    EXPECT_EQ(activate == 1, subscriber->isActive());
    // The subscriber stays with the application, and listener, declared after the fixture, is
    // destroyed before it. Without this the application would still hold a pointer to a dead
    // listener.
    subscriber->removeListener(&listener);
  }
  MRpcServer* server = u.createJmsRpcServer("server", spec("jms", "calls", 1), 1);
  EXPECT_EQ("calls", str(server->getDestinationName()));
  MRpcClient* client = u.createJmsRpcClient("client", spec("jms", "calls", 2, 1500));
  // The 1500 went in through the spec helper's last argument and is read back from the spec the
  // client holds.
  EXPECT_EQ(1500ul, jmsSpecOf(client->getEndpointSpec())->getTimeout());
  // The extended mode is no client's, and a spec needs a JMS session of its name.
  EXPECT_EQ("YXSDKC-0153", code(raisedBy([&] { u.createJmsRpcClient("ext", spec("jms", "calls", 22)); })));
  EXPECT_EQ("YXSDKC-0095", code(raisedBy([&] { u.createJmsPublisher("none", "", spec("nothing", "x", 1)); })));
  // Both refused calls were given a fresh name, so a null here shows that they raised without
  // registering anything.
  EXPECT_EQ(nullptr, fixture.app().getComponentByName("ext"));
  EXPECT_EQ(nullptr, fixture.app().getComponentByName("none"));
}

// A JMS endpoint folder naming its session folder at `sessionName`, with the session's
// own keys under "session/" as a link-following tree shows them.
void jmsEndpoint(Config& config, const std::string& at, const char* type, const char* name,
                 const std::string& sessionName, const std::string& url, const char* destination, const char* mode) {
  // Keys are set without a leading slash but asked for with one: what is set here under e/pub is
  // read as /e/pub.
  config.set(at + "/objectType", type);
  config.set(at + "/name", name);
  // This is the path of the session's folder, while the keys next to it are that session's
  // settings, repeated so that an endpoint can be read from its own folder alone.
  config.set(at + "/session/name", sessionName);
  config.set(at + "/session/objectType", "session.JMS");
  config.set(at + "/session/providerUrl", url);
  config.set(at + "/session/connFactoryType", "1");
  config.set(at + "/destination", destination);
  config.set(at + "/deliveryMode", mode);
}

// Reads descriptions into specs, then builds the other side of each: a subscriber for a publisher,
// a publisher for a subscriber, a server for a client and a client for a server.
TEST(ConfigurationUtilitiesJms, DescriptionsAndTheEndpointsThatTalkToThem) {
  const std::string url = broker("Matching");
  Config config;
  jmsEndpoint(config, "e/pub", "endpoint.JMSPublisher", "/x/pub", "/sessions/J", url, "orders", "2");
  // set returns the config, which allows the chaining. The timeout goes by another key in each
  // kind of folder: messageTimeout here, listenTimeout and invocationTimeout below.
  config.set("e/pub/messageTimeout", "500").set("e/pub/replyDestination", "replies");
  jmsEndpoint(config, "e/sub", "endpoint.JMSSubscriber", "sub", "/sessions/J", url, "feed", "1");
  config.set("e/sub/listenTimeout", "300");
  jmsEndpoint(config, "e/client", "endpoint.JMSClient", "client", "/sessions/J", url, "calls", "1");
  config.set("e/client/invocationTimeout", "2500");
  jmsEndpoint(config, "e/server", "endpoint.JMSServer", "server", "/sessions/J", url, "calls", "2");
  // Left incomplete on purpose, with no objectType, no deliveryMode and no session settings, for
  // the read that must fail.
  config.set("e/bad/name", "bad").set("e/bad/session/name", "J").set("e/bad/destination", "d");
  UtilFixture fixture(config);
  MConfigurationUtilities& u = *fixture.utilities;
  const MProperties& tree = fixture.tree();
  MApp& app = fixture.app();

  MBasicString name, reply;
  MJmsEndpointSpec read;
  // The folder has no selector, so finding this value afterwards shows that the reader fills in
  // what it reads and does not reset the rest of the spec.
  read.setMessageSelector("kept");
  u.readJmsPublisher("/e/pub", name, reply, read, tree);
  // Names given as paths are cut to their last part: /x/pub becomes pub, and /sessions/J becomes J
  // below.
  EXPECT_EQ("pub", str(name));
  EXPECT_EQ("replies", str(reply));
  EXPECT_EQ("J", str(read.getSessionName()));
  EXPECT_EQ("orders", str(read.getDestinationName()));
  EXPECT_EQ(2, read.getDeliveryMode());
  EXPECT_EQ(500ul, read.getTimeout());
  EXPECT_EQ("kept", str(read.getMessageSelector()));
  MJmsEndpointSpec server;
  u.readJmsRpcClient("/e/server", name, server, tree);
  // The client reader is used on the server's folder, which sets no invocationTimeout, so the
  // default of 60000 is filled in.
  EXPECT_EQ(60000ul, server.getTimeout());
  EXPECT_EQ("YXSDKC-0040", code(raisedBy([&] { u.readJmsSubscriber("/e/bad", name, read, tree); })));

  // The matching session: a JMS session with the configured one's settings, made once.
  EXPECT_EQ("J_sdk", str(u.createMatchingSession("/e/pub", tree)));
  MJmsSession* session = fixture.component<MJmsSession>("J_sdk");
  ASSERT_NE(nullptr, session);
  EXPECT_EQ(url, str(session->getJmsSessionImpl()->getConnectionSpec().serverUrl));
  // Counted after the session exists. The subscriber's folder names the same /sessions/J, so the
  // next call must return the same name and add nothing.
  const int count = app.getComponentCount();
  EXPECT_EQ("J_sdk", str(u.createMatchingSession("/e/sub", tree)));
  EXPECT_EQ(count, app.getComponentCount());

  // A subscriber for a publisher, on the session given.
  MSubscriber* subscriber = MSubscriber::downCast(u.createMatchingEndpoint("/e/pub", tree, ""));
  // ASSERT ends the test here on a null pointer; EXPECT would go on and dereference it below.
  ASSERT_NE(nullptr, subscriber);
  EXPECT_EQ(subscriber, fixture.component<MSubscriber>("pub_sdk"));
  // The subscriber sits on J_sdk, the session made for this folder above, and no other is made for
  // it.
  EXPECT_EQ(session, subscriber->getSession());
  EXPECT_EQ("orders", str(subscriber->getDestinationName()));
  EXPECT_EQ(2, subscriber->getDeliveryMode());
  // The publisher's messageTimeout of 500 becomes the subscriber's timeout, just as its
  // deliveryMode of 2 is carried over.
  EXPECT_EQ(500ul, subscriber->getTimeout());

  // From here on the session is named outright. The new endpoint's name follows the session's
  // pattern: sub gives sub_sdk.
  MPublisher* publisher = MPublisher::downCast(u.createMatchingEndpoint("/e/sub", tree, "J_sdk"));
  ASSERT_NE(nullptr, publisher);
  EXPECT_EQ("sub_sdk", str(publisher->getName()));
  EXPECT_EQ("feed", str(publisher->getDestinationName()));
  EXPECT_EQ("", str(publisher->getReplySubject()));

  // The server listens on calls, the destination the configured client sends to, so the two can
  // meet.
  MRpcServer* rpcServer = MRpcServer::downCast(u.createMatchingEndpoint("/e/client", tree, "J_sdk"));
  ASSERT_NE(nullptr, rpcServer);
  EXPECT_EQ("client_sdk", str(rpcServer->getName()));
  EXPECT_EQ("calls", str(rpcServer->getDestinationName()));

  MRpcClient* rpcClient = MRpcClient::downCast(u.createMatchingEndpoint("/e/server", tree, "J_sdk"));
  ASSERT_NE(nullptr, rpcClient);
  EXPECT_EQ("server_sdk", str(rpcClient->getName()));
  EXPECT_EQ(2, jmsSpecOf(rpcClient->getEndpointSpec())->getDeliveryMode());
  // The server's folder sets no timeout, so the client built for it gets the same 60000 as the
  // read above.
  EXPECT_EQ(60000ul, jmsSpecOf(rpcClient->getEndpointSpec())->getTimeout());
}

// Loads a session folder with an endpoint inside it, and then endpoints whose session lies in
// another folder and has to be loaded on the way.
TEST(ConfigurationUtilitiesJms, LoadingWalksOnPastAJmsSessionAndLoadsSessionsEndpointsName) {
  const std::string url = broker("Load");
  // The endpoints name their sessions by full path, which contains the number of the stored tree,
  // so that number is asked for before the fixture takes it.
  const std::string full = "/utilities/Config" + std::to_string(UtilFixture::peekNext());
  Config config;
  // A folder that is a JMS session, with a subscriber on it in a folder after it.
  config.set("f/name", "f").set("f/providerUrl", url).set("f/connFactoryType", "1");
  // This folder is both a component and the parent of on, so loading it must not stop at the
  // session.
  config.set("f/objectType", "session.JMS");
  config.set("f/on/objectType", "endpoint.JMSSubscriber");
  // The session named here is the folder one level up, already loaded when the walk gets down to
  // this endpoint.
  config.set("f/on/name", "onF").set("f/on/session/name", full + "/f").set("f/on/session/objectType", "session.JMS");
  config.set("f/on/destination", "feed").set("f/on/deliveryMode", "1");
  // Endpoints whose session is loaded first, from the folder they name.
  config.set("sessions/J/name", "J").set("sessions/J/providerUrl", url).set("sessions/J/connFactoryType", "2");
  const struct {
    const char* folder;
    const char* type;
  } endpoints[] = {{"e/pub", "endpoint.JMSPublisher"},
                   {"e/sub", "endpoint.JMSSubscriber"},
                   {"e/client", "endpoint.JMSClient"},
                   {"e/server", "endpoint.JMSServer"}};
  for (const auto& e : endpoints) {
    const std::string at = e.folder;
    // Dropping the leading e/ turns e/pub into the name pub and the destination d.pub.
    config.set(at + "/objectType", e.type).set(at + "/name", at.substr(2));
    config.set(at + "/session/name", full + "/sessions/J").set(at + "/session/objectType", "session.JMS");
    config.set(at + "/destination", "d." + at.substr(2)).set(at + "/deliveryMode", "1");
  }
  config.set("e/pub/replyDestination", "answers");
  UtilFixture fixture(config);
  // The session paths stored above are right only if the fixture took the number that was peeked,
  // so nothing below makes sense if this fails.
  ASSERT_EQ(full, fixture.treePath());
  MConfigurationUtilities& u = *fixture.utilities;
  MApp& app = fixture.app();

  u.loadComponents("/f", fixture.tree());
  MJmsSession* f = fixture.component<MJmsSession>("f");
  ASSERT_NE(nullptr, f);
  MSubscriber* onF = fixture.component<MSubscriber>("onF");
  ASSERT_NE(nullptr, onF);
  EXPECT_EQ(f, onF->getSession());

  u.loadComponents("/e/pub", fixture.tree());
  // Only /e/pub was asked for; J is there because the publisher names it.
  MJmsSession* j = fixture.component<MJmsSession>("J");
  ASSERT_NE(nullptr, j);
  EXPECT_EQ(2u, j->getJmsSessionImpl()->getConnFactoryType());
  MPublisher* publisher = fixture.component<MPublisher>("pub");
  ASSERT_NE(nullptr, publisher);
  EXPECT_EQ("answers", str(publisher->getReplySubject()));
  // The rest come on the session loaded already.
  const int count = app.getComponentCount();
  u.loadComponents("/e/sub", fixture.tree());
  u.loadComponents("/e/client", fixture.tree());
  u.loadComponents("/e/server", fixture.tree());
  EXPECT_EQ(j, fixture.component<MSubscriber>("sub")->getSession());
  EXPECT_NE(nullptr, fixture.component<MRpcClient>("client"));
  EXPECT_NE(nullptr, fixture.component<MRpcServer>("server"));
  // Three loads add exactly three components, one endpoint each, so J was not built again.
  EXPECT_EQ(count + 3, app.getComponentCount());
}

}  // namespace
