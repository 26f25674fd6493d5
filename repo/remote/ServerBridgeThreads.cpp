// The bus bridge's two background threads: the delivery of commit notices to the
// registered client and the watcher of the servers' heartbeats, with the steps the
// watcher runs on the bridge's request list.
#include "repo/ServerBridge.h"

#include "repo/remote/CommitNoticeSupport.h"

#include "KovUtil/MException.h"
#include "KovUtil/MFixedMemoryPool.h"
#include "KovUtil/NvkQvSessionCommand.h"
#include "repo/KovRepoClient.h"
#include "repo/KovRepoCommitData.h"
#include "repo/MExtendedClient.h"
#include "repo/Node.h"
#include "repo/Remote.h"
#include "repo/RepoException.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <new>

// ---- commit notices ----------------------------------------------------------------------

void ServerBridge::CommitNotifyThread::discard(kovqvMsg* notice) { MQvMsgOwner::adopt(notice).reset(); }

void ServerBridge::CommitNotifyThread::deliver(kovqvMsg* notice, MExtendedClient* target) {
  MQvMsgOwner owned = MQvMsgOwner::adopt(notice);
  runInBackground([&] {
    std::unique_ptr<KovRepoCommitData> record(Remote::extractCommitData(owned.get()));
    // The notice goes as soon as it is read: the delivery may take long.
    owned.reset();
    if (!record) return;
    struct Untaken {
      KovRepoCommitData& record;
      ~Untaken() { deleteUntakenNodes(record); }
    } untaken{*record};
    if (target != nullptr) target->commitNotify(*record);
  });
}

// ---- server heartbeats -------------------------------------------------------------------

ServerBridge::heartbeatNotifyThread::heartbeatNotifyThread(ServerBridge* owner) : bridge(owner), running(true) {}

ServerBridge::heartbeatNotifyThread::~heartbeatNotifyThread() {
  stop();
  queue.clear();
}

void ServerBridge::heartbeatNotifyThread::start() {
  MFixedMemoryPool::lockSharedPools();
  thread = std::thread(&heartbeatNotifyThread::run, this);
}

void ServerBridge::heartbeatNotifyThread::addMsg(kovqvMsg* heartbeat) {
  MQvMsgOwner owned = MQvMsgOwner::adopt(heartbeat);
  std::lock_guard<std::mutex> hold(queueLock);
  // After stop, the heartbeat goes at once.
  if (running) queue.push_back(std::move(owned));
}

bool ServerBridge::heartbeatNotifyThread::addSpent(kovqvMsg* reply) {
  {
    std::lock_guard<std::mutex> hold(queueLock);
    if (!running) return false;
    // Room first: once adopted, the reply must not be freed by a failing push as well as
    // by the caller that still holds it.
    try {
      spent.reserve(spent.size() + 1);
    } catch (const std::bad_alloc&) {
      return false;
    }
    spent.push_back(MQvMsgOwner::adopt(reply));
  }
  wake.notify_one();
  return true;
}

void ServerBridge::heartbeatNotifyThread::stop() {
  std::vector<MQvMsgOwner> freeing;
  {
    std::lock_guard<std::mutex> hold(queueLock);
    queue.clear();
    freeing.swap(spent);
    running = false;
  }
  freeing.clear();
  wake.notify_all();
  if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

void ServerBridge::heartbeatNotifyThread::run() {
  const int interval = bridge->getHeartbeatInterval();
  std::unique_lock<std::mutex> hold(queueLock);
  while (running) {
    hold.unlock();
    cycle();
    hold.lock();
    if (!running) break;
    hold.unlock();
    runInBackground([&] { bridge->checkForTimeout(interval); });
    hold.lock();
    // Whole seconds, and never a spin for an interval under one second.
    const int seconds = interval / 1000 > 0 ? interval / 1000 : 1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Spent replies are freed as they come, outside the lock, within the interval.
    for (;;) {
      wake.wait_until(hold, until, [this] { return !running || !spent.empty(); });
      if (spent.empty()) break;
      std::vector<MQvMsgOwner> freeing;
      freeing.swap(spent);
      hold.unlock();
      freeing.clear();
      hold.lock();
      // A steady stream of replies does not put the heartbeat work off past its time.
      if (std::chrono::steady_clock::now() >= until) break;
    }
  }
}

void ServerBridge::heartbeatNotifyThread::cycle() {
  {
    std::lock_guard<std::mutex> hold(queueLock);
    if (queue.empty()) return;
  }
  runInBackground([&] {
    bridge->checkIfRequestCancelled();
    {
      // The watcher's queue lock before the request-list lock, never the reverse.
      std::lock_guard<std::mutex> hold(queueLock);
      if (!running) return;
      for (MQvMsgOwner& heartbeat : queue) {
        runInBackground([&] { bridge->processMsg(heartbeat.get()); });
        heartbeat.reset();
      }
      queue.clear();
    }
    bridge->updateUnassignedRequests();
  });
}

void ServerBridge::stopThreads() {
  CommitNotifyThread* notifier = nullptr;
  heartbeatNotifyThread* watching = nullptr;
  {
    std::lock_guard<std::mutex> hold(threadLock);
    threadsClosed = true;
    notifier = commitThread;
    watching = watcher;
    commitThread = nullptr;
    watcher = nullptr;
  }
  delete notifier;
  delete watching;
}

// ---- the watcher's steps -----------------------------------------------------------------

void ServerBridge::processMsg(kovqvMsg* heartbeat) {
  const MBasicString serverId = Remote::getString(heartbeat, "serverId");
  std::unique_ptr<MList<int>> contexts(Remote::msgToIntArray(heartbeat));
  if (!contexts) return;
  const time_t now = std::time(nullptr);
  std::lock_guard<std::mutex> hold(requestLock);
  for (Req* record : requests) {
    if (record->serverId != serverId) continue;
    for (int context : *contexts) {
      if (context == record->context) {
        record->lastSeen = now;
        break;
      }
    }
  }
}

void ServerBridge::updateUnassignedRequests() {
  const time_t now = std::time(nullptr);
  std::lock_guard<std::mutex> hold(requestLock);
  for (Req* record : requests) {
    if (record->context != 0 && record->serverId.empty()) record->lastSeen = now;
  }
}

template <class Test>
void ServerBridge::wakeStarted(Test test) {
  std::lock_guard<std::mutex> hold(requestLock);
  for (Req* record : requests) {
    // Only a request whose start notice came has a command; the waiter is the same
    // command, alive while it is set.
    if (record->command != nullptr && record->waiter != nullptr && record->context > 0 && test(*record)) {
      record->waiter->wakeup();
    }
  }
}

void ServerBridge::checkForTimeout(int intervalMs) {
  const time_t now = std::time(nullptr);
  const long silence = intervalMs / 500;
  wakeStarted([&](const Req& record) { return now > record.lastSeen + silence; });
}

void ServerBridge::checkIfRequestCancelled() {
  RepoOpWaitCb* callback = opWaitCallback;
  if (callback == nullptr || callback->keepWaiting(0)) return;
  wakeStarted([](const Req&) { return true; });
}
