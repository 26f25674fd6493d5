// The configuration utilities' loading side: folders walked for their components over a
// configuration in the local repository, and the sections and class descriptions handed
// to the application's configuration readers.
#include "KovUtil/MException.h"
#include "app/MTimer.h"
#include "config/ConfigurationUtilitiesSupport.h"
#include "support/MapProperties.h"
#include "support/RaisedBy.h"
#include "transport/MPublisher.h"
#include "transport/MQvSession.h"
#include "transport/MQvSslConnectionSpec.h"
#include "transport/MRpcClient.h"
#include "transport/MRpcServer.h"
#include "transport/MSubscriber.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using readertest::Config;
using testsupport::raisedBy;
using utiltest::BodyApp;
using utiltest::CountingBody;
using utiltest::UtilFixture;
using utiltest::code;
using utiltest::text;


// Root path and category of each request in order of arrival. As a vector it compares order and
// repeats too, not just which requests came.
typedef std::vector<std::pair<std::string, unsigned int>> Requests;

// Claims every category the utilities send and notes each request's root and category;
// it raises for the category `failOn`.
class RecordingReader : public MDeserializer<MObject*, const MPropertySource&> {
 public:
  // Keeps a reference to the caller's list, which must outlive the reader. A failOn of 0 is not
  // among the categories below, so such a reader never raises for a request it claims.
  RecordingReader(Requests& seen, unsigned int failOn) : m_seen(seen), m_failOn(failOn), m_categories(31) {
    for (unsigned int category :
         {69u, 70u, 71u, 72u, 73u, 74u, 75u, 93u, 98u, 103u, 104u, 106u, 107u, 114u, 122u, 200u}) {
      // Each category is stored as its own value, since only its presence is looked at later.
      m_categories.put(category, category, 1);
    }
  }
  MObject* deserialize(const MPropertySource& source) override {
    // Noted before the check below, so the request that raises is in the list as well.
    m_seen.emplace_back(source.getRootPath().c_str(), source.getCategory());
    if (source.getCategory() == m_failOn) throw MException("X", "errorRole", "Test", "refused", "here", 1);
    return nullptr;
  }
  bool isDeserializable(const MPropertySource& source) const override {
    return m_categories.get(source.getCategory()) != nullptr;
  }
  // The map belongs to the reader, so the pointer is good only as long as the reader lives.
  const MMap<unsigned int, unsigned int>* getSupportedCategories() const override { return &m_categories; }

 private:
  Requests& m_seen;
  unsigned int m_failOn;
  MMap<unsigned int, unsigned int> m_categories;
};

// An application whose readers only record, over a tree kept in memory.
class RecordingFixture {
 public:
  // body is created from the address of m_properties and handed to app, which relies on the
  // members being declared in that order.
  explicit RecordingFixture(unsigned int failOn = 0) : body(new CountingBody(&m_properties)), app(body) {
    // Constructing the utilities is what gives the application its readers, so the recording
    // reader can be registered only after this.
    utilities.reset(new MConfigurationUtilities(&app));
    body->reader->registerSubDeserializer(new RecordingReader(seen, failOn));
  }

  // Stands first so that it is destroyed last, after the application whose readers write to it.
  Requests seen;
  MapProperties tree{""};

 private:
  // This private member sits between public ones because members are built in the order of
  // declaration: body takes its address, so it must come before body and outlive it.
  MAppProperties m_properties;

 public:
  CountingBody* body;  // owned by the application
  BodyApp app;
  // Declared last and so destroyed first, while the application it points to still exists.
  std::unique_ptr<MConfigurationUtilities> utilities;
};

// Two kinds of refusal: a name that starts in the public area, and a name without a node in a
// stored tree.
TEST(ConfigurationUtilitiesLoad, NamesInThePublicAreaOrWithoutANodeAreRefused) {
  RecordingFixture fixture;
  MConfigurationUtilities& u = *fixture.utilities;
  fixture.tree.set("a/kovra/public/x/name", "n");
  fixture.tree.set("x/plugins/p/name", "p");

  // The test is on the leading characters and not on a whole path element, so /kovra/publicity is
  // refused as well.
  for (const char* name : {"/kovra/public/x", "/kovra/publicity"}) {
    const MException refused = raisedBy([&] { u.loadConfigObjects(name, fixture.tree); });
    EXPECT_EQ("YXSDKC-0064", code(refused)) << name;
    EXPECT_EQ("Repository Path " + std::string(name) + " is not private", text(refused));
  }
  // Further on in the name the public area is no concern.
  u.loadConfigObjects("/a/kovra/public", fixture.tree);

  // Covers all three names: the two refused ones never reached the readers, and the accepted one
  // was walked and held nothing for them.
  EXPECT_TRUE(fixture.seen.empty());

  // A name the repository has no node for, whatever it ends in.
  Config config;
  config.set("x/plugins/plugin|0/name", "p");
  UtilFixture stored(config);
  // The second name ends in a section name, yet it gives the same repository error and not a
  // request for plugins.
  for (const char* name : {"/missing", "/missing/plugins"}) {
    const MException invalid = raisedBy([&] { stored.utilities->loadComponents(name, stored.tree()); });
    EXPECT_EQ("YXSDKC-0048", code(invalid)) << name;
    EXPECT_EQ("Repository Exception : invalid Path", text(invalid));
  }
}

// Each row gives a path and the single request it should lead to, or none when the folder is
// merely walked.
TEST(ConfigurationUtilitiesLoad, TheLastSectionNameInAPathDecidesWhatIsRead) {
  // A path below a section is cut back to it: /x/plugins/p1 is read at /x/plugins. The name must
  // match whole, so pluginsA is none, and in /a/plugins/b/pluginsX the last occurrence fails and
  // the earlier plugins is not tried instead. A path under /metadata is read at /metadata, even
  // with plugins further on.
  const struct {
    const char* name;
    Requests expected;  // empty: the folder is walked
  } cases[] = {
      {"/x/plugins", {{"/x/plugins", 75}}},
      {"/x/plugins/p1", {{"/x/plugins", 75}}},
      {"/x/pluginsA", {}},
      {"/a/plugins/b/pluginsX", {}},
      {"/metadata/m/plugins", {{"/metadata", 114}}},
      {"/x/reporting", {{"/x/reporting", 98}}},
      {"/x/txControls", {{"/x/txControls", 122}}},
  };
  for (const auto& row : cases) {
    // A new fixture for each row, so that seen holds the requests of that row alone.
    RecordingFixture fixture;
    // Every row gets the same keys, which leaves the name asked for as the only difference between
    // them.
    for (const char* key : {"x/plugins/p1/name", "x/pluginsA/name", "a/plugins/b/pluginsX/name", "metadata/m/plugins/n",
                            "x/reporting/n", "x/txControls/n"}) {
      fixture.tree.set(key, "v");
    }
    fixture.utilities->loadComponents(row.name, fixture.tree);
    EXPECT_EQ(row.expected, fixture.seen) << row.name;
  }

  // The micro-agents below /x (a session of a kind that loads nothing here).
  RecordingFixture agent;
  agent.tree.set("/x/vrek/sessionName/name", "/s/jms");
  agent.tree.set("/x/vrek/sessionName/objectType", "session.JMS");
  agent.utilities->loadComponents("/x/vrek", agent.tree);
  // The name asked for is /x/vrek but the request's root is its parent, /x, and nothing is
  // recorded for the session below.
  EXPECT_EQ((Requests{{"/x", 93}}), agent.seen);
}

// Calls the section and description loaders in turn and compares everything that reached the
// readers, in order; then an error on the way, and the forms that take no tree.
TEST(ConfigurationUtilitiesLoad, SectionsAndClassDescriptionsGoToTheReaders) {
  RecordingFixture fixture;
  MConfigurationUtilities& u = *fixture.utilities;
  // Sends five requests, sessions first: the producers, consumers, clients and servers after them
  // name sessions that must exist by then.
  u.deserializeDeployment(fixture.tree);
  u.deserializeTimers(fixture.tree, "/p");
  u.deserializePlugins(fixture.tree, "/p");
  // Has no entry of its own in the expected list; the tree of this fixture holds no keys.
  u.deserializeAll(fixture.tree);
  u.loadTransformationPlugin("/deployment/transformationPlugin", fixture.tree);
  // The earliest marker decides the kind; the description is read at the root.
  u.loadMetadata("/m/union/u/class/c", fixture.tree);
  // class stands before sequence, so 103 is sent and not 107. In the call above union stands
  // before class, which gives 104.
  u.loadMetadata("/m/class/c/sequence/s", fixture.tree);
  u.loadMetadata("/m/association/a", fixture.tree);
  u.loadMetadata("/m/sequence/s", fixture.tree);
  // classes only begins like the marker class and is not a whole path element, so the expected
  // list has no fifth entry for descriptions.
  u.loadMetadata("/m/classes", fixture.tree);
  const Requests expected = {{"/deployment/sessions/messaging", 69},
                             {"/deployment/producers", 71},
                             {"/deployment/consumers", 70},
                             {"/deployment/clients", 73},
                             {"/deployment/servers", 72},
                             {"/p/timers", 74},
                             {"/p/plugins", 75},
                             {"/deployment/transformationPlugin", 200},
                             {"", 104},
                             {"", 103},
                             {"", 106},
                             {"", 107}};
  EXPECT_EQ(expected, fixture.seen);

  // The first error ends the deployment.
  RecordingFixture failing(71);
  // Category 71, the producers, is the second of the five requests. The reader's own error X comes
  // out unchanged, and consumers, clients and servers are not asked for.
  EXPECT_EQ("X", code(raisedBy([&] { failing.utilities->deserializeDeployment(failing.tree); })));
  // The sessions, and the producers' request that raised.
  EXPECT_EQ(2u, failing.seen.size());

  // The forms without a tree need one to fall back to.
  MConfigurationUtilities& none = *failing.utilities;
  // This application has no configuration tree and the utilities were given none, so each form
  // ends in the error of getDefaultProperties before its path matters.
  const std::function<void()> oneArgument[] = {
      [&] { none.loadConfigObjects("/x"); }, [&] { none.loadComponents("/x"); }, [&] { none.loadMetadata("/class/x"); },
      [&] { none.loadTransformationPlugin("/x"); }, [&] { none.createMatchingEndpoint("/x", "s"); }};
  for (const auto& call : oneArgument) EXPECT_EQ("YXSDKC-0148", code(raisedBy(call)));
}

// An endpoint description whose session is named by its folder's full path.
void endpoint(Config& config, const std::string& at, const char* type, const char* name, const std::string& session,
              const char* sessionType) {
  config.set(at + "/name", name);
  config.set(at + "/objectType", type);
  // Derived from the name, so pub gets subject.pub and no two endpoints share a subject.
  config.set(at + "/subject", std::string("subject.") + name);
  config.set(at + "/session/name", session);
  // The session's kind is stated at the endpoint, so the session folders themselves need no
  // objectType.
  config.set(at + "/session/objectType", sessionType);
}

// One walk over a bus session with login data, a folder of an unknown kind with a session inside
// it, and a plain folder; then a walk that breaks off.
TEST(ConfigurationUtilitiesLoad, TheWalkPassesOverUnknownKindsAndLoadsWhatLiesBelow) {
  Config config;
  config.set("walk/bus/objectType", "session.QV");
  config.set("walk/bus/name", "B");
  config.set("walk/bus/ssl/identity/objectType", "usernamePassword");
  config.set("walk/bus/ssl/identity/username", "u");
  config.set("walk/bus/ssl/identity/password", "p");
  // No component is made for this kind, but its subfolder is still visited, which is how Inner is
  // found.
  config.set("walk/odd/objectType", "endpoint.Other");
  config.set("walk/odd/inner/objectType", "session.QVCM");
  config.set("walk/odd/inner/name", "Inner");
  config.set("walk/odd/inner/cmName", "INNER");
  config.set("walk/odd/inner/requireOldMessages", "true");
  config.set("walk/odd/after/plain", "value");
  UtilFixture fixture(config);
  // Login data another reader left current is let go of as well.
  MQvSslConnectionSpec other("ssl:elsewhere:1", "ssl:elsewhere:1", "", "u", "p");
  // Set by hand, as if left over from earlier. The object is a local declared after the fixture,
  // so the application must have dropped the pointer before this test ends.
  fixture.app().setQvSslSpec(&other);
  fixture.utilities->loadComponents("/walk", fixture.tree());
  EXPECT_NE(nullptr, fixture.component<MQvSession>("B"));
  MQvSession* inner = fixture.component<MQvSession>("Inner");
  ASSERT_NE(nullptr, inner);
  EXPECT_EQ(M_QVCM, inner->getCommProtocol());
  // After every bus session the application holds no login data.
  EXPECT_EQ(nullptr, fixture.app().getQvSslSpec());

  // A bad component ends the walk with its error.
  Config bad;
  // Unlike Inner above, A has neither cmName nor requireOldMessages, and reading it fails. Its
  // folder comes before b, so Bee, a valid session, is never reached.
  bad.set("walk/a/objectType", "session.QVCM");
  bad.set("walk/a/name", "A");
  bad.set("walk/b/objectType", "session.QV");
  bad.set("walk/b/name", "Bee");
  UtilFixture failing(bad);
  EXPECT_EQ("YXSDKC-0040", code(raisedBy([&] { failing.utilities->loadComponents("/walk", failing.tree()); })));
  EXPECT_EQ(nullptr, failing.app().getComponentByName("Bee"));
}

// Loads endpoints one at a time and follows which sessions come along with them, which are reused,
// and what is left unvisited below an endpoint.
TEST(ConfigurationUtilitiesLoad, EndpointsLoadTheirSessionsAndEndTheirFoldersWalk) {
  // The tree's full path is known only once stored: the fixture is built twice, the
  // first time to learn it.
  Config config;
  // peekNext tells the number the next stored tree will get, so the full path can be put into the
  // session references now; the ASSERT after the fixture is built checks it.
  const std::string full = "/utilities/Config" + std::to_string(utiltest::UtilFixture::peekNext());
  // The name is given as a path and registered as its last part, C.
  config.set("sessions/C/name", "/sessions/C");
  config.set("sessions/C/cmName", "CERT");
  config.set("sessions/C/requireOldMessages", "false");
  config.set("sessions/P/name", "P");
  config.set("sessions/P/ssl/identity/objectType", "usernamePassword");
  config.set("sessions/P/ssl/identity/username", "u");
  config.set("sessions/P/ssl/identity/password", "p");
  endpoint(config, "e/pub", "endpoint.QVCMPublisher", "pub", full + "/sessions/C", "session.QVCM");
  config.set("e/pub/replySubject", "reply.here");
  config.set("e/pub/messageTimeout", "900");
  // Not visited: the component's folder ends with its component.
  config.set("e/pub/after/objectType", "session.QV");
  config.set("e/pub/after/name", "After");
  // This endpoint, the client and self all name sessions/P, so P has to be built once and found
  // again afterwards.
  endpoint(config, "e/sub", "endpoint.QVSubscriber", "sub", full + "/sessions/P", "session.QV");
  config.set("e/sub/wireFormat", "QVMSG");
  config.set("e/sub/listenTimeout", "400");
  endpoint(config, "e/client", "endpoint.QVRPCClient", "client", full + "/sessions/P", "session.QV");
  endpoint(config, "e/server", "endpoint.QVCMQRPCServer", "server", full + "/sessions/Q", "session.QVCMQ");
  config.set("sessions/Q/name", "Q");
  config.set("sessions/Q/cmqName", "QUEUE");
  config.set("sessions/Q/schedulerWeight", "1");
  config.set("sessions/Q/schedulerHeartbeat", "1000");
  config.set("sessions/Q/schedulerActivation", "3000");
  config.set("e/server/session/name", full + "/sessions/Q");
  endpoint(config, "e/jms", "endpoint.JMSPublisher", "jms", full + "/sessions/J", "session.JMS");
  endpoint(config, "self", "endpoint.QVSubscriber", "self", full + "/sessions/P", "session.QV");
  UtilFixture fixture(config);
  ASSERT_EQ(full, fixture.treePath());
  MApp& app = fixture.app();
  MConfigurationUtilities& u = *fixture.utilities;

  u.loadComponents("/e/pub", fixture.tree());
  MPublisher* publisher = fixture.component<MPublisher>("pub");
  ASSERT_NE(nullptr, publisher);
  MQvSession* certified = fixture.component<MQvSession>("C");
  ASSERT_NE(nullptr, certified);
  // The session arrived with the publisher although only /e/pub was asked for, and the publisher
  // is bound to that same object.
  EXPECT_EQ(certified, publisher->getSession());
  EXPECT_EQ(M_QVCM, certified->getCommProtocol());
  // Loaded as the start would build it from the same description.
  EXPECT_EQ("reply.here", std::string(publisher->getReplySubject().c_str()));
  // The messageTimeout of 900 set in the folder.
  EXPECT_EQ(900, publisher->getCmMsgTimeout());
  EXPECT_EQ(nullptr, app.getComponentByName("After"));

  u.loadComponents("/e/sub", fixture.tree());
  MSubscriber* subscriber = fixture.component<MSubscriber>("sub");
  ASSERT_NE(nullptr, subscriber);
  EXPECT_FALSE(subscriber->isValidating());
  EXPECT_EQ(400ul, subscriber->getTimeout());
  EXPECT_EQ(fixture.component<MQvSession>("P"), subscriber->getSession());
  // P was described with a user name and password; once it is built the application holds no login
  // data.
  EXPECT_EQ(nullptr, app.getQvSslSpec());

  // The session is there now: the client loads no other.
  const int count = app.getComponentCount();
  u.loadComponents("/e/client", fixture.tree());
  // One more component, the client itself: P was loaded with the subscriber.
  EXPECT_EQ(count + 1, app.getComponentCount());
  MRpcClient* client = fixture.component<MRpcClient>("client");
  ASSERT_NE(nullptr, client);
  // The folder sets no timeout, so this is the default.
  EXPECT_EQ(60000ul, client->getTimeout());

  u.loadComponents("/e/server", fixture.tree());
  EXPECT_NE(nullptr, fixture.component<MRpcServer>("server"));
  // The folder of Q does not state its kind; it follows from the session/objectType of the server
  // that names it.
  EXPECT_EQ(M_QVCMQ, fixture.component<MQvSession>("Q")->getCommProtocol());

  // The tree has no sessions/J folder for this endpoint to load its session from, and the load
  // ends with an error.
  EXPECT_EQ("YXSDKC-0091", code(raisedBy([&] { u.loadComponents("/e/jms", fixture.tree()); })));
  // A named folder that is a component itself is read where it is.
  u.loadConfigObjects("/self", fixture.tree());
  EXPECT_NE(nullptr, fixture.component<MSubscriber>("self"));
}

// The same entry points as above, but with the application's real readers, so the results are
// components and not recorded requests.
TEST(ConfigurationUtilitiesLoad, TheApplicationsReadersBuildTheSections) {
  Config config;
  config.set("deployment/sessions/messaging/qvSession|0/name", "D");
  config.set("deployment/producers/qvPublisher|0/name", "dpub");
  // Here a session is named simply as D, not by a folder path. It is found because the sessions
  // section is read before the producers and consumers.
  config.set("deployment/producers/qvPublisher|0/session/name", "D");
  config.set("deployment/producers/qvPublisher|0/subject", "d.p");
  config.set("deployment/consumers/qvSubscriber|0/name", "dsub");
  config.set("deployment/consumers/qvSubscriber|0/session/name", "D");
  config.set("deployment/consumers/qvSubscriber|0/subject", "d.s");
  config.set("x/timers/timer|0/name", "tick");
  config.set("x/timers/timer|0/interval", "100");
  config.set("x/txControls/txControlPool|0/name", "pool");
  config.set("y/plugins/plugin|0/name", "missing");
  UtilFixture fixture(config);
  MConfigurationUtilities& u = *fixture.utilities;

  // The tree has no clients or servers section, and the deployment still completes without an
  // error.
  u.deserializeDeployment(fixture.tree());
  EXPECT_NE(nullptr, fixture.component<MQvSession>("D"));
  EXPECT_NE(nullptr, fixture.component<MPublisher>("dpub"));
  EXPECT_NE(nullptr, fixture.component<MSubscriber>("dsub"));
  // Walking a timer's folder makes no timer; it appears only with the explicit deserializeTimers
  // below.
  u.loadComponents("/x/timers/timer", fixture.tree());
  EXPECT_EQ(nullptr, fixture.component<MTimer>("tick"));
  u.deserializeTimers(fixture.tree(), "/x");
  EXPECT_NE(nullptr, fixture.component<MTimer>("tick"));
  const int count = fixture.app().getComponentCount();
  u.loadComponents("/x/txControls", fixture.tree());
  // The pool section is read without an error, but nothing from it is counted among the
  // components.
  EXPECT_EQ(count, fixture.app().getComponentCount());
  // The plugins section is handed to the readers and their error comes out of loadComponents
  // unchanged.
  EXPECT_EQ("YXSDKC-0141", code(raisedBy([&] { u.loadComponents("/y/plugins", fixture.tree()); })));
}

}  // namespace
