// An adapter whose locator names an instance on the bus starts against our repository
// server in another process, over a nats-server of the test's own, reads its
// configuration, fails a read within the operation time-out while the server is gone,
// and reads on once the server is back on the same folder.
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
#include "repo/MRepoRemoteClient.h"
#include "repo/RepoException.h"
#include "support/ServerProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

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
  RepoServer(const std::string& daemon, const std::string& folder) {
    ChildEnvironment environment("KOVQV_TRANSPORT=");
    error = startServerProcess({REPOQVD_PATH, "--daemon", daemon, "--dir", folder, "--name", "srv"},
                               folder + "/server.out", folder + "/server.err", pid, nullptr, environment.get());
  }
  ~RepoServer() { stop(); }
  void stop() {
    if (pid > 0) stopServerProcess(pid);
    pid = -1;
  }
  std::string error;
  pid_t pid = -1;
};

// An instance with one class and the adapter's configuration that loads it.
void fill(const LocalRepository& repository) {
  {
    std::unique_ptr<KovRepoClient> client = repository.client();
    KovRepoAssoc kind;
    kind.append(MBasicString("kind"), MBasicString("scalar"));
    LocalRepository::put(*client, "/kovra/public/scalar/yx/string", kind);
    KovRepoAssoc attribute;
    attribute.append(MBasicString("name"), MBasicString("item"));
    attribute.append(MBasicString("attributeType"), MGlobalName(MBasicString("/kovra/public/scalar/yx/string")));
    KovRepoAssoc order;
    order.append(MBasicString("name"), MBasicString("/app/class/Order"));
    order.append(MBasicString("attribute"), attribute);
    LocalRepository::put(*client, "/app/class/Order", order);
    // Never read by the adapter: a later read must ask the server.
    LocalRepository::put(*client, "/spare/x", kind);
    client->setGlobalVar("Region", "north");
    client->commit();
  }
  KovRepoAssoc element = LocalRepository::loadingClassesOf("/app/class");
  element.append(MBasicString("description"), MBasicString("%%Region%% adapter"));
  repository.addConfiguration("/kovra/private/adapter/inst", "TestApp", element);
}

std::string property(MProperties& properties, const char* path) {
  MBasicString value;
  properties.getValue(MBasicString(path), value);
  return value.c_str();
}

}  // namespace

TEST(StartFromRepositoryServer, AnAdapterReadsItsConfigurationFromOurServerAndOutlivesItsRestart) {
  NamedDaemons named;
  NatsTestServer nats;
  ASSERT_TRUE(nats.ok()) << nats.error();
  LocalRepository repository;
  fill(repository);
  const std::string daemon = "tcp:" + std::to_string(nats.port());
  std::unique_ptr<RepoServer> server(new RepoServer(daemon, repository.folder));
  ASSERT_EQ("", server->error);

  MAppProperties properties;
  apptest::fillValid(properties);
  properties.setRepoURL(("kovcr://inst:daemon=" + daemon + ":timeout=3").c_str());
  TestApp app(&properties);
  bool classRead = false;
  app.onInit = [&](TestApp& self) {
    MClassRegistry* registry = self.getClassRegistry();
    const MModeledClassDescription* order =
        registry != nullptr
            ? MModeledClassDescription::downCast(registry->getClassDescription("/app/class/Order"))
            : nullptr;
    classRead = order != nullptr && order->getAttribute(MBasicString("item")) != nullptr;
  };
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
  server.reset(new RepoServer(daemon, repository.folder));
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
