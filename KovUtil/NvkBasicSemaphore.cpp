/*
 * Wraps a POSIX semaphore on the heap, whose address is the handle: create makes it and destroy
 * frees it, after which the handle must not be used.
 */
#include "KovUtil/NvkBasicSemaphore.h"

#include <semaphore.h>

#include <cerrno>
#include <new>

void* const NvkBasicSemaphore::invalidId = nullptr;

void* NvkBasicSemaphore::create(long initialCount) {
  // Cast to unsigned, -1 would become a huge count.
  if (initialCount < 0) return invalidId;
  sem_t* sem = new (std::nothrow) sem_t;
  if (sem == nullptr) return invalidId;
  if (sem_init(sem, 0, static_cast<unsigned int>(initialCount)) != 0) {
    delete sem;
    return invalidId;
  }
  return sem;
}

int NvkBasicSemaphore::wait(void* semaphore) {
  sem_t* sem = static_cast<sem_t*>(semaphore);
  if (sem == nullptr) return 0;
  while (sem_wait(sem) != 0) {
    // An interrupted sem_wait has taken nothing from the count, so it is simply repeated.
    if (errno != EINTR) return 0;
  }
  return 1;
}

int NvkBasicSemaphore::post(void* semaphore) {
  sem_t* sem = static_cast<sem_t*>(semaphore);
  if (sem == nullptr) return 0;
  return sem_post(sem) == 0 ? 1 : 0;
}

void NvkBasicSemaphore::destroy(void* semaphore) {
  sem_t* sem = static_cast<sem_t*>(semaphore);
  if (sem == nullptr) return;
  sem_destroy(sem);
  delete sem;
}
