// The in-process runtime behind the event side of the C interface: handle tables,
// queues and groups, events, the reactor thread that turns timers and descriptors
// into queued items, and the in-process router.
//
// Locking: Runtime::mu guards every table and every object below it (queue items,
// group membership, event state, domains, reply slots). Callbacks, message copies
// and every call into the network client run without it. Runtime::lifeMu serialises
// open and close and is always taken before mu. Sends find their transport without
// mu through a per-thread cache that Runtime::transportEpoch invalidates, and their
// listeners under the domain's own routeMu (or in a per-thread cache that
// Domain::version invalidates), so a sender meets the dispatching threads on mu only
// when a queue needs waking (see Queue::inboxMu). Lock order:
// lifeMu, mu, Domain::routeMu; mu, Queue::inboxMu. A ReturnBin's mu is taken with no
// other lock held, as is an inboxMu by a sender.
#ifndef KOVQV_RUNTIME_H
#define KOVQV_RUNTIME_H

#include "kovqv.h"
#include "kovqvMsgInternal.h"
#include "kovqvSubjectTree.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kovqv_internal {

using Clock = std::chrono::steady_clock;

// The moment a wait of `seconds` from now ends; now for none or less.
inline Clock::time_point deadlineFor(double seconds) {
  if (seconds <= 0) return Clock::now();
  // Long limits are as good as none; keeps the arithmetic in range.
  const double capped = seconds < 1e7 ? seconds : 1e7;
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(capped));
}

struct Event;
struct Dispatcher;
struct Group;
struct NatsLink;

struct ReturnBin;
struct Batch;

struct Item {
  std::shared_ptr<Event> event;
  kovqvMsg* msg = nullptr;  // owned by the item until dispatched
  ReturnBin* origin = nullptr;  // where the message goes once delivered; null: freed at once
  size_t bytes = 0;  // what the message counts against its listener's pending bound
  // `event` is the hold its sender took on the listener (rather than one a dispatcher
  // took when it collected the sender's run): once delivered, it goes back to the
  // sender with the message (see ReturnBin).
  bool senderHold = false;
  // `event` only points at the listener (borrowEvent) and holds nothing: the first
  // item of its run of the listener's items holds it for the whole run. Taking and
  // dropping a hold per message was an atomic count to and fro on the listener's line
  // for every message a dispatcher collected and settled; a run now pays it once.
  // An ItemRing and a Batch keep every such item right behind another of its listener
  // (see ItemRing::takeFront); nothing else holds one.
  bool borrowed = false;
};

// A pointer to `ev` that holds nothing (an Item's borrowed listener): copying it touches
// no reference count.
inline std::shared_ptr<Event> borrowEvent(Event* ev) { return std::shared_ptr<Event>(std::shared_ptr<Event>(), ev); }

// Messages an in-process sender copied for its listeners go back to the sending thread,
// which makes its next copies in them rather than in new messages. Freed on the
// dispatching threads, each copy went back into the sender's allocator arena under the
// arena's lock, which the sender needed for every copy it made; and a copy made in a
// message that comes back keeps its storage, so a steady sender allocates nothing.
// Dispatchers hand back what they delivered a batch at a time, under one lock.
//
// A bin belongs to one sending thread at a time and is never freed (a thread that
// ends gives it back for the next one), so an item may point at it without counting
// references. A bin holds at most kReturnBinLimit messages: beyond that the
// dispatcher frees the rest itself, so a thread that stops sending keeps little.
// While its sender takes messages back, though, it holds up to kReturnBinBurst: a
// sender ahead of its listeners by more than kReturnBinLimit copies made the rest anew
// for every burst, and the dispatchers freed as many, the allocator's work costing
// more than the hand-over itself.
constexpr size_t kReturnBinLimit = 1024;
constexpr size_t kReturnBinBurst = 65536;  // a listener's default pending bound
// How long after its sender last took messages back a bin counts as in use.
constexpr auto kReturnBinActive = std::chrono::milliseconds(100);

// With the messages come back the holds their senders took on the listeners
// (Item::senderHold), so that the sender, not the dispatcher, drops them: a sender going
// round many listeners takes a hold for nearly every message, and a dispatcher that
// dropped it took the line of the listener's reference count from the sender's core
// every time, and the sender took it back for the next message. A bin keeps as many
// holds as it may keep messages; beyond that, or for a bin nobody takes from, the
// dispatcher drops them itself.
struct ReturnBin {
  std::mutex mu;
  std::vector<kovqvMsg*> msgs;      // under mu
  std::vector<std::shared_ptr<Event>> holds;  // under mu
  std::atomic<size_t> count{0};     // msgs.size(), read without mu by the owner
  // When the owner last took messages back (steady clock ticks); under mu.
  int64_t takenAt = 0;
};

// The calling thread's bin, taken on its first in-process send.
ReturnBin* ownReturnBin();
// Moves what came back to the calling thread's bin into `into` (empty), for reuse,
// once at least `atLeast` messages came back.
void takeOwnReturned(std::vector<kovqvMsg*>& into, size_t atLeast = 1);
// Hands delivered messages back to their sender, or frees them without an origin;
// empties `msgs`. The holds in `holds` go back with them, or are dropped here; empties
// `holds` too.
void giveBack(ReturnBin* origin, std::vector<kovqvMsg*>& msgs);
void giveBack(ReturnBin* origin, std::vector<kovqvMsg*>& msgs, std::vector<std::shared_ptr<Event>>& holds);
void giveBack(ReturnBin* origin, kovqvMsg* msg);
// Frees what every bin holds; at the final close.
void drainAllReturnBins();

// What in-process senders handed over to a queue and no dispatcher has collected yet.
// The messages sit alone in `msgs`, eight to a cache line: the sender writes the
// inbox and a dispatcher on another core reads it, so each line of it costs the
// sender a transfer, and a message with its event, origin and size beside it took
// four times the lines. What those would say is said once per run of messages alike
// in all three (`runs`, in order), which also holds the run's event once, so that a
// steady sender does not move an event's reference count to and fro with the
// dispatcher for every message.
struct Inbox {
  struct Run {
    std::shared_ptr<Event> event;
    ReturnBin* origin;
    size_t bytes;   // each message's, against its listener's pending bound
    size_t count;   // messages of the run, the next ones in `msgs`
  };
  std::vector<kovqvMsg*> msgs;
  std::vector<Run> runs;
  bool empty() const { return msgs.empty(); }
  void swap(Inbox& other) noexcept {
    msgs.swap(other.msgs);
    runs.swap(other.runs);
  }
};

// A queue's items in a ring that keeps its slots. A std::deque allocated a block on
// the posting thread every few items and freed it on a dispatching thread, which put
// the poster and the dispatchers back on one allocator lock.
//
// A borrowed item (Item::borrowed) sits right behind another item of its listener, so
// the first of a run of one listener's items always holds the listener. Whoever takes
// items off the front with pop_front keeps that so for the items left (takeFront does
// it for one); removeIf takes all of a listener's items or none, and insertAfterLeading
// never puts an item inside such a run.
class ItemRing {
 public:
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }
  Item& front() { return slots_[head_]; }
  // Takes the front item off. When the next one borrowed its listener from it, the next
  // takes a hold of its own (`share`: the taken item keeps one too, to run it) or the
  // taken one's (which then borrows, and goes before the ring is touched again).
  Item takeFront(bool share) {
    Item it = std::move(slots_[head_]);
    pop_front();
    if (count_ != 0 && slots_[head_].borrowed) {
      Item& next = slots_[head_];
      if (share) {
        next.event = it.event;
      } else {
        next.event.swap(it.event);
        next.senderHold = it.senderHold;
        it.senderHold = false;
        it.borrowed = true;
      }
      next.borrowed = false;
    }
    return it;
  }
  // The item `k` places behind the front; null past the last.
  const Item* peek(size_t k) const { return k < count_ ? &slots_[(head_ + k) & (slots_.size() - 1)] : nullptr; }
  void push_back(Item&& it) {
    if (count_ == slots_.size()) grow();
    slots_[(head_ + count_) & (slots_.size() - 1)] = std::move(it);
    ++count_;
  }
  void pop_front() {
    slots_[head_] = Item{};
    head_ = (head_ + 1) & (slots_.size() - 1);
    if (--count_ == 0) {
      head_ = 0;
      // After a burst, give the memory back rather than keep it for good.
      if (slots_.size() > kKeptSlots) std::vector<Item>().swap(slots_);
    }
  }
  // Puts `it` ahead of every item but the leading ones `ahead` picks, which keep their
  // places and order in front of it.
  template <class P>
  void insertAfterLeading(Item&& it, P ahead) {
    if (count_ == slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    size_t at = 0;
    while (at < count_ && ahead(slots_[(head_ + at) & mask])) ++at;
    head_ = (head_ + mask) & mask;  // one slot back
    for (size_t i = 0; i < at; ++i) slots_[(head_ + i) & mask] = std::move(slots_[(head_ + i + 1) & mask]);
    slots_[(head_ + at) & mask] = std::move(it);
    ++count_;
  }
  // Room for `n` more items, so that as many push_backs cannot fail.
  void reserve(size_t n) {
    while (slots_.size() - count_ < n) grow();
  }
  template <class F>
  void forEach(F f) {
    for (size_t i = 0; i < count_; ++i) f(slots_[(head_ + i) & (slots_.size() - 1)]);
  }
  // Removes, in order, the items `pred` picks and hands each to `taken`.
  template <class P, class T>
  void removeIf(P pred, T taken) {
    size_t kept = 0;
    for (size_t i = 0; i < count_; ++i) {
      Item& it = slots_[(head_ + i) & (slots_.size() - 1)];
      if (pred(it)) {
        taken(it);
        it = Item{};
      } else {
        if (kept != i) slots_[(head_ + kept) & (slots_.size() - 1)] = std::move(it);
        ++kept;
      }
    }
    count_ = kept;
  }
  void clear() {
    std::vector<Item>().swap(slots_);
    head_ = count_ = 0;
  }

 private:
  static constexpr size_t kKeptSlots = 1024;
  void grow() {
    std::vector<Item> bigger(slots_.empty() ? 16 : slots_.size() * 2);
    for (size_t i = 0; i < count_; ++i) bigger[i] = std::move(slots_[(head_ + i) & (slots_.size() - 1)]);
    slots_.swap(bigger);
    head_ = 0;
  }
  std::vector<Item> slots_;  // a power of two in size
  size_t head_ = 0;
  size_t count_ = 0;
};

// A listener's pending messages are bounded by count and by bytes, as a network
// subscription's are; a message past either bound is dropped (the newest, as the
// network client does for a slow consumer) and counted.
constexpr uint64_t kDefaultPendingMsgs = 65536;
constexpr uint64_t kDefaultPendingBytes = 64ull << 20;

// Items of one listener that a dispatcher thread took off its queue under one lock.
// They count as in flight from then on. Every dispatcher of the queue claims the next
// one without the lock, so an item never waits behind a callback that blocks while
// another dispatcher is free; whoever finishes the last settles the batch under mu.
// Items a dispatcher thread takes under one lock: enough that the lock, the wake-ups
// and the settling of counts are paid once for many messages, few enough that a burst
// is shared among the queue's dispatchers.
constexpr size_t kBatchMost = 128;

// A dispatcher thread whose batch runs longer than this is held up by its callbacks:
// the items waiting behind it then go to another dispatcher. A batch of quick
// callbacks takes a few microseconds.
constexpr auto kSlowBatch = std::chrono::microseconds(100);
constexpr int64_t kNoBatch = INT64_MAX;
// Asks for the `lines` cache lines from `p` on, without reading them. Inlined by force:
// out of line, the compiler took helpers of prefetches alone for calls without effect
// and dropped them.
#define KOVQV_PREFETCH_HELPER inline __attribute__((always_inline))
KOVQV_PREFETCH_HELPER void prefetchLines(const void* p, size_t lines) {
  for (size_t i = 0; i < lines; ++i) __builtin_prefetch(static_cast<const char*>(p) + 64 * i);
}

// Whether the processor takes a line it is asked for ahead as one about to be written
// (set once, when the library is loaded; until then prefetchForWrite reads).
extern bool gPrefetchesForWrite;

// Asks for the line at `p` as one this thread is about to write: it comes over owned,
// so the store that follows does not wait for the other cores' copies to be dropped,
// a second trip after the read. The compiler's write hint is a read prefetch unless
// told the processor has the write form, which builds for x86-64 in general never are;
// the instruction is given here, behind the processor's word that it has it.
KOVQV_PREFETCH_HELPER void prefetchForWrite(const void* p) {
#if defined(__x86_64__) && defined(__GNUC__)
  if (gPrefetchesForWrite) {
    __asm__ volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
    return;
  }
#endif
  __builtin_prefetch(p, 1);
}
// The processor's word looked at once for all the lines.
KOVQV_PREFETCH_HELPER void prefetchLinesForWrite(const void* p, size_t lines) {
  const char* const at = static_cast<const char*>(p);
#if defined(__x86_64__) && defined(__GNUC__)
  if (gPrefetchesForWrite) {
    for (size_t i = 0; i < lines; ++i) __asm__ volatile("prefetchw %0" : : "m"(at[64 * i]));
    return;
  }
#endif
  for (size_t i = 0; i < lines; ++i) __builtin_prefetch(at + 64 * i, 1);
}

inline int64_t clockTicks() { return Clock::now().time_since_epoch().count(); }
// Whether the batch the queue's dispatcher thread took at `since` runs long.
inline bool slowSince(int64_t since) {
  return since != kNoBatch &&
         clockTicks() - since > std::chrono::duration_cast<Clock::duration>(kSlowBatch).count();
}

// A batch holds the items of one listener, which count as in flight (Event::inFlight)
// from the taking to the settling of the whole batch; or, `mixed`, the next items of
// several listeners, each counting as running (Event::running) only while a dispatcher
// has claimed it: a listener destroyed meanwhile, perhaps from a callback of another
// listener of the batch that waits for its completion, then completes once its own
// claimed items are done, not once the whole batch is.
struct Batch {
  std::vector<Item> items;            // fixed once published
  // Of a mixed batch, each item's listener, for a dispatcher to ask for the lines of
  // one it has yet to claim: an item's own hold may move to its claimer at any time.
  // Fixed once published.
  std::vector<Event*> listeners;
  bool mixed = false;                 // fixed once published
  size_t size = 0;                    // items.size(), read by the helpers
  std::atomic<size_t> next{0};        // the next item to claim
  std::atomic<size_t> unsettled{0};   // items not yet run or dropped
  size_t watched = SIZE_MAX;          // `next` when the reactor last looked; under mu
  bool stalled = false;               // items left unclaimed between two looks; under mu
};

// The lock of a queue's inbox: held for a few instructions at a time, by a sender for
// every message it hands over and by a dispatcher once per batch. Free, it is taken and
// given back with one atomic step each, inline; std::mutex cost a call into the thread
// library both ways, half the hand-over. Contended, the taker tries for a moment,
// then sleeps on the lock's word until the holder gives it back. Satisfies Lockable.
class BriefLock {
 public:
  bool try_lock() noexcept {
    int free = 0;
    return state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire, std::memory_order_relaxed);
  }
  void lock() noexcept {
    if (!try_lock()) lockContended();
  }
  void unlock() noexcept {
    if (state_.exchange(0, std::memory_order_release) == kAwaited) wakeOne();
  }

 private:
  static constexpr int kHeld = 1;     // taken, nobody sleeps on it
  static constexpr int kAwaited = 2;  // taken, and a taker may sleep on it
  void lockContended() noexcept;
  void wakeOne() noexcept;
  std::atomic<int> state_{0};
};

struct Queue {
  uint32_t id = 0;
  unsigned priority = 1;
  ItemRing items;
  // What senders read for every hand-over, on a line that changes seldom: written
  // when a dispatcher starts or stops watching or waiting, not for every batch.
  // The bound of its listeners that have none of their own. Written under mu.
  alignas(64) std::atomic<uint64_t> pendingMsgsLimit{kDefaultPendingMsgs};
  std::atomic<uint64_t> pendingBytesLimit{kDefaultPendingBytes};
  std::atomic<bool> destroyed{false};  // written under mu; read by claimers and senders without it
  // Dispatchers of the queue that found nothing and wait on cv, or are about to; a
  // sender that hands over to an empty inbox wakes one. Under inboxMu.
  int waiting = 0;
  int waitingCallers = 0;  // of those, callers of kovqvQueue_TimedDispatch; under inboxMu
  // Its dispatcher threads not waiting on cv: each looks at the inbox again before it
  // waits, so while one is awake a hand-over to the empty inbox wakes nobody else, and
  // the others stay asleep rather than contend for every batch. One that is held up
  // in a callback is noticed by senders (batchSince) or by the reactor
  // (watchBatchesLocked). Changed under inboxMu; read without it by a dispatcher
  // deciding whether to watch for posts.
  std::atomic<int> awake{0};
  // Groups it belongs to (groups.size()), for senders: a grouped queue's items also
  // wake the group's waiters, which wait under mu, so those senders post under mu.
  // Written under mu and inboxMu; a sender may look without either first, to go
  // straight to mu.
  std::atomic<size_t> grouped{0};
  // Set under inboxMu by a hand-over to the empty inbox, cleared by the collection
  // that empties it: whoever looks at the items under mu skips inboxMu while nothing
  // was handed over.
  std::atomic<bool> handedOver{false};
  // When a dispatcher thread of a queue with several last took a batch (Clock ticks;
  // kNoBatch: never). Read by a sender that hands over to the empty inbox while other
  // dispatchers sleep; written under mu just after the collection that cleared
  // handedOver, so on the line that moves between sender and dispatcher anyway.
  std::atomic<int64_t> batchSince{kNoBatch};
  // Dispatchers watching `posted` (a few at most); changed under mu and read by senders
  // under inboxMu: one that stops watching takes inboxMu before it waits.
  std::atomic<int> spinners{0};
  // In-process senders hand their copies over here under inboxMu alone; whoever looks
  // at `items` under mu moves them there first (collectLocked), so items keep the order
  // in which they were handed over or posted. Taking mu for every message made the
  // sender and the dispatchers trade that lock's line once per message. On a line of
  // its own: the sender takes inboxMu per message, the dispatchers per batch.
  alignas(64) BriefLock inboxMu;
  Inbox inbox;   // under inboxMu
  alignas(64) Inbox collected;  // the inbox's spare, kept for its room; under mu
  // Counts posts to the empty queue and batches others may help with; written under
  // mu, read without it by a dispatcher spinning briefly for work before it sleeps on
  // cv. Not written for every post: the posting thread would take its line from the
  // watchers again and again. On a line of its own, so the watchers'
  // reads do not take the items' line from the threads that post and take.
  alignas(64) std::atomic<uint64_t> posted{0};
  // Posts that a watcher has set out to take: of the watchers that see one post, only
  // the one that claims it goes for the lock; the others keep watching instead of
  // queueing up on mu behind the sender. Set to `posted` under mu when a watch starts
  // on an empty queue.
  std::atomic<uint64_t> claimed{0};
  // Times the inbox reached a full batch (kBatchMost), for a dispatcher that lets one
  // gather; a sender writes it once per batch, not per message.
  std::atomic<uint64_t> filled{0};
  alignas(64) int dispatcherThreads = 0;  // kovqvDispatcher threads serving it; under mu
  size_t lastBatch = 0;       // items in the last batch taken; under mu
  uint64_t taken = 0;         // batches taken by dispatcher threads so far; under mu
  uint64_t takenWatched = UINT64_MAX;  // `taken` when the reactor last looked; under mu
  // Callbacks of its listeners now running on the network client's delivery thread
  // (runBorrowedLocked); its dispatchers take nothing meanwhile. Under mu.
  int borrowed = 0;
  // Where callers of kovqvQueue_TimedDispatch wait; its dispatcher threads wait on
  // their own (Dispatcher::cv) and are woken through wakeOne and wakeAll.
  std::condition_variable cv;
  // Its dispatcher threads waiting for work, the one that began to wait last at the
  // back, which a hand-over wakes first: it is warm from the run it just finished and
  // its lines of the queue are near the sender's. Waking whichever had waited longest
  // passed each new burst to another thread, core and cache, and four dispatchers
  // delivered less than one. Under inboxMu; a thread takes itself out once its wait
  // ends, and a waker takes out the one it wakes.
  std::vector<Dispatcher*> idle;
  std::vector<Group*> groups;  // a group takes itself out before it is freed
  // Batches taken by a dispatcher with items left that no dispatcher claimed yet.
  std::vector<std::shared_ptr<Batch>> batches;
  int inFlight = 0;  // callbacks of this queue's events now running or claimed
  kovqvQueueOnComplete onComplete = nullptr;
  void* completeClosure = nullptr;
  bool completionDue = false;
};

struct Group {
  uint32_t id = 0;
  std::vector<std::shared_ptr<Queue>> members;
  size_t next = 0;  // where the turn among equal priorities starts
  std::condition_variable cv;
  bool destroyed = false;
};

enum class EventKind { Listener, Timer, IO };

struct Domain;

// How much of a listener waits in its queue: senders add to one line and dispatchers
// to another, so a sender going round many listeners does not fetch, for every
// message, a line the dispatcher wrote since (the dispatcher's taking-off landed on
// the line the sender counted on, one miss each way per listener and message). A
// sender weighs its message against what it last read of `taken`, which only grows,
// so that its figure is never below the true count; only near the bound it reads
// `taken` afresh.
//
// The counters sit in an array of the owner's, aligned to a line, as lanes: a lane's
// `admitted` at [lane], the `taken` it last read at [kPendingLanes + lane], both on the
// first line, and its `taken` at [kPendingTakenAt + lane], on the second. A listener
// keeps its counts of messages and of bytes as two lanes, so that a sender writes one
// line of it for both, and a dispatcher another.
constexpr size_t kPendingLanes = 2;
constexpr size_t kPendingTakenAt = 8;  // one line on
constexpr size_t kPendingSlots = kPendingTakenAt + kPendingLanes;

class PendingCounter {
 public:
  explicit PendingCounter(std::atomic<uint64_t>* lane) : c_(lane) {}

  // Counts `n` more when the count stays within `most`; else changes nothing. Counted
  // first and taken back when past the bound, so that senders admitting at once never
  // pass it together; near the bound one of them may refuse what would just have fitted.
  bool admit(uint64_t n, uint64_t most) {
    const uint64_t before = admitted().fetch_add(n, std::memory_order_relaxed);
    if (fits(before, takenSeen().load(std::memory_order_relaxed), n, most)) return true;
    const uint64_t t = taken().load(std::memory_order_relaxed);
    takenSeen().store(t, std::memory_order_relaxed);
    if (fits(before, t, n, most)) return true;
    admitted().fetch_sub(n, std::memory_order_relaxed);
    return false;
  }
  void takeBack(uint64_t n) { admitted().fetch_sub(n, std::memory_order_relaxed); }
  // The same as admit in two steps, for a caller that holds the lock every other
  // admitter of this count holds too (a listener's queue's inboxMu, see admitHeld):
  // whether `n` more fit within `most`, and then counting them. Plain loads and stores
  // then do what the locked additions of admit did, which cost the sender two locked
  // instructions for every message.
  bool fitsHeld(uint64_t n, uint64_t most) {
    const uint64_t before = admitted().load(std::memory_order_relaxed);
    if (fits(before, takenSeen().load(std::memory_order_relaxed), n, most)) return true;
    const uint64_t t = taken().load(std::memory_order_relaxed);
    takenSeen().store(t, std::memory_order_relaxed);
    return fits(before, t, n, most);
  }
  void addHeld(uint64_t n) {
    admitted().store(admitted().load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
  }
  void takeOff(uint64_t n) { taken().fetch_add(n, std::memory_order_relaxed); }
  // The same for a caller that holds the lock every other taker-off of this count
  // holds too (mu, for an in-process listener, see unpendLocked): a plain load and
  // store, where the locked addition cost a dispatcher taking a batch of many
  // listeners' items two locked instructions for each listener's run of it.
  void takeOffHeld(uint64_t n) { taken().store(taken().load(std::memory_order_relaxed) + n, std::memory_order_relaxed); }
  // The count now: admitted less taken off.
  operator uint64_t() const {
    const uint64_t t = c_[kPendingTakenAt].load(std::memory_order_relaxed);
    const uint64_t a = c_[0].load(std::memory_order_relaxed);
    return a > t ? a - t : 0;
  }

 private:
  std::atomic<uint64_t>& admitted() { return c_[0]; }
  std::atomic<uint64_t>& takenSeen() { return c_[kPendingLanes]; }  // at most what `taken` has now
  std::atomic<uint64_t>& taken() { return c_[kPendingTakenAt]; }
  // With other senders, `taken` may already include what they admitted after
  // `before` was counted.
  static bool fits(uint64_t before, uint64_t taken, uint64_t n, uint64_t most) {
    const uint64_t count = before > taken ? before - taken : 0;
    return n <= most && count <= most - n;
  }
  std::atomic<uint64_t>* c_;
};

// A pending count on its own.
struct PendingCount : PendingCounter {
  PendingCount() : PendingCounter(slots) {}
  PendingCount(const PendingCount&) = delete;
  PendingCount& operator=(const PendingCount&) = delete;
  alignas(64) std::atomic<uint64_t> slots[kPendingSlots] = {};
};

// The reactor's timers by deadline. Each armed timer holds the iterator of its entry,
// so that destroying it takes the entry out at once: an entry left to its deadline
// kept the whole event's allocation alive through the weak_ptr, up to minutes for a
// request's time-out.
using TimerMap = std::multimap<Clock::time_point, std::weak_ptr<Event>>;

// What a sender and a dispatcher read of a listener for every message comes first, on
// one line: a sender going round many listeners then fetches one line of each for
// reading, and the counts it writes on another.
struct Event {
  uint32_t id = 0;
  EventKind kind = EventKind::Listener;
  kovqvEventCallback callback = nullptr;
  void* closure = nullptr;
  // Written under mu; read without it by senders and by the dispatchers of a batch
  // before each item. Apart from the counts below, which change with every message.
  std::atomic<bool> dead{false};    // destroyed by the caller: nothing more is delivered
  std::atomic<bool> orphan{false};  // its queue or transport is gone
  // pending bound (listeners); 0: the queue's. The limits are written under mu. The
  // counts grow as senders admit messages, an in-process listener's under its queue's
  // inboxMu (see admitHeld), and shrink as dispatchers take them, under mu; a network
  // listener's also shrink without mu when its hand-over is refused (networkAdmits).
  std::atomic<uint64_t> pendingMsgsLimit{0};
  std::atomic<uint64_t> pendingBytesLimit{0};
  // Messages and bytes waiting for it (see PendingCounter), counted below.
  PendingCounter pendingMsgs{&pendingSlots[0]};
  PendingCounter pendingBytes{&pendingSlots[1]};
  std::shared_ptr<Queue> queue;
  // listener
  uint32_t transport = 0;
  std::string subject;
  std::shared_ptr<Domain> domain;   // in-process listeners
  void* natsSubscription = nullptr; // network listeners; released outside mu
  // timer
  Clock::duration interval{};
  Clock::time_point due{};
  TimerMap::iterator timerEntry{};  // its entry in Runtime::timers while timerArmed
  bool timerArmed = false;
  // I/O
  int fd = -1;
  int condition = 0;
  // The counters of pendingMsgs and pendingBytes, written for every message: what
  // senders write on one line, what dispatchers write on the next, so that a sender
  // going round many listeners writes one line of each, and so does the dispatcher.
  alignas(64) std::atomic<uint64_t> pendingSlots[kPendingSlots] = {};
  // Its items of mixed batches that a dispatcher claimed and has not finished with
  // (see Batch); changed without mu by the dispatchers, who write it for every such
  // item, so beside what they take off. Taken before `dead` is looked at, and `dead`
  // is looked at again once it drops to 0, so that either a destroy sees it or the
  // dispatcher sees the destroy and runs the completion.
  std::atomic<int> running{0};
  // Whether the network client's threads take items of it off its pending counts
  // without mu (a refused hand-over); else they change only under mu. Fixed before the
  // listener is known to any other thread.
  bool networkAdmits = false;
  alignas(64) uint64_t dropped = 0;  // past the bound, since it was created
  uint64_t droppedReported = 0;  // of which an advisory told
  bool slowListed = false;       // in Runtime::slow, awaiting its advisory
  // state
  bool pending = false; // a timer or I/O item is queued or running
  int inFlight = 0;
  bool completionWanted = false;
  bool completed = false;
  kovqvEventOnComplete onComplete = nullptr;
};

// A waiter of kovqvTransport_SendRequest on an in-process transport.
struct ReplySlot {
  uint32_t transport = 0;  // the transport it was sent on
  kovqvMsg* reply = nullptr;
  bool abandoned = false;  // the transport was destroyed or the library closed
  std::condition_variable cv;
};

// One isolated in-process bus: transports with the same service and network share it.
// A value no domain's listeners had before (see Domain::version).
uint64_t newRouteVersion();

struct Domain {
  std::string key;
  // Changed with mu and routeMu both held; the tree is read under routeMu (a lookup
  // may remember its answer there), the waiters with either.
  std::mutex routeMu;
  SubjectTree listeners;
  std::unordered_map<std::string, std::shared_ptr<ReplySlot>> waiters;  // by inbox
  // Set anew whenever `listeners` changes (under routeMu): a sending thread keeps the
  // listeners it found for a subject while this is unchanged, and finds them without
  // routeMu and without touching their reference counts.
  std::atomic<uint64_t> version{newRouteVersion()};
  std::atomic<size_t> waiterCount{0};  // waiters.size(); changed under routeMu
  int users = 0;  // transports using it; under mu
};

struct TransportRec {
  uint32_t id = 0;
  std::string description;
  std::shared_ptr<Domain> domain;  // in-process
  std::shared_ptr<NatsLink> link;  // network
};

struct Dispatcher {
  uint32_t id = 0;
  std::shared_ptr<Queue> queue;
  double seconds = -1.0;
  std::atomic<bool> stop{false};
  std::condition_variable cv;  // its wait for work, under mu (Queue::idle)
  std::thread thread;
};

struct Runtime {
  std::mutex lifeMu;
  int openCount = 0;  // guarded by lifeMu

  std::mutex mu;
  bool open = false;
  uint32_t nextHandle = 100;
  std::unordered_map<uint32_t, std::shared_ptr<Queue>> queues;
  std::unordered_map<uint32_t, std::shared_ptr<Group>> groups;
  std::unordered_map<uint32_t, std::shared_ptr<Event>> events;
  std::unordered_map<uint32_t, std::shared_ptr<TransportRec>> transports;
  std::unordered_map<uint32_t, std::shared_ptr<Dispatcher>> dispatchers;
  std::unordered_map<std::string, std::weak_ptr<Domain>> domains;
  // Changed under mu whenever a transport handle stops being valid (destroyed, or the
  // library closed). A thread may keep using a transport it looked up while the
  // epoch is unchanged, so the send path takes no lock to find it.
  std::atomic<uint64_t> transportEpoch{1};

  // Reactor: timers and descriptors, all under mu.
  TimerMap timers;
  std::vector<std::shared_ptr<Event>> ioEvents;
  std::thread reactor;
  bool reactorStop = false;
  int wakeRead = -1, wakeWrite = -1;

  // Listeners that dropped messages since their last advisory, and transports whose
  // network link dropped frames it could not decode; the reactor reports both, at
  // most once a second each, so a flood costs a few advisories rather than one per
  // message. Under mu.
  std::vector<std::weak_ptr<Event>> slow;
  std::map<uint32_t, uint64_t> badFrames;  // transport -> frames not yet reported
  Clock::time_point nextSlowReport{};
  Clock::time_point nextBadFrameReport{};

  // Callbacks running on a network client's thread (runBorrowedLocked), which the final
  // close waits for; under mu, borrowCv tells when one ends.
  int borrowedRuns = 0;
  std::condition_variable borrowCv;
  // Queues with two dispatcher threads or more, whose batches the reactor watches.
  int helpedQueues = 0;

  uint32_t newHandle();  // under mu
};

Runtime& runtime();

// Takes mu on the paths every message passes (a post, a dispatcher coming back from a
// callback or from watching for posts), trying for a moment before it sleeps: the
// holder leaves within a few hundred nanoseconds there, and a sleep on the lock meant
// a system call to wake the sleeper again for every message.
void lockBriefly(std::unique_lock<std::mutex>& lk);
void lockBriefly(std::mutex& mu);
void lockBriefly(BriefLock& mu);  // the same for a queue's inboxMu

// Thread-local detail for kovqv_GetLastErrorDetail.
void setLastErrorDetail(std::string detail);
void clearLastErrorDetail();

// Puts an item on a queue and wakes its dispatchers and those of its groups. Under mu.
// Takes the message; drops it when the queue is gone.
//
// Only a post to an empty queue wakes a waiter; whoever takes an item and leaves
// more behind wakes the next (wakeForItemsLocked). Waking one per item made every
// post a system call and piled the woken threads up on mu.
//
// With `wakeLater`, the queue's own waiter is not woken here; instead *wakeLater is
// set when the caller must call wakeOne(q) once it has released mu (and while
// it still holds a reference to q), so the woken thread does not run into the lock
// its waker still holds. Groups' waiters are always woken under mu: a group may be
// freed once mu is released.
void postLocked(Queue& q, Item item, bool* wakeLater = nullptr);
// Posts one of the layer's own advisories ahead of the messages waiting on the queue,
// behind the advisories already ahead of them: a listener learns of a flood while its
// queue still holds the backlog. Under mu.
void postAdvisoryLocked(Queue& q, Item item);
// Whether a listener's message of `bytes` bytes fits its pending bound; when it does
// not, counts it dropped (the caller frees it) and arranges the advisory. Under mu;
// takes the listener's queue's inboxMu (see admitHeld).
bool admitLocked(const std::shared_ptr<Event>& ev, size_t bytes);
// A listener's pending bound, its own or else its queue's `q`.
inline uint64_t mostPendingMsgs(const Event& ev, const Queue& q) {
  return ev.pendingMsgsLimit ? ev.pendingMsgsLimit.load() : q.pendingMsgsLimit.load();
}
inline uint64_t mostPendingBytes(const Event& ev, const Queue& q) {
  return ev.pendingBytesLimit ? ev.pendingBytesLimit.load() : q.pendingBytesLimit.load();
}
// What admitLocked checks, without mu and without counting a drop, for a listener of
// `q` (its queue): true when the message now counts as pending. The network client
// admits its listeners' messages here, with locked additions.
inline bool admitPending(Event& ev, const Queue& q, size_t bytes) {
  if (!ev.pendingMsgs.admit(1, mostPendingMsgs(ev, q))) return false;
  if (!ev.pendingBytes.admit(bytes, mostPendingBytes(ev, q))) {
    ev.pendingMsgs.takeBack(1);
    return false;
  }
  return true;
}
// The same, looking the queue up.
inline bool admitPending(Event& ev, size_t bytes) { return admitPending(ev, *ev.queue, bytes); }
// The same for an in-process listener of `q`, under q.inboxMu. Every admission of an
// in-process listener's messages is made under its queue's inboxMu (the hand-over's,
// and admitLocked's), so its counts of what was admitted change only there; a network
// listener's are counted with admitPending by the network client's threads, which take
// no inboxMu.
inline bool admitHeld(Event& ev, const Queue& q, size_t bytes) {
  if (!ev.pendingMsgs.fitsHeld(1, mostPendingMsgs(ev, q)) || !ev.pendingBytes.fitsHeld(bytes, mostPendingBytes(ev, q)))
    return false;
  ev.pendingMsgs.addHeld(1);
  ev.pendingBytes.addHeld(bytes);
  return true;
}
// Moves what senders handed over to the queue's inbox onto its items. Under mu; true
// when it moved anything.
bool collectLocked(Queue& q);
// A sender's hand-over of a listener's item to its queue, without mu.
enum class HandOver {
  Queued,    // taken
  Refused,   // the queue is gone: the item stays the caller's
  UnderMu,   // the queue belongs to a group: post it with postLocked instead
  Dropped,   // past the listener's pending bound (only when the hand-over admits)
};
// When a dispatcher waits for the item, appends its queue to `wake` (with room
// reserved): the caller takes mu and releases it, then notifies it.
// With `admit` (in-process listeners), the item is first admitted within its
// listener's pending bound there (admitHeld), and counts as pending unless the answer
// is Dropped; else the caller admitted it already.
// Throws std::bad_alloc, having taken nothing (the item counts as pending then).
HandOver handOver(Queue& q, const std::shared_ptr<Event>& ev, kovqvMsg* msg, ReturnBin* origin, size_t bytes,
                  std::vector<std::shared_ptr<Queue>>& wake, bool admit = false);
// Empties the inbox of a queue that is destroyed (no sender adds to it any more),
// allocating nothing.
Inbox takeInbox(Queue& q);
// Counts `n` messages of the listener dropped past its bound and arranges the
// advisory. Under mu.
void countDroppedLocked(const std::shared_ptr<Event>& ev, uint64_t n);
// Gives a network listener's subscription the listener's bound: while a callback runs
// on the client's delivery thread, what arrives waits there. Under mu.
void applyPendingLimitsLocked(const Event& ev);
// Takes an item that leaves its queue off its listener's pending count. Inline: a
// dispatcher taking a batch of many listeners' items settles each listener's count.
// Under mu, but for a network listener (Event::networkAdmits), whose refused
// hand-overs are taken off without it.
inline void unpendLocked(Event& ev, size_t bytes, uint64_t msgs = 1) {
  if (ev.networkAdmits) {
    ev.pendingMsgs.takeOff(msgs);
    ev.pendingBytes.takeOff(bytes);
  } else {
    ev.pendingMsgs.takeOffHeld(msgs);
    ev.pendingBytes.takeOffHeld(bytes);
  }
}
inline void unpendLocked(const Item& it) {
  if (it.msg && it.event) unpendLocked(*it.event, it.bytes);
}
// Counts a frame from the network of `transport` that could not be decoded. Takes mu.
void noteBadFrame(uint32_t transport);
void wakeForItemsLocked(Queue& q, bool* wakeLater = nullptr);
// Wakes one waiter of the queue: a caller of kovqvQueue_TimedDispatch if one waits,
// else the dispatcher thread that began to wait last. Taken by the caller after it
// held mu since the waiter counted itself (a waiter counts itself under mu and keeps
// mu until it waits), so the wake-up cannot come before the wait. Takes inboxMu.
void wakeOne(Queue& q);
// Wakes every waiter of the queue (it is going, or a thread of it is told to stop).
// Takes inboxMu.
void wakeAll(Queue& q);

// A listener's message from the network runs at once on the network client's thread
// that received it, rather than through the queue, when that thread would only hand it
// to the queue's one dispatcher thread, now idle, and wait for the next message: the
// queue is served by exactly one dispatcher thread and no group, nothing of it is
// queued or running, and `alone`, nothing waits behind the message on the client's
// side (else it is queued, so that the listener's pending bound applies). Callbacks of
// the queue still run one at a time and in order. Under mu (held on return); true when
// it ran the message, which it then took.
bool runBorrowedLocked(std::unique_lock<std::mutex>& lk, const std::shared_ptr<Event>& ev, kovqvMsg* msg,
                       ReturnBin* origin, bool alone);
// Wakes a dispatcher for each batch with items left unclaimed since the last look: its
// callbacks block or are slow, and the rest of the batch must not wait for them (a
// batch of quick callbacks is done long before). Likewise for a
// queue whose items wait while no batch was taken since the last look, with
// dispatchers asleep: those awake are held up in callbacks. The reactor calls it every
// kBatchWatchMs while helpedQueues is not 0. Under mu.
constexpr int kBatchWatchMs = 10;
void watchBatchesLocked();
// The final close waits for such callbacks, except the calling thread's own.
void awaitBorrowedLocked(std::unique_lock<std::mutex>& lk);

// Marks events orphaned whose queue or transport went away. Under mu; returns the
// network subscriptions to release outside it, appended to `subs` (room reserved
// there beforehand means no allocation).
std::vector<void*> orphanEventsLocked(const std::function<bool(const Event&)>& which,
                                      std::vector<void*> subs = {});

// Wakes the reactor after timers or descriptors changed. Safe under mu.
void wakeReactor();
// Enters the timer in Runtime::timers at its `due`; true when that is now the earliest
// deadline, which the reactor must be woken for. Under mu; may throw bad_alloc, with
// the timer left unarmed.
bool armTimerLocked(const std::shared_ptr<Event>& ev);
// Takes an armed timer's entry out of Runtime::timers. Under mu.
void disarmTimerLocked(Event& ev);
void startReactor();  // under lifeMu, not mu
void stopReactor();

// Runs the completion of an event or queue that became idle, outside mu: takes the
// lock as given (held) and returns with it held.
void finishEventLocked(std::unique_lock<std::mutex>& lk, const std::shared_ptr<Event>& ev);

struct CmMeta;
// The certified layer's send: `msg` goes out on `wireSubject` (its own send subject
// when null) carrying `meta`, which every delivered copy holds. The message stays the
// caller's.
kovqv_status sendWithMeta(uint32_t transport, const kovqvMsg* msg, const char* wireSubject, const CmMeta& meta);
// Queues `msg` for the listener `event` as though it had arrived for it, within its
// pending bound; takes the message either way. KOVQV_INVALID_EVENT when the listener
// is gone or delivers nothing more.
kovqv_status injectToListener(uint32_t event, kovqvMsg* msg);

// Network side, implemented with the network client (or refusing without it).
void releaseSubscriptions(const std::vector<void*>& subs);

}  // namespace kovqv_internal

#endif
