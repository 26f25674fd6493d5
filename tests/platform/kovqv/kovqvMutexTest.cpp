/*
 * Checks the mutex calls and the status texts directly, with no call to open the library first.
 * Holds are counted, so two locks take two unlocks, and the count matters rather than which thread
 * unlocks.
 */
#include "kovqv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

TEST(KovqvMutex, ReentrantForHolderAndReleasedHoldByHold) {
  kovqvMutex m = nullptr;
  ASSERT_EQ(KOVQV_OK, _kovqvMutex_Create(&m));
  ASSERT_EQ(KOVQV_OK, _kovqvMutex_Lock(m));
  ASSERT_EQ(KOVQV_OK, _kovqvMutex_Lock(m));

  std::atomic<bool> taken{false};
  std::thread other([&] {
    _kovqvMutex_Lock(m);
    taken = true;
    _kovqvMutex_Unlock(m);
  });
  ASSERT_EQ(KOVQV_OK, _kovqvMutex_Unlock(m));
  // Gives the other thread time to get in, should the first unlock have freed the mutex too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(taken);  // one hold is left
  ASSERT_EQ(KOVQV_OK, _kovqvMutex_Unlock(m));
  other.join();
  EXPECT_TRUE(taken);
  // The join above means the other thread's hold is gone too, so the count is zero here.
  EXPECT_NE(KOVQV_OK, _kovqvMutex_Unlock(m));  // nothing left to release
  EXPECT_EQ(KOVQV_OK, _kovqvMutex_Destroy(m));
}

TEST(KovqvMutex, AnotherThreadMayReleaseAHold) {
  kovqvMutex m = nullptr;
  ASSERT_EQ(KOVQV_OK, _kovqvMutex_Create(&m));
  ASSERT_EQ(KOVQV_OK, _kovqvMutex_Lock(m));
  std::thread([&] { EXPECT_EQ(KOVQV_OK, _kovqvMutex_Unlock(m)); }).join();
  // A new thread is needed because the first holder could relock even with its hold still counted.
  std::thread([&] {  // free again for anyone
    EXPECT_EQ(KOVQV_OK, _kovqvMutex_Lock(m));
    EXPECT_EQ(KOVQV_OK, _kovqvMutex_Unlock(m));
  }).join();
  _kovqvMutex_Destroy(m);
}

TEST(KovqvMutex, NullHandlesAreRefused) {
  EXPECT_NE(KOVQV_OK, _kovqvMutex_Create(nullptr));
  EXPECT_NE(KOVQV_OK, _kovqvMutex_Lock(nullptr));
  EXPECT_NE(KOVQV_OK, _kovqvMutex_Unlock(nullptr));
  EXPECT_NE(KOVQV_OK, _kovqvMutex_Destroy(nullptr));
}

TEST(KovqvStatus, FixedCodesAndUnknownCodesHaveText) {
  EXPECT_STREQ("Success", kovqvStatus_GetText(KOVQV_OK));
  EXPECT_STREQ("Not found", kovqvStatus_GetText(35));
  EXPECT_STREQ("Timed out", kovqvStatus_GetText(50));
  EXPECT_STREQ("Unknown status", kovqvStatus_GetText(9999));
}
