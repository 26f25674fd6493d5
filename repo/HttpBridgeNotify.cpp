// The HTTP(S) bridge's notice thread: commit records that heartbeat replies brought,
// handed to the client in the order they came.
#include "repo/HttpBridge.h"

#include "repo/CommitNoticeSupport.h"
#include "repo/HttpRemote.h"
#include "repo/KovRepoCommitData.h"
#include "repo/MExtendedClient.h"

#include <chrono>
#include <memory>

namespace {

void freeAll(std::list<KovRepoCommitData*>& queue) {
  for (KovRepoCommitData* record : queue) {
    std::unique_ptr<KovRepoCommitData> owned(record);
    HttpRemote::freeRecord(owned);
  }
  queue.clear();
}

}  // namespace

HttpBridge::CommitNotifyThread::CommitNotifyThread(MExtendedClient* target) : client(target), running(true) {}

HttpBridge::CommitNotifyThread::~CommitNotifyThread() {
  stop();
  // Deleted from a delivery of its own: the thread ends when the delivery returns.
  if (thread.joinable()) thread.detach();
  freeAll(queue);
}

void HttpBridge::CommitNotifyThread::start() { thread = std::thread(&CommitNotifyThread::run, this); }

void HttpBridge::CommitNotifyThread::addMsg(KovRepoCommitData* record) {
  std::unique_ptr<KovRepoCommitData> owned(record);
  {
    std::lock_guard<std::mutex> hold(queueLock);
    if (running) {
      queue.push_back(owned.release());
    }
  }
  HttpRemote::freeRecord(owned);
  wake.notify_all();
}

void HttpBridge::CommitNotifyThread::stop() {
  {
    std::lock_guard<std::mutex> hold(queueLock);
    freeAll(queue);
    running = false;
  }
  wake.notify_all();
  if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) {
    thread.join();
    clearClient();
  }
}

void HttpBridge::CommitNotifyThread::clearClient() {
  if (thread.get_id() == std::this_thread::get_id()) {
    // Asked from a delivery under way: the delivery holds the lock below.
    client = nullptr;
    return;
  }
  std::lock_guard<std::mutex> hold(deliverLock);
  client = nullptr;
}

void HttpBridge::CommitNotifyThread::run() {
  std::unique_lock<std::mutex> hold(queueLock);
  while (running) {
    if (queue.empty()) {
      wake.wait(hold, [this] { return !running || !queue.empty(); });
      continue;
    }
    hold.unlock();
    const bool delivered = deliverOne();
    hold.lock();
    // The client is busy: try again in a second.
    if (!delivered) wake.wait_for(hold, std::chrono::seconds(1), [this] { return !running; });
  }
}

bool HttpBridge::CommitNotifyThread::deliverOne() {
  std::lock_guard<std::mutex> delivering(deliverLock);
  MExtendedClient* target = client;
  if (target != nullptr && !target->trylock()) return false;
  std::unique_ptr<KovRepoCommitData> record;
  {
    std::lock_guard<std::mutex> hold(queueLock);
    // Oldest first: the client applies every record whose version differs from its
    // last, so a newer one first would be undone by the older ones after it.
    if (running && !queue.empty()) {
      record.reset(queue.front());
      queue.pop_front();
    }
  }
  if (record != nullptr) {
    runInBackground([&] {
      if (target != nullptr) target->commitNotify(*record);
    });
    HttpRemote::freeRecord(record);
  }
  if (target != nullptr) target->unlock();
  return true;
}
