/*
 * Drives the in-process repository server through its client calls: client ids, reservations,
 * locks, commits, rollbacks, global variables, the instance lock file and authorisation. Each test
 * gets a fresh TestRepoServer with a lock file in a temporary folder and a clock set by hand, so
 * time-outs need no waiting. The usual path is getClientId, then reserve, which shows the new
 * records as text, then commitAll, which makes them permanent. Failures are compared as "type:
 * message" text. Ids, commit numbers and locks carry over between the steps of a test, so adding
 * or moving a step shifts the values expected later.
 */
#include "repo/CachedRepoServer.h"

#include "LocalServerDoubles.h"
#include "RepoTestUtil.h"
#include "repo/CommitInfo.h"
#include "repo/CommitListener.h"
#include "repo/Data.h"
#include "repo/GlobalVar.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoData.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/KovRepoString.h"
#include "repo/SkeletonInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Elements run from the outermost name inwards: {"a", "b"} stands for a/b below whatever parent id
// goes with it.
MList<MBasicString> path(std::initializer_list<const char*> elements) {
  MList<MBasicString> list;
  for (const char* e : elements) list.append(e);
  return list;
}

// "id:name:parent:locker" of each record, or "null".
std::string describe(const MList<Node*>* list) {
  // "none" marks a missing list, while an empty list gives "", so an expectation can tell the two
  // apart.
  if (list == nullptr) return "none";
  std::string text;
  for (MList<Node*>::iterator it = list->begin(); it != list->end(); ++it) {
    if (!text.empty()) text += " ";
    const Node* r = *it;
    // Null entries are a legitimate answer: fetchNodes puts one in the place of an id it does not
    // know.
    text += r == nullptr ? std::string("null")
                         : std::to_string(r->id) + ":" + r->getNodeNameStr() + ":" + std::to_string(r->parentId) +
                               ":" + str(r->getLocker());
  }
  return text;
}

// The entries of a list the caller hands over, as texts joined by a separator.
template <class T, class Text>
std::string joined(MList<T>* list, const char* separator, Text text) {
  // Ownership is taken before anything else, so the list is freed even if making a text throws.
  // The list must not be null, as the loop uses it unchecked.
  std::unique_ptr<MList<T>> owned(list);
  std::string all;
  for (typename MList<T>::iterator it = list->begin(); it != list->end(); ++it) {
    // The test is on the text so far, not on the position, so leading entries with an empty text
    // leave no separator behind.
    if (!all.empty()) all += separator;
    all += text(*it);
  }
  return all;
}

// Deletes its argument. A list that belongs to a CommitInfo or SkeletonInfo must therefore be
// passed as a copy made with new, as the callers below do.
std::string varText(MList<GlobalVar>* list) {
  return joined(list, " ", [](const GlobalVar& v) { return str(v.getName()) + "=" + str(v.getValue()); });
}

std::string namesText(MList<MBasicString>* list) {
  return joined(list, ",", [](const MBasicString& name) { return str(name); });
}

// Several recorders write to one shared vector, which is what makes the order between listeners
// visible. The vector has to outlive them, as they hold it by reference.
class Recorder : public CommitListener {
 public:
  Recorder(const char* name, std::vector<std::string>& calls) : name(name), calls(calls) {}
  void commitNotify(KovRepoCommitData& notice) override {
    calls.push_back(name);
    version = notice.getVersion();
    // Cleared on each notice, so added describes the latest commit only, while calls keeps
    // growing.
    added.clear();
    for (MList<Node*>::iterator it = notice.getAdded().begin(); it != notice.getAdded().end(); ++it) {
      // Keeps the pointers and not copies, so a test can check that a notice carries the very
      // records of the cache.
      added.push_back(*it);
    }
  }
  std::string name;
  std::vector<std::string>& calls;
  // -1 until the first notice; commit numbers start at 0, so it cannot be mistaken for one.
  int version = -1;
  std::vector<Node*> added;
};

// Unregisters itself, and another listener not yet told, while it is told of a commit.
class Leaver : public CommitListener {
 public:
  // other may be null, in which case only the listener itself leaves.
  Leaver(CachedRepoServer& server, CommitListener* other) : server(server), other(other) {}
  void commitNotify(KovRepoCommitData&) override {
    ++calls;
    // Both removals happen while the server is still going through its listeners, so the server
    // has to cope with its list changing under it.
    server.removeClient(*this);
    if (other != nullptr) server.removeClient(*other);
  }
  CachedRepoServer& server;
  CommitListener* other;
  int calls = 0;
};

// One server per test, so ids begin again at -1 for directories and 1 for objects, and the commit
// number at 0.
class LocalServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server.reset(new TestRepoServer("repo1", dir + "/repo1.lck"));
    // The owner shows up in two places later: as the locker in the lock file, and in resource
    // names such as admin@repo1/open.
    server->setInstanceOwner("admin");
  }

  std::string reserve(int parent, std::initializer_list<const char*> elements, const MBasicString& client,
                      bool directory = true) {
    MList<MBasicString> names = path(elements);
    // The unique_ptr frees the returned list but not the records in it, which stay with the cache;
    // describe has to read them while they are still there.
    std::unique_ptr<MList<Node*>> made(directory ? server->reserveDir(parent, names, nullptr, client, nullptr)
                                                 : server->reserveObj(parent, names, nullptr, client, nullptr));
    return describe(made.get());
  }
  // The client's records and reservations committed as one record.
  CommitInfo* commitAll(const MBasicString& client, unsigned char hold = 0) {
    // getCommitData gathers what the client has to commit, so a test need not list the records
    // itself.
    std::unique_ptr<KovRepoCommitData> record(server->getCache().getCommitData(client));
    // Claims that the client has seen everything up to the current commit. With a lower version
    // the server would answer with the records the client lacks.
    record->setVersion(server->getCommitCnt());
    // The CommitInfo is the caller's to delete. A nonzero hold lets committed objects keep their
    // locks.
    return server->commit(*record, hold, nullptr);
  }
  std::string lockHolder() {
    // Reads the file afresh instead of asking the server, so it shows what another process would
    // find.
    std::unique_ptr<InstanceLockInfo> info(InstanceLockInfo::fromStream((dir + "/repo1.lck").c_str()));
    return str(info->getLocker());
  }

  // Declaration order matters here: dir is initialised from folder, and members are destroyed in
  // reverse, so the server is gone before the folder that holds its lock file.
  TempFolder folder{"localserver"};
  const std::string dir = folder.path;
  std::unique_ptr<TestRepoServer> server;
};

TEST_F(LocalServer, ANewServerAndItsLocalAnswers) {
  std::unique_ptr<SkeletonInfo> skeleton(server->fetchSkeleton());
  EXPECT_EQ(skeleton->getCommitNumber(), 0);
  EXPECT_EQ(describe(skeleton->getNodes()), "");
  EXPECT_EQ(skeleton->getGlobalVars(), nullptr);

  TestRepoServer second("repo2", dir + "/repo2.lck");
  const std::string first = str(server->toString());
  unsigned int number = 0;
  // The number depends on how many servers this process has already made, so it is read from the
  // first one and the second is expected to be one higher.
  ASSERT_EQ(std::sscanf(first.c_str(), "{server %u}", &number), 1);
  EXPECT_EQ(str(second.toString()), "{server " + std::to_string(number + 1) + "}");

  MList<MGlobalName*> names;
  MList<int> ids;
  MGlobalName name("/a");
  // This server has no answer of its own for the calls by name and the bulk calls below, and says
  // so with a null list instead of a failure.
  EXPECT_EQ(server->reserveDirs(names, "c", nullptr), nullptr);
  EXPECT_EQ(server->reserveObjs(names, "c", nullptr), nullptr);
  EXPECT_EQ(server->fetchNodes(names, 1, 0, nullptr), nullptr);
  EXPECT_EQ(server->fetchNode(name, 1, nullptr), nullptr);
  EXPECT_EQ(server->fetchNodeAndParents(name, 1, nullptr), nullptr);
  EXPECT_EQ(server->fetchNodeAndParents(1, nullptr), nullptr);
  EXPECT_EQ(server->fetchNodeNames(ids, nullptr), nullptr);
  EXPECT_EQ(server->fetchIndividualNodeNames(ids, nullptr), nullptr);
  EXPECT_EQ(server->fetchMissingParents(ids, ids, nullptr), nullptr);
  EXPECT_EQ(server->fetchMissingChildren(0, ids, 1, nullptr), nullptr);
  server->setOperationTimeout(500);
  server->setNumberOfOperationRetries(3);
  // The values set just above are not kept: both getters still answer 0.
  EXPECT_EQ(server->getOperationTimeout(), 0);
  EXPECT_EQ(server->getNumberOfOperationRetries(), 0);
  EXPECT_EQ(server->getInstanceInfo(), nullptr);
  // With no security context set, even an empty user without a statement passes the root check.
  EXPECT_EQ(server->checkRootSecurity("", nullptr), 1);
}

TEST_F(LocalServer, ReservationsHandOutIdsDeepestFirst) {
  // Access type 3 registers a client that may change things; type 2, used further down, registers
  // a read-only one.
  const MBasicString c = server->getClientId("u", 3);
  // Directories count down from -1 in path order, so a is -1, b is -2 and c is -3, but the list
  // names the deepest first.
  EXPECT_EQ(reserve(0, {"a", "b", "c"}, c), "-3:c:-2:u -2:b:-1:u -1:a:0:u");
  // Only the last element becomes an object, numbered upwards from 1. The directories on the way,
  // x and y, go on from the last directory id with -4 and -5.
  EXPECT_EQ(reserve(0, {"x", "y", "z"}, c, false), "1:z:-5:u -5:y:-4:u -4:x:0:u");
  // The caller's own reservations are walked through: no second child of a name.
  EXPECT_EQ(reserve(0, {"a", "b", "d"}, c), "-6:d:-2:u");
  // The whole path is already reserved by the same client, so nothing is made and nothing fails.
  // Once the path is committed, the same kind of request is refused, as shown below.
  EXPECT_EQ(reserve(0, {"a", "b"}, c), "");
  // z is an object and cannot hold w, so the walk fails there before anything is made.
  EXPECT_EQ(repoFailure([&] { reserve(0, {"x", "y", "z", "w"}, c); }),
            "NotAllowedException: Node kovcr://repo1/x/y/z is not a directory");
  EXPECT_EQ(repoFailure([&] { reserve(77, {"q"}, c); }), "NodeNotFoundException: node does not exist");
  EXPECT_EQ(repoFailure([&] { reserve(1, {"q"}, c); }),
            "NotAllowedException: Node kovcr://repo1/x/y/z is not a directory");

  // Reserved records are not in the skeleton until committed.
  std::unique_ptr<SkeletonInfo> skeleton(server->fetchSkeleton());
  EXPECT_EQ(describe(skeleton->getNodes()), "");
  delete commitAll(c);
  skeleton.reset(server->fetchSkeleton());
  // The commit has emptied the locker of each record. Objects are listed ahead of the directories.
  EXPECT_EQ(describe(skeleton->getNodes()), "1:z:-5: -1:a:0: -2:b:-1: -3:c:-2: -4:x:0: -5:y:-4: -6:d:-2:");
  EXPECT_EQ(repoFailure([&] { reserve(0, {"a", "b", "c"}, c); }), "NodeExistsException: node already exists");
  EXPECT_EQ(reserve(0, {"n"}, c), "-7:n:0:u");  // the failure used no id

  skeleton.reset();  // its records are the cache's
  server->clear();
  // clear starts the id counters over, so a is -1 again, yet client c is still known and need not
  // register anew.
  EXPECT_EQ(reserve(0, {"a"}, c), "-1:a:0:u");
}

TEST_F(LocalServer, ReservationsRespectOtherClientsUntilTheyAreDead) {
  // The time-out is in milliseconds and the clock in seconds: 1500 rounds up to 2 seconds of
  // permitted silence.
  server->setLockTimeout(1500);
  server->clock = 1000;
  const MBasicString a = server->getClientId("a", 3);
  const MBasicString b = server->getClientId("b", 3);
  reserve(0, {"top", "mid"}, a);
  // Here top is the last element, so the clash is over the name itself. When top is only passed
  // through on the way to mid, the other client's lock is reported instead.
  EXPECT_EQ(repoFailure([&] { reserve(0, {"top"}, b); }), "NodeExistsException: node already exists");
  EXPECT_EQ(repoFailure([&] { reserve(0, {"top", "mid"}, b); }),
            "NodeLockedException: kovcr://repo1/top node is locked by user a");
  // Naming the parent by id skips the walk, so the lock reported is the one on mid, which is -2.
  EXPECT_EQ(repoFailure([&] { reserve(-2, {"leaf"}, b); }),
            "NodeLockedException: kovcr://repo1/top/mid node is locked by user a");

  // Two seconds of silence are still alive, three are not: a's work goes and b goes on.
  server->clock = 1002;
  // Without this heartbeat b would also have been silent for 3 seconds at 1003 and would be reset
  // along with a.
  server->clientHeartbeat(b);
  EXPECT_TRUE(server->isClientAlive(a));
  server->clock = 1003;
  EXPECT_FALSE(server->isClientAlive(a));
  // Asking for the path is enough to clear away a's reservations. Their ids -1 and -2 are not used
  // again, so b gets -3 and -4.
  EXPECT_EQ(reserve(0, {"top", "mid"}, b), "-4:mid:-3:b -3:top:0:b");
  // The reset is reported once; after that the id is simply unknown, as the next line shows.
  EXPECT_EQ(repoFailure([&] { reserve(0, {"other"}, a); }), "ClientResetException: client \"a\" reset by server");
  EXPECT_EQ(repoFailure([&] { reserve(0, {"other"}, a); }), "ClientResetException: unknown client identifier \"a\"");
}

TEST_F(LocalServer, ClientIdsAndLiveness) {
  // The dot becomes a dash, and repeats of the same user get -1, -2 and so on from one sequence
  // shared by readers and writers.
  EXPECT_EQ(str(server->getClientId("a.b", 3)), "a-b");
  EXPECT_EQ(str(server->getClientId("a.b", 2)), "a-b-1");
  EXPECT_EQ(str(server->getClientId("a.b", 3)), "a-b-2");
  // A reader may come without a name and is called "unknown"; the loop below shows that a writer
  // may not, and that "/" does not count as a name for it.
  EXPECT_EQ(str(server->getClientId("", 2)), "unknown");
  EXPECT_EQ(str(server->getClientId("", 2)), "unknown-1");
  EXPECT_EQ(str(server->getClientId("/", 2)), "/");
  for (const char* user : {"", "/"}) {
    EXPECT_EQ(repoFailure([&] { server->getClientId(user, 3); }),
              "OperationFailedException: Client requires a user name to modify the repository.");
  }
  // Read-only ids are refused in changing calls; other access types write.
  EXPECT_EQ(repoFailure([&] { reserve(0, {"x"}, "a-b-1"); }),
            "ClientResetException: unknown client identifier \"a-b-1\"");
  // The lock is given up first so that the next line shows a writing client taking it again, this
  // time with access type 7.
  server->unlockInstance();
  const MBasicString w = server->getClientId("w", 7);
  EXPECT_EQ(lockHolder(), "admin");
  EXPECT_EQ(reserve(0, {"x"}, w), "-1:x:0:w");

  // Lock time-outs round up to whole seconds, at least one.
  server->clock = 5000;
  // Registered at clock 5000, the moment from which the silences in the table are counted.
  const MBasicString t = server->getClientId("t", 3);
  // Silence equal to the limit still counts as alive. 1500 ms becomes 2 s, so 2 passes and 3 does
  // not; 200 ms becomes 1 s, so 1 passes and 2 does not; a time-out of 0 never expires.
  const struct {
    int timeout;
    long silence;
    bool alive;
  } windows[] = {{0, 100000, true}, {1500, 2, true}, {1500, 3, false}, {200, 1, true}, {200, 2, false}};
  for (const auto& w : windows) {
    server->setLockTimeout(w.timeout);
    server->clock = 5000 + w.silence;
    // Asking does not remove the client: t is dead in the third row, yet alive in the fourth,
    // where the clock is back at 5001.
    EXPECT_EQ(server->isClientAlive(t), w.alive) << w.timeout << " ms, " << w.silence << " s";
  }
  EXPECT_FALSE(server->isClientAlive("a-b-1"));
  server->dropClientId(t, 3);
  EXPECT_EQ(server->findClient(t), nullptr);
}

TEST_F(LocalServer, AnotherProcessHoldingTheLockRefusesWritingClients) {
  // Written before any writing client has asked, since getClientId for a writer is the call that
  // needs the instance lock.
  InstanceLockInfo("repo1", "someone", 1).toStream((dir + "/repo1.lck").c_str());
  EXPECT_EQ(repoFailure([&] { server->getClientId("u", 3); }),
            "RepoException: repo1 is already locked by another process, no updates allowed");
  // The refused client is not left registered, so the same plain name is free for the reader on
  // the next line, who needs no instance lock.
  EXPECT_EQ(server->findClient("u"), nullptr);
  EXPECT_EQ(str(server->getClientId("u", 2)), "u");
}

TEST_F(LocalServer, AFailedLockLeavesNoLockItTook) {
  const MBasicString a = server->getClientId("a", 3);
  const MBasicString b = server->getClientId("b", 3);
  // Ids used below: d is -1 and o1 is 1; then o2 is 2 inside d, and o3 is 3 beside it.
  reserve(0, {"d", "o1"}, a, false);
  reserve(-1, {"o2"}, a, false);
  reserve(0, {"o3"}, a, false);
  delete commitAll(a);
  // b takes o2 alone, so a recursive lock on d is bound to run into it.
  delete server->lockNode(2, 0, b, nullptr, 0, 0);

  // The second argument, 1, extends the lock to what lies below d. It fails at o2, and the next
  // two checks show that neither d nor o1 is left with a lock from the attempt.
  EXPECT_EQ(repoFailure([&] { delete server->lockNode(-1, 1, a, nullptr, 1, 0); }),
            "RepoException: kovcr:/d/o2 node is locked by user b");
  EXPECT_EQ(str(server->getCache().get(-1, 1)->getLocker()), "");
  EXPECT_EQ(str(server->getCache().get(1, 1)->getLocker()), "");
  EXPECT_EQ(repoFailure([&] { server->lockNode(0, 0, a, nullptr, 1, 0); }), "RepoException: Can not lock the root");
  EXPECT_EQ(repoFailure([&] { server->lockNode(99, 0, a, nullptr, 1, 0); }), "RepoException: node does not exist");

  MList<int> ids;
  // The order matters: 3 is locked before 2 fails.
  ids.append(3);
  ids.append(2);
  EXPECT_EQ(repoFailure([&] { server->lockNodes(ids, a, nullptr); }),
            "RepoException: kovcr:/d/o2 node is locked by user b");
  // Unlike the recursive lock above, the list form keeps what it got before the failure, so o3
  // stays with a.
  EXPECT_EQ(str(server->getCache().get(3, 1)->getLocker()), "a");

  // A lock held by a read-only or unknown locker is released by rolling that locker back.
  const MBasicString reader = server->getClientId("r", 2);
  // The locker is planted on the record directly, because a read-only client cannot get a lock
  // through the server.
  server->getCache().get(1, 1)->locker = new MBasicString(reader);
  std::unique_ptr<MList<Node*>> locked(server->lockNode(1, 0, a, nullptr, 0, 0));
  EXPECT_EQ(describe(locked.get()), "1:o1:-1:a");
}

TEST_F(LocalServer, CommitsAnswerWhatTheCommitterLacks) {
  const MBasicString a = server->getClientId("a", 3);
  const MBasicString b = server->getClientId("b", 3);
  std::vector<std::string> calls;
  Recorder first("first", calls);
  Recorder second("second", calls);
  EXPECT_EQ(server->addClient(first), 0);
  EXPECT_EQ(server->addClient(second), 0);
  // Adding a listener again neither registers it twice nor moves it: below it is called once, and
  // still after second.
  EXPECT_EQ(server->addClient(first), 0);

  reserve(0, {"d", "obj"}, a, false);
  reserve(0, {"dropped"}, a);
  // Filled by hand instead of through commitAll so that the reservation called dropped can be left
  // out of it.
  std::unique_ptr<KovRepoCommitData> record(new KovRepoCommitData(a));
  Node* obj = server->getCache().get(1, 1);
  record->getAdded().append(obj);
  record->getAdded().append(server->getCache().get(-1, 1));
  // The record holds a pointer to the cache's own Node, so data attached here is part of the
  // commit.
  obj->data = new Data();
  obj->data->append("k", KovRepoStringData(MBasicString("v")));
  record->getModVars().append(GlobalVar("V", "1", a, 0));
  // Version 0 equals the server's commit number, so the committer lacks nothing and the skeleton
  // in the answer is empty.
  record->setVersion(0);
  // The hand-set clock supplies the commit time, seen below both in the answer and on the records.
  server->clock = 4242;
  std::unique_ptr<CommitInfo> info(server->commit(*record, 1, nullptr));
  EXPECT_EQ(info->getCommitNumber(), 1);
  EXPECT_EQ(info->getLastMod(), 4242);
  EXPECT_EQ(describe(info->getNodeSkeleton()), "");
  EXPECT_EQ(info->getGlobalVars()->size(), 0u);
  // Listeners newest first, once each; the notice carries the server's own records.
  EXPECT_EQ(calls, (std::vector<std::string>{"second", "first"}));
  EXPECT_EQ(first.version, 1);
  ASSERT_EQ(first.added.size(), 2u);
  EXPECT_EQ(first.added[0], server->getCache().get(1, 1));
  // The object keeps its lock, the directory does not, the unused reservation is gone.
  MList<int> ids;
  ids.append(1);
  ids.append(-1);
  ids.append(-2);
  std::unique_ptr<MList<Node*>> read(server->fetchNodes(ids, 1, nullptr));
  // Answers follow the order of the ids asked for, with null where the unused reservation -2 has
  // been dropped.
  EXPECT_EQ(describe(read.get()), "1:obj:-1:a -1:d:0: null");
  EXPECT_EQ(server->getCache().get(1, 1)->lastModified, 4242);
  ASSERT_NE(server->getCache().get(1, 1)->data, nullptr);

  // b is behind: it gets every committed record and its view of the variables.
  server->setGlobalVar("W", "pending", nullptr, a);
  reserve(0, {"e"}, b);
  KovRepoCommitData behind(b);
  behind.getAdded().append(server->getCache().get(-3, 1));
  // The server is at commit 1 by now, so 0 means b has seen nothing. The answer therefore brings
  // a's obj and d as well as b's own e.
  behind.setVersion(0);
  info.reset(server->commit(behind, 0, nullptr));
  EXPECT_EQ(info->getCommitNumber(), 2);
  EXPECT_EQ(describe(info->getNodeSkeleton()), "1:obj:-1:a -1:d:0: -3:e:0:");
  // W is a's uncommitted change and stays out of b's view; V came with the first commit.
  EXPECT_EQ(varText(new MList<GlobalVar>(*info->getGlobalVars())), "V=1");

  // Committing what one does not hold changes nothing.
  KovRepoCommitData stale(b);
  stale.getModified().append(server->getCache().get(1, 1));
  // Version 2 is up to date, so the refusal can only come from the lock: obj is still held by a.
  stale.setVersion(2);
  EXPECT_EQ(repoFailure([&] { server->commit(stale, 0, nullptr); }),
            "ClientResetException: duplicate commit?  Client b is committing nodes which are either no longer "
            "locked, or locked by someone else");
  // A refused commit does not use up a commit number.
  EXPECT_EQ(server->getCommitCnt(), 2);

  // Listeners that leave while they are told: the one gone is not called.
  server->removeClient(first);
  server->removeClient(second);
  std::unique_ptr<Leaver> leaver(new Leaver(*server, &first));
  // Added before leaver, so leaver, being newer, is told first and removes first before its turn
  // comes.
  server->addClient(first);
  server->addClient(*leaver);
  const size_t told = calls.size();
  reserve(0, {"f"}, a);
  delete commitAll(a);
  EXPECT_EQ(leaver->calls, 1);
  EXPECT_EQ(calls.size(), told);
  // Destroyed only after it has unregistered itself. The commit on the next line would otherwise
  // notify a deleted object.
  leaver.reset();
  delete commitAll(a);  // nobody left to tell

  // A committed record whose locker has gone silent is the committer's to commit.
  server->setLockTimeout(1000);
  // From here b's lock on obj dates from 9000. At 9005 b has been silent for 5 seconds with 1
  // permitted, while the heartbeat keeps a alive.
  server->clock = 9000;
  delete server->lockNode(1, 0, b, nullptr, 0, 0);
  server->clock = 9005;
  server->clientHeartbeat(a);
  // The locker reads a while the commit record is filled and is set back to b before the commit,
  // so the server meets a lock whose holder has gone silent.
  server->getCache().get(1, 1)->locker = new MBasicString(a);
  KovRepoCommitData takeover(a);
  takeover.getModified().append(server->getCache().get(1, 1));
  takeover.setVersion(server->getCommitCnt());
  delete server->getCache().get(1, 1)->locker;
  server->getCache().get(1, 1)->locker = new MBasicString(b);
  info.reset(server->commit(takeover, 0, nullptr));
  EXPECT_EQ(str(server->getCache().get(1, 1)->getLocker()), "");
  EXPECT_EQ(repoFailure([&] { reserve(0, {"g"}, b); }), "ClientResetException: client \"b\" reset by server");
  // Turns expiry off, so that silence plays no part in what follows.
  server->setLockTimeout(0);

  // A failing store reaches the caller as itself, with the batch lock given back.
  server->storeFailure = "disk full";
  // An empty record is enough: the store fails regardless of what is committed.
  KovRepoCommitData empty(a);
  EXPECT_EQ(repoFailure([&] { server->commit(empty, 0, nullptr); }), "OperationFailedException: disk full");
  // Taking the batch lock succeeds only if the failed commit gave it back. The lock is reached
  // through static calls, so it is released again at once and not left held for later tests.
  EXPECT_TRUE(KovRepoString::batchLock());
  EXPECT_TRUE(KovRepoString::batchUnlock());
}

TEST_F(LocalServer, RollbackGivesBackWhatTheClientMustRestore) {
  const MBasicString a = server->getClientId("a", 3);
  reserve(0, {"kept"}, a);
  delete commitAll(a);
  // Locking a committed record gives the rollback something to restore, in contrast to the mere
  // reservation made on the next line.
  delete server->lockNode(-1, 0, a, nullptr, 1, 0);
  reserve(0, {"new"}, a);
  server->setGlobalVar("V", "x", nullptr, a);
  std::unique_ptr<SkeletonInfo> undone(server->rollback(a, nullptr));
  // Only the committed record comes back, with its lock removed. The reservation -2 was known to
  // nobody else and simply disappears, as does the pending variable.
  EXPECT_EQ(describe(undone->getNodes()), "-1:kept:0:");
  EXPECT_EQ(server->getCache().get(-2, 0), nullptr);
  EXPECT_EQ(varText(new MList<GlobalVar>(*undone->getGlobalVars())), "");
  // Without a client id the answer is still the committed record, together with the current commit
  // number.
  undone.reset(server->rollback("", nullptr));
  EXPECT_EQ(describe(undone->getNodes()), "-1:kept:0:");
  EXPECT_EQ(undone->getCommitNumber(), 1);
}

TEST_F(LocalServer, GlobalVariablesSeenPerClient) {
  const MBasicString a = server->getClientId("a", 3);
  const MBasicString b = server->getClientId("b", 3);
  // The %% marks around the name are stripped: the variable is called NEW from here on.
  server->lockGlobalVar("%%NEW%%", nullptr, a);
  EXPECT_EQ(str(server->getGlobalVar("NEW", a)), "");
  // Locking alone makes the name exist for its holder, with an empty value, but not for b.
  EXPECT_EQ(namesText(server->getAllGlobalVars(a)), "NEW");
  EXPECT_EQ(namesText(server->getAllGlobalVars(b)), "");
  EXPECT_EQ(repoFailure([&] { server->setGlobalVar("NEW", "mine", nullptr, b); }),
            "NodeLockedException: kovcr:NEW node is locked by user Global Variable is already locked");

  KovRepoCommitData record(a);
  record.getModVars().append(GlobalVar("OLD", "committed", a, 0));
  server->setGlobalVar("OLD", "committed", nullptr, a);
  record.setVersion(0);
  delete server->commit(record, 0, nullptr);
  // The commit listed only OLD, so a's hold on NEW outlived it; the rollback ends that hold and
  // removes the name.
  delete server->rollback(a, nullptr);  // NEW was never committed

  // A pending change is the changer's alone, and a rollback restores the committed value.
  server->setGlobalVar("OLD", "changed", nullptr, a);
  EXPECT_EQ(str(server->getGlobalVar("OLD", a)), "changed");
  EXPECT_EQ(str(server->getGlobalVar("OLD", b)), "committed");
  EXPECT_EQ(varText(server->getAllGlobalVarVals(b)), "OLD=committed");
  std::unique_ptr<SkeletonInfo> skeleton(server->fetchSkeleton());
  EXPECT_EQ(varText(new MList<GlobalVar>(*skeleton->getGlobalVars())), "OLD=committed");
  // One pending change blocks others from locking, even though b still reads the old value.
  EXPECT_EQ(repoFailure([&] { server->lockGlobalVar("OLD", nullptr, b); }),
            "NodeLockedException: kovcr:OLD node is locked by user Global Variable is already locked");
  delete server->rollback(a, nullptr);
  EXPECT_EQ(str(server->getGlobalVar("OLD", a)), "committed");

  // A removal hides the variable from its remover until the commit removes it for all.
  server->removeGlobalVar("OLD", nullptr, a);
  EXPECT_EQ(namesText(server->getAllGlobalVars(a)), "");
  EXPECT_EQ(namesText(server->getAllGlobalVars(b)), "OLD");
  KovRepoCommitData removal(a);
  // The removal has to be named in the commit record; removeGlobalVar on its own only hides the
  // variable from a.
  removal.getRemVars().append("OLD");
  removal.setVersion(server->getCommitCnt());
  delete server->commit(removal, 0, nullptr);
  EXPECT_EQ(namesText(server->getAllGlobalVars(b)), "");

  // The rows also fix the order of the checks. With both name and user empty, setGlobalVar
  // complains about the name first, while lockGlobalVar complains about the user first.
  const struct {
    std::function<void()> call;
    std::string failure;
  } refusals[] = {
      {[&] { server->setGlobalVar("", "v", nullptr, ""); },
       "NotAllowedException: Must specify the variable name to set a Global Variable"},
      {[&] { server->setGlobalVar("X", "v", nullptr, ""); }, "NotAllowedException: Must specify user to set Global Variables"},
      {[&] { server->lockGlobalVar("", nullptr, ""); }, "NotAllowedException: Must specify user to set Global Variables"},
      {[&] { server->lockGlobalVar("", nullptr, a); },
       "NotAllowedException: Must specify the variable name to set a Global Variable"},
      {[&] { server->lockGlobalVar("A B", nullptr, a); },
       "NotAllowedException: May not have whitespace in Substitution Variables"},
      {[&] { server->removeGlobalVar("", nullptr, a); },
       "NotAllowedException: Must specify name of Global Variable to remove"},
      {[&] { server->removeGlobalVar("GONE", nullptr, a); },
       "OperationFailedException: Global Variable GONE does not exist"},
  };
  for (const auto& r : refusals) EXPECT_EQ(repoFailure(r.call), r.failure);
}

TEST_F(LocalServer, ShutdownRelocksUnderItsOwnOwner) {
  const MBasicString a = server->getClientId("a", 3);
  EXPECT_EQ(lockHolder(), "admin");
  reserve(0, {"busy"}, a);
  // 0 means refused: the reservation is unsaved work, and the lock file still names the normal
  // owner.
  EXPECT_EQ(server->prepareForShutdown(), 0);
  EXPECT_EQ(lockHolder(), "admin");
  EXPECT_FALSE(server->isShuttingDown());
  delete server->rollback(a, nullptr);

  EXPECT_EQ(server->prepareForShutdown(), 1);
  // The owner's name is wrapped in the lock file only; getInstanceOwner goes on answering admin.
  EXPECT_EQ(lockHolder(), "*admin-shutdown*");
  EXPECT_EQ(str(server->getInstanceOwner()), "admin");
  EXPECT_EQ(repoFailure([&] { server->setGlobalVar("V", "1", nullptr, a); }),
            "RepoException: Instance is being shut down, no updates allowed");
  server->rollbackShutdown();
  EXPECT_EQ(lockHolder(), "admin");
  // No failure is expected: updates are accepted again once the shutdown is called off.
  server->setGlobalVar("V", "1", nullptr, a);

  server->unlockInstance();
  // Succeeds with the instance lock already given up, although a's change to V has not been
  // committed.
  EXPECT_EQ(server->prepareForShutdown(), 1);
}

TEST_F(LocalServer, ALostInstanceLockResetsClientsAndStopsInstanceOperations) {
  const MBasicString a = server->getClientId("a", 3);
  KovRepoInstanceInfo info;
  info.setProperty("instanceName", "repo1");
  server->initInstanceInfo(info);
  reserve(0, {"busy"}, a);
  // The two refusals differ in wording, "m_clients" here and "clients" for stopInstance, and the
  // comparison is on the exact text.
  EXPECT_EQ(repoFailure([&] { server->deleteInstance(); }),
            "OperationFailedException: cannot delete instance repo1, m_clients have unsaved changes");
  EXPECT_EQ(repoFailure([&] { server->stopInstance(); }),
            "OperationFailedException: cannot stop instance repo1, clients have unsaved changes");

  // Overwrites the file behind the server's back, so each operation below has to notice that the
  // lock is no longer its own.
  InstanceLockInfo("repo1", "intruder", 5).toStream((dir + "/repo1.lck").c_str());
  // Each lambda has a type of its own, so they are wrapped in std::function to share one list.
  for (auto call : {std::function<void()>([&] { server->deleteInstance(); }),
                    std::function<void()>([&] { server->stopInstance(); }),
                    std::function<void()>([&] { server->modifyInstance(info); })}) {
    EXPECT_EQ(repoFailure(call), "RepoException: instance lock lost");
  }
  // The server leaves the new holder's file as it is instead of taking it back or deleting it.
  EXPECT_EQ(lockHolder(), "intruder");
  // Losing the lock also discards the clients' unsaved work, here the reservation busy; client a
  // hears of it on its next call.
  EXPECT_TRUE(server->getCache().isQuiescent());
  KovRepoCommitData record(a);
  EXPECT_EQ(repoFailure([&] { server->commit(record, 0, nullptr); }),
            "ClientResetException: client \"a\" reset by server");
}

TEST_F(LocalServer, TheInstanceDescriptionAndItsDeferredProperty) {
  const MBasicString a = server->getClientId("a", 3);
  KovRepoInstanceInfo info;
  info.setProperty("instanceName", "repo1");
  info.setProperty("requestSubjectPrefix", "OLD");
  info.setProperty("description", "first");
  server->initInstanceInfo(info);
  std::unique_ptr<KovRepoInstanceInfo> copy(server->getInstanceInfo());
  std::unique_ptr<KovRepoInstanceInfo> other(server->getInstanceInfo());
  // Each call hands out a separate copy, which the caller owns and may change without touching the
  // server.
  EXPECT_NE(copy.get(), other.get());

  // The base server keeps no new description: a recording subclass shows what it is given.
  struct Keeping : TestRepoServer {
    using TestRepoServer::TestRepoServer;
    // modifyInstance hands its result to this method, so storing it here makes the outcome
    // readable through getInstanceInfo.
    void setInstanceInfo(KovRepoInstanceInfo& given) override { initInstanceInfo(given); }
  } keeping("repo1", dir + "/k.lck");
  keeping.initInstanceInfo(info);
  KovRepoInstanceInfo changes;
  changes.setProperty("requestSubjectPrefix", "NEW");
  changes.setProperty("instanceName", "renamed");
  changes.setProperty("displayName", "shown");
  // The four outcomes differ: the new subject prefix is parked under a runOnce name, the instance
  // name is ignored, displayName is taken over, and description is dropped because the changes do
  // not mention it.
  keeping.modifyInstance(changes);
  copy.reset(keeping.getInstanceInfo());
  EXPECT_EQ(str(copy->getProperty("requestSubjectPrefix")), "OLD");
  EXPECT_EQ(str(copy->getProperty("runOncerequestSubjectPrefix")), "NEW");
  EXPECT_EQ(str(copy->getProperty("instanceName")), "repo1");
  EXPECT_EQ(str(copy->getProperty("displayName")), "shown");
  EXPECT_FALSE(copy->getProperties().find("description") != copy->getProperties().end());
  // Moves the parked value to its real name and removes the runOnce entry, so the change takes
  // effect only at this point.
  keeping.maybeCommitShadowProperties();
  copy.reset(keeping.getInstanceInfo());
  EXPECT_EQ(str(copy->getProperty("requestSubjectPrefix")), "NEW");
  EXPECT_EQ(copy->getProperties().find("runOncerequestSubjectPrefix"), copy->getProperties().end());

  // A copy of the instance: records, id counters, variables and the new name.
  reserve(0, {"d"}, a);
  server->setGlobalVar("V", "1", nullptr, a);
  delete commitAll(a);
  KovRepoInstanceInfo target;
  target.setProperty("instanceName", "repo2");
  TestRepoServer twin("other", dir + "/t.lck");
  twin.copyInstance(server.get(), target);
  EXPECT_EQ(str(twin.getInstanceName()), "repo2");
  // d used -1 in the source, so the copied counter goes on with -2 and cannot give out an id that
  // already exists.
  EXPECT_EQ(twin.nextDirId(), -2);
  EXPECT_EQ(str(twin.getGlobalVar("V", "")), "1");
  std::unique_ptr<SkeletonInfo> skeleton(twin.fetchSkeleton());
  EXPECT_EQ(describe(skeleton->getNodes()), "-1:d:0:");
  // The commit number is not copied: the source has had a commit, but the copy starts at 0.
  EXPECT_EQ(twin.getCommitCnt(), 0);
}

TEST_F(LocalServer, AuthorisationThroughASecurityContext) {
  const MBasicString a = server->getClientId("a", 3);
  reserve(0, {"open"}, a);
  reserve(0, {"secret"}, a);
  // Committed before the context is set, because reserve passes no statement and would be refused
  // afterwards.
  delete commitAll(a);

  RuleContext context([](const std::string& principal, const std::string& resource, const std::string&) {
    // The expectations below give the codes their effect: 2 permits, 3 is a denial, and 9 is
    // neither, which is reported as a failed attempt instead of a refusal.
    if (principal == "broken") return 9;
    return resource.find("secret") != std::string::npos ? 3 : 2;
  });
  server->setSecurityContext(&context);
  FakeStatement alice("alice");
  FakeStatement broken("broken");
  // Cast to the base class first, because a void pointer keeps no type: whoever turns it back into
  // a kovSecAuthenticationStatement needs the address of that part of the object.
  void* aliceStatement = static_cast<kovSecAuthenticationStatement*>(&alice);
  void* brokenStatement = static_cast<kovSecAuthenticationStatement*>(&broken);

  MList<int> ids;
  ids.append(-1);
  ids.append(5);
  std::unique_ptr<MList<Node*>> read(server->fetchNodes(ids, 1, aliceStatement));
  // An unknown id, here 5, is still answered with null and not treated as a refusal.
  EXPECT_EQ(describe(read.get()), "-1:open:0: null");
  EXPECT_EQ(server->getCache().get(-1, 1)->securityHandle, aliceStatement);
  EXPECT_EQ(context.asked.front(), "alice admin@repo1/open |Read");
  // With the secret record in the list the whole fetch fails, although the first record alone is
  // readable.
  ids.append(-2);
  EXPECT_EQ(repoFailure([&] { delete server->fetchNodes(ids, 1, aliceStatement); }),
            "NotAllowedException: permission denied");
  EXPECT_EQ(repoFailure([&] { delete server->fetchNodes(ids, 1, nullptr); }), "NotAllowedException: permission denied");
  EXPECT_EQ(repoFailure([&] { delete server->fetchNodes(ids, 1, brokenStatement); }),
            "OperationFailedException: authorization attempt failed");
  EXPECT_EQ(repoFailure([&] { delete server->lockNode(-2, 0, a, aliceStatement, 1, 0); }),
            "RepoException: permission denied");
  // The refusal comes without leaving a lock behind on the record.
  EXPECT_EQ(str(server->getCache().get(-2, 1)->getLocker()), "");
  context.asked.clear();
  // The same client and parent as in the successful call below; only the statement is missing,
  // which shows that client a's registration does not stand in for one.
  EXPECT_EQ(repoFailure([&] { reserve(-1, {"inner"}, a); }), "NotAllowedException: permission denied");
  MList<MBasicString> names = path({"inner"});
  std::unique_ptr<MList<Node*>> made(server->reserveDir(-1, names, nullptr, a, aliceStatement));
  // Write permission is asked for on the parent, open, and not on the child about to be made.
  EXPECT_EQ(context.asked.back(), "alice admin@repo1/open |Write");

  EXPECT_EQ(repoFailure([&] { server->checkRootSecurity("alice", aliceStatement); }),
            "RepoException: invalid authentication statement");
  EXPECT_EQ(repoFailure([&] { server->checkRootSecurity("alice", nullptr); }), "RepoException: Can not create client");
  // The context is a local and ends with this test body, while the fixture's server lives on until
  // the fixture is destroyed, so the pointer has to be withdrawn here.
  server->setSecurityContext(nullptr);
}

TEST_F(LocalServer, ReferenceIdsAndUnknownIds) {
  const MBasicString a = server->getClientId("a", 3);
  reserve(0, {"d", "o"}, a, false);
  delete commitAll(a);
  int ids[] = {-1};
  // The second argument is the length of the array. The answer begins with the id asked for and
  // goes on with o, which is 1, inside it.
  std::unique_ptr<MList<int>> found(server->fetchRefIds(ids, 1, 1, 0));
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0], -1);
  EXPECT_EQ((*found)[1], 1);
  int unknown[] = {42};
  // An unknown id is a failure here, whereas fetchNodes answers it with a null entry.
  EXPECT_EQ(repoFailure([&] { delete server->fetchRefIds(unknown, 1, 0, 0); }),
            "NodeNotFoundException: node does not exist");
}

}  // namespace
