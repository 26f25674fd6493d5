/*
 * Implements two locks over bus mutexes. The recursive kind sends reads and writes to one mutex,
 * so all its callers exclude each other. The read-write kind counts writers under one mutex and
 * holds a second for the length of a write; a reader passes through the second only when it finds
 * a writer counted.
 */
#include "KovUtil/MLockable.h"

#include "KovUtil/MException.h"

MRecursiveMutexImpl::MRecursiveMutexImpl() : m_hMutex(nullptr) {
  if (_kovqvMutex_Create(&m_hMutex) != KOVQV_OK) {
    throw MException("Internal Error - threading: ", "Failed to create mutex", __FILE__, __LINE__);
  }
}

MRecursiveMutexImpl::~MRecursiveMutexImpl() { _kovqvMutex_Destroy(m_hMutex); }

int MRecursiveMutexImpl::ReadLock() { return _kovqvMutex_Lock(m_hMutex); }
int MRecursiveMutexImpl::WriteLock() { return _kovqvMutex_Lock(m_hMutex); }
int MRecursiveMutexImpl::ReadUnlock() { return Unlock(); }
int MRecursiveMutexImpl::WriteUnlock() { return Unlock(); }
int MRecursiveMutexImpl::Unlock() { return _kovqvMutex_Unlock(m_hMutex); }

MReadWriteMutexImpl::MReadWriteMutexImpl()
    : m_hExclusive(nullptr), m_hCount(nullptr), m_iReaders(0), m_iWriters(0) {
  if (_kovqvMutex_Create(&m_hExclusive) != KOVQV_OK) {
    throw MException("Internal Error - threading: ", "Failed to create mutex", __FILE__, __LINE__);
  }
  if (_kovqvMutex_Create(&m_hCount) != KOVQV_OK) {
    // A destructor does not run for an object whose constructor throws, so the first mutex is
    // released here.
    _kovqvMutex_Destroy(m_hExclusive);
    throw MException("Internal Error - threading: ", "Failed to create mutex", __FILE__, __LINE__);
  }
}

MReadWriteMutexImpl::~MReadWriteMutexImpl() {
  _kovqvMutex_Destroy(m_hExclusive);
  _kovqvMutex_Destroy(m_hCount);
}

int MReadWriteMutexImpl::ReadLock() {
  _kovqvMutex_Lock(m_hCount);
  ++m_iReaders;
  const bool writer = m_iWriters > 0;
  int status = _kovqvMutex_Unlock(m_hCount);
  if (writer) {
    // Wait for the writer to finish, then let go at once.
    _kovqvMutex_Lock(m_hExclusive);
    status = _kovqvMutex_Unlock(m_hExclusive);
  }
  return status;
}

int MReadWriteMutexImpl::WriteLock() {
  _kovqvMutex_Lock(m_hCount);
  ++m_iWriters;
  // The count mutex is given up before the wait below; a writer holding it while queued would
  // block the current writer's Unlock, which needs it to finish.
  _kovqvMutex_Unlock(m_hCount);
  return _kovqvMutex_Lock(m_hExclusive);
}

int MReadWriteMutexImpl::ReadUnlock() {
  _kovqvMutex_Lock(m_hCount);
  --m_iReaders;
  return _kovqvMutex_Unlock(m_hCount);
}

int MReadWriteMutexImpl::WriteUnlock() { return Unlock(); }

int MReadWriteMutexImpl::Unlock() {
  _kovqvMutex_Lock(m_hCount);
  --m_iWriters;
  _kovqvMutex_Unlock(m_hCount);
  return _kovqvMutex_Unlock(m_hExclusive);
}
