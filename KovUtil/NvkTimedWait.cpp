/*
 * A flag under a mutex, paired with a condition variable, carries one wake-up from post to wait.
 * post sets the flag before it signals, so a wait that starts later finds it and returns without
 * sleeping. Posts do not add up: two before a wait end only that one wait.
 */
#include "KovUtil/NvkTimedWait.h"

#include "KovUtil/NvkBasicMutex.h"

#include <cerrno>
#include <ctime>

NvkTimedWait::NvkTimedWait() : m_mutex(NvkBasicMutex::create()), m_signalled(0) {
  pthread_cond_init(&m_cond, nullptr);
}

NvkTimedWait::~NvkTimedWait() {
  pthread_cond_destroy(&m_cond);
  NvkBasicMutex::destroy(m_mutex);
}

int NvkTimedWait::wait(long timeoutMs) {
  pthread_mutex_t* mutex = static_cast<pthread_mutex_t*>(NvkBasicMutex::nativeHandle(m_mutex));
  if (mutex == nullptr) return 0;
  if (timeoutMs < 0) timeoutMs = 0;
  // The condition variable has default attributes, so it measures against the
  // calendar clock.
  timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += timeoutMs / 1000;
  deadline.tv_nsec += (timeoutMs % 1000) * 1000000L;
  // Keeps tv_nsec below one second, as pthread_cond_timedwait requires: 1500 ms from 10.7 s gives
  // 11 s and 1200000000 ns, carried to 12 s and 200000000 ns.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  if (pthread_mutex_lock(mutex) != 0) return 0;
  while (m_signalled == 0) {
    // The flag is tested again on ETIMEDOUT because a post may set it after the deadline but
    // before this thread has the mutex back.
    if (pthread_cond_timedwait(&m_cond, mutex, &deadline) == ETIMEDOUT && m_signalled == 0) {
      pthread_mutex_unlock(mutex);
      return 0;
    }
  }
  m_signalled = 0;
  pthread_mutex_unlock(mutex);
  return 1;
}

int NvkTimedWait::post() {
  pthread_mutex_t* mutex = static_cast<pthread_mutex_t*>(NvkBasicMutex::nativeHandle(m_mutex));
  if (mutex == nullptr || pthread_mutex_lock(mutex) != 0) return 1;
  m_signalled = 1;
  pthread_cond_signal(&m_cond);
  pthread_mutex_unlock(mutex);
  return 1;
}

void NvkTimedWait::reset() {
  pthread_mutex_t* mutex = static_cast<pthread_mutex_t*>(NvkBasicMutex::nativeHandle(m_mutex));
  if (mutex == nullptr || pthread_mutex_lock(mutex) != 0) return;
  m_signalled = 0;
  pthread_mutex_unlock(mutex);
}
