// An adapter whose locator names an instance on our repository HTTP server, in another
// process, starts and reads its configuration and classes over HTTP.
#include "AppRepository.h"
#include "AppTestSupport.h"
#include "config/MProperties.h"
#include "config/MPropertiesRegistry.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "repo/HttpBridge.h"
#include "repo/HttpTestSupport.h"
#include "repo/KovRepoClient.h"
#include "repo/MRepoRemoteClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using apptest::LocalRepository;
using apptest::TestApp;

// One adapter goes through the whole path: a local client fills the instance file, a server
// process then serves that folder, and the adapter is started with an http locator. State 4, the
// class seen in the hook and the expanded description show that the data arrived. The two casts at
// the end show that it came through an HttpBridge.
TEST(StartFromRepositoryHttp, AnAdapterReadsItsConfigurationAndClassesOverHttp) {
  LocalRepository repository;
  {
    // The inner scope destroys this client before addConfiguration writes to the same instance,
    // whose file is locked while a writing client lives.
    std::unique_ptr<KovRepoClient> client = repository.client();
    LocalRepository::putOrderClass(*client);
    client->setGlobalVar("Region", "north");
    client->commit();
  }
  KovRepoAssoc element = LocalRepository::loadingClassesOf("/app/class");
  // Stored unexpanded: with Region set to "north", the adapter must read "north adapter".
  element.append(MBasicString("description"), MBasicString("%%Region%% adapter"));
  repository.addConfiguration("/kovra/private/adapter/inst", "TestApp", element);

  RepoHttpServer server(DocumentsMode{repository.folder, "inst", "", "", ""}, ServerTls(), {"--resolve-names", "yes"});
  ASSERT_TRUE(server.ok()) << server.error();
  MAppProperties properties;
  apptest::fillValid(properties);
  // The port is known only once the server runs, so the locator is built after the ok() check.
  properties.setRepoURL(("http://127.0.0.1:" + server.portText() + "/administrator/repo?inst&timeout=10").c_str());

  TestApp app(&properties);
  bool classRead = false;
  app.onInit = [&](TestApp& self) { classRead = LocalRepository::hasOrderClass(self.getClassRegistry()); };
  app.start(0);
  ASSERT_EQ(4, app.getState());
  EXPECT_TRUE(classRead);
  ASSERT_NE(nullptr, app.getConfigProperties());
  MBasicString description;
  app.getConfigProperties()->getValue(MBasicString("TestApp/description"), description);
  EXPECT_EQ("north adapter", std::string(description.c_str()));
  KovRepoClient* client = app.getPropertiesRegistry()->getConnection();
  MRepoRemoteClient* remote = dynamic_cast<MRepoRemoteClient*>(client);
  ASSERT_NE(nullptr, remote);
  EXPECT_NE(nullptr, dynamic_cast<HttpBridge*>(remote->getServer()));
  app.stop();
}
