// An adapter thread subscribes, publishes, unsubscribes and replaces the default
// listener while the application's thread delivers advisories (also run under
// ThreadSanitizer).
#include "trace/AdvisoryTestSupport.h"
#include "trace/MAdvisory.h"
#include "trace/MAdvisoryListener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class Counter : public MAdvisoryListener {
 public:
  Counter() : MAdvisoryListener(nullptr) {}
  void onEvent(const MEvent&) override { ++count; }
  std::atomic<int> count{0};
};

TEST(AdvisoryThreads, SubscriptionsChangeWhileAdvisoriesAreDelivered) {
  advisorytest::AdvisoryApp fixture("TestApp", "inst", true);
  Counter first, second;
  fixture.advisory().setDefaultAdvisoryListener(&first);
  std::atomic<bool> done{false};
  std::thread adapter([&] {
    for (int i = 0; i < 200; ++i) {
      fixture.advisory().addSubscription("_SDK.INFO.>", "PROCESS_TRANSPORT");
      fixture.advisory().send("TICK", "INFO", MBasicString("t"), "PROCESS_TRANSPORT");
      fixture.advisory().setDefaultAdvisoryListener(i % 2 == 0 ? &second : &first);
      if (i % 3 == 0) fixture.advisory().removeSubscription("_SDK.INFO.>", "PROCESS_TRANSPORT");
    }
    done = true;
  });
  fixture.pumpUntil([&] { return done.load(); }, 60.0);
  adapter.join();
  // The subscriptions left still deliver, to the listener set last.
  const int before = first.count + second.count;
  fixture.advisory().send("TICK", "INFO", MBasicString("t"), "PROCESS_TRANSPORT");
  fixture.pumpUntil([&] { return first.count + second.count > before; });
  EXPECT_GT(first.count.load(), 0);
  EXPECT_GT(first.count + second.count, before);
}

class Quiet : public MAdvisoryListener {
 public:
  Quiet() : MAdvisoryListener(nullptr) {}
  void onEvent(const MEvent&) override { ++count; }
  std::atomic<int> count{0};
};

// Advisory components deleted, again and again, while a dispatcher on another thread
// delivers their advisories: each delete waits for the delivery under way, which would
// otherwise read the freed component (its marshaller, maps or mutex).
TEST(AdvisoryThreads, DeletedWhileAnotherThreadDelivers) {
  advisorytest::AdvisoryApp fixture("TestApp", "inst", true);
  Quiet listener;
  std::atomic<bool> stop{false};
  std::thread dispatcher([&] { fixture.pumpUntil([&] { return stop.load(); }, 60.0); });
  delete &fixture.advisory();
  for (int round = 0; round < 30; ++round) {
    MAdvisory* advisory = new MAdvisory(&fixture.app());
    advisory->setDefaultAdvisoryListener(&listener);
    advisory->addSubscription("_SDK.INFO.>", "PROCESS_TRANSPORT");
    const int before = listener.count;
    for (int i = 0; i < 50; ++i) advisory->send("TICK", "INFO", MBasicString("t"), "PROCESS_TRANSPORT");
    while (listener.count == before) std::this_thread::yield();
    delete advisory;
  }
  stop = true;
  dispatcher.join();
}

}  // namespace
