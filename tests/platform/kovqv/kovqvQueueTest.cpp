#include "kovqvTransportTestSupport.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

void noop(kovqvEvent, kovqvMsg*, void*) {}

struct Record {
  std::mutex mu;
  std::vector<int32_t> seen;
  static void cb(kovqvEvent, kovqvMsg* m, void* c) {
    auto* r = static_cast<Record*>(c);
    std::lock_guard<std::mutex> lk(r->mu);
    r->seen.push_back(fieldN(m));
  }
};

}  // namespace

TEST(KovqvOpen, CountedAndRequiredForHandles) {
  kovqvQueue q = 0;
  EXPECT_EQ(KOVQV_NOT_OPEN, kovqvQueue_Create(&q));
  EXPECT_EQ(KOVQV_NOT_OPEN, kovqv_Close());
  ASSERT_EQ(KOVQV_OK, kovqv_Open());
  ASSERT_EQ(KOVQV_OK, kovqv_Open());
  EXPECT_EQ(KOVQV_OK, kovqv_Close());
  // Still open after the inner close: the default queue and transport 10 are there.
  unsigned n = 99;
  EXPECT_EQ(KOVQV_OK, kovqvQueue_GetCount(KOVQV_DEFAULT_QUEUE, &n));
  EXPECT_EQ(0u, n);
  EXPECT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  EXPECT_EQ(KOVQV_OK, kovqv_Close());
  EXPECT_EQ(KOVQV_NOT_OPEN, kovqvQueue_GetCount(KOVQV_DEFAULT_QUEUE, &n));
  // A new open starts clean.
  ASSERT_EQ(KOVQV_OK, kovqv_Open());
  EXPECT_EQ(KOVQV_INVALID_QUEUE, kovqvQueue_GetCount(q, &n));
  EXPECT_EQ(KOVQV_OK, kovqv_Close());
}

using KovqvQueue = OpenBus;

TEST_F(KovqvQueue, FifoCountAndTimedDispatch) {
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  Record rec;
  kovqvEvent l = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&l, q, Record::cb, KOVQV_PROCESS_TRANSPORT, "fifo", &rec));
  for (int i = 0; i < 5; ++i) ASSERT_EQ(KOVQV_OK, sendN(KOVQV_PROCESS_TRANSPORT, "fifo", i));
  unsigned n = 0;
  EXPECT_EQ(KOVQV_OK, kovqvQueue_GetCount(q, &n));
  EXPECT_EQ(5u, n);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(KOVQV_OK, kovqvQueue_TimedDispatch(q, 0));
  EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3, 4}), rec.seen);
  EXPECT_EQ(KOVQV_TIMEOUT, kovqvQueue_TimedDispatch(q, 0));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(KOVQV_TIMEOUT, kovqvQueue_TimedDispatch(q, 0.2));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(190));

  unsigned p = 0;
  EXPECT_EQ(KOVQV_OK, kovqvQueue_GetPriority(q, &p));
  EXPECT_EQ(1u, p);
  EXPECT_EQ(KOVQV_INVALID_QUEUE, kovqvQueue_TimedDispatch(987654, 0));
  // A time that is not a number is refused, not turned into some wait.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  kovqvQueueGroup g = 0;
  kovqvDispatcher d = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueueGroup_Create(&g));
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvQueue_TimedDispatch(q, nan));
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvQueueGroup_TimedDispatch(g, nan));
  EXPECT_EQ(KOVQV_INVALID_ARG, kovqvDispatcher_CreateEx(&d, q, nan));
  EXPECT_EQ(KOVQV_OK, kovqvQueueGroup_Destroy(g));
  EXPECT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(l, nullptr));
  EXPECT_EQ(KOVQV_OK, kovqvQueue_DestroyEx(q, nullptr, nullptr));
}

TEST_F(KovqvQueue, GroupServesHigherPriorityFirstAndTakesTurns) {
  kovqvQueue hi = 0, a = 0, b = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&hi));
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&a));
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&b));
  ASSERT_EQ(KOVQV_OK, kovqvQueue_SetPriority(hi, 5));
  kovqvQueueGroup g = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueueGroup_Create(&g));
  for (kovqvQueue q : {a, b, hi}) ASSERT_EQ(KOVQV_OK, kovqvQueueGroup_Add(g, q));
  EXPECT_EQ(KOVQV_OK, kovqvQueueGroup_Add(g, a));  // a set: no second membership

  Record rec;
  kovqvEvent la, lb, lh;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&la, a, Record::cb, KOVQV_PROCESS_TRANSPORT, "qa", &rec));
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&lb, b, Record::cb, KOVQV_PROCESS_TRANSPORT, "qb", &rec));
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&lh, hi, Record::cb, KOVQV_PROCESS_TRANSPORT, "qh", &rec));
  for (int i = 0; i < 2; ++i) {
    sendN(KOVQV_PROCESS_TRANSPORT, "qa", 10 + i);
    sendN(KOVQV_PROCESS_TRANSPORT, "qb", 20 + i);
  }
  sendN(KOVQV_PROCESS_TRANSPORT, "qh", 99);
  while (kovqvQueueGroup_TimedDispatch(g, 0) == KOVQV_OK) {
  }
  ASSERT_EQ(5u, rec.seen.size());  // each item once, though a was added twice
  EXPECT_EQ(99, rec.seen[0]);
  // Equal priorities alternate.
  EXPECT_NE(rec.seen[1] / 10, rec.seen[2] / 10);
  EXPECT_NE(rec.seen[3] / 10, rec.seen[4] / 10);

  // A queue in two groups is served by either; removing and destroying groups leaves
  // the queue working.
  kovqvQueueGroup g2 = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueueGroup_Create(&g2));
  ASSERT_EQ(KOVQV_OK, kovqvQueueGroup_Add(g2, a));
  sendN(KOVQV_PROCESS_TRANSPORT, "qa", 1);
  EXPECT_EQ(KOVQV_OK, kovqvQueueGroup_TimedDispatch(g2, 1.0));
  EXPECT_EQ(KOVQV_TIMEOUT, kovqvQueueGroup_TimedDispatch(g, 0));
  EXPECT_EQ(KOVQV_OK, kovqvQueueGroup_Remove(g, a));
  EXPECT_EQ(KOVQV_NOT_FOUND, kovqvQueueGroup_Remove(g, a));
  sendN(KOVQV_PROCESS_TRANSPORT, "qa", 2);
  EXPECT_EQ(KOVQV_TIMEOUT, kovqvQueueGroup_TimedDispatch(g, 0));
  EXPECT_EQ(KOVQV_OK, kovqvQueueGroup_Destroy(g2));
  EXPECT_EQ(KOVQV_OK, kovqvQueue_TimedDispatch(a, 0));
  EXPECT_EQ(KOVQV_OK, kovqvQueueGroup_Destroy(g));
  EXPECT_EQ(KOVQV_INVALID_HANDLE, kovqvQueueGroup_TimedDispatch(g, 0));
  // Queue 1 may sit in several groups at once.
  kovqvQueueGroup g3 = 0, g4 = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueueGroup_Create(&g3));
  ASSERT_EQ(KOVQV_OK, kovqvQueueGroup_Create(&g4));
  EXPECT_EQ(KOVQV_OK, kovqvQueueGroup_Add(g3, KOVQV_DEFAULT_QUEUE));
  EXPECT_EQ(KOVQV_OK, kovqvQueueGroup_Add(g4, KOVQV_DEFAULT_QUEUE));
}

// Many threads dispatch one group fed by two queues while a sender posts: every
// message runs exactly once.
TEST_F(KovqvQueue, ManyThreadsDispatchOneGroupExactlyOnce) {
  constexpr int kMessages = 4000, kThreads = 6;
  kovqvQueue a = 0, b = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&a));
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&b));
  kovqvQueueGroup g = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueueGroup_Create(&g));
  kovqvQueueGroup_Add(g, a);
  kovqvQueueGroup_Add(g, b);
  std::vector<std::atomic<int>> hits(kMessages);
  std::atomic<int> total{0};
  struct Ctx {
    std::vector<std::atomic<int>>* hits;
    std::atomic<int>* total;
  } ctx{&hits, &total};
  auto cb = [](kovqvEvent, kovqvMsg* m, void* c) {
    auto* x = static_cast<Ctx*>(c);
    (*x->hits)[static_cast<size_t>(fieldN(m))]++;
    (*x->total)++;
  };
  kovqvEvent la, lb;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&la, a, cb, KOVQV_PROCESS_TRANSPORT, "mt.a", &ctx));
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&lb, b, cb, KOVQV_PROCESS_TRANSPORT, "mt.b", &ctx));
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&] {
      while (!stop) kovqvQueueGroup_TimedDispatch(g, 0.01);
    });
  for (int i = 0; i < kMessages; ++i) sendN(KOVQV_PROCESS_TRANSPORT, i % 2 ? "mt.a" : "mt.b", i);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (total < kMessages && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(kMessages, total.load());
  for (int i = 0; i < kMessages; ++i) ASSERT_EQ(1, hits[static_cast<size_t>(i)].load()) << i;
  kovqvEvent_DestroyEx(la, nullptr);
  kovqvEvent_DestroyEx(lb, nullptr);
}

// A queue joins a group with messages waiting, then leaves it and joins again while a
// sender is in full flow, and is dispatched through the group, then directly: every
// message arrives once, in the order sent, whichever way it was queued.
TEST_F(KovqvQueue, JoiningAndLeavingAGroupMidStreamKeepsOrder) {
  constexpr int kWaiting = 500, kMessages = 6000;
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  kovqvQueueGroup g = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueueGroup_Create(&g));
  Record rec;
  kovqvEvent l = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&l, q, Record::cb, KOVQV_PROCESS_TRANSPORT, "mid", &rec));
  auto seen = [&] {
    std::lock_guard<std::mutex> lk(rec.mu);
    return rec.seen.size();
  };
  auto throughGroup = [&](int n) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen() < static_cast<size_t>(n)) {
      if (std::chrono::steady_clock::now() > end) return false;
      kovqvQueueGroup_TimedDispatch(g, 0.05);
    }
    return true;
  };
  for (int i = 0; i < kWaiting; ++i) ASSERT_EQ(KOVQV_OK, sendN(KOVQV_PROCESS_TRANSPORT, "mid", i));
  ASSERT_EQ(KOVQV_OK, kovqvQueueGroup_Add(g, q));
  EXPECT_TRUE(throughGroup(kWaiting)) << seen();

  std::atomic<int> sent{kWaiting};
  std::thread sender([&] {
    for (int i = kWaiting; i < kMessages; ++i) {
      if (sendN(KOVQV_PROCESS_TRANSPORT, "mid", i) != KOVQV_OK) return;
      sent = i + 1;
    }
  });
  auto after = [&](int n) {
    while (sent.load() < n) std::this_thread::yield();
  };
  after(kMessages / 3);
  ASSERT_EQ(KOVQV_OK, kovqvQueueGroup_Remove(g, q));
  after(kMessages / 2);
  ASSERT_EQ(KOVQV_OK, kovqvQueueGroup_Add(g, q));
  EXPECT_TRUE(throughGroup(kMessages / 2)) << seen();
  sender.join();
  ASSERT_EQ(kMessages, sent.load());
  EXPECT_TRUE(throughGroup(kMessages * 5 / 6)) << seen();
  ASSERT_EQ(KOVQV_OK, kovqvQueueGroup_Destroy(g));
  EXPECT_TRUE(dispatchUntil(q, [&] { return seen() >= static_cast<size_t>(kMessages); }));
  EXPECT_EQ(KOVQV_TIMEOUT, kovqvQueue_TimedDispatch(q, 0.05));
  std::lock_guard<std::mutex> lk(rec.mu);
  ASSERT_EQ(static_cast<size_t>(kMessages), rec.seen.size());
  for (int i = 0; i < kMessages; ++i) ASSERT_EQ(i, rec.seen[static_cast<size_t>(i)]) << "at " << i;
  EXPECT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(l, nullptr));
}

TEST_F(KovqvQueue, DispatcherThreadRunsCallbacksUntilDestroyed) {
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  kovqvDispatcher d = 0;
  ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&d, q, -1.0));
  struct Ctx {
    std::atomic<int> n{0};
    std::thread::id thread;
  } ctx;
  auto cb = [](kovqvEvent, kovqvMsg*, void* c) {
    auto* x = static_cast<Ctx*>(c);
    x->thread = std::this_thread::get_id();
    x->n++;
  };
  kovqvEvent l = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&l, q, cb, KOVQV_PROCESS_TRANSPORT, "disp", &ctx));
  for (int i = 0; i < 10; ++i) sendN(KOVQV_PROCESS_TRANSPORT, "disp", i);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ctx.n < 10 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(10, ctx.n.load());
  EXPECT_NE(std::this_thread::get_id(), ctx.thread);
  // Waiting without limit, yet the destroy ends the thread.
  EXPECT_EQ(KOVQV_OK, kovqvDispatcher_Destroy(d));
  EXPECT_EQ(KOVQV_INVALID_HANDLE, kovqvDispatcher_Destroy(d));
  sendN(KOVQV_PROCESS_TRANSPORT, "disp", 11);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(10, ctx.n.load());
  kovqvEvent_DestroyEx(l, nullptr);
}

// A callback that waits for the next item of its own queue is served by another
// dispatcher: items are never left queued while a dispatcher sleeps, whether the
// item came before or after the busy one took its own. Many rounds, so the rounds
// meet the other dispatcher spinning, asleep and on its way back from a callback.
TEST_F(KovqvQueue, SecondDispatcherTakesWhatTheBusyOneLeaves) {
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  struct Ctx {
    std::mutex mu;
    std::condition_variable cv;
    int firstOfRound = -1;
    std::set<int> done;
    int stuck = 0;
  } ctx;
  auto cb = [](kovqvEvent, kovqvMsg* m, void* c) {
    auto* x = static_cast<Ctx*>(c);
    int n = fieldN(m);
    std::unique_lock<std::mutex> lk(x->mu);
    x->done.insert(n);
    x->cv.notify_all();
    if (n % 2 == 0 &&
        !x->cv.wait_for(lk, std::chrono::seconds(5), [&] { return x->done.count(n + 1) != 0; }))
      x->stuck++;
  };
  kovqvEvent l = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&l, q, cb, KOVQV_PROCESS_TRANSPORT, "pair", &ctx));
  kovqvDispatcher d[2] = {0, 0};
  for (auto& x : d) ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&x, q, -1.0));
  for (int round = 0; round < 200; ++round) {
    int first = 2 * round;
    ASSERT_EQ(KOVQV_OK, sendN(KOVQV_PROCESS_TRANSPORT, "pair", first));
    if (round % 2) {  // the partner only once the first is running
      std::unique_lock<std::mutex> lk(ctx.mu);
      ctx.cv.wait_for(lk, std::chrono::seconds(5), [&] { return ctx.done.count(first) != 0; });
    }
    ASSERT_EQ(KOVQV_OK, sendN(KOVQV_PROCESS_TRANSPORT, "pair", first + 1));
    std::unique_lock<std::mutex> lk(ctx.mu);
    ASSERT_TRUE(ctx.cv.wait_for(lk, std::chrono::seconds(10), [&] { return ctx.done.count(first + 1) != 0; }))
        << "round " << round;
    ASSERT_EQ(0, ctx.stuck) << "round " << round;
    if (round % 7 == 0) {
      // Let both dispatchers fall asleep now and then.
      lk.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  for (auto x : d) EXPECT_EQ(KOVQV_OK, kovqvDispatcher_Destroy(x));
  std::lock_guard<std::mutex> lk(ctx.mu);
  EXPECT_EQ(0, ctx.stuck);
  EXPECT_EQ(400u, ctx.done.size());
  kovqvEvent_DestroyEx(l, nullptr);
}

// Of a queue's dispatcher threads, one awake keeps the others asleep: a hand-over finds
// it looking again rather than waking another. Messages sent one at a time, with pauses
// that let every dispatcher fall asleep, each reach the listener at once, also after
// some of the dispatchers left while the others slept (the last one alone has nobody
// watching over it, so one that left counted awake would leave its messages unseen).
TEST_F(KovqvQueue, SleepingDispatchersAreWokenWhileOthersComeAndGo) {
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  struct Ctx {
    std::mutex mu;
    std::condition_variable cv;
    std::set<int> got;
  } ctx;
  auto cb = [](kovqvEvent, kovqvMsg* m, void* c) {
    auto* x = static_cast<Ctx*>(c);
    std::lock_guard<std::mutex> lk(x->mu);
    x->got.insert(fieldN(m));
    x->cv.notify_all();
  };
  kovqvEvent l = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&l, q, cb, KOVQV_PROCESS_TRANSPORT, "sleepy", &ctx));
  std::vector<kovqvDispatcher> ds(3);
  for (auto& d : ds) ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&d, q, -1.0));
  int n = 0;
  auto rounds = [&](int count) {
    for (int i = 0; i < count; ++i, ++n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ASSERT_EQ(KOVQV_OK, sendN(KOVQV_PROCESS_TRANSPORT, "sleepy", n));
      std::unique_lock<std::mutex> lk(ctx.mu);
      ASSERT_TRUE(ctx.cv.wait_for(lk, std::chrono::seconds(5), [&] { return ctx.got.count(n) != 0; }))
          << "message " << n;
    }
  };
  rounds(20);
  ASSERT_EQ(KOVQV_OK, kovqvDispatcher_Destroy(ds[0]));
  rounds(20);
  ASSERT_EQ(KOVQV_OK, kovqvDispatcher_Destroy(ds[1]));
  rounds(20);
  EXPECT_EQ(KOVQV_OK, kovqvDispatcher_Destroy(ds[2]));
  EXPECT_EQ(60u, ctx.got.size());
  kovqvEvent_DestroyEx(l, nullptr);
}

// Quick callbacks of a stream stay with one of the queue's dispatcher threads, the
// same from burst to burst: the one that went to sleep last is woken first, and a new
// burst does not call a second one in. Passing each burst on to another thread (or two)
// moved the stream's lines from core to core, and four dispatchers delivered less than
// one. A thread may still change now and then (a batch held up by the scheduler calls
// in a helper), so most bursts, not all, must stay.
TEST_F(KovqvQueue, BurstsOfQuickCallbacksStayWithOneDispatcherThread) {
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  // Kept quick: a batch of callbacks that runs long calls a helper in, by design.
  struct Ctx {
    std::atomic<int> got{0};
    std::atomic<std::thread::id> runner{};  // of the burst's first callback
    std::atomic<bool> mixed{false};         // another thread ran some of the burst
  } ctx;
  auto cb = [](kovqvEvent, kovqvMsg*, void* c) {
    auto* x = static_cast<Ctx*>(c);
    std::thread::id none{}, me = std::this_thread::get_id();
    if (!x->runner.compare_exchange_strong(none, me) && none != me) x->mixed = true;
    x->got.fetch_add(1);
  };
  kovqvEvent l = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&l, q, cb, KOVQV_PROCESS_TRANSPORT, "bursts", &ctx));
  std::vector<kovqvDispatcher> ds(4);
  for (auto& d : ds) ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&d, q, -1.0));
  constexpr int kBursts = 40, kBurst = 100;
  // The bursts of one round that ran on the thread of the burst before.
  auto round = [&]() -> int {
    int stayed = 0;
    std::thread::id last;
    for (int burst = 0; burst < kBursts; ++burst) {
      // Long enough for every dispatcher to stop watching and sleep.
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      for (int i = 0; i < kBurst; ++i) EXPECT_EQ(KOVQV_OK, sendN(KOVQV_PROCESS_TRANSPORT, "bursts", i));
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (ctx.got.load() < kBurst && std::chrono::steady_clock::now() < end) std::this_thread::yield();
      EXPECT_EQ(kBurst, ctx.got.load()) << burst;
      if (ctx.got.load() != kBurst) return stayed;
      std::thread::id runner = ctx.runner.load();
      if (!ctx.mixed.load() && runner == last) stayed++;
      last = runner;
      ctx.got = 0;
      ctx.runner = std::thread::id{};
      ctx.mixed = false;
    }
    return stayed;
  };
  // A machine busy with other work moves threads about on its own: a round that misses
  // the bound is tried again, twice at most, and the best round counts.
  int stayed = 0;
  for (int attempt = 0; attempt < 3 && stayed < kBursts / 2 && !HasFailure(); ++attempt) {
    stayed = std::max(stayed, round());
  }
  for (auto d : ds) EXPECT_EQ(KOVQV_OK, kovqvDispatcher_Destroy(d));
#if !defined(__SANITIZE_THREAD__)
  // Under ThreadSanitizer a batch of quick callbacks takes long enough to call a
  // helper in; the run still checks the wake-ups for races there.
  EXPECT_GE(stayed, kBursts / 2);
#endif
  kovqvEvent_DestroyEx(l, nullptr);
}

// Slow callbacks are shared out even when one dispatcher took them all in one batch:
// the others join in while the batch is still running, each message runs once.
TEST_F(KovqvQueue, SlowCallbacksOfOneBatchAreSharedOut) {
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  struct Ctx {
    std::mutex mu;
    std::multiset<int> got;
    std::set<std::thread::id> threads;
  } ctx;
  auto cb = [](kovqvEvent, kovqvMsg* m, void* c) {
    auto* x = static_cast<Ctx*>(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard<std::mutex> lk(x->mu);
    x->got.insert(fieldN(m));
    x->threads.insert(std::this_thread::get_id());
  };
  kovqvEvent l = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&l, q, cb, KOVQV_PROCESS_TRANSPORT, "slow", &ctx));
  constexpr int kMessages = 60;
  for (int i = 0; i < kMessages; ++i) ASSERT_EQ(KOVQV_OK, sendN(KOVQV_PROCESS_TRANSPORT, "slow", i));
  std::vector<kovqvDispatcher> ds(4);
  for (auto& d : ds) ASSERT_EQ(KOVQV_OK, kovqvDispatcher_CreateEx(&d, q, -1.0));
  auto done = [&] {
    std::lock_guard<std::mutex> lk(ctx.mu);
    return ctx.got.size() >= static_cast<size_t>(kMessages);
  };
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  for (auto d : ds) EXPECT_EQ(KOVQV_OK, kovqvDispatcher_Destroy(d));
  std::lock_guard<std::mutex> lk(ctx.mu);
  ASSERT_EQ(static_cast<size_t>(kMessages), ctx.got.size());
  for (int i = 0; i < kMessages; ++i) EXPECT_EQ(1u, ctx.got.count(i)) << i;
  EXPECT_GE(ctx.threads.size(), 2u);
  kovqvEvent_DestroyEx(l, nullptr);
}

// Destroying a queue orphans its events: they deliver nothing, and DestroyEx on them
// still works and completes at once (a waiting owner must not hang).
TEST_F(KovqvQueue, DestroyedQueueOrphansItsEvents) {
  kovqvQueue q = 0;
  ASSERT_EQ(KOVQV_OK, kovqvQueue_Create(&q));
  kovqvEvent l = 0, t = 0;
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateListener(&l, q, noop, KOVQV_PROCESS_TRANSPORT, "orph", nullptr));
  ASSERT_EQ(KOVQV_OK, kovqvEvent_CreateTimer(&t, q, noop, 0.001, nullptr));
  sendN(KOVQV_PROCESS_TRANSPORT, "orph", 1);
  std::atomic<int> queueDone{0};
  ASSERT_EQ(KOVQV_OK, kovqvQueue_DestroyEx(q, [](kovqvQueue, void* c) { (*static_cast<std::atomic<int>*>(c))++; },
                                           &queueDone));
  EXPECT_EQ(1, queueDone.load());
  EXPECT_EQ(KOVQV_INVALID_QUEUE, kovqvQueue_TimedDispatch(q, 0));
  sendN(KOVQV_PROCESS_TRANSPORT, "orph", 2);  // nobody listens any more; nothing breaks
  static std::atomic<int> completions;
  completions = 0;
  auto done = [](kovqvEvent, void*) { completions++; };
  EXPECT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(l, done));
  EXPECT_EQ(KOVQV_OK, kovqvEvent_DestroyEx(t, done));
  EXPECT_EQ(2, completions.load());
  EXPECT_EQ(KOVQV_INVALID_EVENT, kovqvEvent_DestroyEx(l, done));
  EXPECT_EQ(2, completions.load());
}
