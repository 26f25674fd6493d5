// Components registered and destroyed on several threads while another looks them up:
// every lookup and count goes through the registry lock; the message totals need none.
#include "KovUtil/MMutex.h"
#include "app/MComponent.h"
#include "app/MComponentRegistry.h"
#include "tests/app/AppTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

class Plain : public MComponent {
 public:
  Plain(MComponentRegistry* registry, const std::string& name) : MComponent(registry, name.c_str()) {}
};

TEST(ComponentRegistryThreads, LookupsAndCountsRaceNoRegistration) {
  const unsigned int saved = MMutex::s_uiLockingStrategy;
  MMutex::s_uiLockingStrategy = 1;
  {
    MComponentRegistry registry;
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
      writers.emplace_back([&registry, t] {
        for (int i = 0; i < 200; ++i) {
          Plain component(&registry, "c" + std::to_string(t) + "_" + std::to_string(i));
        }
      });
    }
    Plain steady(&registry, "steady");
    int found = 0;
    std::thread reader([&] {
      do {
        if (registry.getComponentByName("steady") == &steady) ++found;
        EXPECT_GE(registry.getComponentCount(), 1);
      } while (!done.load());
    });
    for (std::thread& writer : writers) writer.join();
    done = true;
    reader.join();
    EXPECT_GT(found, 0);
    EXPECT_EQ(1, registry.getComponentCount());
  }
  MMutex::s_uiLockingStrategy = saved;
}

// The message totals take no lock, whatever the locking strategy: senders and dispatchers
// on several threads at once lose none of their counts.
TEST(ComponentRegistryThreads, MessageTotalsCountedOnManyThreadsAddUp) {
  const unsigned int saved = MMutex::s_uiLockingStrategy;
  for (unsigned int strategy : {0u, 1u}) {
    MMutex::s_uiLockingStrategy = strategy;
    MComponentRegistry registry;
    constexpr int kThreads = 4;
    constexpr int kEach = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&registry, t] {
        for (int i = 0; i < kEach; ++i) {
          registry.incrementTotalNumMessagesPublished();
          registry.incrementTotalNumMessagesReceived();
          // Half the threads take back every other send they count.
          if (t % 2 == 1 && i % 2 == 1) registry.decrementTotalNumMessagesPublished();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(kThreads * kEach, registry.getTotalNumMessagesReceived()) << "strategy " << strategy;
    EXPECT_EQ(kThreads * kEach - (kThreads / 2) * (kEach / 2), registry.getTotalNumMessagesPublished())
        << "strategy " << strategy;
  }
  MMutex::s_uiLockingStrategy = saved;
}

}  // namespace
