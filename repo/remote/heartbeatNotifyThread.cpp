/*
 * Watches one request at a time and wakes its waiting command when the server has been silent too
 * long. Messages handed to addMsg are queued, and the thread drains them about once a second, so
 * that a matching heartbeat renews lastHeartbeat. The caller brackets a request with beginRequest
 * and endRequest and passes each reply to onReply. The woken flag settles the race between answer
 * and timeout: whichever sets it first under requestLock wins. Draining takes requestLock while
 * holding queueLock, so code holding requestLock must not take queueLock.
 */
#include "repo/heartbeatNotifyThread.h"

#include "KovUtil/MException.h"
#include "KovUtil/MFixedMemoryPool.h"
#include "KovUtil/NvkQvSessionCommand.h"
#include "repo/RepoException.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// A string field of a bus message; the empty text when it is missing.
MBasicString stringField(const kovqvMsg* message, const char* name) {
  const char* value = nullptr;
  if (kovqvMsg_GetStringEx(message, name, &value, 0) != KOVQV_OK || value == nullptr) return MBasicString();
  return MBasicString(value);
}

// Text and 32-bit integer fields both count as present, whatever their value.
bool hasField(const kovqvMsg* message, const char* name) {
  const char* value = nullptr;
  if (kovqvMsg_GetStringEx(message, name, &value, 0) == KOVQV_OK) return true;
  int32_t number = 0;
  return kovqvMsg_GetI32Ex(message, name, &number, 0) == KOVQV_OK;
}

// The interval a server announces, as text or as a number; false when it names none.
bool announcedInterval(const kovqvMsg* message, int* interval) {
  const char* text = nullptr;
  if (kovqvMsg_GetStringEx(message, "heartbeatInterval", &text, 0) == KOVQV_OK && text != nullptr) {
    *interval = std::atoi(text);
    return true;
  }
  int32_t number = 0;
  if (kovqvMsg_GetI32Ex(message, "heartbeatInterval", &number, 0) != KOVQV_OK) return false;
  *interval = number;
  return true;
}

}  // namespace

heartbeatNotifyThread::heartbeatNotifyThread(int interval, Clock clockFunction)
    : clock(std::move(clockFunction)),
      running(false),
      heartbeatInterval(interval),
      tick(0),
      woken(false),
      currentRequest(nullptr),
      lastHeartbeat(0) {}

heartbeatNotifyThread::~heartbeatNotifyThread() { stop(); }

// An injected clock must count in seconds, because checkForTimeout adds its allowance in seconds.
long heartbeatNotifyThread::now() const { return clock ? clock() : static_cast<long>(std::time(nullptr)); }

void heartbeatNotifyThread::start() {
  if (thread.joinable()) return;
  // Set before the thread exists; otherwise run could find it false and leave at once.
  running = true;
  MFixedMemoryPool::lockSharedPools();
  thread = std::thread([this] { runThread(this); });
}

void heartbeatNotifyThread::stop() {
  {
    std::lock_guard<std::mutex> hold(queueLock);
    queue.clear();
  }
  {
    std::lock_guard<std::mutex> hold(sleepLock);
    // Changed under sleepLock so that the notification cannot fall between run's test of the flag
    // and its wait.
    running = false;
  }
  sleeper.notify_all();
  // A thread cannot join itself, so a stop called from the watcher's own thread only clears the
  // flag.
  if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

void heartbeatNotifyThread::addMsg(kovqvMsg* message) {
  if (message == nullptr) return;
  MQvMsgOwner owned = MQvMsgOwner::adopt(message);
  std::lock_guard<std::mutex> hold(queueLock);
  queue.push_back(std::move(owned));
}

void* heartbeatNotifyThread::runThread(void* watcher) {
  static_cast<heartbeatNotifyThread*>(watcher)->run();
  return nullptr;
}

void heartbeatNotifyThread::run() {
  tick = 0;
  while (running) {
    pass();
    std::unique_lock<std::mutex> hold(sleepLock);
    if (!running) break;
    sleeper.wait_for(hold, std::chrono::seconds(1), [this] { return !running; });
  }
}

void heartbeatNotifyThread::pass() {
  drainQueue();
  // With an interval of 30000, thirty passes raise tick to 30 and the next one checks and resets
  // it. Below 1000 the quotient is 0 and every pass checks.
  const int every = heartbeatInterval / 1000;
  if (tick >= every) {
    checkForTimeout();
    tick = 0;
  } else {
    ++tick;
  }
}

void heartbeatNotifyThread::drainQueue() {
  std::lock_guard<std::mutex> hold(queueLock);
  // Each message is destroyed right after it was read, whatever reading it raised, so
  // none is read or destroyed twice.
  while (!queue.empty()) {
    const MQvMsgOwner message = std::move(queue.front());
    queue.pop_front();
    try {
      processMsg(message.get());
    } catch (RepoException& e) {
      std::printf("Background thread caught RepoException %s\n", e.toString().c_str());
    } catch (MException& e) {
      std::printf("Background thread caught MException %s\n", e.toString().c_str());
    } catch (...) {
      std::printf("Background thread caught system level exception caught\n");
    }
  }
}

void heartbeatNotifyThread::processMsg(const kovqvMsg* message) {
  const MBasicString id = stringField(message, "serverId");
  std::lock_guard<std::recursive_mutex> hold(requestLock);
  // A heartbeat that names no server counts for the current one; one from another server is
  // ignored.
  if (id.empty() || id == serverId) lastHeartbeat = now();
}

void heartbeatNotifyThread::checkForTimeout() {
  const long last = lastHeartbeat;
  // The allowance is twice the interval, in seconds: 30000 / 500 gives 60, so the wake comes from
  // the 61st second of silence.
  if (last <= 0 || now() <= last + heartbeatInterval / 500) return;
  std::lock_guard<std::recursive_mutex> hold(requestLock);
  if (woken) return;
  woken = true;
  // Called with requestLock held, so endRequest cannot return while the command is being woken.
  if (currentRequest != nullptr) currentRequest->wakeup();
}

void heartbeatNotifyThread::beginRequest(NvkQvSessionCommand* command) {
  std::lock_guard<std::recursive_mutex> hold(requestLock);
  woken = false;
  currentRequest = command;
  // Silence is counted from the start of the request, before any heartbeat has come.
  lastHeartbeat = now();
}

void heartbeatNotifyThread::endRequest() {
  std::lock_guard<std::recursive_mutex> hold(requestLock);
  currentRequest = nullptr;
}

heartbeatNotifyThread::ReplyKind heartbeatNotifyThread::onReply(const kovqvMsg* reply) {
  std::lock_guard<std::recursive_mutex> hold(requestLock);
  if (woken) return REPLY_LATE;
  if (!hasField(reply, "startRequest")) {
    // The answer claims the flag, so a later timeout check leaves the command alone and a further
    // reply is reported as late.
    woken = true;
    return REPLY_ANSWER;
  }
  // From here on, heartbeats are matched against the server that acknowledged the request.
  serverId = stringField(reply, "serverId");
  int interval = 0;
  if (announcedInterval(reply, &interval)) setHeartbeatInterval(interval);
  return REPLY_ACKNOWLEDGEMENT;
}

void heartbeatNotifyThread::clearServerId() {
  std::lock_guard<std::recursive_mutex> hold(requestLock);
  serverId = MBasicString();
}

bool heartbeatNotifyThread::isWoken() const {
  std::lock_guard<std::recursive_mutex> hold(requestLock);
  return woken;
}

MBasicString heartbeatNotifyThread::getServerId() const {
  std::lock_guard<std::recursive_mutex> hold(requestLock);
  return serverId;
}
