// Detached threads behind opaque handles: a thread ends by returning from its start
// function, and nobody joins it.
#ifndef KOVUTIL_NVKBASICTHREAD_H
#define KOVUTIL_NVKBASICTHREAD_H

class NvkBasicThread {
 public:
  typedef void* (*StartFunction)(void*);

  static void* const invalidId;  // the null handle: the thread could not be started

  // Starts a detached thread running start(argument); its handle is the thread's
  // POSIX identifier.
  static void* create(StartFunction start, void* argument);
  // The calling thread's POSIX identifier; never 0.
  static unsigned long threadId();
  // Nothing to do: detached threads clean up after themselves.
  static void destroy(void* thread);
};

#endif
