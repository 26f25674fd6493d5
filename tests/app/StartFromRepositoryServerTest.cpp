// An adapter whose locator names an instance on the bus starts against our repository
// server in another process, over a nats-server of the test's own, reads its
// configuration, fails a read within the operation time-out while the server is gone,
// and reads on once the server is back on the same folder; it hears the commits of
// another client, before and after such a restart.
#include "AppRepository.h"
#include "AppTestSupport.h"
#include "config/MProperties.h"
#include "config/MPropertiesRegistry.h"
#include "metadata/MAttributeDescription.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "platform/kovqv/kovqvNatsTestServer.h"
#include "repo/KovRepoClient.h"
#include "repo/KovRepoNode.h"
#include "KovUtil/NvkQvRequestReplySession.h"
#include "repo/RepoEventLog.h"
#include "repo/MRepoRemote31Client.h"
#include "repo/MRepoRemoteClient.h"
#include "repo/RepoException.h"
#include "support/ServerProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using apptest::LocalRepository;
using apptest::TestApp;

namespace {

// The daemon of the test is named; none is started for the bus layer.
class NamedDaemons {
 public:
  NamedDaemons() {
    const char* transport = std::getenv("KOVQV_TRANSPORT");
    if (transport != nullptr) saved = transport;
    hadTransport = transport != nullptr;
    unsetenv("KOVQV_TRANSPORT");
    setenv("KOVQV_NO_AUTOSTART", "1", 1);
  }
  ~NamedDaemons() {
    if (hadTransport) setenv("KOVQV_TRANSPORT", saved.c_str(), 1);
    unsetenv("KOVQV_NO_AUTOSTART");
  }

 private:
  std::string saved;
  bool hadTransport = false;
};

// repoqvd serving a folder on the daemon, stopped by its pid.
class RepoServer {
 public:
  RepoServer(const std::string& daemon, const std::string& folder) : folder(folder) {
    ChildEnvironment environment("KOVQV_TRANSPORT=");
    // The application reads the repository without signing in: the server is asked to
    // serve strangers, as a test may.
    error = startServerProcess({REPOQVD_PATH, "--daemon", daemon, "--dir", folder, "--name", "srv",
                                "--allow-anonymous", "--allow-built-in-secrets"},
                               folder + "/stdout", folder + "/stderr", pid, nullptr, environment.get());
  }
  ~RepoServer() {
    stop();
    keepServerLogs(folder, "repoqvd");
  }
  void stop() {
    if (pid > 0) stopServerProcess(pid);
    pid = -1;
  }
  std::string folder;
  std::string error;
  pid_t pid = -1;
};

// An instance with one class and the adapter's configuration that loads it.
void fill(const LocalRepository& repository) {
  {
    std::unique_ptr<KovRepoClient> client = repository.client();
    LocalRepository::putOrderClass(*client);
    KovRepoAssoc kind;
    kind.append(MBasicString("kind"), MBasicString("scalar"));
    // Never read by the adapter: a later read must ask the server.
    LocalRepository::put(*client, "/spare/x", kind);
    client->setGlobalVar("Region", "north");
    client->commit();
  }
  KovRepoAssoc element = LocalRepository::loadingClassesOf("/app/class");
  element.append(MBasicString("description"), MBasicString("%%Region%% adapter"));
  // On named daemons only: no micro-agents, whose default session names a daemon of its own.
  element.append(MBasicString("startup"), apptest::withoutMicroAgents());
  repository.addConfiguration("/kovra/private/adapter/inst", "TestApp", element);
}

std::string property(MProperties& properties, const char* path) {
  MBasicString value;
  properties.getValue(MBasicString(path), value);
  return value.c_str();
}

// Our server on a nats-server of the test's own, serving the filled repository, and the
// adapter's properties naming it.
struct ServedRepository {
  ServedRepository() {
    fill(repository);
    daemon = "tcp:" + std::to_string(nats.port());
    server.reset(new RepoServer(daemon, repository.folder));
    apptest::fillValid(properties);
    properties.setRepoURL(("kovcr://inst:daemon=" + daemon + ":timeout=3").c_str());
  }
  NamedDaemons named;
  NatsTestServer nats;
  LocalRepository repository;
  std::string daemon;
  std::unique_ptr<RepoServer> server;
  MAppProperties properties;
};

// Another client of the server commits new data for /spare/x.
void commitFromAnotherClient(const std::string& daemon, const char* kind) {
  kovqv_status status = KOVQV_OK;
  NvkQvRequestReplySession* session = new NvkQvRequestReplySession(&status, "", "", daemon.c_str());
  ASSERT_EQ(KOVQV_OK, status);
  MRepoRemote31Client writer("com.kovra.repo", session, "srv", "inst", nullptr);
  writer.setUser(MGlobalName(MBasicString("writer")));
  writer.setOperationTimeout(3000);
  KovRepoAssoc data;
  data.append(MBasicString("kind"), MBasicString(kind));
  KovRepoObjectNode* node = nullptr;
  for (int i = 0; i < 50 && node == nullptr; ++i) {
    try {
      node = dynamic_cast<KovRepoObjectNode*>(writer.getNode(MGlobalName(MBasicString("/spare/x")), 1, 0, 0, 0));
    } catch (const RepoTimeoutException&) {
      // Until the server listens.
    }
  }
  ASSERT_NE(nullptr, node);
  node->setData(data);
  writer.commit();
}

std::string kindOf(KovRepoClient& client) {
  KovRepoObjectNode* node =
      dynamic_cast<KovRepoObjectNode*>(client.getNode(MGlobalName(MBasicString("/spare/x")), 1, 0, 0, 0));
  if (node == nullptr) return "none";
  std::unique_ptr<KovRepoAssoc> data(node->getData());
  return data && data->getCount() > 0 ? data->getNth(0)->toString().c_str() : "empty";
}

}  // namespace

TEST(StartFromRepositoryServer, AnAdapterHearsAnotherClientsCommitsAlsoAfterTheServerRestarts) {
  ServedRepository served;
  ASSERT_TRUE(served.nats.ok()) << served.nats.error();
  ASSERT_EQ("", served.server->error);
  const std::string& daemon = served.daemon;
  TestApp app(&served.properties);
  app.start(0);
  ASSERT_EQ(4, app.getState());
  KovRepoClient* client = app.getPropertiesRegistry()->getConnection();
  ASSERT_NE(nullptr, client);
  EXPECT_EQ("kind=scalar", kindOf(*client));
  NoticeLog heard;
  client->addListener(MGlobalName(MBasicString("/spare")), &heard, 1);

  commitFromAnotherClient(daemon, "first");
  EXPECT_EQ(std::vector<std::string>{"3:/spare/x"}, heard.waitFor(1));
  EXPECT_EQ("kind=first", kindOf(*client));

  // The restarted server counts on from its instance file: the next notice is the next number.
  served.server.reset();
  served.server.reset(new RepoServer(daemon, served.repository.folder));
  ASSERT_EQ("", served.server->error);
  commitFromAnotherClient(daemon, "second");
  EXPECT_EQ((std::vector<std::string>{"3:/spare/x", "3:/spare/x"}), heard.waitFor(2));
  EXPECT_EQ("kind=second", kindOf(*client));
  client->removeListener(MGlobalName(MBasicString("/spare")), &heard, 1);
  app.stop();
}

TEST(StartFromRepositoryServer, AnAdapterReadsItsConfigurationFromOurServerAndOutlivesItsRestart) {
  ServedRepository served;
  ASSERT_TRUE(served.nats.ok()) << served.nats.error();
  ASSERT_EQ("", served.server->error);
  std::unique_ptr<RepoServer>& server = served.server;
  TestApp app(&served.properties);
  bool classRead = false;
  app.onInit = [&](TestApp& self) { classRead = LocalRepository::hasOrderClass(self.getClassRegistry()); };
  app.start(0);
  ASSERT_EQ(4, app.getState());
  EXPECT_TRUE(classRead);
  ASSERT_NE(nullptr, app.getConfigProperties());
  EXPECT_EQ("north adapter", property(*app.getConfigProperties(), "TestApp/description"));
  EXPECT_EQ(MBasicString("north"), app.getGlobalVariable("Region"));

  // With the server gone a read of what the client has not cached fails in time.
  KovRepoClient* client = app.getPropertiesRegistry()->getConnection();
  ASSERT_NE(nullptr, dynamic_cast<MRepoRemoteClient*>(client));
  server->stop();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(client->getNode(MGlobalName(MBasicString("/spare/x")), 1, 0, 0, 0), RepoTimeoutException);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));

  // Back on the same folder: the same client reads on.
  server.reset(new RepoServer(served.daemon, served.repository.folder));
  ASSERT_EQ("", server->error);
  KovRepoNode* found = nullptr;
  for (int i = 0; i < 50 && found == nullptr; ++i) {
    try {
      found = client->getNode(MGlobalName(MBasicString("/spare/x")), 1, 0, 0, 0);
    } catch (const RepoTimeoutException&) {
      // Until the server listens.
    }
  }
  ASSERT_NE(nullptr, found);
  EXPECT_EQ(MBasicString("/spare/x"), found->getName().getPath());
  app.stop();
  EXPECT_EQ(6, app.getState());
}
