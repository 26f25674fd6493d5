/*
 * Exercises a substitution variable and the sorted array that holds such variables, in memory and
 * without a server. One helper makes the variables, and another joins an array's names with
 * commas, so that a single comparison covers both order and count. The later tests follow the
 * variables through per-user views and commit records to commit and rollback. Two values steer
 * those steps: a modification time of 0 stands for a variable not yet committed, and the locker
 * says whose pending change it is.
 */
#include "repo/GlobalVar.h"
#include "repo/KovRepoCommitData.h"

#include "RepoTestUtil.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The default time is not 0, so a variable made without further arguments counts as committed and
// free.
GlobalVar var(const char* name, const char* value, const char* locker = "", long time = 100) {
  return GlobalVar(name, value, locker, time);
}

std::string names(const GlobalVarArray& a) {
  std::string out;
  for (int i = 0; i < a.getCount(); ++i) out += (i ? "," : "") + str(a.getNth(i)->getName());
  return out;
}

}  // namespace

TEST(GlobalVarTest, NamesLoseTheirPercentSignsAndRefuseWhiteSpace) {
  EXPECT_EQ(str(var("%%HOST%%", "h").getName()), "HOST");
  // Only the signs at both ends go; the one between A and B is part of the name.
  EXPECT_EQ(str(var("%A%B%", "x").getName()), "A%B");
  EXPECT_TRUE(var("%%%", "x").isNull());
  for (const char* bad : {"MY VAR", "A\tB", " A", "A\n"}) {
    EXPECT_EQ(repoFailure([&] { var(bad, "v"); }),
              "NotAllowedException: May not have whitespace in Substitution Variables")
        << bad;
  }
}

TEST(GlobalVarTest, LockingTakesTheVariableForOneUser) {
  GlobalVar v = var("A", "1");
  EXPECT_EQ(repoFailure([&] { v.lock(""); }), "NotAllowedException: Can not provide empty string as a locker");
  v.lock("u1");
  // Locking again as the same user is accepted and changes nothing; only another user is refused
  // below.
  v.lock("u1");
  EXPECT_EQ(str(v.getLocker()), "u1");
  try {
    v.lock("u2");
    FAIL();
  } catch (const NodeLockedException& e) {
    EXPECT_EQ(str(e.getLocker()), "Global Variable is already locked");
    EXPECT_EQ(str(e.getMessage()), "kovcr:A node is locked by user Global Variable is already locked");
  }
}

TEST(GlobalVarArrayTest, KeepsNamesInOrderAndGrowsOneThreeSeven) {
  GlobalVarArray a;
  a.put(var("B", "b"), 0);
  // Capacity goes 1, 3, 7, which is twice the old value plus one at both growths.
  EXPECT_EQ(a.getCapacity(), 1);
  a.put(var("A", "a"), 0);
  a.put(var("C", "c"), 0);
  EXPECT_EQ(names(a), "A,B,C");
  EXPECT_EQ(a.getCapacity(), 3);
  a.put(var("AB", "ab"), 0);
  EXPECT_EQ(a.getCapacity(), 7);
  EXPECT_EQ(names(a), "A,AB,B,C");
  // Lookup accepts a name still wrapped in percent signs, unlike the removal that follows.
  EXPECT_EQ(str(a.findName("%%AB%%")->getValue()), "ab");
  a.remove(MBasicString("%%AB%%"));  // exact names only
  EXPECT_EQ(a.getCount(), 4);
  a.remove(MBasicString("AB"));
  EXPECT_EQ(names(a), "A,B,C");
  EXPECT_EQ(a.getCapacity(), 7);
}

TEST(GlobalVarArrayTest, IndexAnswersWhereANameBelongs) {
  GlobalVarArray a;
  a.put(var("B", "b"), 0);
  a.put(var("D", "d"), 0);
  struct Case {
    const char* name;
    // For a missing name this is the entry it would follow: with B and D held, "C" gives 0 and
    // belongs at 1. A name before all the others gives -1, as the empty one does.
    int index;
    bool found;
  } cases[] = {{"A", -1, false}, {"B", 0, true}, {"C", 0, false}, {"D", 1, true}, {"E", 1, false}, {"", -1, false}};
  for (const Case& c : cases) {
    const GlobalVarArray::IndexVal at = a.index(c.name);
    EXPECT_EQ(at.index, c.index) << c.name;
    EXPECT_EQ(at.found != 0, c.found) << c.name;
  }
}

TEST(GlobalVarArrayTest, PutReplacesValueAndLockerButKeepsTimeUnlessAsked) {
  GlobalVarArray a(var("A", "old", "u1", 100));
  // Marked first, to show that a put under the same name also clears the deletion mark.
  a.getNth(0)->markDeleted();
  GlobalVar old = a.put(var("A", "new", "u2", 555), 0);
  EXPECT_EQ(str(old.getValue()), "old");
  EXPECT_EQ(str(old.getLocker()), "u1");
  const GlobalVar& held = *a.getNth(0);
  EXPECT_EQ(str(held.getValue()), "new");
  EXPECT_EQ(str(held.getLocker()), "u2");
  EXPECT_FALSE(held.isDeleted());
  EXPECT_EQ(held.getLastModTime(), 100);
  // With 1 as the second argument the new time is taken; with 0 above, 555 was ignored and 100
  // stayed.
  a.put(var("A", "newer", "u2", 777), 1);
  EXPECT_EQ(a.getNth(0)->getLastModTime(), 777);
  EXPECT_TRUE(a.put(var("Z", "z"), 0).isNull());
}

TEST(GlobalVarArrayTest, BuiltFromAListIsSortedAndEmptyNamesAloneGiveNothing) {
  MList<GlobalVar> list;
  list.append(var("C", "c"));
  list.append(var("A", "a"));
  list.append(var("B", "b"));
  GlobalVarArray a(list);
  EXPECT_EQ(names(a), "A,B,C");
  std::unique_ptr<MList<GlobalVar>> back(a.getArray());
  EXPECT_EQ(back->size(), 3u);
  MList<GlobalVar> empties;
  empties.append(GlobalVar());
  empties.append(GlobalVar());
  a.setArray(empties);
  EXPECT_EQ(a.getCount(), 0);
}

TEST(GlobalVarArrayTest, UsersSeeNewVariablesOnlyWhileMakingThemAndNotWhatTheyRemove) {
  GlobalVarArray a;
  a.put(var("NEW", "n", "u1", 0), 0);      // new, made by u1
  a.put(var("OLD", "o", "", 100), 0);      // committed, free
  a.put(var("GONE", "g", "u1", 100), 0);   // committed, u1 removes it
  a.findName("GONE")->markDeleted();
  // The maker sees NEW and no longer GONE. Another user, like the empty user, sees the committed
  // state, where GONE still stands and NEW is absent.
  std::unique_ptr<GlobalVarArray> mine(a.getUserView("u1"));
  std::unique_ptr<GlobalVarArray> theirs(a.getUserView("u2"));
  std::unique_ptr<GlobalVarArray> committed(a.getUserView(""));
  EXPECT_EQ(names(*mine), "NEW,OLD");
  EXPECT_EQ(names(*theirs), "GONE,OLD");
  EXPECT_EQ(names(*committed), "GONE,OLD");

  std::unique_ptr<KovRepoCommitData> record(a.getCommitData("u1"));
  // GONE goes to the removals and NEW to the changes, while OLD, which u1 has not locked, is in
  // neither.
  EXPECT_EQ(record->getRemVars().size(), 1u);
  ASSERT_EQ(record->getModVars().size(), 1u);
  EXPECT_EQ(str((*record->getModVars().begin()).getName()), "NEW");
  EXPECT_TRUE((*record->getModVars().begin()).getLocker().empty());
  std::unique_ptr<KovRepoCommitData> none(a.getCommitData(""));
  EXPECT_TRUE(none->isEmpty());

  // The commit removes GONE and stamps NEW, after which every user sees it.
  a.commit(*record, 900, 1);
  EXPECT_EQ(names(a), "NEW,OLD");
  EXPECT_EQ(a.findName("NEW")->getLastModTime(), 900);
  EXPECT_TRUE(a.findName("NEW")->getLocker().empty());
  std::unique_ptr<GlobalVarArray> later(a.getUserView("u2"));
  EXPECT_EQ(names(*later), "NEW,OLD");
}

TEST(GlobalVarArrayTest, RollbackFreesCommittedVariablesAndDropsNewOnes) {
  GlobalVarArray a;
  a.put(var("NEW", "n", "u1", 0), 0);
  a.put(var("OLD", "changed", "u1", 100), 0);
  a.put(var("OTHER", "x", "u2", 0), 0);
  // NEW has time 0 and disappears, OLD has time 100 and is only unlocked, and OTHER belongs to u2
  // and is left alone.
  a.rollback("u1");
  EXPECT_EQ(names(a), "OLD,OTHER");
  EXPECT_EQ(str(a.findName("OLD")->getValue()), "changed");  // values are not restored
  EXPECT_TRUE(a.findName("OLD")->getLocker().empty());
  a.commit(MBasicString("u2"), 300);
  EXPECT_EQ(a.findName("OTHER")->getLastModTime(), 300);
}

TEST(GlobalVarArrayTest, NamelessVariablesNeverHideTheOthers) {
  MList<GlobalVar> list;
  list.append(var("B", "b"));
  // The nameless entry stands between two real ones, so it must be dropped before sorting and
  // searching by name can work.
  list.append(GlobalVar());
  list.append(var("A", "a"));
  GlobalVarArray a(list);
  EXPECT_EQ(names(a), "A,B");
  EXPECT_NE(a.findName("B"), nullptr);
  EXPECT_TRUE(a.put(GlobalVar(), 0).isNull());
  EXPECT_EQ(names(a), "A,B");

  // A record from a peer, in any order, applied to an empty set.
  KovRepoCommitData record("u1");
  record.getModVars().append(var("Z", "z", "u1", 0));
  record.getModVars().append(var("M", "m", "u1", 0));
  GlobalVarArray fresh;
  fresh.commit(record, 50, 1);
  EXPECT_EQ(names(fresh), "M,Z");
  EXPECT_EQ(fresh.findName("Z")->getLastModTime(), 50);
}
