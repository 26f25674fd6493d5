// A recursive mutex behind an opaque handle that always locks, whatever the
// library-wide locking strategy: the bus request-reply helper and the repository
// clients rely on real exclusion even in a single-threaded application.
//
// Results are 1 for success and 0 for failure; nothing throws.
#ifndef KOVUTIL_NVKBASICMUTEX_H
#define KOVUTIL_NVKBASICMUTEX_H

class NvkBasicMutex {
 public:
  static void* const invalidId;  // the null handle: creation failed

  // Free (depth 0, no owner); invalidId when the record or the mutex cannot be made.
  static void* create();
  // 1 when the caller holds the mutex afterwards; a holder may lock again.
  static int lock(void* mutex);
  // As lock, but 0 at once when another thread holds the mutex.
  static int trylock(void* mutex);
  // Releases one hold of the calling thread. A thread that does not hold the mutex
  // may call it harmlessly: nothing changes and the result is 1.
  static int unlock(void* mutex);
  // The null handle is ignored. Destroying a held mutex is the caller's error.
  static void destroy(void* mutex);

  // The POSIX mutex inside the record, for a condition wait (NvkTimedWait).
  static void* nativeHandle(void* mutex);
};

#endif
