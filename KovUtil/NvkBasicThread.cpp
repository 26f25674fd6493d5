/*
 * Starts detached threads, which nobody can join and whose resources the system reclaims when they
 * end. The handle is the thread's identifier itself, not the address of a record, so destroy has
 * nothing to free.
 */
#include "KovUtil/NvkBasicThread.h"

#include <pthread.h>

static_assert(sizeof(pthread_t) <= sizeof(void*), "a thread handle carries the POSIX identifier");
static_assert(sizeof(pthread_t) <= sizeof(unsigned long), "thread identifiers fit an unsigned long");

namespace {

pthread_attr_t g_detachedAttr;
pthread_once_t g_attrOnce = PTHREAD_ONCE_INIT;
bool g_attrReady = false;

void initDetachedAttr() {
  if (pthread_attr_init(&g_detachedAttr) != 0) return;
  // Set only when both steps succeed. The set-up runs once, so after a failure each later create
  // returns invalidId.
  g_attrReady = pthread_attr_setdetachstate(&g_detachedAttr, PTHREAD_CREATE_DETACHED) == 0;
}

}  // namespace

void* const NvkBasicThread::invalidId = nullptr;

void* NvkBasicThread::create(StartFunction start, void* argument) {
  if (start == nullptr) return invalidId;
  // Two threads starting their first threads at once still set the attribute up once.
  pthread_once(&g_attrOnce, initDetachedAttr);
  if (!g_attrReady) return invalidId;
  pthread_t thread;
  if (pthread_create(&thread, &g_detachedAttr, start, argument) != 0) return invalidId;
  return reinterpret_cast<void*>(static_cast<unsigned long>(thread));
}

// For a running thread this is the same number its creator received as the handle.
unsigned long NvkBasicThread::threadId() { return static_cast<unsigned long>(pthread_self()); }

void NvkBasicThread::destroy(void*) {}
