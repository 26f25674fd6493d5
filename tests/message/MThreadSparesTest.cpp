#include "message/MThreadSpares.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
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

struct BlocksTag {};
typedef MThreadBlocks<64, 2, BlocksTag> Blocks64;

// Storage of the pool's size freed on a thread is what that thread takes next; storage
// of any other size (a derived class's, larger) is never kept nor handed out. Storage made
// on one thread and freed on another is kept by the thread that freed it, and the
// sanitized build's leak check sees that what the pools keep goes at each thread's end.
TEST(MThreadBlocks, ReusesOnlyStorageOfItsSizeOnTheThreadThatFreedIt) {
  void* made = nullptr;
  onNewThread([&] { made = Blocks64::take(64); });
  std::memset(made, 0xAB, 64);  // all of it usable
  onNewThread([&] {
    Blocks64::give(made, 64);
    EXPECT_EQ(made, Blocks64::take(64));
    void* larger = Blocks64::take(96);
    std::memset(larger, 0xCD, 96);
    Blocks64::give(larger, 96);
    void* next = Blocks64::take(64);
    EXPECT_NE(larger, next);
    Blocks64::give(next, 64);
    Blocks64::give(made, 64);
    Blocks64::give(Blocks64::take(32), 32);
    // Two kept, the last freed first; a third is freed at once.
    void* third = ::operator new(64);
    Blocks64::give(third, 64);
    EXPECT_EQ(made, Blocks64::take(64));
    EXPECT_EQ(next, Blocks64::take(64));
    Blocks64::give(made, 64);
    Blocks64::give(next, 64);
    Blocks64::give(nullptr, 64);
    onNewThread([&] {
      void* other = Blocks64::take(64);
      EXPECT_NE(made, other) << "another thread's pool";
      Blocks64::give(other, 64);
    });
  });
}

}  // namespace
