// The repository factory and the remote client over HTTP and HTTPS, against our
// repository HTTP server in another process serving an instance: a locator names the
// instance, the client reads it, and a commit of another client reaches it through its
// heartbeat.
#include "FactoryFixtures.h"
#include "ClientFixtures.h"
#include "HttpTestSupport.h"
#include "RepoEventLog.h"
#include "RepoTestUtil.h"

#include "repo/CommitInfo.h"
#include "repo/FileRepoServer.h"
#include "repo/HttpBridge.h"
#include "repo/KovRepoClient.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/KovRepoNode.h"
#include "repo/MRepoRemoteClient.h"
#include "repo/Node.h"
#include "repo/RepoException.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

class HttpRemoteClient : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    makeInstance(folder.path, "inst");
    const ServerTls tls = https() ? ServerTls{testCert("server.pem"), testCert("server.key"), ""} : ServerTls();
    server.reset(new RepoHttpServer(DocumentsMode{folder.path, "inst", "", "", ""}, tls,
                                    {"--resolve-names", "yes"}));
    ASSERT_TRUE(server->ok()) << server->error();
    if (https()) {
      writer.reset(new HttpBridge("127.0.0.1", server->portText().c_str(), "srv", "inst", "", "", testCert("ca.pem").c_str(),
                                  "", "", "", ""));
    } else {
      writer.reset(new HttpBridge("http", "127.0.0.1", server->portText().c_str(), "srv", "inst"));
    }
    writer->getCommitCnt();
    writerId = writer->getClientId("writer", 3);
  }
  bool https() const { return GetParam(); }

  std::string locator() {
    if (!https()) return "http://127.0.0.1:" + server->portText() + "/administrator/repo?inst&timeout=20";
    const std::string settings = folder.path + "/https.properties";
    std::ofstream(settings) << "trustedCerts=" << testCert("ca.pem") << "\n";
    return "https://127.0.0.1:" + server->portText() + "/administrator/repo?inst:urlFile=" + settings;
  }

  int commitDirectory(const char* name) { return ::commitDirectory(*writer, writerId, name); }

  TempFolder folder{"httpclient"};
  std::unique_ptr<RepoHttpServer> server;
  std::unique_ptr<HttpBridge> writer;
  MBasicString writerId;
};

}  // namespace

TEST_P(HttpRemoteClient, ALocatorOpensTheInstanceAndHeartbeatsBringOtherClientsCommits) {
  commitDirectory("d1");
  std::unique_ptr<KovRepoClient> client(KovRepoFactory::newClient(locator().c_str()));
  ASSERT_NE(nullptr, client);
  EXPECT_NE(nullptr, client->getNode(MGlobalName(MBasicString("/d1")), 0, 0, 0, 0));
  MRepoRemoteClient* remote = dynamic_cast<MRepoRemoteClient*>(client.get());
  ASSERT_NE(nullptr, remote);
  HttpBridge* bridge = dynamic_cast<HttpBridge*>(remote->getServer());
  ASSERT_NE(nullptr, bridge);
  EXPECT_EQ(https() ? "https" : "http", str(bridge->getTransport()));
  if (!https()) {
    EXPECT_EQ(20000, bridge->getOperationTimeout());
  }

  const int count = commitDirectory("d2");
  bridge->clientHeartbeat(remote->getUserId());
  // The client counts the commits it has applied: one below the server's count.
  ASSERT_TRUE(eventually([&] { return appliedCommit(*remote) == count - 1; }));
  EXPECT_NE(nullptr, client->getNode(MGlobalName(MBasicString("/d2")), 0, 0, 0, 0));
  // With the server gone, a read fails at once with the transport's text.
  server->stop();
  EXPECT_EQ("OperationFailedException: NULL Response!!",
            repoFailure([&] { client->getNode(MGlobalName(MBasicString("/d3")), 0, 0, 0, 0); }));
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, HttpRemoteClient, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Https" : "Http"; });

TEST(HttpRemoteClientRefresh, ACacheMissAfterSilenceAsksTheCommitCountFirst) {
  const std::string script =
      "rule <op>13</op>\nbody <?xml version=\"1.0\"?><reply><op>13</op><commit>4</commit></reply>\n"
      "rule <op>24</op>\nbody <?xml version=\"1.0\"?><reply><op>24</op></reply>\n"
      "rule\nbody <?xml version=\"1.0\"?><reply><op>16</op></reply>\n";
  RepoHttpServer server(script);
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string url = "http://127.0.0.1:" + server.portText() + "/administrator/repo";
  MRepoRemoteClient client("srv", "inst", new KovRepoVersion(MBasicString("5.1.0")), "http", url.c_str(), 1000);
  EXPECT_EQ(3, client.getCommitNumber());  // the last commit applied: one below the count
  const auto countRequests = [&] {
    const std::string log = server.requests();
    size_t n = 0;
    for (size_t at = 0; (at = log.find("<op>13</op>", at)) != std::string::npos; ++at) ++n;
    return n;
  };
  EXPECT_EQ(1u, countRequests());
  // The first read brings the new cache up to date; a miss right after it goes to the
  // server without asking the count.
  EXPECT_THROW(client.getNode(MGlobalName(MBasicString("/none")), 0, 0, 0, 0), NodeNotFoundException);
  const size_t asked = countRequests();
  EXPECT_THROW(client.getNode(MGlobalName(MBasicString("/none")), 0, 0, 0, 0), NodeNotFoundException);
  EXPECT_EQ(asked, countRequests());
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_THROW(client.getNode(MGlobalName(MBasicString("/none")), 0, 0, 0, 0), NodeNotFoundException);
  EXPECT_EQ(asked + 1, countRequests());
}
