// The thread that hands commit notices to a repository client, oldest first (the client
// applies commits in the order of their numbers), while it holds the client's lock: all
// the notices queued by then are delivered under one hold, so that a busy client keeps
// pace. While another thread has the lock it is tried again every millisecond; waiting
// for it outright could wait on a thread that is stopping this one. A bridge queues
// notices of its own kind; the subclass says how one is delivered and how one that is
// not is let go.
//
// Subclasses call finish() in their destructors, so that no delivery runs while they go.
#ifndef REPO_COMMITNOTICETHREAD_H
#define REPO_COMMITNOTICETHREAD_H

#include "KovUtil/MFixedMemoryPool.h"
#include "repo/MExtendedClient.h"

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

template <class Notice>
class CommitNoticeThread {
 public:
  explicit CommitNoticeThread(MExtendedClient* target) : client(target), running(true) {}
  virtual ~CommitNoticeThread() {}

  // The deliveries change the client's cache beside the application's threads, whatever
  // locking strategy the application chose.
  void start() {
    MFixedMemoryPool::lockSharedPools();
    thread = std::thread(&CommitNoticeThread::run, this);
  }
  // Queues a notice (owned from now on) while running; afterwards it is let go.
  void addMsg(Notice notice) {
    bool queued = false;
    {
      std::lock_guard<std::mutex> hold(queueLock);
      if (running) {
        queue.push_back(notice);
        queued = true;
      }
    }
    if (!queued) discard(notice);
    wake.notify_all();
  }
  // Drops the queue and ends the loop; unless called on the thread itself, returns once
  // it has left the loop and no delivery is under way.
  void stop() {
    std::list<Notice> dropped;
    {
      std::lock_guard<std::mutex> hold(queueLock);
      dropped.swap(queue);
      running = false;
    }
    for (Notice notice : dropped) discard(notice);
    wake.notify_all();
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) {
      thread.join();
      clearClient();
    }
  }
  // Returns once no delivery is under way (at once on the thread itself); nothing reaches
  // the client afterwards.
  void clearClient() {
    if (thread.get_id() == std::this_thread::get_id()) {
      client = nullptr;
      return;
    }
    std::lock_guard<std::mutex> hold(deliverLock);
    client = nullptr;
  }

 protected:
  // Hands the notice (the callee's from now on) to the client, or lets it go without one.
  virtual void deliver(Notice notice, MExtendedClient* target) = 0;
  virtual void discard(Notice notice) = 0;
  void finish() {
    stop();
    // Deleted from one of its own deliveries: the thread ends when that returns.
    if (thread.joinable()) thread.detach();
  }

 private:
  CommitNoticeThread(const CommitNoticeThread&) = delete;
  CommitNoticeThread& operator=(const CommitNoticeThread&) = delete;

  void run() {
    std::unique_lock<std::mutex> hold(queueLock);
    while (running) {
      if (queue.empty()) {
        wake.wait(hold, [this] { return !running || !queue.empty(); });
        continue;
      }
      hold.unlock();
      const bool delivered = deliverQueued();
      hold.lock();
      // The client is busy: try again shortly.
      if (!delivered) wake.wait_for(hold, std::chrono::milliseconds(1), [this] { return !running; });
    }
  }
  // Delivers the queued notices, oldest first, when the client's lock is free; false
  // when it was not. Notices queued meanwhile are delivered under the same hold.
  bool deliverQueued() {
    std::lock_guard<std::mutex> delivering(deliverLock);
    MExtendedClient* target = client;
    if (target != nullptr && !target->trylock()) return false;
    for (;;) {
      Notice notice{};
      {
        std::lock_guard<std::mutex> hold(queueLock);
        if (!running || queue.empty()) break;
        notice = queue.front();
        queue.pop_front();
      }
      deliver(notice, target);
    }
    if (target != nullptr) target->unlock();
    return true;
  }

  std::thread thread;
  std::mutex queueLock;  // the queue, running and the wake-up
  std::condition_variable wake;
  std::mutex deliverLock;  // the client, and one delivery at a time
  MExtendedClient* client;
  std::list<Notice> queue;
  bool running;
};

#endif
