#ifndef TESTS_SUPPORT_REALLOCKS_H
#define TESTS_SUPPORT_REALLOCKS_H

#include "KovUtil/MBasicBytes.h"
#include "KovUtil/MBasicString.h"
#include "KovUtil/MMutex.h"

// Switches to real locks for the holder's life, before anything shared is made, as a
// multi-threaded application does before it builds anything.
struct RealLocks {
  RealLocks() : previous(MMutex::s_uiLockingStrategy) {
    MMutex::s_uiLockingStrategy = 1;
    MBasicString::UpdateThreadingStrategy();
    MBasicBytes::UpdateThreadingStrategy();
  }
  ~RealLocks() { MMutex::s_uiLockingStrategy = previous; }
  RealLocks(const RealLocks&) = delete;
  RealLocks& operator=(const RealLocks&) = delete;
  unsigned int previous;
};

#endif
