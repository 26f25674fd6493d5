// A thread of the adapter's that takes over event dispatch: for the whole application
// it runs the application's event-loop step again and again; for one session, that
// session's own step. It registers with the application body, which takes a served
// session out of the main loop, counts the dispatchers and asks them to stop when the
// application stops.
//
// The destructor stops the thread and waits for it to end, except on the thread itself
// (from one of its listeners), which then ends after its current step. An error of a
// step is written to standard error; the thread unregisters and ends.
#ifndef APP_MDISPATCHER_H
#define APP_MDISPATCHER_H

#include "KovUtil/MMutex.h"

#include <memory>

class MApp;
class MSDKAppImpl;
class MSession;

class MDispatcher {
 public:
  // A dispatcher made while the application is stopping or stopped does nothing.
  // A null application raises M_ERR_DATA_BAD_VALUE; a thread that cannot be made
  // M_ERR_DISPATCHER with the system's error number. A stack size of 0 is the system's.
  explicit MDispatcher(MApp* app, unsigned long stackSize = 0);
  MDispatcher(MApp* app, MSession* session, unsigned long stackSize = 0);
  virtual ~MDispatcher();

  // Asks the thread to leave its loop after its current step; returns at once.
  void stop();

  // The pool of dispatcher mutexes and the count of live application bodies, under one
  // process-wide lock; the pool empties when the last body goes.
  static MMutex* getDispatcherMutex();
  static void putDispatcherMutex(MMutex* mutex);
  static void increaseMappCount();
  static void decreaseMappCount();
  static int getMappCount();
  static void destroyMutex();

  // What the thread shares with the object, so that either may end first.
  struct State;

 private:
  MDispatcher(const MDispatcher&) = delete;
  MDispatcher& operator=(const MDispatcher&) = delete;
  void initialize(MApp* app, MSession* session);
  void createThread();

  MApp* m_pApp;          // not owned
  MSession* m_pSession;  // not owned; null for the whole application
  MSDKAppImpl* m_pBody;  // not owned
  unsigned long m_ulStackSize;
  MMutex* m_pMutex;      // from the pool; null when no thread was started
  std::shared_ptr<State> m_pState;
};

#endif
