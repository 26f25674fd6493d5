// Writing repository properties: set and append with their path checks, links and
// delayed link sets, delete with renumbering, and the registry's commit and rollback.
#include "RepoPropertiesFixtures.h"
#include "config/MGlobalNameData.h"
#include "config/MPropertiesEnumerator.h"
#include "config/MRepoProperties.h"
#include "data/MBinary.h"
#include "data/MData.h"
#include "repo/KovRepoAssoc.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

std::string text(const MProperties& p, const char* path) {
  std::unique_ptr<MData> value(p.getValue(MBasicString(path)));
  return value ? str(value->getAsString()) : "<none>";
}

// The committed data of an object as another client sees it.
std::string committed(TestServer* server, const char* path) {
  MemoryClient reader(server, true);
  KovRepoObjectNode* node = dynamic_cast<KovRepoObjectNode*>(reader.getNode(gn(path), 0, 0, 0, 0));
  std::unique_ptr<KovRepoAssoc> data(node->getData());
  return data ? str(data->toString()) : "<no data>";
}

// The data the registry's client holds for an object now, pending changes included.
std::string pending(MPropertiesRegistry* registry, const char* path) {
  KovRepoObjectNode* node =
      dynamic_cast<KovRepoObjectNode*>(registry->getConnection()->getNode(gn(path), 0, 0, 0, 0));
  std::unique_ptr<KovRepoAssoc> data(node->getData());
  return data ? str(data->toString()) : "<no data>";
}

bool has(const std::string& data, const char* part) { return data.find(part) != std::string::npos; }

// /cfg/app: port, a nested list a with b once, three items, a link L to /cfg/db;
// /cfg/db: host; /cfg/loop: a link back to /cfg/app under b.
class WriteTest : public RepoPropertiesTest {
 protected:
  void fill(KovRepoClient& w) override {
    w.createObject(gn("/cfg/db"), ptr(textData("host", "h")));
    KovRepoAssoc a;
    a.append(MBasicString("b"), MBasicString("b0"));
    a.append(MBasicString("x"), MBasicString("x0"));
    KovRepoAssoc app;
    app.append(MBasicString("port"), MBasicString("7500"));
    app.append(MBasicString("a"), a);
    for (const char* v : {"i0", "i1", "i2"}) app.append(MBasicString("item"), MBasicString(v));
    app.append(MBasicString("L"), gn("/cfg/db"));
    w.createObject(gn("/cfg/app"), &app);
    KovRepoAssoc loop;
    loop.append(MBasicString("b"), gn("/cfg/app"));
    w.createObject(gn("/cfg/loop"), &loop);
  }
  MProperties* app(unsigned char chaseLinks = 1) {
    return registry->newSettableProperties("/cfg/app", 0, chaseLinks, 0, 0);
  }
};

TEST_F(WriteTest, AppendsTakeTheNextFreePosition) {
  MProperties* p = app();
  for (const char* v : {"n0", "n1", "n2"}) EXPECT_TRUE(p->appendValue("new", v));
  EXPECT_TRUE(p->isChanged());
  EXPECT_TRUE(p->isLocked());
  EXPECT_EQ(text(*p, "new|2"), "n2");
  EXPECT_EQ(p->getPropertyCount("new"), 3);
  EXPECT_TRUE(p->appendValue("item", MBasicString("i3")));
  EXPECT_EQ(text(*p, "item|3"), "i3");
  registry->commit();
  const std::string data = committed(server, "/cfg/app");
  EXPECT_TRUE(has(data, "new") && has(data, "n2") && has(data, "i3")) << data;
  EXPECT_FALSE(p->isChanged());
  EXPECT_FALSE(p->isLocked());
}

TEST_F(WriteTest, SetReplacesOrAddsAndRefusesWhatIsNoValue) {
  MProperties* p = app();
  EXPECT_TRUE(p->setValue("port", "7600"));
  EXPECT_EQ(text(*p, "port"), "7600");
  EXPECT_TRUE(p->setValue("timeout", MBasicString("30")));  // missing: added
  EXPECT_EQ(text(*p, "timeout"), "30");
  EXPECT_TRUE(p->setValue("a/b|1/c", "deep"));  // b|1 is the next free b
  EXPECT_EQ(text(*p, "a/b|1/c"), "deep");
  EXPECT_TRUE(has(pending(registry, "/cfg/app"), "deep"));
  unsigned char bytes[2] = {9, 8};
  EXPECT_TRUE(p->setValue("blob", MBinary(bytes, 2)));

  struct Refused {
    const char* path;
    const char* why;
  } refused[] = {{"a", "a nested list"}, {"item|4", "an indexed element that is not there"},
                 {"a/b|3/c", "a position beyond the next free one"}, {"L", "a link while links are followed"},
                 {"port/x", "below a plain value"}};
  for (const Refused& r : refused) EXPECT_FALSE(p->setValue(r.path, "v")) << r.why;
  EXPECT_EQ(text(*p, "a/x"), "x0");
  registry->commit();
  const std::string data = committed(server, "/cfg/app");
  EXPECT_TRUE(has(data, "7600") && has(data, "timeout") && has(data, "deep")) << data;
  EXPECT_FALSE(has(data, "7500")) << data;
}

TEST_F(WriteTest, LinksLeadWritesIntoTheirTargets) {
  MProperties* chasing = app();
  EXPECT_TRUE(chasing->setValue("L/host", "h2"));  // into /cfg/db
  EXPECT_TRUE(chasing->setValue("L/port", "1"));   // missing there: appended there
  EXPECT_EQ(text(*chasing, "L/host"), "h2");
  EXPECT_EQ(text(*chasing, "L"), "/cfg/db");
  EXPECT_TRUE(chasing->appendValue("L", "beside"));  // the link is the last name: beside it
  EXPECT_EQ(text(*chasing, "L|1"), "beside");
  // A path through links that come back: a/b/a/c with a -> /cfg/loop, b -> /cfg/app.
  EXPECT_TRUE(chasing->setValue("back", MGlobalNameData("/cfg/loop")));
  EXPECT_FALSE(chasing->appendValue("back/b/back/c", "v"));
  registry->commit();
  const std::string db = committed(server, "/cfg/db");
  EXPECT_TRUE(has(db, "h2") && has(db, "port")) << db;
  EXPECT_FALSE(has(committed(server, "/cfg/app"), "h2"));

  MProperties* plain = registry->newSettableProperties("/cfg/loop", 0, 0, 0, 0);
  EXPECT_TRUE(plain->setValue("b", "no longer a link"));
  EXPECT_EQ(text(*plain, "b"), "no longer a link");
}

TEST_F(WriteTest, ReadOnlyObjectsRefuseEveryWrite) {
  MProperties* p = registry->newProperties("/cfg/app", 0, 1);
  unsigned char bytes[1] = {1};
  EXPECT_FALSE(p->setValue("port", "1"));
  EXPECT_FALSE(p->setValue("port", MGlobalNameData("/cfg/db")));
  EXPECT_FALSE(p->setValue("port", MBinary(bytes, 1)));
  EXPECT_FALSE(p->appendValue("item", "1"));
  EXPECT_FALSE(p->deleteValue("port"));
  EXPECT_FALSE(p->isChanged());
  EXPECT_EQ(server->calls("lockNode"), 0);
}

TEST_F(WriteTest, ALockHeldElsewhereRefusesWrites) {
  MemoryClient holder(server, true);
  holder.setUser(gn("/holder"));
  holder.getNode(gn("/cfg/app"), 0, 0, 0, 1);
  MProperties* p = app();
  EXPECT_FALSE(p->setValue("port", "1"));
  EXPECT_FALSE(p->appendValue("item", "1"));
  EXPECT_FALSE(p->deleteValue("port"));
  holder.rollback();
}

TEST_F(WriteTest, DelayedLinksShowThePlaceholderThenTheLink) {
  MProperties* p = app();
  EXPECT_TRUE(p->appendValue("peer", MGlobalNameData("/cfg/later")));
  EXPECT_EQ(text(*p, "peer"), "setValue is delayed");
  EXPECT_TRUE(p->setValue("port", MGlobalNameData("/cfg/later")));
  EXPECT_EQ(text(*p, "port"), "/cfg/later");  // the requested link, until the commit
  EXPECT_TRUE(has(pending(registry, "/cfg/app"), "setValue is delayed"));

  // The target never appeared: the commit fails and keeps everything pending.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const std::string failure = raised([&] { registry->commit(); });
    EXPECT_EQ(code(failure), M_ERR_CONFIG_REPOSITORY_COMMIT);
    EXPECT_TRUE(endsWith(failure, " Unable to commit because not all the dependencies are in the repository"));
  }
  EXPECT_TRUE(p->isChanged());
  EXPECT_FALSE(has(committed(server, "/cfg/app"), "peer"));

  registry->getConnection()->createObject(gn("/cfg/later"), ptr(textData("k", "v")));
  registry->commit();
  EXPECT_EQ(text(*p, "peer"), "/cfg/later");
  EXPECT_EQ(text(*p, "port"), "/cfg/later");
  EXPECT_EQ(text(*p, "peer/k"), "v");
  const std::string data = committed(server, "/cfg/app");
  EXPECT_FALSE(has(data, "setValue is delayed")) << data;
  EXPECT_TRUE(has(data, "/cfg/later")) << data;
}

TEST_F(WriteTest, ANewerWriteDropsAPendingDelayedLink) {
  MProperties* p = app(0);  // links not followed: a link value is replaced like any other
  EXPECT_TRUE(p->setValue("port", MGlobalNameData("/cfg/never")));
  EXPECT_TRUE(p->setValue("port", "7700"));  // the link is no longer wanted
  registry->commit();                         // nothing waits for /cfg/never
  EXPECT_EQ(text(*p, "port"), "7700");
  EXPECT_TRUE(has(committed(server, "/cfg/app"), "7700"));
}

TEST_F(WriteTest, RollbackDropsDelayedLinks) {
  MProperties* p = app();
  EXPECT_TRUE(p->appendValue("peer", MGlobalNameData("/cfg/never")));
  registry->rollback();
  EXPECT_FALSE(p->isChanged());
  EXPECT_FALSE(p->isLocked());
  EXPECT_EQ(text(*p, "peer"), "<none>");
  EXPECT_EQ(text(*p, "port"), "7500");  // read again from the client
  registry->commit();
}

TEST_F(WriteTest, DeleteRenumbersTheFollowingElements) {
  MProperties* p = app();
  EXPECT_EQ(text(*p, "item|1"), "i1");
  EXPECT_TRUE(p->deleteValue("item|1"));
  EXPECT_EQ(text(*p, "item|1"), "i2");
  EXPECT_EQ(p->getPropertyCount("item"), 2);
  EXPECT_TRUE(p->deleteValue("a/x"));  // from the nested list, written back whole
  EXPECT_EQ(text(*p, "a/x"), "<none>");
  EXPECT_EQ(text(*p, "a/b"), "b0");
  EXPECT_TRUE(p->deleteValue("L/host"));  // from the link's target
  registry->commit();
  EXPECT_FALSE(has(committed(server, "/cfg/db"), "host"));
  const std::string data = committed(server, "/cfg/app");
  EXPECT_FALSE(has(data, "i1") || has(data, "x0")) << data;
  EXPECT_TRUE(has(data, "i2") && has(data, "b0")) << data;

  EXPECT_FALSE(p->deleteValue("nothing"));
  EXPECT_FALSE(p->isChanged());
  MProperties* plain = registry->newSettableProperties("/cfg/loop", 0, 0, 0, 0);
  EXPECT_FALSE(plain->deleteValue("b/port"));
}

// Deleting an element forgets its pending link and moves those of the elements after it.
TEST_F(WriteTest, DeleteKeepsDelayedLinksWithTheirElements) {
  MProperties* p = app();
  EXPECT_TRUE(p->appendValue("peer", "first"));
  EXPECT_TRUE(p->appendValue("peer", MGlobalNameData("/cfg/t1")));
  EXPECT_TRUE(p->appendValue("peer", MGlobalNameData("/cfg/t2")));
  EXPECT_TRUE(p->deleteValue("peer|1"));
  registry->getConnection()->createObject(gn("/cfg/t2"), ptr(textData("k", "v")));
  registry->commit();  // nothing waits for /cfg/t1 any more
  EXPECT_EQ(text(*p, "peer"), "first");
  EXPECT_EQ(text(*p, "peer|1"), "/cfg/t2");
  EXPECT_EQ(p->getPropertyCount("peer"), 2);
}

TEST_F(WriteTest, CommitKeepsTheCacheAndRollbackDropsIt) {
  MProperties* p = app();
  EXPECT_EQ(text(*p, "port"), "7500");
  EXPECT_TRUE(p->setValue("port", "7600"));
  registry->commit();
  const int reads = server->reads();
  EXPECT_EQ(text(*p, "port"), "7600");
  EXPECT_EQ(text(*p, "item|2"), "i2");
  EXPECT_EQ(server->reads(), reads);

  EXPECT_TRUE(p->setValue("port", "1"));
  registry->rollback();
  EXPECT_EQ(text(*p, "port"), "7600");
  EXPECT_TRUE(p->setValue("port", "2"));  // locks again
  EXPECT_TRUE(p->isLocked());
  registry->commit();
  EXPECT_TRUE(has(committed(server, "/cfg/app"), "2"));
}

TEST_F(WriteTest, RollingBackAnObjectThatCreatedItsBase) {
  MProperties* p = registry->newSettableProperties("/cfg/fresh/obj", 0, 1, 1, 0);
  EXPECT_TRUE(p->setValue("k", "v"));
  registry->rollback();
  // Made again, as a pending change of the client; the values are gone.
  EXPECT_FALSE(p->isChanged());
  EXPECT_EQ(text(*p, "k"), "<none>");
  EXPECT_NE(registry->getConnection()->getNode(gn("/cfg/fresh/obj"), 0, 0, 0, 0), nullptr);
  EXPECT_TRUE(p->setValue("k", "w"));
  registry->commit();
  EXPECT_TRUE(has(committed(server, "/cfg/fresh/obj"), "w"));
}

// The client's rollback removed the object, and with it what every cached entry stood
// on: when it cannot be made again, nothing cached is used afterwards.
TEST_F(WriteTest, ARollbackThatCannotCreateTheBaseAgainLeavesNothingStale) {
  MProperties* p = registry->newSettableProperties("/cfg/fresh/obj", 0, 1, 1, 0);
  EXPECT_TRUE(p->setValue("k", "v"));
  server->resetOnReserve = true;
  EXPECT_EQ(code(raised([&] { registry->rollback(); })), M_ERR_CONFIG_REPOSITORY_PATH);
  server->resetOnReserve = false;
  // A read asks the client, which has no such object now.
  EXPECT_EQ(code(raised([&] { p->getValue(MBasicString("k")); })), M_ERR_CONFIG_REPOSITORY_GENERAL);
  EXPECT_EQ(code(raised([&] { delete p->newEnumerator(""); })), M_ERR_CONFIG_REPOSITORY_GENERAL);
}

TEST_F(WriteTest, RegistryWithoutRepositoryCannotCommit) {
  MPropertiesRegistry empty;
  for (const std::string& failure : {raised([&] { empty.commit(); }), raised([&] { empty.rollback(); })}) {
    EXPECT_EQ(code(failure), M_ERR_CONFIG_REPOSITORY_CONNECTION_UNAVAILABLE);
    EXPECT_TRUE(endsWith(failure, " Instance name of the connection is ")) << failure;
  }
}

TEST(RepoPropertiesFile, ChangesReachTheInstanceFileWhenTheRegistryCommits) {
  TempFolder folder("props");
  makeInstanceFile(folder.path, "x");
  const MBasicString url(("localrepo@" + folder.path + "/x.dat").c_str());
  {
    MRepoPropertiesRegistry registry(url, "admin", "");
    MProperties* p = registry.newSettableProperties("/cfg/app", 0, 1, 1, 0);
    EXPECT_TRUE(p->setValue("port", "7500"));
    EXPECT_TRUE(p->appendValue("item", "i0"));
    registry.commit();
    EXPECT_TRUE(p->setValue("port", "9999"));
    registry.rollback();
  }
  MRepoPropertiesRegistry reader(url, "", "");
  MProperties* p = reader.newProperties("/cfg/app", 1, 1);
  EXPECT_EQ(text(*p, "port"), "7500");
  EXPECT_EQ(text(*p, "item"), "i0");
}

}  // namespace
