/*
 * Checks how the node cache locks records, gathers a user's changes, follows references and tells
 * whether data is at hand. Every fixture test starts from the same small tree, and lists are
 * compared as comma-joined ids, so the order of a result is asserted along with its content.
 * Refusals are compared as text, the exception's name followed by its message. A record added with
 * a lastModified of 0 counts as new, which is what separates added from modified records in the
 * change tests.
 */
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoNode.h"
#include "repo/MRepoNodeCache.h"

#include "CacheFixtures.h"
#include "RepoTestUtil.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A null list reads "null" and an empty one "", so a collector that returns no list can be told
// from one that returns a list with nothing in it.
std::string ids(const MList<Node*>* list) {
  if (list == nullptr) return "null";
  std::string out;
  for (MList<Node*>::iterator it = list->begin(); it != list->end(); ++it) {
    out += (out.empty() ? "" : ",") + std::to_string((*it)->id);
  }
  return out;
}

std::string ids(const MList<int>& list) {
  std::string out;
  for (MList<int>::iterator it = list.begin(); it != list.end(); ++it) out += (out.empty() ? "" : ",") + std::to_string(*it);
  return out;
}

// /d(-1) holding o2, o3 and /d/e(-2) holding o4; /f(-3) holding o5; top-level o6.
class ChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cache.add(rec(-1, "d", 0));
    cache.add(rec(-2, "e", -1));
    cache.add(rec(-3, "f", 0));
    cache.add(rec(2, "o2", -1));
    cache.add(rec(3, "o3", -1));
    cache.add(rec(4, "o4", -2));
    cache.add(rec(5, "o5", -3));
    cache.add(rec(6, "o6", 0));
  }
  // The list lockNode returns is freed here once its ids are text; the records in it stay in the
  // cache. A refusal throws past this helper to repoFailure. The fresh list, where given, gathers
  // the records whose lock was newly taken.
  std::string lock(int id, unsigned char children, const char* user, unsigned char dirs, MList<Node*>* fresh = nullptr) {
    std::unique_ptr<MList<Node*>> got(cache.lockNode(id, fresh, children, user, dirs));
    return ids(got.get());
  }
  std::string locker(int id) { return str(cache.get(id, 0)->getLocker()); }
  MRepoNodeCache cache;
};

}  // namespace

TEST_F(ChangesTest, LockingRefusesTheRootAndOtherUsersLocks) {
  EXPECT_EQ(repoFailure([&] { cache.checkOkToLock(nullptr, "u1"); }), "NotAllowedException: Can not lock the root");
  EXPECT_EQ(repoFailure([&] { lock(0, 0, "u1", 1); }), "NotAllowedException: Can not lock the root");
  EXPECT_EQ(repoFailure([&] { lock(99, 0, "u1", 1); }), "NodeNotFoundException: node does not exist");
  MList<Node*> fresh;
  EXPECT_EQ(lock(2, 0, "u1", 0, &fresh), "2");
  EXPECT_EQ(lock(2, 0, "u1", 0, &fresh), "2");
  EXPECT_EQ(ids(&fresh), "2");  // listed once, when it was taken
  EXPECT_EQ(repoFailure([&] { lock(2, 0, "u2", 0); }), "NodeLockedException: kovcr:/d/o2 node is locked by user u1");
  // A directory without its children and without includeDirs is checked, not locked.
  EXPECT_EQ(lock(-1, 0, "u1", 0), "-1");
  EXPECT_EQ(locker(-1), "");
}

TEST_F(ChangesTest, SubtreeLocksListEachDirectoryBeforeItsSubtree) {
  MList<Node*> fresh;
  // The walk gives the directory, its objects 3 and 2, then -2 followed by its own object 4. With
  // the last flag 0 the two directories are listed but take no lock, so fresh holds 3,2,4 without
  // them.
  EXPECT_EQ(lock(-1, 1, "u1", 0, &fresh), "-1,3,2,-2,4");
  EXPECT_EQ(locker(-1), "");
  EXPECT_EQ(locker(-2), "");
  EXPECT_EQ(locker(4), "u1");
  EXPECT_EQ(ids(&fresh), "3,2,4");
  EXPECT_EQ(lock(-3, 1, "u1", 1), "-3,5");
  EXPECT_EQ(locker(-3), "u1");
}

TEST_F(ChangesTest, AnEmptyUserNeverClearsAnotherUsersLock) {
  lock(3, 0, "u2", 0);
  // An unlocked record has an empty locker, so writing the empty user's name over u2's lock on 3
  // would release it. The walk has to refuse instead.
  EXPECT_EQ(repoFailure([&] { lock(-1, 1, "", 0); }), "NodeLockedException: kovcr:/d/o3 node is locked by user u2");
  EXPECT_EQ(locker(3), "u2");
  // Unlocked records pass; nothing is taken in the empty user's name.
  EXPECT_EQ(lock(-3, 1, "", 1), "-3,5");
  EXPECT_EQ(locker(5), "");
  // Without the check the empty user changes nothing at all.
  std::unique_ptr<MList<Node*>> got(cache.collectNodeAndChildren(cache.get(-1, 1), 0, "", 0));
  EXPECT_EQ(locker(3), "u2");
}

TEST_F(ChangesTest, ChangeCollections) {
  EXPECT_EQ(ids(cache.collectNew()), "null");
  EXPECT_EQ(ids(cache.collectModified("u1")), "null");
  // With nothing changed the two collectors above return null, while this one returns an empty
  // list, so callers must handle both.
  std::unique_ptr<MList<Node*>> changed(cache.getChangedNodes("u1"));
  EXPECT_EQ(ids(changed.get()), "");
  // The sign of the id does not decide what is new: 7 is collected beside -4 because both have
  // lastModified 0, while 6, locked below, counts as modified.
  cache.add(rec(-4, "n", 0, "u1", 0));
  cache.add(rec(7, "m", 0, "u1", 0));
  lock(6, 0, "u1", 0);
  lock(5, 0, "u2", 0);
  cache.get(5, 0)->deleted = 1;
  std::unique_ptr<MList<Node*>> created(cache.collectNew());
  std::unique_ptr<MList<Node*>> modified(cache.collectModified("u1"));
  std::unique_ptr<MList<Node*>> children(cache.collectImmediateChildren(-1, 1));
  // The collectors differ in order: new records come from the highest id down, immediate children
  // from the lowest id up.
  EXPECT_EQ(ids(created.get()), "7,-4");
  EXPECT_EQ(ids(modified.get()), "6");
  EXPECT_EQ(ids(children.get()), "-2,2,3");

  std::unique_ptr<KovRepoCommitData> record(cache.getCommitData("u1"));
  cache.add(rec(-5, "n2", 0, "u1", 0));
  std::unique_ptr<KovRepoCommitData> later(cache.getCommitData("u1"));
  // The commit order is different again: negative ids going away from zero, then the positive
  // ones, giving -4, -5, 7.
  EXPECT_EQ(ids(&later->getAdded()), "-4,-5,7");
  EXPECT_EQ(ids(&later->getModified()), "6");
  EXPECT_EQ(ids(later->getDeleted()), "5");  // whoever holds its lock

  // This takes 7 and -4 out of the cache, so the lists that point to them are compared before it.
  // Record 6 has the same locker but is not new, and stays.
  cache.removeNewLocked("u1");
  EXPECT_EQ(cache.get(7, 0), nullptr);
  EXPECT_EQ(cache.get(-4, 0), nullptr);
  EXPECT_NE(cache.get(6, 0), nullptr);
  std::unique_ptr<MList<Node*>> unlocked(cache.getAndUnlockChangedNodes("u1"));
  EXPECT_EQ(ids(unlocked.get()), "6");
  EXPECT_EQ(locker(6), "");
}

TEST_F(ChangesTest, RemoveNewLockedForTheEmptyUserKeepsTheRoot) {
  // Record 9 has no locker and lastModified 0, so it matches the empty user. The root is unlocked
  // too and must not go with it.
  cache.add(rec(9, "fresh", 0, "", 0));
  cache.removeNewLocked("");
  EXPECT_EQ(cache.get(9, 0), nullptr);
  EXPECT_NE(cache.getTop(), nullptr);
  EXPECT_EQ(cache.get(0, 0), cache.getTop());
}

TEST_F(ChangesTest, ReferenceWalksFollowOneLevelUnlessAsked) {
  cache.add(refObj(10, "a", 0, {11}));
  cache.add(refObj(11, "b", 0, {12}));
  cache.add(refObj(12, "c", 0, {13}));
  cache.add(refObj(13, "d", 0, {}));
  MList<Node*> start;
  start.append(cache.get(10, 1));
  MList<Node*> out;
  // Starting at 10, the walk adds 11 and then what 11 refers to, 12, and stops before 13. The
  // starting record itself is not listed.
  cache.fillRefNodeVector(out, start, 0, 0);
  EXPECT_EQ(ids(&out), "11,12");
  MList<Node*> all;
  cache.fillRefNodeVector(all, start, 0, 1);
  EXPECT_EQ(ids(&all), "11,12,13");
}

TEST_F(ChangesTest, CollectRefIdsExpandsOrLeavesTheListAlone) {
  MList<int> zero;
  zero.append(0);
  EXPECT_EQ(cache.collectRefIds(zero, 0, 0), nullptr);
  EXPECT_EQ(ids(zero), "0");
  MList<int> bad;
  bad.append(-1);
  bad.append(42);
  // The id -1 is valid and comes first, yet the unknown 42 must leave the list as it was, not half
  // expanded.
  EXPECT_EQ(repoFailure([&] { cache.collectRefIds(bad, 1, 0); }), "NodeNotFoundException: node does not exist");
  EXPECT_EQ(ids(bad), "-1,42");
  MList<int> dir;
  dir.append(-1);
  // The result is the caller's own list, expanded in place, so it must not be freed as a second
  // one.
  EXPECT_EQ(cache.collectRefIds(dir, 1, 0), &dir);
  EXPECT_EQ(ids(dir), "-1,3,2,-2,4");
}

TEST_F(ChangesTest, IsCachedLooksAtDataAndReferences) {
  cache.add(refObj(10, "a", 0, {11, 500}));  // 500 is not cached: no failure
  cache.add(rec(11, "b", 0));
  MList<Node*> list;
  list.append(cache.get(10, 1));
  EXPECT_TRUE(cache.isCached(list, 0, 0, 0));
  EXPECT_FALSE(cache.isCached(list, 0, 1, 0));  // 11 has no data
  cache.get(11, 1)->data = new Data();
  EXPECT_TRUE(cache.isCached(list, 0, 1, 0));
  MList<Node*> dirs;
  dirs.append(cache.get(-1, 1));
  // Objects 2, 3 and 4 below the directory have no data, so asking with children fails; the
  // directory alone passes without data.
  EXPECT_FALSE(cache.isCached(dirs, 1, 0, 1));
  EXPECT_TRUE(cache.isCached(dirs, 0, 0, 1));
}
