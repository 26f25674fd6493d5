// The wrapper's mutex: a real lock over one POSIX mutex, or for single-threaded hosts a
// lock that does nothing and always succeeds.
#ifndef WRAPPER_WMUTEX_H
#define WRAPPER_WMUTEX_H

#include <pthread.h>

class Lockable {
public:
  virtual ~Lockable();
  // Each true on success.
  virtual bool Lock() = 0;
  virtual bool Unlock() = 0;
};

class SimpleMutexImpl_POSIX : public Lockable {
public:
  SimpleMutexImpl_POSIX();
  ~SimpleMutexImpl_POSIX() override;
  SimpleMutexImpl_POSIX(const SimpleMutexImpl_POSIX&) = delete;
  SimpleMutexImpl_POSIX& operator=(const SimpleMutexImpl_POSIX&) = delete;
  bool Lock() override;
  bool Unlock() override;

private:
  pthread_mutex_t m_mutex;
};

class NullMutexImpl : public Lockable {
public:
  bool Lock() override;
  bool Unlock() override;
};

class WMutex {
public:
  // type 0: NullMutexImpl; any other: SimpleMutexImpl_POSIX.
  explicit WMutex(unsigned type);
  virtual ~WMutex();
  WMutex(const WMutex&) = delete;
  WMutex& operator=(const WMutex&) = delete;

  bool Lock();
  bool Unlock();

protected:
  virtual void InitializeLockable(unsigned type);

private:
  Lockable* m_pLockable;
};

#endif
