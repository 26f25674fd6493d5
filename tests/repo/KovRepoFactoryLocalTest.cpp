// The factory over local instance files: locators that name them, the clients it opens
// on them, the instance lock those take, and the administration of the files.
#include "ClientFixtures.h"
#include "RepoTestUtil.h"
#include "repo/FileRepoServer.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/KovRepoNode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// An empty instance file <folder>/<name>.dat.
void makeInstance(const std::string& folder, const char* name) {
  FileRepoServer created(folder.c_str(), name, Server::BIN);
  KovRepoInstanceInfo info;
  created.initInstanceInfo(info);
  created.write();
}

std::string portOf(KovRepoClient& client, const char* path) {
  KovRepoObjectNode* node = client.getObjectData(gn(path), 0, nullptr);
  std::unique_ptr<KovRepoAssoc> data(node->getData());
  return str(*data->get(MBasicString("port"))->text);
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace

// Open by locator with a user, write and commit; a second open finds what was committed.
TEST(FactoryLocalInstance, OpenReadCommitReopen) {
  TempFolder folder("factory");
  makeInstance(folder.path, "x");
  const MBasicString locator(("localrepo@" + folder.path + "/x.dat:userName=admin").c_str());
  {
    std::unique_ptr<KovRepoClient> client(KovRepoFactory::newClient(locator));
    ASSERT_NE(nullptr, client);
    EXPECT_FALSE(client->isReadOnly());
    EXPECT_EQ("admin", str(client->getUser().getPath()));
    const KovRepoInstanceInfo* info = client->getInstanceInfo();  // the client's own
    ASSERT_NE(nullptr, info);
    EXPECT_EQ("x", str(info->getName()));
    EXPECT_EQ("localFile", str(info->getProperty(KovRepoInstanceInfo::INSTANCE_TYPE)));
    client->createObject(gn("/cfg/app"), ptr(textData("port", "7500")));
    client->setGlobalVar("HOST", "h1");
    client->commit();
  }
  std::unique_ptr<KovRepoClient> again(KovRepoFactory::newClient(locator));
  ASSERT_NE(nullptr, again);
  EXPECT_EQ("7500", portOf(*again, "/cfg/app"));
  EXPECT_EQ("h1", str(again->getGlobalVar("HOST")));

  // The plain path form, whose items are read as well; without a user the client only
  // reads.
  std::unique_ptr<KovRepoClient> reader(
      KovRepoFactory::newClient(MBasicString((folder.path + "/x.dat:timeout=30:operationRetry=2").c_str())));
  ASSERT_NE(nullptr, reader);
  EXPECT_TRUE(reader->isReadOnly());
  EXPECT_EQ("7500", portOf(*reader, "/cfg/app"));
}

TEST(FactoryLocalInstance, MissingInstancesAndBadPaths) {
  TempFolder folder("factory");
  makeInstance(folder.path, "x");
  // An instance the folder does not hold is not found: no client, no error.
  EXPECT_EQ(nullptr, KovRepoFactory::newClient(MBasicString(("localrepo@" + folder.path + "/y.dat").c_str())));
  EXPECT_EQ(nullptr, KovRepoFactory::newClient(MBasicString("localrepo@/no/such/folder/x.dat")));
  for (const char* bad : {"x.DAT", "x.dat.bak", "localrepo@x", "localrepo@"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ("OperationFailedException: Local repository file must have .dat extension.",
              repoFailure([&] { KovRepoFactory::newClient(MBasicString(bad)); }));
  }
}

// Usage 3 takes the instance lock for the user; a second writer is refused, the same
// owner takes it over with usage 4, and usage 5 breaks a foreign one.
TEST(FactoryLocalInstance, WritingUsagesTakeTheInstanceLock) {
  TempFolder folder("factory");
  makeInstance(folder.path, "x");
  KovRepoFactory factory(nullptr);
  KovRepoInstanceInfo info;
  info.setProperty(KovRepoInstanceInfo::DIR_NAME, folder.path.c_str());
  info.setProperty(KovRepoInstanceInfo::INSTANCE_NAME, "x");
  const std::string lock = folder.path + "/x.lck";

  std::unique_ptr<KovRepoClient> first(factory.newClient(gn("/ann"), "", &info, 3, 0));
  EXPECT_TRUE(exists(lock));
  const std::string locked = "RepoException: x is already locked by another process, no updates allowed";
  EXPECT_EQ(locked, repoFailure([&] { delete factory.newClient(gn("/bob"), "", &info, 3, 0); }));
  // A lock the same owner left behind (a process that ended without giving it up) is
  // taken over.
  std::system(("cp " + lock + " " + lock + ".kept").c_str());
  first.reset();
  EXPECT_FALSE(exists(lock));
  std::system(("mv " + lock + ".kept " + lock).c_str());
  std::unique_ptr<KovRepoClient> again(factory.newClient(gn("/ann"), "", &info, 4, 0));
  EXPECT_FALSE(again->isReadOnly());
  EXPECT_EQ(locked, repoFailure([&] { delete factory.newClient(gn("/bob"), "", &info, 4, 0); }));
  std::unique_ptr<KovRepoClient> forced(factory.newClient(gn("/bob"), "", &info, 5, 0));
  EXPECT_TRUE(exists(lock));

  // Without a user nothing is locked and the client only reads.
  std::unique_ptr<KovRepoClient> reader(factory.newClient(MGlobalName(), "", &info, 3, 0));
  EXPECT_TRUE(reader->isReadOnly());
}
