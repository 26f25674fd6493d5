// The bus bridge's background threads: commit notices handed to the registered client,
// and the watcher that gives up on requests whose server has gone silent.
#include "RepoBusSupport.h"
#include "RepoDataHost.h"
#include "RepoEventLog.h"
#include "KovUtil/MException.h"
#include "KovUtil/NvkQvRequestReplySession.h"
#include "repo/KovRepoClient.h"
#include "repo/KovRepoCommitData.h"
#include "repo/RepoException.h"
#include "repo/ServerBridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

NvkQvRequestReplySession* inprocSession() {
  kovqv_status status = KOVQV_OK;
  return new NvkQvRequestReplySession(&status, "", "", "inproc");
}

const char kNotices[] = "com.kovra.repo.srv.inst.commit.notify";

// Keeps the versions it is told of; busy while the test says so; throws what it is told to.
class NoticeClient : public BridgeClient {
 public:
  NoticeClient() : BridgeClient("watcher") {}
  bool trylock() override { return !busy; }
  void unlock() override {}
  void commitNotify(KovRepoCommitData& record) override {
    std::lock_guard<std::mutex> hold(lock);
    versions.push_back(record.getVersion());
    if (record.getVersion() == 100) throw RepoException("refused");
    if (record.getVersion() == 101) throw MException(MBasicString("E1"), MBasicString("broken"));
    if (record.getVersion() == 102) throw 7;
  }
  std::vector<int> waitFor(size_t count) {
    eventually([&] { return heard().size() >= count; });
    return heard();
  }
  std::vector<int> heard() {
    std::lock_guard<std::mutex> hold(lock);
    return versions;
  }
  std::atomic<bool> busy{false};

 private:
  std::mutex lock;
  std::vector<int> versions;
};

void notify(InProcessPeer& peer, int version, bool withVersion = true) {
  MQvMsgOwner notice = busMessage({{"user", "other"}});
  if (withVersion) kovqvMsg_AddI32Ex(notice.get(), "version", version, 0);
  peer.send(kNotices, notice.get());
}

}  // namespace

TEST(ServerBridgeNotices, DeliveredOldestFirstWhileTheClientIsFreeAndLostWithoutAClient) {
  InProcessPeer peer;
  // Made first, gone last: the bridge's thread may still call it until the bridge goes.
  NoticeClient client;
  ServerBridge bridge("com.kovra.repo", inprocSession(), "srv", "inst");
  notify(peer, 1);  // nobody registered: lost
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  bridge.addClient(client);
  client.busy = true;
  notify(peer, 2);
  notify(peer, 0, false);  // no version: dropped
  notify(peer, 3);
  notify(peer, 4);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(client.heard().empty());
  client.busy = false;
  EXPECT_EQ((std::vector<int>{2, 3, 4}), client.waitFor(3));
  // Unregistered, it hears nothing more.
  bridge.removeClient(client);
  notify(peer, 5);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ((std::vector<int>{2, 3, 4}), client.heard());
}

TEST(ServerBridgeNotices, AFailingDeliveryIsToldAndTheThreadGoesOn) {
  InProcessPeer peer;
  // Made first, gone last: the bridge's thread may still call it until the bridge goes.
  NoticeClient client;
  ServerBridge bridge("com.kovra.repo", inprocSession(), "srv", "inst");
  bridge.addClient(client);
  testing::internal::CaptureStdout();
  for (int version : {100, 101, 102, 103}) notify(peer, version);
  const std::vector<int> heard = client.waitFor(4);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ((std::vector<int>{100, 101, 102, 103}), heard);
  EXPECT_NE(std::string::npos, out.find("Background thread caught RepoException RepoException")) << out;
  EXPECT_NE(std::string::npos, out.find("refused")) << out;
  EXPECT_NE(std::string::npos, out.find("Background thread caught MException ")) << out;
  EXPECT_NE(std::string::npos, out.find("Background thread caught system level exception caught\n")) << out;
}

namespace {

// Answers each request of its instance with a start notice from its server (no reply), or
// with nothing.
struct SilentServer {
  SilentServer(const std::string& instance, const std::string& serverId, bool started)
      : canned({"com.kovra.repo.srv." + instance + ".request"}, [this, serverId, started](const kovqvMsg* request) {
          int32_t context = 0;
          kovqvMsg_GetI32Ex(request, "context", &context, 0);
          last = context;
          std::vector<MQvMsgOwner> replies;
          if (!started) return replies;
          MQvMsgOwner notice = busMessage({{"startRequest", "1"}, {"serverId", serverId}});
          kovqvMsg_AddI32Ex(notice.get(), "context", context, 0);
          replies.push_back(std::move(notice));
          return replies;
        }) {}
  std::atomic<int> last{0};
  CannedServer canned;
};

// Sends a heartbeat from server naming the last request's context every 300 ms, until
// the time given.
void beat(InProcessPeer& peer, const std::string& server, SilentServer& from, Clock::time_point until) {
  while (Clock::now() < until) {
    MQvMsgOwner heartbeat = busMessage({{"serverId", server}});
    kovqvMsg_AddI32Ex(heartbeat.get(), "context", from.last, 0);
    peer.send("com.kovra.repo.serverHeartbeat." + server, heartbeat.get());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
}

class GiveUp : public RepoOpWaitCb {
 public:
  bool keepWaiting(int) override { return false; }
};

struct Case {
  const char* what;
  bool started;
  const char* beating;  // "own", "other" or null: whose heartbeats name the request
  int beatMs;           // how long they go on
  bool giveUp;
  int atLeastMs, atMostMs;  // when the request fails
};

// How long the case's request took to fail with RepoTimeoutException; -1 when it did not.
long runCase(const Case& c, int index) {
  const std::string own = "A" + std::to_string(index);
  const std::string other = "B" + std::to_string(index);
  const std::string instance = "inst" + std::to_string(index);
  InProcessPeer peer;
  SilentServer server(instance, own, c.started);
  GiveUp giveUp;
  ServerBridge bridge("com.kovra.repo", inprocSession(), "srv", MBasicString(instance.c_str()), 1000);
  bridge.setOperationTimeout(10000);
  if (c.giveUp) bridge.setOpWaitCallback(&giveUp);
  const Clock::time_point start = Clock::now();
  std::thread beating;
  if (c.beating != nullptr) {
    beating = std::thread(beat, std::ref(peer), std::string(c.beating) == "own" ? own : other, std::ref(server),
                          start + std::chrono::milliseconds(c.beatMs));
  }
  long took = -1;
  try {
    bridge.getCommitCnt();
  } catch (RepoTimeoutException&) {
    took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  }
  if (beating.joinable()) beating.join();
  return took;
}

}  // namespace

TEST(ServerBridgeWatcher, SilentStartedRequestsAreGivenUpAfterTwoIntervals) {
  // Interval 1000 ms: a started request is woken at the first cycle after it has been
  // silent for more than 2 s; the operation's own limit is 10 s.
  const Case cases[] = {
      {"started, no heartbeat", true, nullptr, 0, false, 2000, 4500},
      {"kept alive by its server for 4 s", true, "own", 4000, false, 6000, 8500},
      {"heartbeats of another server", true, "other", 9000, false, 2000, 4500},
      {"never started: the operation's own limit", false, "own", 11000, false, 9900, 11500},
      {"the wait callback gives up", true, "own", 9000, true, 0, 2500},
  };
  const int count = static_cast<int>(sizeof cases / sizeof cases[0]);
  std::vector<long> took(count, 0);
  std::vector<std::thread> runs;
  for (int i = 0; i < count; ++i) runs.emplace_back([&, i] { took[i] = runCase(cases[i], i); });
  for (std::thread& run : runs) run.join();
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_GE(took[i], cases[i].atLeastMs);
    EXPECT_LE(took[i], cases[i].atMostMs);
  }
}
