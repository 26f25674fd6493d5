#include "kovqvDaemon.h"
#include "kovqvMsgInternal.h"
#include "kovqvNats.h"
#include "kovqvRuntime.h"
#include "kovqvSubject.h"
#include "kovqvBarrier.h"
#include "kovqvMsgImpl.h"
#include "kovqvRedeliver.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>

using namespace kovqv_internal;

namespace {

std::string processTag() {
  // Inboxes must be unique across processes sharing a daemon, not only within one.
  static const std::string tag = [] {
    std::random_device rd;
    uint64_t v = (uint64_t{rd()} << 32) ^ rd();
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return std::string(buf);
  }();
  return tag;
}

std::string newInbox() {
  static std::atomic<uint64_t> counter{0};
  return std::string(kInboxPrefix) + processTag() + "." + std::to_string(++counter);
}

std::shared_ptr<TransportRec> findTransport(uint32_t id) {
  auto& ts = runtime().transports;
  auto it = ts.find(id);
  return it == ts.end() ? nullptr : it->second;
}

// What a thread's sends reuse from one send to the next; reached through a single
// thread-local lookup per send.
struct SendState {
  // The transport this thread last sent on, good while the runtime's transport epoch
  // is unchanged. Holding it keeps it alive while a concurrent destroy finishes; its
  // link then refuses the send as closed, as it would have without the cache.
  uint32_t transportId = 0;  // 0 is never a handle
  uint64_t epoch = 0;
  std::shared_ptr<TransportRec> transport;
  // Where the epoch is, found once: the runtime is never destroyed, and looking it up
  // for every send was a call.
  const std::atomic<uint64_t>* const transportEpoch = &runtime().transportEpoch;
  NatsScratch nats;
  // The listeners this thread found for a subject of a domain, good while the domain's
  // version is unchanged: a steady sender finds them without the domain's lock and
  // without moving their reference counts to and fro with the dispatchers. Kept
  // between sends, so a destroyed listener may stay allocated (it delivers nothing)
  // until the thread sends on that subject again or another subject takes its place.
  struct Route {
    const Domain* domain = nullptr;
    uint64_t version = 0;
    SubjectTree::MatchRef match;  // the listeners and each one's queue
    // Most subjects reach one listener: that one is kept here too, so that a sender
    // going round many subjects finds it on the lines of the subject it just compared
    // rather than through the match and its list, two more lines to fetch per message.
    size_t count = 0;  // match->targets.size()
    SubjectTree::Target sole{nullptr, nullptr};  // the only target when count is 1
    const SubjectTree::Target* targets() const { return count == 1 ? &sole : match->targets.data(); }
    void reset() {
      match.reset();
      sole = SubjectTree::Target{nullptr, nullptr};
      count = 0;
    }
  };
  // A send subject found valid, with its listeners: comparing is cheaper than checking
  // each token, and most senders send on a few subjects again and again, or go round
  // many in turn.
  struct Known {
    std::string subject;
    bool inbox = false;
    // The slot (of `known`, plus one) of the subject the thread sent on right after this
    // one last time; 0 when none is known. See foreseeNext.
    uint32_t next = 0;
    uint64_t key = 0;  // unique to this subject's stay in its slot; 0: the slot is empty
    Route route;
  };
  Known first;           // the only one until the thread sends on a second subject
  Known* cur = &first;   // the subject of the thread's last send
  // The inbox the thread sent on last (a reply, mostly to an inbox nobody sends on
  // again): kept apart, so that replies put none of the subjects it goes round out of
  // the table below, nor grow it with inboxes of requests long done.
  Known inbox;
  // Then slots by the subject's hash (see placeKnown), as many as the thread goes
  // round, within kMostKnown: subjects put out of their slots more often than there are
  // slots double the table.
  std::vector<Known> known;
  // A part of each slot's subject's hash, 0 for an empty slot: the four places of a
  // subject are looked at on one line, and only a slot whose part matches is compared.
  std::vector<uint32_t> tags;
  size_t evicted = 0;  // since the table last grew
  uint64_t lastKey = 0;
  Route uncached;      // for a subject the thread does not keep
  ReturnBin* origin = nullptr;  // the thread's return bin, once it sent in process
  std::vector<kovqvMsg*> copies;
  std::vector<kovqvMsg*> drop;
  // Queues whose dispatcher is woken once mu is released; held, since the items posted
  // there, which hold them too, may be gone by then.
  std::vector<std::shared_ptr<Queue>> wake;
  // Copies that could not be handed over without mu, and what becomes of them under it.
  struct Late {
    // Failed: admitted, but its hand-over ran out of memory (the send says so already).
    enum What { Post, Dropped, Refused, Failed } what;
    Item item;
  };
  std::vector<Late> late;
  // Delivered copies come back from the dispatchers; the next copies are made in them.
  struct Spares {
    std::vector<kovqvMsg*> msgs;
    ~Spares() {
      for (kovqvMsg* m : msgs) freeMsg(m);
    }
  } spares;
};

// Copies come back from the dispatchers in runs at least this long: a new message
// now and then costs less than meeting a dispatcher that gives back a few at a time on
// the bin's lock for every copy.
constexpr size_t kTakeBackAtLeast = 32;

// A message come back sits in the memory of the dispatcher that delivered it, or
// already out of every cache when the sender is far ahead: a copy into it waited for
// its own lines, then for its field list's, then for its fields' bytes, one after the
// other. The next copies' lines are asked for ahead, a step of the chain per send, so
// that each copy finds its message at hand. Lines are only asked for here; what is
// read to find the next step is the sender's own (a spare is nobody else's).
// A message of one field keeps it on its own lines, asked for already.
KOVQV_PREFETCH_HELPER void prefetchFieldList(const kovqvMsg* m) {
  if (m->fields.size() > 1) prefetchLines(m->fields.data(), 2);
}

// The most of a field's bytes asked for ahead, in lines: a kilobyte, which the copy
// compares (and writes where it changed) line after line; the hardware's own
// prefetching takes over in longer runs.
constexpr size_t kFieldBytesLines = 16;

// The bytes of the first fields, which sit together in the message's storage. Asked
// for as lines about to be written: the copy writes what changed since, and a line it
// only compares comes no dearer that way, the delivery that read it being over.
KOVQV_PREFETCH_HELPER void prefetchFieldBytes(const kovqvMsg* m) {
  const size_t n = std::min<size_t>(m->fields.size(), 3);
  for (size_t i = 0; i < n; ++i) {
    const Field& f = m->fields[i];
    if (f.name) __builtin_prefetch(f.name);
    if (fixedDataSize(f.type) == 0 && f.type != KOVQVMSG_MSG && f.data.buf && f.size != 0) {
      // The line of their first byte, those a line apart from it on, and the line of
      // their last.
      const char* const bytes = static_cast<const char*>(f.data.buf);
      const size_t span = std::min<size_t>(f.size, kFieldBytesLines * 64);
      prefetchForWrite(bytes);
      if (span > 64) prefetchLinesForWrite(bytes + 64, (span - 1) / 64);
      prefetchForWrite(bytes + span - 1);
    }
  }
}

// The lines of a message up to its subjects, short of the ownership mark's line.
constexpr int kSpareLines = 4;
static_assert(offsetof(__kovqvMsg, hasReplySubject) < kSpareLines * 64 &&
                  offsetof(__kovqvMsg, ownership) >= kSpareLines * 64,
              "the lines asked ahead for a message come back no longer end at its subjects");

// Nine sends ahead the message's own lines, six ahead its field list, three ahead the
// bytes: each step is given three sends to arrive before the next is read from it.
// With two, a steady send of a short message, which takes less than a fetch from the
// dispatcher's core, waited for the lines asked for two sends before.
KOVQV_PREFETCH_HELPER void prefetchSpares(const std::vector<kovqvMsg*>& spares) {
  const size_t n = spares.size();
  if (n >= 3) prefetchFieldBytes(spares[n - 3]);
  if (n >= 6) prefetchFieldList(spares[n - 6]);
  if (n >= 9) prefetchLines(spares[n - 9], kSpareLines);
}

// The steps of a send to one listener, inlined by force into the send: as calls, each
// paid for saving and restoring the registers it used, and together that came to a
// tenth of a steady send's instructions.
#define KOVQV_SEND_STEP inline __attribute__((always_inline))

// A copy of `msg` for a listener, made in a message come back from an earlier send
// when there is one. A new one is marked as a copy the library keeps (markKeptCopy),
// and keeps the mark through the copies made in it later (copyInto).
KOVQV_SEND_STEP kovqv_status copyForListener(SendState& st, const kovqvMsg* msg, kovqvMsg** out) {
  auto& spares = st.spares.msgs;
  if (spares.empty()) takeOwnReturned(spares, kTakeBackAtLeast);
  if (spares.empty()) {
    kovqv_status s = kovqvMsg_CreateCopy(msg, out);
    if (s == KOVQV_OK) markKeptCopy(*out);
    return s;
  }
  kovqvMsg* c = spares.back();
  spares.pop_back();
  prefetchSpares(spares);
  kovqv_status s = copyInto(msg, c, true);
  if (s != KOVQV_OK) {
    freeMsg(c);
    return s;
  }
  *out = c;
  return KOVQV_OK;
}

// The thread's send state, reached through a pointer of the initial-exec model: the
// state itself, which has a destructor, is of the general model, and every send paid
// for reaching it with calls into the dynamic linker.
__attribute__((tls_model("initial-exec"))) thread_local SendState* tlsSendState = nullptr;

__attribute__((noinline)) SendState& madeSendState() {
  struct Held {
    SendState state;
    ~Held() { tlsSendState = nullptr; }
  };
  thread_local Held held;
  tlsSendState = &held.state;
  return held.state;
}

inline SendState& sendState() {
  SendState* const state = tlsSendState;
  return state != nullptr ? *state : madeSendState();
}

// The transport of a send or request: from the thread's cache, else looked up under
// mu and remembered.
__attribute__((noinline)) kovqv_status lookUpSendTransport(SendState& st, uint32_t id, TransportRec** out) {
  Runtime& rt = runtime();
  std::shared_ptr<TransportRec> t;
  uint64_t epoch;
  {
    std::lock_guard<std::mutex> lk(rt.mu);
    if (!rt.open) return KOVQV_NOT_OPEN;
    t = findTransport(id);
    if (!t) return KOVQV_INVALID_TRANSPORT;
    epoch = rt.transportEpoch.load(std::memory_order_relaxed);
  }
  st.transportId = id;
  st.epoch = epoch;
  st.transport = std::move(t);
  *out = st.transport.get();
  return KOVQV_OK;
}

inline kovqv_status sendTransport(SendState& st, uint32_t id, TransportRec** out) {
  if (st.transportId == id && st.epoch == st.transportEpoch->load(std::memory_order_acquire)) {
    *out = st.transport.get();
    return KOVQV_OK;
  }
  return lookUpSendTransport(st, id, out);
}

// What a send found out about its message's subjects, so that nothing measures or
// checks them again further down.
struct Outgoing {
  std::string_view subject;
  bool inbox = false;          // the subject is an inbox: a reply
  uint64_t subjectKey = 0;     // SendState::Known::key of the subject
  const char* reply = nullptr; // null when there is none
  size_t replyLength = 0;
};

// Whether the first and the last sizeof(Word) bytes of two texts of length n are
// equal, which for n within [sizeof(Word), 2 * sizeof(Word)] covers all of them.
template <class Word>
inline bool sameEnds(const char* a, const char* b, size_t n) {
  Word a0, a1, b0, b1;
  std::memcpy(&a0, a, sizeof(Word));
  std::memcpy(&b0, b, sizeof(Word));
  std::memcpy(&a1, a + n - sizeof(Word), sizeof(Word));
  std::memcpy(&b1, b + n - sizeof(Word), sizeof(Word));
  return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// Whether two texts are equal; inline for the short subjects most senders use, where
// a call to memcmp cost more than the comparing.
inline bool sameText(std::string_view a, std::string_view b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  if (n > 16 || n < 4) return a == b;
  return n < 8 ? sameEnds<uint32_t>(a.data(), b.data(), n) : sameEnds<uint64_t>(a.data(), b.data(), n);
}

constexpr size_t kFirstKnown = 16;
constexpr size_t kMostKnown = 4096;

// The part of a subject's hash kept beside its slot; never 0, which marks an empty one.
inline uint32_t tagOf(size_t hash) { return static_cast<uint32_t>(hash >> 32) | 1u; }

// Where `subject` is kept among `slots` (a power of two of them, at least four): each
// subject has four places side by side. The one that holds it, else an empty one, else
// the one filled longest ago. Four rather than two: of a thousand subjects a thread
// went round, some eighty shared their two places with two others or more and lost
// their listeners on every round; with four places, a handful do.
size_t placeKnown(const std::vector<SendState::Known>& slots, const std::vector<uint32_t>& tags, size_t hash,
                  std::string_view subject) {
  const size_t at = hash & (slots.size() - 1) & ~size_t(3);
  const uint32_t tag = tagOf(hash);
  for (size_t i = at; i < at + 4; ++i)
    if (tags[i] == tag && sameText(slots[i].subject, subject)) return i;
  for (size_t i = at; i < at + 4; ++i)
    if (tags[i] == 0) return i;
  size_t oldest = at;
  for (size_t i = at + 1; i < at + 4; ++i)
    if (slots[i].key < slots[oldest].key) oldest = i;
  return oldest;
}

// Puts `k` in its place among `slots` unless that place holds another subject already.
void keepKnown(std::vector<SendState::Known>& slots, std::vector<uint32_t>& tags, SendState::Known&& k) {
  const size_t hash = std::hash<std::string_view>()(k.subject);
  const size_t to = placeKnown(slots, tags, hash, k.subject);
  if (tags[to] != 0) return;
  slots[to] = std::move(k);
  slots[to].next = 0;  // a slot of the old table
  tags[to] = tagOf(hash);
}

// Finds a send subject that is not the thread's last among those it knows, else
// checks it and keeps it, in place of the one in its slot.
__attribute__((noinline)) kovqv_status checkNewSubject(SendState& st, const kovqvMsg* msg, std::string_view sv) {
  if (sv.empty()) return KOVQV_INVALID_SUBJECT;  // an empty slot must not pass it
  SendState::Known* slot = &st.first;
  uint32_t* tag = nullptr;  // the slot's, when it is one of `known`
  size_t hash = 0;
  if (isInboxSubject(sv)) {
    if (st.inbox.key != 0 && sameText(st.inbox.subject, sv)) {
      st.cur = &st.inbox;  // back to the inbox it sent to before
      return KOVQV_OK;
    }
    slot = &st.inbox;
  } else if (st.known.empty() && st.first.key != 0 && st.first.subject == sv) {
    st.cur = &st.first;  // back from an inbox to the one subject it keeps
    return KOVQV_OK;
  } else if (!st.known.empty() || st.first.key != 0) {
    if (st.known.empty()) {
      // Both made before either is kept: a failed allocation leaves the thread as it was.
      std::vector<SendState::Known> slots(kFirstKnown);
      std::vector<uint32_t> tags(kFirstKnown, 0);
      keepKnown(slots, tags, std::move(st.first));
      st.known.swap(slots);
      st.tags.swap(tags);
      st.first = SendState::Known();
    }
    hash = std::hash<std::string_view>()(sv);
    size_t at = placeKnown(st.known, st.tags, hash, sv);
    if (st.tags[at] == tagOf(hash) && sameText(st.known[at].subject, sv)) {
      st.cur = &st.known[at];
      return KOVQV_OK;
    }
    if (st.tags[at] != 0 && ++st.evicted > st.known.size() && st.known.size() < kMostKnown) {
      // Going round more subjects than it keeps: room for twice as many.
      std::vector<SendState::Known> bigger(st.known.size() * 2);
      std::vector<uint32_t> biggerTags(bigger.size(), 0);
      for (size_t i = 0; i < st.known.size(); ++i)
        if (st.tags[i] != 0) keepKnown(bigger, biggerTags, std::move(st.known[i]));
      st.known.swap(bigger);
      st.tags.swap(biggerTags);
      st.evicted = 0;
      at = placeKnown(st.known, st.tags, hash, sv);
    }
    slot = &st.known[at];
    tag = &st.tags[at];
  }
  st.cur = &st.first;  // until the slot is filled: a failed check leaves cur on no half-filled slot
  if (!isValidSubject(sv, false)) return KOVQV_INVALID_SUBJECT;
  if (isAdvisorySubject(sv)) {
    setLastErrorDetail(std::string("subjects under \"_KOVQV.\" are the bus layer's own advisories; \"") +
                       msg->sendSubject + "\" cannot be sent");
    return KOVQV_INVALID_SUBJECT;
  }
  slot->key = 0;
  if (tag) *tag = 0;
  slot->route = SendState::Route();
  slot->next = 0;
  slot->subject.assign(sv);
  slot->inbox = isInboxSubject(sv);
  slot->key = ++st.lastKey;
  if (tag) *tag = tagOf(hash);
  st.cur = slot;
  return KOVQV_OK;
}

// A sender going round its subjects in the same order each time, as a publisher of
// many items' updates does, found each subject's slot and its listener's lines out of
// its caches by the time it came back to them, and waited for them one after the other
// on every send. Each slot notes the subject that followed it last time; a send asks
// for the lines of its expected successor (the slot, and the listener's lines the
// send reads and writes) and of the one after, a step ahead, so that a sender that
// keeps its order finds them at hand. Only lines are asked for: the slots are the
// thread's own, and a listener's lines are not read here. A sender in another order
// loses a few wasted requests.
//
// `prevAt` is the slot (plus one) of the subject sent on before, 0 when unknown.
inline void foreseeNext(SendState& st, size_t prevAt) {
  SendState::Known* base = st.known.data();
  const size_t n = st.known.size();
  SendState::Known* cur = st.cur;
  if (cur < base || cur >= base + n) return;
  const size_t at = static_cast<size_t>(cur - base);
  if (prevAt != 0 && prevAt <= n && prevAt - 1 != at) base[prevAt - 1].next = static_cast<uint32_t>(at) + 1;
  const uint32_t n1 = cur->next;
  if (n1 == 0 || n1 > n) return;
  // Its lines were asked for by the send before, as the successor's successor.
  const SendState::Known& next = base[n1 - 1];
  if (next.key != 0 && next.route.count == 1 && next.route.sole.event) {
    const char* ev = reinterpret_cast<const char*>(next.route.sole.event.get());
    __builtin_prefetch(ev);
    __builtin_prefetch(ev - 16);  // its reference count, made with it just ahead of it
    prefetchForWrite(&next.route.sole.event->pendingSlots[0]);
  }
  const uint32_t n2 = next.next;
  if (n2 == 0 || n2 > n) return;
  const char* after = reinterpret_cast<const char*>(&base[n2 - 1]);
  __builtin_prefetch(after);
  __builtin_prefetch(after + sizeof(SendState::Known) - 1);
  __builtin_prefetch(&st.tags[n2 - 1]);
}

// The slot of the subject that followed the thread's last one (see foreseeNext) last
// time, when `sv` is that subject again: a sender going round its subjects in the same
// order finds each one there, without hashing it and looking among its places. The
// slot that holds a subject is the only one that does, so this is the slot that
// checkNewSubject would find. Null otherwise.
inline SendState::Known* foreseenSlot(SendState& st, std::string_view sv) {
  SendState::Known* const base = st.known.data();
  const size_t n = st.known.size();
  if (sv.empty() || base == nullptr || st.cur < base || st.cur >= base + n) return nullptr;
  const uint32_t next = st.cur->next;
  if (next == 0 || next > n) return nullptr;
  SendState::Known& k = base[next - 1];
  return k.key != 0 && sameText(sv, k.subject) ? &k : nullptr;
}

// Makes `sv`, which is not the subject of the thread's last send, the current one.
__attribute__((noinline)) kovqv_status changeSubject(SendState& st, const kovqvMsg* msg, std::string_view sv) {
  if (SendState::Known* foreseen = foreseenSlot(st, sv)) {
    st.cur = foreseen;
    foreseeNext(st, 0);  // the last subject's successor is this one already
    return KOVQV_OK;
  }
  const SendState::Known* before = st.known.data();
  const size_t prevAt =
      before != nullptr && st.cur >= before && st.cur < before + st.known.size() ? st.cur - before + 1 : 0;
  kovqv_status s = checkNewSubject(st, msg, sv);
  if (s != KOVQV_OK) return s;
  // A table that grew holds its slots elsewhere.
  if (!st.known.empty()) foreseeNext(st, st.known.data() == before ? prevAt : 0);
  return KOVQV_OK;
}

inline kovqv_status checkOutgoing(SendState& st, const kovqvMsg* msg, Outgoing& out) {
  if (!msg) return KOVQV_INVALID_ARG;
  // Read from the message itself: its subjects know their lengths, and a subject with
  // a NUL inside fails the check rather than being cut short.
  if (!msg->hasSendSubject) return KOVQV_INVALID_SUBJECT;
  std::string_view sv(msg->sendSubject);
  if (sv.empty() || st.cur->key == 0 || !sameText(sv, st.cur->subject)) {
    kovqv_status s = changeSubject(st, msg, sv);
    if (s != KOVQV_OK) return s;
  }
  out.subject = sv;
  out.inbox = st.cur->inbox;
  out.subjectKey = st.cur->key;
  if (msg->hasReplySubject && !msg->replySubject.empty()) {
    out.replyLength = msg->replySubject.size();
    if (!isValidSubject(msg->replySubject, false)) return KOVQV_INVALID_SUBJECT;
    out.reply = msg->replySubject.c_str();
  }
  return KOVQV_OK;
}

// Ends a send: wakes the dispatchers its hand-overs call for, once mu is released, and
// frees the copies nobody took (`copies` from `handed` on, and those dropped or left
// over); empties the thread's vectors, so that no message outlives the send through
// them.
struct SendCleanup {
  SendState& st;
  size_t handed = 0;  // copies[0, handed) are posted or in drop
  ~SendCleanup() {
    for (auto& q : st.wake) wakeOne(*q);
    st.wake.clear();
    for (size_t i = handed; i < st.copies.size(); ++i) freeMsg(st.copies[i]);
    for (auto* m : st.drop) freeMsg(m);
    for (auto& l : st.late) freeMsg(l.item.msg);
    st.copies.clear();
    st.drop.clear();
    st.late.clear();
  }
};

// What the hand-overs without mu left to do under it (st.late): drops counted, copies
// posted to grouped queues, copies a gone queue refused (or a hand-over that ran out
// of memory left) taken off their listeners' counts and dropped. Returns `result`, or
// what went wrong here. Under mu.
kovqv_status settleLateLocked(SendState& st, uint32_t bytes, kovqv_status result) {
  Runtime& rt = runtime();
  for (SendState::Late& l : st.late) {
    Event& ev = *l.item.event;
    kovqvMsg* c = l.item.msg;
    l.item.msg = nullptr;
    if (l.what == SendState::Late::Dropped) {
      countDroppedLocked(l.item.event, 1);
      continue;
    }
    if (l.what == SendState::Late::Post && rt.open && !ev.dead && !ev.orphan) {
      const std::shared_ptr<Queue>& queue = ev.queue;
      bool wake = false;
      try {
        postLocked(*queue, Item{l.item.event, c, l.item.origin, l.item.bytes}, &wake);
        if (wake) st.wake.push_back(queue);  // room reserved: at most one per target
        continue;
      } catch (const std::bad_alloc&) {
        result = KOVQV_NO_MEMORY;
      }
    } else if (l.what != SendState::Late::Failed && !rt.open) {
      result = KOVQV_NOT_OPEN;
    }
    unpendLocked(ev, bytes);
    st.drop.push_back(c);  // room reserved: at most one per target
  }
  return result;
}

// Hands the copy `c` of a send over to the queue of `target`, or leaves it where the
// send settles it under mu (st.late) or frees it (st.drop): its listener is gone, is
// past its pending bound, or a hand-over ran out of memory (then KOVQV_NO_MEMORY: this
// listener misses the message, and the sender hears so). The caller has reserved room
// for one more in st.late, st.drop and st.wake.
KOVQV_SEND_STEP kovqv_status offerCopy(SendState& st, const SubjectTree::Target& target, kovqvMsg* c,
                                       ReturnBin* origin, uint32_t bytes) {
  Event* ev = target.event.get();
  if (ev->dead || ev->orphan) {
    st.drop.push_back(c);
    return KOVQV_OK;
  }
  Queue& q = *target.queue;
  // Admitted within the listener's bound under the queue's inboxMu; a grouped queue's
  // items are then posted under mu.
  HandOver h;
  try {
    h = handOver(q, target.event, c, origin, bytes, st.wake, true);
  } catch (const std::bad_alloc&) {
    // Admitted: taken off its count under mu, as a refused one is.
    st.late.push_back({SendState::Late::Failed, Item{target.event, c, origin, bytes}});
    return KOVQV_NO_MEMORY;
  }
  if (h == HandOver::Dropped) {
    st.drop.push_back(c);
    st.late.push_back({SendState::Late::Dropped, Item{target.event, nullptr, nullptr, 0}});
    return KOVQV_OK;
  }
  if (h != HandOver::Queued)
    st.late.push_back({h == HandOver::Refused ? SendState::Late::Refused : SendState::Late::Post,
                       Item{target.event, c, origin, bytes}});
  return KOVQV_OK;
}

// The send of a subject with one listener and no request waiting on it, as most are:
// what routeLocalFully does for each of several listeners, without gathering the copies
// first. `bytes` is the message's size, `origin` the thread's return bin.
KOVQV_SEND_STEP kovqv_status sendToSole(SendState& st, const SubjectTree::Target& target, const kovqvMsg* msg,
                                        uint32_t bytes, ReturnBin* origin) {
  // Room first, so that what follows the hand-over cannot fail.
  if (st.wake.capacity() == 0) st.wake.reserve(1);
  if (st.late.capacity() == 0) st.late.reserve(1);
  if (st.drop.capacity() == 0) st.drop.reserve(1);
  kovqvMsg* c = nullptr;
  kovqv_status s = copyForListener(st, msg, &c);
  if (s != KOVQV_OK) return s;
  s = offerCopy(st, target, c, origin, bytes);
  if (st.late.empty() && st.wake.empty()) {
    if (!st.drop.empty()) {
      SendCleanup freed{st};
    }
    return s;
  }
  SendCleanup done{st};
  std::unique_lock<std::mutex> lk(runtime().mu, std::defer_lock);
  lockBriefly(lk);
  return settleLateLocked(st, bytes, s);
}

// Delivers a copy to every matching listener of the domain, and to a request waiting
// on the subject. Copies are made without the lock; per sender and listener the
// order of sends is kept because one thread posts its copies in sending order.
//
// `subjectKey` is the SendState::Known::key of the subject when the thread keeps it,
// else 0: then the listeners are looked up afresh and not kept.
__attribute__((noinline)) kovqv_status routeLocalFully(SendState& st, const std::shared_ptr<Domain>& domain,
                                                      std::string_view subject, uint64_t subjectKey,
                                                      const kovqvMsg* msg, const CmMeta* meta) {
  // The thread's vectors, so a send allocates nothing but the copies; emptied again
  // before returning (also when an allocation fails on the way) so that no message
  // outlives the send through them.
  const bool kept = subjectKey != 0 && st.cur->key == subjectKey;
  SendState::Route& route = kept ? st.cur->route : st.uncached;
  auto& copies = st.copies;
  auto& drop = st.drop;
  std::shared_ptr<ReplySlot> slot;
  if (!kept || route.domain != domain.get() || route.version != domain->version.load(std::memory_order_acquire)) {
    route.domain = nullptr;  // until it is complete
    route.reset();
    std::lock_guard<std::mutex> lk(domain->routeMu);
    route.match = domain->listeners.match(subject);
    route.count = route.match->targets.size();
    if (route.count == 1) route.sole = route.match->targets.front();
    route.version = domain->version.load(std::memory_order_relaxed);
    if (kept) route.domain = domain.get();
  }
  if (domain->waiterCount.load(std::memory_order_acquire) != 0) {
    std::lock_guard<std::mutex> lk(domain->routeMu);
    auto w = domain->waiters.find(std::string(subject));
    if (w != domain->waiters.end()) slot = w->second;
  }
  // Not kept for another subject.
  struct Forget {
    SendState::Route& route;
    ~Forget() {
      if (!route.domain) route.reset();
    }
  } forget{route};
  const size_t count = route.count;
  const SubjectTree::Target* targets = route.targets();
  if (count == 0 && !slot) return KOVQV_OK;
  uint32_t bytes = 0;
  if (count != 0) {
    // Kept in the message from its last measuring until it changes; read inline, the
    // measuring call only when none is kept.
    bytes = knownSizeOf(*msg);
    if (bytes == 0) {
      kovqv_status s = encodedSize(*msg, &bytes);
      if (s != KOVQV_OK) return s;
    }
  }
  if (!st.origin) st.origin = ownReturnBin();
  ReturnBin* origin = st.origin;
  if (count == 1 && !slot && !meta) return sendToSole(st, targets[0], msg, bytes, origin);
  SendCleanup emptied{st};
  const size_t wanted = count + (slot ? 1 : 0);
  // Room first, so that handing the copies over below cannot fail half way. Looked at
  // here first: a call of reserve for every send cost more than the rest of the check.
  if (copies.capacity() < wanted) copies.reserve(wanted);
  if (drop.capacity() < wanted) drop.reserve(wanted);
  if (st.wake.capacity() < count) st.wake.reserve(count);
  for (size_t i = 0; i < wanted; ++i) {
    kovqvMsg* c = nullptr;
    kovqv_status s = copyForListener(st, msg, &c);
    copies.push_back(c);  // cannot fail: reserved; freed with the others if the copy failed
    if (s != KOVQV_OK) return s;
    if (meta) c->cm.reset(new CmMeta(*meta));
  }
  if (st.late.capacity() < count) st.late.reserve(count);
  kovqv_status result = KOVQV_OK;
  // Each copy goes into its listener's queue under that queue's own lock; mu only for
  // what that cannot do.
  for (size_t i = 0; i < count; ++i, emptied.handed = i) {
    const kovqv_status s = offerCopy(st, targets[i], copies[i], origin, bytes);
    if (s != KOVQV_OK) result = s;
  }
  if (st.late.empty() && st.wake.empty() && !slot) return result;
  {
    std::unique_lock<std::mutex> lk(runtime().mu, std::defer_lock);
    lockBriefly(lk);
    result = settleLateLocked(st, bytes, result);
    if (slot) {
      kovqvMsg* c = copies.back();
      emptied.handed = copies.size();
      if (!slot->reply && !slot->abandoned) {
        handToCaller(c);  // the requester's, whom nothing refuses its Destroy
        slot->reply = c;
        slot->cv.notify_all();
      } else {
        drop.push_back(c);
      }
    }
  }
  return result;
}

// The same, for the send of a steady sender: a subject it keeps, whose listeners it
// found unchanged since, one of them, no request waiting on it, a message measured
// since it last changed and a return bin taken. Checked inline, before any of the
// lookup's bookkeeping; anything else goes the whole way.
KOVQV_SEND_STEP kovqv_status routeLocal(SendState& st, const std::shared_ptr<Domain>& domain,
                                        std::string_view subject, uint64_t subjectKey, const kovqvMsg* msg,
                                        const CmMeta* meta = nullptr) {
  if (meta == nullptr && subjectKey != 0 && st.cur->key == subjectKey && st.origin != nullptr) {
    const SendState::Route& route = st.cur->route;
    const Domain* const d = domain.get();
    if (route.count == 1 && route.domain == d && route.version == d->version.load(std::memory_order_acquire) &&
        d->waiterCount.load(std::memory_order_acquire) == 0) {
      const uint32_t bytes = knownSizeOf(*msg);
      if (bytes != 0) return sendToSole(st, route.sole, msg, bytes, st.origin);
    }
  }
  return routeLocalFully(st, domain, subject, subjectKey, msg, meta);
}

#undef KOVQV_SEND_STEP

}  // namespace

namespace kovqv_internal {

kovqv_status sendWithMeta(uint32_t transport, const kovqvMsg* msg, const char* wireSubject, const CmMeta& meta) {
  SendState& st = sendState();
  Outgoing out;
  kovqv_status s = checkOutgoing(st, msg, out);
  if (s != KOVQV_OK) return s;
  NatsSubject subject{out.subject, out.inbox, out.subjectKey};
  if (wireSubject) subject = NatsSubject{wireSubject, isInboxSubject(wireSubject), 0};
  TransportRec* t = nullptr;
  if ((s = sendTransport(st, transport, &t)) != KOVQV_OK) return s;
  if (t->domain) return routeLocal(st, t->domain, subject.text, subject.key, msg, &meta);
  return natsSend(*t->link, st.nats, subject, msg, out.reply, out.replyLength, &meta);
}

kovqv_status injectToListener(uint32_t event, kovqvMsg* msg) {
  Runtime& rt = runtime();
  uint32_t bytes = 0;
  if (kovqvMsg_GetByteSize(msg, &bytes) != KOVQV_OK) bytes = 0;
  {
    std::lock_guard<std::mutex> lk(rt.mu);
    auto it = rt.events.find(event);
    if (rt.open && it != rt.events.end() && it->second->kind == EventKind::Listener) {
      const std::shared_ptr<Event>& ev = it->second;
      if (ev->dead || ev->orphan) {
        // gone for good: fall through to free
      } else if (!admitLocked(ev, bytes)) {
        freeMsg(msg);
        return KOVQV_LIMIT_REACHED;
      } else {
        postLocked(*ev->queue, Item{ev, msg, nullptr, bytes});
        return KOVQV_OK;
      }
    }
  }
  freeMsg(msg);
  return KOVQV_INVALID_EVENT;
}

}  // namespace kovqv_internal

extern "C" kovqv_status kovqvTransport_Create(kovqvTransport* transport, const char* service, const char* network,
                                              const char* daemon) try {
  clearLastErrorDetail();
  if (!transport) return KOVQV_INVALID_ARG;
  Runtime& rt = runtime();
  {
    std::lock_guard<std::mutex> lk(rt.mu);
    if (!rt.open) return KOVQV_NOT_OPEN;
  }
  DaemonAddress addr;
  kovqv_status s = parseDaemon(daemon, addr);
  if (s != KOVQV_OK) return s;
  const char* choice = std::getenv("KOVQV_TRANSPORT");
  bool inproc = addr.inproc || (choice && std::strcmp(choice, "inproc") == 0 && !addr.explicitNats);

  auto t = std::make_shared<TransportRec>();
  std::string svc = service ? service : "", net = network ? network : "";
  if (!inproc) {
    // Every service and network gets its own two leading tokens on the daemon.
    std::string prefix = "s" + subjectToken(svc) + ".n" + subjectToken(net) + ".";
    s = natsOpenLink(addr, prefix, t->link);
    if (s != KOVQV_OK) return s;
  }
  std::shared_ptr<NatsLink> orphanLink;
  try {
    std::lock_guard<std::mutex> lk(rt.mu);
    if (!rt.open) {
      orphanLink = t->link;
    } else {
      if (inproc) {
        std::string key = svc + std::string(1, '\0') + net;
        auto& weak = rt.domains[key];
        t->domain = weak.lock();
        if (!t->domain) {
          t->domain = std::make_shared<Domain>();
          t->domain->key = key;
          weak = t->domain;
        }
      }
      t->id = rt.newHandle();
      rt.transports[t->id] = t;
      if (t->domain) t->domain->users++;
      if (t->link) setLinkTransport(*t->link, t->id);
      *transport = t->id;
    }
  } catch (...) {
    if (t->link) closeLink(*t->link);  // a connection nobody could reach or close
    throw;
  }
  if (orphanLink) {
    closeLink(*orphanLink);
    return KOVQV_NOT_OPEN;
  }
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvTransport_SetDescription(kovqvTransport transport, const char* description) try {
  if (!description) return KOVQV_INVALID_ARG;
  std::lock_guard<std::mutex> lk(runtime().mu);
  if (!runtime().open) return KOVQV_NOT_OPEN;
  auto t = findTransport(transport);
  if (!t) return KOVQV_INVALID_TRANSPORT;
  t->description = description;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvTransport_Destroy(kovqvTransport transport) try {
  clearLastErrorDetail();
  Runtime& rt = runtime();
  std::shared_ptr<TransportRec> t;
  std::vector<void*> subs;
  {
    std::lock_guard<std::mutex> lk(rt.mu);
    if (!rt.open) return KOVQV_NOT_OPEN;
    if (transport == KOVQV_PROCESS_TRANSPORT) return KOVQV_NOT_PERMITTED;
    t = findTransport(transport);
    if (!t) return KOVQV_INVALID_TRANSPORT;
    subs.reserve(rt.events.size());  // room first: nothing below may fail half way
    rt.transports.erase(transport);
    rt.transportEpoch.fetch_add(1);
    subs = orphanEventsLocked(
        [transport](const Event& e) { return e.kind == EventKind::Listener && e.transport == transport; },
        std::move(subs));
    if (t->domain) {
      t->domain->users--;
      // Its requests end as they do over the network when the connection goes.
      std::lock_guard<std::mutex> route(t->domain->routeMu);
      for (auto& [inbox, slot] : t->domain->waiters)
        if (slot->transport == transport) {
          slot->abandoned = true;
          slot->cv.notify_all();
        }
    }
  }
  releaseSubscriptions(subs);
  return t->link ? closeLink(*t->link) : kovqv_status{KOVQV_OK};
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvTransport_CreateInbox(kovqvTransport transport, char* inbox, unsigned int limit) try {
  if (!inbox) return KOVQV_INVALID_ARG;
  {
    std::lock_guard<std::mutex> lk(runtime().mu);
    if (!runtime().open) return KOVQV_NOT_OPEN;
    if (!findTransport(transport)) return KOVQV_INVALID_TRANSPORT;
  }
  std::string name = newInbox();
  if (name.size() + 1 > limit) return KOVQV_BUFFER_TOO_SMALL;
  std::memcpy(inbox, name.c_str(), name.size() + 1);
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvTransport_Send(kovqvTransport transport, kovqvMsg* message) try {
  SendState& st = sendState();
  Outgoing out;
  kovqv_status s = checkOutgoing(st, message, out);
  if (s != KOVQV_OK) return s;
  TransportRec* t = nullptr;
  if ((s = sendTransport(st, transport, &t)) != KOVQV_OK) return s;
  if (t->domain) return routeLocal(st, t->domain, out.subject, out.subjectKey, message);
  return natsSend(*t->link, st.nats, NatsSubject{out.subject, out.inbox, out.subjectKey}, message, out.reply,
                  out.replyLength);
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvTransport_SendRequest(kovqvTransport transport, kovqvMsg* request, kovqvMsg** reply,
                                                   double seconds) try {
  if (!reply) return KOVQV_INVALID_ARG;
  SendState& st = sendState();
  Outgoing out;
  kovqv_status s = checkOutgoing(st, request, out);
  if (s != KOVQV_OK) return s;
  std::string_view subject = out.subject;
  if (seconds != seconds) return KOVQV_INVALID_ARG;
  Runtime& rt = runtime();
  TransportRec* cached = nullptr;
  if ((s = sendTransport(st, transport, &cached)) != KOVQV_OK) return s;
  // The wait below may outlast the thread's cache entry; hold the transport itself.
  std::shared_ptr<TransportRec> t = st.transport;
  *reply = nullptr;
  if (!t->domain) return natsRequest(*t->link, subject, request, reply, seconds);

  // The private inbox goes on a copy: the caller's message keeps its own reply subject.
  std::string inbox = newInbox();
  struct Owned {
    kovqvMsg* msg = nullptr;
    ~Owned() { freeMsg(msg); }
  } wire;
  if ((s = kovqvMsg_CreateCopy(request, &wire.msg)) != KOVQV_OK) return s;
  if ((s = kovqvMsg_SetReplySubject(wire.msg, inbox.c_str())) != KOVQV_OK) return s;
  auto slot = std::make_shared<ReplySlot>();
  slot->transport = transport;
  {
    std::lock_guard<std::mutex> lk(rt.mu);
    // Destroyed (or closed) since it was looked up: nobody would end the wait.
    if (!rt.open || !findTransport(transport)) return KOVQV_CLOSED;
    std::lock_guard<std::mutex> route(t->domain->routeMu);
    t->domain->waiters[inbox] = slot;
    t->domain->waiterCount.store(t->domain->waiters.size(), std::memory_order_release);
  }
  // From here the waiter's record goes again however the request ends.
  struct Unwait {
    Domain& domain;
    const std::string& inbox;
    ~Unwait() {
      std::lock_guard<std::mutex> route(domain.routeMu);
      domain.waiters.erase(inbox);
      domain.waiterCount.store(domain.waiters.size(), std::memory_order_release);
    }
  } unwait{*t->domain, inbox};
  s = routeLocal(st, t->domain, subject, out.subjectKey, wire.msg);
  std::unique_lock<std::mutex> lk(rt.mu);
  if (s == KOVQV_OK) {
    auto ready = [&] { return slot->reply || slot->abandoned; };
    if (seconds < 0)
      slot->cv.wait(lk, ready);
    else
      slot->cv.wait_for(lk, std::chrono::duration<double>(std::min(seconds, 1e7)), ready);
  }
  kovqvMsg* got = slot->reply;
  bool abandoned = slot->abandoned;
  slot->reply = nullptr;
  slot->abandoned = true;  // a sender that found the slot before it goes drops its reply
  lk.unlock();
  if (s != KOVQV_OK) {
    freeMsg(got);
    return s;
  }
  if (got) {
    *reply = got;
    return KOVQV_OK;
  }
  return abandoned ? kovqv_status{KOVQV_CLOSED} : kovqv_status{KOVQV_TIMEOUT};
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvInternal_Flush(kovqvTransport transport, double seconds) try {
  clearLastErrorDetail();
  if (!(seconds >= 0)) return KOVQV_INVALID_ARG;
  std::shared_ptr<TransportRec> t;
  {
    Runtime& rt = runtime();
    std::lock_guard<std::mutex> lk(rt.mu);
    if (!rt.open) return KOVQV_NOT_OPEN;
    t = findTransport(transport);
  }
  if (!t) return KOVQV_INVALID_TRANSPORT;
  // In process a send has reached its listeners' queues when it returns.
  return t->link ? natsFlush(*t->link, seconds) : kovqv_status{KOVQV_OK};
} catch (...) {
  return kovqv_internal::exceptionStatus();
}
