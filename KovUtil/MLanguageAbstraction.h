// The registration of the error catalogue into the message bundle and the exception
// group map.
//
// The catalogue is registered once per lifetime of the bundle's storage, under a lock
// that always excludes, whatever the locking strategy. A thread that arrives while
// another registers waits until every row is in place; only the registering thread
// itself, re-entering through a row addition, returns at once.
#ifndef KOVUTIL_MLANGUAGEABSTRACTION_H
#define KOVUTIL_MLANGUAGEABSTRACTION_H

#include <atomic>

class MMutex;

class MLanguageAbstraction {
 public:
  // Registers the English rows and then the advisory-listener and out-of-memory rows,
  // unless the current storage holds them already. Builds the bundle's storage when
  // there is none.
  static void initializeErrorMessages();

  // The process-wide registration lock (recursive). Taken before the bundle's own lock.
  static MMutex& getRegistrationMutex();

 private:
  friend class MMessageBundle;

  // The bundle released its storage: the next use registers into the new one.
  static void resetRegistration();

  // Set when a registration starts; guarded by the registration lock.
  static unsigned char s_IsInitialized;
  // Set when every row is in place; lets later callers pass without locking.
  static std::atomic<bool> s_bComplete;
};

#endif
