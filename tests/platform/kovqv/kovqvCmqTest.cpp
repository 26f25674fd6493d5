#include "kovqvcm.h"
#include "kovqvNatsTestServer.h"
#include "kovqvTransportTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <map>
#include <set>
#include <thread>

namespace {

// Long enough that a loaded machine (or a sanitizer) does not make a member seem gone.
constexpr double kActivation = 1.5;

// A worker process of the distributed queue "Q": started with
// KOVQV_TEST_CMQ_WORKER="<daemon> <weight> <tasks> <scheduler weight> <file> <ms>"; it
// appends the number of each message it handles to the file, taking ms milliseconds
// for each, until it is killed.
int runCmqWorkerIfAsked() {
  const char* args = std::getenv("KOVQV_TEST_CMQ_WORKER");
  if (!args) return 0;
  char daemon[256], file[512];
  unsigned weight = 0, tasks = 0, sched = 0;
  int ms = 0;
  if (std::sscanf(args, "%255s %u %u %u %511s %d", daemon, &weight, &tasks, &sched, file, &ms) != 6) _exit(2);
  if (kovqv_Open() != KOVQV_OK) _exit(3);
  kovqvTransport t = 0;
  if (kovqvTransport_Create(&t, "cmq", nullptr, daemon) != KOVQV_OK) _exit(4);
  kovqvcmTransport q = 0;
  if (kovqvcmTransport_CreateDistributedQueueEx(&q, t, "Q", weight, tasks, static_cast<unsigned short>(sched), 0.1,
                                                kActivation) != KOVQV_OK)
    _exit(5);
  static int fd = open(file, O_WRONLY | O_CREAT | O_APPEND, 0600);
  static int delay = ms;
  kovqvQueue queue = 0;
  kovqvQueue_Create(&queue);
  kovqvEvent e = 0;
  if (kovqvcmEvent_CreateListener(
          &e, queue,
          [](kovqvEvent, kovqvMsg* m, void*) {
            if (delay) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            dprintf(fd, "%d\n", fieldN(m));
          },
          q, "q.data", nullptr) != KOVQV_OK)
    _exit(6);
  kovqvDispatcher d = 0;
  kovqvDispatcher_CreateEx(&d, queue, 0.1);
  for (;;) pause();
}
const int cmqWorkerHook = runCmqWorkerIfAsked();


// A member in this process: its own queue and dispatcher thread. With `hold`, it
// keeps each message (detached) and confirms only when told.
struct Member {
  kovqvcmTransport dq = 0;
  kovqvQueue queue = 0;
  kovqvDispatcher dispatcher = 0;
  kovqvEvent listener = 0;
  std::mutex mu;
  std::vector<int32_t> got;
  std::vector<bool> certified;
  std::vector<kovqvMsg*> held;
  bool hold = false;

  static void cb(kovqvEvent, kovqvMsg* m, void* c) {
    auto* x = static_cast<Member*>(c);
    uint64_t seq = 0;
    std::lock_guard<std::mutex> lk(x->mu);
    x->got.push_back(fieldN(m));
    x->certified.push_back(kovqvMsg_GetCMSequence(m, &seq) == KOVQV_OK);
    if (x->hold && kovqvMsg_Detach(m) == KOVQV_OK) x->held.push_back(m);
  }
  void start(kovqvTransport t, unsigned weight, unsigned tasks, unsigned short sched, bool holdIt = false,
             const char* subject = "q.>") {
    hold = holdIt;
    ASSERT_EQ(KOVQV_OK, kovqvcmTransport_CreateDistributedQueueEx(&dq, t, "Q", weight, tasks, sched, 0.1, kActivation));
    ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&queue));
    ASSERT_EQ(KOVQV_OK, kovqvcmEvent_CreateListener(&listener, queue, cb, dq, subject, this));
    if (hold) {
      ASSERT_EQ(KOVQV_OK, kovqvcmEvent_SetExplicitConfirm(listener));
    }
    ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&dispatcher, queue, 0.05));
  }
  size_t size() {
    std::lock_guard<std::mutex> lk(mu);
    return got.size();
  }
  void confirmOne() {
    std::lock_guard<std::mutex> lk(mu);
    ASSERT_FALSE(held.empty());
    ASSERT_EQ(KOVQV_OK, kovqvcmEvent_ConfirmMsg(listener, held.front()));
    kovqvMsg_Destroy(held.front());
    held.erase(held.begin());
  }
  void stop() {
    if (dispatcher) kovqvDispatcher_Destroy(dispatcher);
    if (listener) kovqvcmEvent_DestroyEx(listener, 0, nullptr);
    if (dq) {
      EXPECT_EQ(KOVQV_OK, kovqvcmTransport_Destroy(dq));
    }
    if (queue) kovqvQueue_DestroyEx(queue, nullptr, nullptr);
    for (kovqvMsg* m : held) kovqvMsg_Destroy(m);
    dispatcher = listener = dq = queue = 0;
    held.clear();
  }
};


uint64_t queueConfirmed(kovqvcmTransport sender) {
  uint64_t last = 0;
  kovqvcmTransport_ReviewLedger(
      sender,
      [](kovqvcmTransport, const char*, kovqvMsg* e, void* c) -> void* {
        kovqvMsg* l = nullptr;
        if (kovqvMsg_GetMsgEx(e, "listener", &l, 0) == KOVQV_OK) kovqvMsg_GetU64Ex(l, "last_confirmed", static_cast<uint64_t*>(c), 0);
        return nullptr;
      },
      "q.data", &last);
  return last;
}

kovqv_status cmSendN(kovqvcmTransport cm, const char* subject, int32_t n) {
  kovqvMsg* m = makeMsg(subject, n);
  kovqv_status s = kovqvcmTransport_Send(cm, m);
  kovqvMsg_Destroy(m);
  return s;
}

class KovqvCmq : public OpenBus {
 protected:
  void SetUp() override {
    OpenBus::SetUp();
    ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&t, "cmqtest", nullptr, "inproc"));
    ASSERT_EQ(KOVQV_OK, kovqvcmTransport_Create(&sender, t, "S", 0, nullptr, 0, nullptr));
    // The queue is known to the sender from the start, so nothing is lost before the
    // first scheduler is chosen.
    ASSERT_EQ(KOVQV_OK, kovqvcmTransport_AddListener(sender, "Q", "q.data"));
  }
  void TearDown() override {
    EXPECT_EQ(KOVQV_OK, kovqvcmTransport_Destroy(sender));
    OpenBus::TearDown();
  }
  kovqvTransport t = 0;
  kovqvcmTransport sender = 0;
};

TEST_F(KovqvCmq, EachMessageIsHandledByExactlyOneMemberAndConfirmedOnceDone) {
  Member m[3];
  // Two patterns that both match: the scheduler listens on each, and still takes a
  // message once.
  m[0].start(t, 1, 100, 1);
  m[1].start(t, 1, 100, 1);
  m[2].start(t, 1, 100, 1, false, "q.data");
  for (int i = 1; i <= 300; ++i) ASSERT_EQ(KOVQV_OK, cmSendN(sender, "q.data", i));
  ASSERT_TRUE(waitUntil([&] { return m[0].size() + m[1].size() + m[2].size() >= 300 && queueConfirmed(sender) == 300; }));
  ASSERT_EQ(KOVQV_OK, sendN(t, "q.data", 0));  // plain, now that a scheduler listens
  ASSERT_TRUE(waitUntil([&] { return m[0].size() + m[1].size() + m[2].size() >= 301; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::map<int32_t, int> seen;
  int plain = 0;
  for (auto& x : m) {
    std::lock_guard<std::mutex> lk(x.mu);
    EXPECT_FALSE(x.got.empty());  // turns are taken
    for (size_t i = 0; i < x.got.size(); ++i) {
      if (x.certified[i]) {
        seen[x.got[i]]++;
      } else {
        plain++;
      }
    }
  }
  EXPECT_EQ(1, plain);
  EXPECT_EQ(300u, seen.size());
  for (auto& [n, count] : seen) EXPECT_EQ(1, count) << n;
  unsigned v = 0;
  EXPECT_EQ(KOVQV_OK, kovqvcmTransport_GetWorkerWeight(m[0].dq, &v));
  EXPECT_EQ(1u, v);
  EXPECT_EQ(KOVQV_OK, kovqvcmTransport_SetWorkerWeight(m[0].dq, 5));
  EXPECT_EQ(KOVQV_OK, kovqvcmTransport_GetWorkerWeight(m[0].dq, &v));
  EXPECT_EQ(5u, v);
  EXPECT_EQ(KOVQV_OK, kovqvcmTransport_SetWorkerTasks(m[0].dq, 3));
  EXPECT_EQ(KOVQV_OK, kovqvcmTransport_GetWorkerTasks(m[0].dq, &v));
  EXPECT_EQ(3u, v);
  EXPECT_EQ(KOVQV_OK, kovqvcmTransport_SetCompleteTime(m[0].dq, 2.5));
  EXPECT_EQ(KOVQV_INVALID_HANDLE, kovqvcmTransport_GetWorkerTasks(sender, &v));
  EXPECT_EQ(KOVQV_NOT_PERMITTED, cmSendN(m[0].dq, "q.data", 1));
  for (auto& x : m) x.stop();
}

TEST_F(KovqvCmq, WeightsAndTaskSlotsDecideAndWeightZeroOnlyWhenTheOthersAreBusy) {
  Member heavy, light, zero;
  heavy.start(t, 5, 2, 1, true);
  light.start(t, 1, 2, 0, true);
  zero.start(t, 0, 10, 0, true);
  auto sendAndWait = [&](int n, size_t total) {
    ASSERT_EQ(KOVQV_OK, cmSendN(sender, "q.data", n));
    ASSERT_TRUE(waitUntil([&] { return heavy.size() + light.size() + zero.size() >= total; }));
  };
  for (int i = 1; i <= 6; ++i) sendAndWait(i, static_cast<size_t>(i));
  EXPECT_EQ((std::vector<int32_t>{1, 2}), heavy.got);
  EXPECT_EQ((std::vector<int32_t>{3, 4}), light.got);
  EXPECT_EQ((std::vector<int32_t>{5, 6}), zero.got);
  // Confirmed to the sender once done, not before.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(0u, queueConfirmed(sender));
  // A slot of the heaviest comes free: it has the next.
  heavy.confirmOne();
  EXPECT_TRUE(waitUntil([&] { return queueConfirmed(sender) == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  sendAndWait(7, 7);
  EXPECT_EQ((std::vector<int32_t>{1, 2, 7}), heavy.got);
  heavy.confirmOne();
  EXPECT_TRUE(waitUntil([&] { return queueConfirmed(sender) == 2; }));
  // A member whose listener goes hands back what it was given and did not finish:
  // the heaviest has one slot free and takes the first of them.
  ASSERT_EQ(KOVQV_OK, kovqvcmEvent_DestroyEx(zero.listener, 0, nullptr));
  zero.listener = 0;
  EXPECT_TRUE(waitUntil([&] {
    std::lock_guard<std::mutex> lk(heavy.mu);
    return heavy.got == std::vector<int32_t>{1, 2, 7, 5};
  }));
  for (Member* x : {&heavy, &light, &zero}) x->stop();
}

TEST_F(KovqvCmq, ASilentSchedulerIsFollowedAndASilentWorkersTasksGoToAnother) {
  // The scheduler on a transport of its own, whose loss silences it as a killed
  // process would be: no leave message, nothing more.
  kovqvTransport own = 0;
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&own, "cmqtest", nullptr, "inproc"));
  Member first, second;
  first.start(own, 1, 100, 10, true);  // holds what it gets: unfinished when it goes
  // The first is the scheduler before the second comes.
  std::this_thread::sleep_for(std::chrono::duration<double>(kActivation + 0.5));
  second.start(t, 1, 100, 5);
  for (int i = 1; i <= 10; ++i) ASSERT_EQ(KOVQV_OK, cmSendN(sender, "q.data", i));
  ASSERT_TRUE(waitUntil([&] { return first.size() + second.size() >= 10; }));
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Destroy(own));
  // After the activation time the second member schedules, and is sent again what
  // the queue had not finished, which it then handles itself.
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard<std::mutex> lk(second.mu);
    std::set<int32_t> s(second.got.begin(), second.got.end());
    return s.size() == 10;
  }));
  EXPECT_TRUE(waitUntil([&] { return queueConfirmed(sender) == 10; }));
  first.stop();
  second.stop();
}

// Three worker processes over a network daemon.
TEST(KovqvCmqNats, WorkerProcessesShareTheQueueAndSurviveTheirSchedulerAndAWorker) {
  NatsTestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  ScopedEnv noInproc("KOVQV_TRANSPORT", nullptr);
  TempDir dir;
  ASSERT_EQ(KOVQV_OK, kovqv_Open());
  kovqvTransport t = 0;
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&t, "cmq", nullptr, server.url().c_str()));
  kovqvcmTransport sender = 0;
  ASSERT_EQ(KOVQV_OK, kovqvcmTransport_Create(&sender, t, "S", 0, nullptr, 0, nullptr));
  ASSERT_EQ(KOVQV_OK, kovqvcmTransport_AddListener(sender, "Q", "q.data"));
  std::string files[3] = {dir.path + "/a", dir.path + "/b", dir.path + "/c"};
  // a: the scheduler (highest scheduler weight); c: slow.
  pid_t pids[3] = {spawnSelfWith("KOVQV_TEST_CMQ_WORKER", server.url() + " 1 50 10 " + files[0] + " 0", true),
                   spawnSelfWith("KOVQV_TEST_CMQ_WORKER", server.url() + " 1 50 5 " + files[1] + " 0", true),
                   spawnSelfWith("KOVQV_TEST_CMQ_WORKER", server.url() + " 1 50 1 " + files[2] + " 20", true)};
  for (pid_t p : pids) ASSERT_GT(p, 0);
  auto counts = [&] {
    std::map<int, int> seen;
    for (auto& f : files) {
      std::ifstream in(f);
      int n;
      while (in >> n) seen[n]++;
    }
    return seen;
  };
  auto covers = [&](int upTo) {
    auto seen = counts();
    for (int i = 1; i <= upTo; ++i)
      if (!seen.count(i)) return false;
    return true;
  };
  int n = 0;
  for (; n < 150; ++n) ASSERT_EQ(KOVQV_OK, cmSendN(sender, "q.data", n + 1));
  ASSERT_TRUE(waitUntil([&] { return covers(n) && queueConfirmed(sender) == static_cast<uint64_t>(n); }, 30));
  {
    auto seen = counts();
    for (auto& [k, c] : seen) EXPECT_EQ(1, c) << k;  // exactly one each while nobody fails
  }
  // The scheduler is killed with messages under way; another takes over.
  for (; n < 300; ++n) ASSERT_EQ(KOVQV_OK, cmSendN(sender, "q.data", n + 1));
  kill(pids[0], SIGKILL);
  waitpid(pids[0], nullptr, 0);
  ASSERT_TRUE(waitUntil([&] { return covers(n) && queueConfirmed(sender) == static_cast<uint64_t>(n); }, 30));
  // The slow worker is killed with tasks in hand; they go to the one left.
  for (; n < 400; ++n) ASSERT_EQ(KOVQV_OK, cmSendN(sender, "q.data", n + 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  kill(pids[2], SIGKILL);
  waitpid(pids[2], nullptr, 0);
  EXPECT_TRUE(waitUntil([&] { return covers(n) && queueConfirmed(sender) == static_cast<uint64_t>(n); }, 30));
  kill(pids[1], SIGKILL);
  waitpid(pids[1], nullptr, 0);
  EXPECT_EQ(KOVQV_OK, kovqvcmTransport_Destroy(sender));
  EXPECT_EQ(KOVQV_OK, kovqvTransport_Destroy(t));
  EXPECT_EQ(KOVQV_OK, kovqv_Close());
}

// A worker's stop tears down its member, its listener and its transport while the
// network still brings messages for their subscriptions (the other members' heartbeats,
// records): 1,000 times over (300 under the thread checker), under a flood on the
// listener's subject, nothing of a subscription is used once it is gone (the network
// client's reader may still be handing it a message when it is released). The flood is
// dense only while a member is torn down, where the fault lies: the staying member
// schedules the queue and keeps, for workers to come, every message that reaches it
// while a member listens, so a flood as dense all the time grew the process by a
// gigabyte a minute and ran past its time-out under the thread checker.
TEST(KovqvCmqNats, MembersTornDownUnderTrafficLeaveNothingBehindForTheNetworkClient) {
  NatsTestServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  ScopedEnv noInproc("KOVQV_TRANSPORT", nullptr);
  ASSERT_EQ(KOVQV_OK, kovqv_Open());
  kovqvTransport peer = 0;
  ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&peer, "cmq", nullptr, server.url().c_str()));
  kovqvcmTransport other = 0;  // a member that stays: its heartbeats keep coming
  ASSERT_EQ(KOVQV_OK, kovqvcmTransport_CreateDistributedQueueEx(&other, peer, "Q", 1, 1, 9, 0.02, kActivation));
  // Back to back, with a pause of 200 us after every 64, while a member is torn down;
  // otherwise 16 then a pause of a millisecond. Stopped however the test ends, a failed
  // assertion included.
  struct Flood {
    std::atomic<bool> on{true};
    std::atomic<bool> dense{false};
    std::thread thread;
    ~Flood() {
      on = false;
      if (thread.joinable()) thread.join();
    }
  } flood;
  flood.thread = std::thread([&] {
    for (int n = 0; flood.on; ++n) {
      sendN(peer, "q.flood", n);
      if (flood.dense) {
        if (n % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      } else if (n % 16 == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
#if defined(__SANITIZE_THREAD__)
  const int stops = 300;  // each stop costs the thread checker some hundredths of a second
#else
  const int stops = 1000;
#endif
  int done = 0;
  for (; done < stops; ++done) {
    kovqvTransport t = 0;
    ASSERT_EQ(KOVQV_OK, kovqvTransport_Create(&t, "cmq", nullptr, server.url().c_str()));
    kovqvcmTransport member = 0;
    ASSERT_EQ(KOVQV_OK, kovqvcmTransport_CreateDistributedQueueEx(&member, t, "Q", 1, 1, 1, 0.02, kActivation));
    kovqvQueue queue = 0;
    ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&queue));
    std::atomic<int> got{0};
    kovqvEvent plain = 0, records = 0;
    auto count = [](kovqvEvent, kovqvMsg*, void* c) { static_cast<std::atomic<int>*>(c)->fetch_add(1); };
    ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&plain, queue, count, t, "q.flood", &got));
    ASSERT_EQ(KOVQV_OK, kovqvcmEvent_CreateListener(&records, queue, count, member, "q.flood", &got));
    kovqvDispatcher d = 0;
    ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&d, queue, 0.05));
    ASSERT_TRUE(waitUntil([&] { return got.load() > 0; }, 10));
    // In the order a stopping application ends them, under the dense flood.
    flood.dense = true;
    EXPECT_EQ(KOVQV_OK, kovqvcmEvent_DestroyEx(records, 0, nullptr));
    EXPECT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(plain, nullptr));
    EXPECT_EQ(KOVQV_OK, kovqvcmTransport_Destroy(member));
    EXPECT_EQ(KOVQV_OK, kovqvDispatcher_Destroy(d));
    EXPECT_EQ(KOVQV_OK, kovqvTransport_Destroy(t));
    flood.dense = false;
    kovqvQueue_DestroyEx(queue, nullptr, nullptr);
  }
  flood.on = false;
  flood.thread.join();
  EXPECT_EQ(stops, done);
  EXPECT_EQ(KOVQV_OK, kovqvcmTransport_Destroy(other));
  EXPECT_EQ(KOVQV_OK, kovqvTransport_Destroy(peer));
  EXPECT_EQ(KOVQV_OK, kovqv_Close());
}

}  // namespace
