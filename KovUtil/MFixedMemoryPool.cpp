#include "KovUtil/MFixedMemoryPool.h"

#include "KovUtil/MBasicBytes.h"
#include "KovUtil/MBasicString.h"
#include "KovUtil/MException.h"
#include "KovUtil/MMutex.h"

#include <cstdlib>
#include <new>

MFixedMemoryPool::MFixedMemoryPool(unsigned int blockSize)
    : m_uiBlockSize(blockSize < sizeof(void*) ? static_cast<unsigned int>(sizeof(void*)) : blockSize),
      m_pFreeList(nullptr),
      m_pLock(MMutex::newPoolLockable(0)),
      m_iChunkCount(0),
      m_iAlive(1),
      m_apChunks() {}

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

void MFixedMemoryPool::changeMutex() {
  // A retired pool has deleted its lock and serves from the heap: nothing to replace.
  if (m_iAlive != 1) return;
  MLockable* old = m_pLock;
  old->WriteLock();
  MLockable* replacement;
  try {
    replacement = MMutex::newPoolLockable(MMutex::s_uiLockingStrategy);
  } catch (...) {
    old->Unlock();
    throw;
  }
  m_pLock = replacement;
  old->Unlock();
  delete old;
}

MFixedMemoryPool* getMStringPool() { return sharedPool<0, sizeof(MBasicString)>(); }
MFixedMemoryPool* getMBytesPool() { return sharedPool<1, sizeof(MBasicBytes)>(); }
MFixedMemoryPool* getDynBufferPool() { return sharedPool<2, 256>(); }
