#include "message/MThreadSpares.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_live{0};

// A value that counts the live ones: a move hands the value on.
struct Counted {
  explicit Counted(int v) : value(v) { ++g_live; }
  Counted(Counted&& other) noexcept : value(other.value) { other.value = 0; }
  ~Counted() {
    if (value != 0) --g_live;
  }
  int value;
};

struct LimitTag {};
typedef MThreadSpares<Counted, 2, LimitTag> TwoSpares;

// Each case runs on a thread of its own, whose pool starts empty.
template <class Body>
void onNewThread(Body body) {
  std::thread(body).join();
}

TEST(MThreadSpares, KeepsUpToItsLimitAndGivesTheLastKeptFirst) {
  onNewThread([] {
    TwoSpares& spares = TwoSpares::mine();
    EXPECT_TRUE(spares.empty());
    EXPECT_EQ(nullptr, spares.top());
    Counted a(1), b(2), c(3);
    EXPECT_TRUE(spares.keep(a));
    EXPECT_TRUE(spares.keep(b));
    EXPECT_FALSE(spares.hasRoom());
    EXPECT_FALSE(spares.keep(c));
    EXPECT_EQ(3, c.value);  // refused, and left as it was
    ASSERT_NE(nullptr, spares.top());
    EXPECT_EQ(2, spares.top()->value);
    EXPECT_EQ(2, spares.take().value);
    EXPECT_TRUE(spares.hasRoom());
    EXPECT_EQ(1, spares.take().value);
    EXPECT_TRUE(spares.empty());
    EXPECT_EQ(&spares, &TwoSpares::mine());
  });
  EXPECT_EQ(0, g_live.load());
}

TEST(MThreadSpares, EachThreadHasItsOwnPool) {
  onNewThread([] {
    Counted a(1);
    ASSERT_TRUE(TwoSpares::mine().keep(a));
    onNewThread([] { EXPECT_TRUE(TwoSpares::mine().empty()); });
    EXPECT_FALSE(TwoSpares::mine().empty());
  });
  EXPECT_EQ(0, g_live.load());
}

struct EndTag {};
typedef MThreadSpares<Counted, 4, EndTag> EndSpares;

// Made before the thread's first use of the pool, so gone only after the pool gave its
// spares up: what it drops then must not be kept, or nothing would ever destroy it.
struct LateDropper {
  Counted value{7};
  bool* kept = nullptr;
  ~LateDropper() {
    if (kept != nullptr) *kept = EndSpares::mine().keep(value);
  }
};

TEST(MThreadSpares, AtTheThreadsEndSparesAreDestroyedAndLaterDropsAreNotKept) {
  const int before = g_live.load();
  bool lateKept = true;
  onNewThread([&] {
    thread_local LateDropper late;
    late.kept = &lateKept;
    for (int v = 1; v <= 3; ++v) {
      Counted spare(v);
      ASSERT_TRUE(EndSpares::mine().keep(spare));
    }
    EXPECT_EQ(before + 4, g_live.load());
  });
  EXPECT_FALSE(lateKept);
  EXPECT_EQ(before, g_live.load());
}

}  // namespace
