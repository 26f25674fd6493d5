#include "kovqvRuntime.h"
#include "kovqvSecure.h"

#include "kovqvAdvisory.h"
#include "kovqvBarrier.h"
#include "kovqvMsgInternal.h"
#include "kovqvNats.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cerrno>

namespace kovqv_internal {

namespace {

// The processor's word (the extended leaf's flag for the write prefetch) that it has
// the write form of prefetch.
bool processorPrefetchesForWrite() {
#if defined(__x86_64__) && defined(__GNUC__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & (1u << 8)) != 0;
#else
  return false;
#endif
}

}  // namespace

bool gPrefetchesForWrite = processorPrefetchesForWrite();

Runtime& runtime() {
  // Never destroyed: callbacks of the network client may still look at it while the
  // process exits.
  static Runtime* rt = new Runtime;
  return *rt;
}

uint32_t Runtime::newHandle() {
  uint32_t h;
  do {
    h = nextHandle++;
  } while (h == 0 || h == KOVQV_DEFAULT_QUEUE || h == KOVQV_PROCESS_TRANSPORT || queues.count(h) ||
           groups.count(h) || events.count(h) || transports.count(h) || dispatchers.count(h));
  return h;
}

namespace {

// A std::mutex, a BriefLock or a std::unique_lock over either.
template <class Lockable>
void lockWithBackoff(Lockable& l) {
  // Backing off between tries keeps the waiters from taking the lock's cache line away
  // from its holder again and again.
  for (unsigned pauses = 1; pauses <= 128; pauses *= 2) {
    if (l.try_lock()) return;
    for (unsigned i = 0; i < pauses; ++i) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
  }
  l.lock();
}

}  // namespace

void lockBriefly(std::unique_lock<std::mutex>& lk) { lockWithBackoff(lk); }
void lockBriefly(std::mutex& mu) { lockWithBackoff(mu); }
void lockBriefly(BriefLock& mu) { lockWithBackoff(mu); }

// The lock's word is handed to the kernel as the int it holds.
static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);

void BriefLock::lockContended() noexcept {
  // A holder leaves within a few hundred nanoseconds: try for about that long before
  // marking the lock awaited, which costs the holder a system call to give it back.
  int seen = 0;
  for (unsigned i = 0; i < 64; ++i) {
    seen = state_.load(std::memory_order_relaxed);
    if (seen == 0 && try_lock()) return;
    if (seen == kAwaited) break;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  // Taken as awaited from here on: whoever gives it back then wakes the next sleeper,
  // which marks it awaited again, since more may sleep behind it.
  while (state_.exchange(kAwaited, std::memory_order_acquire) != 0)
    syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAIT_PRIVATE, kAwaited, nullptr, nullptr, 0);
}

void BriefLock::wakeOne() noexcept {
  syscall(SYS_futex, reinterpret_cast<int*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

uint64_t newRouteVersion() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// ---- Return bins ---------------------------------------------------------------

namespace {

struct BinRegistry {
  std::mutex mu;
  std::vector<ReturnBin*> all;   // every bin ever made; never shrinks
  std::vector<ReturnBin*> idle;  // bins whose thread has ended
};

BinRegistry& bins() {
  // Never destroyed: threads that end during exit still give their bins back.
  static BinRegistry* r = new BinRegistry;
  return *r;
}

// Frees a bin's messages, swapping in `spare` so that neither side loses the capacity
// of its vector.
void drainBin(ReturnBin& b, std::vector<kovqvMsg*>& spare) {
  std::vector<std::shared_ptr<Event>> holds;
  {
    std::lock_guard<std::mutex> lk(b.mu);
    holds.swap(b.holds);
    if (b.msgs.empty()) return;
    spare.swap(b.msgs);
    b.count.store(0, std::memory_order_relaxed);
  }
  for (kovqvMsg* m : spare) freeMsg(m);
  spare.clear();
}

struct BinOwner {
  ReturnBin* bin = nullptr;
  std::vector<kovqvMsg*> spare;
  ~BinOwner() {
    if (!bin) return;
    {
      // Nobody takes from it now: what comes back is kept within the lower bound.
      std::lock_guard<std::mutex> lk(bin->mu);
      bin->takenAt = 0;
    }
    drainBin(*bin, spare);
    BinRegistry& r = bins();
    std::lock_guard<std::mutex> lk(r.mu);
    r.idle.push_back(bin);
  }
};

thread_local BinOwner tlsBin;
thread_local std::vector<kovqvMsg*> tlsSingle;  // giveBack of one message
// The holds a sender takes back, dropped once the bin's lock is released.
thread_local std::vector<std::shared_ptr<Event>> tlsHolds;

}  // namespace

ReturnBin* ownReturnBin() {
  if (!tlsBin.bin) {
    BinRegistry& r = bins();
    std::lock_guard<std::mutex> lk(r.mu);
    if (!r.idle.empty()) {
      tlsBin.bin = r.idle.back();
      r.idle.pop_back();
    } else {
      tlsBin.bin = new ReturnBin;
      r.all.push_back(tlsBin.bin);
    }
  }
  return tlsBin.bin;
}

void takeOwnReturned(std::vector<kovqvMsg*>& into, size_t atLeast) {
  ReturnBin* b = tlsBin.bin;
  if (!b || b->count.load(std::memory_order_relaxed) < std::max<size_t>(atLeast, 1)) return;
  std::vector<std::shared_ptr<Event>>& holds = tlsHolds;
  {
    std::lock_guard<std::mutex> lk(b->mu);
    into.swap(b->msgs);
    holds.swap(b->holds);
    b->count.store(0, std::memory_order_relaxed);
    b->takenAt = Clock::now().time_since_epoch().count();
  }
  holds.clear();
}

void giveBack(ReturnBin* origin, std::vector<kovqvMsg*>& msgs, std::vector<std::shared_ptr<Event>>& holds) {
  if (msgs.empty() && holds.empty()) return;
  size_t kept = 0;
  if (origin) {
    std::lock_guard<std::mutex> lk(origin->mu);
    // Read off the clock only when it matters: most batches fit in the lower bound
    // and bring no holds.
    const bool over = origin->msgs.size() + msgs.size() > kReturnBinLimit;
    const bool active = (over || !holds.empty()) &&
                        Clock::now().time_since_epoch().count() - origin->takenAt <
                            std::chrono::duration_cast<Clock::duration>(kReturnBinActive).count();
    size_t limit = kReturnBinLimit;
    if (over && active) limit = kReturnBinBurst;
    if (!msgs.empty()) {
      size_t room = limit - std::min(limit, origin->msgs.size());
      kept = std::min(room, msgs.size());
      try {
        origin->msgs.insert(origin->msgs.end(), msgs.begin(), msgs.begin() + static_cast<long>(kept));
      } catch (const std::bad_alloc&) {
        kept = 0;  // freed here then: a dispatcher must not fail after a callback
      }
      origin->count.store(origin->msgs.size(), std::memory_order_relaxed);
    }
    // Only for a sender that takes back: one that stopped would keep its listeners
    // allocated, destroyed or not, until it sends again.
    if (active && !holds.empty()) {
      const size_t room = limit - std::min(limit, origin->holds.size());
      const size_t n = std::min(room, holds.size());
      try {
        origin->holds.reserve(origin->holds.size() + n);
        for (size_t i = 0; i < n; ++i) origin->holds.push_back(std::move(holds[i]));  // cannot fail: reserved
      } catch (const std::bad_alloc&) {
        // Dropped here then.
      }
    }
  }
  // Past the bound its sender is not sending: nobody else would free these soon.
  for (size_t i = kept; i < msgs.size(); ++i) freeMsg(msgs[i]);
  msgs.clear();
  holds.clear();
}

void giveBack(ReturnBin* origin, std::vector<kovqvMsg*>& msgs) {
  std::vector<std::shared_ptr<Event>> none;
  giveBack(origin, msgs, none);
}

void giveBack(ReturnBin* origin, kovqvMsg* msg) {
  if (!origin) {
    freeMsg(msg);
    return;
  }
  std::vector<kovqvMsg*>& one = tlsSingle;
  try {
    one.push_back(msg);
  } catch (const std::bad_alloc&) {
    freeMsg(msg);
    return;
  }
  giveBack(origin, one);
}

void drainAllReturnBins() {
  // Without copying the list: the final close allocates nothing. A bin's own lock is
  // never held while the registry's is taken.
  BinRegistry& r = bins();
  std::vector<kovqvMsg*> spare;
  std::lock_guard<std::mutex> lk(r.mu);
  for (ReturnBin* b : r.all) drainBin(*b, spare);
}

void postLocked(Queue& q, Item item, bool* wakeLater) {
  if (q.destroyed) {
    freeMsg(item.msg);
    return;
  }
  // What senders handed over came first.
  collectLocked(q);
  bool wasEmpty = q.items.empty();
  q.items.push_back(std::move(item));
  // Watchers look for news only while the queue is empty: what comes after, the one
  // that takes the first item takes too.
  if (wasEmpty) {
    q.posted.fetch_add(1, std::memory_order_relaxed);
    wakeForItemsLocked(q, wakeLater);
  }
}

void postAdvisoryLocked(Queue& q, Item item) {
  if (q.destroyed) {
    freeMsg(item.msg);
    return;
  }
  collectLocked(q);
  bool wasEmpty = q.items.empty();
  q.items.insertAfterLeading(std::move(item), [](const Item& it) {
    return it.msg != nullptr && it.event && isAdvisorySubject(it.event->subject);
  });
  if (wasEmpty) {
    q.posted.fetch_add(1, std::memory_order_relaxed);
    wakeForItemsLocked(q, nullptr);
  }
}

bool admitLocked(const std::shared_ptr<Event>& ev, size_t bytes) {
  bool admitted;
  {
    // An in-process listener's senders count under inboxMu with plain stores.
    std::lock_guard<BriefLock> in(ev->queue->inboxMu);
    admitted = admitPending(*ev, bytes);
  }
  if (admitted) return true;
  countDroppedLocked(ev, 1);
  return false;
}

bool collectLocked(Queue& q) {
  // A hand-over before the caller's last taking of inboxMu or mu shows here; one made
  // since is the next look's.
  if (!q.handedOver.load(std::memory_order_relaxed)) return false;
  {
    lockBriefly(q.inboxMu);
    std::lock_guard<BriefLock> in(q.inboxMu, std::adopt_lock);
    if (q.inbox.empty()) return false;
    try {
      q.items.reserve(q.inbox.msgs.size());
    } catch (const std::bad_alloc&) {
      return false;  // left in the inbox for the next look
    }
    q.inbox.swap(q.collected);
    q.handedOver.store(false, std::memory_order_relaxed);
  }
  Inbox& c = q.collected;
  size_t i = 0;
  // The run's hold on its event, its sender's, goes to its first item and the others
  // borrow it (Item::borrowed): no hold is taken here, and none dropped when the items
  // are done.
  for (Inbox::Run& r : c.runs) {
    Event* ev = r.event.get();
    for (size_t k = 0; k < r.count; ++k, ++i) {
      if (k == 0)
        q.items.push_back(Item{std::move(r.event), c.msgs[i], r.origin, r.bytes, true});  // cannot fail: reserved
      else
        q.items.push_back(Item{borrowEvent(ev), c.msgs[i], r.origin, r.bytes, false, true});
    }
  }
  c.msgs.clear();
  c.runs.clear();
  // After a burst, give the memory back rather than keep it for good.
  if (c.msgs.capacity() > kReturnBinLimit) Inbox().swap(c);
  return true;
}

Inbox takeInbox(Queue& q) {
  Inbox taken;
  std::lock_guard<BriefLock> in(q.inboxMu);
  taken.swap(q.inbox);
  return taken;
}

HandOver handOver(Queue& q, const std::shared_ptr<Event>& ev, kovqvMsg* msg, ReturnBin* origin, size_t bytes,
                  std::vector<std::shared_ptr<Queue>>& wake, bool admit) {
  // Mostly free: the dispatchers take it once per batch.
  if (!q.inboxMu.try_lock()) lockBriefly(q.inboxMu);
  std::lock_guard<BriefLock> in(q.inboxMu, std::adopt_lock);
  if (admit && !admitHeld(*ev, q, bytes)) return HandOver::Dropped;
  // Set under mu before a destroy or the close empties the inbox under inboxMu, so an
  // item handed over after that is refused rather than kept for good.
  if (q.destroyed.load(std::memory_order_relaxed)) return HandOver::Refused;
  if (q.grouped.load(std::memory_order_relaxed) != 0) return HandOver::UnderMu;
  bool wasEmpty = q.inbox.empty();
  Inbox& box = q.inbox;
  const bool newRun = box.runs.empty() || box.runs.back().event.get() != ev.get() ||
                      box.runs.back().origin != origin || box.runs.back().bytes != bytes;
  if (newRun) box.runs.push_back(Inbox::Run{ev, origin, bytes, 0});
  try {
    box.msgs.push_back(msg);
  } catch (const std::bad_alloc&) {
    if (newRun) box.runs.pop_back();
    throw;
  }
  box.runs.back().count++;
  // The inbox's room was the dispatcher's last (collectLocked swaps it with its own),
  // so its next lines sit in the dispatcher's cache. A sender going round subjects
  // writes a run for every item, more than a line for every two: their lines are asked
  // for a few runs ahead, so that a later hand-over's stores do not wait for them
  // under the lock. Items of one listener in a row write a line of `msgs` for every
  // eight: asked for two lines ahead whenever the next item starts a line.
  kovqvMsg** const next = box.msgs.data() + box.msgs.size();
  if (newRun && box.runs.size() + 4 < box.runs.capacity()) prefetchForWrite(box.runs.data() + box.runs.size() + 4);
  if ((newRun || (reinterpret_cast<uintptr_t>(next) & 63) == 0) && box.msgs.size() + 16 < box.msgs.capacity())
    prefetchForWrite(next + 16);
  if (wasEmpty) {
    q.handedOver.store(true, std::memory_order_relaxed);
    // News for a dispatcher watching the queue; once per inbox's worth, not per item.
    q.posted.fetch_add(1, std::memory_order_relaxed);
    // One that watches sees the news itself, and a dispatcher thread that is awake
    // looks before it waits, unless its batch shows it held up in a callback. One that
    // waits counted itself here while holding mu, which it keeps until it waits: the
    // caller's taking mu means it waits. The item holds its event, and the event its
    // queue, while inboxMu is held.
    if (q.waiting > 0 && q.spinners.load(std::memory_order_relaxed) == 0 &&
        (q.awake.load(std::memory_order_relaxed) == 0 || q.waitingCallers > 0 ||
         slowSince(q.batchSince.load(std::memory_order_relaxed)))) wake.push_back(ev->queue);
  } else if (box.msgs.size() == kBatchMost) {
    q.filled.fetch_add(1, std::memory_order_relaxed);
  }
  return HandOver::Queued;
}

void applyPendingLimitsLocked(const Event& ev) {
  if (ev.natsSubscription) natsSetPendingLimits(ev.natsSubscription, mostPendingMsgs(ev, *ev.queue), mostPendingBytes(ev, *ev.queue));
}

void countDroppedLocked(const std::shared_ptr<Event>& ev, uint64_t n) {
  ev->dropped += n;
  // A slow listener of advisories is counted, but not reported: that report would
  // only join the others it cannot keep up with.
  if (!ev->slowListed && !isAdvisorySubject(ev->subject)) {
    try {
      runtime().slow.push_back(ev);
      ev->slowListed = true;
      wakeReactor();
    } catch (const std::bad_alloc&) {
      // Counted all the same; the next drop lists the listener for its advisory.
    }
  }
}

void noteBadFrame(uint32_t transport) {
  Runtime& rt = runtime();
  std::lock_guard<std::mutex> lk(rt.mu);
  if (!rt.open) return;
  if (rt.badFrames[transport]++ == 0) wakeReactor();
}

void wakeOne(Queue& q) {
  std::lock_guard<BriefLock> in(q.inboxMu);
  // Notified under inboxMu: the woken thread takes itself out of `idle` under it
  // before it may end, so the Dispatcher is still there.
  if (q.waitingCallers > 0 || q.idle.empty()) {
    q.cv.notify_one();
    return;
  }
  Dispatcher* d = q.idle.back();
  q.idle.pop_back();
  d->cv.notify_one();
}

void wakeAll(Queue& q) {
  std::lock_guard<BriefLock> in(q.inboxMu);
  for (Dispatcher* d : q.idle) d->cv.notify_one();
  q.idle.clear();
  q.cv.notify_all();
}

void wakeForItemsLocked(Queue& q, bool* wakeLater) {
  // A spinning dispatcher sees the post itself (it watched from an empty queue, so
  // every item there now is news to it) and passes the rest on when it takes one.
  if (q.spinners == 0) {
    if (wakeLater)
      *wakeLater = true;
    else
      wakeOne(q);
  }
  for (Group* g : q.groups) g->cv.notify_one();
}

std::vector<void*> orphanEventsLocked(const std::function<bool(const Event&)>& which, std::vector<void*> subs) {
  Runtime& rt = runtime();
  for (auto& [id, ev] : rt.events) {
    if (ev->orphan || !which(*ev)) continue;
    ev->orphan = true;
    if (ev->natsSubscription) {
      subs.push_back(ev->natsSubscription);
      ev->natsSubscription = nullptr;
    }
    if (ev->domain) {
      std::lock_guard<std::mutex> route(ev->domain->routeMu);
      if (ev->domain->listeners.remove(ev.get()))
        ev->domain->version.store(newRouteVersion(), std::memory_order_release);
    }
  }
  return subs;
}

void finishEventLocked(std::unique_lock<std::mutex>& lk, const std::shared_ptr<Event>& ev) {
  if (!ev->dead || ev->inFlight != 0 || ev->running.load() != 0 || !ev->completionWanted || ev->completed) return;
  ev->completed = true;
  kovqvEventOnComplete cb = ev->onComplete;
  if (!cb) return;
  lk.unlock();
  cb(ev->id, ev->closure);
  lk.lock();
}

// ---- Reactor -------------------------------------------------------------------

void wakeReactor() {
  Runtime& rt = runtime();
  if (rt.wakeWrite >= 0) {
    char c = 1;
    // A full pipe already means a pending wake-up.
    ssize_t n = ::write(rt.wakeWrite, &c, 1);
    (void)n;
  }
}

bool armTimerLocked(const std::shared_ptr<Event>& ev) {
  Runtime& rt = runtime();
  // Among equal deadlines the newest goes last, so timers due together fire in the
  // order they were armed.
  ev->timerEntry = rt.timers.emplace(ev->due, ev);
  ev->timerArmed = true;
  return ev->timerEntry == rt.timers.begin();
}

void disarmTimerLocked(Event& ev) {
  if (!ev.timerArmed) return;
  runtime().timers.erase(ev.timerEntry);
  ev.timerArmed = false;
}

namespace {

short pollMask(int condition) {
  short m = 0;
  if (condition & KOVQV_IO_READ) m |= POLLIN;
  if (condition & KOVQV_IO_WRITE) m |= POLLOUT;
  if (condition & KOVQV_IO_EXCEPTION) m |= POLLPRI;
  return m;
}

constexpr auto kReportInterval = std::chrono::seconds(1);

// Takes the slow listeners and undecodable frames that are due for an advisory.
// Under mu.
void takeReportsLocked(Clock::time_point now, std::vector<AdvisoryReport>& out) {
  Runtime& rt = runtime();
  if (!rt.slow.empty() && now >= rt.nextSlowReport) {
    for (auto& weak : rt.slow) {
      std::shared_ptr<Event> ev = weak.lock();
      if (!ev) continue;
      ev->slowListed = false;
      uint64_t n = ev->dropped - ev->droppedReported;
      ev->droppedReported = ev->dropped;
      if (n && !ev->dead && !ev->orphan)
        out.push_back(AdvisoryReport{ev->transport, kAdvisorySlowConsumer, ev->subject, n, {}});
    }
    rt.slow.clear();
    rt.nextSlowReport = now + kReportInterval;
  }
  if (!rt.badFrames.empty() && now >= rt.nextBadFrameReport) {
    for (auto& [transport, n] : rt.badFrames) out.push_back(AdvisoryReport{transport, kAdvisoryBadFrame, {}, n, {}});
    rt.badFrames.clear();
    rt.nextBadFrameReport = now + kReportInterval;
  }
}

// How long the reactor may sleep before a report falls due; -1: none waits.
int reportWaitMs(Clock::time_point now) {
  Runtime& rt = runtime();
  long long ms = -1;
  auto consider = [&](bool waiting, Clock::time_point at) {
    if (!waiting) return;
    long long w = std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(at - now).count() + 1);
    if (ms < 0 || w < ms) ms = w;
  };
  consider(!rt.slow.empty(), rt.nextSlowReport);
  consider(!rt.badFrames.empty(), rt.nextBadFrameReport);
  return static_cast<int>(ms);
}

void reactorLoop() {
  Runtime& rt = runtime();
  std::unique_lock<std::mutex> lk(rt.mu);
  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<Event>> watched;
  std::vector<AdvisoryReport> reports;
  Clock::time_point nextBatchWatch{};
  while (!rt.reactorStop) {
    // Timers that are due become queued items; a timer whose item is still queued
    // collapses this firing into it.
    Clock::time_point now = Clock::now();
    while (!rt.timers.empty() && rt.timers.begin()->first <= now) {
      std::shared_ptr<Event> ev = rt.timers.begin()->second.lock();
      if (!ev) {
        rt.timers.erase(rt.timers.begin());
        continue;
      }
      disarmTimerLocked(*ev);
      if (ev->dead || ev->orphan) continue;
      if (!ev->pending) {
        ev->pending = true;
        postLocked(*ev->queue, Item{ev, nullptr});
      }
      ev->due += ev->interval;
      if (ev->due <= now) ev->due = now + ev->interval;  // fell behind: do not burst
      armTimerLocked(ev);
    }
    takeReportsLocked(now, reports);
    if (!reports.empty()) {
      // Delivered like any message, which takes mu.
      lk.unlock();
      for (const AdvisoryReport& r : reports) deliverReport(r);
      reports.clear();
      lk.lock();
      continue;
    }
    int timeoutMs = -1;
    if (!rt.timers.empty()) {
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(rt.timers.begin()->first - now);
      timeoutMs = static_cast<int>(std::min<long long>(wait.count() + 1, 60000));
    }
    int reportMs = reportWaitMs(now);
    if (reportMs >= 0 && (timeoutMs < 0 || reportMs < timeoutMs)) timeoutMs = reportMs;
    if (rt.helpedQueues > 0) {
      if (now >= nextBatchWatch) {
        watchBatchesLocked();
        nextBatchWatch = now + std::chrono::milliseconds(kBatchWatchMs);
      }
      if (timeoutMs < 0 || timeoutMs > kBatchWatchMs) timeoutMs = kBatchWatchMs;
    }
    fds.assign(1, pollfd{rt.wakeRead, POLLIN, 0});
    watched.clear();
    for (auto& ev : rt.ioEvents) {
      if (ev->dead || ev->orphan || ev->pending) continue;
      fds.push_back(pollfd{ev->fd, pollMask(ev->condition), 0});
      watched.push_back(ev);
    }
    lk.unlock();
    int n = ::poll(fds.data(), fds.size(), timeoutMs);
    if (n > 0 && (fds[0].revents & POLLIN)) {
      char buf[64];
      while (::read(rt.wakeRead, buf, sizeof buf) > 0) {
      }
    }
    lk.lock();
    if (n <= 0) continue;
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      auto& ev = watched[i - 1];
      if (ev->dead || ev->orphan || ev->pending) continue;
      // A closed or invalid descriptor also fires, so its owner hears of it instead of
      // the reactor spinning on it unseen.
      ev->pending = true;
      postLocked(*ev->queue, Item{ev, nullptr});
    }
  }
}

}  // namespace

void startReactor() {
  Runtime& rt = runtime();
  int p[2];
  if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) p[0] = p[1] = -1;
  {
    std::lock_guard<std::mutex> lk(rt.mu);
    rt.wakeRead = p[0];
    rt.wakeWrite = p[1];
    rt.reactorStop = false;
  }
  try {
    rt.reactor = std::thread(reactorLoop);
  } catch (...) {
    std::lock_guard<std::mutex> lk(rt.mu);
    if (p[0] >= 0) ::close(p[0]);
    if (p[1] >= 0) ::close(p[1]);
    rt.wakeRead = rt.wakeWrite = -1;
    throw;
  }
}

void stopReactor() {
  Runtime& rt = runtime();
  {
    std::lock_guard<std::mutex> lk(rt.mu);
    rt.reactorStop = true;
    wakeReactor();
  }
  if (rt.reactor.joinable()) rt.reactor.join();
  std::lock_guard<std::mutex> lk(rt.mu);
  if (rt.wakeRead >= 0) ::close(rt.wakeRead);
  if (rt.wakeWrite >= 0) ::close(rt.wakeWrite);
  rt.wakeRead = rt.wakeWrite = -1;
}

}  // namespace kovqv_internal

using namespace kovqv_internal;

extern "C" kovqv_status kovqv_Open(void) try {
  Runtime& rt = runtime();
  std::lock_guard<std::mutex> life(rt.lifeMu);
  if (rt.openCount > 0) {
    rt.openCount++;
    return KOVQV_OK;
  }
  // Everything is made before anything is recorded, and taken back when the start
  // fails half way, so a failed open leaves the library closed.
  auto q = std::make_shared<Queue>();
  q->id = KOVQV_DEFAULT_QUEUE;
  auto t = std::make_shared<TransportRec>();
  t->id = KOVQV_PROCESS_TRANSPORT;
  // The process transport's domain key cannot collide with a service/network key,
  // which always holds a NUL between the two.
  t->domain = std::make_shared<Domain>();
  t->domain->key = "process";
  t->domain->users = 1;
  try {
    {
      std::lock_guard<std::mutex> lk(rt.mu);
      rt.queues[q->id] = q;
      rt.transports[t->id] = t;
      rt.open = true;
    }
    startReactor();
  } catch (...) {
    std::lock_guard<std::mutex> lk(rt.mu);
    rt.open = false;
    rt.queues.clear();
    rt.transports.clear();
    throw;
  }
  rt.openCount = 1;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqv_Close(void) try {
  Runtime& rt = runtime();
  std::lock_guard<std::mutex> life(rt.lifeMu);
  if (rt.openCount == 0) return KOVQV_NOT_OPEN;
  if (rt.openCount > 1) {
    rt.openCount--;
    return KOVQV_OK;
  }

  // The final close gathers what it needs first, while a failure to allocate still
  // leaves the library open as it was; from then on it allocates nothing, so it
  // always ends closed.
  std::vector<std::shared_ptr<NatsLink>> links;
  std::vector<std::shared_ptr<Dispatcher>> dispatchers;
  std::vector<void*> subs;
  {
    std::unique_lock<std::mutex> lk(rt.mu);
    for (auto& [id, t] : rt.transports)
      if (t->link) links.push_back(t->link);
    dispatchers.reserve(rt.dispatchers.size());
    subs.reserve(rt.events.size());
    rt.openCount = 0;
    // Network connections first, while everything else still works, so that what was
    // sent reaches the daemon before the process may exit.
    subs = orphanEventsLocked([](const Event&) { return true; }, std::move(subs));
    // Orphaned, no listener starts a callback on a network thread any more; those
    // running end before the close does.
    awaitBorrowedLocked(lk);
  }
  releaseSubscriptions(subs);
  // Every link is closed; the first whose final flush failed decides the status.
  kovqv_status result = KOVQV_OK;
  std::string detail;
  for (auto& l : links) {
    kovqv_status s = closeLink(*l);
    if (s != KOVQV_OK && result == KOVQV_OK) {
      result = s;
      try {
        detail = kovqv_GetLastErrorDetail();
      } catch (...) {
        detail.clear();
      }
    }
  }

  {
    std::lock_guard<std::mutex> lk(rt.mu);
    rt.open = false;
    rt.transportEpoch.fetch_add(1);
    for (auto& [id, d] : rt.dispatchers) {
      d->stop = true;
      dispatchers.push_back(d);
    }
    for (auto& [id, q] : rt.queues) {
      q->destroyed = true;
      wakeAll(*q);
    }
    for (auto& [id, g] : rt.groups) {
      g->destroyed = true;
      g->cv.notify_all();
    }
    // Through the transports rather than rt.domains, which lacks transport 10's.
    for (auto& [id, t] : rt.transports)
      if (t->domain) {
        std::lock_guard<std::mutex> route(t->domain->routeMu);
        for (auto& [inbox, slot] : t->domain->waiters) {
          slot->abandoned = true;
          slot->cv.notify_all();
        }
      }
  }
  for (auto& d : dispatchers) {
    if (!d->thread.joinable()) continue;
    if (d->thread.get_id() == std::this_thread::get_id())
      d->thread.detach();
    else
      d->thread.join();
  }
  stopReactor();

  {
    std::lock_guard<std::mutex> lk(rt.mu);
    for (auto& [id, q] : rt.queues) {
      for (kovqvMsg* m : takeInbox(*q).msgs) freeMsg(m);
      q->items.forEach([](const Item& it) { freeMsg(it.msg); });
      q->items.clear();
      q->groups.clear();
    }
    for (auto& [id, g] : rt.groups) g->members.clear();
    for (auto& [id, ev] : rt.events) {
      ev->dead = true;
      ev->domain.reset();
    }
    for (auto& [due, weak] : rt.timers)
      if (auto ev = weak.lock()) ev->timerArmed = false;
    rt.timers.clear();
    rt.ioEvents.clear();
    rt.slow.clear();
    rt.badFrames.clear();
    rt.queues.clear();
    rt.groups.clear();
    rt.events.clear();
    rt.transports.clear();
    rt.dispatchers.clear();
    rt.helpedQueues = 0;
    rt.domains.clear();
  }
  drainAllReturnBins();
  // Secrets are kept for later transports and reconnects only while the bus is open.
  forgetSecureCredentials();
  setLastErrorDetail(std::move(detail));
  return result;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}
