/*
 * Checks a sparse cache of repository records, and the id sort that puts parents ahead of
 * children, by adding small trees and asking for them again by id, by path and by closest cached
 * ancestor. The fixture gives every SparseTest the same start: a root handle held outside the
 * cache, with one directory and one object below it. Negative ids are directories and positive ids
 * objects. A record that enters belongs to the cache and has inCache set, while a refused one
 * stays with the test, which deletes it.
 */
#include "repo/KovRepoCommitData.h"
#include "repo/SparseNodeCache.h"

#include "CacheClient.h"
#include "CacheFixtures.h"
#include "RepoTestUtil.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

MGlobalName name(const char* text) { return MGlobalName(MBasicString(text)); }

// Uses up its argument: the names and the list itself are deleted here, so the result of
// findMissingParents can be passed straight in. The list must not be null; an empty one gives "".
std::string paths(MList<MGlobalName*>* list) {
  std::string out;
  for (MList<MGlobalName*>::iterator it = list->begin(); it != list->end(); ++it) {
    out += (out.empty() ? "" : ",") + str((*it)->getPath());
    delete *it;
  }
  delete list;
  return out;
}

// Only reads the list, so records and list stay with whoever owns them. The ids keep list order,
// which the commit record tests depend on.
std::string ids(const MList<Node*>& list) {
  std::string out;
  for (MList<Node*>::iterator it = list.begin(); it != list.end(); ++it) out += (out.empty() ? "" : ",") + std::to_string((*it)->id);
  return out;
}

// A sparse cache under a root directory handle: /a (-1) and the object /o (3).
class SparseTest : public ::testing::Test {
 protected:
  // The root has to be set before the two adds, because a record whose parent is not known is
  // refused, and both name parent 0. A new cache also starts out needing a resync, so that flag is
  // cleared first.
  void SetUp() override {
    root.reset(client.dir(0, "", 0));
    cache.setTop(root.get());
    cache.setNeedsResync(0);
    cache.add(client.dir(-1, "a", 0));
    cache.add(client.obj(3, "o", 0));
  }
  // Empties the cache while root and client still exist. The members then go in reverse order of
  // declaration, cache first, so the root handle outlives the cache that points at it.
  void TearDown() override { cache.clear(); }
  CacheClient client;
  std::unique_ptr<MRepoDir> root;
  SparseNodeCache cache;
};

}  // namespace

TEST(SortTest, DirectoriesFirstByDescendingIdThenObjects) {
  CacheClient client;
  // Keeps the records of both order calls alive to the end of the test; the vector being sorted
  // holds plain pointers only.
  std::vector<std::unique_ptr<Node>> owned;
  auto order = [&](std::initializer_list<int> in) {
    std::vector<Node*> v;
    for (int id : in) {
      owned.emplace_back(rec(id, "n", 0));
      v.push_back(owned.back().get());
    }
    // The bounds are both inclusive, hence size minus one.
    Sort::sort(v.data(), 0, static_cast<int>(v.size()) - 1, Sort::nodeIdComparator);
    std::string out;
    // Objects are all printed as 1, so the second case checks only that they follow the
    // directories, not their order among themselves. Id 0 sorts ahead of -1.
    for (Node* n : v) out += (out.empty() ? "" : ",") + std::to_string(n->id > 0 ? 1 : n->id);
    return out;
  };
  EXPECT_EQ(order({-3, -1, -2}), "-1,-2,-3");
  EXPECT_EQ(order({3, 1, 2, -1, -2, 0}), "0,-1,-2,1,1,1");
}

// The comparator is an order (objects too), so a large mixed batch sorts parents first
// with every record in its place.
TEST(SortTest, ALargeMixedBatchComesOutInOneOrder) {
  std::vector<std::unique_ptr<Node>> owned;
  std::vector<Node*> v;
  for (int i = 0; i < 3000; ++i) {
    // 7919 shares no factor with 3000, so each id comes up exactly once: i = 0 gives 1, i = 1
    // gives 1920. The largest product, 2999 * 7919, still fits an int.
    const int id = (i * 7919) % 3000 + 1;  // 1..3000, shuffled
    // Every tenth record becomes a directory: 300 directories and 2700 objects.
    owned.emplace_back(rec(i % 10 == 0 ? -id : id, "n", 0));
    v.push_back(owned.back().get());
  }
  // Taken before sorting, these pairs cover directory with directory (-1 and -1191), directory
  // with object (-1 and 839) and object with object (1920 and 839). Swapping the arguments must
  // give exactly the negated result.
  for (Node* a : {v[0], v[1], v[5]}) {
    for (Node* b : {v[2], v[10], v[20]}) EXPECT_EQ(Sort::nodeIdComparator(a, b), -Sort::nodeIdComparator(b, a));
  }
  Sort::sort(v.data(), 0, static_cast<int>(v.size()) - 1, Sort::nodeIdComparator);
  for (size_t i = 1; i < v.size(); ++i) {
    const int before = v[i - 1]->id, id = v[i]->id;
    // After a directory comes a lower id or the first object; after an object only a higher
    // object. The run is therefore -1, -11, down to -2991, then 2, 3 and upwards. The strict
    // comparisons would also catch a record appearing twice.
    ASSERT_TRUE(before < 0 ? (id > 0 || id < before) : (id > 0 && id > before)) << before << " before " << id;
  }
}

TEST_F(SparseTest, ANewCacheNeedsRebuildingAndSettingTheFlagEmptiesIt) {
  SparseNodeCache fresh;
  EXPECT_TRUE(fresh.needsResync());
  // The root is not a record of the cache: neither its id nor its path finds it, and only
  // getClosest falls back to it.
  EXPECT_EQ(cache.get(0, 0), nullptr);
  EXPECT_EQ(cache.get(name("/"), 0), nullptr);
  EXPECT_EQ(cache.getClosest(name("/")), root.get());
  // Raising the flag drops the records at once and also unhooks them from the root's child list.
  // The root itself stays, as the fixture owns it.
  cache.setNeedsResync(1);
  EXPECT_TRUE(cache.needsResync());
  EXPECT_EQ(cache.get(-1), nullptr);
  EXPECT_TRUE(root->getChildren()->empty());
}

TEST_F(SparseTest, ClosestRecordAndThePrefixesStillToFetch) {
  EXPECT_EQ(cache.getClosest(name("/a/b/c")), cache.get(-1));
  // The missing prefixes come outermost first and include the full path, so fetching them in list
  // order brings each parent before its child.
  EXPECT_EQ(paths(cache.findMissingParents(name("/a/b/c"))), "/a/b,/a/b/c");
  // An object can be the closest record too, though nothing can be found below it.
  EXPECT_EQ(cache.getClosest(name("/o/x")), cache.get(3));
  EXPECT_EQ(paths(cache.findMissingParents(name("/o/x"))), "/o/x");
  EXPECT_EQ(cache.getClosest(name("/zz/y")), root.get());
  cache.add(client.dir(-2, "b", -1));
  cache.add(client.obj(4, "c", -2));
  EXPECT_EQ(paths(cache.findMissingParents(name("/a/b/c"))), "");
  EXPECT_EQ(cache.get(name("/a/b/c"))->id, 4);
}

TEST_F(SparseTest, RecordsEnterOnlyUnderACachedParent) {
  MRepoObj* orphan = client.obj(9, "x", -42);
  cache.add(orphan);
  EXPECT_EQ(orphan->inCache, 0);
  EXPECT_EQ(cache.get(9), nullptr);
  delete orphan;

  MList<Node*> batch;  // children before parents: sorted on the way in
  batch.append(client.obj(5, "leaf", -3));
  batch.append(client.dir(-3, "y", -2));
  batch.append(client.dir(-2, "x", -1));
  // The records go in as -2, -3, 5. Taken in list order, 5 and -3 would find no cached parent and
  // be left out.
  cache.add(batch);
  EXPECT_EQ(cache.get(name("/a/x/y/leaf"))->id, 5);

  // A record replacing another of its id takes its place; the old one goes.
  cache.add(client.obj(5, "leaf2", -3));
  EXPECT_EQ(cache.get(name("/a/x/y/leaf")), nullptr);
  EXPECT_EQ(cache.get(name("/a/x/y/leaf2"))->id, 5);
  // Still just /a and /o: the batch hangs below /a, and replacing 5 left no second entry here.
  EXPECT_EQ(root->getChildren()->size(), 2u);
}

// A batch add: what the cache holds valid is handed back untouched, the rest enters as
// one add at a time would take it (a kept, invalid record replaced, an orphan left out).
TEST_F(SparseTest, ABatchAddHandsBackWhatIsHeldAndAddsTheRest) {
  cache.add(client.obj(4, "kept", -1));
  Node* kept = cache.get(4);
  // With 1 as second argument the record is taken out of use but not freed, which sets up the
  // invalid record that kept2 has to replace.
  cache.remove(kept, 1);
  Node* held = client.obj(3, "o2", 0);
  Node* orphan = client.obj(9, "x", -42);
  Node* replacing = client.obj(4, "kept2", -1);
  MList<Node*> batch;
  batch.append(held);
  batch.append(nullptr);
  batch.append(client.obj(7, "seven", -1));
  batch.append(client.dir(-5, "d", -1));
  batch.append(client.obj(8, "eight", -5));
  batch.append(orphan);
  batch.append(replacing);
  MList<Node*> back;
  cache.addNew(batch, back);
  // Only 3 was held and valid. The null entry, the orphan and the replacement for 4 are not handed
  // back.
  EXPECT_EQ("3", ids(back));
  EXPECT_EQ(0, held->inCache);
  EXPECT_STREQ("o", cache.get(3)->getNodeNameStr());
  struct Case {
    const char* path;
    int id;
  } cases[] = {{"/a/seven", 7}, {"/a/d", -5}, {"/a/d/eight", 8}, {"/a/kept2", 4}, {"/o", 3}};
  for (const Case& c : cases) {
    Node* found = cache.get(name(c.path));
    ASSERT_NE(nullptr, found) << c.path;
    EXPECT_EQ(c.id, found->id) << c.path;
  }
  EXPECT_EQ(nullptr, cache.get(name("/a/kept")));
  EXPECT_EQ(replacing, cache.get(4));
  EXPECT_EQ(0, orphan->inCache);
  EXPECT_EQ(nullptr, cache.get(9));
  // These two never entered the cache, so the test frees them; the other records of the batch now
  // belong to the cache.
  delete held;
  delete orphan;
}

TEST_F(SparseTest, DeletedChildrenAndKeptRemovals) {
  // The deleted mark hides a record only from lookups that ask for it: get with 0 still finds /o,
  // get with 1 does not, and getClosest passes over it to the root.
  cache.get(3)->deleted = 1;
  EXPECT_NE(cache.get(name("/o"), 0), nullptr);
  EXPECT_EQ(cache.get(name("/o"), 1), nullptr);
  EXPECT_EQ(cache.getClosest(name("/o")), root.get());
  Node* kept = cache.get(3);
  cache.remove(kept, 1);
  EXPECT_EQ(cache.get(3), nullptr);
  EXPECT_FALSE(kept->isValid());
  cache.remove(-1, 0);
  EXPECT_EQ(cache.get(-1), nullptr);
}

TEST_F(SparseTest, MergeMovesRecordsToTheirNewParentAndStampsTheCommitter) {
  cache.add(client.dir(-2, "b", 0, "u1", 0));
  // Taken before the merge to show that record 3 is updated in place: the same handle must turn up
  // at /b/o, so pointers held by callers stay good.
  MRepoObj* handle = static_cast<MRepoObj*>(MRepoNodeImpl::publicOf(cache.get(3)));
  MList<Node*> records;
  records.append(rec(3, "o", -2, "u1", 1));   // moves under /b
  records.append(rec(7, "n", -2, "u1", 0));   // new
  records.append(rec(8, "lost", -99, "u1", 0));  // parent unknown: stays the caller's
  MBasicString committer("u1");
  cache.mergeAndCommit(records, 1, committer, 500, 0);
  EXPECT_EQ(cache.get(name("/b/o")), handle);
  EXPECT_EQ(cache.get(name("/o")), nullptr);
  EXPECT_EQ(handle->lastModified, 500);
  EXPECT_EQ(str(handle->getLocker()), "");
  EXPECT_EQ(cache.get(name("/b/n"))->lastModified, 500);
  EXPECT_EQ(cache.get(-2)->lastModified, 0);  // not in the list: untouched
  MList<Node*>::iterator it = records.begin();
  // Record 3 was merged into the existing handle, so the passed copy is still the test's to
  // delete. Record 7 is stepped over because the cache took it, and 8 was refused.
  delete *it;
  ++it;
  ++it;
  EXPECT_EQ((*it)->inCache, 0);
  delete *it;
}

TEST_F(SparseTest, CommitRecordListsDirectoriesFirstAndEveryDeletion) {
  cache.add(client.dir(-2, "new", 0, "u1", 0));
  // A last-modified value of 0 makes a locked record count as added, as with -2; the 10 here makes
  // it modified.
  cache.add(client.obj(5, "changed", 0, nullptr, "u1", 10));
  cache.add(client.obj(6, "theirs", 0, nullptr, "u2", 0));
  // Locked by u2, yet listed in u1's commit record: deletions are reported whoever holds the lock.
  cache.get(6)->deleted = 1;
  std::unique_ptr<KovRepoCommitData> record(cache.getCommitData("u1"));
  EXPECT_EQ(ids(record->getAdded()), "-2");
  EXPECT_EQ(ids(record->getModified()), "5");
  ASSERT_EQ(record->getDeleted().size(), 1u);
  EXPECT_EQ(*record->getDeleted().begin(), 6);
  // Removes the client's new directory but keeps 5, which is locked by the same client and was
  // committed before.
  cache.removeNewLocked("u1");
  EXPECT_EQ(cache.get(-2), nullptr);
  EXPECT_NE(cache.get(5), nullptr);
}

TEST_F(SparseTest, CachedTestsFollowChildrenDataAndReferences) {
  Data* data = new Data();
  data->append("r", KovRepoInteger(4));
  // No record 1000 is ever cached, yet the checks below succeed once 4 has data: a reference that
  // leads nowhere does not count as missing.
  data->append("gone", KovRepoInteger(1000));
  cache.add(client.obj(5, "ref", 0, data));
  cache.add(client.obj(4, "target", -1));
  MList<Node*> list;
  list.append(cache.get(5));
  EXPECT_TRUE(cache.isCached(list, 0, 0, 0));
  EXPECT_TRUE(cache.isCached(list, 0, 0, 1));
  EXPECT_FALSE(cache.isCached(list, 0, 1, 0));  // 4 has no data
  cache.get(4)->data = new Data();
  EXPECT_TRUE(cache.isCached(list, 0, 1, 0));
  MList<Node*> dirs;
  dirs.append(cache.get(-1));
  EXPECT_FALSE(cache.isCached(dirs, 1, 0, 0));  // not known complete
  static_cast<MRepoDir*>(MRepoNodeImpl::publicOf(cache.get(-1)))->setComplete(1);
  EXPECT_TRUE(cache.isCached(dirs, 1, 0, 1));

  cache.get(4)->locker = new MBasicString("u1");
  // Record 4 keeps its data because it is locked; 5 has no locker and loses its data, though the
  // record stays.
  cache.flushUnlockedData();
  EXPECT_NE(cache.get(4)->data, nullptr);
  EXPECT_EQ(cache.get(5)->data, nullptr);
}

TEST_F(SparseTest, PathsDeeperThanAHundredLevels) {
  // Builds one chain, d2 under /a, d3 under d2 and so on to d102, which makes 102 path parts
  // counting a.
  for (int i = 2; i <= 102; ++i) cache.add(client.dir(-i, ("d" + std::to_string(i)).c_str(), -(i - 1)));
  Node* deep = cache.get(-102);
  MList<MBasicString> path = cache.formPath(*deep);
  ASSERT_EQ(path.size(), 102u);
  EXPECT_EQ(str(path[0]), "a");
  EXPECT_EQ(str(cache.idToGlobalName("i", deep).getPath()).substr(0, 6), "/a/d2/");
  EXPECT_EQ(str(cache.formPathString(*cache.get(-2))), "/a/d2");
  KovRepoString* none = nullptr;
  // Starts at -1 so that the 0 expected for the root's empty path must have been written by the
  // call.
  int count = -1;
  cache.formPath(*root, none, count);
  EXPECT_EQ(count, 0);
}

TEST_F(SparseTest, RenumberingRewritesParentsAndReferences) {
  Data* data = new Data();
  data->append("r", KovRepoInteger(-1));
  cache.add(client.obj(5, "ref", 0, data));
  cache.add(client.obj(6, "child", -1));
  // Finds references held in data only: 5 is returned, while 6, which merely has -1 as its parent,
  // is not. The update that follows changes both.
  std::unique_ptr<MList<KovRepoNode*>> referring(cache.getReferencingNodes(-1));
  ASSERT_EQ(referring->size(), 1u);
  cache.updateReferencingNodes(-1, -7);
  EXPECT_EQ(cache.get(6)->parentId, -7);
  EXPECT_TRUE(cache.get(5)->data->hasReference(-7));
}

// The commit record lists a client's records in the order a 101-bucket map keyed by id
// walks them (its buckets up, each chain from its newest entry), whatever was added,
// taken out and put back before: the order the commit requests have always carried.
// Ids here share buckets (5, 106, 207, 308; -2, -103, -204; 4, 65541; 70000 alone).
TEST_F(SparseTest, CommitRecordFollowsTheIdMapsWalkOrder) {
  // The model goes through the same steps as the cache, starting with the fixture's two ids, as
  // they take places in the chains too.
  MMap<int, int> model(101);
  model.putAbsent(-1, -1);
  model.putAbsent(3, 3);
  struct Step {
    // 'a' add, 'r' remove, 'm' renumbered in place (detach, attach), 'p' attached again
    // while held (its place kept)
    char what;
    int id;
  } steps[] = {{'a', 5},    {'a', 106},   {'a', -2},  {'a', 207}, {'a', 4},   {'a', 65541}, {'a', -103},
               {'a', 70000}, {'a', -204}, {'r', 106}, {'a', 106}, {'m', 5},   {'r', -103},  {'a', 308},
               {'m', -2},   {'r', 65541}, {'a', 65541}, {'p', 207}, {'p', 106},  {'r', 4},    {'a', 4}};
  for (const Step& step : steps) {
    if (step.what == 'a') {
      cache.add(step.id < 0 ? static_cast<Node*>(client.dir(step.id, ("d" + std::to_string(-step.id)).c_str(), 0, "u1", 0))
                            : client.obj(step.id, ("o" + std::to_string(step.id)).c_str(), 0, nullptr, "u1", 0));
      model.putAbsent(step.id, step.id);
    } else if (step.what == 'r') {
      cache.remove(step.id, 0);
      model.remove(step.id);
    } else {
      Node* record = cache.get(step.id);
      ASSERT_NE(nullptr, record) << step.id;
      // Detaching first gives up the record's place, so it comes back as the newest of its chain.
      // A 'p' step skips this and must leave the order alone.
      if (step.what == 'm') {
        cache.detachId(step.id);
        model.remove(step.id);
      }
      cache.attachId(record);
      model.put(step.id, step.id, 1);
    }
  }
  // Kept apart because the commit record puts directories first, with each group in the map's walk
  // order.
  std::string directories, objects;
  for (MMap<int, int>::iterator it = model.begin(); it != model.end(); ++it) {
    const int id = *it->second();
    ASSERT_NE(nullptr, cache.get(id)) << id;
    EXPECT_EQ(id, cache.get(id)->id);
    if (id == -1 || id == 3) continue;  // not the client's
    std::string& into = id < 0 ? directories : objects;
    into += (into.empty() ? "" : ",") + std::to_string(id);
  }
  EXPECT_EQ(nullptr, cache.get(-103));
  std::unique_ptr<KovRepoCommitData> record(cache.getCommitData("u1"));
  EXPECT_EQ(ids(record->getAdded()), directories + "," + objects);
}
