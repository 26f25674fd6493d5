// What a commit of the local instance file does with the records it does not name: the
// committer's reservations left uncommitted go, everybody else's stay, and a commit
// whose save fails leaves the cache exactly as it found it. Each case is checked
// against a model worked out from the cache as it was before the commit.
#include "RepoTestUtil.h"
#include "repo/CommitInfo.h"
#include "repo/FileRepoServer.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoInstanceInfo.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Entry {
  std::string name;
  int parent;
  std::string locker;
  int lastModified;
};

using State = std::map<int, Entry>;

State stateOf(FileRepoServer& server) {
  State state;
  MRepoNodeCache& cache = server.getCache();
  for (int i = 0; i < cache.size(); ++i) {
    const Node* n = cache.getByIndex(i);
    if (n->id == 0) continue;
    EXPECT_EQ(state.count(n->id), 0u) << "id " << n->id << " held twice";
    state[n->id] = Entry{n->getNodeNameStr(), n->parentId, str(n->getLocker()), n->lastModified};
  }
  return state;
}

std::string text(const State& state, bool withTimes) {
  std::string out;
  for (const auto& e : state) {
    out += std::to_string(e.first) + ":" + e.second.name + ":" + std::to_string(e.second.parent) + ":" +
           e.second.locker + ":" + (withTimes ? std::to_string(e.second.lastModified) : e.second.lastModified > 0 ? "c" : "n") +
           " ";
  }
  return out;
}

// The cache after a successful commit by committer of the added, modified and deleted ids.
State expectedAfter(const State& before, const std::string& committer, const std::set<int>& merged,
                    const std::set<int>& deleted, bool holdLocks) {
  State after;
  for (const auto& e : before) {
    if (deleted.count(e.first) != 0) continue;
    Entry entry = e.second;
    if (merged.count(e.first) != 0) {
      entry.lastModified = 1;
      if (!holdLocks || e.first <= 0) entry.locker.clear();
    } else if (entry.locker == committer && entry.lastModified == 0) {
      continue;
    }
    after[e.first] = entry;
  }
  return after;
}

struct Case {
  const char* what;
  int form;
  bool holdLocks;
  bool saveFails;
  // Names reserved under /d by the committer "a": those starting with '+' go into the
  // commit as added, the others stay reservations only.
  std::vector<const char*> reservedByA;
  std::vector<const char*> reservedByB;
  bool modifyCommitted;  // a locks /d/c1 and commits a change of it
  bool deleteCommitted;  // a locks /d/c2 and commits its deletion
  bool lockOnlyCommitted;  // a locks /d/c3 and leaves it out of the commit
};

class CommitLeftovers : public ::testing::TestWithParam<Case> {};

TEST_P(CommitLeftovers, TheCommitterLosesItsUncommittedReservationsOnly) {
  const Case& c = GetParam();
  TempFolder folder("commitleft");
  std::unique_ptr<FileRepoServer> s(new FileRepoServer(folder.path.c_str(), "inst", c.form));
  KovRepoInstanceInfo info;
  info.setProperty("note", "n");
  s->initInstanceInfo(info);
  s->write();
  s->setInstanceOwner("admin");
  const MBasicString a = s->getClientId("a", 3);
  const MBasicString b = s->getClientId("b", 3);
  auto reserve = [&](const MBasicString& client, const char* name) -> Node* {
    MList<MBasicString> names;
    names.append("d");
    names.append(name);
    delete s->reserveObj(0, names, nullptr, client, nullptr);
    return s->getCache().get(MGlobalName(MBasicString(), (std::string("/d/") + name).c_str()));
  };
  // Committed objects /d/c1, /d/c2 and /d/c3 to change, delete and hold.
  for (const char* name : {"c1", "c2", "c3"}) ASSERT_NE(reserve(a, name), nullptr);
  {
    std::unique_ptr<KovRepoCommitData> first(s->getCache().getCommitData(a));
    first->setVersion(s->getCommitCnt());
    ASSERT_EQ(repoFailure([&] { delete s->commit(*first, 0, nullptr); }), "none");
  }
  KovRepoCommitData record(a);
  std::set<int> merged;
  std::set<int> deleted;
  for (const char* name : c.reservedByA) {
    const bool added = name[0] == '+';
    Node* n = reserve(a, added ? name + 1 : name);
    ASSERT_NE(n, nullptr);
    if (added) {
      record.getAdded().append(n);
      merged.insert(n->id);
    }
  }
  for (const char* name : c.reservedByB) ASSERT_NE(reserve(b, name), nullptr);
  auto committed = [&](const char* name) { return s->getCache().get(MGlobalName(MBasicString(), name)); };
  if (c.modifyCommitted) {
    Node* n = committed("/d/c1");
    delete s->lockNode(n->id, 0, a, nullptr, 0, 0);
    record.getModified().append(n);
    merged.insert(n->id);
  }
  if (c.deleteCommitted) {
    Node* n = committed("/d/c2");
    delete s->lockNode(n->id, 0, a, nullptr, 0, 0);
    record.getDeleted().append(n->id);
    deleted.insert(n->id);
  }
  if (c.lockOnlyCommitted) delete s->lockNode(committed("/d/c3")->id, 0, a, nullptr, 0, 0);
  record.setVersion(s->getCommitCnt());
  const State before = stateOf(*s);
  const std::string blocker = folder.path + "/inst.dat.tmp";
  if (c.saveFails) {
    ASSERT_EQ(mkdir(blocker.c_str(), 0700), 0);
  }

  const std::string failure = repoFailure([&] { delete s->commit(record, c.holdLocks ? 1 : 0, nullptr); });
  if (c.saveFails) {
    EXPECT_NE(failure, "none");
    EXPECT_EQ(text(stateOf(*s), true), text(before, true));
    ASSERT_EQ(rmdir(blocker.c_str()), 0);
    return;
  }
  ASSERT_EQ(failure, "none");
  const State expected = expectedAfter(before, "a", merged, deleted, c.holdLocks);
  EXPECT_EQ(text(stateOf(*s), false), text(expected, false));
  // The file holds the committed records.
  State stored;
  for (const auto& e : expected) {
    if (e.second.lastModified > 0) stored[e.first] = Entry{e.second.name, e.second.parent, "", 1};
  }
  s.reset();
  std::unique_ptr<FileRepoServer> back(new FileRepoServer(folder.path.c_str(), "inst", static_cast<unsigned char>(0)));
  EXPECT_EQ(text(stateOf(*back), false), text(stored, false));
}

const Case kCases[] = {
    {"ReservationsOfBothClientsAroundAChange", Server::BIN, false, false, {"n1", "n2"}, {"m1"}, true, false, false},
    {"SomeReservationsAddedOthersLeft", Server::BIN, false, false, {"+n1", "n2", "+n3"}, {"m1", "m2"}, false, false, false},
    {"ADeletionAndAHeldRecordBesideLeftovers", Server::BIN, false, false, {"n1"}, {"m1"}, false, true, true},
    {"LocksKeptOnCommittedObjects", Server::BIN, true, false, {"+n1", "n2"}, {"m1"}, true, false, true},
    {"NothingLeftOver", Server::BIN, false, false, {"+n1"}, {}, true, true, false},
    {"AFailedSaveChangesNothing", Server::BIN, false, true, {"+n1", "n2"}, {"m1"}, true, true, true},
    {"TheXmlFormTheSame", Server::XML, false, false, {"+n1", "n2"}, {"m1"}, true, true, true},
    {"AFailedXmlSaveChangesNothing", Server::XML, false, true, {"+n1", "n2"}, {"m1"}, true, true, true},
};

// A server class that looks at every commit through commitCache, as an adapter's
// subclass may (to note or check what is committed).
class WatchingServer : public FileRepoServer {
 public:
  WatchingServer(const char* folder, int form) : FileRepoServer(folder, "inst", form) {}
  long commitCache(KovRepoCommitData& record, unsigned char holdLockOnNodes) override {
    ++calls;
    return FileRepoServer::commitCache(record, holdLockOnNodes);
  }
  int calls = 0;
};

TEST(CommitLeftoversHook, EveryCommitGoesThroughAnOverriddenCommitCache) {
  for (const int form : {Server::BIN, Server::XML}) {
    SCOPED_TRACE(form == Server::BIN ? "binary" : "xml");
    TempFolder folder("commithook");
    WatchingServer s(folder.path.c_str(), form);
    KovRepoInstanceInfo info;
    info.setProperty("note", "n");
    s.initInstanceInfo(info);
    s.write();
    s.setInstanceOwner("admin");
    const MBasicString a = s.getClientId("a", 3);
    auto reserve = [&](const char* name) {
      MList<MBasicString> names;
      names.append("d");
      names.append(name);
      delete s.reserveObj(0, names, nullptr, a, nullptr);
      return s.getCache().get(MGlobalName(MBasicString(), (std::string("/d/") + name).c_str()));
    };
    ASSERT_NE(reserve("first"), nullptr);
    {
      std::unique_ptr<KovRepoCommitData> all(s.getCache().getCommitData(a));
      all->setVersion(s.getCommitCnt());
      ASSERT_EQ(repoFailure([&] { delete s.commit(*all, 0, nullptr); }), "none");
    }
    // A second commit that names one reservation and leaves another.
    Node* named = reserve("named");
    ASSERT_NE(named, nullptr);
    ASSERT_NE(reserve("left"), nullptr);
    KovRepoCommitData record(a);
    record.getAdded().append(named);
    record.setVersion(s.getCommitCnt());
    ASSERT_EQ(repoFailure([&] { delete s.commit(record, 0, nullptr); }), "none");
    EXPECT_EQ(2, s.calls);
    EXPECT_EQ(nullptr, s.getCache().get(MGlobalName(MBasicString(), "/d/left")));
    ASSERT_NE(nullptr, s.getCache().get(MGlobalName(MBasicString(), "/d/named")));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CommitLeftovers, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.what); });

}  // namespace
