/*
 * Pins down which lists make a commit record count as non-empty, what an out-of-sync exception
 * keeps of the record handed to it, and how permission texts and listener type tests behave, all
 * on stack objects without a server.
 */
#include "repo/CommitListener.h"
#include "repo/KovRepoCommitData.h"
#include "repo/Node.h"
#include "repo/PermissionInfo.h"
#include "repo/RepoException.h"

#include "RepoTestUtil.h"

#include <gtest/gtest.h>

TEST(CommitRecordTest, OnlyNodeAndVariableChangesMakeARecordNonEmpty) {
  KovRepoCommitData record("u1");
  // These four lists accompany node changes and do not count by themselves; the single rename
  // further down is what ends the emptiness.
  record.getSecureAdded().append(nullptr);
  record.getSecureModified().append(nullptr);
  record.getOrigNames().append("/a");
  record.getIsParentChanged().append("true");
  EXPECT_TRUE(record.isEmpty());
  record.getRenamed().append(3);
  EXPECT_FALSE(record.isEmpty());
}

TEST(CommitRecordTest, OutOfSyncExceptionCarriesACopyOfTheRecord) {
  // A null record is accepted and read back as an empty one with no user.
  CommitDataOutofSyncException bare(5, nullptr);
  EXPECT_EQ(bare.getCommitCnt(), 5);
  EXPECT_TRUE(bare.getCommitData().isEmpty());
  EXPECT_TRUE(bare.getCommitData().getUser().empty());
  EXPECT_EQ(str(bare.getMessage()), "client commit count is lower than server's.  Please resync");
  EXPECT_EQ(str(bare.getClass()), "RepoException");

  // Declared before the record and the exception so that it outlives them, as their lists hold its
  // address.
  Node node(4, "n", 0, "u1", 0);
  KovRepoCommitData record("u1");
  record.setVersion(9);
  record.getAdded().append(&node);
  record.getDeleted().append(7);
  CommitDataOutofSyncException carried(6, &record);
  KovRepoCommitData copy = carried.getCommitData();
  EXPECT_EQ(str(copy.getUser()), "u1");
  EXPECT_EQ(copy.getVersion(), 9);
  ASSERT_EQ(copy.getAdded().size(), 1u);
  EXPECT_EQ(*copy.getAdded().begin(), &node);  // the same record, not a copy of it
  EXPECT_EQ(copy.getDeleted().size(), 1u);
}

TEST(CommitRecordTest, PermissionTextsAndTheListenerTypeTest) {
  EXPECT_EQ(str(PermissionInfo(PermissionInfo::READ_PRIV, nullptr).toString()), "{PermissionInfo |Read for }");
  EXPECT_EQ(str(PermissionInfo::REPO_ADMIN_PRIV), "|Repo_ADMIN");
  struct Listener : CommitListener {
    void commitNotify(KovRepoCommitData&) override {}
  } listener;
  EXPECT_EQ(CommitListener::downCast(static_cast<CommitListener*>(nullptr)), nullptr);
  EXPECT_EQ(CommitListener::downCast(&listener), &listener);
  // A local array has its own address, so equal characters still fail the test.
  char sameText[] = "CommitListener";
  EXPECT_FALSE(listener.instanceOf(sameText));  // pointer identity, not text
}
