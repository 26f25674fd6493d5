// The factory over local instance files: locators that name them, the clients it opens
// on them, the instance lock those take, and the administration of the files.
#include "ClientFixtures.h"
#include "FactoryFixtures.h"
#include "RepoTestUtil.h"
#include "repo/FileRepoServer.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/KovRepoNode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {


std::string portOf(KovRepoClient& client, const char* path) {
  KovRepoObjectNode* node = client.getObjectData(gn(path), 0, nullptr);
  std::unique_ptr<KovRepoAssoc> data(node->getData());
  return str(*data->get(MBasicString("port"))->text);
}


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

namespace {

std::vector<std::string> knownLocal(KovRepoFactory& factory) {
  std::unique_ptr<MList<KovRepoInstanceInfo>> known(factory.getKnownInstances());
  std::vector<std::string> names;
  for (const KovRepoInstanceInfo& i : *known) {
    names.push_back(str(i.getName()) + " " + str(i.getProperty(KovRepoInstanceInfo::INSTANCE_TYPE)) + " " +
                    str(i.getProperty(KovRepoInstanceInfo::FILE_TYPE)) + " " +
                    str(i.getProperty(KovRepoInstanceInfo::IS_DEFAULT)));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Creating, copying, modifying and deleting instance files through the factory.
TEST(FactoryLocalInstance, Administration) {
  TempFolder folder("factory");
  KovRepoInstanceInfo settings;
  settings.setProperty(KovRepoFactory::LOCAL_INSTANCE_DIR, folder.path.c_str());
  settings.setProperty(KovRepoFactory::INSTANCE_FILTER, "local");
  KovRepoFactory factory(&settings);

  KovRepoInstanceInfo made;
  made.setProperty(KovRepoInstanceInfo::INSTANCE_NAME, "made");
  made.setProperty(KovRepoInstanceInfo::FILE_TYPE, "xml");
  made.setProperty(KovRepoInstanceInfo::SERVER_NAME, "srv");
  made.setProperty(KovRepoFactory::QV_DAEMON, "tcp:1");
  factory.createNewInstance(nullptr, nullptr, &made, nullptr);
  EXPECT_TRUE(exists(folder.path + "/made.dat"));
  KovRepoInstanceInfo untyped;
  untyped.setProperty(KovRepoInstanceInfo::INSTANCE_NAME, "untyped");
  untyped.setProperty(KovRepoInstanceInfo::FILE_TYPE, "");
  EXPECT_EQ("RepoException: illegal file format  for new instance",
            repoFailure([&] { factory.createNewInstance(nullptr, nullptr, &untyped, nullptr); }));
  EXPECT_FALSE(exists(folder.path + "/untyped.dat"));
  EXPECT_EQ("RepoException: instance made already exists",
            repoFailure([&] { factory.createNewInstance(nullptr, nullptr, &made, nullptr); }));

  KovRepoInstanceInfo source;
  source.setProperty(KovRepoInstanceInfo::INSTANCE_NAME, "made");
  source.setProperty(KovRepoInstanceInfo::FILE_TYPE, "Bin");
  KovRepoInstanceInfo destination;
  destination.setProperty(KovRepoInstanceInfo::INSTANCE_NAME, "copy");
  factory.copyInstance(nullptr, nullptr, &source, &destination);
  EXPECT_TRUE(exists(folder.path + "/copy.dat"));

  // Every file is listed as a binary local instance; the first is the default.
  EXPECT_EQ((std::vector<std::string>{"copy localFile BIN ", "made localFile BIN true"}), knownLocal(factory));

  KovRepoInstanceInfo changed;
  changed.setProperty(KovRepoInstanceInfo::INSTANCE_NAME, "copy");
  changed.setProperty(KovRepoInstanceInfo::DESCRIPTION, "a copy");
  factory.modifyInstance(nullptr, nullptr, &changed);
  std::unique_ptr<KovRepoInstanceInfo> reread(factory.getInstanceByName("COPY", "localFile"));
  ASSERT_NE(nullptr, reread);
  factory.updateLocalInstanceInfo();
  reread.reset(factory.getInstanceByName("copy", "localFile"));
  EXPECT_EQ("a copy", str(reread->getProperty(KovRepoInstanceInfo::DESCRIPTION)));

  // A client writing the instance holds its lock: the file stays until it is gone.
  KovRepoInstanceInfo copyInfo = *reread;
  {
    std::unique_ptr<KovRepoClient> writer(factory.newClient(gn("/ann"), "", &copyInfo, 3, 0));
    EXPECT_EQ("RepoException: copy is already locked by another process, no updates allowed",
              repoFailure([&] { factory.deleteInstance(nullptr, nullptr, &copyInfo); }));
  }
  factory.deleteInstance(nullptr, nullptr, &copyInfo);
  EXPECT_FALSE(exists(folder.path + "/copy.dat"));
  EXPECT_EQ((std::vector<std::string>{"made localFile BIN true"}), knownLocal(factory));
  std::unique_ptr<KovRepoInstanceInfo> def(factory.getDefaultInstance());
  EXPECT_EQ("made", str(def->getName()));
}

TEST(FactoryLocalInstance, ValidateInstanceType) {
  TempFolder folder("factory");
  makeInstance(folder.path, "untyped");
  for (const char* type : {"LOCALFILE", "remoteQV"}) {
    KovRepoInstanceInfo info;
    info.setProperty(KovRepoInstanceInfo::INSTANCE_NAME, type);
    info.setProperty(KovRepoInstanceInfo::INSTANCE_TYPE, type);
    FileRepoServer::createNewInstance(folder.path.c_str(), Server::BIN, info);
  }
  KovRepoFactory factory(nullptr);
  struct Row {
    const char* instance;
    const char* failure;
  };
  const Row rows[] = {
      {"untyped", "OperationFailedException: instance type is missing"},
      {"LOCALFILE", "none"},
      {"remoteQV", "OperationFailedException: repository instance type mismatch, local instance requested when "
                   "instance is actually served by a repository server"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.instance);
    FileRepoServer server(folder.path.c_str(), row.instance, static_cast<unsigned char>(0));
    EXPECT_EQ(row.failure, repoFailure([&] { factory.validateInstanceType(&server); }));
  }
  EXPECT_EQ("OperationFailedException: instance description is missing",
            repoFailure([&] { factory.validateInstanceType(nullptr); }));
}
