#include "KovUtil/MFixedMemoryPool.h"

#include "KovUtil/MBasicBytes.h"
#include "KovUtil/MBasicString.h"
#include "KovUtil/MException.h"
#include "KovUtil/MMutex.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>

namespace {
// Blocks are placed among chunks of separate allocations by their addresses as numbers.
uintptr_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// The lock kind a strategy gives a pool (MMutex::newPoolLockable).
unsigned int lockKindOf(unsigned int strategy) { return strategy == 1 || strategy == 2 ? strategy : 0; }

// The chain of shared pools made so far and whether they all lock. Constant-initialised,
// so usable whenever a shared pool is first asked for; the mutex also keeps the first
// lockSharedPools and changeMutex from replacing one pool's lock at the same time.
std::mutex sharedLock;
MFixedMemoryPool* firstShared = nullptr;  // guarded by sharedLock
std::atomic<bool> sharedLocking{false};   // set under sharedLock, never cleared
}  // namespace

MFixedMemoryPool::MFixedMemoryPool(unsigned int blockSize)
    : m_uiBlockSize(blockSize < sizeof(void*) ? static_cast<unsigned int>(sizeof(void*)) : blockSize),
      m_pFreeList(nullptr),
      m_pLock(MMutex::newPoolLockable(0)),
      m_uiLockKind(0),
      m_bShared(false),
      m_pNextShared(nullptr),
      m_iChunkCount(0),
      m_iAlive(1),
      m_iHeapBlocks(0),
      m_apChunks(),
      m_apSorted() {}

MFixedMemoryPool::~MFixedMemoryPool() { retire(); }

void MFixedMemoryPool::retire() {
  if (m_iAlive != 1) return;
  m_pLock->WriteLock();
  m_iAlive = 0;
  m_pLock->Unlock();
  delete m_pLock;
  m_pLock = nullptr;
}

void* MFixedMemoryPool::alloc() {
  if (m_iAlive != 1) {
    // Asked after its destruction (a static built late at exit): serve from the heap;
    // its free will be ignored like every free that comes after the pool.
    return std::malloc(m_uiBlockSize);
  }
  m_pLock->WriteLock();
  void* block = m_pFreeList;
  if (block != nullptr) {
    m_pFreeList = *static_cast<void**>(block);
  } else if (m_iChunkCount < MAX_CHUNKS) {
    char* chunk = static_cast<char*>(std::malloc(static_cast<size_t>(m_uiBlockSize) * BLOCKS_PER_CHUNK));
    if (chunk != nullptr) {
      int at = m_iChunkCount;
      for (; at > 0 && address(m_apSorted[at - 1]) > address(chunk); --at) m_apSorted[at] = m_apSorted[at - 1];
      m_apSorted[at] = chunk;
      m_apChunks[m_iChunkCount++] = chunk;
      // Blocks 1..511 go on the free list in address order; block 0 is the result.
      void* next = nullptr;
      for (unsigned int i = BLOCKS_PER_CHUNK - 1; i >= 1; --i) {
        void* b = chunk + static_cast<size_t>(i) * m_uiBlockSize;
        *static_cast<void**>(b) = next;
        next = b;
      }
      m_pFreeList = next;
      block = chunk;
    }
  }
  m_pLock->Unlock();
  return block;
}

void MFixedMemoryPool::free(void* block) {
  if (m_iAlive != 1 || block == nullptr) return;
  m_pLock->WriteLock();
  *static_cast<void**>(block) = m_pFreeList;
  m_pFreeList = block;
  m_pLock->Unlock();
}

void* MFixedMemoryPool::take() {
  void* block = alloc();
  if (block != nullptr || m_iAlive != 1) return block;
  block = std::malloc(m_uiBlockSize);
  if (block != nullptr) {
    m_pLock->WriteLock();
    m_iHeapBlocks = 1;
    m_pLock->Unlock();
  }
  return block;
}

void MFixedMemoryPool::release(void* block) {
  if (block == nullptr) return;
  if (m_iAlive != 1) {
    // Retired: the chunks stay as they are, and only a heap block can be given back.
    if (!owns(block)) std::free(block);
    return;
  }
  m_pLock->WriteLock();
  if (m_iHeapBlocks == 0 || owns(block)) {
    *static_cast<void**>(block) = m_pFreeList;
    m_pFreeList = block;
    m_pLock->Unlock();
    return;
  }
  m_pLock->Unlock();
  std::free(block);
}

bool MFixedMemoryPool::owns(const void* block) const {
  const uintptr_t p = address(block);
  const size_t chunkBytes = static_cast<size_t>(m_uiBlockSize) * BLOCKS_PER_CHUNK;
  // The last chunk that starts at or before the block.
  int low = 0;
  int high = m_iChunkCount;
  while (low < high) {
    const int mid = low + (high - low) / 2;
    if (address(m_apSorted[mid]) <= p) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low > 0 && p < address(m_apSorted[low - 1]) + chunkBytes;
}

void MFixedMemoryPool::changeMutex() {
  std::lock_guard<std::mutex> hold(sharedLock);
  unsigned int kind = lockKindOf(MMutex::s_uiLockingStrategy);
  // The library's own threads may still be using a shared pool.
  if (kind == 0 && m_bShared && sharedLocking.load()) kind = 1;
  replaceLock(kind);
}

void MFixedMemoryPool::replaceLock(unsigned int kind) {
  // A retired pool has deleted its lock and serves from the heap: nothing to replace.
  // A lock of the kind asked for stays: replacing it could pull it away from under a
  // thread that is about to take it.
  if (m_iAlive != 1 || kind == m_uiLockKind) return;
  MLockable* old = m_pLock;
  old->WriteLock();
  MLockable* replacement;
  try {
    replacement = MMutex::newPoolLockable(kind);
  } catch (...) {
    old->Unlock();
    throw;
  }
  m_pLock = replacement;
  m_uiLockKind = kind;
  old->Unlock();
  delete old;
}

void MFixedMemoryPool::makeShared() {
  std::lock_guard<std::mutex> hold(sharedLock);
  m_bShared = true;
  m_pNextShared = firstShared;
  firstShared = this;
  if (sharedLocking.load()) replaceLock(1);
}

void MFixedMemoryPool::lockSharedPools() {
  if (sharedLocking.load()) return;
  std::lock_guard<std::mutex> hold(sharedLock);
  if (sharedLocking.load()) return;
  for (MFixedMemoryPool* pool = firstShared; pool != nullptr; pool = pool->m_pNextShared) {
    if (pool->m_uiLockKind == 0) pool->replaceLock(1);
  }
  sharedLocking.store(true);
}

MFixedMemoryPool* getMStringPool() { return sharedPool<0, sizeof(MBasicString)>(); }
MFixedMemoryPool* getMBytesPool() { return sharedPool<1, sizeof(MBasicBytes)>(); }
MFixedMemoryPool* getDynBufferPool() { return sharedPool<2, 256>(); }
