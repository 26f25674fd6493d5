// An unnamed counting semaphore, private to the process, behind an opaque handle.
// Results are 1 for success and 0 for failure; nothing throws.
#ifndef KOVUTIL_NVKBASICSEMAPHORE_H
#define KOVUTIL_NVKBASICSEMAPHORE_H

class NvkBasicSemaphore {
 public:
  static void* const invalidId;  // the null handle: creation failed

  static void* create(long initialCount);
  // Blocks until the count is above 0 and takes one. A signal does not end the wait.
  static int wait(void* semaphore);
  static int post(void* semaphore);
  // The null handle is ignored. Destroying a semaphore someone waits on is the
  // caller's error.
  static void destroy(void* semaphore);
};

#endif
