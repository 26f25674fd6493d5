// The bus discovery's server-heartbeat watcher. While a discovery or instance-management
// request waits for its answer, the server that took it publishes heartbeats; the
// watcher reads them on a thread of its own and, when that server has been silent for
// more than twice the heartbeat interval, wakes the waiting request so that its caller
// does not wait out the whole management time-out for a server that is gone.
//
// The thread wakes once a second; the time-out check runs every interval / 1000 + 1
// passes (every 121 s at the default 120000 ms) and gives a server up after more than
// interval / 500 seconds (240 s) since its last heartbeat or the request's send.
//
// Threads: addMsg and the owner's reply handling run on the bus dispatcher's thread, the
// loop on the watcher's own. The queue has its lock; the reply-seen flag, the current
// request and the expected server id share the request lock, so that an answer and a
// time-out never both settle one request. stop() ends the loop and joins the thread,
// which the destructor also does, so the watcher is never deleted under its thread.
#ifndef REPO_HEARTBEATNOTIFYTHREAD_H
#define REPO_HEARTBEATNOTIFYTHREAD_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "KovUtil/MQvMsgOwner.h"
#include "kovqv.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class NvkQvSessionCommand;

class heartbeatNotifyThread {
 public:
  // Seconds since 1970.
  typedef std::function<long()> Clock;

  // Not started. The clock defaults to the system's.
  explicit heartbeatNotifyThread(int heartbeatInterval, Clock clock = Clock());
  // Stops and joins the thread; destroys what is still queued.
  ~heartbeatNotifyThread();

  // Starts the thread (once; later calls do nothing).
  void start();
  // Destroys the queued messages and ends the loop; returns once the thread has left it.
  void stop();
  // Queues one heartbeat message; the watcher owns it from now on (stop and the
  // destructor destroy what was not read).
  void addMsg(kovqvMsg* message);
  void setHeartbeatInterval(int milliseconds) { heartbeatInterval = milliseconds; }
  int getHeartbeatInterval() const { return heartbeatInterval; }

  // ---- the owner's side of one request ----
  // Before the send: the reply-seen flag cleared, the command (not owned) current and
  // the last sign of life set to now.
  void beginRequest(NvkQvSessionCommand* command);
  // After the send returned, answered or not: no current request.
  void endRequest();
  // What a reply to the current request is.
  enum ReplyKind {
    REPLY_LATE,            // the request was already settled: drop the reply
    REPLY_ANSWER,          // the answer: the request is settled now
    REPLY_ACKNOWLEDGEMENT  // "startRequest": the server took it (its id and interval kept)
  };
  ReplyKind onReply(const kovqvMsg* reply);
  // Forgets the expected server id (an instance-management answer does).
  void clearServerId();
  bool isWoken() const;
  MBasicString getServerId() const;
  long getLastHeartbeat() const { return lastHeartbeat; }

  // ---- the loop, one pass at a time (the thread sleeps a second between passes) ----
  // Reads the queued heartbeats, then counts the pass and runs checkForTimeout on every
  // interval / 1000 + 1st pass.
  void pass();
  // Gives the request up when its server has been silent too long.
  void checkForTimeout();
  // One heartbeat: counts when its "serverId" is the expected one or missing.
  void processMsg(const kovqvMsg* message);

  // The thread's entry: runs the loop of the watcher given; 0.
  static void* runThread(void* watcher);

 private:
  heartbeatNotifyThread(const heartbeatNotifyThread&) = delete;
  heartbeatNotifyThread& operator=(const heartbeatNotifyThread&) = delete;

  void run();
  long now() const;
  void drainQueue();

  Clock clock;
  std::thread thread;
  std::mutex queueLock;
  std::deque<MQvMsgOwner> queue;  // guarded by queueLock
  std::atomic<bool> running;
  std::mutex sleepLock;
  std::condition_variable sleeper;  // ends the second's sleep at stop()
  std::atomic<int> heartbeatInterval;
  std::atomic<int> tick;
  mutable std::recursive_mutex requestLock;
  bool woken;                            // guarded by requestLock
  NvkQvSessionCommand* currentRequest;  // guarded by requestLock
  MBasicString serverId;                 // guarded by requestLock
  std::atomic<long> lastHeartbeat;
};

#endif
