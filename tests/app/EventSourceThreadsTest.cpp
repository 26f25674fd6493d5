// One event source notified by several threads at once, as dispatcher threads do with a
// subscriber, while another thread changes its listeners (also run under
// ThreadSanitizer).
#include "app/MComponentRegistry.h"
#include "app/MEvent.h"
#include "app/MEventSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

class Counter : public MEventListener {
 public:
  void onEvent(const MEvent&) override { ++count; }
  std::atomic<int> count{0};
};

// A listener present throughout hears every event once; one that comes and goes hears
// at most that many; the walks' bookkeeping stays whole.
TEST(EventSourceThreads, SeveralThreadsNotifyOneSourceWhileItsListenersChange) {
  MComponentRegistry registry;
  MEventSource* source = new MEventSource(&registry, "src");
  MTimerEvent event{source};
  Counter steady, passing;
  source->addListener(&steady);
  constexpr int kThreads = 4;
  constexpr int kEvents = 2000;
  std::atomic<bool> go{false}, done{false};
  std::vector<std::thread> notifiers;
  for (int t = 0; t < kThreads; ++t) {
    notifiers.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kEvents; ++i) source->notify(event);
    });
  }
  std::thread changer([&] {
    while (!go) std::this_thread::yield();
    while (!done) {
      source->addListener(&passing);
      source->removeListener(&passing);
    }
  });
  go = true;
  for (std::thread& t : notifiers) t.join();
  done = true;
  changer.join();
  EXPECT_EQ(kThreads * kEvents, steady.count.load());
  EXPECT_LE(passing.count.load(), kThreads * kEvents);
}

}  // namespace
