// The server-heartbeat watcher on a clock of the test's: when it checks, when it gives a
// silent server up, which heartbeats count, and its thread's start and stop.
#include "KovUtil/NvkQvSessionCommand.h"
#include "RepoTestUtil.h"
#include "kovqv.h"
#include "repo/heartbeatNotifyThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// A bus message with a string field, or none when name is null.
kovqvMsg* message(const char* name = nullptr, const char* value = nullptr) {
  kovqvMsg* m = nullptr;
  kovqvMsg_Create(&m);
  if (name != nullptr) kovqvMsg_AddStringEx(m, name, value, 0);
  return m;
}

struct Clock {
  std::atomic<long> now{1000000};
  heartbeatNotifyThread::Clock function() {
    return [this] { return now.load(); };
  }
};

// The pass on which the watcher first gives the request up, or 0 within `limit` passes;
// the clock moves one second per pass.
int passesUntilWoken(heartbeatNotifyThread& watcher, Clock& clock, int limit) {
  for (int pass = 1; pass <= limit; ++pass) {
    clock.now += 1;
    watcher.pass();
    if (watcher.isWoken()) return pass;
  }
  return 0;
}

}  // namespace

TEST(HeartbeatWatcher, DefaultIntervalChecksEvery121SecondsAndGivesUpAfter240) {
  Clock clock;
  heartbeatNotifyThread watcher(120000, clock.function());
  watcher.beginRequest(nullptr);
  // Checks on passes 121 and 242: the first finds 121 s of silence, the second 242 s.
  EXPECT_EQ(242, passesUntilWoken(watcher, clock, 400));

  // The boundary itself: 240 s of silence is not yet too long, 241 s is.
  heartbeatNotifyThread edge(120000, clock.function());
  edge.beginRequest(nullptr);
  clock.now += 240;
  edge.checkForTimeout();
  EXPECT_FALSE(edge.isWoken());
  clock.now += 1;
  edge.checkForTimeout();
  EXPECT_TRUE(edge.isWoken());
}

TEST(HeartbeatWatcher, ShortIntervalsCheckOnEveryPass) {
  Clock clock;
  heartbeatNotifyThread watcher(800, clock.function());  // 800 / 500 = 1 s allowed
  watcher.beginRequest(nullptr);
  EXPECT_EQ(2, passesUntilWoken(watcher, clock, 10));
  heartbeatNotifyThread quick(400, clock.function());  // 0 s allowed
  quick.beginRequest(nullptr);
  EXPECT_EQ(1, passesUntilWoken(quick, clock, 10));
}

TEST(HeartbeatWatcher, NothingIsGivenUpBeforeTheFirstRequest) {
  Clock clock;
  heartbeatNotifyThread watcher(400, clock.function());
  EXPECT_EQ(0, passesUntilWoken(watcher, clock, 50));
}

TEST(HeartbeatWatcher, OnlyTheServerThatTookTheRequestKeepsItAlive) {
  Clock clock;
  heartbeatNotifyThread watcher(120000, clock.function());
  watcher.beginRequest(nullptr);
  const long sent = watcher.getLastHeartbeat();

  // While no server has acknowledged, only heartbeats without an id count.
  clock.now += 10;
  kovqvMsg* other = message("serverId", "s2");
  watcher.processMsg(other);
  EXPECT_EQ(sent, watcher.getLastHeartbeat());

  kovqvMsg* ack = message("startRequest", "1");
  kovqvMsg_AddStringEx(ack, "serverId", "s1", 0);
  kovqvMsg_AddStringEx(ack, "heartbeatInterval", "30000", 0);
  EXPECT_EQ(heartbeatNotifyThread::REPLY_ACKNOWLEDGEMENT, watcher.onReply(ack));
  EXPECT_EQ("s1", str(watcher.getServerId()));
  EXPECT_EQ(30000, watcher.getHeartbeatInterval());

  watcher.processMsg(other);
  EXPECT_EQ(sent, watcher.getLastHeartbeat());
  kovqvMsg* own = message("serverId", "s1");
  watcher.processMsg(own);
  EXPECT_EQ(clock.now.load(), watcher.getLastHeartbeat());
  clock.now += 5;
  kovqvMsg* anonymous = message();
  watcher.processMsg(anonymous);
  EXPECT_EQ(clock.now.load(), watcher.getLastHeartbeat());

  for (kovqvMsg* m : {other, ack, own, anonymous}) kovqvMsg_Destroy(m);
}

TEST(HeartbeatWatcher, AnswerAndTimeOutSettleARequestOnce) {
  Clock clock;
  heartbeatNotifyThread watcher(400, clock.function());
  kovqvMsg* answer = message("version", "5.1.0");

  // The answer first: a later time-out wakes nobody.
  watcher.beginRequest(nullptr);
  EXPECT_EQ(heartbeatNotifyThread::REPLY_ANSWER, watcher.onReply(answer));
  EXPECT_EQ(heartbeatNotifyThread::REPLY_LATE, watcher.onReply(answer));

  // The time-out first: it wakes the waiting requester, and the late answer is dropped
  // until the next request clears the flag.
  NvkQvSessionCommand::InitializeStatics();
  {
    NvkQvSessionCommand command;
    std::atomic<int> woken{-1};
    std::thread requester([&] { woken = command.wait(); });
    watcher.beginRequest(&command);
    clock.now += 5;
    watcher.checkForTimeout();
    requester.join();
    EXPECT_EQ(1, woken.load());
    watcher.endRequest();
  }
  NvkQvSessionCommand::ReleaseStatics();
  EXPECT_EQ(heartbeatNotifyThread::REPLY_LATE, watcher.onReply(answer));
  watcher.beginRequest(nullptr);
  EXPECT_FALSE(watcher.isWoken());
  EXPECT_EQ(heartbeatNotifyThread::REPLY_ANSWER, watcher.onReply(answer));
  kovqvMsg_Destroy(answer);
}

// The real thread: it reads what is queued, and stop returns once it has left its loop,
// destroying what it had not read.
TEST(HeartbeatWatcher, ThreadReadsTheQueueAndStopJoinsIt) {
  Clock clock;
  heartbeatNotifyThread watcher(120000, clock.function());
  watcher.beginRequest(nullptr);
  clock.now += 7;
  watcher.start();
  watcher.addMsg(message());
  for (int i = 0; i < 300 && watcher.getLastHeartbeat() != clock.now; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(clock.now.load(), watcher.getLastHeartbeat());
  const auto before = std::chrono::steady_clock::now();
  watcher.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  // Queued after the stop: destroyed by the next stop (or the destructor), never read.
  watcher.addMsg(message());
  clock.now += 50;
  watcher.addMsg(message());
  watcher.stop();
  EXPECT_NE(clock.now.load(), watcher.getLastHeartbeat());
}
