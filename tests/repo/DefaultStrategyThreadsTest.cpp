// A single-threaded adapter that keeps the default locking strategy and reads its
// repository over HTTP or the bus: the request manager's workers, the bus session's
// dispatcher and the notice threads that apply commits run beside the adapter's thread,
// which goes on making and dropping pooled strings of every kind. Under ThreadSanitizer
// any pool left unlocked shows as a race.
#include "ClientFixtures.h"
#include "FactoryFixtures.h"
#include "HttpTestSupport.h"
#include "RepoBusSupport.h"
#include "RepoEventLog.h"
#include "RepoTestUtil.h"
#include "support/PooledStringUse.h"

#include "KovUtil/MMutex.h"
#include "KovUtil/NvkQvRequestReplySession.h"
#include "repo/HttpBridge.h"
#include "repo/HttpRequestManager.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoClient.h"
#include "repo/KovRepoNode.h"
#include "repo/KovRepoVersion.h"
#include "repo/MRepoRemoteClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using testsupport::usePooledStringsUntil;

class SingleThreadedAdapter : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0u, MMutex::s_uiLockingStrategy); }
};

}  // namespace

TEST_F(SingleThreadedAdapter, RequestWorkersShareNoUnlockedPoolWithTheAdaptersThread) {
  const std::string reply = "<?xml version=\"1.0\"?><reply><op>13</op><commit>4</commit><pad>" +
                            std::string(60, 'r') + "</pad></reply>";
  RepoHttpServer server("rule\nbody " + reply + "\n");
  ASSERT_TRUE(server.ok()) << server.error();
  Collector collector;
  const int requests = 8;
  {
    HttpRequestManager manager(MBasicString(("http://127.0.0.1:" + server.portText()).c_str()), &collector);
    for (int context = 1; context <= requests; ++context) {
      manager.sendRequest(MBasicString(("<?xml version=\"1.0\"?><Request><op>13</op><context>" +
                                        std::to_string(context) + "</context></Request>")
                                           .c_str()),
                          context);
    }
    EXPECT_TRUE(usePooledStringsUntil([&] { return collector.calls().size() >= static_cast<size_t>(requests); }));
  }
  for (const Collector::Call& call : collector.calls()) {
    EXPECT_TRUE(call.isResult) << call.text;
    EXPECT_EQ(reply, call.text);
  }
}

TEST_F(SingleThreadedAdapter, CommitsAppliedOnTheNoticeThreadShareNoUnlockedPool) {
  TempFolder folder{"http-default-strategy"};
  makeInstance(folder.path, "inst");
  RepoHttpServer server(DocumentsMode{folder.path, "inst", "", "", ""}, ServerTls(), {"--resolve-names", "yes"});
  ASSERT_TRUE(server.ok()) << server.error();
  HttpBridge writer("http", "127.0.0.1", server.portText().c_str(), "srv", "inst");
  writer.getCommitCnt();
  const MBasicString writerId = writer.getClientId("writer", 3);

  const std::string url = "http://127.0.0.1:" + server.portText() + "/administrator/repo";
  MRepoRemoteClient reader("srv", "inst", new KovRepoVersion(MBasicString("5.1.0")), "http", url.c_str(), 5000);
  reader.setOperationTimeout(10000);
  reader.setUser(MGlobalName(MBasicString("reader")));
  commitDirectory(writer, writerId, "d0");
  ASSERT_NE(nullptr, reader.getNode(MGlobalName(MBasicString("/d0")), 0, 0, 0, 0));
  reader.getServer()->clientHeartbeat("reader");  // from now on it hears what is new
  NoticeLog heard;
  reader.addListener(MGlobalName(MBasicString("/")), &heard, 1);
  for (size_t round = 1; round <= 3; ++round) {
    // Names longer than a string holds in itself take buffers from the pools.
    const std::string directory = std::string(70, 'd') + std::to_string(round);
    commitDirectory(writer, writerId, directory.c_str());
    reader.getServer()->clientHeartbeat("reader");
    // The notice thread applies the commit while this thread goes on with its strings.
    ASSERT_TRUE(usePooledStringsUntil([&] { return heard.now().size() >= round; })) << round;
    EXPECT_NE(nullptr, reader.getNode(MGlobalName(MBasicString(("/" + directory).c_str())), 0, 0, 0, 0));
  }
}

TEST_F(SingleThreadedAdapter, CommitNoticesOverTheBusShareNoUnlockedPool) {
  useNamedDaemons();
  NatsTestServer nats;
  ASSERT_TRUE(nats.ok()) << nats.error();
  TempFolder folder{"bus-default-strategy"};
  makeInstance(folder.path, "inst");
  RepoQvdProcess server(nats.url(), folder.path, "srv");
  ASSERT_TRUE(server.ok()) << server.error();
  const auto busClient = [&](const char* user) {
    kovqv_status status = KOVQV_OK;
    std::unique_ptr<MRepoRemoteClient> client(
        new MRepoRemoteClient("com.kovra.repo", new NvkQvRequestReplySession(&status, "", "", nats.url().c_str()), "srv",
                              "inst", new KovRepoVersion(MBasicString("5.1.0")), 120000));
    client->setOperationTimeout(10000);
    client->setUser(MGlobalName(MBasicString(user)));
    return client;
  };
  std::unique_ptr<MRepoRemoteClient> writer = busClient("admin");
  std::unique_ptr<MRepoRemoteClient> reader = busClient("reader");
  // Values longer than a string holds in itself take buffers from the pools.
  const auto longValue = [](int round) {
    KovRepoAssoc data;
    data.append(MBasicString("text"), MBasicString((std::to_string(round) + std::string(100, 'v')).c_str()));
    return data;
  };
  // A path longer than a string holds in itself, as deep configuration trees have.
  const MGlobalName objectName(MBasicString(("/cfg/" + std::string(70, 'n') + "/obj").c_str()));
  KovRepoAssoc first = longValue(0);
  writer->createObject(objectName, &first);
  writer->commit();
  ASSERT_NE(nullptr, reader->getNode(objectName, 1, 0, 0, 0));
  NoticeLog heard;
  reader->addListener(MGlobalName(MBasicString("/")), &heard, 1);
  for (size_t round = 1; round <= 3; ++round) {
    KovRepoObjectNode* object = dynamic_cast<KovRepoObjectNode*>(writer->getNode(objectName, 1, 0, 0, 0));
    ASSERT_NE(nullptr, object);
    object->setData(longValue(static_cast<int>(round)));
    writer->commit();
    // The notice comes on the session's dispatcher and is applied on the notice thread,
    // while this thread goes on without waiting for the reader's lock.
    ASSERT_TRUE(usePooledStringsUntil([&] { return heard.now().size() >= round; })) << round;
  }
  KovRepoObjectNode* seen = dynamic_cast<KovRepoObjectNode*>(reader->getNode(objectName, 1, 0, 0, 0));
  ASSERT_NE(nullptr, seen);
  std::unique_ptr<KovRepoAssoc> data(seen->getData());
  ASSERT_NE(nullptr, data);
  EXPECT_EQ("text=3" + std::string(100, 'v'), std::string(data->getNth(0)->toString().c_str()));
}
