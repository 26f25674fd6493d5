// Writer-preferring reader/writer lock, re-entrant for the writing thread.
//
// A reader that arrives while a writer is active or waiting waits; a writer waits only
// for the active readers (and another writer) to leave. Waiters block on a condition
// variable instead of polling the counters, so a waiting thread costs no CPU.
// A thread holding a read lock must not ask for the write lock, nor the writer for a
// read lock: both would wait for ever.
#ifndef KOVUTIL_MRWMUTEX_H
#define KOVUTIL_MRWMUTEX_H

#include "KovUtil/MLockable.h"

#include <condition_variable>
#include <mutex>
#include <thread>

class MRWMutex : public MLockable {
 public:
  MRWMutex();
  ~MRWMutex() override;
  int ReadLock() override;
  int WriteLock() override;
  int ReadUnlock() override;
  int WriteUnlock() override;
  int Unlock() override;

 private:
  MRWMutex(const MRWMutex&) = delete;
  MRWMutex& operator=(const MRWMutex&) = delete;

  // All fields below are guarded by m_resource.
  std::mutex m_resource;
  std::condition_variable m_changed;
  std::thread::id m_writer;     // the active writer, for re-entry
  int m_iWriterDepth;           // holds of the active writer
  int m_iActiveWriters;         // 0 or 1
  int m_iActiveReaders;
  int m_iWaitingWriters;
  int m_iWaitingReaders;
};

#endif
