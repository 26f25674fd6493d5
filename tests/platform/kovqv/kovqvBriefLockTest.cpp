// The lock of a queue's inbox: one holder at a time, also while takers sleep on it,
// and every sleeper woken once the lock is given back.
#include "kovqvRuntime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using kovqv_internal::BriefLock;

namespace {

// Held, it refuses another taker; given back, it is free again, for try_lock as for lock.
TEST(KovqvBriefLock, HeldRefusesAndGivenBackIsFree) {
  BriefLock lock;
  ASSERT_TRUE(lock.try_lock());
  EXPECT_FALSE(lock.try_lock());
  std::atomic<bool> otherTook{false};
  std::thread other([&] { otherTook = lock.try_lock(); });
  other.join();
  EXPECT_FALSE(otherTook.load());
  lock.unlock();
  ASSERT_TRUE(lock.try_lock());
  lock.unlock();
  lock.lock();
  EXPECT_FALSE(lock.try_lock());
  lock.unlock();
}

// Threads that take it in turns, some holding it long enough for the others to go to
// sleep on it: no two are ever inside at once (a plain counter loses no step, and
// ThreadSanitizer sees each step ordered after the last), and nobody sleeps for good
// once the holder leaves (the run ends). Short holds alone never sleep; both are run.
TEST(KovqvBriefLock, OneHolderAtATimeAndSleepersWakeWhenItIsGivenBack) {
  struct Case {
    const char* name;
    bool longHolds;  // every 16th hold sleeps for a while inside
  };
  for (const Case& c : {Case{"short holds", false}, Case{"holds long enough to sleep on", true}}) {
    SCOPED_TRACE(c.name);
    BriefLock lock;
    uint64_t inside = 0;     // under lock
    uint64_t steps = 0;      // under lock
    bool overlapped = false;  // under lock
    constexpr int kThreads = 6;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRounds; ++i) {
          std::lock_guard<BriefLock> held(lock);
          if (inside++ != 0) overlapped = true;
          ++steps;
          if (c.longHolds && (i + t) % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
          --inside;
        }
      });
    }
    for (auto& th : threads) th.join();
    std::lock_guard<BriefLock> held(lock);
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(steps, static_cast<uint64_t>(kThreads) * kRounds);
  }
}

}  // namespace
