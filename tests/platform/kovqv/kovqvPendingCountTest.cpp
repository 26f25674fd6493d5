// A listener's pending count, which senders add to and dispatchers take off on lines of
// their own: the bound holds as the count rises, falls and rises again, and while
// senders and a dispatcher change it at once.
#include "kovqvRuntime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using kovqv_internal::PendingCount;

namespace {

struct Step {
  enum Op { Admit, TakeOff } op;
  uint64_t n;
  uint64_t most;  // Admit only
  bool admitted;  // Admit only
  uint64_t after; // the count after the step
};

// After a dispatcher took some off, a sender whose last look at `taken` is older still
// finds the room; one past the bound is refused and changes nothing, also when it
// alone is larger than the bound.
TEST(KovqvPendingCount, TheBoundHoldsAsTheCountRisesFallsAndRisesAgain) {
  const std::vector<Step> steps = {
      {Step::Admit, 1, 3, true, 1},    {Step::Admit, 1, 3, true, 2},   {Step::Admit, 1, 3, true, 3},
      {Step::Admit, 1, 3, false, 3},   {Step::TakeOff, 2, 0, true, 1}, {Step::Admit, 2, 3, true, 3},
      {Step::Admit, 1, 3, false, 3},   {Step::TakeOff, 3, 0, true, 0}, {Step::Admit, 4, 3, false, 0},
      {Step::Admit, 3, 3, true, 3},    {Step::TakeOff, 3, 0, true, 0}, {Step::Admit, 1, 1, true, 1},
      {Step::Admit, 0, 1, true, 1},    {Step::Admit, 1, 1, false, 1},
  };
  // Both ways of admitting: with locked additions, and in two steps under a lock.
  for (const bool held : {false, true}) {
    PendingCount count;
    for (size_t i = 0; i < steps.size(); ++i) {
      const Step& s = steps[i];
      if (s.op == Step::Admit) {
        bool admitted;
        if (held) {
          admitted = count.fitsHeld(s.n, s.most);
          if (admitted) count.addHeld(s.n);
        } else {
          admitted = count.admit(s.n, s.most);
        }
        EXPECT_EQ(s.admitted, admitted) << "step " << i << (held ? " held" : "");
      } else {
        count.takeOff(s.n);
      }
      EXPECT_EQ(s.after, static_cast<uint64_t>(count)) << "step " << i << (held ? " held" : "");
    }
    count.takeBack(1);
    EXPECT_EQ(0u, static_cast<uint64_t>(count));
  }
}

// Senders admit while a dispatcher takes off what they handed over: what is handed
// over and not yet taken never passes the bound, and every admitted item is taken off
// again in the end.
//
// `held`: the senders admit in two steps under one lock, as in-process senders do under
// their listener's queue's inbox lock, and one of them with the locked additions under
// that lock, as the admissions made under the runtime's lock do; the dispatcher takes
// off without it. A sender that counted outside the lock would lose others' counts.
void sendersAndADispatcherAtOnce(bool held) {
  constexpr uint64_t kMost = 8;
  constexpr int kSenders = 3;
  constexpr int kTries = 20000;
  PendingCount count;
  std::mutex mu;
  uint64_t handed = 0;   // under mu: admitted and not yet taken off
  uint64_t mostSeen = 0; // under mu
  std::mutex admitMu;    // the admitters' lock when `held`
  std::atomic<int> sendersLeft{kSenders};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([&, s] {
      for (int i = 0; i < kTries; ++i) {
        bool admitted;
        if (!held) {
          admitted = count.admit(1, kMost);
        } else {
          std::lock_guard<std::mutex> lk(admitMu);
          if (s == 0) {
            admitted = count.admit(1, kMost);
          } else {
            admitted = count.fitsHeld(1, kMost);
            if (admitted) count.addHeld(1);
          }
        }
        if (admitted) {
          std::lock_guard<std::mutex> lk(mu);
          mostSeen = std::max(mostSeen, ++handed);
        }
      }
      sendersLeft--;
    });
  uint64_t takenOff = 0;
  std::thread dispatcher([&] {
    for (;;) {
      const bool last = sendersLeft.load() == 0;
      uint64_t n;
      {
        std::lock_guard<std::mutex> lk(mu);
        n = handed;
        handed = 0;
      }
      // Taken off outside the lock, as a dispatcher does once the run is out of the queue.
      if (n) count.takeOff(n);
      takenOff += n;
      if (last && n == 0) return;
      std::this_thread::yield();
    }
  });
  for (auto& t : senders) t.join();
  dispatcher.join();
  EXPECT_LE(mostSeen, kMost);
  EXPECT_GT(takenOff, 0u);
  EXPECT_EQ(0u, static_cast<uint64_t>(count));
}

TEST(KovqvPendingCount, SendersAndADispatcherAtOnceNeverPassTheBound) {
  sendersAndADispatcherAtOnce(false);
  sendersAndADispatcherAtOnce(true);
}

}  // namespace
