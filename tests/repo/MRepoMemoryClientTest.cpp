// The local-instance client: it wraps the back-end's live records in handles of its own
// and never frees or changes them, and it runs the cached client in its local mode.
#include "ClientFixtures.h"
#include "RepoTestUtil.h"
#include "repo/FileRepoServer.h"
#include "repo/KovRepoInstanceInfo.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// What a record holds, as text.
std::string recordText(const Node& r) {
  std::string text = std::to_string(r.id) + ":" + str(MBasicString(r.getNodeNameStr())) + ":" +
                     std::to_string(r.parentId) + ":" + str(r.getLocker()) + ":" + std::to_string(r.lastModified);
  if (r.data != nullptr) text += "=" + dataText(r.data);
  return text;
}

// Every record of the server's cache by address, with its class and contents.
std::map<const Node*, std::string> snapshot(CachedRepoServer& server) {
  std::map<const Node*, std::string> records;
  MRepoNodeCache& cache = server.getCache();
  for (int i = 0; i < cache.size(); ++i) {
    const Node* r = cache.getByIndex(i);
    records[r] = std::to_string(r->getClassId()) + " " + recordText(*r);
  }
  return records;
}

// /d/o and /d/p committed by a writer that has gone.
class MemoryClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = new TestServer("inst");
    MemoryClient writer(server, true);
    writer.setUser(gn("/writer"));
    writer.createObject(gn("/d/o"), ptr(textData("k", "v")));
    writer.createObject(gn("/d/p"), ptr(textData("k", "w")));
    writer.commit();
  }
  void TearDown() override { delete server; }

  TestServer* server = nullptr;
};

TEST_F(MemoryClientTest, TheServerStoresPlainRecordsThatClientsOnlyRead) {
  // What a client committed lives on in the server as plain records, not client handles.
  const std::map<const Node*, std::string> before = snapshot(*server);
  for (const auto& r : before) EXPECT_EQ('1', r.second[0]) << r.second;

  MemoryClient* client = new MemoryClient(server, true);
  EXPECT_EQ(0, client->getCommitNumber());
  // The skeleton: a handle per committed record, with its identity and no data yet.
  MRepoNodeCache& cache = client->nodeCache();
  int handles = 0;
  for (int i = 0; i < cache.size(); ++i) {
    const Node* mine = cache.getByIndex(i);
    if (mine->id == 0) continue;  // the root is the cache's own
    const Node* theirs = server->getCache().get(mine->id, 0);
    ASSERT_NE(nullptr, theirs) << mine->id;
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(mine->isDirectory() ? MRepoDir::classId() : MRepoObj::classId(), mine->getClassId());
    EXPECT_EQ(nullptr, mine->data);
    Node plain(theirs->id, MBasicString(theirs->getNodeNameStr()), theirs->parentId, theirs->getLocker(),
               theirs->lastModified);
    EXPECT_EQ(recordText(plain), recordText(*mine));
    ++handles;
  }
  EXPECT_EQ(static_cast<int>(before.size()) - 1, handles);

  // Reading data and editing it through the client leaves the server's records alone.
  client->setUser(gn("/editor"));
  KovRepoObjectNode* object = client->getObjectData(gn("/d/o"), 0, nullptr);
  ASSERT_NE(nullptr, object);
  object->setData(textData("k", "changed"));
  client->createObject(gn("/d/new"), ptr(textData("n", "1")));
  client->getNode(gn("/d"), 1, 1, 0, 0);
  std::map<const Node*, std::string> during = snapshot(*server);
  for (const auto& r : before) {
    ASSERT_EQ(1u, during.count(r.first));
    // Reservations and locks are the server's own business; the data stays.
    const size_t data = r.second.find('=');
    if (data != std::string::npos) {
      EXPECT_NE(std::string::npos, during[r.first].find(r.second.substr(data)));
    }
  }

  client->commit();
  const Node* stored = server->getCache().get(gn("/d/o"));
  ASSERT_NE(nullptr, stored);
  EXPECT_EQ(Node::classId(), stored->getClassId());
  EXPECT_NE(std::string::npos, recordText(*stored).find("changed")) << recordText(*stored);
  for (const auto& r : snapshot(*server)) EXPECT_EQ('1', r.second[0]) << r.second;

  // The client goes, with its handles; the server's records are intact and readable.
  const std::map<const Node*, std::string> afterCommit = snapshot(*server);
  delete client;
  EXPECT_EQ(afterCommit, snapshot(*server));
  MemoryClient reader(server, true);
  std::unique_ptr<KovRepoAssoc> data(reader.getObjectData(gn("/d/o"), 0, nullptr)->getData());
  EXPECT_EQ("changed", str(*data->get(MBasicString("k"))->text));
}

TEST_F(MemoryClientTest, WrappingLeavesEveryRecordToTheServer) {
  MemoryClient client(server, true);
  EXPECT_EQ(nullptr, client.wrapNode(nullptr));

  const std::map<const Node*, std::string> before = snapshot(*server);
  MList<int> ids;
  for (const auto& r : before) {
    if (r.first->id != 0) ids.append(r.first->id);
  }
  std::unique_ptr<MList<Node*>> records(server->fetchNodes(ids, 1, nullptr));
  ASSERT_EQ(ids.size(), records->size());
  std::vector<const Node*> originals;
  for (MList<Node*>::iterator it = records->begin(); it != records->end(); ++it) originals.push_back(*it);
  MList<Node*>& wrapped = client.wrapNodes(*records);
  EXPECT_EQ(records.get(), &wrapped);
  size_t k = 0;
  for (MList<Node*>::iterator it = records->begin(); it != records->end(); ++it, ++k) {
    EXPECT_NE(originals[k], *it);
    EXPECT_EQ(originals[k]->id, (*it)->id);
    // An object handle carries a copy of the data, not the record's own.
    if (!(*it)->isDirectory()) {
      ASSERT_NE(nullptr, (*it)->data);
      EXPECT_NE(originals[k]->data, (*it)->data);
      EXPECT_EQ(dataText(originals[k]->data), dataText((*it)->data));
    }
    Node* one = client.wrapNode(const_cast<Node*>(originals[k]));
    EXPECT_EQ(originals[k]->id, one->id);
    delete one;
    delete *it;
  }
  EXPECT_EQ(before, snapshot(*server));
}

TEST_F(MemoryClientTest, GlobalVariablesMayBeChangedThroughIt) {
  {
    MemoryClient client(server, true);
    client.setUser(gn("/u"));
    client.setGlobalVar("A", "1");
    client.setGlobalVar("B", "2");
    client.commit();
    client.removeGlobalVar("B");
    client.commit();
  }
  MemoryClient reader(server, true);
  EXPECT_EQ("1", str(reader.getGlobalVar("A")));
  EXPECT_EQ("VariableNotFoundException", repoFailure([&] { reader.getGlobalVar("B"); }).substr(0, 25));
}

// Over a file-backed instance: a client with a user writes and takes the instance lock,
// one without reads only; what it commits is in the file when it is opened again.
TEST(MemoryClientOverAFile, WritesCommitsAndReadsBack) {
  TempFolder folder("memclient");
  {
    FileRepoServer created(folder.path.c_str(), "inst", Server::BIN);
    KovRepoInstanceInfo info;
    created.initInstanceInfo(info);
    created.write();
  }
  {
    MRepoMemoryClient writer(new FileRepoServer(folder.path.c_str(), "inst", static_cast<unsigned char>(0)));
    writer.setTranportString(MRepoMemoryClient::TRANSPORT_LOCAL_FILE);
    writer.setReadWrite("/admin", 3);
    EXPECT_EQ(0, access((folder.path + "/inst.lck").c_str(), F_OK));
    writer.createObject(gn("/cfg/app"), ptr(textData("port", "7500")));
    writer.setGlobalVar("HOST", "h1");
    writer.commit();
    EXPECT_EQ("_transport_type_localFile", str(writer.getTransportString()));
  }
  // The client took its server, and with it the lock, away.
  EXPECT_NE(0, access((folder.path + "/inst.lck").c_str(), F_OK));

  MRepoMemoryClient reader(new FileRepoServer(folder.path.c_str(), "inst", static_cast<unsigned char>(0)));
  EXPECT_TRUE(reader.isReadOnly());
  std::unique_ptr<KovRepoAssoc> data(reader.getObjectData(gn("/cfg/app"), 0, nullptr)->getData());
  EXPECT_EQ("7500", str(*data->get(MBasicString("port"))->text));
  EXPECT_EQ("h1", str(reader.getGlobalVar("HOST")));
  EXPECT_EQ("NotAllowedException: Read Only client can not modify repository",
            repoFailure([&] { reader.createObject(gn("/cfg/other"), ptr(textData("k", "v"))); }));
}

TEST(MemoryClientOverAFile, DescribesItsInstance) {
  TempFolder folder("memclientinfo");
  {
    FileRepoServer created(folder.path.c_str(), "inst", Server::BIN);
    KovRepoInstanceInfo info;
    info.setProperty(KovRepoInstanceInfo::DESCRIPTION, "the test instance");
    created.initInstanceInfo(info);
    created.write();
  }
  MRepoMemoryClient client(new FileRepoServer(folder.path.c_str(), "inst", static_cast<unsigned char>(0)));
  KovRepoInstanceInfo* info = client.getInstanceInfo();
  ASSERT_NE(nullptr, info);
  EXPECT_EQ("the test instance", str(info->getProperty(KovRepoInstanceInfo::DESCRIPTION)));
  EXPECT_EQ("inst", str(info->getName()));
  // The client keeps the one it gave out.
  EXPECT_EQ(info, client.getInstanceInfo());
}

}  // namespace
