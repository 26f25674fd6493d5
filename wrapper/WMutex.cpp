/*
 * Forwards locking to a heap object chosen at construction and owned until destruction. Pthread
 * results become true or false, so callers must check them.
 */
#include "WMutex.h"

#include <new>

#include "WException.h"

Lockable::~Lockable() = default;

SimpleMutexImpl_POSIX::SimpleMutexImpl_POSIX() { pthread_mutex_init(&m_mutex, nullptr); }

SimpleMutexImpl_POSIX::~SimpleMutexImpl_POSIX() { pthread_mutex_destroy(&m_mutex); }

bool SimpleMutexImpl_POSIX::Lock() { return pthread_mutex_lock(&m_mutex) == 0; }

bool SimpleMutexImpl_POSIX::Unlock() { return pthread_mutex_unlock(&m_mutex) == 0; }

bool NullMutexImpl::Lock() { return true; }

bool NullMutexImpl::Unlock() { return true; }

// Virtual calls made in a constructor do not reach derived classes, so an override of
// InitializeLockable is not used here.
WMutex::WMutex(unsigned type) : m_pLockable(nullptr) { WMutex::InitializeLockable(type); }

WMutex::~WMutex() {
  delete m_pLockable;
  m_pLockable = nullptr;
}

void WMutex::InitializeLockable(unsigned type) {
  if (type != 0) {
    // With nothrow, a failed allocation yields null and is reported below as the wrapper's own
    // exception.
    m_pLockable = new (std::nothrow) SimpleMutexImpl_POSIX();
  } else {
    m_pLockable = new (std::nothrow) NullMutexImpl();
  }
  if (m_pLockable == nullptr) {
    ThrowMemoryException();
  }
}

bool WMutex::Lock() { return m_pLockable->Lock(); }

bool WMutex::Unlock() { return m_pLockable->Unlock(); }
