// Every lock of the library.
//
// The lock implementation is chosen once, when the mutex is built, from the
// process-wide locking strategy or from an explicit value:
//
//   strategy in force | MMutex()  MMutex(1)   MMutex(2)
//   0                 | no-op     recursive   no-op
//   1                 | recursive recursive   MRWMutex
//   2                 | MRWMutex  recursive   MRWMutex
//   other             | no-op     recursive   MRWMutex
//
// A mutex built before the strategy changes keeps what it got, so statics built when
// the library is loaded exclude nothing unless built with 1.
#ifndef KOVUTIL_MMUTEX_H
#define KOVUTIL_MMUTEX_H

#include "KovUtil/MLockable.h"

class MMutex {
 public:
  // 0 no locking (the value at load), 1 recursive locks, 2 reader/writer locks.
  static unsigned int s_uiLockingStrategy;

  MMutex();
  explicit MMutex(unsigned int strategy);
  virtual ~MMutex();

  virtual void InitializeLockable(unsigned int strategy);

  int ReadLock() const { return m_pLockable->ReadLock(); }
  int WriteLock() const { return m_pLockable->WriteLock(); }
  int ReadUnlock() const { return m_pLockable->ReadUnlock(); }
  int WriteUnlock() const { return m_pLockable->WriteUnlock(); }
  int Unlock() const { return m_pLockable->Unlock(); }

  // The lock built for `strategy` as the pools build theirs (MFixedMemoryPool::changeMutex).
  static MLockable* newPoolLockable(unsigned int strategy);

 protected:
  MLockable* m_pLockable;

 private:
  MMutex(const MMutex&) = delete;
  MMutex& operator=(const MMutex&) = delete;
};

// The guards release only what their lock call took: a lock that answered -1 was not
// taken and is not released.
class MScopedLockGuard {
 public:
  explicit MScopedLockGuard(MMutex& mutex) : m_rMutex(mutex), m_iStatus(mutex.WriteLock()) {}
  explicit MScopedLockGuard(const MMutex& mutex) : m_rMutex(mutex), m_iStatus(mutex.WriteLock()) {}
  virtual ~MScopedLockGuard() {
    if (m_iStatus != -1) m_rMutex.Unlock();
  }

 private:
  MScopedLockGuard(const MScopedLockGuard&) = delete;
  MScopedLockGuard& operator=(const MScopedLockGuard&) = delete;
  const MMutex& m_rMutex;
  int m_iStatus;
};

class MScopedReadLockGuard {
 public:
  explicit MScopedReadLockGuard(MMutex& mutex) : m_rMutex(mutex), m_iStatus(mutex.ReadLock()) {}
  explicit MScopedReadLockGuard(const MMutex& mutex) : m_rMutex(mutex), m_iStatus(mutex.ReadLock()) {}
  virtual ~MScopedReadLockGuard() {
    if (m_iStatus != -1) m_rMutex.ReadUnlock();
  }

 private:
  MScopedReadLockGuard(const MScopedReadLockGuard&) = delete;
  MScopedReadLockGuard& operator=(const MScopedReadLockGuard&) = delete;
  const MMutex& m_rMutex;
  int m_iStatus;
};

class MScopedWriteLockGuard {
 public:
  explicit MScopedWriteLockGuard(MMutex& mutex) : m_rMutex(mutex), m_iStatus(mutex.WriteLock()) {}
  explicit MScopedWriteLockGuard(const MMutex& mutex) : m_rMutex(mutex), m_iStatus(mutex.WriteLock()) {}
  virtual ~MScopedWriteLockGuard() {
    if (m_iStatus != -1) m_rMutex.WriteUnlock();
  }

 private:
  MScopedWriteLockGuard(const MScopedWriteLockGuard&) = delete;
  MScopedWriteLockGuard& operator=(const MScopedWriteLockGuard&) = delete;
  const MMutex& m_rMutex;
  int m_iStatus;
};

#endif
