// A one-shot wake-up with a time-out: one thread waits, another posts.
//
// A post is kept until a wait consumes it, so a post that comes between sending a
// request and starting to wait still ends that wait. Callers that reuse the object
// call reset() before each request, so a late post meant for an earlier request
// (one that already timed out) cannot end a later wait.
#ifndef KOVUTIL_NVKTIMEDWAIT_H
#define KOVUTIL_NVKTIMEDWAIT_H

#include <pthread.h>

class NvkTimedWait {
 public:
  NvkTimedWait();
  ~NvkTimedWait();

  // 1 when posted before now + timeoutMs (millisecond precision), 0 at the deadline.
  // Consumes the post.
  int wait(long timeoutMs);
  // Marks the object posted and wakes a waiter; always 1.
  int post();
  // Forgets a post that no wait has consumed.
  void reset();

 private:
  NvkTimedWait(const NvkTimedWait&) = delete;
  NvkTimedWait& operator=(const NvkTimedWait&) = delete;

  pthread_cond_t m_cond;
  void* m_mutex;           // NvkBasicMutex handle; its POSIX mutex guards m_signalled
  unsigned char m_signalled;
};

#endif
