#include "KovUtil/MFixedMemoryPool.h"
#include "KovUtil/MLockable.h"
#include "KovUtil/MMutex.h"

#include <gtest/gtest.h>

#include <vector>

struct MFixedMemoryPoolInspector {
  static MLockable* lock(const MFixedMemoryPool& p) { return p.m_pLock; }
  static int chunks(const MFixedMemoryPool& p) { return p.m_iChunkCount; }
  static void retire(MFixedMemoryPool& p) { p.retire(); }
};

namespace {

// Pools keep their chunks for the life of the process (blocks may be returned after the
// pool is gone), so the tests' pools have static storage like the library's own.
using I = MFixedMemoryPoolInspector;

TEST(MFixedMemoryPool, ChunkBlocksComeInAddressOrderAndFreedBlocksFirst) {
  static MFixedMemoryPool pool(32);
  char* first = static_cast<char*>(pool.alloc());
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(1, I::chunks(pool));
  for (unsigned int i = 1; i < MFixedMemoryPool::BLOCKS_PER_CHUNK; ++i) {
    ASSERT_EQ(first + i * 32, pool.alloc()) << i;
  }
  EXPECT_EQ(1, I::chunks(pool));
  void* next = pool.alloc();  // the 513th takes a second chunk
  EXPECT_EQ(2, I::chunks(pool));

  pool.free(first + 64);
  pool.free(first);
  EXPECT_EQ(first, pool.alloc());  // last freed, first served
  EXPECT_EQ(first + 64, pool.alloc());
  EXPECT_NE(nullptr, next);
}

TEST(MFixedMemoryPool, RefusesToGrowBeyondTheChunkLimit) {
  static MFixedMemoryPool pool(sizeof(void*));
  std::vector<void*> blocks;
  const size_t all = static_cast<size_t>(MFixedMemoryPool::MAX_CHUNKS) * MFixedMemoryPool::BLOCKS_PER_CHUNK;
  for (size_t i = 0; i < all; ++i) {
    void* b = pool.alloc();
    ASSERT_NE(nullptr, b) << i;
    if (i % 1000 == 0) blocks.push_back(b);
  }
  EXPECT_EQ(nullptr, pool.alloc());
  EXPECT_EQ(nullptr, pool.alloc());
  pool.free(blocks.back());  // still usable for frees, and serves the freed block
  EXPECT_EQ(blocks.back(), pool.alloc());
}

TEST(MFixedMemoryPool, TakeFallsBackToTheHeapAndReleaseSendsEachBlockHome) {
  static MFixedMemoryPool pool(sizeof(void*));
  const size_t all = static_cast<size_t>(MFixedMemoryPool::MAX_CHUNKS) * MFixedMemoryPool::BLOCKS_PER_CHUNK;
  void* pooled = nullptr;
  for (size_t i = 0; i < all; ++i) {
    void* b = pool.take();
    ASSERT_NE(nullptr, b) << i;
    if (i == all / 2) pooled = b;
  }
  EXPECT_EQ(+MFixedMemoryPool::MAX_CHUNKS, I::chunks(pool));
  std::vector<void*> heap;
  for (int i = 0; i < 1000; ++i) {
    heap.push_back(pool.take());
    ASSERT_NE(nullptr, heap.back()) << i;
  }
  EXPECT_EQ(+MFixedMemoryPool::MAX_CHUNKS, I::chunks(pool));
  EXPECT_EQ(nullptr, pool.alloc());  // alloc keeps its own limit
  // A heap block goes back to the heap (the sanitizer sees a wrong free), never onto the
  // free list; a pool block goes onto the free list.
  for (void* b : heap) pool.release(b);
  EXPECT_EQ(nullptr, pool.alloc());
  pool.release(pooled);
  EXPECT_EQ(pooled, pool.alloc());
  EXPECT_EQ(nullptr, pool.alloc());
  pool.release(pooled);
  EXPECT_EQ(pooled, pool.take());
}

TEST(MFixedMemoryPool, FreeAfterRetirementIsIgnored) {
  static MFixedMemoryPool pool(16);
  void* block = pool.alloc();
  I::retire(pool);  // what process exit does to the shared pools
  pool.free(block);  // must not touch the deleted lock
  void* late = pool.alloc();  // served from the heap, never fails
  ASSERT_NE(nullptr, late);
  std::free(late);
}

// An application built while the process exits asks the retired shared pools for new
// locks; a dead pool has none to replace and must stay usable.
TEST(MFixedMemoryPool, ChangeMutexAfterRetirementDoesNothing) {
  static MFixedMemoryPool pool(16);
  void* block = pool.alloc();
  I::retire(pool);
  const unsigned int saved = MMutex::s_uiLockingStrategy;
  MMutex::s_uiLockingStrategy = 1;
  pool.changeMutex();
  MMutex::s_uiLockingStrategy = saved;
  EXPECT_EQ(nullptr, I::lock(pool));
  pool.free(block);
  void* late = pool.alloc();
  ASSERT_NE(nullptr, late);
  std::free(late);
}

TEST(MFixedMemoryPool, ChangeMutexFollowsTheStrategy) {
  static MFixedMemoryPool pool(16);
  EXPECT_NE(nullptr, dynamic_cast<MNullMutexImpl*>(I::lock(pool)));
  const unsigned int saved = MMutex::s_uiLockingStrategy;
  MMutex::s_uiLockingStrategy = 1;
  pool.changeMutex();
  EXPECT_NE(nullptr, dynamic_cast<MRecursiveMutexImpl*>(I::lock(pool)));
  MMutex::s_uiLockingStrategy = 2;
  pool.changeMutex();
  EXPECT_NE(nullptr, dynamic_cast<MReadWriteMutexImpl*>(I::lock(pool)));
  MMutex::s_uiLockingStrategy = 7;
  pool.changeMutex();
  EXPECT_NE(nullptr, dynamic_cast<MNullMutexImpl*>(I::lock(pool)));
  MMutex::s_uiLockingStrategy = saved;
  EXPECT_NE(nullptr, pool.alloc());
}

TEST(MFixedMemoryPool, SharedPoolsAreCreatedOnce) {
  EXPECT_EQ(getMStringPool(), getMStringPool());
  EXPECT_EQ(256u, getDynBufferPool()->getBlockSize());
  EXPECT_NE(getMBytesPool(), getMStringPool());
}

// The library's own threads lock the shared pools for the rest of the process: those
// made before and after, whatever the strategy says later; pools of their own keep
// following the strategy. A lock of the kind asked for is kept as it is.
TEST(MFixedMemoryPool, LockSharedPoolsLocksEverySharedPoolForGood) {
  const unsigned int saved = MMutex::s_uiLockingStrategy;
  MMutex::s_uiLockingStrategy = 0;
  static MFixedMemoryPool own(16);
  MFixedMemoryPool* earlier = getMBytesPool();

  MFixedMemoryPool::lockSharedPools();
  MLockable* locked = I::lock(*earlier);
  EXPECT_NE(nullptr, dynamic_cast<MRecursiveMutexImpl*>(locked));
  MFixedMemoryPool::lockSharedPools();
  EXPECT_EQ(locked, I::lock(*earlier));
  MFixedMemoryPool* later = sharedPool<90, 24>();
  EXPECT_NE(nullptr, dynamic_cast<MRecursiveMutexImpl*>(I::lock(*later)));
  EXPECT_NE(nullptr, dynamic_cast<MNullMutexImpl*>(I::lock(own)));

  // The strategy's no-op stays a lock; its other kinds are followed.
  earlier->changeMutex();
  EXPECT_EQ(locked, I::lock(*earlier));
  MMutex::s_uiLockingStrategy = 2;
  earlier->changeMutex();
  EXPECT_NE(nullptr, dynamic_cast<MReadWriteMutexImpl*>(I::lock(*earlier)));
  MMutex::s_uiLockingStrategy = 0;
  earlier->changeMutex();
  EXPECT_NE(nullptr, dynamic_cast<MRecursiveMutexImpl*>(I::lock(*earlier)));
  own.changeMutex();
  EXPECT_NE(nullptr, dynamic_cast<MNullMutexImpl*>(I::lock(own)));
  MMutex::s_uiLockingStrategy = saved;
  void* block = later->alloc();
  ASSERT_NE(nullptr, block);
  later->free(block);
}

}  // namespace
