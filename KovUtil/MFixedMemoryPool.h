// Blocks of one fixed size, carved from chunks of 512 blocks and kept on a free list,
// so the many short strings of the library cost no call into the C heap once a pool
// has free blocks. Freed blocks are handed out again last-freed first.
#ifndef KOVUTIL_MFIXEDMEMORYPOOL_H
#define KOVUTIL_MFIXEDMEMORYPOOL_H

#include <new>

class MLockable;

class MFixedMemoryPool {
 public:
  static const unsigned int BLOCKS_PER_CHUNK = 512;
  static const int MAX_CHUNKS = 2048;

  // Starts with the no-op lock, whatever the locking strategy.
  explicit MFixedMemoryPool(unsigned int blockSize);
  // Marks the pool dead. Chunks stay allocated: objects that outlive the pool at
  // process exit still point into them, and their frees are then ignored.
  virtual ~MFixedMemoryPool();

  // One block, or null when the pool cannot grow (2048 chunks, or no heap).
  void* alloc();
  // Gives a block back; ignored once the pool is no longer alive.
  void free(void* block);
  // One block from the pool, or from the C heap once the pool has taken its 2048 chunks
  // and has no free block; null only when the heap is exhausted too. Give it back with
  // release, which sends each block back where it came from.
  void* take();
  void release(void* block);
  // Replaces the lock by one built under the current locking strategy (a shared pool
  // keeps locking once lockSharedPools has run, and a lock of the kind asked for is kept
  // as it is). Call it while no other thread uses the pool.
  void changeMutex();

  // For the library's own threads that work beside the application's (request workers,
  // notice and heartbeat threads): from the first call on, every shared pool locks,
  // those made later too, whatever the locking strategy, so that an application that
  // chose no locking because it runs one thread stays sound. Call it on the thread that
  // starts such a thread, before it starts: the first call replaces the pools' no-op
  // locks, which is safe only while no other thread uses them; later calls cost an
  // atomic load.
  static void lockSharedPools();

  unsigned int getBlockSize() const { return m_uiBlockSize; }

 private:
  MFixedMemoryPool(const MFixedMemoryPool&) = delete;
  MFixedMemoryPool& operator=(const MFixedMemoryPool&) = delete;

  // What destruction does: mark the pool dead and delete its lock. The shared pools are
  // retired at process exit without being destroyed, so that strings destroyed after
  // them still find a valid object whose frees are ignored.
  void retire();
  template <int Which, unsigned int BlockSize>
  friend MFixedMemoryPool* sharedPool();
  // Counts a pool among the shared ones, locking when lockSharedPools has run.
  void makeShared();
  // The lock of that kind (0 no-op, 1 recursive, 2 reader/writer) in place of the current
  // one, unless the current one is of that kind.
  void replaceLock(unsigned int kind);

  unsigned int m_uiBlockSize;
  void* m_pFreeList;     // first word of a free block links to the next
  MLockable* m_pLock;    // owned
  unsigned int m_uiLockKind;  // what m_pLock is: 0 no-op, 1 recursive, 2 reader/writer
  bool m_bShared;             // one of the process-wide pools (sharedPool)
  MFixedMemoryPool* m_pNextShared;  // the shared pool made before this one
  // Whether a chunk of this pool holds `block`; under the lock while the pool is alive.
  bool owns(const void* block) const;

  int m_iChunkCount;
  int m_iAlive;
  int m_iHeapBlocks;             // 1 once take() has served a block from the C heap
  void* m_apChunks[MAX_CHUNKS];  // keeps every chunk reachable until the process ends
  char* m_apSorted[MAX_CHUNKS];  // the same chunks by address, to tell pool blocks from heap ones

  friend struct MFixedMemoryPoolInspector;  // lets tests observe the lock
};

// A process-wide pool of `BlockSize` blocks, one per `Which`: built on first use and
// retired (never destroyed) at exit, so that objects destroyed after it at exit still
// reach a valid pool whose frees are ignored.
template <int Which, unsigned int BlockSize>
MFixedMemoryPool* sharedPool() {
  struct Holder {
    alignas(MFixedMemoryPool) unsigned char storage[sizeof(MFixedMemoryPool)];
    MFixedMemoryPool* pool;
    Holder() : pool(new (storage) MFixedMemoryPool(BlockSize)) { pool->makeShared(); }
    ~Holder() { pool->retire(); }
  };
  static Holder holder;
  return holder.pool;
}

// The shared pools, each created on first use.
MFixedMemoryPool* getMStringPool();     // MBasicString objects
MFixedMemoryPool* getMBytesPool();      // MBasicBytes objects
MFixedMemoryPool* getDynBufferPool();   // heap buffers of up to 256 bytes

#endif
