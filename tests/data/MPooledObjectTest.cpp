// The kept blocks of the small value objects: values made on one thread and dropped on
// another, derived classes of other sizes and alignments, the nothrow and placement
// forms and the one handed the thread's blocks, a constructor that throws, and the bound
// on what a thread keeps.
#include "data/MPooledObject.h"
#include "data/MPooledObjectKept.h"

#include "data/MBool.h"
#include "data/MDateTime.h"
#include "data/MInteger.h"
#include "data/MReal.h"
#include "data/MStringData.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A user's integer with more state, of a size no kit value has.
class TaggedInteger : public MInteger {
 public:
  TaggedInteger(int value, const std::string& tag) : MInteger(value), m_tag(tag) {}
  std::string m_tag;
  long long m_more[5] = {1, 2, 3, 4, 5};
};

// Over-aligned: the aligned forms serve it.
class alignas(64) AlignedReal : public MReal {
 public:
  explicit AlignedReal(double value) : MReal(value) {}
  char m_line[64] = {};
};

// Throws from its constructor once the block is taken.
class FailingBool : public MBool {
 public:
  explicit FailingBool(bool fail) : MBool(1) {
    if (fail) throw std::runtime_error("refused");
  }
};

TEST(MPooledObject, AValueDroppedIsTheNextOneMadeOfItsSize) {
  MInteger* first = new MInteger(1);
  void* const block = first;
  delete first;
  std::unique_ptr<MInteger> second(new MInteger(2));
  EXPECT_EQ(block, static_cast<void*>(second.get()));
  EXPECT_EQ(2, second->getAsInt());
  // A value of another size does not take it.
  MInteger* plain = second.release();
  void* const kept = plain;
  delete plain;
  std::unique_ptr<TaggedInteger> larger(new TaggedInteger(3, "larger"));
  EXPECT_NE(kept, static_cast<void*>(larger.get()));
  EXPECT_EQ(kept, static_cast<void*>(std::unique_ptr<MInteger>(new MInteger(4)).get()));

  // The form handed the thread's kept blocks serves them as the plain form does, and
  // what it made goes back to them.
  MPooledObject::Kept& mine = MPooledObject::threadKept();
  std::unique_ptr<MInteger> fromKept(new (mine) MInteger(5));
  EXPECT_EQ(kept, static_cast<void*>(fromKept.get()));
  EXPECT_EQ(5, fromKept->getAsInt());
  fromKept.reset();
  std::unique_ptr<TaggedInteger> largerFromKept(new (mine) TaggedInteger(6, "larger"));
  EXPECT_NE(kept, static_cast<void*>(largerFromKept.get()));
  EXPECT_EQ("larger", largerFromKept->m_tag);
  EXPECT_EQ(kept, static_cast<void*>(std::unique_ptr<MInteger>(new (mine) MInteger(7)).get()));
}

TEST(MPooledObject, DerivedClassesOfEveryFormKeepTheirState) {
  std::vector<std::unique_ptr<MData>> values;
  for (int i = 0; i < 50; ++i) {
    values.emplace_back(new TaggedInteger(i, "tag" + std::to_string(i)));
    values.emplace_back(new AlignedReal(i * 0.25));
    values.emplace_back(new (std::nothrow) MInteger(static_cast<long long>(i) << 40));
    values.emplace_back(new (std::nothrow) AlignedReal(-i * 1.0));
    values.emplace_back(new (MPooledObject::threadKept()) AlignedReal(i * 2.0));
  }
  for (int i = 0; i < 50; ++i) {
    const TaggedInteger& tagged = static_cast<const TaggedInteger&>(*values[5 * i]);
    EXPECT_EQ(i, tagged.getAsInt());
    EXPECT_EQ("tag" + std::to_string(i), tagged.m_tag);
    EXPECT_EQ(5, tagged.m_more[4]);
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(values[5 * i + 1].get()) % 64);
    EXPECT_DOUBLE_EQ(i * 0.25, values[5 * i + 1]->getAsDouble());
    EXPECT_EQ(static_cast<long long>(i) << 40, static_cast<MInteger&>(*values[5 * i + 2]).getMi8());
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(values[5 * i + 3].get()) % 64);
    EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(values[5 * i + 4].get()) % 64);
    EXPECT_DOUBLE_EQ(i * 2.0, values[5 * i + 4]->getAsDouble());
  }
  values.clear();

  // Placement new leaves the storage the caller's.
  alignas(MStringData) unsigned char storage[sizeof(MStringData)];
  MStringData* placed = new (storage) MStringData("in place");
  EXPECT_TRUE(placed->isEqual(&static_cast<const MData&>(MStringData(MBasicString("in place")))));
  placed->~MStringData();
}

TEST(MPooledObject, AConstructorThatThrowsGivesTheBlockBack) {
  EXPECT_THROW(new FailingBool(true), std::runtime_error);
  EXPECT_THROW(new (std::nothrow) FailingBool(true), std::runtime_error);
  EXPECT_THROW(new (MPooledObject::threadKept()) FailingBool(true), std::runtime_error);
  // What was given back is served again (and nothing leaks, which the sanitizers see).
  for (int i = 0; i < 3; ++i) delete new FailingBool(false);
}

const std::size_t kThreadBound = 16u << 20;
const std::size_t kProcessBound = 64u << 20;
const std::size_t kOwnBound = 64u << 10;  // what any thread keeps beyond the shared bound

// Of the largest kept size.
struct LargestBlock : public MPooledObject {
  char bytes[256];
};

TEST(MPooledObject, AThreadKeepsABoundedAmount) {
  std::thread([] {
    EXPECT_EQ(0u, MPooledObject::keptBlocks());
    // The values of a large document, all kept for the next one.
    std::vector<MInteger*> many;
    for (int i = 0; i < 100000; ++i) many.push_back(new MInteger(i));
    for (MInteger* value : many) delete value;
    EXPECT_EQ(100000u, MPooledObject::keptBlocks());
    EXPECT_LE(MPooledObject::keptBytes(), kThreadBound);
    std::vector<MInteger*> again;
    for (int i = 0; i < 100000; ++i) again.push_back(new MInteger(i));
    EXPECT_EQ(0u, MPooledObject::keptBlocks());
    for (MInteger* value : again) delete value;
    // More than the bound: the rest goes back to the heap.
    std::vector<LargestBlock*> large;
    for (std::size_t i = 0; i < (kThreadBound / sizeof(LargestBlock)) * 5 / 4; ++i) large.push_back(new LargestBlock);
    for (LargestBlock* block : large) delete block;
    EXPECT_GT(MPooledObject::keptBytes(), kThreadBound - 64u * 1024u);
    EXPECT_LE(MPooledObject::keptBytes(), kThreadBound);
    // Of every kept size at once, still within the bound.
    std::vector<MData*> mixed;
    for (int i = 0; i < 5000; ++i) {
      mixed.push_back(new MBool(1));
      mixed.push_back(new MReal(i * 0.5));
      mixed.push_back(new MStringData("text"));
      mixed.push_back(new MDateTime(1100000000L + i, 0));
      mixed.push_back(new TaggedInteger(i, "t"));
    }
    for (MData* value : mixed) delete value;
    EXPECT_LE(MPooledObject::keptBytes(), kThreadBound);
  }).join();
}

// The inline paths the readers and records use take and keep the very blocks, counts
// and bounds of the operators: a block one of them kept the other serves, a thread's
// first block and one past its bound go the operators' way, and a constructor that
// throws gives its block back.
TEST(MPooledObject, TheInlinePathsShareTheBlocksAndBoundsOfTheOperators) {
  std::thread([] {
    MPooledObject::Kept& kept = MPooledObject::threadKept();
    // Nothing kept yet: made from the heap, then the thread's first kept block.
    MInteger* first = pooled::make<MInteger>(kept, 1);
    EXPECT_EQ(1, first->getAsInt());
    void* const block = first;
    first->~MInteger();
    pooled::release<sizeof(MInteger)>(first, kept);
    EXPECT_EQ(1u, MPooledObject::keptBlocks());
    EXPECT_EQ(sizeof(MInteger), MPooledObject::keptBytes());
    // The operator serves what the inline path kept, and the other way round.
    MInteger* second = new MInteger(2);
    EXPECT_EQ(block, static_cast<void*>(second));
    EXPECT_EQ(0u, MPooledObject::keptBlocks());
    delete second;
    MInteger* third = pooled::make<MInteger>(kept, 3);
    EXPECT_EQ(block, static_cast<void*>(third));
    EXPECT_EQ(3, third->getAsInt());
    EXPECT_EQ(0u, MPooledObject::keptBytes());
    third->~MInteger();
    pooled::release<sizeof(MInteger)>(third, kept);
    // Another size has its own list.
    MDateTime* when = pooled::make<MDateTime>(kept, 1100000000L, 5UL);
    EXPECT_NE(block, static_cast<void*>(when));
    EXPECT_EQ(1100000000LL, when->getTime());
    delete when;
    EXPECT_EQ(2u, MPooledObject::keptBlocks());
    // A kept block for the failing constructor to take, which it gives back.
    delete new MBool(1);
    const std::size_t keptBefore = MPooledObject::keptBlocks();
    EXPECT_THROW(pooled::make<FailingBool>(kept, true), std::runtime_error);
    // Taken, and then given back to the heap as a failed new does: not kept again.
    EXPECT_EQ(keptBefore - 1, MPooledObject::keptBlocks());
    // More than the bound through the inline path: the rest goes back to the heap.
    std::vector<LargestBlock*> large;
    for (std::size_t i = 0; i < (kThreadBound / sizeof(LargestBlock)) * 5 / 4; ++i) {
      large.push_back(pooled::make<LargestBlock>(kept));
    }
    for (LargestBlock* made : large) {
      made->~LargestBlock();
      pooled::release<sizeof(LargestBlock)>(made, kept);
    }
    EXPECT_GT(MPooledObject::keptBytes(), kThreadBound - 64u * 1024u);
    EXPECT_LE(MPooledObject::keptBytes(), kThreadBound);
  }).join();
}

// Threads that each drop more than a thread keeps: together they keep no more than the
// process bound, and what a thread kept is allowed to others once it ends.
TEST(MPooledObject, AllThreadsTogetherKeepABoundedAmount) {
  const int kThreads = 6;
  const std::size_t kEach = (kThreadBound / sizeof(LargestBlock)) * 9 / 8;
  std::mutex lock;
  std::condition_variable changed;
  int dropped = 0;
  bool leave = false;
  std::size_t keptTogether = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      std::vector<LargestBlock*> blocks;
      for (std::size_t i = 0; i < kEach; ++i) blocks.push_back(new LargestBlock);
      for (LargestBlock* block : blocks) delete block;
      std::unique_lock<std::mutex> hold(lock);
      EXPECT_LE(MPooledObject::keptBytes(), kThreadBound);
      keptTogether += MPooledObject::keptBytes();
      ++dropped;
      changed.notify_all();
      // Every thread still holds its blocks while the others count theirs.
      changed.wait(hold, [&] { return leave; });
    });
  }
  {
    std::unique_lock<std::mutex> hold(lock);
    changed.wait(hold, [&] { return dropped == kThreads; });
  }
  // With the shared bound used up by the others, a thread still keeps its own few
  // records' worth.
  std::thread([&] {
    const std::size_t few = kOwnBound / 2 / sizeof(LargestBlock);
    std::vector<LargestBlock*> blocks;
    for (std::size_t i = 0; i < few; ++i) blocks.push_back(new LargestBlock);
    for (LargestBlock* block : blocks) delete block;
    EXPECT_EQ(few * sizeof(LargestBlock), MPooledObject::keptBytes());
  }).join();
  {
    std::unique_lock<std::mutex> hold(lock);
    leave = true;
    changed.notify_all();
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(keptTogether + MPooledObject::keptBytes(), kProcessBound + (kThreads + 1) * kOwnBound);
  EXPECT_GT(keptTogether, 2 * kThreadBound);
  // The ended threads gave their share back: a new one keeps as much as any thread may.
  std::thread([&] {
    std::vector<LargestBlock*> blocks;
    for (std::size_t i = 0; i < kEach; ++i) blocks.push_back(new LargestBlock);
    for (LargestBlock* block : blocks) delete block;
    EXPECT_GT(MPooledObject::keptBytes(), kThreadBound - 64u * 1024u);
  }).join();
}

// One thread makes the values, another checks and drops them and makes its own from
// the blocks it took over; both at once. A text's body is kept as its value is.
TEST(MPooledObject, ValuesMadeOnOneThreadAreDroppedOnAnother) {
  std::mutex lock;
  std::condition_variable ready;
  std::deque<MData*> handed;
  bool done = false;
  const int kCount = 20000;
  std::thread maker([&] {
    for (int i = 0; i < kCount; ++i) {
      MData* value = i % 3 == 0   ? static_cast<MData*>(new MInteger(i))
                     : i % 3 == 1 ? static_cast<MData*>(new MDateTime(1100000000L + i, 7))
                                  : new MStringData(std::to_string(i).c_str());
      std::lock_guard<std::mutex> hold(lock);
      handed.push_back(value);
      ready.notify_one();
    }
    std::lock_guard<std::mutex> hold(lock);
    done = true;
    ready.notify_one();
  });
  int checked = 0;
  std::vector<std::unique_ptr<MData>> own;
  for (;;) {
    std::unique_lock<std::mutex> hold(lock);
    ready.wait(hold, [&] { return !handed.empty() || done; });
    if (handed.empty()) break;
    std::unique_ptr<MData> value(handed.front());
    handed.pop_front();
    hold.unlock();
    if (checked % 3 == 0) {
      EXPECT_EQ(checked, value->getAsInt());
    } else if (checked % 3 == 1) {
      const MDateTime expected(1100000000L + checked, 7);
      EXPECT_TRUE(value->isEqual(&expected));
    } else {
      EXPECT_EQ(std::to_string(checked), value->getAsString().c_str());
    }
    ++checked;
    value.reset();
    own.emplace_back(new MInteger(-checked));
    own.emplace_back(new MStringData("kept here"));
    if (own.size() > 64) own.clear();
  }
  maker.join();
  EXPECT_EQ(kCount, checked);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// A value read after its delete, while its block waits to be used again, is reported
// as any other use after free would be.
TEST(MPooledObjectDeathTest, AValueReadAfterItsDeleteIsReported) {
  EXPECT_DEATH(
      {
        MInteger* value = new MInteger(7);
        delete value;
        volatile int read = value->getAsInt();
        (void)read;
      },
      "use-after-poison");
}
#endif
