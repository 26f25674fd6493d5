// References into other instances: the internal clients a client opens to follow them,
// the locators those are opened with, and the failures in the other instance's terms.
#include "ClientFixtures.h"
#include "FactoryFixtures.h"
#include "RepoTestUtil.h"
#include "repo/FileRepoServer.h"
#include "repo/InternalRepoClientsHouse.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/KovRepoNode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {


std::unique_ptr<KovRepoClient> open(const std::string& locator) {
  return std::unique_ptr<KovRepoClient>(KovRepoFactory::newClient(MBasicString(locator.c_str())));
}

// The locator an owner's registry builds for an instance text, without opening it.
std::string locatorFor(InternalRepoClientsHouse& house, const char* text) {
  MMap<MBasicString, MBasicString> tokens(101);
  house.getTokens(MBasicString(text), tokens);
  return str(house.useCurrentClientSession(MBasicString(text), tokens));
}

// A client whose user, time-out, retries, transport text and description the test sets.
class Owner : public MemoryClient {
 public:
  Owner() : MemoryClient(new TestServer("own")) {}
  const char* getPassword() override { return password.empty() ? nullptr : password.c_str(); }
  int getOperationTimeout() override { return timeout; }
  int getNumberOfOperationRetries() override { return retries; }
  std::string password;
  int timeout = 0;
  int retries = 0;
};

}  // namespace

// One local instance refers to another: the reference is checked there when it is
// stored, and the node is read through an internal client.
TEST(InternalClients, ReferencesIntoAnotherLocalInstance) {
  TempFolder folder("internal");
  makeInstance(folder.path, "a");
  makeInstance(folder.path, "b");
  {
    std::unique_ptr<KovRepoClient> b = open("localrepo@" + folder.path + "/b.dat:userName=admin");
    b->createObject(gn("/cfg/target"), ptr(textData("port", "7500")));
    b->commit();
  }
  std::unique_ptr<KovRepoClient> a = open("localrepo@" + folder.path + "/a.dat:userName=admin");
  ASSERT_NE(nullptr, a);

  KovRepoNode* target = a->getNode(gn("kovcr://b/cfg/target"), 1, 0, 0, 0);
  ASSERT_NE(nullptr, target);
  EXPECT_EQ("kovcr://b/cfg/target", str(target->getName().toString(false)));
  // A second reference to the same instance text uses the same internal client.
  EXPECT_EQ(target, a->getNode(gn("kovcr://b/cfg/target"), 1, 0, 0, 0));

  KovRepoAssoc good;
  good.append(MBasicString("link"), gn("kovcr://b/cfg/target"));
  a->createObject(gn("/app/good"), &good);
  a->commit();

  KovRepoAssoc dangling;
  dangling.append(MBasicString("link"), gn("kovcr://b/cfg/none"));
  EXPECT_EQ("NodeRefNotFoundException: invalid reference to nonexistent node kovcr://b/cfg/none",
            repoFailure([&] { a->createObject(gn("/app/bad"), &dangling); }));
  // Failures there name the node with the instance text asked for.
  EXPECT_EQ("NodeNotFoundException: node does not exist",
            repoFailure([&] { a->getNode(gn("kovcr://b/cfg/none"), 0, 0, 0, 0); }));
  try {
    a->getNode(gn("kovcr://b/cfg/none"), 0, 0, 0, 0);
  } catch (const RepoNodeException& e) {
    EXPECT_EQ("kovcr://b/cfg/none", str(e.getNodeName().toString(false)));
  }
  // Nothing is locked or changed in the other instance.
  const std::string refused = "NotAllowedOnRemoteRefException: This operation can not be performed on the node "
                              "existing in the different instance.";
  EXPECT_EQ(refused, repoFailure([&] { a->getNode(gn("kovcr://b/cfg/target"), 0, 0, 0, 1); }));
  EXPECT_EQ(refused, repoFailure([&] { a->createObject(gn("kovcr://b/cfg/new"), ptr(textData("k", "v"))); }));
  // An instance that is not there.
  EXPECT_EQ("OperationFailedException: Can not create RepoClient to c",
            repoFailure([&] { a->getNode(gn("kovcr://c/x"), 0, 0, 0, 0); }));

  // The reference reads back from a fresh client.
  a.reset();
  std::unique_ptr<KovRepoClient> again = open("localrepo@" + folder.path + "/a.dat");
  std::unique_ptr<KovRepoAssoc> data(again->getObjectData(gn("/app/good"), 0, nullptr)->getData());
  EXPECT_EQ("kovcr://b/cfg/target", str(data->get(MBasicString("link"))->name->toString(false)));
}

TEST(InternalClients, LocatorsFromTheOwnersAccess) {
  Owner owner;
  InternalRepoClientsHouse house(&owner);
  owner.setUser(gn("admin"));

  // An owner on a local file: the instance beside its own, with its user, read-only.
  owner.setTranportString("_transport_type_localFile");
  KovRepoInstanceInfo info;
  info.setProperty(KovRepoInstanceInfo::DIR_NAME, "/repos");
  owner.setInstanceInfo(&info);
  EXPECT_EQ("localrepo@/repos/other.dat:userName=admin:accessType=CLIENT_USAGE_READ_ONLY",
            locatorFor(house, "other"));
  info.setProperty(KovRepoInstanceInfo::DIR_NAME, "C:\\repos\\");
  owner.setInstanceInfo(&info);
  EXPECT_EQ("localrepo@C:\\repos\\other.dat:userName=admin:accessType=CLIENT_USAGE_READ_ONLY",
            locatorFor(house, "other"));
  // A user given in the text is not replaced by the owner's.
  EXPECT_EQ("localrepo@C:\\repos\\other.dat:accessType=CLIENT_USAGE_READ_ONLY", locatorFor(house, "other:userName=bob"));

  // An owner on the bus: its own access items, user, password, discovery time, time-out
  // in seconds and retries.
  owner.setTranportString(":daemon=tcp:7500:network=n");
  owner.password = "pw";
  owner.timeout = 30000;
  owner.retries = 2;
  info.setProperty(KovRepoFactory::DISCOVERY_TIMEOUT, "2000");
  owner.setInstanceInfo(&info);
  EXPECT_EQ("kovcr://other:daemon=tcp:7500:network=n:userName=admin:password=pw:discoveryTime=2000:timeout=30:"
            "operationRetry=2:accessType=CLIENT_USAGE_READ_ONLY",
            locatorFor(house, "other"));
  owner.timeout = -1;
  EXPECT_EQ("kovcr://other:timeout=5:daemon=tcp:7500:network=n:userName=admin:password=pw:discoveryTime=2000:"
            "operationRetry=2:accessType=CLIENT_USAGE_READ_ONLY",
            locatorFor(house, "other:timeout=5"));
  EXPECT_EQ("OperationFailedException: Invalid format of instance name",
            repoFailure([&] { locatorFor(house, ":x=y"); }));
}

TEST(InternalClients, InstanceTextsThatAreRefused) {
  Owner owner;
  owner.setTranportString("_transport_type_localFile");
  InternalRepoClientsHouse house(&owner);
  const struct {
    const char* text;
    const char* failure;
  } rows[] = {
      {":urlFile=x", "OperationFailedException: Invalid format of instance name"},
      {":accessType=x", "OperationFailedException: Invalid format of instance name"},
      {":localInstanceDir=/r", "OperationFailedException: Invalid format of instance name"},
      {"other:transport=http", "OperationFailedException: Invalid format of instance name : http host name is not "
                               "specified."},
      {"other:uddiUrl=u", "OperationFailedException: Current repository C++ client does not support UDDI."},
      {"other:qva=", "OperationFailedException: QVA transport is not supported on C++ client"},
      // Nothing at all under /no/such: no client, and nothing registered.
      {"other:localInstanceDir=/no/such:urlFile=f",
       "OperationFailedException: Can not create RepoClient to other:localInstanceDir=/no/such"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(row.failure, repoFailure([&] { house.findInternalRepoClient(MBasicString(row.text)); }));
  }
  // An empty UDDI setting refuses nothing: the instance is sought beside the owner's.
  EXPECT_EQ("OperationFailedException: Can not create RepoClient to other:uddiUrl=",
            repoFailure([&] { house.findInternalRepoClient(MBasicString("other:uddiUrl=")); }));
}

// The directory item: the file path from it, with the items around it kept.
TEST(InternalClients, LocalInstanceDirectoryItem) {
  TempFolder folder("internal");
  makeInstance(folder.path, "other");
  Owner owner;  // not on a local file: the directory item alone makes the target local
  InternalRepoClientsHouse house(&owner);
  for (const std::string& text : {"other:localInstanceDir=" + folder.path,
                                  "other:userName=bob:localInstanceDir=" + folder.path,
                                  "other:localInstanceDir=" + folder.path + ":userName=bob",
                                  "other:localInstanceDir=" + folder.path + "/"}) {
    SCOPED_TRACE(text);
    KovRepoClient* client = house.findInternalRepoClient(MBasicString(text.c_str()));
    ASSERT_NE(nullptr, client);
    EXPECT_EQ("_transport_type_localFile", str(dynamic_cast<MExtendedClient&>(*client).getTransportString()));
    if (text.find("bob") != std::string::npos) {
      EXPECT_EQ("bob", str(client->getUser().getPath()));
    }
    EXPECT_EQ(client, house.findInternalRepoClient(MBasicString(text.c_str())));
  }
}
