// Commit notices reaching remote clients through their bus bridges: the events of another
// client's commit, the commit-number rules, and the bridge's heartbeat watcher.
#include "FactoryFixtures.h"
#include "RepoBusSupport.h"
#include "RepoDataHost.h"
#include "RepoEventLog.h"
#include "RepoTestUtil.h"
#include "KovUtil/NvkQvRequestReplySession.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoEvent.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoNode.h"
#include "repo/KovRepoVersion.h"
#include "repo/MRepoCachedClient.h"
#include "repo/MRepoRemoteClient.h"
#include "repo/Remote.h"
#include "repo/RepoException.h"
#include "repo/ServerBridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

MGlobalName name(const char* path) { return MGlobalName(MBasicString(path)); }

NvkQvRequestReplySession* inprocSession() {
  kovqv_status status = KOVQV_OK;
  return new NvkQvRequestReplySession(&status, "", "", "inproc");
}

void fillInstance(const std::string& folder) {
  makeInstance(folder, "inst");
  std::unique_ptr<KovRepoClient> writer(
      KovRepoFactory::newClient(MBasicString(("localrepo@" + folder + "/inst.dat:userName=admin").c_str())));
  for (const char* dir : {"/cfg", "/cfg/app", "/other"}) writer->createDirectory(name(dir));
  KovRepoAssoc pair;
  pair.append(MBasicString("port"), MBasicString("1"));
  for (const char* object : {"/cfg/app/one", "/cfg/app/two", "/other/z", "/other/far"}) {
    writer->createObject(name(object), &pair);
  }
  writer->commit();
}

MRepoRemoteClient* remoteClient() {
  MRepoRemoteClient* client = new MRepoRemoteClient("com.kovra.repo", inprocSession(), "srv", "inst",
                                                    new KovRepoVersion(MBasicString("5.1.0")), 120000);
  client->setOperationTimeout(5000);
  return client;
}

struct Fixture {
  Fixture() : folder("commit-notice") {
    fillInstance(folder.path);
    RepoDataSettings settings;
    settings.folder = folder.path;
    settings.serverName = "srv";
    server.reset(new InProcessDataServer(settings));
  }
  ~Fixture() { server.reset(); }
  // The requests received since the last call.
  std::vector<std::string> sent() { return fresh(server->received()); }

  TempFolder folder;
  std::unique_ptr<InProcessDataServer> server;
  NewLines fresh;
};

// A cached client committing over a bridge of its own.
struct Writer {
  Writer() {
    ServerBridge* bridge = new ServerBridge("com.kovra.repo", inprocSession(), "srv", "inst");
    bridge->setOperationTimeout(5000);
    client.reset(new MRepoCachedClient(bridge));
    client->setUser(name("writer"));
  }
  std::unique_ptr<MRepoCachedClient> client;
};

bool anyHas(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// Counts the commits it is told of.
class Commits : public KovRepoCommitListener {
 public:
  void onCommit(MList<KovRepoEvent*>&) override { ++count; }
  void onRollback(MList<KovRepoEvent*>&) override {}
  int count = 0;
};

}  // namespace

TEST(RemoteCommitNotices, AnotherClientsCommitReachesEveryListenerInOrder) {
  Fixture f;
  std::unique_ptr<MRepoRemoteClient> first(remoteClient());
  std::unique_ptr<MRepoRemoteClient> second(remoteClient());
  NoticeLog heardFirst, heardSecond;
  for (MRepoRemoteClient* client : {first.get(), second.get()}) {
    // Held: /cfg/app/one and /cfg/app/two; not held: /other/z and /other/far.
    client->getNode(name("/cfg/app/one"), 1, 0, 0, 0);
    client->getNode(name("/cfg/app/two"), 1, 0, 0, 0);
  }
  first->addListener(name("/"), &heardFirst, 1);
  second->addListener(name("/"), &heardSecond, 1);

  Writer writer;
  KovRepoAssoc changed;
  changed.append(MBasicString("port"), MBasicString("2"));
  writer.client->getNode(name("/other/z"), 0, 0, 0, 0)->deleteNode();
  writer.client->getNode(name("/cfg/app/two"), 0, 0, 0, 0)->deleteNode();
  writer.client->createObject(name("/cfg/app/three"), &changed);
  KovRepoObjectNode* one = dynamic_cast<KovRepoObjectNode*>(writer.client->getNode(name("/cfg/app/one"), 1, 0, 0, 0));
  ASSERT_NE(nullptr, one);
  one->setData(changed);
  KovRepoObjectNode* far = dynamic_cast<KovRepoObjectNode*>(writer.client->getNode(name("/other/far"), 1, 0, 0, 0));
  ASSERT_NE(nullptr, far);
  far->setData(changed);
  writer.client->commit();

  // The deleted node not held tells nothing; the modified node not held comes by its name.
  const std::vector<std::string> expected = {"1:/cfg/app/two", "0:/cfg/app/three", "3:/cfg/app/one",
                                             "3:/other/far"};
  EXPECT_EQ(expected, heardFirst.waitFor(expected.size()));
  EXPECT_EQ(expected, heardSecond.waitFor(expected.size()));
  // The new value is read without a restart.
  std::unique_ptr<KovRepoAssoc> data(
      dynamic_cast<KovRepoObjectNode*>(first->getNode(name("/cfg/app/one"), 1, 0, 0, 0))->getData());
  ASSERT_NE(nullptr, data);
  EXPECT_EQ("port=2", str(data->getNth(0)->toString()));
  EXPECT_THROW(first->getNode(name("/cfg/app/two"), 0, 0, 0, 0), NodeNotFoundException);
}

TEST(RemoteCommitNotices, OnlyTheNextCommitNumberIsAppliedAndAGapRefreshesTheCache) {
  Fixture f;
  std::unique_ptr<MRepoRemoteClient> client(remoteClient());
  client->getNode(name("/cfg/app/one"), 1, 0, 0, 0);
  Commits heard;
  client->addCommitListener(heard);
  const MBasicString own = client->getClientId();
  const int start = client->getCommitNumber();
  f.sent();

  struct Case {
    const char* user;  // null: this client
    int step;          // the notice's number less the applied one
    bool told;
    bool refresh;
    int appliedStep;  // the applied number afterwards less the one before
  };
  const Case cases[] = {
      {"other", 1, true, false, 1},  {"other", 0, false, false, 0}, {"other", -1, false, false, 0},
      {"other", 3, false, true, 3},  {nullptr, 1, true, false, 1}, {nullptr, 0, false, false, 0},
      {nullptr, 4, false, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user != nullptr ? c.user : "own") + " step " + std::to_string(c.step));
    const int before = client->getCommitNumber();
    const int heardBefore = heard.count;
    KovRepoCommitData record(c.user != nullptr ? MBasicString(c.user) : own);
    // The applied number is the server's count, one above getCommitNumber.
    record.setVersion(before + 1 + c.step);
    record.getRemVars().append(MBasicString("GONE"));
    client->commitNotify(record);
    EXPECT_EQ(before + c.appliedStep, client->getCommitNumber());
    EXPECT_EQ(heardBefore + (c.told ? 1 : 0), heard.count);
    EXPECT_EQ(c.refresh, anyHas(f.sent(), "op=" + std::to_string(Remote::FETCH_SKELETON)));
  }
  EXPECT_EQ(start + 9, client->getCommitNumber());
}

// A repository exception raised while a notice is applied reaches the caller as the
// plain class with the same text: the derived kind is not handed on.
TEST(RemoteCommitNotices, AFailureWhileApplyingANoticeArrivesAsThePlainClass) {
  Fixture f;
  std::unique_ptr<MRepoRemoteClient> client(remoteClient());
  client->getNode(name("/cfg/app/one"), 1, 0, 0, 0);
  class Refusing : public KovRepoCommitListener {
   public:
    void onCommit(MList<KovRepoEvent*>&) override { throw OperationFailedException("listener gave up"); }
    void onRollback(MList<KovRepoEvent*>&) override {}
  } refusing;
  client->addCommitListener(refusing);
  KovRepoCommitData record(MBasicString("other"));
  record.setVersion(client->getCommitNumber() + 2);
  record.getRemVars().append(MBasicString("GONE"));
  bool caught = false;
  try {
    client->commitNotify(record);
  } catch (const RepoException& e) {
    caught = true;
    EXPECT_TRUE(typeid(e) == typeid(RepoException)) << typeid(e).name();
    EXPECT_EQ("listener gave up", str(e.getMessage()));
    EXPECT_EQ(str(RepoException("listener gave up").toString()), str(e.toString()));
  }
  EXPECT_TRUE(caught);
  // The client's lock was given back: the client still works.
  EXPECT_NE(nullptr, client->getNode(name("/cfg/app/one"), 0, 0, 0, 0));
}

TEST(RemoteCommitNotices, ANodeMovedUnderAParentNotHeldComesWithItsAncestors) {
  Fixture f;
  std::unique_ptr<MRepoRemoteClient> client(remoteClient());
  // Held: /cfg/app/one with its ancestors; /other and below are not.
  client->getNode(name("/cfg/app/one"), 0, 0, 0, 0);
  NoticeLog heard;
  client->addListener(name("/"), &heard, 1);
  Writer writer;
  writer.client->createDirectory(name("/other/deep"));
  writer.client->commit();
  writer.client->getNode(name("/cfg/app/one"), 0, 0, 0, 0)->renameNode(name("/other/deep/moved"));
  writer.client->commit();
  // The rename shows the node where it now is; its record also reports it modified.
  const std::vector<std::string> events = heard.waitFor(3);
  ASSERT_EQ(3u, events.size());
  EXPECT_EQ("2:/other/deep/moved", events[1]);
  EXPECT_EQ("3:/other/deep/moved", events[2]);
  // The new parents came with the node, so the moved node is read from the cache.
  f.sent();
  KovRepoNode* moved = client->getNode(name("/other/deep/moved"), 0, 0, 0, 0);
  ASSERT_NE(nullptr, moved);
  EXPECT_TRUE(f.sent().empty());
}

TEST(RemoteCommitNotices, ARenamedNodeTheServerWillNotShowLeavesTheCacheWithItsSubtree) {
  TempFolder folder("commit-notice-refused");
  // A canned server: the skeleton of /a (dir -1) holding /a/b (dir -2) and its object
  // /a/b/c (3); fetching a node with its parents is refused.
  CannedServer server({"com.kovra.repo.srv.inst.request"}, [](const kovqvMsg* request) {
    int32_t op = 0, context = 0;
    kovqvMsg_GetI32Ex(request, "op", &op, 0);
    kovqvMsg_GetI32Ex(request, "context", &context, 0);
    MQvMsgOwner reply = busMessage({});
    kovqvMsg_AddI32Ex(reply.get(), "context", context, 0);
    if (op == Remote::FETCH_NODE_AND_PARENTS_BY_ID) {
      kovqvMsg_AddStringEx(reply.get(), "errClass", "com.kovra.infra.repository.RepoSecurityNotAuthorizeException", 0);
      kovqvMsg_AddStringEx(reply.get(), "errMsg", "not yours", 0);
    } else if (op == Remote::GET_COMMIT_COUNT) {
      Remote::setReply(reply.get(), 4L);
    } else if (op == Remote::FETCH_NODES_BY_NAME || op == Remote::FETCH_NODE_BY_NAME) {
      MList<Node*> nodes;
      Node a(-1, MBasicString("a"), 0, MBasicString(), 1), b(-2, MBasicString("b"), -1, MBasicString(), 1),
          c(3, MBasicString("c"), -2, MBasicString(), 1);
      nodes.append(&a);
      nodes.append(&b);
      nodes.append(&c);
      Remote::setNodeArrayReply(reply.get(), nodes, 0);
    }
    std::vector<MQvMsgOwner> replies;
    replies.push_back(std::move(reply));
    return replies;
  });
  std::unique_ptr<MRepoRemoteClient> client(remoteClient());
  ASSERT_NE(nullptr, client->getNode(name("/a/b/c"), 0, 0, 0, 0));
  NoticeLog heard;
  client->addListener(name("/"), &heard, 1);
  // /a/b moved under a directory the client does not hold (-9).
  KovRepoCommitData record(MBasicString("other"));
  record.setVersion(5);
  record.getRenamed().append(-2);
  record.getOrigNames().append(MBasicString("/a/b"));
  Node* moved = new Node(-2, MBasicString("b"), -9, MBasicString(), 2);
  record.getModified().append(moved);
  client->commitNotify(record);
  record.deleteNodes();
  EXPECT_EQ(std::vector<std::string>{"2:/a/b"}, heard.now());
  // Neither it nor its object is cached any more: reading either asks the server.
  for (int id : {-2, 3}) {
    const size_t asked = server.requests().size();
    EXPECT_ANY_THROW(client->getNode(id));
    EXPECT_LT(asked, server.requests().size()) << id;
  }
}

namespace {

// The value of /cfg/app/one's "port" as the client reads it.
std::string portOf(MRepoRemoteClient& client) {
  KovRepoObjectNode* node = client.getObjectData(name("/cfg/app/one"), 0, nullptr);
  std::unique_ptr<KovRepoAssocValue> value(node != nullptr ? node->getDataValue(MBasicString("port")) : nullptr);
  return value && value->text != nullptr ? str(*value->text) : std::string();
}

bool caughtUp(MRepoRemoteClient& reader, MRepoRemoteClient& writer) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (reader.getCommitNumber() < writer.getCommitNumber()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace

// A reader that read a node while another client held it locked, and then hears of that
// client's commit, reads the committed value, whether or not the writer signed in under
// the reader's own user name (the writer's lock then carries the reader's user name, as
// the server hands the first client of a user that name as its id).
TEST(RemoteCommitNotices, AReaderSeesTheCommitsOfAWriterThatHeldTheNodeLockedWhenItRead) {
  for (const char* writerUser : {"admin", "writer"}) {
    SCOPED_TRACE(writerUser);
    Fixture f;
    std::unique_ptr<MRepoRemoteClient> reader(remoteClient());
    reader->setUser(name("admin"));
    std::unique_ptr<MRepoRemoteClient> writer(remoteClient());
    writer->setUser(name(writerUser));
    for (int round = 2; round <= 4; ++round) {
      SCOPED_TRACE(round);
      KovRepoObjectNode* node = writer->getObjectData(name("/cfg/app/one"), 0, nullptr);
      ASSERT_NE(nullptr, node);
      node->setDataValue(MBasicString("port"), KovRepoAssocValue(MBasicString(std::to_string(round).c_str())));
      // Read while the writer holds the node locked.
      EXPECT_EQ(std::to_string(round - 1), portOf(*reader));
      writer->commit();
      ASSERT_TRUE(caughtUp(*reader, *writer));
      EXPECT_EQ(std::to_string(round), portOf(*reader));
    }
  }
}
