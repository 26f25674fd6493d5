/*
 * Exercises the variables and the lock of BasicNodeCache. Variables live in two scopes, client and
 * global, and substitute replaces %%NAME%% references from them, the client scope first. Deleted
 * variables stay stored but marked, so each lookup has to decide whether they show. The later
 * tests cover that decision per user, the time stamped by a commit, and the exclusion between
 * threads that lockCache gives.
 */
#include "KovUtil/MMutex.h"
#include "repo/BasicNodeCache.h"
#include "repo/KovRepoCommitData.h"

#include "RepoTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

class Cache : public BasicNodeCache {};

// Client A = 'a'; global A = 'x', B = 'b'.
class SubstitutionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A exists in both scopes with different values, so a result of "a" or "x" tells which scope
    // answered.
    cache.setClientVarVal(GlobalVar("A", "a", "", 1));
    cache.setGlobalVarVal(GlobalVar("A", "x", "", 1));
    cache.setGlobalVarVal(GlobalVar("B", "b", "", 1));
  }
  std::string sub(const char* text) { return str(cache.substitute(text)); }
  Cache cache;
};

}  // namespace

TEST_F(SubstitutionTest, ReplacesReferencesScanningFromTheRight) {
  // The scan direction shows in %%A%%B%%: the last two delimiters enclose B, which becomes b, and
  // the %%A left over has no partner, giving %%Ab. A backslash before either delimiter makes it
  // literal and is itself removed, and a name with a blank in it is left as text.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"abc", "abc"},
      {"%%A%%", "a"},
      {"x%%A%%y%%B%%z", "xaybz"},
      {"%%A%%%%B%%", "ab"},
      {"%%A%%B%%", "%%Ab"},
      {"\\%%A%%", "%%A%%"},
      {"%%A\\%%", "%%A%%"},
      {"pre\\%%A%%post", "pre%%A%%post"},
      {"\\%%X", "%%X"},
      {"%%A B%%", "%%A B%%"},
      {"100%% sure", "100%% sure"},
      {"a %%B%% c %%D", "a b c %%D"},
      {"%%%A%%%", "%a"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(sub(c.in), c.out) << c.in;
}

TEST_F(SubstitutionTest, MissingOrDeletedVariablesFailTheWholeSubstitution) {
  EXPECT_EQ(repoFailure([&] { sub("%%C%%"); }), "VariableNotFoundException: Substitution Variable C not defined");
  EXPECT_EQ(repoFailure([&] { sub("%%%%"); }), "VariableNotFoundException: Substitution Variable  not defined");
  // From the right, the last two delimiters enclose an empty name, so this throws before A is ever
  // replaced.
  EXPECT_EQ(repoFailure([&] { sub("%%A%%%%"); }), "VariableNotFoundException: Substitution Variable  not defined");
  cache.getClientVar("A", "")->markDeleted();
  EXPECT_EQ(sub("%%A%%"), "x");  // the global shows through
  cache.getGlobalVar("B")->markDeleted();
  EXPECT_EQ(repoFailure([&] { sub("%%B%%"); }), "VariableNotFoundException: Substitution Variable B not defined");
}

TEST_F(SubstitutionTest, ValuesAreNotScannedAgain) {
  // B is defined as "b", so a second scan of the inserted value would give <b> instead.
  cache.setClientVarVal(GlobalVar("R", "%%B%%", "", 1));
  EXPECT_EQ(sub("<%%R%%>"), "<%%B%%>");
}

TEST(BasicNodeCacheTest, GlobalVariablesFollowTheVisibilityRule) {
  Cache cache;
  cache.setGlobalVarVal(GlobalVar("NEW", "n", "u2", 0));
  cache.setGlobalVarVal(GlobalVar("GONE", "g", "u1", 5));
  cache.getGlobalVar("GONE")->markDeleted();
  // A lookup for a user hides NEW, which was stored for u2 with 0, from u1. GONE is the reverse:
  // its deletion is hidden from its own user u1, while u2 still gets it.
  EXPECT_EQ(cache.getGlobalVar("NEW", "u1"), nullptr);
  EXPECT_EQ(cache.getGlobalVar("GONE", "u1"), nullptr);
  EXPECT_NE(cache.getGlobalVar("NEW"), nullptr);
  EXPECT_NE(cache.getGlobalVar("GONE", "u2"), nullptr);
  // An empty user filters nothing, so the deleted GONE counts as well. The caller owns the
  // returned array.
  std::unique_ptr<GlobalVarArray> all(cache.getAllGlobalVarVals(MBasicString()));
  EXPECT_EQ(all->getCount(), 2);
  EXPECT_TRUE(cache.setGlobalVarVal(GlobalVar()).isNull());
  cache.setGlobalVarVals(nullptr);
  // After the variables are set to null, the call without a user returns null, but the one with a
  // user returns an empty array.
  EXPECT_EQ(cache.getAllGlobalVarVals(), nullptr);
  std::unique_ptr<GlobalVarArray> none(cache.getAllGlobalVarVals(MBasicString("u1")));
  EXPECT_EQ(none->getCount(), 0);
}

TEST(BasicNodeCacheTest, CommitWithStampLeavesTheRecordCarryingTheTime) {
  Cache cache;
  KovRepoCommitData empty("u1");
  cache.commitGlobalVars(empty, 10, 1);
  EXPECT_EQ(cache.getAllGlobalVarVals(), nullptr);
  KovRepoCommitData record("u1");
  record.getModVars().append(GlobalVar("A", "a", "", 0));
  cache.commitGlobalVars(record, 1234, 1);
  // The commit stamps the caller's record as well as the cached copy, so both must read 1234.
  EXPECT_EQ((*record.getModVars().begin()).getLastModTime(), 1234);
  EXPECT_EQ(cache.getGlobalVar("A")->getLastModTime(), 1234);
}

TEST(BasicNodeCacheTest, TheCacheMutexExcludesWhateverTheLockingStrategy) {
  const unsigned int strategy = MMutex::s_uiLockingStrategy;
  // Strategy 0 is in force only while the cache is constructed; the static is shared by the whole
  // process, so it is put back at once.
  MMutex::s_uiLockingStrategy = 0;
  Cache cache;
  MMutex::s_uiLockingStrategy = strategy;
  std::atomic<bool> done(false);
  cache.lockCache();
  cache.lockCache();  // recursive for its holder
  Node root;
  std::thread other([&] {
    cache.setTop(&root);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // setTop takes the same lock, so the other thread cannot finish while this one holds it.
  EXPECT_FALSE(done.load());
  cache.unlockCache();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Two locks need two unlocks: after the first, the cache is still held.
  EXPECT_FALSE(done.load());
  cache.unlockCache();
  other.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(cache.getTop(), &root);
}
