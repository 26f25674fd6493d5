// The dedicated micro-agent thread and the administration queues it serves: one queue
// per application, one listener per agent on its inbox, so that "_heartbeat" and
// "_describeMethods" are answered while the application's own dispatching is busy.
//
// The containers are shared by the thread and the applications' start-up threads and
// live under one process-wide lock; the lock is never held while a queue is
// dispatched, so callbacks may take agents' locks freely.
#include "agent/MVrekMicroAgent.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "agent/MVrekBusError.h"
#include "kovqv.h"

#include <pthread.h>

#include <cstdio>
#include <string>

std::atomic<unsigned char> MVrekMicroAgent::bShouldStopVrekThread(0);
std::atomic<unsigned char> MVrekMicroAgent::bVrekThreadStopped(0);

namespace {

const char* const kModule = "S/MVrekMicroAgent";

struct AdminQueues {
  std::mutex lock;  // guards the four containers
  MMap<MApp*, unsigned int> queueOfApp{101};
  MList<unsigned int> queues;  // in creation order; 0 marks a released queue
  MMap<unsigned int, MApp*> appOfQueue{101};
  MMap<MVrekMicroAgent*, unsigned int> listenerOfAgent{101};

  // Serialises starting and ending the thread; never held by the thread itself.
  std::mutex threadLock;
  bool hasThread = false;  // a thread was created and not yet joined
  pthread_t thread{};
};

// Never destroyed: the thread may still run while the process exits.
AdminQueues& admin() {
  static AdminQueues* queues = new AdminQueues;
  return *queues;
}

bool stopRequested() { return MVrekMicroAgent::bShouldStopVrekThread.load() != 0; }

void releaseAllLocked(AdminQueues& state) {
  for (auto entry = state.queueOfApp.begin(); entry != state.queueOfApp.end(); ++entry) {
    kovqvQueue_DestroyEx(*entry->second(), nullptr, nullptr);
  }
  state.queueOfApp.clear();
  state.queues.clear();
  state.appOfQueue.clear();
  state.listenerOfAgent.clear();
}

void dispatchEvents(void*) {
  AdminQueues& state = admin();
  bool dispatched = true;
  while (dispatched && !stopRequested()) {
    dispatched = false;
    unsigned int length = 0;
    {
      std::lock_guard<std::mutex> hold(state.lock);
      length = state.queues.size();
    }
    for (unsigned int position = 0; position < length; ++position) {
      unsigned int queue = 0;
      MApp* app = nullptr;
      {
        std::lock_guard<std::mutex> hold(state.lock);
        if (position >= state.queues.size()) continue;
        queue = state.queues[position];
        MApp** owner = queue != 0 ? state.appOfQueue.get(queue) : nullptr;
        if (owner == nullptr) continue;
        app = *owner;
      }
      if (stopRequested()) {
        cleanupVrekAdminEvents(app);
        continue;
      }
      const kovqv_status status = kovqvQueue_TimedDispatch(queue, 0.1);
      dispatched = true;
      if (status != KOVQV_OK && status != KOVQV_TIMEOUT && !stopRequested()) {
        cleanupVrekAdminEvents();
        MVrekMicroAgent::bVrekThreadStopped.store(1);
        std::printf("Error dispatching vrek events on dedicated vrek thread. QV status: %s\n",
                    kovqvStatus_GetText(status));
        std::fflush(stdout);
      }
    }
  }
  cleanupVrekAdminEvents();
  MVrekMicroAgent::bVrekThreadStopped.store(1);
}

void* vrekThreadStartroutinue(void* argument) {
  dispatchEvents(argument);
  return nullptr;
}

// Under the thread lock.
void createThread(AdminQueues& state) {
  const int error = pthread_create(&state.thread, nullptr, &vrekThreadStartroutinue, nullptr);
  if (error != 0) {
    M_THROW_FROM(kModule, M_ERR_DISPATCHER,
                 "Cannot create thread, system error was: " + MBasicString(std::to_string(error).c_str()));
  }
  state.hasThread = true;
}

}  // namespace

void addListenerForVrekAdminEvents(MVrekMicroAgent* agent) {
  AdminQueues& state = admin();
  std::lock_guard<std::mutex> hold(state.lock);
  MApp* app = agent->getApp();
  unsigned int* known = state.queueOfApp.get(app);
  unsigned int queue = known != nullptr ? *known : 0;
  if (queue == 0) {
    vrekCheck(kovqvQueue_Create(&queue), kModule);
    state.queueOfApp.insert(app, queue, 1);
    state.queues.append(queue);
    state.appOfQueue.insert(queue, app, 1);
  }
  unsigned int listener = 0;
  vrekCheck(kovqvEvent_CreateListener(&listener, queue, &VrekAdminEventsCallback, agent->m_transport,
                                      agent->m_sInbox.c_str(), agent),
            kModule);
  state.listenerOfAgent.insert(agent, listener, 1);
  agent->m_adminListener = listener;
}

void MVrekMicroAgent::destroyAdminListener() {
  unsigned int listener = 0;
  {
    AdminQueues& state = admin();
    std::lock_guard<std::mutex> hold(state.lock);
    listener = m_adminListener;
    m_adminListener = 0;
    state.listenerOfAgent.remove(this);
  }
  // A callback of the listener may be answering on the dedicated thread: the agent
  // must outlive it.
  destroyListener(listener);
  awaitEndedListeners();
}

void dispatchVrekEvents() {
  AdminQueues& state = admin();
  std::lock_guard<std::mutex> hold(state.threadLock);
  if (state.hasThread) {
    // One thread serves the process; one that was asked to end is waited for, so that
    // the stop request can be withdrawn for the new one.
    if (!stopRequested() && MVrekMicroAgent::bVrekThreadStopped.load() == 0) return;
    if (pthread_equal(state.thread, pthread_self())) {
      pthread_detach(state.thread);
    } else {
      pthread_join(state.thread, nullptr);
    }
    state.hasThread = false;
  }
  MVrekMicroAgent::bShouldStopVrekThread.store(0);
  MVrekMicroAgent::bVrekThreadStopped.store(0);
  createThread(state);
}

void shutDownVrekThread() {
  MVrekMicroAgent::bShouldStopVrekThread.store(1);
  AdminQueues& state = admin();
  std::lock_guard<std::mutex> hold(state.threadLock);
  if (state.hasThread) {
    if (pthread_equal(state.thread, pthread_self())) {
      pthread_detach(state.thread);
    } else {
      pthread_join(state.thread, nullptr);
    }
    state.hasThread = false;
  }
  // A thread releases the queues when it ends; those of agents started while none ran
  // (it had ended by itself, or never started) would otherwise outlive their
  // applications, and the next thread would stop at the first of them.
  cleanupVrekAdminEvents();
}

bool isVrekThreadStopped() { return MVrekMicroAgent::bVrekThreadStopped.load() != 0; }

void cleanupVrekAdminEvents() {
  AdminQueues& state = admin();
  std::lock_guard<std::mutex> hold(state.lock);
  releaseAllLocked(state);
}

void cleanupVrekAdminEvents(MApp* app) {
  AdminQueues& state = admin();
  unsigned int queue = 0;
  {
    std::lock_guard<std::mutex> hold(state.lock);
    unsigned int* known = state.queueOfApp.get(app);
    if (known == nullptr) return;
    queue = *known;
    state.queueOfApp.remove(app);
    for (unsigned int position = 0; position < state.queues.size(); ++position) {
      if (state.queues[position] == queue) {
        state.queues[position] = 0;
        break;
      }
    }
    state.appOfQueue.remove(queue);
  }
  kovqvQueue_DestroyEx(queue, nullptr, nullptr);
}
