// The cached client's changes, commit and rollback, listeners and commit notifications,
// over the in-memory server shared by several clients.
#include "ClientFixtures.h"
#include "RepoTestUtil.h"
#include "KovUtil/MMutex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <thread>
#include <vector>

namespace {

// The server of each test already holds the committed object /d/o. Its call counts include this
// setup, which is why tests compare with a count taken just before the step they check.
class ClientChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = new TestServer("inst");
    writer.reset(new MemoryClient(server, true));
    writer->setUser(gn("/writer"));
    writer->createObject(gn("/d/o"), ptr(textData("k", "v")));
    writer->commit();
  }
  // Clients built with true as second argument leave the server to the test, so it is deleted
  // here. The writer goes first because it still works against that server.
  void TearDown() override {
    writer.reset();
    delete server;
  }
  // Committed nodes as another client sees them afresh.
  bool committed(const char* path) {
    MemoryClient reader(server, true);
    return repoFailure([&] { reader.getNode(gn(path), 0, 0, 0, 0); }) == "none";
  }

  TestServer* server = nullptr;
  std::unique_ptr<MemoryClient> writer;
};

TEST_F(ClientChangesTest, CreatingMakesMissingParentsAndReportsThemTopmostFirst) {
  EventLog log;
  writer->addListener(gn("/d"), &log, 1);
  KovRepoObjectNode* made = writer->createObject(gn("/d/x/y/z"), ptr(textData("k", "1")));
  ASSERT_NE(nullptr, made);
  EXPECT_EQ("/d/x/y/z", str(made->getName().getPath()));
  EXPECT_NE(nullptr, writer->nodeCache().get(gn("/d/x")));
  EXPECT_NE(nullptr, writer->nodeCache().get(gn("/d/x/y")));
  // /d exists already and is not reported; the three created nodes come parent before child, so a
  // listener can build its own tree in this order.
  EXPECT_EQ((std::vector<std::string>{"0 /d/x", "0 /d/x/y", "0 /d/x/y/z"}), log.seen);
  EXPECT_FALSE(committed("/d/x"));
  writer->commit();
  EXPECT_TRUE(committed("/d/x/y/z"));
}

TEST_F(ClientChangesTest, CreationRefusalsComeBeforeTheBackEndIsAsked) {
  MemoryClient client(server, true);
  client.setUser(gn("/c"));
  // One slash and 255 characters, the longest component allowed; eight of them make 8 * 256 = 2048
  // characters, the longest name allowed.
  const std::string longComponent = "/" + std::string(255, 'c');
  std::string longName;
  for (int i = 0; i < 8; ++i) longName += longComponent;  // 2048 characters
  struct Case {
    std::string name;
    std::string failure;
  };
  // The name of 2049 characters also ends in a component of 256, yet the expected failure is the
  // one for the whole length, so that limit is checked before the components.
  const Case cases[] = {
      {"/", "OperationFailedException: Invalid name /"},
      {"rel", "OperationFailedException: Invalid name rel"},
      {longName + "n", "OperationFailedException: Name exceeds maximum length of 2048 characters"},
      {longComponent + "c",
       "OperationFailedException: component " + longComponent.substr(1) + "c of global name " + longComponent +
           "c exceeds 255 characters"},
      {"/d/o", "NodeExistsException: node already exists"},
      {"/d/o/under", "OperationFailedException: /d/o/under can not be added under non-directory /d/o"},
      {"kovcr://other/x",
       "NotAllowedOnRemoteRefException: This operation can not be performed on the node existing in the different instance."},
  };
  // A client id is what the client fetches from the server before its first change. The count must
  // stand still over these refusals, or a bad name would cost a call and leave the client holding
  // an id.
  const int ids = server->calls("getClientId");
  for (const Case& c : cases) {
    EXPECT_EQ(c.failure, repoFailure([&] { client.createDirectory(gn(c.name.c_str())); })) << c.name.substr(0, 20);
  }
  EXPECT_EQ("OperationFailedException: invalid object data",
            repoFailure([&] { client.createObject(gn("/new"), nullptr); }));
  EXPECT_EQ(ids, server->calls("getClientId"));
  EXPECT_FALSE(client.holdsClientId());
  // The longest name of the longest components is allowed.
  EXPECT_EQ("none", repoFailure([&] { client.createDirectory(gn(longName.c_str())); }));
}

TEST_F(ClientChangesTest, RenamesKeepTheFirstNameAndMoveNodesIntoNewDirectories) {
  EventLog log;
  writer->addCommitListener(log);
  // In getNode the first flag after the name loads the data, the second takes in the subtree and
  // the last asks for the lock; here the node is found by name only.
  KovRepoNode* node = writer->getNode(gn("/d/o"), 0, 0, 0, 0);
  node->renameNode(gn("/d/p"));
  node->renameNode(gn("/n/q"));
  EXPECT_EQ("/n/q", str(node->getName().getPath()));
  EXPECT_NE(nullptr, writer->nodeCache().get(gn("/n")));
  KovRepoNode* fresh = writer->createDirectory(gn("/fresh"));
  fresh->renameNode(gn("/fresher"));
  EXPECT_EQ("NotAllowedException: you can not rename a node to a descendent of itself",
            repoFailure([&] { writer->getNode(gn("/d"), 0, 0, 0, 0)->renameNode(gn("/d/inner")); }));
  EXPECT_EQ("NotAllowedException: you cannot rename the root",
            repoFailure([&] { writer->getNode(gn("/"), 0, 0, 0, 0)->renameNode(gn("/r")); }));

  writer->commit();
  ASSERT_EQ(1u, log.seen.size());
  // Only the committed node's first name is reported; /fresher was never committed.
  EXPECT_NE(std::string::npos, log.seen[0].find("2 /n/q (/d/o)"));
  EXPECT_EQ(std::string::npos, log.seen[0].find("(/fresh)"));
  EXPECT_TRUE(committed("/n/q"));
  EXPECT_FALSE(committed("/d/o"));
}

TEST_F(ClientChangesTest, DeletingADirectoryMarksItsSubtree) {
  writer->createObject(gn("/d/sub/leaf"), ptr(textData("k", "1")));
  writer->commit();
  EventLog log;
  writer->addListener(gn("/d"), &log, 1);
  writer->getNode(gn("/d"), 0, 1, 0, 0)->deleteNode();
  // Four nodes: /d, /d/o, /d/sub and /d/sub/leaf. The directory itself comes last, after its
  // contents.
  ASSERT_EQ(4u, log.seen.size());
  // A name in parentheses is the old one; a deleted node has no new name to print in front of it.
  EXPECT_EQ("1 (/d)", log.seen.back());
  EXPECT_EQ(nullptr, writer->nodeCache().get(gn("/d/sub/leaf")));  // marked deleted
  EXPECT_EQ("NotAllowedException: you cannot delete the root",
            repoFailure([&] { writer->getNode(gn("/"), 0, 0, 0, 0)->deleteNode(); }));
  writer->commit();
  EXPECT_FALSE(committed("/d/sub/leaf"));
  EXPECT_FALSE(committed("/d"));
}

TEST_F(ClientChangesTest, CommitWithoutChangesContactsNothing) {
  MemoryClient client(server, true);
  client.setUser(gn("/c"));
  const int commits = server->calls("commit");
  client.commit();
  client.commit(1);
  client.getNode(gn("/d/o"), 0, 0, 0, 1);  // locked, not changed
  client.rollback();
  client.getNode(gn("/d/o"), 0, 0, 0, 1)->getName();
  EXPECT_EQ(commits, server->calls("commit"));
}

TEST_F(ClientChangesTest, HoldingLocksAfterCommitFallsBackToOneLockPerNode) {
  writer->createObject(gn("/h/a"), ptr(textData("k", "1")));
  writer->createObject(gn("/h/b"), ptr(textData("k", "1")));
  // The 1 asks to keep locks past the commit. It covers the two objects but not /h, which was only
  // created as their missing parent.
  writer->commit(1);
  KovRepoNode* a = writer->getNode(gn("/h/a"), 0, 0, 0, 0);
  KovRepoNode* b = writer->getNode(gn("/h/b"), 0, 0, 0, 0);
  EXPECT_TRUE(a->isLockedByOwningClient());
  EXPECT_FALSE(writer->getNode(gn("/h"), 0, 0, 0, 0)->isLockedByOwningClient());

  // The back-end refuses the lock of a: the bulk lock fails, b is locked alone.
  static_cast<KovRepoObjectNode*>(a)->setData(textData("k", "2"));
  static_cast<KovRepoObjectNode*>(b)->setData(textData("k", "2"));
  // The refusal is armed only after both setData calls, so it can hit nothing but the locks the
  // commit asks for.
  server->refusedLocks.insert(MRepoNodeImpl::recordOf(a)->id);
  const int single = server->calls("lockNode");
  EXPECT_EQ("none", repoFailure([&] { writer->commit(1); }));
  // One single lock is tried for a and refused, one for b and granted, which makes 2 more calls.
  // The commit succeeds all the same, so a caller who needs the locks has to ask each node.
  EXPECT_EQ(single + 2, server->calls("lockNode"));
  EXPECT_FALSE(a->isLockedByOwningClient());
  EXPECT_TRUE(b->isLockedByOwningClient());
}

TEST_F(ClientChangesTest, ARefusedRollbackResetsTheClient) {
  EventLog log;
  writer->addCommitListener(log);
  writer->createDirectory(gn("/gone"));
  // The server's refusal does not reach the caller. The client drops its id and its pending nodes
  // instead, and commit listeners still hear of the rollback.
  server->refuseRollback = true;
  EXPECT_EQ("none", repoFailure([&] { writer->rollback(); }));
  EXPECT_FALSE(writer->holdsClientId());
  EXPECT_EQ(nullptr, writer->nodeCache().get(gn("/gone")));
  server->refuseRollback = false;
  ASSERT_EQ(1u, log.seen.size());
  EXPECT_EQ("rollback; 5 (/gone)", log.seen[0]);
}

TEST_F(ClientChangesTest, RollbackReportsTheChangesReversedToCommitListenersOnly) {
  writer->createObject(gn("/d/o2"), ptr(textData("k", "1")));
  writer->commit();
  EventLog nodes;
  EventLog commits;
  writer->addListener(gn("/d"), &nodes, 1);
  writer->addCommitListener(commits);
  static_cast<KovRepoObjectNode*>(writer->getNode(gn("/d/o"), 0, 0, 0, 0))->setData(textData("k", "2"));
  writer->getNode(gn("/d/o2"), 0, 0, 0, 0)->deleteNode();
  writer->createDirectory(gn("/d/new"));
  // The three changes have already told the node listener as they were made; the log is emptied so
  // that anything in it afterwards must come from the rollback.
  nodes.seen.clear();
  writer->rollback();
  EXPECT_TRUE(nodes.seen.empty());
  ASSERT_EQ(1u, commits.seen.size());
  // The entries are grouped by kind and not by time: the changes were made in the order /d/o,
  // /d/o2, /d/new, but the restored node comes first, then the withdrawn creation, then the
  // restored data.
  EXPECT_EQ("rollback; 6 /d/o2; 5 (/d/new); 8 /d/o", commits.seen[0]);
  std::unique_ptr<KovRepoAssoc> data(static_cast<KovRepoObjectNode*>(writer->getNode(gn("/d/o"), 1, 0, 0, 0))->getData());
  EXPECT_EQ("v", str(*data->get(MBasicString("k"))->text));
  // The next change needs no new client id.
  const int ids = server->calls("getClientId");
  // An accepted rollback keeps the client id, where a refused one gives it up.
  writer->createDirectory(gn("/again"));
  EXPECT_EQ(ids, server->calls("getClientId"));
}

TEST_F(ClientChangesTest, AResetFromTheBackEndDiscardsPendingWork) {
  writer->createDirectory(gn("/pending"));
  // The server now answers with a reset while the object is being created. Unlike a refused
  // rollback this reaches the caller, who must redo the work: /pending, made before the failing
  // call, is lost as well.
  server->resetOnReserve = true;
  EXPECT_EQ("ClientResetException: reset", repoFailure([&] { writer->createObject(gn("/x"), ptr(textData("k", ""))); }));
  server->resetOnReserve = false;
  EXPECT_FALSE(writer->holdsClientId());
  EXPECT_EQ(nullptr, writer->nodeCache().get(gn("/pending")));
}

// ---- listeners and notifications ---------------------------------------------------------------

TEST_F(ClientChangesTest, RegistrationsMatchTheNodeAndItsChildrenOrTheWholeSubtree) {
  MemoryClient client(server, true);
  client.setUser(gn("/c"));
  EventLog flat;
  EventLog deep;
  EventLog twice;
  // Flag 0 covers the named node and its direct children, so flat hears of /a and /a/b but not of
  // /a/b/c; flag 1 covers the whole subtree.
  client.addListener(gn("/a"), &flat, 0);
  client.addListener(gn("/a"), &deep, 1);
  client.addListener(gn("/a/b"), &twice, 0);
  // The same registration made twice is kept twice, and both copies are told of an event before
  // the next event goes out.
  client.addListener(gn("/a/b"), &twice, 0);
  client.createObject(gn("/a/b/c"), ptr(textData("k", "")));
  EXPECT_EQ((std::vector<std::string>{"0 /a", "0 /a/b"}), flat.seen);
  EXPECT_EQ((std::vector<std::string>{"0 /a", "0 /a/b", "0 /a/b/c"}), deep.seen);
  EXPECT_EQ((std::vector<std::string>{"0 /a/b", "0 /a/b", "0 /a/b/c", "0 /a/b/c"}), twice.seen);

  // Moving away from a registered place still reaches it through the old name.
  twice.seen.clear();
  client.getNode(gn("/a/b/c"), 0, 0, 0, 0)->renameNode(gn("/elsewhere"));
  EXPECT_EQ("2 /elsewhere (/a/b/c)", twice.seen.front());

  EXPECT_EQ("OperationFailedException: invalid name rel", repoFailure([&] { client.addListener(gn("rel"), &flat, 0); }));
  EXPECT_EQ("OperationFailedException: invalid listener", repoFailure([&] { client.addListener(gn("/a"), nullptr, 0); }));
  EXPECT_FALSE(client.removeListener(gn("kovcr://other/a"), &flat, 0));
  // An empty name stands for any registered place. The flag passed is 1 although both were made
  // with 0, and they are removed all the same, so the next call finds nothing.
  EXPECT_TRUE(client.removeListener(gn(""), &twice, 1));  // both, whatever their flag
  EXPECT_FALSE(client.removeListener(gn("/a/b"), &twice, 0));
  // With a null listener as well, the registrations still left go too: here flat and deep on /a.
  EXPECT_TRUE(client.removeListener(gn(""), nullptr, 0));
  EXPECT_FALSE(client.removeListener(gn("/a"), nullptr, 0));
}

TEST_F(ClientChangesTest, OtherClientsCommitsReachCommitListenersThenNodeListeners) {
  MemoryClient reader(server, true);
  // Reads the data too, so that an old value sits in the reader's cache and the check for the
  // value 2 below proves a refresh.
  reader.getNode(gn("/d/o"), 1, 0, 0, 0);
  EventLog nodes;
  EventLog commits;
  reader.addListener(gn("/d"), &nodes, 0);
  reader.addCommitListener(commits);
  EventLog own;
  writer->addCommitListener(own);

  writer->createObject(gn("/d/new"), ptr(textData("k", "1")));
  static_cast<KovRepoObjectNode*>(writer->getNode(gn("/d/o"), 0, 0, 0, 0))->setData(textData("k", "2"));
  writer->createObject(gn("/d/brief"), ptr(textData("k", "1")));
  writer->getNode(gn("/d/brief"), 0, 0, 0, 0)->deleteNode();
  writer->setGlobalVar("G", "1");
  writer->commit();

  ASSERT_EQ(1u, commits.seen.size());
  // Entries come as additions, then modified nodes, then variables. /d/brief leaves no trace
  // because its creation and deletion cancel out within the commit. The variable is reported to
  // commit listeners only; the node listener below has no entry for it.
  EXPECT_EQ("commit; 0 /d/new; 3 /d/o; 9 (G)", commits.seen[0]);
  EXPECT_EQ((std::vector<std::string>{"0 /d/new", "3 /d/o"}), nodes.seen);
  // The writer's own listener sees its commit once, without the node it created and
  // deleted in between.
  ASSERT_EQ(1u, own.seen.size());
  EXPECT_EQ("commit; 0 /d/new; 3 /d/o; 9 (G)", own.seen[0]);
  // The modified node's data is read afresh.
  std::unique_ptr<KovRepoAssoc> data(static_cast<KovRepoObjectNode*>(reader.getNode(gn("/d/o"), 1, 0, 0, 0))->getData());
  EXPECT_EQ("2", str(*data->get(MBasicString("k"))->text));
  EXPECT_EQ("1", str(reader.getGlobalVar("G")));

  // Deletions and renames, as the committer's user sees them.
  nodes.seen.clear();
  writer->getNode(gn("/d/new"), 0, 0, 0, 0)->deleteNode();
  writer->getNode(gn("/d/o"), 0, 0, 0, 0)->renameNode(gn("/d/renamed"));
  writer->commit();
  // The renamed node appears twice, once for the move and once as modified under its new name,
  // though its data was not touched in this commit.
  EXPECT_EQ((std::vector<std::string>{"1 (/d/new)", "2 /d/renamed (/d/o)", "3 /d/renamed"}), nodes.seen);
  EXPECT_EQ(nullptr, reader.nodeCache().get(gn("/d/new")));
}

TEST_F(ClientChangesTest, AFailingListenerOfAnotherClientDoesNotFailTheCommit) {
  // Throws at each event, to show where a listener's exception ends up: it stays away from another
  // client that commits, but comes back to the caller when the listener's own client makes the
  // change.
  struct Thrower : KovRepoListener {
    void onRepoEvent(const KovRepoEvent&) override { throw RepoException("listener failed"); }
  } thrower;
  MemoryClient reader(server, true);
  reader.getNode(gn("/"), 0, 0, 0, 0);
  reader.addListener(gn("/"), &thrower, 1);
  writer->createDirectory(gn("/seen"));
  EXPECT_EQ("none", repoFailure([&] { writer->commit(); }));
  EXPECT_NE(nullptr, reader.nodeCache().get(gn("/seen")));
  // Its own changes still tell it.
  reader.setUser(gn("/reader"));
  EXPECT_EQ("RepoException: listener failed", repoFailure([&] { reader.createDirectory(gn("/own")); }));
}

TEST_F(ClientChangesTest, StaleNotificationsAreIgnoredAndGapsFetchTheSkeleton) {
  MemoryClient reader(server, true);
  reader.getNode(gn("/"), 0, 0, 0, 0);
  const int seen = reader.seenCommit();
  KovRepoCommitData stale(MBasicString("someone"));
  // A notice whose number the reader has already seen must be dropped whole. Were it applied, the
  // deletion listed in it would take /d/o out of the cache.
  stale.setVersion(seen);
  stale.getDeleted().append(reader.nodeCache().get(gn("/d/o"))->id);
  reader.commitNotify(stale);
  EXPECT_NE(nullptr, reader.nodeCache().get(gn("/d/o")));

  // Missed commits: one deletes /d/o, the next adds /late. The reader resynchronises
  // and drops what the missed commit deleted.
  server->muted = true;
  writer->getNode(gn("/d/o"), 0, 0, 0, 0)->deleteNode();
  writer->commit();
  server->muted = false;
  // If the reader stands at commit n, the silent one was n + 1 and the next notice says n + 2.
  // That step of two reveals the gap, and closing it costs exactly one skeleton fetch.
  const int skeletons = server->calls("fetchSkeleton");
  writer->createDirectory(gn("/late"));
  writer->commit();
  EXPECT_EQ(skeletons + 1, server->calls("fetchSkeleton"));
  EXPECT_EQ(nullptr, reader.nodeCache().get(gn("/d/o")));
  EXPECT_NE(nullptr, reader.nodeCache().get(gn("/late")));
  EXPECT_EQ(reader.seenCommit(), server->getCommitCnt());
}

// A client that has read nothing hears of the first commit of an instance that already
// held nodes at commit count 0 (as one loaded from a file may): it loads the instance
// then, or it would never see the nodes that were there before.
TEST_F(ClientChangesTest, TheFirstNoticeToAClientThatReadNothingLoadsTheInstance) {
  // Puts the count back to 0 while /d/o stays, so the writer's next commit is number 1.
  server->setCommitCnt(0);
  MemoryClient reader(server, true);
  writer->createDirectory(gn("/late"));
  writer->commit();
  EXPECT_EQ("none", repoFailure([&] { reader.getNode(gn("/d/o"), 0, 0, 0, 0); }));
  EXPECT_EQ("none", repoFailure([&] { reader.getNode(gn("/late"), 0, 0, 0, 0); }));
  EXPECT_EQ(1, reader.seenCommit());
}

// While a client is busy, another client's commit notice waits in its queue; the busy
// client then takes a back-end answer that already counts that commit. The waiting commit
// must still reach the cache and the node listener once, and the client's commit number
// must match the back-end's.
TEST_F(ClientChangesTest, ACommitNoticeQueuedWhileBusyIsHeardOnceWhateverAnswerComesFirst) {
  struct Case {
    const char* name;
    bool pending;  // the busy client has an uncommitted node
    std::function<void(MemoryClient&)> answer;
  };
  const Case cases[] = {
      {"first read loads the skeleton", false, [](MemoryClient& c) { c.getNode(gn("/d"), 0, 0, 0, 0); }},
      {"own commit", true, [](MemoryClient& c) { c.commit(); }},
      {"rollback", true, [](MemoryClient& c) { c.rollback(); }},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryClient busy(server, true);
    busy.setUser(gn("/busy"));
    EventLog log;
    busy.addListener(gn("/"), &log, 1);
    if (c.pending) busy.createDirectory(gn(("/mine" + std::to_string(round)).c_str()));
    const std::string other = "/other" + std::to_string(round++);

    // The lock is what makes the notice wait: the writer commits on this same thread, and the
    // checks come after unlock, when the queue has been worked off.
    busy.lock();
    writer->createDirectory(gn(other.c_str()));
    writer->commit();
    c.answer(busy);
    busy.unlock();

    EXPECT_NE(nullptr, busy.nodeCache().get(gn(other.c_str())));
    // A count of 0 would mean the answer swallowed the event, 2 that the answer and the queued
    // notice both reported it.
    EXPECT_EQ(1, std::count(log.seen.begin(), log.seen.end(), "0 " + other));
    EXPECT_EQ(server->getCommitCnt(), busy.seenCommit());
  }
}

// A program with several threads switches the library to real mutexes.
TEST_F(ClientChangesTest, TwoClientsCommittingOnTwoThreadsSeeEachOthersWork) {
  // Declared before the two clients, so it is in place when they are built and is destroyed after
  // them.
  ThreadedStrategy threaded;
  MemoryClient first(server, true);
  MemoryClient second(server, true);
  first.setUser(gn("/first"));
  second.setUser(gn("/second"));
  EventLog firstLog;
  EventLog secondLog;
  first.addListener(gn("/"), &firstLog, 1);
  second.addListener(gn("/"), &secondLog, 1);
  const int rounds = 40;
  auto work = [rounds](MemoryClient* client, const char* prefix) {
    for (int i = 0; i < rounds; ++i) {
      const std::string name = std::string("/") + prefix + "/n" + std::to_string(i);
      client->createObject(gn(name.c_str()), ptr(textData("k", prefix)));
      client->commit();
      // Reading keeps the client busy while the other one's notices arrive.
      std::unique_ptr<KovRepoAssoc> data(
          static_cast<KovRepoObjectNode*>(client->getNode(gn(name.c_str()), 1, 0, 0, 0))->getData());
    }
  };
  std::thread one(work, &first, "one");
  std::thread two(work, &second, "two");
  // The threads use plain pointers to the clients and cause writes to the logs, so both must have
  // ended before the caches and logs are read and before the clients go out of scope.
  one.join();
  two.join();
  for (MemoryClient* client : {&first, &second}) {
    for (const char* prefix : {"one", "two"}) {
      for (int i = 0; i < rounds; ++i) {
        const std::string name = std::string("/") + prefix + "/n" + std::to_string(i);
        EXPECT_NE(nullptr, client->nodeCache().get(gn(name.c_str()))) << name;
      }
    }
  }
  // Each saw every one of the other's additions through its node listener, once.
  const std::pair<EventLog*, const char*> views[] = {{&firstLog, "two"}, {&secondLog, "one"}};
  for (const auto& view : views) {
    for (int i = 0; i < rounds; ++i) {
      const std::string event = std::string("0 /") + view.second + "/n" + std::to_string(i);
      EXPECT_EQ(1, std::count(view.first->seen.begin(), view.first->seen.end(), event)) << event;
    }
  }
}

}  // namespace
