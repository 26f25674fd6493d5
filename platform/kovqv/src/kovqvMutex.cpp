// Recursive mutex of the bus layer.
//
// The state is the holder, the number of holds and a condition variable. Unlock does
// not check the caller: the reader gate of the kit's reader/writer lock is taken by
// the first reader and released by whichever reader leaves last.

#include "kovqv.h"
#include "kovqvStatusCodes.h"
#include "kovqvBarrier.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

struct kovqvMutexImpl {
  std::mutex state;
  std::condition_variable released;
  std::thread::id holder;
  unsigned long holds = 0;
};

extern "C" kovqv_status _kovqvMutex_Create(kovqvMutex* mutex) try {
  if (mutex == nullptr) return KOVQV_INVALID_ARG;
  *mutex = new (std::nothrow) kovqvMutexImpl;
  if (*mutex == nullptr) return KOVQV_NO_MEMORY;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status _kovqvMutex_Lock(kovqvMutex mutex) try {
  if (mutex == nullptr) return KOVQV_INVALID_ARG;
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(mutex->state);
  if (mutex->holds > 0 && mutex->holder == self) {
    ++mutex->holds;
    return KOVQV_OK;
  }
  mutex->released.wait(lock, [mutex] { return mutex->holds == 0; });
  mutex->holder = self;
  mutex->holds = 1;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status _kovqvMutex_Unlock(kovqvMutex mutex) try {
  if (mutex == nullptr) return KOVQV_INVALID_ARG;
  std::lock_guard<std::mutex> lock(mutex->state);
  if (mutex->holds == 0) return KOVQV_NOT_PERMITTED;
  if (--mutex->holds == 0) {
    mutex->holder = std::thread::id();
    mutex->released.notify_one();
  }
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status _kovqvMutex_Destroy(kovqvMutex mutex) try {
  if (mutex == nullptr) return KOVQV_INVALID_ARG;
  delete mutex;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}
