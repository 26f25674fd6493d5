// Changes through the remote client: creating, committing and rolling back against our
// server's data service on the in-process bus (with a second client watching), the
// restoring of a pending transaction after the server resets its clients, canned
// servers for the refusals our server does not make, and repoqvd stopped and started
// again under a client with pending changes.
#include "FactoryFixtures.h"
#include "RepoBusSupport.h"
#include "RepoDataHost.h"
#include "RepoEventLog.h"
#include "RepoTestUtil.h"
#include "KovUtil/NvkQvRequestReplySession.h"
#include "KovUtil/MHeap.h"
#include "repo/CommitInfo.h"
#include "repo/Data.h"
#include "repo/GlobalVar.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoData.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoNode.h"
#include "repo/KovRepoString.h"
#include "repo/KovRepoVersion.h"
#include "repo/model/MRepoNodeImpl.h"
#include "repo/MRepoRemoteClient.h"
#include "repo/Remote.h"
#include "repo/Node.h"
#include "repo/RepoException.h"
#include "repo/SkeletonInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

MGlobalName name(const char* path) { return MGlobalName(MBasicString(path)); }

NvkQvRequestReplySession* inprocSession() {
  kovqv_status status = KOVQV_OK;
  return new NvkQvRequestReplySession(&status, "", "", "inproc");
}

KovRepoAssoc pairOf(const char* key, const char* value) {
  KovRepoAssoc list;
  list.append(MBasicString(key), MBasicString(value));
  return list;
}

// /a (directory) with /a/obj, /d1/x, /d2/y and /o (objects).
void fillInstance(const std::string& folder) {
  makeInstance(folder, "inst");
  std::unique_ptr<KovRepoClient> writer(
      KovRepoFactory::newClient(MBasicString(("localrepo@" + folder + "/inst.dat:userName=admin").c_str())));
  for (const char* dir : {"/a", "/d1", "/d2"}) writer->createDirectory(name(dir));
  KovRepoAssoc port = pairOf("port", "1");
  for (const char* object : {"/a/obj", "/d1/x", "/d2/y", "/o"}) writer->createObject(name(object), &port);
  writer->commit();
}

MRepoRemoteClient* remoteClient(const char* user) {
  MRepoRemoteClient* client = new MRepoRemoteClient("com.kovra.repo", inprocSession(), "srv", "inst",
                                                    new KovRepoVersion(MBasicString("5.1.0")), 120000);
  client->setOperationTimeout(5000);
  if (user != nullptr) client->setUser(name(user));
  return client;
}

struct Fixture {
  explicit Fixture(std::function<bool(int)> resetBefore = nullptr, std::set<int> unknownOps = {})
      : folder("remote-changes") {
    fillInstance(folder.path);
    RepoDataSettings settings;
    settings.folder = folder.path;
    settings.serverName = "srv";
    settings.resetClientsBefore = std::move(resetBefore);
    settings.unknownOps = std::move(unknownOps);
    server.reset(new InProcessDataServer(settings));
    client.reset(remoteClient("admin"));
    client->addListener(name("/"), &heard, 1);
  }
  ~Fixture() {
    client.reset();
    server.reset();
  }
  // The requests received since the last call.
  std::vector<std::string> sent() { return fresh(server->received()); }
  // The ops of the requests received since the last call, in order.
  std::vector<int> ops() {
    std::vector<int> found;
    for (const std::string& line : sent()) {
      const size_t at = line.find("op=");
      found.push_back(at == std::string::npos ? -1 : std::atoi(line.c_str() + at + 3));
    }
    return found;
  }

  TempFolder folder;
  std::unique_ptr<InProcessDataServer> server;
  std::unique_ptr<MRepoRemoteClient> client;
  NoticeLog heard;
  NewLines fresh;
};

std::string pathOf(KovRepoNode* node) { return node != nullptr ? str(node->getName().getPath()) : "null"; }

std::string dataOf(KovRepoNode* node) {
  KovRepoObjectNode* object = dynamic_cast<KovRepoObjectNode*>(node);
  if (object == nullptr) return "no object";
  std::unique_ptr<KovRepoAssoc> data(object->getData());
  if (!data) return "no data";
  std::string text;
  for (int i = 0; i < data->getCount(); ++i) text += str(data->getNth(i)->toString()) + " ";
  return text;
}

bool has(const std::string& line, const std::string& text) { return line.find(text) != std::string::npos; }

// What the commit listeners hear of rollbacks, as "kind:name".
class Rollbacks : public KovRepoCommitListener {
 public:
  void onCommit(MList<KovRepoEvent*>&) override {}
  void onRollback(MList<KovRepoEvent*>& events) override {
    ++count;
    for (KovRepoEvent* event : events) {
      const MGlobalName shown = event->getNode() != nullptr ? event->getNode()->getName() : event->getMissingName();
      kinds.push_back(std::to_string(static_cast<int>(event->getType())) + ":" + str(shown.getPath()));
    }
  }
  int count = 0;
  std::vector<std::string> kinds;
};

// Whether another thread can take the string pool's batch lock now.
bool batchLockIsFree() {
  std::future<void> other = std::async(std::launch::async, [] {
    KovRepoString::batchLock();
    KovRepoString::batchUnlock();
  });
  return other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

}  // namespace

TEST(RemoteClientCreate, ADirectoryReservesItsMissingComponentsInOneRequest) {
  Fixture f;
  f.client->getNode(name("/a"), 0, 0, 0, 0);
  f.sent();
  KovRepoDirNode* made = f.client->createDirectory(name("/a/b/c"));
  EXPECT_EQ("/a/b/c", pathOf(made));
  std::vector<std::string> lines = f.sent();
  std::vector<std::string> reservations;
  for (const std::string& line : lines) {
    if (has(line, "op=" + std::to_string(Remote::RESERVE_DIR) + " ")) reservations.push_back(line);
  }
  ASSERT_EQ(1u, reservations.size());
  EXPECT_TRUE(has(reservations[0], "\"b\"") && has(reservations[0], "\"c\"")) << reservations[0];
  EXPECT_EQ((std::vector<std::string>{"0:/a/b", "0:/a/b/c"}), f.heard.now());

  // Both are cached; the new directory is known to have no children.
  EXPECT_EQ("/a/b", pathOf(f.client->getNode(name("/a/b"), 0, 0, 0, 0)));
  KovRepoNodeIter* children = made->getChildObjects(0, 0);
  EXPECT_FALSE(children->hasNext());
  children->destroy();
  EXPECT_TRUE(f.sent().empty());

  // Refusals before anything is sent.
  KovRepoAssoc port = pairOf("port", "2");
  EXPECT_EQ("NodeExistsException: node already exists", repoFailure([&] { f.client->createDirectory(name("/a/b/c")); }));
  f.client->getNode(name("/a/obj"), 0, 0, 0, 0);
  f.sent();
  EXPECT_TRUE(has(repoFailure([&] { f.client->createObject(name("/a/obj/deeper"), &port); }),
                  "/a/obj/deeper can not be added under non-directory"));
  EXPECT_EQ("OperationFailedException: invalid object data",
            repoFailure([&] { f.client->createObject(name("/a/new"), nullptr); }));
  EXPECT_TRUE(f.sent().empty());

  std::unique_ptr<MRepoRemoteClient> reader(remoteClient(nullptr));
  EXPECT_EQ("NotAllowedException: Read Only client can not modify repository",
            repoFailure([&] { reader->createDirectory(name("/r")); }));
}

TEST(RemoteClientCreate, ReferencesCostOneRequestForAllNamesTheCacheLacks) {
  Fixture f;
  f.client->getNode(name("/a/obj"), 0, 0, 0, 0);
  f.sent();
  KovRepoAssoc refs;
  refs.append(MBasicString("near"), name("/a/obj"));
  refs.append(MBasicString("x"), name("/d1/x"));
  refs.append(MBasicString("y"), name("/d2/y"));
  refs.append(MBasicString("root"), name("/"));
  refs.append(MBasicString("far"), MGlobalName(MBasicString("%%OTHER%%"), MBasicString("/p/q")));
  refs.append(MBasicString("none"), MGlobalName());
  KovRepoNode* made = f.client->createObject(name("/a/refs"), &refs);
  std::vector<int> ops = f.ops();
  EXPECT_EQ(1, std::count(ops.begin(), ops.end(), static_cast<int>(Remote::FETCH_NODES_BY_NAME)));
  EXPECT_EQ(1, std::count(ops.begin(), ops.end(), static_cast<int>(Remote::FETCH_MISSING_PARENTS)));

  // The names are cached with their directories, and the stored ids lead to them.
  EXPECT_EQ("/d1/x", pathOf(f.client->getNode(name("/d1/x"), 0, 0, 0, 0)));
  EXPECT_EQ("/d2", pathOf(f.client->getNode(name("/d2"), 0, 0, 0, 0)));
  EXPECT_TRUE(f.sent().empty());
  const Data* stored = MRepoNodeImpl::recordOf(made)->data;
  ASSERT_NE(nullptr, stored);
  EXPECT_EQ(MRepoNodeImpl::recordOf(f.client->getNode(name("/d2/y"), 0, 0, 0, 0))->id,
            KovRepoInteger::downCast(stored->getValue(MBasicString("y"))->getData())->getAsInt());
  EXPECT_EQ(0, KovRepoInteger::downCast(stored->getValue(MBasicString("root"))->getData())->getAsInt());
  EXPECT_EQ("__REMOTE_REFERENCE__kovcr://%25%25OTHER%25%25/p/q",
            str(KovRepoStringData::downCast(stored->getValue(MBasicString("far"))->getData())->getAsString()));
  EXPECT_NE(nullptr, KovRepoNull::downCast(stored->getValue(MBasicString("none"))->getData()));

  // A reference only the cache could resolve costs nothing.
  KovRepoAssoc cachedOnly;
  cachedOnly.append(MBasicString("x"), name("/d1/x"));
  f.client->createObject(name("/a/cheap"), &cachedOnly);
  ops = f.ops();
  EXPECT_EQ(0, std::count(ops.begin(), ops.end(), static_cast<int>(Remote::FETCH_NODES_BY_NAME)));

  // References that lead nowhere.
  f.client->getNode(name("/o"), 0, 0, 0, 0)->deleteNode();
  struct Case {
    const char* label;
    MGlobalName target;
    const char* expected;
  };
  const Case cases[] = {
      {"deleted here", name("/o"), "NodeRefNotFoundException"},
      {"unknown", name("/nothing/here"), "NodeRefNotFoundException"},
      {"relative", name("a/obj"), "OperationFailedException: Can not use relative path names as references:  a/obj"},
  };
  int n = 0;
  for (const Case& c : cases) {
    KovRepoAssoc bad;
    bad.append(MBasicString("ref"), c.target);
    const std::string target = "/a/bad" + std::to_string(n++);
    const std::string failure = repoFailure([&] { f.client->createObject(name(target.c_str()), &bad); });
    EXPECT_TRUE(has(failure, c.expected)) << c.label << ": " << failure;
  }
}

TEST(RemoteClientCreate, SeveralNamesGoInOneRequestAndComeBackInTheirOrder) {
  Fixture f;
  MGlobalName n1 = name("/a/m1"), n2 = name("/a/m2"), n3 = name("/d1/m3");
  MList<MGlobalName*> names;
  for (MGlobalName* n : {&n1, &n2, &n3}) names.append(n);
  KovRepoAssoc first = pairOf("k", "1"), third = pairOf("k", "3");
  MList<KovRepoAssoc*> data;
  data.append(&first);
  data.append(nullptr);
  data.append(&third);
  f.sent();
  std::unique_ptr<MList<KovRepoObjectNode*>> made(f.client->createObjects(names, data));
  std::vector<int> ops = f.ops();
  EXPECT_EQ(1, std::count(ops.begin(), ops.end(), static_cast<int>(Remote::RESERVE_OBJS)));
  ASSERT_EQ(3u, made->size());
  EXPECT_EQ("/a/m1", pathOf((*made)[0]));
  EXPECT_EQ("/a/m2", pathOf((*made)[1]));
  EXPECT_EQ("/d1/m3", pathOf((*made)[2]));
  EXPECT_EQ("k=1 ", dataOf((*made)[0]));
  EXPECT_EQ(nullptr, MRepoNodeImpl::recordOf((*made)[1])->data);

  MGlobalName d1 = name("/n1"), d2 = name("/n2");
  MList<MGlobalName*> dirs;
  dirs.append(&d1);
  dirs.append(&d2);
  std::unique_ptr<MList<KovRepoDirNode*>> madeDirs(f.client->createDirectories(dirs));
  ASSERT_EQ(2u, madeDirs->size());
  EXPECT_EQ("/n1", pathOf((*madeDirs)[0]));
  EXPECT_EQ("/n2", pathOf((*madeDirs)[1]));
  f.client->commit();

  std::unique_ptr<MRepoRemoteClient> second(remoteClient("second"));
  EXPECT_EQ("k=3 ", dataOf(second->getNode(name("/d1/m3"), 1, 0, 0, 0)));
  EXPECT_EQ("/n2", pathOf(second->getNode(name("/n2"), 0, 0, 0, 0)));
}

TEST(RemoteClientCreate, AServerWithoutBatchReservationsIsAskedNameByName) {
  Fixture f(nullptr, {Remote::RESERVE_DIRS, Remote::RESERVE_OBJS});
  MGlobalName existing = name("/d1"), fresh = name("/nd");
  MList<MGlobalName*> dirs;
  dirs.append(&existing);
  dirs.append(&fresh);
  std::unique_ptr<MList<KovRepoDirNode*>> madeDirs(f.client->createDirectories(dirs));
  ASSERT_EQ(2u, madeDirs->size());
  EXPECT_EQ("/d1", pathOf((*madeDirs)[0])) << "an existing directory is returned";
  EXPECT_EQ("/nd", pathOf((*madeDirs)[1]));

  MGlobalName object = name("/nd/new"), taken = name("/d1/x");
  MList<MGlobalName*> objects;
  objects.append(&object);
  KovRepoAssoc data = pairOf("k", "v");
  MList<KovRepoAssoc*> values;
  values.append(&data);
  std::unique_ptr<MList<KovRepoObjectNode*>> made(f.client->createObjects(objects, values));
  ASSERT_EQ(1u, made->size());
  EXPECT_EQ("k=v ", dataOf((*made)[0]));
  MGlobalName other = name("/nd/other");
  MList<MGlobalName*> withTaken;
  withTaken.append(&other);
  withTaken.append(&taken);
  values.append(&data);
  EXPECT_TRUE(has(repoFailure([&] { f.client->createObjects(withTaken, values); }), "NodeExistsException"));
}

TEST(RemoteClientCommit, TheSecondClientSeesTheCommitAndNothingIsSentWithoutChanges) {
  Fixture f;
  std::unique_ptr<MRepoRemoteClient> second(remoteClient("second"));
  NoticeLog watched;
  second->getNode(name("/a/obj"), 1, 0, 0, 0);
  second->addListener(name("/"), &watched, 1);

  f.sent();
  f.client->commit();  // outside update mode
  EXPECT_TRUE(f.sent().empty());
  f.client->createDirectory(name("/a/b"));
  KovRepoAssoc data = pairOf("port", "9");
  f.client->createObject(name("/a/b/new"), &data);
  dynamic_cast<KovRepoObjectNode*>(f.client->getNode(name("/a/obj"), 1, 0, 0, 0))->setData(data);
  f.client->getNode(name("/o"), 0, 0, 0, 0)->deleteNode();
  f.sent();
  f.client->commit();
  std::vector<int> ops = f.ops();
  EXPECT_EQ(1, std::count(ops.begin(), ops.end(), static_cast<int>(Remote::COMMIT)));
  // The second client, on its own thread, asks the server for the names of the additions
  // before it tells its listener: once the listener has heard, what the server receives
  // next comes from the first client.
  std::vector<std::string> seen = watched.waitFor(3);
  f.sent();
  f.client->commit();
  EXPECT_TRUE(f.sent().empty()) << "nothing is pending";

  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ("0:/a/b", seen[0]);
  EXPECT_EQ("0:/a/b/new", seen[1]);
  EXPECT_EQ("3:/a/obj", seen[2]);
  EXPECT_EQ("port=9 ", dataOf(second->getNode(name("/a/obj"), 1, 0, 0, 0)));
  EXPECT_EQ("port=9 ", dataOf(second->getNode(name("/a/b/new"), 1, 0, 0, 0)));
  EXPECT_TRUE(has(repoFailure([&] { second->getNode(name("/o"), 0, 0, 0, 0); }), "NodeNotFoundException"));
}

// Keeps a clone of each added node it hears of, as a listener holding on to it would.
class KeptAdditions : public KovRepoListener {
 public:
  void onRepoEvent(const KovRepoEvent& event) override {
    if (event.getType() != KovRepoEvent::NODE_ADDED || event.getNode() == nullptr) return;
    std::unique_ptr<KovRepoNode> kept(event.getNode()->clone());
    std::lock_guard<std::mutex> hold(lock);
    names.push_back(std::string(kept->getName().getPath().c_str()) + " " + kept->getRelativeName());
  }
  std::vector<std::string> now() {
    std::lock_guard<std::mutex> hold(lock);
    return names;
  }

 private:
  std::mutex lock;
  std::vector<std::string> names;
};

TEST(RemoteClientCommit, AdditionsUnderDirectoriesAddedInTheSameCommitCarryTheirFullNames) {
  Fixture f;
  std::unique_ptr<MRepoRemoteClient> second(remoteClient("second"));
  second->getNode(name("/a/obj"), 1, 0, 0, 0);
  // Neither /n nor /n/m exists yet, so the second client holds neither.
  NoticeLog onNew, onParent, onAll;
  KeptAdditions kept;
  second->addListener(name("/n/m"), &onNew, 0);
  second->addListener(name("/n"), &onParent, 0);
  second->addListener(name("/"), &onAll, 1);
  second->addListener(name("/"), &kept, 1);

  f.client->createDirectory(name("/n"));
  f.client->createDirectory(name("/n/m"));
  KovRepoAssoc data = pairOf("port", "4");
  f.client->createObject(name("/n/m/new"), &data);
  f.client->createObject(name("/a/b2"), &data);
  f.client->commit();

  EXPECT_EQ((std::vector<std::string>{"0:/n", "0:/n/m", "0:/n/m/new", "0:/a/b2"}), onAll.waitFor(4));
  EXPECT_EQ((std::vector<std::string>{"0:/n/m", "0:/n/m/new"}), onNew.now());
  EXPECT_EQ((std::vector<std::string>{"0:/n", "0:/n/m"}), onParent.now());
  EXPECT_EQ((std::vector<std::string>{"/n n", "/n/m m", "/n/m/new new", "/a/b2 b2"}), kept.now());
  // The events left the cache as it was: the additions are read from the server, and
  // the cached parent lists the new child.
  EXPECT_EQ("port=4 ", dataOf(second->getNode(name("/n/m/new"), 1, 0, 0, 0)));
  std::vector<std::string> listed;
  KovRepoNodeIter* children =
      static_cast<KovRepoDirNode*>(second->getNode(name("/a"), 0, 0, 0, 0))->getChildObjects(0, 0);
  while (children->hasNext()) listed.push_back(pathOf(children->next()));
  children->destroy();
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ((std::vector<std::string>{"/a/b2", "/a/obj"}), listed);
}

TEST(RemoteClientRollback, PendingChangesAreUndoneAndReportedInOrder) {
  Fixture f;
  Rollbacks told;
  f.client->addCommitListener(told);
  KovRepoNode* obj = f.client->getNode(name("/a/obj"), 1, 0, 0, 0);
  KovRepoAssoc data = pairOf("port", "7");
  dynamic_cast<KovRepoObjectNode*>(obj)->setData(data);
  f.client->getNode(name("/o"), 0, 0, 0, 0)->deleteNode();
  f.client->createDirectory(name("/fresh"));
  f.client->rollback();

  EXPECT_EQ(1, told.count);
  EXPECT_EQ((std::vector<std::string>{"6:/o", "5:/fresh", "8:/a/obj"}), told.kinds);
  // The reserved directory is gone, the changed object is the server's again.
  f.sent();
  EXPECT_TRUE(has(repoFailure([&] { f.client->getNode(name("/fresh"), 0, 0, 0, 0); }), "NodeNotFoundException"));
  EXPECT_EQ(nullptr, MRepoNodeImpl::recordOf(obj)->data);
  EXPECT_EQ("port=1 ", dataOf(obj));
  EXPECT_EQ("/o", pathOf(f.client->getNode(name("/o"), 0, 0, 0, 0)));
  f.client->commit();
  std::vector<int> ops = f.ops();
  EXPECT_EQ(0, std::count(ops.begin(), ops.end(), static_cast<int>(Remote::COMMIT)));
}

// ---- client resets --------------------------------------------------------------------------

TEST(RemoteClientReset, APendingTransactionIsRestoredUnderANewIdAndCommitted) {
  std::atomic<bool> resetNext(false);
  Fixture f([&](int op) { return (op == Remote::RESERVE_OBJ || op == Remote::COMMIT) && resetNext.exchange(false); });
  std::unique_ptr<MRepoRemoteClient> second(remoteClient("second"));

  // Added (a directory and an object that refers to it and to a committed node),
  // modified and deleted nodes are pending when the server forgets the client.
  f.client->createDirectory(name("/n"));
  KovRepoAssoc refs;
  refs.append(MBasicString("dir"), name("/n"));
  refs.append(MBasicString("x"), name("/d1/x"));
  f.client->createObject(name("/n/o1"), &refs);
  KovRepoAssoc changed = pairOf("port", "5");
  dynamic_cast<KovRepoObjectNode*>(f.client->getNode(name("/a/obj"), 1, 0, 0, 0))->setData(changed);
  f.client->getNode(name("/o"), 0, 0, 0, 0)->deleteNode();

  const int oldDirId = MRepoNodeImpl::recordOf(f.client->getNode(name("/n"), 0, 0, 0, 0))->id;
  ASSERT_TRUE(batchLockIsFree());
  resetNext = true;
  KovRepoAssoc more = pairOf("k", "v");
  EXPECT_EQ("/n/o2", pathOf(f.client->createObject(name("/n/o2"), &more)));
  EXPECT_TRUE(batchLockIsFree()) << "the reset left the pool's batch lock held";
  // Reserved again under the new id, the directory has a new number and the object's
  // data follows it.
  KovRepoNode* dir = f.client->getNode(name("/n"), 0, 0, 0, 0);
  const int newDirId = MRepoNodeImpl::recordOf(dir)->id;
  EXPECT_NE(oldDirId, newDirId);
  const Data* stored = MRepoNodeImpl::recordOf(f.client->getNode(name("/n/o1"), 0, 0, 0, 0))->data;
  ASSERT_NE(nullptr, stored);
  EXPECT_EQ(newDirId, KovRepoInteger::downCast(stored->getValue(MBasicString("dir"))->getData())->getAsInt());

  // The commit meets a reset too.
  resetNext = true;
  f.client->commit();
  EXPECT_FALSE(resetNext.load());
  EXPECT_EQ("dir=kovcr://inst/n x=kovcr://inst/d1/x ", dataOf(second->getNode(name("/n/o1"), 1, 0, 0, 0)));
  EXPECT_EQ("k=v ", dataOf(second->getNode(name("/n/o2"), 1, 0, 0, 0)));
  EXPECT_EQ("port=5 ", dataOf(second->getNode(name("/a/obj"), 1, 0, 0, 0)));
  EXPECT_TRUE(has(repoFailure([&] { second->getNode(name("/o"), 0, 0, 0, 0); }), "NodeNotFoundException"));
}

TEST(RemoteClientReset, ANodeChangedMeanwhileRollsTheTransactionBack) {
  std::atomic<bool> resetNext(false);
  Fixture f([&](int op) { return op == Remote::GET_CLIENT_ID && resetNext.exchange(false); });
  KovRepoNode* obj = f.client->getNode(name("/a/obj"), 1, 0, 0, 0);
  KovRepoAssoc mine = pairOf("port", "mine");
  dynamic_cast<KovRepoObjectNode*>(obj)->setData(mine);
  f.client->createDirectory(name("/pending"));

  // The server resets every client when another client asks for its id; that client
  // then locks the node and commits its change (a second later: the server keeps times in seconds).
  std::unique_ptr<MRepoRemoteClient> second(remoteClient("second"));
  KovRepoAssoc theirs = pairOf("port", "theirs");
  // The client misses the commit notice.
  f.client->getServer()->removeClient(*f.client);
  resetNext = true;
  dynamic_cast<KovRepoObjectNode*>(second->getNode(name("/a/obj"), 1, 0, 0, 0))->setData(theirs);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  second->commit();
  f.client->getServer()->addClient(*f.client);

  KovRepoAssoc more = pairOf("k", "v");
  EXPECT_TRUE(has(repoFailure([&] { f.client->createObject(name("/a/late"), &more); }), "ClientResetException"));
  EXPECT_TRUE(batchLockIsFree());
  // The pending work is gone; the client reads the server's state.
  EXPECT_TRUE(has(repoFailure([&] { f.client->getNode(name("/pending"), 0, 0, 0, 0); }), "NodeNotFoundException"));
  EXPECT_EQ("port=theirs ", dataOf(f.client->getNode(name("/a/obj"), 1, 0, 0, 0)));
}

// The notice of the other client's commit comes in while the reset waits for this
// client's new id: the node this client changed is locked under the id it just gave up,
// and merging the notice over it would drop the change before the restore could see that
// another client committed the node meanwhile.
TEST(RemoteClientReset, ANoticeAppliedWhileTheResetAwaitsItsNewIdLeavesThePendingChangeToTheRestore) {
  std::atomic<bool> resetNext(false);
  std::atomic<bool> releaseAtId(false);
  std::atomic<bool> applied(false);
  Fixture* fixture = nullptr;
  Fixture f([&](int op) {
    if (op != Remote::GET_CLIENT_ID) return false;
    if (releaseAtId.exchange(false)) {
      const size_t before = fixture->heard.now().size();
      fixture->server->releaseNotices();
      applied = eventually([&] { return fixture->heard.now().size() > before; });
      return false;
    }
    return resetNext.exchange(false);
  });
  fixture = &f;
  KovRepoAssoc mine = pairOf("port", "mine");
  dynamic_cast<KovRepoObjectNode*>(f.client->getNode(name("/a/obj"), 1, 0, 0, 0))->setData(mine);
  f.client->createDirectory(name("/pending"));

  f.server->holdNotices();
  std::unique_ptr<MRepoRemoteClient> second(remoteClient("second"));
  resetNext = true;
  KovRepoAssoc theirs = pairOf("port", "theirs");
  dynamic_cast<KovRepoObjectNode*>(second->getNode(name("/a/obj"), 1, 0, 0, 0))->setData(theirs);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  second->commit();

  releaseAtId = true;
  KovRepoAssoc more = pairOf("k", "v");
  EXPECT_TRUE(has(repoFailure([&] { f.client->createObject(name("/a/late"), &more); }), "ClientResetException"));
  EXPECT_FALSE(releaseAtId.load()) << "the reset did not ask for a new id";
  EXPECT_TRUE(applied.load()) << "the notice was not applied while the reset waited";
  EXPECT_TRUE(batchLockIsFree());
  EXPECT_TRUE(has(repoFailure([&] { f.client->getNode(name("/pending"), 0, 0, 0, 0); }), "NodeNotFoundException"));
  EXPECT_EQ("port=theirs ", dataOf(f.client->getNode(name("/a/obj"), 1, 0, 0, 0)));
}

TEST(RemoteClientReset, FourResetsInARowGiveUp) {
  std::atomic<int> reservations(0);
  Fixture f([&](int op) {
    if (op != Remote::RESERVE_DIR) return false;
    ++reservations;
    return true;
  });
  KovRepoAssoc data = pairOf("k", "v");
  f.client->createObject(name("/first"), &data);
  EXPECT_EQ("RepoException: Encountered unrecoverable client/server communication problem",
            repoFailure([&] { f.client->createDirectory(name("/never")); }));
  EXPECT_EQ(4, reservations.load());
  EXPECT_TRUE(batchLockIsFree());
}

// A restore after a reset and the notices of another client's commits, which the bridge's
// notice thread applies to the same cache meanwhile, take the cache mutex and the string
// pool's batch lock in one order (ThreadSanitizer checks the order on every run; a
// reversed one can hang both threads).
TEST(RemoteClientReset, ARestoreAndCommitNoticesOnAnotherThreadMeetNoDeadlock) {
  std::atomic<bool> resetNext(false);
  Fixture f([&](int op) { return op == Remote::RESERVE_OBJ && resetNext.exchange(false); });
  std::unique_ptr<MRepoRemoteClient> second(remoteClient("second"));
  f.client->createDirectory(name("/n"));
  KovRepoAssoc data = pairOf("k", "v");
  f.client->createObject(name("/n/o1"), &data);
  dynamic_cast<KovRepoObjectNode*>(f.client->getNode(name("/a/obj"), 1, 0, 0, 0))->setData(data);
  second->createDirectory(name("/s"));
  second->commit();

  std::atomic<bool> stop(false);
  std::atomic<int> commits(0);
  std::future<void> committer = std::async(std::launch::async, [&] {
    for (int n = 0; !stop.load() && n < 200; ++n) {
      const std::string path = "/s/k" + std::to_string(n);
      second->createObject(name(path.c_str()), &data);
      second->commit();
      ++commits;
    }
  });
  for (int round = 0; round < 5; ++round) {
    while (commits.load() < round * 3 &&
           committer.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    }
    resetNext = true;
    const std::string path = "/n/r" + std::to_string(round);
    EXPECT_EQ(path, pathOf(f.client->createObject(name(path.c_str()), &data)));
    EXPECT_FALSE(resetNext.load());
  }
  stop = true;
  ASSERT_EQ(std::future_status::ready, committer.wait_for(std::chrono::seconds(60)));
  committer.get();
  EXPECT_TRUE(batchLockIsFree());
  f.client->commit();
  EXPECT_EQ("k=v ", dataOf(second->getNode(name("/n/r4"), 1, 0, 0, 0)));
  EXPECT_EQ("k=v ", dataOf(second->getNode(name("/a/obj"), 1, 0, 0, 0)));
}

// The restore leaves the cache to the notice thread while it waits for the server. Here
// another client commits a node this client has pending, and its notice is applied while
// the restore waits for its first answer: moved out of this client's sight, the node's
// record leaves the cache, or with a directory the records of what this client added in
// it (the restore must not read them after they were freed); changed, the record takes
// the newer time (the restore must not take it for the time its own change was made on).
// Each time the restore is refused and rolled back.
TEST(RemoteClientReset, ANoticeAppliedMidRestoreToAPendingNodeRollsBack) {
  typedef std::function<void(MRepoRemoteClient&)> Work;
  const Work changeObj = [](MRepoRemoteClient& client) {
    KovRepoAssoc mine = pairOf("port", "mine");
    dynamic_cast<KovRepoObjectNode*>(client.getNode(name("/a/obj"), 1, 0, 0, 0))->setData(mine);
  };
  struct Case {
    const char* change;
    Work pending;  // besides /o deleted, whose lock is the restore's first request
    Work commit;   // the other client's
    const char* path;  // where the committed node is afterwards
    const char* data;  // and what it holds
    std::vector<const char*> gone;
  };
  const Case cases[] = {
      {"changed node moved out of sight", changeObj,
       [](MRepoRemoteClient& other) { other.getNode(name("/a/obj"), 0, 0, 0, 0)->renameNode(name("/z/obj")); },
       "/z/obj", "port=1 ", {"/a/obj"}},
      {"changed node changed", changeObj,
       [](MRepoRemoteClient& other) {
         // A second later: the server keeps times in seconds.
         std::this_thread::sleep_for(std::chrono::milliseconds(1100));
         KovRepoAssoc theirs = pairOf("port", "theirs");
         dynamic_cast<KovRepoObjectNode*>(other.getNode(name("/a/obj"), 1, 0, 0, 0))->setData(theirs);
       },
       "/a/obj", "port=theirs ", {}},
      {"directory of an added node moved out of sight",
       [](MRepoRemoteClient& client) {
         KovRepoAssoc data = pairOf("k", "v");
         client.createObject(name("/d1/new"), &data);
       },
       [](MRepoRemoteClient& other) { other.getNode(name("/d1"), 0, 0, 0, 0)->renameNode(name("/z/d1")); },
       "/z/d1/x", "port=1 ", {"/d1/new", "/z/d1/new"}},
      {"deleted node changed", [](MRepoRemoteClient&) {},
       [](MRepoRemoteClient& other) {
         std::this_thread::sleep_for(std::chrono::milliseconds(1100));
         KovRepoAssoc theirs = pairOf("port", "theirs");
         dynamic_cast<KovRepoObjectNode*>(other.getNode(name("/o"), 1, 0, 0, 0))->setData(theirs);
       },
       "/o", "port=theirs ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    std::atomic<bool> resetNext(false);
    std::atomic<bool> inWindow(false);
    std::atomic<bool> appliedInWindow(false);
    std::atomic<bool> hideParents(false);
    Fixture* fixture = nullptr;
    Fixture f([&](int op) {
      if (op == Remote::GET_CLIENT_ID) return resetNext.exchange(false);
      // The restore's first request: the deleted node locked again.
      if (op == Remote::LOCK_NODE_LIST && inWindow.exchange(false)) {
        const size_t before = fixture->heard.now().size();
        fixture->server->releaseNotices();
        appliedInWindow = eventually([&] { return fixture->heard.now().size() > before; });
      }
      return false;
    });
    fixture = &f;
    // The notice thread asks where a moved node went and the names of what was added;
    // the server's dispatcher is busy with the restore's request, so another peer
    // answers, as a server does for nodes the client may not see.
    const std::set<int> hiddenOps = {Remote::FETCH_NODE_AND_PARENTS_BY_ID, Remote::FETCH_NODE_NAMES};
    CannedServer elsewhere({"com.kovra.repo.srv.inst.request"}, [&](const kovqvMsg* request) {
      std::vector<MQvMsgOwner> replies;
      if (!hideParents.load() || hiddenOps.count(Remote::getOp(request)) == 0) return replies;
      MQvMsgOwner reply = busMessage({{"errClass", "com.kovra.infra.repository.NodeNotFoundException"},
                                      {"errMsg", "not yours to see"}});
      kovqvMsg_AddI32Ex(reply.get(), "context", Remote::getContext(request), 0);
      replies.push_back(std::move(reply));
      return replies;
    });

    c.pending(*f.client);
    f.client->getNode(name("/o"), 0, 0, 0, 0)->deleteNode();

    // The server resets every client when another asks for its id; that one then commits.
    // Its notice waits.
    f.server->holdNotices();
    std::unique_ptr<MRepoRemoteClient> second(remoteClient("second"));
    resetNext = true;
    c.commit(*second);
    second->commit();

    f.server->leaveOps(hiddenOps);
    hideParents = true;
    inWindow = true;
    KovRepoAssoc more = pairOf("k", "v");
    EXPECT_TRUE(has(repoFailure([&] { f.client->createObject(name("/a/late"), &more); }), "ClientResetException"));
    EXPECT_FALSE(inWindow.load()) << "the restore did not lock the deleted node again";
    EXPECT_TRUE(appliedInWindow.load()) << "the notice was not applied while the restore waited";
    hideParents = false;
    f.server->leaveOps({});
    EXPECT_TRUE(batchLockIsFree());

    // Rolled back: the deletion and the change are gone, the other client's commit
    // stands, nothing was made twice; a commit now sends nothing of the old transaction.
    f.client->commit();
    std::vector<const char*> gone = c.gone;
    gone.push_back("/a/late");
    for (MRepoRemoteClient* reader : {f.client.get(), second.get()}) {
      EXPECT_EQ(c.data, dataOf(reader->getNode(name(c.path), 1, 0, 0, 0)));
      EXPECT_EQ("/o", pathOf(reader->getNode(name("/o"), 0, 0, 0, 0)));
      for (const char* path : gone) {
        EXPECT_TRUE(has(repoFailure([&] { reader->getNode(name(path), 0, 0, 0, 0); }), "NodeNotFoundException"))
            << path;
      }
    }
  }
}

// The server forgets this client's locks, another client commits a node this client has
// deleted or changed, and its notice comes in before this client learns of the reset:
// the node stays as this client left it (its deletion or change is not silently undone),
// and the restore, finding the node committed since, is refused and rolled back instead of
// deleting or overwriting the other client's change.
TEST(RemoteClientReset, ANodePendingHereAndCommittedByAnotherAfterAResetStaysAsItWasAndRollsBack) {
  struct Case {
    const char* pending;
    bool deletes;
  };
  for (const Case& c : {Case{"deleted", true}, Case{"changed", false}}) {
    SCOPED_TRACE(c.pending);
    std::atomic<bool> resetNext(false);
    Fixture f([&](int op) { return op == Remote::GET_CLIENT_ID && resetNext.exchange(false); });
    KovRepoNode* o = f.client->getNode(name("/o"), 1, 0, 0, 0);
    KovRepoAssoc mine = pairOf("port", "mine");
    if (c.deletes) {
      o->deleteNode();
    } else {
      dynamic_cast<KovRepoObjectNode*>(o)->setData(mine);
    }
    Node* record = MRepoNodeImpl::recordOf(o);
    const int time = record->lastModified;

    std::unique_ptr<MRepoRemoteClient> second(remoteClient("second"));
    resetNext = true;
    // A second later: the server keeps times in seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    KovRepoAssoc theirs = pairOf("port", "theirs");
    dynamic_cast<KovRepoObjectNode*>(second->getNode(name("/o"), 1, 0, 0, 0))->setData(theirs);
    const size_t before = f.heard.now().size();
    second->commit();
    ASSERT_TRUE(eventually([&] { return f.heard.now().size() > before; })) << "the notice did not come";
    EXPECT_EQ(c.deletes ? 1 : 0, record->deleted != 0 ? 1 : 0);
    EXPECT_EQ(time, record->lastModified);
    EXPECT_EQ("admin", str(record->getLocker()));
    if (!c.deletes) {
      EXPECT_EQ("port=mine ", dataOf(o));
    }

    KovRepoAssoc more = pairOf("k", "v");
    EXPECT_TRUE(has(repoFailure([&] { f.client->createObject(name("/a/late"), &more); }), "ClientResetException"));
    EXPECT_TRUE(batchLockIsFree());
    f.client->commit();
    for (MRepoRemoteClient* reader : {f.client.get(), second.get()}) {
      EXPECT_EQ("port=theirs ", dataOf(reader->getNode(name("/o"), 1, 0, 0, 0)));
      EXPECT_TRUE(has(repoFailure([&] { reader->getNode(name("/a/late"), 0, 0, 0, 0); }), "NodeNotFoundException"));
    }
  }
}

// The server lets the locks of a client id that stops beating go to others: the heartbeat
// names the id the client works under from its first id on (not the user name, here
// another client's id), also once a reset had the id handed out again.
TEST(RemoteClientReset, TheHeartbeatNamesTheIdTheClientWorksUnder) {
  std::atomic<bool> resetNext(false);
  Fixture f([&](int op) { return op == Remote::RESERVE_OBJ && resetNext.exchange(false); });
  // Two other clients of the same user take "admin" and "admin-1" first.
  std::unique_ptr<MRepoRemoteClient> first(remoteClient("admin"));
  std::unique_ptr<MRepoRemoteClient> second(remoteClient("admin"));
  KovRepoAssoc data = pairOf("k", "v");
  first->createObject(name("/first"), &data);
  second->createObject(name("/second"), &data);
  f.client->createObject(name("/mine"), &data);
  ASSERT_EQ("admin-2", str(f.client->getUserId()));
  MRepoRemoteClient::HeartbeatThread* heartbeat = f.client->getHeartbeat();
  ASSERT_NE(nullptr, heartbeat);
  EXPECT_EQ("admin-2", str(heartbeat->getClientId()));

  resetNext = true;
  f.client->createObject(name("/later"), &data);
  EXPECT_FALSE(resetNext.load());
  EXPECT_EQ(heartbeat, f.client->getHeartbeat()) << "one heartbeat thread for the client's life";
  EXPECT_EQ(str(f.client->getUserId()), str(heartbeat->getClientId()));

  // What the thread sends each period reaches the server under that id.
  f.sent();
  f.client->getServer()->clientHeartbeat(heartbeat->getClientId());
  std::vector<std::string> beats;
  for (int i = 0; i < 100 && beats.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    beats = f.sent();
  }
  ASSERT_EQ(1u, beats.size());
  EXPECT_TRUE(has(beats[0], ".heartbeat.admin-2 {HeartbeatUser=\"admin-2\"}")) << beats[0];
  f.client->commit();
}

// ---- canned servers: refusals and server releases ------------------------------------------------

namespace {

// A server on the in-process bus that reserves every object as /x (id 5) under the client
// id "cid" and answers the other operations of a commit or rollback; refuse says which
// requests (by op and how many of that op so far) it refuses, with which exception.
struct CannedRepo {
  typedef std::function<const char*(int op, int count)> Refuse;
  // With freshIds every id after the first is another: "cid-2", "cid-3", ...
  explicit CannedRepo(Refuse refuse, bool freshIds = false)
      : server({"com.kovra.repo.srv.inst.request"}, [this, refuse, freshIds](const kovqvMsg* request) {
          const int op = Remote::getOp(request);
          const int count = ++counts[op];
          MQvMsgOwner reply = busMessage({});
          kovqvMsg_AddI32Ex(reply.get(), "context", Remote::getContext(request), 0);
          const char* refusal = refuse(op, count);
          if (refusal != nullptr) {
            kovqvMsg_AddStringEx(reply.get(), "errClass", (std::string("com.kovra.infra.repository.") + refusal).c_str(), 0);
            kovqvMsg_AddStringEx(reply.get(), "errMsg", "refused by the test", 0);
          } else if (op == Remote::GET_CLIENT_ID) {
            const std::string id = freshIds && count > 1 ? "cid-" + std::to_string(count) : "cid";
            Remote::setReply(reply.get(), MBasicString(id.c_str()));
          } else if (op == Remote::GET_ALL_GLOBAL_VAR_VALS) {
            // A variable another client holds, its holder under the name readers take.
            MQvMsgOwner list = busMessage({});
            MQvMsgOwner held = busMessage({{"name", "HELD"}, {"value", "1"}, {"locker", "other"}});
            kovqvMsg_AddMsgEx(list.get(), "g", held.get(), 0);
            kovqvMsg_AddMsgEx(reply.get(), Remote::REPLY, list.get(), 0);
          } else if (op == Remote::GET_COMMIT_COUNT) {
            Remote::setReply(reply.get(), 1L);
          } else if (op == Remote::RESERVE_OBJ) {
            Node made(5, MBasicString("x"), 0, MBasicString("cid"), 0);
            MList<Node*> list;
            list.append(&made);
            Remote::setNodeArrayReply(reply.get(), list, 0);
          } else if (op == Remote::COMMIT) {
            Remote::setReply(reply.get(), CommitInfo(2, 1700000000L, MHeapNew<MList<Node*>>(), MHeapNew<MList<GlobalVar>>()));
          } else if (op == Remote::ROLLBACK) {
            Remote::setReply(reply.get(), SkeletonInfo(1, MHeapNew<MList<Node*>>(), MHeapNew<MList<GlobalVar>>()));
          }
          std::vector<MQvMsgOwner> replies;
          replies.push_back(std::move(reply));
          return replies;
        }) {}
  // The requests of that op received so far.
  std::vector<std::string> of(int op) {
    std::vector<std::string> lines;
    for (const std::string& line : server.requests()) {
      if (has(line, "op=" + std::to_string(op) + " ") || has(line, "op=" + std::to_string(op) + "}")) lines.push_back(line);
    }
    return lines;
  }
  std::map<int, int> counts;  // the dispatcher thread's only
  CannedServer server;
};

MRepoRemoteClient* cannedClient(const char* version, MList<GlobalVar>& variables) {
  MRepoRemoteClient* client = new MRepoRemoteClient("com.kovra.repo", inprocSession(), "srv", "inst",
                                                    new KovRepoVersion(MBasicString(version)), &variables);
  client->setOperationTimeout(5000);
  client->setUser(name("admin"));
  return client;
}

}  // namespace

TEST(RemoteClientCommit, ARefusedCommitArrivesPlainAndTheNextSendsTheSameChanges) {
  CannedRepo repo([](int op, int count) { return op == Remote::COMMIT && count == 1 ? "NodeLockedException" : nullptr; });
  MList<GlobalVar> variables;
  std::unique_ptr<MRepoRemoteClient> client(cannedClient("5.1.0", variables));
  KovRepoAssoc data = pairOf("k", "v");
  client->createObject(name("/x"), &data);
  // The server's NodeLockedException reaches the caller as a plain RepoException.
  EXPECT_EQ("RepoException: ", repoFailure([&] { client->commit(); }).substr(0, 15));
  client->commit();
  std::vector<std::string> commits = repo.of(Remote::COMMIT);
  ASSERT_EQ(2u, commits.size());
  const auto record = [](const std::string& line) { return line.substr(line.find("cd=")); };
  EXPECT_EQ(record(commits[0]).substr(0, 200), record(commits[1]).substr(0, 200));
}

TEST(RemoteClientCommit, ServersUpTo422HaveTheCommittedObjectsLockedAgain) {
  struct Case {
    const char* version;
    size_t relocks;
  };
  for (const Case& c : {Case{"4.2.2", 1}, Case{"4.2.2_V1", 0}, Case{"4.3.0", 0}, Case{"4.1.0", 1}}) {
    CannedRepo repo([](int, int) -> const char* { return nullptr; });
    MList<GlobalVar> variables;
    std::unique_ptr<MRepoRemoteClient> client(cannedClient(c.version, variables));
    KovRepoAssoc data = pairOf("k", "v");
    KovRepoNode* made = client->createObject(name("/x"), &data);
    client->commit(static_cast<unsigned char>(1));
    std::vector<std::string> commits = repo.of(Remote::COMMIT);
    ASSERT_EQ(1u, commits.size()) << c.version;
    EXPECT_TRUE(has(commits[0], "holdLockOnNodes=1") || has(commits[0], "holdLockOnNodes=true")) << commits[0];
    EXPECT_EQ(c.relocks, repo.of(Remote::LOCK_NODE_LIST).size()) << c.version;
    EXPECT_EQ("cid", str(MRepoNodeImpl::recordOf(made)->getLocker())) << c.version;
  }
}

TEST(RemoteClientRollback, ARefusedRollbackStillTellsTheListenersAndClosesUpdateMode) {
  CannedRepo repo([](int op, int) { return op == Remote::ROLLBACK ? "RepoException" : nullptr; });
  MList<GlobalVar> variables;
  std::unique_ptr<MRepoRemoteClient> client(cannedClient("5.1.0", variables));
  Rollbacks told;
  client->addCommitListener(told);
  KovRepoAssoc data = pairOf("k", "v");
  client->createObject(name("/x"), &data);
  client->rollback();
  EXPECT_EQ(1, told.count);
  EXPECT_EQ((std::vector<std::string>{"5:/x"}), told.kinds);
  EXPECT_EQ(1u, repo.of(Remote::GET_CLIENT_ID).size());
  client->createObject(name("/x"), &data);
  EXPECT_EQ(2u, repo.of(Remote::GET_CLIENT_ID).size()) << "update mode opens again with a new id";
}

// ---- our server program stopped and started again --------------------------------------------

TEST(RemoteClientReset, AServerStartedAgainHasThePendingWorkRestoredUnderANewId) {
  useNamedDaemons();
  NatsTestServer nats;
  ASSERT_TRUE(nats.ok()) << nats.error();
  TempFolder folder("remote-restart");
  fillInstance(folder.path);
  std::unique_ptr<RepoQvdProcess> server(new RepoQvdProcess(nats.url(), folder.path, "srv"));
  ASSERT_TRUE(server->ok()) << server->error();
  MList<GlobalVar> variables;
  const auto busClient = [&](const char* user) {
    kovqv_status status = KOVQV_OK;
    MRepoRemoteClient* client =
        new MRepoRemoteClient("com.kovra.repo", new NvkQvRequestReplySession(&status, "", "", nats.url().c_str()), "srv",
                              "inst", new KovRepoVersion(MBasicString("5.1.0")), &variables);
    client->setOperationTimeout(10000);
    client->setUser(name(user));
    return client;
  };
  std::unique_ptr<MRepoRemoteClient> client(busClient("admin"));
  client->createDirectory(name("/n"));
  KovRepoAssoc changed = pairOf("port", "8");
  dynamic_cast<KovRepoObjectNode*>(client->getNode(name("/a/obj"), 1, 0, 0, 0))->setData(changed);
  client->getNode(name("/o"), 0, 0, 0, 0)->deleteNode();

  server.reset(new RepoQvdProcess(nats.url(), folder.path, "srv"));
  ASSERT_TRUE(server->ok()) << server->error();
  KovRepoAssoc more = pairOf("k", "v");
  EXPECT_EQ("/n/p", pathOf(client->createObject(name("/n/p"), &more)));
  client->commit();

  std::unique_ptr<MRepoRemoteClient> second(busClient("second"));
  EXPECT_EQ("k=v ", dataOf(second->getNode(name("/n/p"), 1, 0, 0, 0)));
  EXPECT_EQ("port=8 ", dataOf(second->getNode(name("/a/obj"), 1, 0, 0, 0)));
  EXPECT_TRUE(has(repoFailure([&] { second->getNode(name("/o"), 0, 0, 0, 0); }), "NodeNotFoundException"));
}

// ---- locking, renaming, deleting and variables ------------------------------------------------------

TEST(RemoteClientLock, LocksAreTakenOnceAndAHolderIsNamed) {
  Fixture f;
  KovRepoNode* dir = f.client->getNode(name("/d1"), 0, 0, 0, 0);
  MRepoNodeImpl* record = MRepoNodeImpl::recordOf(dir);
  f.sent();
  delete f.client->lockNode(*record, 0);
  std::vector<std::string> lines = f.sent();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(has(lines.back(), "op=" + std::to_string(Remote::LOCK_NODE) + " ")) << lines.back();
  EXPECT_TRUE(has(lines.back(), "lockDirs=1") || has(lines.back(), "lockDirs=true")) << lines.back();
  EXPECT_EQ(str(f.client->getUserId()), str(record->getLocker()));
  delete f.client->lockNode(*record, 0);
  EXPECT_TRUE(f.sent().empty()) << "already held";

  std::unique_ptr<MRepoRemoteClient> second(remoteClient("second"));
  const std::string refused =
      repoFailure([&] { second->getNode(name("/d1"), 0, 0, 0, 1); });
  EXPECT_TRUE(has(refused, "NodeLockedException") && has(refused, "/d1")) << refused;
}

TEST(RemoteClientLock, AResetDuringALockIsMendedOnceOnly) {
  for (int refusals : {1, 2}) {
    CannedRepo repo([refusals](int op, int count) {
      return op == Remote::LOCK_NODE && count <= refusals ? "ClientResetException" : nullptr;
    });
    MList<GlobalVar> variables;
    std::unique_ptr<MRepoRemoteClient> client(cannedClient("5.1.0", variables));
    KovRepoAssoc data = pairOf("k", "v");
    KovRepoNode* made = client->createObject(name("/x"), &data);
    const std::string outcome = repoFailure([&] { delete client->lockNode(*MRepoNodeImpl::recordOf(made), 1); });
    EXPECT_EQ(refusals == 1 ? "none" : "ClientResetException: refused by the test", outcome);
    EXPECT_EQ(2u, repo.of(Remote::LOCK_NODE).size());
  }
}

TEST(RemoteClientReset, AfterAResetTheHeartbeatNamesTheNewId) {
  CannedRepo repo([](int op, int count) { return op == Remote::LOCK_NODE && count == 1 ? "ClientResetException" : nullptr; },
                  true);
  MList<GlobalVar> variables;
  std::unique_ptr<MRepoRemoteClient> client(cannedClient("5.1.0", variables));
  KovRepoAssoc data = pairOf("k", "v");
  KovRepoNode* made = client->createObject(name("/x"), &data);
  ASSERT_NE(nullptr, client->getHeartbeat());
  EXPECT_EQ("cid", str(client->getHeartbeat()->getClientId()));
  delete client->lockNode(*MRepoNodeImpl::recordOf(made), 1);
  EXPECT_EQ("cid-2", str(client->getUserId()));
  EXPECT_EQ("cid-2", str(client->getHeartbeat()->getClientId()));
}

TEST(RemoteClientRename, ANodeMovesAtOnceAndTheServerLearnsItAtCommit) {
  Fixture f;
  f.client->getNode(name("/a"), 0, 0, 0, 0);
  KovRepoNode* d1 = f.client->getNode(name("/d1"), 0, 0, 0, 0);
  f.sent();
  d1->renameNode(name("/a/c/d1"));
  EXPECT_EQ("/a/c/d1", pathOf(d1));
  EXPECT_EQ((std::vector<std::string>{"0:/a/c", "2:/a/c/d1", "3:/a/c/d1"}), f.heard.now());
  std::vector<std::string> lines = f.sent();
  bool reserved = false;
  for (const std::string& line : lines) {
    reserved = reserved || (has(line, "op=" + std::to_string(Remote::RESERVE_DIR) + " ") && has(line, "\"c\"") &&
                            has(line, "\"d1\""));
  }
  EXPECT_TRUE(reserved);
  // The server still knows the subtree by its former name.
  EXPECT_EQ("/a/c/d1/x", pathOf(f.client->getNode(name("/a/c/d1/x"), 0, 0, 0, 0)));
  lines = f.sent();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(has(lines[0], "/d1/x")) << lines[0];
  EXPECT_TRUE(has(repoFailure([&] { f.client->getNode(name("/d1"), 0, 0, 0, 0); }), "NodeNotFoundException"));

  // Within one directory, twice: the first record stays.
  KovRepoNode* y = f.client->getNode(name("/d2/y"), 0, 0, 0, 0);
  y->renameNode(name("/d2/y2"));
  y->renameNode(name("/d2/y3"));
  // The server still has the node under its former name, which this client knows by another.
  KovRepoAssoc stale;
  stale.append(MBasicString("ref"), name("/d2/y"));
  EXPECT_TRUE(has(repoFailure([&] { f.client->createObject(name("/a/stale"), &stale); }), "NodeRefNotFoundException"));
  f.sent();
  f.client->commit();
  std::string commit;
  for (const std::string& line : f.sent()) {
    if (has(line, "op=" + std::to_string(Remote::COMMIT) + " ")) commit = line;
  }
  EXPECT_TRUE(has(commit, "\"/d1\"") && has(commit, "\"/d2/y\"") && !has(commit, "/d2/y2")) << commit;
  EXPECT_TRUE(has(commit, "\"true\"") && has(commit, "\"false\"")) << commit;

  std::unique_ptr<MRepoRemoteClient> second(remoteClient("second"));
  EXPECT_EQ("port=1 ", dataOf(second->getNode(name("/a/c/d1/x"), 1, 0, 0, 0)));
  EXPECT_EQ("port=1 ", dataOf(second->getNode(name("/d2/y3"), 1, 0, 0, 0)));
  EXPECT_TRUE(has(repoFailure([&] { second->getNode(name("/d1"), 0, 0, 0, 0); }), "NodeNotFoundException"));
}

TEST(RemoteClientRename, RefusalsOfRenamesAndDeletions) {
  Fixture f;
  KovRepoNode* root = f.client->getNode(name("/"), 0, 0, 0, 0);
  KovRepoNode* a = f.client->getNode(name("/a"), 0, 0, 0, 0);
  EXPECT_EQ("NotAllowedException: you cannot rename the root", repoFailure([&] { root->renameNode(name("/r")); }));
  EXPECT_EQ("NotAllowedException: you can not rename a node to a descendent of itself",
            repoFailure([&] { a->renameNode(name("/a/b")); }));
  EXPECT_EQ(str(f.client->getUserId()), str(MRepoNodeImpl::recordOf(a)->getLocker())) << "the node stays locked";
  EXPECT_EQ("NotAllowedException: you cannot delete the root", repoFailure([&] { root->deleteNode(); }));

  KovRepoNode* o = f.client->getNode(name("/o"), 0, 0, 0, 0);
  o->deleteNode();
  f.sent();
  EXPECT_EQ("NotAllowedException: Trying to delete an already deleted node",
            repoFailure([&] { f.client->deleteNode(*MRepoNodeImpl::recordOf(o)); }));
  EXPECT_TRUE(f.sent().empty());
  MRepoNodeImpl* x = MRepoNodeImpl::recordOf(f.client->getNode(name("/d1/x"), 0, 0, 0, 0));
  x->setValid(0);
  EXPECT_EQ("NotAllowedException: Trying to delete invalid node", repoFailure([&] { f.client->deleteNode(*x); }));
  x->setValid(1);
}

TEST(RemoteClientDelete, APartlyCachedSubtreeIsReportedNodeByNodeAndGoesAtCommit) {
  Fixture f;
  f.client->createDirectory(name("/d1/sub"));
  f.client->commit();
  std::unique_ptr<MRepoRemoteClient> fresh(remoteClient("admin2"));
  NoticeLog told;
  fresh->addListener(name("/"), &told, 1);
  KovRepoNode* d1 = fresh->getNode(name("/d1"), 0, 0, 0, 0);  // its children are not cached
  d1->deleteNode();
  std::vector<std::string> events = told.now();
  ASSERT_EQ(3u, events.size());
  EXPECT_EQ("1:/d1", events.back()) << "the last first";
  std::sort(events.begin(), events.end());
  EXPECT_EQ((std::vector<std::string>{"1:/d1", "1:/d1/sub", "1:/d1/x"}), events);
  fresh->commit();

  std::unique_ptr<MRepoRemoteClient> second(remoteClient("second"));
  for (const char* gone : {"/d1", "/d1/x", "/d1/sub"}) {
    EXPECT_TRUE(has(repoFailure([&] { second->getNode(name(gone), 0, 0, 0, 0); }), "NodeNotFoundException")) << gone;
  }
}

TEST(RemoteClientVariables, GlobalVariablesAreChangedUnderAServerLock) {
  Fixture f;
  std::unique_ptr<MList<MBasicString>> known(f.client->getAllGlobalVars());
  std::unique_ptr<MRepoRemoteClient> second(remoteClient("second"));
  second->setGlobalVar("NEWV", "1");
  f.sent();
  EXPECT_TRUE(has(repoFailure([&] { f.client->getGlobalVar("NEWV"); }), "VariableNotFoundException"));
  EXPECT_TRUE(f.sent().empty()) << "the cache holds every variable";
  second->commit();
  EXPECT_TRUE(eventually([&] { return repoFailure([&] { f.client->getGlobalVar("NEWV"); }) == "none"; }));
  EXPECT_EQ("1", str(f.client->getGlobalVar("NEWV")));

  f.client->setGlobalVar("%%PCT%%", "p");
  EXPECT_EQ("p", str(f.client->getGlobalVar("PCT")));
  f.sent();
  EXPECT_TRUE(has(repoFailure([&] { f.client->setGlobalVar("A B", "x"); }), "NotAllowedException"));
  f.client->removeGlobalVar("NOSUCH");
  EXPECT_TRUE(f.sent().empty());

  second->setGlobalVar("NEWV", "2");
  const std::string held = repoFailure([&] { f.client->setGlobalVar("NEWV", "3"); });
  EXPECT_TRUE(has(held, "NodeLockedException") && has(held, "NEWV")) << held;
  second->rollback();

  f.client->removeGlobalVar("PCT");
  std::unique_ptr<MList<MBasicString>> names(f.client->getAllGlobalVars());
  for (const MBasicString& n : *names) EXPECT_NE("PCT", str(n));
  f.client->commit();
  EXPECT_TRUE(has(repoFailure([&] { second->getGlobalVar("PCT"); }), "VariableNotFoundException"));

  // Client variables never reach the server.
  f.sent();
  f.client->setClientVar("MINE", "m");
  EXPECT_EQ("m", str(f.client->getClientVar("MINE")));
  f.client->removeClientVar("MINE");
  EXPECT_TRUE(has(repoFailure([&] { f.client->getClientVar("MINE"); }), "VariableNotFoundException"));
  EXPECT_TRUE(f.sent().empty());
}

TEST(RemoteClientVariables, AVariableAnotherClientHoldsIsRefusedBeforeAnythingIsSent) {
  CannedRepo repo([](int, int) -> const char* { return nullptr; });
  MRepoRemoteClient client("com.kovra.repo", inprocSession(), "srv", "inst", new KovRepoVersion(MBasicString("5.1.0")),
                           120000);
  client.setOperationTimeout(5000);
  client.setUser(name("admin"));
  EXPECT_EQ("1", str(client.getGlobalVar("HELD")));
  EXPECT_EQ("NodeLockedException: kovcr:Global Variable HELD node is locked by user other",
            repoFailure([&] { client.setGlobalVar("HELD", "2"); }));
  EXPECT_TRUE(repo.of(Remote::LOCK_GLOBAL_VAR).empty());
}

TEST(RemoteClientVariables, AServerOfRelease3HasNoGlobalVariablesToChange) {
  CannedRepo repo([](int, int) -> const char* { return nullptr; });
  MList<GlobalVar> variables;
  std::unique_ptr<MRepoRemoteClient> client(cannedClient("3.2.0", variables));
  EXPECT_EQ("NotAllowedException: Not allowed to set global var when the server is a 3.x server",
            repoFailure([&] { client->setGlobalVar("V", "1"); }));
  EXPECT_EQ("NotAllowedException: Not allowed to remove global var when the server is a 3.x server",
            repoFailure([&] { client->removeGlobalVar("V"); }));
}
