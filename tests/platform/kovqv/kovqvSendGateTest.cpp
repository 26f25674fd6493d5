#include "kovqvSendGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using kovqv_internal::closeSendGate;
using kovqv_internal::SendPass;
using kovqv_internal::SendSlot;

// Once closeSendGate returned, no thread is inside the gate and none gets in; while it
// is open, passes go through. Many rounds, so a closer that missed a sender entering at
// the same moment shows up as a pass seen inside after the close.
TEST(KovqvSendGate, NoSenderIsInsideOnceClosedAndLaterOnesAreRefused) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<bool> closed{false};
    std::atomic<bool> closeReturned{false};
    std::atomic<int> passed{0}, insideAfterClose{0}, refused{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
      senders.emplace_back([&] {
        SendSlot slot;
        ready.fetch_add(1);
        for (;;) {
          SendPass pass(slot, &closed, closed);
          if (!pass) {
            refused.fetch_add(1);
            break;
          }
          passed.fetch_add(1);
          if (closeReturned.load()) insideAfterClose.fetch_add(1);
        }
      });
    while (ready.load() < kThreads) std::this_thread::yield();
    closeSendGate(&closed, closed);
    closeReturned = true;
    for (std::thread& t : senders) t.join();
    ASSERT_EQ(0, insideAfterClose.load()) << "round " << round;
    ASSERT_EQ(kThreads, refused.load());
  }
}

// Closing one gate neither waits for nor refuses senders on another.
TEST(KovqvSendGate, GatesAreIndependent) {
  std::atomic<bool> a{false}, b{false};
  SendSlot slot;
  SendPass onB(slot, &b, b);
  ASSERT_TRUE(onB);
  closeSendGate(&a, a);  // would wait forever if it waited for the pass on b
  SendSlot other;
  EXPECT_FALSE(SendPass(other, &a, a));
  EXPECT_TRUE(SendPass(other, &b, b));
}
