// Changes through the remote client over HTTP, against our repository HTTP server in
// another process serving an instance: one client creates, changes, commits and rolls
// back; another reads what was committed and learns of it through its heartbeat.
#include "FactoryFixtures.h"
#include "ClientFixtures.h"
#include "HttpTestSupport.h"
#include "RepoEventLog.h"
#include "RepoTestUtil.h"

#include "repo/HttpBridge.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoClient.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoNode.h"
#include "repo/KovRepoVersion.h"
#include "repo/MRepoRemoteClient.h"
#include "repo/RepoException.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

MGlobalName name(const char* path) { return MGlobalName(MBasicString(path)); }

KovRepoAssoc portOf(const char* value) {
  KovRepoAssoc list;
  list.append(MBasicString("port"), MBasicString(value));
  return list;
}

// Gives the first attribute as text, such as port=1, or a marker if the node is not an object or
// has no data. A path that does not exist is not covered by a marker, since getNode throws for it.
// The list returned by getData belongs to the caller.
std::string dataOf(KovRepoClient& client, const char* path) {
  KovRepoObjectNode* object = dynamic_cast<KovRepoObjectNode*>(client.getNode(name(path), 1, 0, 0, 0));
  if (object == nullptr) return "no object";
  std::unique_ptr<KovRepoAssoc> data(object->getData());
  return data && data->getCount() > 0 ? data->getNth(0)->toString().c_str() : "empty";
}

class HttpRemoteChanges : public ::testing::Test {
 protected:
  void SetUp() override {
    makeInstance(folder.path, "inst");
    {
      // The instance is filled through a local client whose scope ends before the server starts,
      // so the two never have the instance open together.
      std::unique_ptr<KovRepoClient> local(
          KovRepoFactory::newClient(MBasicString(("localrepo@" + folder.path + "/inst.dat:userName=admin").c_str())));
      local->createDirectory(name("/a"));
      KovRepoAssoc port = portOf("1");
      local->createObject(name("/a/obj"), &port);
      local->commit();
    }
    server.reset(new RepoHttpServer(DocumentsMode{folder.path, "inst", "", "", ""}, ServerTls(),
                                    {"--resolve-names", "yes"}));
    // Stops the setup here, since the clients below need the server's port.
    ASSERT_TRUE(server->ok()) << server->error();
    writer.reset(client("admin"));
    reader.reset(client("reader"));
  }
  // The caller owns the returned client.
  MRepoRemoteClient* client(const char* user) {
    const std::string url = "http://127.0.0.1:" + server->portText() + "/administrator/repo";
    MRepoRemoteClient* made =
        new MRepoRemoteClient("srv", "inst", new KovRepoVersion(MBasicString("5.1.0")), "http", url.c_str(), 5000);
    made->setOperationTimeout(10000);
    made->setUser(name(user));
    return made;
  }
  // The reader's heartbeat, and the wait until it has applied what it brought.
  bool heartbeat(int before) {
    reader->getServer()->clientHeartbeat("reader");
    return eventually([&] { return appliedCommit(*reader) > before; });
  }

  // Members are destroyed in reverse order: first the clients, then the server they talk to, and
  // last the folder with its instance.
  TempFolder folder{"http-changes"};
  std::unique_ptr<RepoHttpServer> server;
  std::unique_ptr<MRepoRemoteClient> writer;
  std::unique_ptr<MRepoRemoteClient> reader;
};

}  // namespace

TEST_F(HttpRemoteChanges, CommittedWorkReachesAnotherClientAndRolledBackWorkNobody) {
  // Confirms that the reader sees the seeded object before anything changes.
  EXPECT_EQ("port=1", dataOf(*reader, "/a/obj"));
  reader->getServer()->clientHeartbeat("reader");  // from now on it hears only what is new

  int before = appliedCommit(*reader);
  writer->createDirectory(name("/b"));
  KovRepoAssoc port = portOf("2");
  writer->createObject(name("/b/o"), &port);
  writer->commit();
  ASSERT_TRUE(heartbeat(before));
  EXPECT_EQ("port=2", dataOf(*reader, "/b/o"));

  before = appliedCommit(*reader);
  // The data is changed on the writer's own node, and the commit then sends it.
  KovRepoObjectNode* changed = dynamic_cast<KovRepoObjectNode*>(writer->getNode(name("/a/obj"), 1, 0, 0, 0));
  ASSERT_NE(nullptr, changed);
  changed->setData(portOf("3"));
  writer->commit();
  ASSERT_TRUE(heartbeat(before));
  EXPECT_EQ("port=3", dataOf(*reader, "/a/obj"));

  // The rolled-back directory must be gone for the writer as well, not merely hidden from the
  // reader. No heartbeat is awaited, because nothing was committed.
  writer->createDirectory(name("/c"));
  writer->rollback();
  EXPECT_EQ("NodeNotFoundException: node does not exist",
            repoFailure([&] { writer->getNode(name("/c"), 0, 0, 0, 0); }));
  EXPECT_EQ("NodeNotFoundException: node does not exist",
            repoFailure([&] { reader->getNode(name("/c"), 0, 0, 0, 0); }));
}
