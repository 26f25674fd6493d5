// Repairing a repository properties object's cache: dropping and rebuilding the
// entries of a repeated name, reading written paths again, and putting recorded
// deletions back.
#include "RepoPropertiesFixtures.h"
#include "config/MDeletedNode.h"
#include "config/MRepoNode.h"
#include "config/MRepoProperties.h"
#include "data/MData.h"
#include "repo/KovRepoAssoc.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A settable properties object outside the registry's list, so that the test drives
// its commit and rollback itself and can see its cache and records.
class Probe : public MRepoProperties {
 public:
  Probe(MPropertiesRegistry* registry, const char* path) : MRepoProperties(path, registry, 1, 0, 1, 0, 0, 0) {}
  bool has(const char* path) const { return cached(path) != nullptr; }
  MRepoNode* entry(const char* path) const { return cached(path); }
  void record(MDeletedNode* node) { m_deletedNodes.append(node); }
  unsigned int records() const { return m_deletedNodes.size(); }
  bool recordAt(unsigned int place) const { return m_deletedNodes[place] != nullptr; }
};

std::string text(const MProperties& p, const char* path) {
  std::unique_ptr<MData> value(p.getValue(MBasicString(path)));
  return value ? str(value->getAsString()) : "<none>";
}

// The data the registry's client holds for an object now, pending changes included.
std::string pending(MPropertiesRegistry* registry, const char* path) {
  KovRepoObjectNode* node =
      dynamic_cast<KovRepoObjectNode*>(registry->getConnection()->getNode(gn(path), 0, 0, 0, 0));
  std::unique_ptr<KovRepoAssoc> data(node->getData());
  return data ? str(data->toString()) : "<no data>";
}

KovRepoAssoc* dataOf(MPropertiesRegistry* registry, const char* path) {
  KovRepoObjectNode* node =
      dynamic_cast<KovRepoObjectNode*>(registry->getConnection()->getNode(gn(path), 0, 0, 0, 0));
  return node->getData();
}

bool has(const std::string& data, const char* part) { return data.find(part) != std::string::npos; }

// /cfg/app: port, a nested list a (b, x), three items, and a nested list n whose pairs
// are a, b, b.
class UndoTest : public RepoPropertiesTest {
 protected:
  void fill(KovRepoClient& w) override {
    KovRepoAssoc a;
    a.append(MBasicString("b"), MBasicString("b0"));
    a.append(MBasicString("x"), MBasicString("x0"));
    KovRepoAssoc n;
    for (const char* k : {"a", "b", "b"}) n.append(MBasicString(k), MBasicString(k));
    KovRepoAssoc app;
    app.append(MBasicString("port"), MBasicString("7500"));
    app.append(MBasicString("a"), a);
    for (const char* v : {"i0", "i1", "i2"}) app.append(MBasicString("item"), MBasicString(v));
    app.append(MBasicString("n"), n);
    w.createObject(gn("/cfg/app"), &app);
  }
  void SetUp() override {
    RepoPropertiesTest::SetUp();
    probe.reset(new Probe(registry, "/cfg/app"));
  }
  void TearDown() override {
    probe.reset();
    RepoPropertiesTest::TearDown();
  }
  // Loads every element into the cache.
  void readAll() {
    for (const char* path : {"port", "a/b", "a/x", "item", "item|1", "item|2", "n/a", "n/b", "n/b|1"}) {
      ASSERT_NE(text(*probe, path), "<none>") << path;
    }
  }
  std::unique_ptr<Probe> probe;
};

TEST_F(UndoTest, RemoveFromCacheDropsTheElementAndTheFollowingOnesOfItsName) {
  readAll();
  probe->removeFromCache("/cfg/app/item|1");
  EXPECT_TRUE(probe->has("/cfg/app/item"));
  EXPECT_FALSE(probe->has("/cfg/app/item|1"));
  EXPECT_FALSE(probe->has("/cfg/app/item|2"));
  EXPECT_TRUE(probe->has("/cfg/app/port"));

  // A nested list goes with the entries of its pairs.
  probe->removeFromCache("/cfg/app/a");
  for (const char* gone : {"/cfg/app/a", "/cfg/app/a/b", "/cfg/app/a/x"}) EXPECT_FALSE(probe->has(gone)) << gone;
  // Nothing cached under the name: nothing happens.
  probe->removeFromCache("/cfg/app/missing");
  EXPECT_TRUE(probe->has("/cfg/app/n/b|1"));
}

TEST_F(UndoTest, RemoveChildrenFromCacheCountsRepeatedKeys) {
  readAll();
  std::unique_ptr<KovRepoAssoc> n(probe->entry("/cfg/app/n")->getAssoc()->clone());
  probe->removeChildrenFromCache(n.get(), "/cfg/app/n", false);
  for (const char* gone : {"/cfg/app/n/a", "/cfg/app/n/b", "/cfg/app/n/b|1"}) EXPECT_FALSE(probe->has(gone)) << gone;
  EXPECT_TRUE(probe->has("/cfg/app/n"));
  EXPECT_TRUE(probe->has("/cfg/app/item"));
}

TEST_F(UndoTest, RefreshCacheRebuildsARepeatedNameFromTheParentsData) {
  readAll();
  // The client's data changes under the cache: item now holds four elements.
  std::unique_ptr<KovRepoAssoc> data(dataOf(registry, "/cfg/app"));
  data->append(MBasicString("item"), MBasicString("i3"));
  probe->entry("/cfg/app")->getObj()->setData(*data);
  EXPECT_FALSE(probe->has("/cfg/app/item|3"));

  const int reads = server->reads();
  probe->refreshCache(probe->entry("/cfg/app"), "/cfg/app/item|1");
  EXPECT_EQ(text(*probe, "item|1"), "i1");
  EXPECT_EQ(text(*probe, "item|3"), "i3");
  EXPECT_EQ(probe->entry("/cfg/app/item|3")->getObjPath(), MBasicString("/cfg/app"));
  EXPECT_EQ(server->reads(), reads);  // the data came from the client's object

  // From a nested list: its pair becomes an entry under the list's path.
  std::unique_ptr<KovRepoAssoc> a(probe->entry("/cfg/app/a")->getAssoc()->clone());
  probe->removeFromCache("/cfg/app/a/x");
  MRepoNode list(a.release(), "/cfg/app/a", false);
  list.setObjPath("/cfg/app");
  probe->refreshCache(&list, "/cfg/app/a/x");
  EXPECT_EQ(text(*probe, "a/x"), "x0");
}

TEST_F(UndoTest, UndoUpdatesReadsTheWrittenPathsAgain) {
  readAll();
  EXPECT_TRUE(probe->setValue("port", "7600"));
  EXPECT_TRUE(probe->appendValue("added", "new"));
  EXPECT_EQ(text(*probe, "port"), "7600");
  registry->getConnection()->rollback();
  probe->undoUpdates();
  EXPECT_EQ(text(*probe, "port"), "7500");
  EXPECT_EQ(text(*probe, "added"), "<none>");
  EXPECT_FALSE(probe->has("/cfg/app/added"));
  // The lists and flags are the write side's to settle.
  EXPECT_TRUE(probe->isChanged());
  probe->rollback();
  EXPECT_FALSE(probe->isChanged());
}

TEST_F(UndoTest, UndoDeletesPutsRecordedDeletionsBackLastFirst) {
  probe->undoDeletes();  // no records: nothing happens
  EXPECT_EQ(probe->records(), 0u);

  readAll();
  // A deletion from the object's top level and one from the nested list a, recorded
  // with the data as it was before each.
  KovRepoAssoc* before = dataOf(registry, "/cfg/app");
  ASSERT_TRUE(probe->deleteValue("item|1"));
  probe->record(new MDeletedNode("/cfg/app/item|1", "/cfg/app", before, "", ""));
  ASSERT_NE(text(*probe, "a/x"), "<none>");
  KovRepoAssoc* listBefore = probe->entry("/cfg/app/a")->getAssoc()->clone();
  ASSERT_TRUE(probe->deleteValue("a/x"));
  probe->record(new MDeletedNode("/cfg/app/a/x", "/cfg/app", listBefore, "a", "/cfg/app/a"));
  EXPECT_FALSE(has(pending(registry, "/cfg/app"), "i1"));
  EXPECT_FALSE(has(pending(registry, "/cfg/app"), "x0"));

  probe->undoDeletes();
  const std::string data = pending(registry, "/cfg/app");
  EXPECT_TRUE(has(data, "i1") && has(data, "x0")) << data;
  EXPECT_EQ(text(*probe, "item|1"), "i1");
  EXPECT_EQ(text(*probe, "item|2"), "i2");
  EXPECT_EQ(text(*probe, "a/x"), "x0");
  EXPECT_EQ(text(*probe, "a/b"), "b0");
  // Each record is freed and its place kept until commit or rollback empties the list.
  ASSERT_EQ(probe->records(), 2u);
  EXPECT_FALSE(probe->recordAt(0));
  EXPECT_FALSE(probe->recordAt(1));
  probe->commit();
  EXPECT_EQ(probe->records(), 0u);
}

// Records still held are freed by rollback and by the destructor (the sanitizer build
// reports a leak otherwise).
TEST_F(UndoTest, RecordsAreOwned) {
  probe->record(new MDeletedNode("/cfg/app/port", "/cfg/app", dataOf(registry, "/cfg/app"), "", ""));
  probe->rollback();
  EXPECT_EQ(probe->records(), 0u);
  probe->record(new MDeletedNode("/cfg/app/port", "/cfg/app", nullptr, "", ""));
}

}  // namespace
