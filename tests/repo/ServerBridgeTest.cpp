// The bus bridge against our server's data service on the in-process bus: every
// operation's round trip, the routing of reads, time-outs and resends, the renewal of an
// expired statement, and the settings.
#include "FactoryFixtures.h"
#include "RepoBusSupport.h"
#include "RepoDataHost.h"
#include "RepoTestUtil.h"
#include "KovUtil/NvkQvRequestReplySession.h"
#include "repo/CommitInfo.h"
#include "repo/Data.h"
#include "repo/GlobalVar.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoVersion.h"
#include "repo/Node.h"
#include "repo/RepoException.h"
#include "repo/ServerBridge.h"
#include "repo/SkeletonInfo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace {

// Owns a list of node records and the records in it.
struct Nodes {
  explicit Nodes(MList<Node*>* given) : list(given) {}
  ~Nodes() { SkeletonInfo::releaseLists(list, nullptr); }
  MList<Node*>* list;
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    if (list == nullptr) return out;
    for (Node* node : *list) out.push_back(node == nullptr ? "null" : node->getNodeNameStr());
    return out;
  }
};

MList<MBasicString> path(std::initializer_list<const char*> elements) {
  MList<MBasicString> out;
  for (const char* element : elements) out.append(MBasicString(element));
  return out;
}

// A session on the in-process bus with the bridge's reference as its only one.
NvkQvRequestReplySession* inprocSession() {
  kovqv_status status = KOVQV_OK;
  return new NvkQvRequestReplySession(&status, "", "", "inproc");
}

struct Fixture {
  explicit Fixture(RepoDataSettings settings = RepoDataSettings(), const char* user = "/alice")
      : folder("bridge"), client(user) {
    makeInstance(folder.path, "inst");
    settings.folder = folder.path;
    settings.serverName = "srv";
    server.reset(new InProcessDataServer(settings));
    bridge.reset(new ServerBridge("com.kovra.repo", inprocSession(), "srv", "inst"));
    bridge->addClient(client);
    bridge->setOperationTimeout(5000);
  }
  ~Fixture() {
    bridge.reset();
    server.reset();
  }
  // The requests the server received with this text in them.
  std::vector<std::string> receivedWith(const std::string& text) {
    std::vector<std::string> lines;
    for (const std::string& line : server->received()) {
      if (line.find(text) != std::string::npos) lines.push_back(line);
    }
    return lines;
  }

  TempFolder folder;
  BridgeClient client;
  std::unique_ptr<InProcessDataServer> server;
  std::unique_ptr<ServerBridge> bridge;
};

}  // namespace

TEST(ServerBridge, EveryOperationRoundTripsThroughOurServer) {
  Fixture f;
  const MBasicString alice = f.bridge->getClientId("/alice", 3);
  const MBasicString bob = f.bridge->getClientId("/bob", 3);
  ASSERT_FALSE(alice.empty());
  ASSERT_NE(alice, bob);

  // Reservations come back deepest first, locked by the client.
  Nodes dirs(f.bridge->reserveDir(0, path({"a", "b"}), nullptr, alice, nullptr));
  EXPECT_EQ((std::vector<std::string>{"b", "a"}), dirs.names());
  Nodes obj(f.bridge->reserveObj((*dirs.list)[0]->id, path({"cfg"}), nullptr, alice, nullptr));
  ASSERT_EQ(1u, obj.list->size());
  Node* created = (*obj.list)[0];
  EXPECT_EQ(str(alice), str(created->getLocker()));

  // The commit carries the new nodes with their data under "cd".
  KovRepoCommitData record(alice);
  created->data = new Data();
  created->data->append(MBasicString("port"), KovRepoStringData("8080"));
  for (Node* node : *dirs.list) record.getAdded().append(node);
  record.getAdded().append(created);
  record.setVersion(f.bridge->getCommitCnt());
  std::unique_ptr<CommitInfo> committed(f.bridge->commit(record, 0, nullptr));
  ASSERT_NE(nullptr, committed);
  EXPECT_EQ(record.getVersion() + 1, committed->getCommitNumber());
  EXPECT_GT(committed->getLastMod(), 0);
  EXPECT_EQ(committed->getCommitNumber(), f.bridge->getCommitCnt());
  ASSERT_EQ(1u, f.receivedWith("cd={user=").size());

  // Reads by ids, by names (with and without missingAsNull) and by one name.
  MList<int> ids;
  ids.append(created->id);
  Nodes byId(f.bridge->fetchNodes(ids, 1, nullptr));
  ASSERT_EQ(1u, byId.list->size());
  EXPECT_EQ(" port 8080", dataText((*byId.list)[0]->data));
  MGlobalName cfg(MBasicString("/a/b/cfg")), none(MBasicString("/a/none"));
  MList<MGlobalName*> names;
  names.append(&cfg);
  names.append(&none);
  Nodes byNames(f.bridge->fetchNodes(names, 0, 1, nullptr));
  EXPECT_EQ((std::vector<std::string>{"cfg", "null"}), byNames.names());
  EXPECT_EQ("NodeNotFoundException: node does not exist",
            repoFailure([&] { Nodes missing(f.bridge->fetchNodes(names, 0, 0, nullptr)); }));
  Nodes one(f.bridge->fetchNode(cfg, 1, nullptr));
  EXPECT_EQ((std::vector<std::string>{"cfg"}), one.names());
  Nodes withParents(f.bridge->fetchNodeAndParents(created->id, nullptr));
  EXPECT_EQ((std::vector<std::string>{"a", "b", "cfg"}), withParents.names());

  // A lock held by another client names it.
  Nodes locked(f.bridge->lockNode(created->id, 0, alice, nullptr, 0, 0));
  try {
    Nodes refused(f.bridge->lockNode(created->id, 0, bob, nullptr, 0, 0));
    FAIL() << "locked twice";
  } catch (const NodeLockedException& e) {
    EXPECT_EQ(str(alice), str(e.getLocker()));
    EXPECT_EQ("/a/b/cfg", str(e.getNodeName().toString()));
  }
  std::unique_ptr<SkeletonInfo> undone(f.bridge->rollback(alice, nullptr));
  ASSERT_NE(nullptr, undone);
  Nodes relocked(f.bridge->lockNode(created->id, 0, bob, nullptr, 0, 0));
  ASSERT_NE(nullptr, relocked.list);

  // Variables.
  f.bridge->setGlobalVar("PORT", "8080", nullptr, alice);
  EXPECT_EQ("8080", str(f.bridge->getGlobalVar("PORT", alice)));
  EXPECT_EQ("", str(f.bridge->getGlobalVar("NONE", alice)));
  std::unique_ptr<MList<MBasicString>> varNames(f.bridge->getAllGlobalVars(alice));
  ASSERT_NE(nullptr, varNames);
  EXPECT_EQ(1u, varNames->size());
  std::unique_ptr<MList<GlobalVar>> values(f.bridge->getAllGlobalVarVals(alice));
  ASSERT_NE(nullptr, values);
  ASSERT_EQ(1u, values->size());
  EXPECT_EQ("PORT", str((*values)[0].getName()));
  f.bridge->removeGlobalVar("PORT", nullptr, alice);

  std::unique_ptr<SkeletonInfo> skeleton(f.bridge->fetchSkeleton());
  ASSERT_NE(nullptr, skeleton->getNodes());
  EXPECT_EQ(committed->getCommitNumber(), skeleton->getCommitNumber());

  // The client heartbeat goes to the id's heartbeat subject; dropping the id never fails.
  f.bridge->clientHeartbeat(bob);
  EXPECT_EQ(1u, f.receivedWith("com.kovra.repo.srv.inst.heartbeat." + str(bob) + " {HeartbeatUser=").size());
  f.bridge->dropClientId(alice, 3);
  f.bridge->dropClientId("no-such-client", 3);
}

TEST(ServerBridge, ReadsGoToTheReadOnlySubjectOnlyFromRelease322) {
  Fixture f;
  const MBasicString id = f.bridge->getClientId("/alice", 3);
  f.bridge->setServerVersion(2);
  delete f.bridge->fetchSkeleton();
  EXPECT_EQ(1u, f.receivedWith("srv.inst.request {context=2 op=1 ").size());
  f.bridge->setServerVersion(3);
  delete f.bridge->fetchSkeleton();
  f.bridge->setServerVersion(2);
  delete f.bridge->fetchSkeleton();
  EXPECT_EQ(2u, f.receivedWith("srv.inst.RO.request {context=").size());
  KovRepoCommitData empty(id);
  empty.setVersion(f.bridge->getCommitCnt());
  delete f.bridge->commit(empty, 0, nullptr);
  EXPECT_EQ(1u, f.receivedWith("srv.inst.request {context=6 op=6 ").size());
  EXPECT_TRUE(f.bridge->is322Server());
}
