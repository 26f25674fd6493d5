// One event source notified by several threads at once, as dispatcher threads do with a
// subscriber, while another thread changes its listeners (also run under
// ThreadSanitizer).
#include "app/MComponentRegistry.h"
#include "app/MEvent.h"
#include "app/MEventSource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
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

// Several walks are inside the first listener, one per thread, when one of them
// deletes the source: every walk stops after that listener without touching the list,
// each notify gives true, and the notifier goes once, with the last walk.
TEST(EventSourceThreads, ASourceDeletedWhileWalksOnOtherThreadsRunStopsThemAll) {
  constexpr int kThreads = 4;
  for (int round = 0; round < 50; ++round) {
    MComponentRegistry registry;
    MEventSource* source = new MEventSource(&registry, "src");
    MTimerEvent event{source};
    std::atomic<int> inside{0};
    std::atomic<bool> deleted{false};
    static thread_local int walker = -1;
    class Gate : public MEventListener {
     public:
      explicit Gate(std::function<void()> body) : m_body(std::move(body)) {}
      void onEvent(const MEvent&) override { m_body(); }

     private:
      std::function<void()> m_body;
    } gate([&] {
      ++inside;
      while (inside < kThreads) std::this_thread::yield();
      if (walker == round % kThreads) {
        delete source;
        deleted = true;
      }
      while (!deleted) std::this_thread::yield();
    });
    Counter after;
    source->addListener(&gate);
    source->addListener(&after);
    std::atomic<int> ended{0};
    std::vector<std::thread> walkers;
    for (int t = 0; t < kThreads; ++t) {
      walkers.emplace_back([&, t] {
        walker = t;
        if (source->notify(event)) ++ended;
      });
    }
    for (std::thread& t : walkers) t.join();
    ASSERT_EQ(kThreads, ended.load());
    ASSERT_EQ(0, after.count.load());
    ASSERT_EQ(nullptr, registry.getComponentByName("src"));
  }
}

}  // namespace
