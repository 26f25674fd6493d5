#include "KovUtil/NvkBasicMutex.h"

#include "KovUtil/NvkBasicThread.h"

#include <pthread.h>

#include <atomic>
#include <new>

namespace {

struct MutexRecord {
  pthread_mutex_t mutex;
  int depth;  // holds of the owner; touched only by the holding thread
  // Read by every locker without the mutex, to see whether it already holds it.
  std::atomic<unsigned long> owner;
};

template <int (*Acquire)(pthread_mutex_t*)>
int acquire(void* handle) {
  MutexRecord* rec = static_cast<MutexRecord*>(handle);
  if (rec == nullptr) return 0;
  const unsigned long self = NvkBasicThread::threadId();
  if (rec->owner.load(std::memory_order_relaxed) == self) {
    ++rec->depth;
    return 1;
  }
  if (Acquire(&rec->mutex) != 0) return 0;
  rec->owner.store(self, std::memory_order_relaxed);
  ++rec->depth;
  return 1;
}

}  // namespace

void* const NvkBasicMutex::invalidId = nullptr;

void* NvkBasicMutex::create() {
  MutexRecord* rec = new (std::nothrow) MutexRecord;
  if (rec == nullptr) return invalidId;
  if (pthread_mutex_init(&rec->mutex, nullptr) != 0) {
    delete rec;
    return invalidId;
  }
  rec->depth = 0;
  rec->owner.store(0, std::memory_order_relaxed);
  return rec;
}

int NvkBasicMutex::lock(void* mutex) { return acquire<pthread_mutex_lock>(mutex); }

int NvkBasicMutex::trylock(void* mutex) { return acquire<pthread_mutex_trylock>(mutex); }

int NvkBasicMutex::unlock(void* mutex) {
  MutexRecord* rec = static_cast<MutexRecord*>(mutex);
  if (rec == nullptr) return 0;
  if (rec->owner.load(std::memory_order_relaxed) != NvkBasicThread::threadId()) return 1;
  if (--rec->depth > 0) return 1;
  // Cleared before the release, so the next holder never sees a stale owner.
  rec->owner.store(0, std::memory_order_relaxed);
  return pthread_mutex_unlock(&rec->mutex) == 0 ? 1 : 0;
}

void NvkBasicMutex::destroy(void* mutex) {
  MutexRecord* rec = static_cast<MutexRecord*>(mutex);
  if (rec == nullptr) return;
  pthread_mutex_destroy(&rec->mutex);
  delete rec;
}

void* NvkBasicMutex::nativeHandle(void* mutex) {
  MutexRecord* rec = static_cast<MutexRecord*>(mutex);
  return rec != nullptr ? &rec->mutex : nullptr;
}
