// The client of servers before release 3.2 against our server's data service on the
// in-process bus: reading, other clients' commits, its heartbeat and its locks.
#include "FactoryFixtures.h"
#include "RepoBusSupport.h"
#include "RepoDataHost.h"
#include "RepoEventLog.h"
#include "RepoTestUtil.h"
#include "KovUtil/NvkQvRequestReplySession.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoEvent.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoNode.h"
#include "repo/KovRepoVersion.h"
#include "repo/model/MRepoNodeImpl.h"
#include "repo/MRepoRemote31Client.h"
#include "repo/RemoteBusAccess.h"
#include "repo/ServerBridge.h"

#include <gtest/gtest.h>

#include <chrono>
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

// Prepares an instance on disk through a local client, then starts the in-process server on the
// same folder. The commit comes before the server is created, so /cfg/one is already stored when
// remote clients connect.
struct Fixture {
  Fixture() : folder("remote-31") {
    makeInstance(folder.path, "inst");
    std::unique_ptr<KovRepoClient> writer(KovRepoFactory::newClient(
        MBasicString(("localrepo@" + folder.path + "/inst.dat:userName=admin").c_str())));
    writer->createDirectory(name("/cfg"));
    KovRepoAssoc pair;
    pair.append(MBasicString("port"), MBasicString("1"));
    writer->createObject(name("/cfg/one"), &pair);
    writer->commit();
    RepoDataSettings settings;
    settings.folder = folder.path;
    settings.serverName = "srv";
    server.reset(new InProcessDataServer(settings));
  }
  // A client as the library's bus access makes it for a server of release 3.1.
  MRepoRemote31Client* client(const char* user) {
    // This list lives only until the function returns, yet a test reads HOST from the client
    // later, so the client cannot depend on the list itself.
    MList<GlobalVar> variables;
    variables.append(GlobalVar(MBasicString("HOST"), MBasicString("h1"), MBasicString(), 0));
    RemoteClientSpec spec = {RemoteClientSpec::BUS_31, "com.kovra.repo", inprocSession(), "srv", "inst",
                             KovRepoVersion(MBasicString("3.1.0")), 0, &variables, nullptr, false};
    // The cast gives null if the library picks another client class for version 3.1.0. The
    // function returns a value, so it cannot use ASSERT; callers check the pointer themselves and
    // own the client.
    MRepoRemote31Client* made = dynamic_cast<MRepoRemote31Client*>(RemoteBusAccess::library().newClient(spec));
    EXPECT_NE(nullptr, made);
    if (made != nullptr) {
      made->setUser(name(user));
      made->setOperationTimeout(5000);
    }
    return made;
  }
  std::vector<std::string> sent() { return fresh(server->received()); }

  // Members are destroyed in reverse order, so the server goes away before the folder it works in.
  // Keep folder declared first; the constructor also needs its path before anything else.
  TempFolder folder;
  std::unique_ptr<InProcessDataServer> server;
  NewLines fresh;
};

}  // namespace

TEST(Remote31Client, ReadsTheInstanceAndHearsAnotherClientsCommit) {
  Fixture f;
  std::unique_ptr<MRepoRemote31Client> reader(f.client("reader"));
  std::unique_ptr<MRepoRemote31Client> writer(f.client("writer"));
  ASSERT_TRUE(reader && writer);
  std::unique_ptr<KovRepoAssoc> data(
      dynamic_cast<KovRepoObjectNode*>(reader->getNode(name("/cfg/one"), 1, 0, 0, 0))->getData());
  EXPECT_EQ("port=1", str(data->getNth(0)->toString()));
  EXPECT_EQ("h1", str(reader->getGlobalVar("HOST")));
  NoticeLog heard;
  // Registered before the writer commits, since the notice of that commit is what the test waits
  // for.
  reader->addListener(name("/cfg"), &heard, 1);

  KovRepoAssoc changed;
  changed.append(MBasicString("port"), MBasicString("2"));
  writer->createObject(name("/cfg/two"), &changed);
  writer->commit();
  // The notice comes from another client's commit by way of the server, so the test waits for one
  // entry instead of reading the log at once. The reader then finds /cfg/two without any refresh
  // call here.
  EXPECT_EQ(std::vector<std::string>{"0:/cfg/two"}, heard.waitFor(1));
  ASSERT_NE(nullptr, reader->getNode(name("/cfg/two"), 0, 0, 0, 0));
}

TEST(Remote31Client, OneHeartbeatForItsIdAndLocksTakeDirectories) {
  Fixture f;
  std::unique_ptr<MRepoRemote31Client> client(f.client("alice"));
  ASSERT_TRUE(client);
  // No heartbeat exists until the client id is first asked for. Asking again keeps the same
  // thread, as the pointer comparison further down shows.
  EXPECT_EQ(nullptr, client->getHeartbeat());
  const MBasicString id = client->getClientId();
  MRepoRemote31Client::HeartbeatThread* heartbeat = client->getHeartbeat();
  ASSERT_NE(nullptr, heartbeat);
  EXPECT_EQ(str(id), str(heartbeat->getClientId()));
  // Every 60 s in all.
  EXPECT_EQ(59, heartbeat->getIntervalSecs());
  client->getClientId();
  EXPECT_EQ(heartbeat, client->getHeartbeat());

  // The result is dropped on purpose: it takes the lines received so far out of the way, so the
  // loop below looks at what follows.
  f.sent();
  KovRepoNode* one = client->getNode(name("/cfg/one"), 0, 0, 0, 0);
  ASSERT_NE(nullptr, one);
  Node* record = MRepoNodeImpl::recordOf(one);
  ASSERT_NE(nullptr, record);
  // The caller owns what lockNode returns. Its content is not examined, because the test is about
  // the request the server received.
  delete client->lockNode(*record, 0, 0);
  // Without this flag the test would pass when no line mentions lockDirs, as the loop would then
  // check nothing.
  bool locked = false;
  for (const std::string& line : f.sent()) {
    if (line.find("lockDirs") == std::string::npos) continue;
    locked = true;
    EXPECT_NE(std::string::npos, line.find("lockDirs=1")) << line;
  }
  EXPECT_TRUE(locked);
  // Destroying the client does not wait out the heartbeat's sleep.
  const auto start = std::chrono::steady_clock::now();
  // The heartbeat pointer must not be used after this. A destructor that waited for the sleep to
  // run out could take up to 59 seconds, far above the 5 allowed.
  client.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
