/*
 * Runs a thread that delivers events, either for one session or, without a session, for the whole
 * application. Construction takes a mutex from a process-wide pool, starts the thread and
 * registers the dispatcher with the application body; the thread then loops until the stop flag is
 * set and unregisters itself. The thread and the dispatcher share a State object, so the thread
 * can finish even after the dispatcher is gone. The pool is emptied when the last application body
 * is destroyed.
 */
#include "app/MDispatcher.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MVector.h"
#include "KovUtil/MRaise.h"
#include "app/MApp.h"
#include "app/runtime/MSDKAppImpl.h"
#include "transport/MSession.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <string>

// Owned jointly by the dispatcher and its thread through shared pointers. A listener may delete
// the dispatcher from within the loop, and the loop must still be able to read the stop flag
// afterwards.
struct MDispatcher::State {
  std::atomic<int> stop{0};
  MDispatcher* key = nullptr;  // the registry's key; never dereferenced by the thread
  MSession* session = nullptr;
  MSDKAppImpl* body = nullptr;
  pthread_t thread{};
  bool started = false;
  std::atomic<bool> unregistered{false};  // by the destructor, run on the thread itself
};

namespace {
// Guards both the pool and the application count.
std::mutex g_poolLock;
MVector<MMutex*> g_pool;
int g_appCount = 0;

// The stop flag is read between rounds, and each round is asked to wait at most 100 ms, so an idle
// thread notices a stop after about that time. Exceptions end here, because one that left the
// thread's start function would terminate the process.
void dispatchEvents(const std::shared_ptr<MDispatcher::State>& state) {
  try {
    while (state->stop == 0) {
      if (state->session == nullptr) {
        state->body->nextEvent(100);
      } else {
        state->session->nextEvent(100ul);
      }
    }
  } catch (const MException& e) {
    std::fprintf(stderr, "A dispatcher thread ends on an error: %s\n", e.toString().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "A dispatcher thread ends on an error: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "A dispatcher thread ends on an unknown error\n");
  }
  // Reached after an error as well as after a stop: the body's destructor waits until every
  // registered dispatcher has been removed.
  if (!state->unregistered) state->body->removeDispatcher(state->key, state->session);
}

extern "C" void* threadStartroutinue(void* argument) {
  // Takes over the heap-allocated pointer that createThread passed and frees it when the thread
  // returns.
  std::unique_ptr<std::shared_ptr<MDispatcher::State>> state(static_cast<std::shared_ptr<MDispatcher::State>*>(argument));
  dispatchEvents(*state);
  return nullptr;
}

[[noreturn]] void raiseThreadError(const char* what, int error) {
  M_THROW(M_ERR_DISPATCHER, MBasicString(what) + std::to_string(error).c_str());
}
}  // namespace

MDispatcher::MDispatcher(MApp* app, unsigned long stackSize)
    : m_pApp(app), m_pSession(nullptr), m_pBody(nullptr), m_ulStackSize(stackSize), m_pMutex(nullptr) {
  initialize(app, nullptr);
}

MDispatcher::MDispatcher(MApp* app, MSession* session, unsigned long stackSize)
    : m_pApp(app), m_pSession(session), m_pBody(nullptr), m_ulStackSize(stackSize), m_pMutex(nullptr) {
  initialize(app, session);
}

void MDispatcher::initialize(MApp* app, MSession* session) {
  if (app == nullptr) M_THROW(M_ERR_DATA_BAD_VALUE, "pMApp");
  m_pBody = MSDKAppImpl::downCast(app->getAppImpl());
  // A dispatcher that gets no thread keeps a null m_pMutex, which stop and the destructor take as
  // the sign that there is nothing to do.
  if (m_pBody == nullptr) return;
  const int state = m_pBody->getState();
  if (state == M_APP_STOPPING || state == M_APP_STOPPED) return;
  m_pState = std::make_shared<State>();
  m_pState->key = this;
  m_pState->session = session;
  m_pState->body = m_pBody;
  m_pMutex = getDispatcherMutex();
  try {
    MScopedLockGuard guard(*m_pMutex);
    createThread();
  } catch (...) {
    // The guard has already left its scope here, so the mutex returns to the pool unlocked.
    putDispatcherMutex(m_pMutex);
    m_pMutex = nullptr;
    m_pState.reset();
    throw;
  }
  m_pBody->addDispatcher(this, session);
}

void MDispatcher::createThread() {
  pthread_attr_t attributes;
  pthread_attr_t* used = nullptr;
  // A stack size of 0 keeps the system's default attributes.
  if (m_ulStackSize != 0) {
    int error = pthread_attr_init(&attributes);
    if (error != 0) raiseThreadError("Cannot create attribute parameter for thread, system error was: ", error);
    error = pthread_attr_setstacksize(&attributes, m_ulStackSize);
    if (error != 0) {
      pthread_attr_destroy(&attributes);
      raiseThreadError("Cannot set stack size for thread, system error was: ", error);
    }
    used = &attributes;
  }
  // The thread needs its own share of the state before it runs. It frees this copy itself; when
  // pthread_create fails, no thread will, so it is deleted below.
  auto* argument = new std::shared_ptr<State>(m_pState);
  const int error = pthread_create(&m_pState->thread, used, &threadStartroutinue, argument);
  if (used != nullptr) pthread_attr_destroy(used);
  if (error != 0) {
    delete argument;
    raiseThreadError("Cannot create thread, system error was: ", error);
  }
  m_pState->started = true;
}

MDispatcher::~MDispatcher() {
  if (m_pMutex == nullptr) return;
  stop();
  if (m_pState->started) {
    // A thread cannot join itself, so on its own thread the destructor detaches it instead.
    if (pthread_equal(pthread_self(), m_pState->thread)) {
      // Deleted by one of its own listeners: the thread ends after this step, and the
      // registry must not keep a key that outlives the object.
      m_pState->unregistered = true;
      m_pBody->removeDispatcher(this, m_pSession);
      pthread_detach(m_pState->thread);
    } else {
      // The joined thread has left the registry on its own at the end of dispatchEvents, so no
      // removal is needed here.
      pthread_join(m_pState->thread, nullptr);
    }
  }
  putDispatcherMutex(m_pMutex);
  m_pMutex = nullptr;
}

void MDispatcher::stop() {
  if (m_pMutex == nullptr) return;
  MScopedLockGuard guard(*m_pMutex);
  m_pState->stop = 1;
}

// Reuses the most recently returned mutex, or builds a new one when the pool is empty.
MMutex* MDispatcher::getDispatcherMutex() {
  {
    std::lock_guard<std::mutex> lock(g_poolLock);
    if (g_pool.size() > 0) {
      MMutex* mutex = g_pool.at(g_pool.size() - 1);
      g_pool.remove(g_pool.size() - 1);
      return mutex;
    }
  }
  return new MMutex();
}

void MDispatcher::putDispatcherMutex(MMutex* mutex) {
  std::lock_guard<std::mutex> lock(g_poolLock);
  g_pool.append(mutex);
}

void MDispatcher::increaseMappCount() {
  std::lock_guard<std::mutex> lock(g_poolLock);
  ++g_appCount;
}

void MDispatcher::decreaseMappCount() {
  bool last;
  {
    std::lock_guard<std::mutex> lock(g_poolLock);
    last = --g_appCount == 0;
  }
  // Called after the lock is released, because destroyMutex takes g_poolLock itself and a
  // std::mutex cannot be locked twice by one thread.
  if (last) destroyMutex();
}

int MDispatcher::getMappCount() {
  std::lock_guard<std::mutex> lock(g_poolLock);
  return g_appCount;
}

// Deletes the mutexes lying in the pool; one in use by a dispatcher is not in it and comes back
// through putDispatcherMutex.
void MDispatcher::destroyMutex() {
  std::lock_guard<std::mutex> lock(g_poolLock);
  for (int i = 0; i < g_pool.size(); ++i) delete g_pool.at(i);
  g_pool.clear();
}
