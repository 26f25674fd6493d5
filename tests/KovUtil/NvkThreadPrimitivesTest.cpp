// The toolkit's thread primitives: recursive mutex, semaphore, detached threads,
// timed wait and pipe channel.
#include "KovUtil/NvkBasicMutex.h"
#include "KovUtil/NvkBasicSemaphore.h"
#include "KovUtil/NvkBasicThread.h"
#include "KovUtil/NvkIoChannel.h"
#include "KovUtil/NvkTimedWait.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Checks return codes, blocking and hand-over between threads for primitives that are mostly
// reached through opaque handles. A handle comes from create, goes to each static call and ends in
// destroy. The mutex and semaphore calls answer 1 for success and 0 for a refusal, so tests
// compare exact numbers. Results cross threads in captured locals read after a join, or in atomics
// where the other thread may still be running.
long msSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

TEST(NvkBasicMutexTest, ThreeLocksNeedThreeUnlocksBeforeAnotherThreadGetsIt) {
  void* m = NvkBasicMutex::create();
  ASSERT_NE(NvkBasicMutex::invalidId, m);
  ASSERT_EQ(1, NvkBasicMutex::lock(m));
  ASSERT_EQ(1, NvkBasicMutex::lock(m));
  ASSERT_EQ(1, NvkBasicMutex::trylock(m));  // the holder may try again too

  // Tries from a fresh thread, because the holder's own trylock succeeds by recursion. The join
  // comes before r is read, and a successful try is undone on the thread that made it, so the
  // probe leaves the mutex as it found it.
  auto otherTry = [m] {
    int r = -1;
    std::thread t([&] {
      r = NvkBasicMutex::trylock(m);
      if (r == 1) NvkBasicMutex::unlock(m);
    });
    t.join();
    return r;
  };
  for (int held = 3; held > 0; --held) {
    EXPECT_EQ(0, otherTry()) << "holds left: " << held;
    ASSERT_EQ(1, NvkBasicMutex::unlock(m));
  }
  EXPECT_EQ(1, otherTry());

  // A blocking lock from another thread returns once the last hold is released.
  ASSERT_EQ(1, NvkBasicMutex::lock(m));
  std::atomic<bool> got{false};
  std::thread t([&] {
    EXPECT_EQ(1, NvkBasicMutex::lock(m));
    got = true;
    NvkBasicMutex::unlock(m);
  });
  // Gives the thread time to reach its blocking lock. A slow start cannot fail the next check,
  // since got stays false while this thread holds m.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got.load());
  NvkBasicMutex::unlock(m);
  t.join();
  EXPECT_TRUE(got.load());
  NvkBasicMutex::destroy(m);
}

TEST(NvkBasicMutexTest, UnlockByANonOwnerChangesNothing) {
  void* m = NvkBasicMutex::create();
  ASSERT_EQ(1, NvkBasicMutex::lock(m));
  int r = -1;
  std::thread([&] { r = NvkBasicMutex::unlock(m); }).join();
  // The result is 1 although nothing was released, so it does not tell a caller whether it owned
  // the mutex; only the trylock from another thread shows that.
  EXPECT_EQ(1, r);
  // Still held once by this thread: another thread cannot take it, one unlock frees it.
  std::thread([&] { r = NvkBasicMutex::trylock(m); }).join();
  EXPECT_EQ(0, r);
  EXPECT_EQ(1, NvkBasicMutex::unlock(m));
  std::thread([&] {
    r = NvkBasicMutex::trylock(m);
    NvkBasicMutex::unlock(m);
  }).join();
  EXPECT_EQ(1, r);
  NvkBasicMutex::destroy(m);
}

TEST(NvkBasicMutexTest, NullHandleIsRefused) {
  EXPECT_EQ(0, NvkBasicMutex::lock(NvkBasicMutex::invalidId));
  EXPECT_EQ(0, NvkBasicMutex::trylock(NvkBasicMutex::invalidId));
  EXPECT_EQ(0, NvkBasicMutex::unlock(NvkBasicMutex::invalidId));
  NvkBasicMutex::destroy(NvkBasicMutex::invalidId);
  EXPECT_EQ(0, NvkBasicSemaphore::wait(NvkBasicSemaphore::invalidId));
  EXPECT_EQ(0, NvkBasicSemaphore::post(NvkBasicSemaphore::invalidId));
  NvkBasicSemaphore::destroy(NvkBasicSemaphore::invalidId);
}

TEST(NvkBasicMutexTest, ExcludesUnderContention) {
  void* m = NvkBasicMutex::create();
  // A plain long, so the mutex alone orders the increments. Four threads adding 10000 each must
  // give 40000; a lost update would leave less.
  long counter = 0;
  std::thread threads[4];
  for (auto& t : threads) {
    t = std::thread([&] {
      for (int i = 0; i < 10000; ++i) {
        NvkBasicMutex::lock(m);
        NvkBasicMutex::lock(m);
        ++counter;
        NvkBasicMutex::unlock(m);
        NvkBasicMutex::unlock(m);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(40000, counter);
  NvkBasicMutex::destroy(m);
}

TEST(NvkBasicSemaphoreTest, PostedOnceThenWaitReturnsAtOnce) {
  void* s = NvkBasicSemaphore::create(0);
  ASSERT_NE(NvkBasicSemaphore::invalidId, s);
  EXPECT_EQ(1, NvkBasicSemaphore::post(s));
  EXPECT_EQ(1, NvkBasicSemaphore::wait(s));
  NvkBasicSemaphore::destroy(s);
}

// Empty but needed: the default action of SIGUSR1 ends the process, and an ignored signal would
// not interrupt the wait.
void onSignal(int) {}

TEST(NvkBasicSemaphoreTest, ASignalDoesNotEndTheWait) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onSignal;  // no SA_RESTART: the wait is interrupted
  struct sigaction old;
  ASSERT_EQ(0, sigaction(SIGUSR1, &sa, &old));

  void* s = NvkBasicSemaphore::create(0);
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = NvkBasicSemaphore::wait(s); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Aimed at the waiting thread; a signal sent to the whole process could be handled by another
  // one.
  pthread_kill(waiter.native_handle(), SIGUSR1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Still the initial -1, so wait has not returned. Had it passed the interruption on to its
  // caller, its result would be stored here by now.
  EXPECT_EQ(-1, result.load());
  NvkBasicSemaphore::post(s);
  waiter.join();
  EXPECT_EQ(1, result.load());
  NvkBasicSemaphore::destroy(s);
  sigaction(SIGUSR1, &old, nullptr);
}

// Lives on the test's stack while a detached thread writes to it, so the test must wait on done
// before it reads argument or returns.
struct ThreadProbe {
  void* done;
  std::atomic<unsigned long> id{0};
  void* argument = nullptr;
};

void* probeMain(void* arg) {
  ThreadProbe* p = static_cast<ThreadProbe*>(arg);
  // Both fields are filled before the post, which is what lets the test go on and read them.
  p->id = NvkBasicThread::threadId();
  p->argument = arg;
  NvkBasicSemaphore::post(p->done);
  return nullptr;
}

TEST(NvkBasicThreadTest, RunsTheFunctionDetachedOnItsArgument) {
  ThreadProbe probe;
  probe.done = NvkBasicSemaphore::create(0);
  void* handle = NvkBasicThread::create(probeMain, &probe);
  ASSERT_NE(NvkBasicThread::invalidId, handle);
  ASSERT_EQ(1, NvkBasicSemaphore::wait(probe.done));
  EXPECT_EQ(&probe, probe.argument);
  // The handle is the thread id itself cast to a pointer, not the address of an object.
  EXPECT_EQ(reinterpret_cast<unsigned long>(handle), probe.id.load());
  EXPECT_NE(NvkBasicThread::threadId(), probe.id.load());
  // Detached: joining is refused.
  EXPECT_NE(0, pthread_join(static_cast<pthread_t>(reinterpret_cast<unsigned long>(handle)), nullptr));
  NvkBasicThread::destroy(handle);
  NvkBasicSemaphore::destroy(probe.done);
  EXPECT_EQ(NvkBasicThread::invalidId, NvkBasicThread::create(nullptr, nullptr));
}

TEST(NvkTimedWaitTest, TimesOutAfterTheTimeoutWithMillisecondPrecision) {
  NvkTimedWait w;
  struct Case {
    long timeoutMs;
    long atLeast;
  } cases[] = {{0, 0}, {200, 190}, {1300, 1290}};
  for (const Case& c : cases) {
    Clock::time_point start = Clock::now();
    EXPECT_EQ(0, w.wait(c.timeoutMs)) << c.timeoutMs;
    long took = msSince(start);
    EXPECT_GE(took, c.atLeast) << c.timeoutMs;
    EXPECT_LT(took, c.timeoutMs + 3000) << c.timeoutMs;
  }
}

TEST(NvkTimedWaitTest, PostFromAnotherThreadEndsTheWait) {
  NvkTimedWait w;
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(1, w.post());
  });
  Clock::time_point start = Clock::now();
  EXPECT_EQ(1, w.wait(5000));
  // Tells a wake by the post, due at about 100 ms, from a wait that ran its full 5000 ms.
  EXPECT_LT(msSince(start), 4000);
  poster.join();
}

TEST(NvkTimedWaitTest, APostBeforeTheWaitCountsAndResetForgetsALatePost) {
  NvkTimedWait w;
  // A reply handled on another thread before the requester starts waiting.
  w.post();
  EXPECT_EQ(1, w.wait(5000));
  // The post was consumed: the next wait times out.
  EXPECT_EQ(0, w.wait(10));
  // A post that belonged to an earlier request is dropped by reset().
  w.post();
  // Without this the leftover post would make the next wait return 1 at once.
  w.reset();
  EXPECT_EQ(0, w.wait(10));
}

TEST(NvkIoChannelTest, BytesWrittenComeOutOfTheListenerEnd) {
  NvkIoChannel ch;
  ASSERT_EQ(1, ch.isGood());
  EXPECT_NE(ch.getSenderSocket(), ch.getListenerSocket());
  EXPECT_EQ(3, ch.write("abc", 3));
  char buf[10] = {0};
  // Asks for 10 bytes and gets the 3 that are there; read does not wait for the buffer to fill.
  EXPECT_EQ(3, ch.read(buf, sizeof buf));
  EXPECT_EQ(0, std::memcmp(buf, "abc", 3));
}

}  // namespace
