// The properties registry and its repository connection: opening from a locator, the
// objects it hands out, its path checks and removal.
#include "RepoPropertiesFixtures.h"
#include "app/MApp.h"
#include "app/MAppImpl.h"
#include "config/MRepoProperties.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoFactory.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

namespace {

// An instance file <folder>/<name>.dat holding /cfg/app with port 7500.
void makeInstance(const std::string& folder, const char* name) {
  // The instance file has to exist first: a locator with no instance behind it yields no client.
  makeInstanceFile(folder, name);
  // With folder /tmp/p and name x this gives localrepo@/tmp/p/x.dat:userName=admin, so the
  // attributes follow the URL after a colon.
  const MBasicString locator(("localrepo@" + folder + "/" + name + ".dat:userName=admin").c_str());
  std::unique_ptr<KovRepoClient> client(KovRepoFactory::newClient(locator));
  client->createObject(gn("/cfg/app"), ptr(textData("port", "7500")));
  // The commit makes the object visible to other connections. The registry under test opens a
  // connection of its own and would not find /cfg/app without it.
  client->commit();
}

TEST(RepositoryConnection, LocatorsAndFailures) {
  // An empty password keeps its attribute, giving a trailing password=. An empty user name drops
  // both attributes, so in the third case even the password pw does not reach the locator.
  EXPECT_EQ(str(MRepositoryBaseConnection::makeLocator("u.dat", "ann", "")), "u.dat:userName=ann:password=");
  EXPECT_EQ(str(MRepositoryBaseConnection::makeLocator("u.dat", "ann", "pw")), "u.dat:userName=ann:password=pw");
  EXPECT_EQ(str(MRepositoryBaseConnection::makeLocator("u.dat", "", "pw")), "u.dat");

  MRepositoryBaseConnection unnamed;
  EXPECT_EQ(str(unnamed.getRepositoryName()), "Unknown Repository Name");
  unnamed.createConnection("ann", "pw");  // no URL: nothing opened, nothing raised
  EXPECT_EQ(unnamed.getConnection(), nullptr);
  MRepositoryBaseConnection named("main");
  EXPECT_EQ(str(named.getRepositoryName()), "main");

  // No instance behind the locator: no client, and the message names the URL only.
  MRepositoryBaseConnection missing;
  missing.setURL("localrepo@/no/such/folder/x.dat");
  // The URL is well formed, so this fails at opening the instance rather than at reading the
  // locator.
  const std::string failure = raised([&] { missing.createConnection("ann", "secret"); });
  EXPECT_EQ(code(failure), M_ERR_CONFIG_REPOSITORY_GENERAL);
  EXPECT_TRUE(endsWith(failure, "Could not connect to Repository \"localrepo@/no/such/folder/x.dat\"")) << failure;
  // The locator built for the client contains the password, so the message has to be made from the
  // URL and not from the locator.
  EXPECT_EQ(failure.find("secret"), std::string::npos);
  EXPECT_EQ(missing.getConnection(), nullptr);

  // A locator the factory refuses: its text.
  MRepositoryBaseConnection bad;
  bad.setURL("x.txt");
  const std::string refused = raised([&] { bad.createConnection("", ""); });
  EXPECT_EQ(code(refused), M_ERR_CONFIG_REPOSITORY_GENERAL);
  // Here the factory's own explanation is carried inside the library error, while the missing
  // instance above gets a message of the connection's own.
  EXPECT_NE(refused.find("must have .dat extension"), std::string::npos) << refused;
}

TEST(PropertiesRegistryOpening, FromALocalInstanceFile) {
  TempFolder folder("props");
  makeInstance(folder.path, "x");
  const MBasicString url(("localrepo@" + folder.path + "/x.dat").c_str());
  MRepoPropertiesRegistry registry(url, "admin", "");
  // This constructor takes a URL but no name, so the connection answers its default name.
  EXPECT_EQ(str(registry.getConnectionName()), "Unknown Repository Name");
  ASSERT_NE(registry.getConnection(), nullptr);
  // The first flag asks for the whole subtree to be loaded at once, the second for links to be
  // followed. With 0, 1 values are read on demand and links are followed. The object stays with
  // the registry, so the test does not delete it.
  MProperties* app = registry.newProperties("/cfg/app", 0, 1);
  int port = 0;
  EXPECT_TRUE(app->getValue("port", port));
  EXPECT_EQ(port, 7500);
  EXPECT_EQ(app->getRegistry(), &registry);
  EXPECT_TRUE(app->isRepo());
  EXPECT_STREQ(app->getClassName(), "MRepoProperties");

  // The registry is stricter than its connection: without a URL createConnection returns quietly,
  // but this constructor raises. The message ends in a blank because the empty URL is appended to
  // it.
  const std::string empty = raised([] { MPropertiesRegistry r("", "admin", "pw"); });
  EXPECT_EQ(code(empty), M_ERR_CONFIG_REPOSITORY_CONNECTION);
  EXPECT_TRUE(endsWith(empty, " Cannot Connect to ")) << empty;
  // A URL that is present but leads nowhere gets the general code from the connection, so callers
  // can tell it from an empty URL by the code alone.
  EXPECT_EQ(code(raised([&] { MPropertiesRegistry r("localrepo@/no/such/x.dat", "", ""); })),
            M_ERR_CONFIG_REPOSITORY_GENERAL);
}

// An application body that holds a registry answers it through the application.
TEST(PropertiesRegistryOpening, TheApplicationAnswersItsBodysRegistry) {
  class Body : public MAppImpl {
   public:
    Body() : MAppImpl(nullptr) {}
    // Inside a const method the member held is const too, so the cast is needed to return the
    // non-const pointer of the overridden signature.
    MPropertiesRegistry* getPropertiesRegistry() const override { return const_cast<MPropertiesRegistry*>(&held); }
    MPropertiesRegistry held;
  };
  class App : public MApp {
   public:
    explicit App(Body* body) : MApp(body) {}
    void onInitialization() override {}
    void onTermination() override {}
  };
  Body* body = new Body();
  App app(body);
  // Comparing addresses shows that the application passes on the body's own registry and not a
  // copy.
  EXPECT_EQ(app.getPropertiesRegistry(), &body->held);
}

// /cfg/app and /cfg/db are objects, /cfg a directory.
class RegistryTest : public RepoPropertiesTest {
 protected:
  void fill(KovRepoClient& w) override {
    w.createObject(gn("/cfg/app"), ptr(textData("port", "7500")));
    w.createObject(gn("/cfg/db"), ptr(textData("host", "h")));
  }
};

TEST_F(RegistryTest, PathChecks) {
  // detail is the expected end of the message. An empty path counts as missing and is not quoted;
  // the other two end in an index and are quoted as invalid.
  struct Case {
    const char* path;
    const char* detail;
  } cases[] = {{"", " is missing."}, {"/cfg/app|1", ", /cfg/app|1 is invalid."}, {"a/b|0", ", a/b|0 is invalid."}};
  for (const Case& c : cases) {
    // The same path goes through opening for read, opening for write and removal, so three paths
    // give nine failures that must agree in code and ending.
    for (const std::string& failure :
         {raised([&] { registry->newProperties(c.path, 0, 1); }),
          raised([&] { registry->newSettableProperties(c.path, 0, 1, 0, 0); }),
          raised([&] { registry->removeProperties(c.path); })}) {
      EXPECT_EQ(code(failure), M_ERR_CONFIG_REPOSITORY_PATH) << c.path;
      EXPECT_TRUE(endsWith(failure, c.detail)) << failure;
    }
  }
}

TEST_F(RegistryTest, MissingBasePathsAndDirectories) {
  const std::string missing = raised([&] { registry->newProperties("/cfg/none", 0, 1); });
  EXPECT_EQ(code(missing), M_ERR_CONFIG_REPOSITORY_PATH);
  EXPECT_NE(missing.find(" caused a repository exception. NodeNotFoundException"), std::string::npos) << missing;
  // The fourth argument asks for creation. With 0 a missing base path is refused just as it is for
  // a reader.
  EXPECT_EQ(code(raised([&] { registry->newSettableProperties("/cfg/none", 0, 1, 0, 0); })),
            M_ERR_CONFIG_REPOSITORY_PATH);

  MProperties* created = registry->newSettableProperties("/cfg/none", 0, 1, 1, 0);
  EXPECT_TRUE(created->isWritable());
  EXPECT_TRUE(created->isChanged());
  // A newly created object is locked without a call to lock(), unlike an existing one opened for
  // writing.
  EXPECT_TRUE(created->isLocked());
  EXPECT_NE(registry->getConnection()->getNode(gn("/cfg/none"), 0, 0, 0, 0), nullptr);

  // Creation is requested here too, but /cfg already exists as a directory, and a writer needs an
  // object. A reader may be opened on it, as the next lines show.
  const std::string onDirectory = raised([&] { registry->newSettableProperties("/cfg", 0, 1, 1, 0); });
  EXPECT_EQ(code(onDirectory), M_ERR_CONFIG_REPOSITORY_PATH);
  EXPECT_TRUE(endsWith(onDirectory, ", /cfg is not at object level for write properties.")) << onDirectory;
  MProperties* directory = registry->newProperties("/cfg", 0, 1);
  EXPECT_FALSE(directory->isWritable());
}

TEST_F(RegistryTest, ObjectsHandedOutAndTheirEnumerator) {
  MProperties* first = registry->newProperties("/cfg/app", 0, 1);
  MProperties* second = registry->newProperties("/cfg/app", 0, 1);
  // A repeated path gives a new object; the registry does not share readers.
  EXPECT_NE(first, second);
  MProperties* writer = registry->newSettableProperties("/cfg/app", 0, 1, 0, 0);  // readers do not count
  // One writer per path is the rule. It is kept per path, so /cfg/db can still be opened for
  // writing below.
  const std::string twice = raised([&] { registry->newSettableProperties("/cfg/app", 0, 1, 0, 0); });
  EXPECT_EQ(code(twice), M_ERR_CONFIG_REPOSITORY_PATH);
  EXPECT_TRUE(endsWith(twice, ", /cfg/app is already created with write.")) << twice;
  MProperties* other = registry->newSettableProperties("/cfg/db", 0, 1, 0, 0);

  std::unique_ptr<MPropertiesRegistryEnumerator> walk(registry->newEnumerator());
  std::set<MProperties*> seen;
  MBasicString name;
  MProperties* p = nullptr;
  while (walk->next(name, p)) {
    EXPECT_EQ(str(name), "Unused");
    // insert reports false for a pointer already in the set, so this catches an object that is
    // listed twice.
    EXPECT_TRUE(seen.insert(p).second);
  }
  // Five opening calls left four objects: the refused second writer has no entry. A set is
  // compared because the order of the walk is no part of the check.
  EXPECT_EQ(seen, (std::set<MProperties*>{first, second, writer, other}));
}

TEST_F(RegistryTest, LockingTheBaseObject) {
  MProperties* reader = registry->newProperties("/cfg/app", 0, 1);
  const int before = server->calls("lockNode");
  // A reader cannot take the lock, and it says so with false instead of an error.
  EXPECT_FALSE(reader->lock());
  EXPECT_FALSE(reader->isLocked());
  MProperties* writer = registry->newSettableProperties("/cfg/app", 0, 1, 0, 0);
  EXPECT_FALSE(writer->isLocked());
  EXPECT_TRUE(writer->lock());
  EXPECT_TRUE(writer->isLocked());
  const int locked = server->calls("lockNode");
  // Only growth is checked, so the test does not depend on how many server calls one lock takes.
  EXPECT_GT(locked, before);
  EXPECT_TRUE(writer->lock());
  // A second lock() on a locked object succeeds from its own state, without asking the server
  // again.
  EXPECT_EQ(server->calls("lockNode"), locked);

  // Another client holds the lock: the lock is refused, and opening with it fails.
  MemoryClient holder(server, true);
  holder.setUser(gn("/holder"));
  holder.getNode(gn("/cfg/db"), 0, 0, 0, 1);
  // Opening for writing takes no lock, so it succeeds although the holder has the object; the
  // conflict shows at lock().
  MProperties* db = registry->newSettableProperties("/cfg/db", 0, 1, 0, 0);
  EXPECT_FALSE(db->lock());
  EXPECT_FALSE(db->isLocked());
  holder.rollback();
}

TEST_F(RegistryTest, RemovingAPathThatNoObjectIsOpenOn) {
  registry->newProperties("/cfg/app", 0, 1);
  // Even a reader keeps its path from being removed. The answer is false and the node stays.
  EXPECT_FALSE(registry->removeProperties("/cfg/app"));
  EXPECT_NE(registry->getConnection()->getNode(gn("/cfg/app"), 0, 0, 0, 0), nullptr);
  EXPECT_TRUE(registry->removeProperties("/cfg/db"));
  EXPECT_EQ("NodeNotFoundException: node does not exist",
            repoFailure([&] { registry->getConnection()->getNode(gn("/cfg/db"), 0, 0, 0, 0); }));
  // A path that does not exist raises instead of answering false, and with the general code, not
  // the path code that opening it would give.
  EXPECT_EQ(code(raised([&] { registry->removeProperties("/cfg/none"); })), M_ERR_CONFIG_REPOSITORY_GENERAL);
}

TEST_F(RegistryTest, ARegistryWithoutARepositoryHandsOutNothing) {
  MPropertiesRegistry empty;
  EXPECT_EQ(empty.getConnection(), nullptr);
  // With no connection at all the name is empty; the default text belongs to a connection without
  // a name.
  EXPECT_EQ(str(empty.getConnectionName()), "");
  EXPECT_EQ(code(raised([&] { empty.newProperties("/cfg/app", 0, 1); })),
            M_ERR_CONFIG_REPOSITORY_CONNECTION_UNAVAILABLE);
}

TEST_F(RegistryTest, SecurityRefusalsWhileOpening) {
  server->refuse = true;
  // Loading the whole subtree is requested so that the server is read during opening, where the
  // refusal has to surface.
  EXPECT_EQ(code(raised([&] { registry->newProperties("/cfg/app", 1, 1); })), M_ERR_SECURITY_AUTHENTICATION_FAILURE);
  // The two switches are used one at a time, so each code can be traced to one kind of failure.
  server->refuse = false;
  server->fail = true;
  EXPECT_EQ(code(raised([&] { registry->newProperties("/cfg/app", 1, 1); })), M_ERR_CONFIG_REPOSITORY_GENERAL);
}

}  // namespace
