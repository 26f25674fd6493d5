#include "repo/MRepoNodeCache.h"

#include "CacheClient.h"
#include "CacheFixtures.h"
#include "RepoTestUtil.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace {

std::string ids(const MRepoNodeCache& cache) {
  std::string out;
  for (int i = 0; i < cache.size(); ++i) out += (i ? "," : "") + std::to_string(cache.getByIndex(i)->id);
  return out;
}

MGlobalName name(const char* text) { return MGlobalName(MBasicString(text)); }

}  // namespace

TEST(MRepoNodeCacheTest, ANewCacheHoldsItsRootOnly) {
  MRepoNodeCache cache;
  EXPECT_EQ(cache.size(), 1);
  EXPECT_TRUE(cache.isEmpty());
  EXPECT_EQ(cache.minNodeId(), 0);
  EXPECT_EQ(cache.maxNodeId(), 0);
  EXPECT_EQ(cache.get(0, 1), cache.getTop());
  EXPECT_EQ(cache.get(name("/")), nullptr);
  EXPECT_EQ(str(cache.toString()), "<cache " + std::to_string(cache.getCacheId()) + ">");
  EXPECT_EQ(str(cache.formPathString(cache.getTop())), "/");
}

TEST(MRepoNodeCacheTest, RecordsStayInIdOrderAroundTheRoot) {
  MRepoNodeCache cache;
  for (int id : {-1, -2, 5, 3}) cache.add(rec(id, ("n" + std::to_string(id)).c_str(), 0));
  EXPECT_EQ(ids(cache), "-2,-1,0,3,5");
  EXPECT_EQ(cache.getZeroIndex(), 2);
  EXPECT_EQ(cache.get(3, 1)->id, 3);
  EXPECT_EQ(cache.get(-2, 1)->id, -2);
  EXPECT_EQ(cache.get(4, 1), nullptr);
  EXPECT_EQ(cache.minNodeId(), -2);
  EXPECT_EQ(cache.maxNodeId(), 5);
  cache.remove(-1);
  cache.remove(99);
  EXPECT_EQ(ids(cache), "-2,0,3,5");
  EXPECT_EQ(cache.getZeroIndex(), 1);
  EXPECT_EQ(cache.get(-1, 0), nullptr);
}

TEST(MRepoNodeCacheTest, BulkLoadSortsOnceAndLinksChildren) {
  MRepoNodeCache cache;
  MList<Node*> many;
  for (int id = 17; id >= 1; --id) many.append(rec(id, ("o" + std::to_string(id)).c_str(), 0));
  cache.add(many);
  EXPECT_EQ(cache.size(), 18);
  EXPECT_EQ(cache.getZeroIndex(), 0);
  EXPECT_EQ(cache.getByIndex(0)->id, 0);
  for (int id = 1; id <= 16; ++id) cache.remove(id);
  EXPECT_EQ(cache.get(17, 1)->id, 17);
  EXPECT_EQ(cache.get(0, MBasicString("o17"), 0)->id, 17);

  // A small batch is ordered parents first, so its children link at once.
  MRepoNodeCache small;
  MList<Node*> batch;
  batch.append(rec(5, "o", -2));
  batch.append(rec(-2, "b", -1));
  batch.append(rec(-1, "a", 0));
  small.add(batch);
  EXPECT_EQ(small.idOf(name("/a/b/o")), 5);
}

TEST(MRepoNodeCacheTest, NamesResolveFromTheHighestIdDownSkippingDeletedRecords) {
  MRepoNodeCache cache;
  cache.add(rec(-1, "a", 0));
  cache.add(rec(2, "x", -1));
  cache.add(rec(7, "x", -1));  // the same path: the higher id answers
  EXPECT_EQ(cache.idOf(name("/a/x")), 7);
  cache.get(7, 0)->deleted = 1;
  EXPECT_EQ(cache.idOf(name("/a/x")), 2);
  EXPECT_EQ(cache.idOf(name("/x")), 0);
  EXPECT_EQ(cache.idOf(name("/a/missing")), 0);
  EXPECT_EQ(cache.idOf(name("kovcr://elsewhere/a/x")), 2);  // the instance plays no part
  // A record whose parent is not cached is found by id only.
  cache.add(rec(9, "orphan", -50));
  EXPECT_NE(cache.get(9, 1), nullptr);
  EXPECT_EQ(cache.get(-50, MBasicString("orphan"), 0), nullptr);
  EXPECT_EQ(cache.idOf(name("/orphan")), 0);
}

TEST(MRepoNodeCacheTest, ClosestAncestorAndChildTests) {
  MRepoNodeCache cache;
  cache.add(rec(-1, "a", 0));
  cache.add(rec(-2, "b", -1));
  cache.add(rec(3, "c", -2));
  EXPECT_EQ(cache.getClosest(name("/a/x/y")), cache.get(-1, 1));
  EXPECT_EQ(cache.getClosest(name("/q/b/c")), nullptr);
  EXPECT_EQ(cache.getClosest(name("/a/b/c")), nullptr);
  EXPECT_TRUE(cache.isChildOf(-1, 3));
  EXPECT_TRUE(cache.isChildOf(0, 3));
  EXPECT_FALSE(cache.isChildOf(3, 3));
  EXPECT_TRUE(cache.isImmediateChildOf(-2, 3));
  EXPECT_FALSE(cache.isImmediateChildOf(-1, 3));
  EXPECT_EQ(str(cache.formPathString(cache.get(3, 1))), "/a/b/c");
  cache.get(-2, 0)->deleted = 1;
  EXPECT_EQ(cache.get(-2, MBasicString("c"), 0), nullptr);
  EXPECT_EQ(cache.get(-1, MBasicString("b"), 1), nullptr);
}

TEST(MRepoNodeCacheTest, PathsBeyondAHundredLevels) {
  MRepoNodeCache cache;
  const int depth = 130;
  for (int i = 1; i <= depth; ++i) cache.add(rec(-i, ("d" + std::to_string(i)).c_str(), -(i - 1)));
  Node* deepest = cache.get(-depth, 1);
  MList<MBasicString> path = cache.formPath(deepest);
  ASSERT_EQ(path.size(), static_cast<unsigned int>(depth));
  EXPECT_EQ(str(path[0]), "d1");
  EXPECT_EQ(str(path[depth - 1]), "d130");
  const MGlobalName full = cache.idToGlobalName("inst", deepest);
  EXPECT_EQ(full.depth(), depth);
  EXPECT_EQ(str(full.getInstance()), "inst");
  EXPECT_EQ(cache.idOf(full), -depth);
  EXPECT_EQ(str(cache.idToGlobalName("inst", nullptr).getPath()), "/");
}

TEST(MRepoNodeCacheTest, MergeUpdatesHandlesInPlaceAndReplacesPlainRecords) {
  CacheClient client;
  MRepoNodeCache& cache = client.cache;
  cache.add(rec(-1, "a", 0));
  cache.add(rec(-2, "b", 0));
  MRepoObj* handle = client.obj(5, "h", -1);
  cache.add(handle);
  cache.add(rec(6, "p", -1));

  MList<Node*> fetched;
  Node* forHandle = rec(5, "h2", -1, "u9", 50);
  forHandle->data = new Data();
  forHandle->data->append("k", KovRepoStringData("v"));
  Node* forPlain = rec(6, "p2", -1);
  fetched.append(forHandle);
  fetched.append(forPlain);
  cache.merge(fetched, 1);

  EXPECT_EQ(cache.get(5, 1), handle);
  EXPECT_EQ(str(handle->getRelativeName()), "h2");
  EXPECT_EQ(str(handle->getLocker()), "u9");
  EXPECT_EQ(handle->lastModified, 50);
  ASSERT_NE(handle->data, nullptr);
  EXPECT_EQ(forHandle->inCache, 0);
  delete forHandle;
  EXPECT_EQ(cache.get(6, 1), forPlain);
  EXPECT_EQ(forPlain->inCache, 1);
  EXPECT_EQ(cache.get(-1, MBasicString("p2"), 0), forPlain);
  EXPECT_EQ(cache.get(-1, MBasicString("p"), 0), nullptr);
}

TEST(MRepoNodeCacheTest, ANewParentInAMergeOrUpdateMovesTheNode) {
  CacheClient client;
  MRepoNodeCache& cache = client.cache;
  cache.add(rec(-1, "a", 0));
  cache.add(rec(-2, "b", 0));
  cache.add(client.obj(5, "h", -1));
  cache.add(rec(6, "p", -1));

  MList<Node*> moved;
  moved.append(rec(5, "h", -2));
  moved.append(rec(6, "p", -2));
  cache.merge(moved, 1);
  delete *moved.begin();  // the handle took the content; the record stays the caller's
  EXPECT_EQ(cache.idOf(name("/b/h")), 5);
  EXPECT_EQ(cache.idOf(name("/b/p")), 6);
  EXPECT_EQ(cache.get(-1, MBasicString("h"), 0), nullptr);
  EXPECT_EQ(cache.get(-1, MBasicString("p"), 0), nullptr);
  EXPECT_EQ(cache.get(-2, MBasicString("h"), 0)->id, 5);
  EXPECT_EQ(cache.get(-2, MBasicString("p"), 0)->id, 6);

  Node* back = rec(6, "p", -1);
  cache.update(back, 1);
  EXPECT_EQ(cache.get(-1, MBasicString("p"), 0), back);
  EXPECT_EQ(cache.get(-2, MBasicString("p"), 0), nullptr);
  // A directory replaced by a newer plain record keeps its children reachable.
  cache.update(rec(-1, "a", 0, "", 9), 1);
  EXPECT_EQ(cache.idOf(name("/a/p")), 6);
}

TEST(MRepoNodeCacheTest, MergeAndCommitStampsAndUnlocksTheCommittersRecords) {
  MRepoNodeCache cache;
  cache.add(rec(-1, "d", 0, "u1", 1));
  cache.add(rec(4, "o", 0, "u1", 1));
  cache.add(rec(5, "other", 0, "u2", 1));
  MList<Node*> committed;
  committed.append(rec(-1, "d", 0, "u1", 1));
  committed.append(rec(4, "o", 0, "u1", 1));
  committed.append(rec(5, "other", 0, "u2", 1));
  committed.append(rec(8, "new", 0, "u1", 0));
  cache.mergeAndCommit(committed, 1, "u1", 777, 0, 1);
  EXPECT_EQ(str(cache.get(-1, 1)->getLocker()), "");
  EXPECT_EQ(cache.get(-1, 1)->lastModified, 777);
  EXPECT_EQ(str(cache.get(4, 1)->getLocker()), "u1");  // objects keep their lock on request
  EXPECT_EQ(cache.get(4, 1)->lastModified, 777);
  EXPECT_EQ(cache.get(8, 1)->lastModified, 777);
  EXPECT_EQ(str(cache.get(5, 1)->getLocker()), "u2");
  EXPECT_EQ(cache.get(5, 1)->lastModified, 1);
  EXPECT_FALSE(cache.isQuiescent());
}

TEST(MRepoNodeCacheTest, ClearThenAddMakesAFreshRootAndCopiesStandAlone) {
  CacheClient client;
  MRepoNodeCache& cache = client.cache;
  cache.add(rec(-1, "a", 0));
  cache.add(client.obj(3, "o", -1, new Data()));
  std::unique_ptr<MRepoNodeCache> copy(cache.clone());
  EXPECT_NE(copy->get(0, 1), cache.get(0, 1));
  EXPECT_EQ(copy->idOf(name("/a/o")), 3);
  EXPECT_EQ(copy->get(3, 1)->getClassId(), MRepoObj::classId());
  EXPECT_NE(copy->get(3, 1)->data, cache.get(3, 1)->data);

  cache.clear();
  EXPECT_EQ(cache.size(), 0);
  EXPECT_EQ(cache.get(0, 1), nullptr);
  std::ostringstream empty;
  cache.list(empty, "> ", 0);
  EXPECT_EQ(empty.str(), "> -- empty --\n");
  cache.add(rec(2, "x", 0));
  EXPECT_EQ(ids(cache), "0,2");
  EXPECT_EQ(cache.idOf(name("/x")), 2);
  EXPECT_EQ(copy->idOf(name("/a/o")), 3);
}

TEST(MRepoNodeCacheTest, ListingShowsEachRecordOverTwoLines) {
  MRepoNodeCache cache;
  cache.add(rec(4, "o", 0, "u1"));
  std::ostringstream out;
  cache.list(out, "", 1);
  const std::string text = out.str();
  EXPECT_EQ(text.rfind("Dir{id=0 parent=0 name=kovcr:/ label= lock= lastMod=", 0), 0u) << text;
  EXPECT_NE(text.find("Obj{id=4 parent=0 name=kovcr:/o label=kovcr:o lock=u1 lastMod="), std::string::npos) << text;
  EXPECT_NE(text.find(" data=null}"), std::string::npos) << text;
}
