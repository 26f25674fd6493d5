#include "kovqvMsgInternal.h"
#include "kovqvBarrier.h"
#include "kovqvMsgImpl.h"
#include "kovqvRuntime.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>

using namespace kovqv_internal;

namespace {

thread_local bool tlsBorrowed = false;  // this thread runs a callback in runBorrowedLocked

// Asks for the lines of a message that its delivery reads first (its field list and
// the ownership mark, which a copy of an in-process sender carries already), without
// reading it.
KOVQV_PREFETCH_HELPER void prefetchMessage(const kovqvMsg* m) {
  prefetchLines(m, 3);
  __builtin_prefetch(reinterpret_cast<const char*>(m) + offsetof(__kovqvMsg, ownership));
}

// The line of a listener's counts that dispatchers write (what they took off, and the
// items of it running).
KOVQV_PREFETCH_HELPER void prefetchCounts(const Event* ev) {
  prefetchForWrite(&ev->pendingSlots[kPendingTakenAt]);
}

// What a dispatcher reads of a listener for each item (its callback, whether it is
// gone) and the counts it writes.
KOVQV_PREFETCH_HELPER void prefetchListener(const Event* ev) {
  __builtin_prefetch(ev);
  prefetchCounts(ev);
}

// Takes the first item whose event still delivers; items of dead or orphaned events
// are dropped on the way.
// Sets `wake` when items are left for another dispatcher of q, to be woken after mu is
// released.
bool popLive(Queue& q, Item& out, std::vector<kovqvMsg*>& drop, bool& wake) {
  collectLocked(q);
  while (!q.items.empty()) {
    const Event& front = *q.items.front().event;
    Item it = q.items.takeFront(!front.dead && !front.orphan);  // one to run holds its listener
    unpendLocked(it);
    if (it.event->dead || it.event->orphan) {
      try {
        drop.push_back(it.msg);
      } catch (const std::bad_alloc&) {
        freeMsg(it.msg);  // at once, under the lock, rather than lost
      }
      continue;
    }
    out = std::move(it);
    if (!q.items.empty()) wakeForItemsLocked(q, &wake);
    return true;
  }
  return false;
}

// Picks the highest-priority queue with a live item, taking turns among equals.
bool popGroup(Group& g, Item& out, std::shared_ptr<Queue>& from, std::vector<kovqvMsg*>& drop, bool& wake) {
  size_t n = g.members.size();
  while (true) {
    Queue* best = nullptr;
    size_t bestIdx = 0;
    for (size_t k = 0; k < n; ++k) {
      size_t i = (g.next + k) % n;
      Queue& q = *g.members[i];
      if (q.items.empty()) continue;
      if (!best || q.priority > best->priority) {
        best = &q;
        bestIdx = i;
      }
    }
    if (!best) return false;
    if (popLive(*best, out, drop, wake)) {
      from = g.members[bestIdx];
      g.next = (bestIdx + 1) % n;
      return true;
    }
  }
}

// Runs the completions due once callbacks of `ev` on `q` ended: the event's, and the
// queue's once none of its callbacks runs. Takes mu as given (held), returns with it.
void settleQueueLocked(std::unique_lock<std::mutex>& lk, Queue& q) {
  if (q.completionDue && q.inFlight == 0) {
    q.completionDue = false;
    auto cb = q.onComplete;
    void* closure = q.completeClosure;
    lk.unlock();
    cb(q.id, closure);
    lk.lock();
  }
}

void settleLocked(std::unique_lock<std::mutex>& lk, const std::shared_ptr<Event>& ev, Queue& q) {
  finishEventLocked(lk, ev);
  settleQueueLocked(lk, q);
}

// Runs one item's callback without the lock, then settles completions. The messages
// dropped on the way to the item are freed only once the item counts as in flight: a
// DestroyEx of its event (or queue) in that gap would otherwise complete at once, and
// the callback would then run after the completion.
void runItem(std::unique_lock<std::mutex>& lk, Item& it, const std::shared_ptr<Queue>& q, bool wake,
             std::vector<kovqvMsg*>& drop) {
  std::shared_ptr<Event> ev = it.event;
  ev->inFlight++;
  q->inFlight++;
  if (ev->kind == EventKind::Timer) ev->pending = false;
  lk.unlock();
  if (wake) wakeOne(*q);
  for (kovqvMsg* m : drop) freeMsg(m);
  drop.clear();
  const bool markedBefore = it.msg && beginDelivery(it.msg);
  ev->callback(ev->id, it.msg, ev->closure);
  if (it.msg && !endDelivery(it.msg, markedBefore)) giveBack(it.origin, it.msg);
  lockBriefly(lk);
  ev->inFlight--;
  q->inFlight--;
  if (ev->kind == EventKind::IO) {
    // Watch the descriptor again only now, so a level-triggered condition that the
    // callback has cleared does not fire twice.
    ev->pending = false;
    wakeReactor();
  }
  settleLocked(lk, ev, *q);
}

void freeAll(std::unique_lock<std::mutex>& lk, std::vector<kovqvMsg*>& drop) {
  if (drop.empty()) return;
  lk.unlock();
  for (kovqvMsg* m : drop) freeMsg(m);
  drop.clear();
  lk.lock();
}

// The batch a dispatcher thread finished last, emptied, for its next: a batch and its
// items' room were allocated and freed again every few messages in a steady stream.
thread_local std::shared_ptr<Batch> tlsSpareBatch;

std::shared_ptr<Batch> newBatch() {
  if (tlsSpareBatch) return std::move(tlsSpareBatch);
  return std::make_shared<Batch>();
}

// Keeps a batch its dispatcher thread is done with for the thread's next, when nobody
// else holds it: everyone lets go of a batch under mu, so none will look at it again.
// Its items go now, as they would with it. Under mu.
void keepBatchLocked(std::shared_ptr<Batch>& b) {
  if (b.use_count() != 1 || b->items.capacity() > kBatchMost) {
    b.reset();
    return;
  }
  b->items.clear();
  b->listeners.clear();
  b->mixed = false;
  b->size = 0;
  b->next.store(0, std::memory_order_relaxed);
  b->unsettled.store(0, std::memory_order_relaxed);
  b->watched = SIZE_MAX;
  b->stalled = false;
  tlsSpareBatch = std::move(b);
}

// Takes the items of the listener at the front of the queue (after dropping dead
// ones) as a batch, which other dispatchers may then help with. Null when the front
// item is not a listener's: timers and descriptors go one at a time. Under mu.
std::shared_ptr<Batch> takeBatchLocked(Queue& q, std::vector<kovqvMsg*>& drop) {
  collectLocked(q);
  while (!q.items.empty() && (q.items.front().event->dead || q.items.front().event->orphan)) {
    Item it = q.items.takeFront(false);
    unpendLocked(it);
    try {
      drop.push_back(it.msg);
    } catch (const std::bad_alloc&) {
      freeMsg(it.msg);
    }
  }
  if (q.items.empty() || q.items.front().event->kind != EventKind::Listener) return nullptr;
  // Room first: from here on nothing may fail half way.
  std::shared_ptr<Batch> b = newBatch();
  b->items.reserve(std::min(kBatchMost, q.items.size()));
  q.batches.reserve(q.batches.size() + 1);
  std::shared_ptr<Event> ev = q.items.front().event;
  size_t bytes = 0;
  while (!q.items.empty() && b->items.size() < kBatchMost && q.items.front().event == ev) {
    bytes += q.items.front().bytes;
    b->items.push_back(std::move(q.items.front()));
    q.items.pop_front();
  }
  unpendLocked(*ev, bytes, b->items.size());  // the listener's items all hold a message
  // Other listeners' items behind a short run join it: a sender going from subject to
  // subject would otherwise cost a batch, and a taking of the lock, per message. Those
  // of a listener destroyed meanwhile are passed over as they are claimed.
  b->mixed = b->items.size() < kBatchMost && !q.items.empty() && q.items.front().event->kind == EventKind::Listener;
  if (b->mixed) {
    try {
      b->listeners.reserve(std::min(kBatchMost, b->items.size() + q.items.size()));
    } catch (const std::bad_alloc&) {
      b->mixed = false;  // the others' items wait for the next batch
    }
  }
  if (b->mixed) {
    b->listeners.assign(b->items.size(), ev.get());  // cannot fail: reserved, as below
    Event* run = nullptr;
    size_t runBytes = 0, runItems = 0;
    while (!q.items.empty() && b->items.size() < kBatchMost && q.items.front().event->kind == EventKind::Listener) {
      // Each item of another listener settles its count on that listener's line; asked
      // for a few items ahead, so that the lock is not held through a miss per item.
      if (const Item* ahead = q.items.peek(4)) prefetchCounts(ahead->event.get());
      Item& front = q.items.front();
      if (front.event.get() != run) {
        if (run) unpendLocked(*run, runBytes, runItems);
        run = front.event.get();
        runBytes = runItems = 0;
      }
      runBytes += front.bytes;
      ++runItems;
      b->listeners.push_back(run);
      b->items.push_back(std::move(front));
      q.items.pop_front();
    }
    if (run) unpendLocked(*run, runBytes, runItems);
  }
  // The items the batch took hold their listeners as they did in the queue: each run
  // of one listener's items begins with one that holds it (the queue's front did). The
  // rest of a run cut short here gets a hold of its own from the run's first.
  if (!q.items.empty() && q.items.front().borrowed) {
    size_t first = b->items.size() - 1;
    while (b->items[first].borrowed) --first;
    q.items.front().event = b->items[first].event;
    q.items.front().borrowed = false;
  }
  b->size = b->items.size();
  q.lastBatch = b->size;
  b->unsettled.store(b->size, std::memory_order_relaxed);
  if (!b->mixed) ev->inFlight += static_cast<int>(b->size);
  q.inFlight += static_cast<int>(b->size);
  // A batch is open to the other dispatchers, but they are not called to it: the
  // reactor marks one that stalls behind a callback that blocks and wakes a dispatcher
  // for it (watchBatchesLocked). Nor are they called to the items left behind it: the
  // taker comes back for them, and calls another only if its batch ran long
  // (runBatch). Calling them at once made every dispatcher contend for each batch, and
  // more dispatchers delivered less than one.
  if (b->size > 1) q.batches.push_back(b);
  return b;
}

// A batch with items nobody has claimed yet, for a dispatcher that found the queue
// empty; with `onlyStalled`, only one that outlasted a look of the reactor (a
// dispatcher thread claiming items of a batch its taker works through anyway only
// took the batch's lines from it). Under mu.
std::shared_ptr<Batch> batchToHelpLocked(Queue& q, bool onlyStalled) {
  while (!q.batches.empty() && q.batches.front()->next.load(std::memory_order_relaxed) >= q.batches.front()->size)
    q.batches.erase(q.batches.begin());
  for (const std::shared_ptr<Batch>& b : q.batches)
    if ((b->stalled || !onlyStalled) && b->next.load(std::memory_order_relaxed) < b->size) return b;
  return nullptr;
}

// Runs up to `most` items of the batch as this thread claims them, without mu (held on
// entry and on return), handing the delivered messages back to their senders a run at
// a time. Whoever finishes the batch's last item settles its counts and completions.
void workBatch(std::unique_lock<std::mutex>& lk, const std::shared_ptr<Queue>& q, const std::shared_ptr<Batch>& b,
               size_t most, bool wake, std::vector<kovqvMsg*>& drop) {
  lk.unlock();
  if (wake) wakeOne(*q);
  for (kovqvMsg* m : drop) freeMsg(m);
  drop.clear();
  // The thread's vector, kept from batch to batch; a callback that dispatches its own
  // queue meanwhile gets a new one.
  thread_local std::vector<kovqvMsg*> kept;
  thread_local std::vector<std::shared_ptr<Event>> keptHolds;
  std::vector<kovqvMsg*> back;
  std::vector<std::shared_ptr<Event>> holds;  // the senders' holds, back with the messages
  back.swap(kept);
  holds.swap(keptHolds);
  const bool mixed = b->mixed;
  ReturnBin* origin = nullptr;
  size_t done = 0;
  while (done < most) {
    size_t i = b->next.fetch_add(1, std::memory_order_acq_rel);
    if (i >= b->size) break;
    ++done;
    // The message four items on is asked for now, so that its callback finds it at hand
    // rather than waiting for it in the sender's memory. Only its lines are asked for:
    // it may be another dispatcher's to run, and it is not read here.
    if (i + 4 < b->size) {
      prefetchMessage(b->items[i + 4].msg);
      if (mixed) prefetchListener(b->listeners[i + 4]);
    }
    Item& it = b->items[i];
    Event& ev = *it.event;  // never changed once published
    kovqvMsg* m = it.msg;   // left in the item, which others read ahead as above
    if (mixed) ev.running.fetch_add(1);
    bool detached = false;
    if (!ev.dead && !ev.orphan && !q->destroyed) {
      const bool markedBefore = beginDelivery(m);
      ev.callback(ev.id, m, ev.closure);
      detached = endDelivery(m, markedBefore);  // the callback's code has it
    }
    if (it.origin != origin) {
      giveBack(origin, back, holds);
      origin = it.origin;
    }
    if (!detached) {
      try {
        back.push_back(m);
      } catch (const std::bad_alloc&) {
        giveBack(origin, m);
      }
    }
    if (mixed && ev.running.fetch_sub(1) == 1 && ev.dead) {
      // Destroyed meanwhile, and perhaps waited for: its completion comes now, not
      // after the rest of the batch.
      lockBriefly(lk);
      finishEventLocked(lk, it.event);
      lk.unlock();
    }
    // A batch of one listener settles with its first item's event, which stays; so does
    // the hold of an item whose next borrows it, which another dispatcher may be running.
    if (mixed && it.senderHold && origin && !(i + 1 < b->size && b->items[i + 1].borrowed)) {
      try {
        holds.push_back(std::move(it.event));
      } catch (const std::bad_alloc&) {
        // Dropped with the batch then.
      }
    }
  }
  giveBack(origin, back, holds);
  kept.swap(back);
  keptHolds.swap(holds);
  lockBriefly(lk);
  if (done == 0 || b->unsettled.fetch_sub(done, std::memory_order_acq_rel) != done) return;
  auto at = std::find(q->batches.begin(), q->batches.end(), b);
  if (at != q->batches.end()) q->batches.erase(at);
  q->inFlight -= static_cast<int>(b->size);
  if (mixed) {
    settleQueueLocked(lk, *q);
    return;
  }
  std::shared_ptr<Event> settled = b->items.front().event;
  settled->inFlight -= static_cast<int>(b->size);
  settleLocked(lk, settled, *q);
}

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// How long a queue's dispatcher that found nothing watches for a post before it
// sleeps. A steady sender posts every few microseconds; sleeping between its posts
// made each one a futex wake-up and a thread switch.
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(20);

// Callers of kovqvQueue_TimedDispatch of one queue that watch for posts at once. With
// one, a post that came while the watcher was in its callback found nobody watching
// and the sender had to wake a sleeping one (a system call per message, and one more
// thread on the lock); a second watcher covers that gap. A dispatcher thread watches
// only when no other of the queue is awake: one awake looks at the queue again anyway
// (Queue::awake).
constexpr int kMaxSpinners = 2;

// A post seen this soon after the watch began, or while the last batch was large, comes
// from a sender in full flow: the watcher then lets the burst gather for up to
// kGather before it takes the lock. Going for the lock at each post took it from the
// sender once per message, and each batch held one item. A post after a quiet spell
// is taken at once, so a lone message (a request, a reply) waits for nothing.
constexpr auto kStreamingWithin = std::chrono::microseconds(10);
constexpr auto kGather = std::chrono::microseconds(20);
constexpr size_t kStreamingBatch = 8;

// Waits without the lock until something is posted to the queue, the limit passes or
// the dispatcher is told to stop. The caller looks again under the lock either way,
// so a notification given meanwhile is not lost. At most kMaxSpinners callers, or one
// dispatcher thread alone awake, spin; the others sleep until work is passed on. True
// when a post ended the wait.
bool spinForPost(std::unique_lock<std::mutex>& lk, Queue& q, double seconds, Clock::time_point deadline,
                 const std::atomic<bool>* stop) {
  if (stop ? q.spinners.load(std::memory_order_relaxed) > 0 || q.awake.load(std::memory_order_relaxed) > 1
           : q.spinners.load(std::memory_order_relaxed) >= kMaxSpinners)
    return false;
  q.spinners++;
  const bool flowing = q.lastBatch >= kStreamingBatch;
  const Clock::time_point start = Clock::now();
  Clock::time_point limit = start + kSpinBeforeSleep;
  if (seconds > 0 && deadline < limit) limit = deadline;
  uint64_t seen = q.posted.load(std::memory_order_relaxed);
  // The queue is empty here (the caller just found nothing), so every post so far is
  // taken.
  if (q.claimed.load(std::memory_order_relaxed) < seen) q.claimed.store(seen, std::memory_order_relaxed);
  lk.unlock();
  bool posted = false;
  {
    // Handed over since the caller looked, and counted in `seen` already.
    std::lock_guard<BriefLock> in(q.inboxMu);
    posted = !q.inbox.empty();
  }
  for (unsigned i = 1; !posted; ++i) {
    uint64_t now = q.posted.load(std::memory_order_relaxed);
    if (now != seen) {
      uint64_t c = q.claimed.load(std::memory_order_relaxed);
      if (c < now && q.claimed.compare_exchange_weak(c, c + 1, std::memory_order_relaxed)) {
        posted = true;
        break;
      }
    }
    if (stop && stop->load(std::memory_order_relaxed)) break;
    cpuRelax();
    if ((i & 63) == 0 && Clock::now() >= limit) break;
  }
  if (posted) {
    Clock::time_point now = Clock::now();
    if (flowing || now - start < kStreamingWithin) {
      const Clock::time_point until = now + kGather;
      for (unsigned k = 1;; ++k) {
        cpuRelax();
        if ((k & 15) == 0 && Clock::now() >= until) break;
      }
    }
  }
  lockBriefly(lk);
  q.spinners--;
  return posted;
}

// Counts a dispatcher of `q` (a thread of its own, `self`, or a caller) as waiting
// for a hand-over, unless one came since it last looked: then it takes that instead
// (false). Under mu, which it keeps until it waits.
bool startWaitLocked(Queue& q, Dispatcher* self) {
  {
    std::lock_guard<BriefLock> in(q.inboxMu);
    if (q.inbox.empty()) {
      q.waiting++;
      if (!self) {
        q.waitingCallers++;
      } else {
        q.awake--;
        q.idle.push_back(self);  // room kept by the Dispatcher's creation
      }
      return true;
    }
  }
  collectLocked(q);
  return false;
}

// How long a dispatcher that took a short run of a stream lets the next run gather.
constexpr auto kGatherRun = std::chrono::microseconds(10);

// Lets a sender's hand-overs gather for up to kGatherRun, or until a full batch waits:
// a dispatcher that took every few messages as they came paid for its lock, its
// batch's bookkeeping and the lines it shares with the sender every few messages, and
// slowed the sender down to the pace of that. Not for a lone message (a request, a
// reply), which is never held back. Under mu (held on entry and on return).
void gatherLocked(std::unique_lock<std::mutex>& lk, Queue& q, const std::atomic<bool>* stop) {
  const uint64_t filled = q.filled.load(std::memory_order_relaxed);
  lk.unlock();
  const Clock::time_point until = Clock::now() + kGatherRun;
  for (unsigned i = 1; q.filled.load(std::memory_order_relaxed) == filled; ++i) {
    if (stop && stop->load(std::memory_order_relaxed)) break;
    cpuRelax();
    if ((i & 15) == 0 && Clock::now() >= until) break;
  }
  lockBriefly(lk);
}

// Stamps the batch a dispatcher thread is about to take (Queue::batchSince), where
// another dispatcher thread could take over; kNoBatch elsewhere. Before the items are
// collected: the time a sender reads once it found the inbox emptied is then this
// batch's. Stamped after, a sender handing over in between read the time of a batch
// long done (the one before a quiet spell), took the taker for held up and woke a
// second dispatcher for every new burst, and the stream went from thread to thread.
// Left as it is once the batch is done: written again, the line would move to this
// thread and back to the sender once more per batch. Under mu.
int64_t stampBatchLocked(Queue& q) {
  if (q.dispatcherThreads < 2) return kNoBatch;
  int64_t since = clockTicks();
  q.batchSince.store(since, std::memory_order_relaxed);
  return since;
}

// Runs a batch that a dispatcher thread took, stamped `since`. Under mu (held on entry
// and on return).
void runBatch(std::unique_lock<std::mutex>& lk, const std::shared_ptr<Queue>& q, const std::shared_ptr<Batch>& b,
              int64_t since, const std::atomic<bool>* stop, std::vector<kovqvMsg*>& drop) {
  ++q->taken;
  workBatch(lk, q, b, kBatchMost, false, drop);
  // Its callbacks held it up: what came meanwhile goes to another dispatcher as well,
  // so that slow callbacks are shared out while quick ones leave the others asleep.
  if (slowSince(since) && (!q->items.empty() || q->handedOver.load(std::memory_order_relaxed))) {
    q->posted.fetch_add(1, std::memory_order_relaxed);
    wakeForItemsLocked(*q);
  }
  if (b->size >= 2 && b->size < kStreamingBatch && q->items.empty()) gatherLocked(lk, *q, stop);
}

// The one dispatch loop behind queues, groups and dispatchers. `work` runs what it
// finds (taking mu back before it returns true) or returns false. A waiter that
// leaves without taking an item passes its wake-up on, so a notify_one is never lost.
// `self` is the dispatcher thread running it; null for a caller of TimedDispatch.
template <class Target, class Work>
kovqv_status dispatch(std::unique_lock<std::mutex>& lk, Target& target, double seconds, Dispatcher* self,
                      Work work, kovqv_status goneStatus) {
  Runtime& rt = runtime();
  const std::atomic<bool>* stop = self ? &self->stop : nullptr;
  Clock::time_point deadline = deadlineFor(seconds);
  std::vector<kovqvMsg*> drop;
  bool spun = false;
  while (true) {
    if (!rt.open) return KOVQV_NOT_OPEN;
    if (target.destroyed) return goneStatus;
    if (stop && stop->load()) {
      if constexpr (std::is_same_v<Target, Queue>)
        wakeOne(target);
      else
        target.cv.notify_one();
      return KOVQV_TIMEOUT;
    }
    if (work(drop)) return KOVQV_OK;
    freeAll(lk, drop);
    if (seconds == 0) return KOVQV_TIMEOUT;
    if constexpr (std::is_same_v<Target, Queue>) {
      if (!spun) {
        // A post that another watcher took first means traffic: watch again rather
        // than sleep and be woken for the next one.
        spun = !spinForPost(lk, target, seconds, deadline, stop);
        continue;
      }
      spun = false;
    }
    if constexpr (std::is_same_v<Target, Queue>) {
      if (!startWaitLocked(target, self)) continue;
    }
    std::condition_variable& cv = self ? self->cv : target.cv;
    bool timedOut = false;
    if (seconds < 0)
      cv.wait(lk);
    else
      timedOut = cv.wait_until(lk, deadline) == std::cv_status::timeout;
    if constexpr (std::is_same_v<Target, Queue>) {
      std::lock_guard<BriefLock> in(target.inboxMu);
      target.waiting--;
      if (!self) {
        target.waitingCallers--;
      } else {
        target.awake++;
        // Still listed when its wait ended otherwise than by wakeOne.
        auto at = std::find(target.idle.begin(), target.idle.end(), self);
        if (at != target.idle.end()) target.idle.erase(at);
      }
    }
    if (timedOut) {
      if (!rt.open || target.destroyed) continue;
      if (work(drop)) return KOVQV_OK;
      freeAll(lk, drop);
      return KOVQV_TIMEOUT;
    }
  }
}

// Runs what the queue holds: a dispatcher thread (`batches`) takes a batch, a caller of
// TimedDispatch one item; either first helps with a batch another dispatcher took.
kovqv_status dispatchQueue(std::unique_lock<std::mutex>& lk, const std::shared_ptr<Queue>& q, double seconds,
                           Dispatcher* self, bool batches) {
  return dispatch(lk, *q, seconds, self,
                  [&](std::vector<kovqvMsg*>& drop) {
                    // Its callback runs on a network thread, and runBorrowedLocked wakes us
                    // after; unless this is that callback dispatching its own queue.
                    if (q->borrowed && !tlsBorrowed) return false;
                    if (std::shared_ptr<Batch> b = batchToHelpLocked(*q, batches)) {
                      workBatch(lk, q, b, batches ? kBatchMost : 1, false, drop);
                      return true;
                    }
                    if (batches) {
                      const int64_t since = stampBatchLocked(*q);
                      if (std::shared_ptr<Batch> b = takeBatchLocked(*q, drop)) {
                        runBatch(lk, q, b, since, &self->stop, drop);
                        keepBatchLocked(b);
                        return true;
                      }
                    }
                    bool wake = false;
                    Item it;
                    if (!popLive(*q, it, drop, wake)) return false;
                    runItem(lk, it, q, wake, drop);
                    return true;
                  },
                  KOVQV_INVALID_QUEUE);
}

}  // namespace

namespace kovqv_internal {

bool runBorrowedLocked(std::unique_lock<std::mutex>& lk, const std::shared_ptr<Event>& ev, kovqvMsg* msg,
                       ReturnBin* origin, bool alone) {
  Runtime& rt = runtime();
  const std::shared_ptr<Queue>& q = ev->queue;
  collectLocked(*q);
  if (!alone || !rt.open || ev->dead || ev->orphan || ev->kind != EventKind::Listener || q->destroyed ||
      q->dispatcherThreads != 1 || !q->groups.empty() || !q->items.empty() || !q->batches.empty() ||
      q->inFlight != 0 || q->borrowed != 0 || tlsBorrowed)
    return false;
  std::shared_ptr<Queue> hold = q;
  q->borrowed++;
  rt.borrowedRuns++;
  tlsBorrowed = true;
  Item it{ev, msg, origin, 0};
  std::vector<kovqvMsg*> drop;  // stays empty: nothing is popped
  runItem(lk, it, hold, false, drop);
  tlsBorrowed = false;
  rt.borrowedRuns--;
  if (--hold->borrowed == 0 && (collectLocked(*hold) || !hold->items.empty())) {
    // Posted meanwhile, and held back by its dispatcher: news for it now.
    hold->posted.fetch_add(1, std::memory_order_relaxed);
    wakeForItemsLocked(*hold);
  }
  rt.borrowCv.notify_all();
  return true;
}

void watchBatchesLocked() {
  for (auto& [id, q] : runtime().queues) {
    if (q->dispatcherThreads < 2) continue;  // nobody else to help
    if (q->waiting > 0 && q->taken == q->takenWatched &&
        (!q->items.empty() || q->handedOver.load(std::memory_order_relaxed))) {
      q->posted.fetch_add(1, std::memory_order_relaxed);
      wakeForItemsLocked(*q);
    }
    q->takenWatched = q->taken;
    for (auto& b : q->batches) {
      size_t next = b->next.load(std::memory_order_relaxed);
      if (next >= b->size) continue;
      // Items left unclaimed since the last look: its callbacks block or are slow, and
      // the rest of the batch is shared out, one more dispatcher at each look.
      if (b->watched != SIZE_MAX) {
        b->stalled = true;
        q->posted.fetch_add(1, std::memory_order_relaxed);  // news for a watching dispatcher
        wakeForItemsLocked(*q);
      }
      b->watched = next;
    }
  }
}

void awaitBorrowedLocked(std::unique_lock<std::mutex>& lk) {
  Runtime& rt = runtime();
  rt.borrowCv.wait(lk, [&] { return rt.borrowedRuns == (tlsBorrowed ? 1 : 0); });
}

}  // namespace kovqv_internal

namespace {

// Tells the queue's senders how many groups it belongs to, once what they handed over
// without mu is on its items. Under mu.
void setGroupsLocked(Queue& q, const std::vector<Group*>& groups) {
  {
    std::lock_guard<BriefLock> in(q.inboxMu);
    q.grouped.store(groups.size(), std::memory_order_relaxed);
  }
  collectLocked(q);
}

std::shared_ptr<Queue> findQueue(uint32_t id) {
  auto& qs = runtime().queues;
  auto it = qs.find(id);
  return it == qs.end() ? nullptr : it->second;
}

std::shared_ptr<Group> findGroup(uint32_t id) {
  auto& gs = runtime().groups;
  auto it = gs.find(id);
  return it == gs.end() ? nullptr : it->second;
}

}  // namespace

extern "C" kovqv_status kovqvQueue_Create(kovqvQueue* queue) try {
  if (!queue) return KOVQV_INVALID_ARG;
  Runtime& rt = runtime();
  std::lock_guard<std::mutex> lk(rt.mu);
  if (!rt.open) return KOVQV_NOT_OPEN;
  auto q = std::make_shared<Queue>();
  q->id = rt.newHandle();
  rt.queues[q->id] = q;
  *queue = q->id;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvQueue_DestroyEx(kovqvQueue queue, kovqvQueueOnComplete onComplete,
                                             const void* closure) try {
  Runtime& rt = runtime();
  std::vector<kovqvMsg*> drop;
  Inbox late;  // handed over by senders and not collected
  std::vector<void*> subs;
  bool completeNow = false;
  {
    std::lock_guard<std::mutex> lk(rt.mu);
    if (!rt.open) return KOVQV_NOT_OPEN;
    auto q = findQueue(queue);
    if (!q) return KOVQV_INVALID_QUEUE;
    // Room first: from here on nothing may fail half way.
    drop.reserve(q->items.size());
    subs.reserve(rt.events.size());
    rt.queues.erase(queue);
    q->destroyed = true;
    late = takeInbox(*q);
    q->items.forEach([&](const Item& it) { drop.push_back(it.msg); });
    q->items.clear();
    for (Group* g : q->groups) {
      auto& ms = g->members;
      ms.erase(std::remove(ms.begin(), ms.end(), q), ms.end());
    }
    q->groups.clear();
    setGroupsLocked(*q, q->groups);
    wakeAll(*q);
    Queue* raw = q.get();
    subs = orphanEventsLocked([raw](const Event& e) { return e.queue.get() == raw; }, std::move(subs));
    if (onComplete) {
      q->onComplete = onComplete;
      q->completeClosure = const_cast<void*>(closure);
      if (q->inFlight == 0)
        completeNow = true;
      else
        q->completionDue = true;
    }
  }
  releaseSubscriptions(subs);
  for (kovqvMsg* m : drop) freeMsg(m);
  for (kovqvMsg* m : late.msgs) freeMsg(m);
  late = Inbox();
  if (completeNow) onComplete(queue, const_cast<void*>(closure));
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvQueue_TimedDispatch(kovqvQueue queue, double seconds) try {
  if (seconds != seconds) return KOVQV_INVALID_ARG;  // NaN: no wait it could mean
  std::shared_ptr<Queue> q;
  {
    std::lock_guard<std::mutex> lk(runtime().mu);
    if (!runtime().open) return KOVQV_NOT_OPEN;
    q = findQueue(queue);
    if (!q) return KOVQV_INVALID_QUEUE;
  }
  std::unique_lock<std::mutex> lk(runtime().mu);
  return dispatchQueue(lk, q, seconds, nullptr, false);
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvQueue_GetCount(kovqvQueue queue, unsigned int* count) try {
  if (!count) return KOVQV_INVALID_ARG;
  std::lock_guard<std::mutex> lk(runtime().mu);
  if (!runtime().open) return KOVQV_NOT_OPEN;
  auto q = findQueue(queue);
  if (!q) return KOVQV_INVALID_QUEUE;
  // Those a dispatcher has taken count as in flight, as for the pending bound.
  collectLocked(*q);
  *count = static_cast<unsigned int>(q->items.size());
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvQueue_GetPriority(kovqvQueue queue, unsigned int* priority) try {
  if (!priority) return KOVQV_INVALID_ARG;
  std::lock_guard<std::mutex> lk(runtime().mu);
  if (!runtime().open) return KOVQV_NOT_OPEN;
  auto q = findQueue(queue);
  if (!q) return KOVQV_INVALID_QUEUE;
  *priority = q->priority;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvQueue_SetPriority(kovqvQueue queue, unsigned int priority) try {
  std::lock_guard<std::mutex> lk(runtime().mu);
  if (!runtime().open) return KOVQV_NOT_OPEN;
  auto q = findQueue(queue);
  if (!q) return KOVQV_INVALID_QUEUE;
  q->priority = priority;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvQueue_SetPendingLimits(kovqvQueue queue, uint64_t maxMessages, uint64_t maxBytes) try {
  if (maxMessages == 0 || maxBytes == 0) return KOVQV_INVALID_ARG;
  std::lock_guard<std::mutex> lk(runtime().mu);
  if (!runtime().open) return KOVQV_NOT_OPEN;
  auto q = findQueue(queue);
  if (!q) return KOVQV_INVALID_QUEUE;
  q->pendingMsgsLimit = maxMessages;
  q->pendingBytesLimit = maxBytes;
  for (auto& [id, ev] : runtime().events)
    if (ev->queue == q) applyPendingLimitsLocked(*ev);
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvQueueGroup_Create(kovqvQueueGroup* group) try {
  if (!group) return KOVQV_INVALID_ARG;
  Runtime& rt = runtime();
  std::lock_guard<std::mutex> lk(rt.mu);
  if (!rt.open) return KOVQV_NOT_OPEN;
  auto g = std::make_shared<Group>();
  g->id = rt.newHandle();
  rt.groups[g->id] = g;
  *group = g->id;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvQueueGroup_Add(kovqvQueueGroup group, kovqvQueue queue) try {
  std::lock_guard<std::mutex> lk(runtime().mu);
  if (!runtime().open) return KOVQV_NOT_OPEN;
  auto g = findGroup(group);
  if (!g) return KOVQV_INVALID_HANDLE;
  auto q = findQueue(queue);
  if (!q) return KOVQV_INVALID_QUEUE;
  if (std::find(g->members.begin(), g->members.end(), q) != g->members.end()) return KOVQV_OK;
  // Room on both sides first: membership is recorded on both or on neither.
  g->members.reserve(g->members.size() + 1);
  q->groups.reserve(q->groups.size() + 1);
  g->members.push_back(q);
  q->groups.push_back(g.get());
  setGroupsLocked(*q, q->groups);
  // Items already queued are now the group's business too.
  if (!q->items.empty()) g->cv.notify_all();
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvQueueGroup_Remove(kovqvQueueGroup group, kovqvQueue queue) try {
  std::lock_guard<std::mutex> lk(runtime().mu);
  if (!runtime().open) return KOVQV_NOT_OPEN;
  auto g = findGroup(group);
  if (!g) return KOVQV_INVALID_HANDLE;
  auto q = findQueue(queue);
  if (!q) return KOVQV_INVALID_QUEUE;
  auto it = std::find(g->members.begin(), g->members.end(), q);
  if (it == g->members.end()) return KOVQV_NOT_FOUND;
  g->members.erase(it);
  q->groups.erase(std::remove(q->groups.begin(), q->groups.end(), g.get()), q->groups.end());
  setGroupsLocked(*q, q->groups);
  if (g->next >= g->members.size()) g->next = 0;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvQueueGroup_TimedDispatch(kovqvQueueGroup group, double seconds) try {
  if (seconds != seconds) return KOVQV_INVALID_ARG;
  Runtime& rt = runtime();
  std::unique_lock<std::mutex> lk(rt.mu);
  if (!rt.open) return KOVQV_NOT_OPEN;
  auto g = findGroup(group);
  if (!g) return KOVQV_INVALID_HANDLE;
  return dispatch(lk, *g, seconds, nullptr,
                  [&](std::vector<kovqvMsg*>& drop) {
                    Item it;
                    std::shared_ptr<Queue> from;
                    bool wake = false;
                    if (!popGroup(*g, it, from, drop, wake)) return false;
                    runItem(lk, it, from, wake, drop);
                    return true;
                  },
                  KOVQV_INVALID_HANDLE);
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvQueueGroup_Destroy(kovqvQueueGroup group) try {
  std::lock_guard<std::mutex> lk(runtime().mu);
  if (!runtime().open) return KOVQV_NOT_OPEN;
  auto g = findGroup(group);
  if (!g) return KOVQV_INVALID_HANDLE;
  runtime().groups.erase(group);
  for (auto& q : g->members) {
    q->groups.erase(std::remove(q->groups.begin(), q->groups.end(), g.get()), q->groups.end());
    setGroupsLocked(*q, q->groups);
  }
  g->members.clear();
  g->destroyed = true;
  g->cv.notify_all();
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvDispatcher_CreateEx(kovqvDispatcher* dispatcher, kovqvQueue queue, double seconds) try {
  if (!dispatcher || seconds != seconds) return KOVQV_INVALID_ARG;
  Runtime& rt = runtime();
  std::lock_guard<std::mutex> lk(rt.mu);
  if (!rt.open) return KOVQV_NOT_OPEN;
  auto q = findQueue(queue);
  if (!q) return KOVQV_INVALID_QUEUE;
  auto d = std::make_shared<Dispatcher>();
  d->id = rt.newHandle();
  d->queue = q;
  d->seconds = seconds;
  {
    // Room for every thread of the queue to wait at once (startWaitLocked).
    std::lock_guard<BriefLock> in(q->inboxMu);
    q->idle.reserve(static_cast<size_t>(q->dispatcherThreads) + 1);
  }
  q->dispatcherThreads++;
  if (q->dispatcherThreads == 2) rt.helpedQueues++;
  struct Uncount {
    std::shared_ptr<Dispatcher>& d;
    ~Uncount() {
      if (d && d->queue->dispatcherThreads-- == 2) runtime().helpedQueues--;
    }
  } uncount{d};
  if (rt.helpedQueues == 1) wakeReactor();  // to start watching their batches
  // Its place first: a thread started and then not recorded would dispatch the queue
  // for good, out of every caller's reach.
  rt.dispatchers[d->id] = d;
  struct Unrecord {
    std::shared_ptr<Dispatcher>& d;
    ~Unrecord() {
      if (d) runtime().dispatchers.erase(d->id);
    }
  } unrecord{d};
  // The thread holds its own reference, so a destroy from inside one of its callbacks
  // (which detaches it) leaves it nothing dangling.
  d->thread = std::thread([d]() {
    // The lock stays held from one item to the next (a callback runs without it):
    // taking it again for every item made the dispatching threads queue up on it.
    std::unique_lock<std::mutex> lk(runtime().mu);
    // Counted awake while it runs (Queue::awake); once it leaves, the others may be
    // all asleep, so it wakes one to look at what it leaves behind.
    struct Awake {
      Queue& q;
      explicit Awake(Queue& queue) : q(queue) {
        std::lock_guard<BriefLock> in(q.inboxMu);
        q.awake++;
      }
      ~Awake() {
        {
          std::lock_guard<BriefLock> in(q.inboxMu);
          q.awake--;
        }
        wakeOne(q);
      }
    } awake(*d->queue);
    while (!d->stop.load()) {
      kovqv_status s = dispatchQueue(lk, d->queue, d->seconds, d.get(), true);
      if (s != KOVQV_OK && s != KOVQV_TIMEOUT) break;  // the queue or the library is gone
      if (s == KOVQV_TIMEOUT) {
        // A poll that found nothing lets everyone else in before polling again.
        lk.unlock();
        std::this_thread::yield();
        lk.lock();
      }
    }
  });
  *dispatcher = d->id;
  d = nullptr;  // recorded for good
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvDispatcher_Destroy(kovqvDispatcher dispatcher) try {
  Runtime& rt = runtime();
  std::shared_ptr<Dispatcher> d;
  {
    std::unique_lock<std::mutex> lk(rt.mu);
    if (!rt.open) return KOVQV_NOT_OPEN;
    auto it = rt.dispatchers.find(dispatcher);
    if (it == rt.dispatchers.end()) return KOVQV_INVALID_HANDLE;
    d = it->second;
    rt.dispatchers.erase(it);
    if (d->queue->dispatcherThreads-- == 2) rt.helpedQueues--;
    d->stop = true;
    {
      std::lock_guard<BriefLock> in(d->queue->inboxMu);
      d->cv.notify_one();  // its wait is under mu, held here
    }
    // A callback it would have run that runs on a network thread ends first, as the
    // thread's own does.
    rt.borrowCv.wait(lk, [&] { return d->queue->borrowed == 0 || tlsBorrowed; });
  }
  if (d->thread.get_id() == std::this_thread::get_id())
    d->thread.detach();
  else if (d->thread.joinable())
    d->thread.join();
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}
