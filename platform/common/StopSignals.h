// How the platform servers stop: SIGTERM and SIGINT are blocked on every thread (block
// them before the first thread starts) and taken by one sigwait on the main thread.
#ifndef PLATFORM_COMMON_STOPSIGNALS_H
#define PLATFORM_COMMON_STOPSIGNALS_H

#include <pthread.h>
#include <signal.h>

inline sigset_t blockStopSignals() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  return stopSignals;
}

// Returns once one of them has come.
inline void waitForStopSignal(const sigset_t& stopSignals) {
  int signal = 0;
  sigwait(&stopSignals, &signal);
}

#endif
