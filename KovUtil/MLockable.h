// Lock implementations behind MMutex. Which one a mutex gets is decided once, when it
// is built, from the locking strategy (see MMutex.h).
#ifndef KOVUTIL_MLOCKABLE_H
#define KOVUTIL_MLOCKABLE_H

#include "kovqv.h"

class MLockable {
 public:
  virtual ~MLockable() {}
  virtual int ReadLock() = 0;
  virtual int WriteLock() = 0;
  virtual int ReadUnlock() = 0;
  virtual int WriteUnlock() = 0;
  virtual int Unlock() = 0;
};

// Strategy 0 and unknown values: excludes nothing.
class MNullMutexImpl : public MLockable {
 public:
  int ReadLock() override { return 1; }
  int WriteLock() override { return 1; }
  int ReadUnlock() override { return 1; }
  int WriteUnlock() override { return 1; }
  int Unlock() override { return 1; }
};

// Strategy 1: one recursive bus mutex; readers and writers alike take it.
class MRecursiveMutexImpl : public MLockable {
 public:
  MRecursiveMutexImpl();
  ~MRecursiveMutexImpl() override;
  int ReadLock() override;
  int WriteLock() override;
  int ReadUnlock() override;
  int WriteUnlock() override;
  int Unlock() override;

 private:
  MRecursiveMutexImpl(const MRecursiveMutexImpl&) = delete;
  MRecursiveMutexImpl& operator=(const MRecursiveMutexImpl&) = delete;
  kovqvMutex m_hMutex;
};

// The pools' lock under strategy 2. Writers exclude each other through the exclusive
// mutex; a reader only waits for a writer that is already counted. The pools take
// write locks only.
class MReadWriteMutexImpl : public MLockable {
 public:
  MReadWriteMutexImpl();
  ~MReadWriteMutexImpl() override;
  int ReadLock() override;
  int WriteLock() override;
  int ReadUnlock() override;
  int WriteUnlock() override;
  int Unlock() override;

 private:
  MReadWriteMutexImpl(const MReadWriteMutexImpl&) = delete;
  MReadWriteMutexImpl& operator=(const MReadWriteMutexImpl&) = delete;
  kovqvMutex m_hExclusive;
  kovqvMutex m_hCount;  // guards the two counts
  int m_iReaders;
  int m_iWriters;
};

#endif
