/*
 * Implements both ends of certified delivery over plain listeners, plain sends and one timer per
 * transport. When sending, a message is numbered, kept in its subject's pending map while
 * listeners are registered, recorded in the ledger and sent; confirmations arriving as control
 * messages release it, and the timer's sweep sends it again until then. When receiving, onData
 * puts messages in order per sender, epoch and subject, runs the callback and queues confirmations
 * for the timer to flush. A transport's state is guarded by its own mu, which is not held while
 * user callbacks run. Distributed-queue members share the handles and branch off to the dq
 * functions.
 */
#include "kovqvCm.h"

#include "kovqvCmq.h"

#include "kovqvBarrier.h"
#include "kovqvMsgImpl.h"
#include "kovqvMsgInternal.h"
#include "kovqvRedeliver.h"
#include "kovqvSubject.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

namespace kovqv_internal {

namespace {

// Ledger record kinds.
enum RecOp : uint8_t {
  kRecSent = 1,        // {subject, seq, expiry, msg, reply?}: kept for its listeners
  kRecConfirm = 2,     // {subject, name, seqs}
  kRecRegister = 3,    // {subject, name, ctl, last}
  kRecUnregister = 4,  // {subject, name}
  kRecSeq = 5,         // {subject, seq}: sent, kept for nobody
  kRecEpoch = 6,       // {epoch}
};

// With ten ticks to a sweep, confirmations go out about every 20 ms, while resends, expiries and
// registration retries are looked at about every 200 ms.
constexpr auto kTick = std::chrono::milliseconds(20);
constexpr int kTicksPerSweep = 10;  // resends, expiries and registration retries
// Once one sender's subject has this many confirmations waiting, they go out at once instead of
// with the next tick.
constexpr size_t kConfirmBatch = 64;
constexpr size_t kResendPerSweep = 1024;
// The wait between resends to a silent listener doubles from 1 s: 2, 4, then 8 s and no more,
// until a registration or a new confirmation sets it back to 1 s.
constexpr auto kMaxBackoff = std::chrono::seconds(8);
constexpr int kRegisterTries = 5;
// How many single sequences above a gap a listener remembers per sender before markDelivered folds
// them into one number.
constexpr size_t kDeliveredKept = 4096;

// The certified transports and listeners. Never destroyed: a dispatcher thread of
// a transport the program did not destroy may still look here while the process exits.
struct Registry {
  // Guards the maps below. It may be taken while a transport's mu is held, as
  // kovqvcmEvent_CreateListener does, so a transport's mu must not be taken while holding this
  // one.
  std::mutex mu;
  // The shared pointer findCm hands out keeps a transport usable for a call under way after
  // kovqvcmTransport_Destroy has removed it here. Such a call must therefore test `destroyed` once
  // it holds the transport's mu.
  std::map<uint32_t, std::shared_ptr<CmTransport>> cms;
  std::map<uint32_t, std::shared_ptr<CmListener>> listeners;
  // Listeners destroyed whose completion has not run yet.
  std::map<CmListener*, std::shared_ptr<CmListener>> dying;
};

Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

// Expiries are in this clock because they are written to the ledger and compared again by a later
// process.
double wallNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Used for epochs, among others. 0 is left out because startCm and replay read an epoch of 0 as
// none given.
uint64_t randomU64() {
  std::random_device rd;
  uint64_t v = (uint64_t{rd()} << 32) ^ rd();
  return v ? v : 1;
}

kovqv_status note(kovqv_status s, const std::string& detail) {
  setLastErrorDetail(detail);
  return s;
}

// Also true when the subject has no listener at all, which is how the last listener's going
// empties the pending map.
bool confirmedByAll(const CmSubject& s, uint64_t seq) {
  for (auto& [name, l] : s.listeners)
    if (!l.confirmed(seq)) return false;
  return true;
}

// Folds confirmations that have become contiguous into lastConfirmed: with 4 and {5, 6, 9} it
// becomes 6 and {9} remains. Entries at or below lastConfirmed are dropped, and the maximum keeps
// them from moving it back.
void settle(CmListenerRec& l) {
  while (!l.confirmedAbove.empty() && *l.confirmedAbove.begin() <= l.lastConfirmed + 1) {
    l.lastConfirmed = std::max(l.lastConfirmed, *l.confirmedAbove.begin());
    l.confirmedAbove.erase(l.confirmedAbove.begin());
  }
}

// A sequence already confirmed changes nothing, so repeated confirmations and replayed records may
// pass through here freely.
void confirmSeq(CmListenerRec& l, uint64_t seq) {
  if (l.confirmed(seq)) return;
  l.confirmedAbove.insert(seq);
  settle(l);
}

// Drops what every listener has confirmed (and everything, when none is left). Below
// the oldest message still kept nothing is awaited from anyone (it was confirmed, its
// time ran out, or it was sent before the listener registered), so each listener's
// confirmations count from there: out-of-order ones above a gap that will never close
// would otherwise pile up.
void releaseConfirmedLocked(CmSubject& s) {
  for (auto it = s.pending.begin(); it != s.pending.end();) {
    if (confirmedByAll(s, it->first)) {
      freeMsg(it->second.msg);
      it = s.pending.erase(it);
    } else {
      ++it;
    }
  }
  // With lastSent 10 and messages 7 and 9 kept, the floor is 6: a listener at 3 with {5, 8} above
  // moves to 6 and keeps {8}. With nothing kept the floor is 10. A listener already at or past the
  // floor stays where it is.
  const uint64_t floor = s.pending.empty() ? s.lastSent : s.pending.begin()->first - 1;
  for (auto& [name, l] : s.listeners) {
    if (l.lastConfirmed >= floor) continue;
    l.lastConfirmed = floor;
    l.confirmedAbove.erase(l.confirmedAbove.begin(), l.confirmedAbove.upper_bound(floor));
    settle(l);
  }
}

// Starts a ledger record or, through controlMsg, a control message; both carry their kind and
// subject under the same names. Results are not tested here or where fields are added: a ledger
// record has to pass complete() before it is written.
kovqvMsg* record(uint8_t op, const std::string& subject) {
  kovqvMsg* r = nullptr;
  kovqvMsg_Create(&r);
  kovqvMsg_AddU8Ex(r, "op", op, 0);
  if (!subject.empty()) kovqvMsg_AddStringEx(r, "subject", subject.c_str(), 0);
  return r;
}

struct MsgOwner {
  kovqvMsg* m;
  ~MsgOwner() { freeMsg(m); }
};

// Whether a record holds every field its kind needs: one that lost a field to a failed
// allocation is never written, as it would take its state away on replay.
bool complete(const kovqvMsg* r) {
  uint8_t op = 0;
  if (!r || kovqvMsg_GetU8Ex(r, "op", &op, 0) != KOVQV_OK) return false;
  auto has = [r](const char* name) {
    kovqvMsgField f;
    return kovqvMsg_GetFieldEx(r, name, &f, 0) == KOVQV_OK;
  };
  // The epoch belongs to the whole transport, so its record is the one kind without a subject.
  if (op == kRecEpoch) return has("epoch");
  if (!has("subject")) return false;
  switch (op) {
    case kRecSent: return has("seq") && has("expiry") && has("msg");
    case kRecConfirm: return has("name") && has("seqs");
    case kRecRegister: return has("name") && has("ctl") && has("last");
    case kRecUnregister: return has("name");
    case kRecSeq: return has("seq");
    default: return false;
  }
}

// Takes the record over whatever the result, so callers must not free it. Callers that go on after
// a failure decide for themselves what that means for the state in memory.
kovqv_status appendLocked(CmTransport& cm, kovqvMsg* rec) {
  MsgOwner own{rec};
  if (!complete(rec)) return KOVQV_NO_MEMORY;
  return cm.ledger.append(rec);
}

// The subject and reply subject are written as fields of their own, and replay sets both again on
// the copy it makes of the nested message. The expiry is a point in time, not a duration; 0 means
// no limit.
kovqvMsg* sentRecord(const std::string& subject, uint64_t seq, const CmPending& p) {
  kovqvMsg* r = record(kRecSent, subject);
  kovqvMsg_AddU64Ex(r, "seq", seq, 0);
  kovqvMsg_AddF64Ex(r, "expiry", p.expiry, 0);
  kovqvMsg_AddMsgEx(r, "msg", p.msg, 0);
  const char* reply = nullptr;
  if (kovqvMsg_GetReplySubject(p.msg, &reply) == KOVQV_OK && reply) kovqvMsg_AddStringEx(r, "reply", reply, 0);
  return r;
}

// "last" tells only the unbroken run of confirmations; those above a gap need a confirm record of
// their own, as stateRecordsLocked writes.
kovqvMsg* registerRecord(const std::string& subject, const std::string& name, const CmListenerRec& l) {
  kovqvMsg* r = record(kRecRegister, subject);
  kovqvMsg_AddStringEx(r, "name", name.c_str(), 0);
  kovqvMsg_AddStringEx(r, "ctl", l.ctl.c_str(), 0);
  kovqvMsg_AddU64Ex(r, "last", l.lastConfirmed, 0);
  return r;
}

struct Records {
  std::vector<kovqvMsg*> v;
  ~Records() {
    for (kovqvMsg* m : v) freeMsg(m);
  }
};

// The whole state as records, for a rewrite of the ledger. Each record is owned by
// `out` from the moment it exists (room was made first), so a failure leaks none.
void stateRecordsLocked(const CmTransport& cm, Records& out) {
  // One record for the epoch, one per subject for its last sequence, up to two per listener and
  // one per kept message: a single subject with two listeners and three messages reserves 1 + 1 +
  // 4 + 3 = 9.
  size_t n = 1;
  for (auto& [subject, s] : cm.subjects) n += 1 + 2 * s.listeners.size() + s.pending.size();
  out.v.reserve(n);
  auto own = [&](kovqvMsg* m) {
    out.v.push_back(m);
    return m;
  };
  kovqvMsg_AddU64Ex(own(record(kRecEpoch, "")), "epoch", cm.epoch, 0);
  for (auto& [subject, s] : cm.subjects) {
    kovqvMsg_AddU64Ex(own(record(kRecSeq, subject)), "seq", s.lastSent, 0);
    // A listener's registration must come before its confirmations, as replay ignores a
    // confirmation for a listener it does not know yet.
    for (auto& [name, l] : s.listeners) {
      own(registerRecord(subject, name, l));
      if (!l.confirmedAbove.empty()) {
        kovqvMsg* c = own(record(kRecConfirm, subject));
        kovqvMsg_AddStringEx(c, "name", name.c_str(), 0);
        addSeqs(c, "seqs", std::vector<uint64_t>(l.confirmedAbove.begin(), l.confirmedAbove.end()));
      }
    }
    for (auto& [seq, p] : s.pending) own(sentRecord(subject, seq, p));
  }
}

// Replaces the ledger's history by the present state: at start, once the old records are replayed,
// and later whenever the ledger asks for it.
kovqv_status rewriteLocked(CmTransport& cm) {
  Records recs;
  stateRecordsLocked(cm, recs);
  for (const kovqvMsg* r : recs.v)
    if (!complete(r)) return KOVQV_NO_MEMORY;  // the file as it is stays
  return cm.ledger.rewrite(recs.v);
}

void maybeCompactLocked(CmTransport& cm) {
  if (cm.ledger.wantsRewrite()) rewriteLocked(cm);
}

// Restores the state the ledger's records describe.
void replay(CmTransport& cm, const std::vector<kovqvMsg*>& recs) {
  // Records are applied in file order; one without a kind, with an unusable subject or of an
  // unknown kind is passed over. Messages are released only at the end, after the last record.
  for (kovqvMsg* r : recs) {
    uint8_t op = 0;
    if (kovqvMsg_GetU8Ex(r, "op", &op, 0) != KOVQV_OK) continue;
    if (op == kRecEpoch) {
      uint64_t e = msgU64(r, "epoch");
      if (e) cm.epoch = e;
      continue;
    }
    std::string subject = msgString(r, "subject");
    if (!isValidSubject(subject, false)) continue;
    CmSubject& s = cm.subjects[subject];
    std::string name = msgString(r, "name");
    switch (op) {
      case kRecSeq:
        // The maximum makes the result independent of record order: after 10 here, a kept message
        // 7 leaves lastSent at 10, so no number is given out twice.
        s.lastSent = std::max(s.lastSent, msgU64(r, "seq"));
        break;
      case kRecSent: {
        uint64_t seq = msgU64(r, "seq");
        kovqvMsg* body = nullptr;
        kovqvMsg* copy = nullptr;
        // The body is copied because startCm frees the records after the replay. A record with
        // sequence 0 or without a readable body is left out.
        if (!seq || kovqvMsg_GetMsgEx(r, "msg", &body, 0) != KOVQV_OK || kovqvMsg_CreateCopy(body, &copy) != KOVQV_OK)
          break;
        s.lastSent = std::max(s.lastSent, seq);
        kovqvMsg_SetSendSubject(copy, subject.c_str());
        std::string reply = msgString(r, "reply");
        if (!reply.empty() && isValidSubject(reply, false)) kovqvMsg_SetReplySubject(copy, reply.c_str());
        CmPending p;
        p.msg = copy;
        kovqvMsg_GetByteSize(copy, &p.size);
        kovqvMsg_GetF64Ex(r, "expiry", &p.expiry, 0);
        // A sequence recorded twice keeps the later copy; the earlier one is freed before its
        // entry is overwritten.
        auto old = s.pending.find(seq);
        if (old != s.pending.end()) freeMsg(old->second.msg);
        s.pending[seq] = p;
        break;
      }
      case kRecRegister: {
        if (name.empty()) break;
        CmListenerRec& l = s.listeners[name];
        std::string ctl = msgString(r, "ctl");
        // An unusable control subject is replaced by the one derived from the listener's name, so
        // the listener can still be reached.
        l.ctl = isValidSubject(ctl, false) ? ctl : cmControlSubject(name);
        l.lastConfirmed = std::max(l.lastConfirmed, msgU64(r, "last"));
        break;
      }
      case kRecConfirm: {
        auto it = s.listeners.find(name);
        if (it == s.listeners.end()) break;
        for (uint64_t q : msgSeqs(r, "seqs")) confirmSeq(it->second, q);
        break;
      }
      case kRecUnregister:
        s.listeners.erase(name);
        break;
      default:
        break;
    }
  }
  // Only now may messages be released: while the listeners had not been read yet, each kept
  // message would have counted as confirmed by all. Those whose time limit passed while the ledger
  // was not in use go first.
  double now = wallNow();
  for (auto& [subject, s] : cm.subjects) {
    for (auto it = s.pending.begin(); it != s.pending.end();) {
      if (it->second.expiry > 0 && it->second.expiry <= now) {
        freeMsg(it->second.msg);
        it = s.pending.erase(it);
      } else {
        ++it;
      }
    }
    releaseConfirmedLocked(s);
  }
}

// `subject` is given for a resend alone: that travels on the listener's control subject and has to
// carry the data subject along. A first send goes out on the data subject itself and leaves it
// empty.
CmMeta metaOf(const CmTransport& cm, uint64_t seq, const std::string& subject = std::string()) {
  CmMeta m;
  m.sender = cm.name;
  m.epoch = cm.epoch;
  m.seq = seq;
  m.subject = subject;
  return m;
}

// Sends a listener what it has not confirmed and is old enough to be missing, at most
// kResendPerSweep messages; all of it with `all`.
void resendLocked(CmTransport& cm, const std::string& subject, CmSubject& s, CmListenerRec& l, Clock::time_point now,
                  bool all) {
  // `all` lifts the age test, not the cap. Each pass starts at the oldest message the listener has
  // not confirmed, so what lies beyond the cap gets its turn once earlier ones are confirmed or
  // expire.
  size_t n = 0;
  for (auto& [seq, p] : s.pending) {
    if (l.confirmed(seq)) continue;
    // A message younger than the backoff may still be on its way, or its confirmation may be; with
    // a backoff of 2 s, one sent 1 s ago is left alone.
    if (!all && p.sentAt + l.backoff > now) continue;
    sendWithMeta(cm.transport, p.msg, l.ctl.c_str(), metaOf(cm, seq, subject));
    if (++n >= kResendPerSweep) break;
  }
  if (n > 0 && !all) l.backoff = std::min<Clock::duration>(l.backoff * 2, kMaxBackoff);
}

}  // namespace

// Sends one control message per sender, epoch and subject. If it is lost, the sender sends the
// messages again and onDataStep, unless confirmation is explicit, queues their confirmations anew.
void flushConfirmsLocked(CmTransport& cm) {
  for (auto& [key, seqs] : cm.confirms) {
    if (seqs.empty()) continue;
    const auto& [sender, epoch, subject] = key;
    kovqvMsg* c = controlMsg(kOpConfirm, subject);
    kovqvMsg_AddStringEx(c, "name", cm.name.c_str(), 0);
    kovqvMsg_AddU64Ex(c, "epoch", epoch, 0);
    addSeqs(c, "seqs", seqs);
    kovqvMsg_SetSendSubject(c, cmControlSubject(sender).c_str());
    sendControl(cm.transport, c);
    // Emptied as soon as it is sent, so that if building a later message throws, the next flush
    // does not send this one again.
    seqs.clear();
  }
  cm.confirms.clear();
}

void queueConfirmLocked(CmTransport& cm, const std::string& sender, uint64_t epoch, const std::string& subject,
                        uint64_t seq) {
  auto& v = cm.confirms[std::make_tuple(sender, epoch, subject)];
  v.push_back(seq);
  if (v.size() >= kConfirmBatch) flushConfirmsLocked(cm);
}

// Registers (or renews) a listener of a subject and tells it what is coming: the
// sequences kept for it and the next one to be sent.
void registerLocked(CmTransport& cm, const std::string& subject, CmSubject& s, const std::string& name,
                    const std::string& ctl, uint64_t first, bool old) {
  auto it = s.listeners.find(name);
  if (it == s.listeners.end()) {
    CmListenerRec l;
    // Applies to a listener not known yet. With `old` it starts at 0, so everything still kept is
    // owed to it; with `first` 8 it starts at 7, so 8 and later are; with neither it starts at
    // lastSent and is owed only what is sent from now on. A known listener keeps its
    // confirmations.
    l.lastConfirmed = old ? 0 : first ? first - 1 : s.lastSent;
    it = s.listeners.emplace(name, l).first;
  }
  CmListenerRec& l = it->second;
  // A renewal under the same control subject adds no ledger record, so repeated registrations do
  // not make the file grow. When the record cannot be written, the registration goes on in memory
  // and the failure is printed.
  bool changed = l.ctl != ctl;
  l.ctl = ctl;
  l.backoff = std::chrono::seconds(1);
  if (changed) {
    kovqv_status st = appendLocked(cm, registerRecord(subject, name, l));
    if (st != KOVQV_OK) std::fprintf(stderr, "kovqv: %s\n", kovqv_GetLastErrorDetail());
  }
  // Tells the listener where the gaps are: with lastSent 10 and 7 and 9 unconfirmed, it learns
  // next 11 and {7, 9}, and so that 8 is not kept for it. This answer goes out before the resends,
  // so the listener can place them.
  std::vector<uint64_t> seqs;
  for (auto& [seq, p] : s.pending)
    if (!l.confirmed(seq)) seqs.push_back(seq);
  kovqvMsg* r = controlMsg(kOpRegistered, subject);
  kovqvMsg_AddStringEx(r, "sender", cm.name.c_str(), 0);
  kovqvMsg_AddU64Ex(r, "epoch", cm.epoch, 0);
  kovqvMsg_AddU64Ex(r, "next", s.lastSent + 1, 0);
  kovqvMsg_AddU64Ex(r, "last", l.lastConfirmed, 0);
  addSeqs(r, "seqs", seqs);
  kovqvMsg_SetSendSubject(r, ctl.c_str());
  sendControl(cm.transport, r);
  resendLocked(cm, subject, s, l, Clock::now(), true);
}

// ---- Listener side ----------------------------------------------------------------

bool isDelivered(const CmSenderState& st, uint64_t seq) {
  // Every sequence up to `delivered` counts as delivered, and above it the single ones in
  // deliveredAbove: with 6 and {8}, both 7 and 9 are still open.
  return seq <= st.delivered || st.deliveredAbove.count(seq) != 0;
}

// The lowest sequence that may still come; a message has its turn when its number is not above
// this. With {9} expected and next 11 it is 9, with nothing expected it is 11.
uint64_t minMissing(const CmSenderState& st) {
  return st.expected.empty() ? st.next : std::min(*st.expected.begin(), st.next);
}

void markDelivered(CmSenderState& st, uint64_t seq) {
  st.expected.erase(seq);
  if (seq >= st.next) st.next = seq + 1;
  st.deliveredAbove.insert(seq);
  // The same folding as in settle: 6 with {7, 8, 10} becomes 8 with {10}.
  while (!st.deliveredAbove.empty() && *st.deliveredAbove.begin() <= st.delivered + 1) {
    st.delivered = std::max(st.delivered, *st.deliveredAbove.begin());
    st.deliveredAbove.erase(st.deliveredAbove.begin());
  }
  if (st.deliveredAbove.size() > kDeliveredKept) {
    // Below what is still awaited nothing more comes: forget the single ones there.
    uint64_t floor = minMissing(st) - 1;
    // With next 5001 and nothing expected, the floor is 5000: `delivered` moves there and the
    // single ones up to it are forgotten. The maximum keeps `delivered` from moving back.
    st.delivered = std::max(st.delivered, floor);
    st.deliveredAbove.erase(st.deliveredAbove.begin(), st.deliveredAbove.upper_bound(floor));
  }
}

namespace {

// Asks a sender to register this transport's name for the subject. "first" is the lowest sequence
// seen so far, from which the sender counts if the name is new to it, and a retry sends the value
// as it is by then. `asked` and `tries` are what sweepLocked goes by for its retries.
void sendRegisterLocked(CmTransport& cm, const CmListener& l, const std::string& sender, uint64_t epoch,
                        const std::string& subject, CmSenderState& st) {
  kovqvMsg* r = controlMsg(kOpRegister, subject);
  kovqvMsg_AddStringEx(r, "name", cm.name.c_str(), 0);
  kovqvMsg_AddStringEx(r, "ctl", cm.ctl.c_str(), 0);
  kovqvMsg_AddU64Ex(r, "first", st.firstSeen, 0);
  kovqvMsg_AddU64Ex(r, "epoch", epoch, 0);
  kovqvMsg_AddU8Ex(r, "old", cm.requestOld ? 1 : 0, 0);
  kovqvMsg_SetSendSubject(r, cmControlSubject(sender).c_str());
  sendControl(cm.transport, r);
  st.asked = Clock::now();
  st.tries++;
  (void)l;
}

// Hands held messages back to the listener's queue, in order, once its state can
// place them.
void requeueHeldLocked(CmListener& l, CmSenderState& st) {
  // The messages go through the listener's queue again instead of straight to the callback,
  // because this runs on the transport's control thread while callbacks belong to whoever
  // dispatches the listener's queue. onDataStep then puts them in order.
  for (auto& [seq, m] : st.held) injectToListener(l.event, m);
  st.held.clear();
}

// Runs the user's callback on a message the library owns (a held copy, or one being
// dispatched), then confirms it unless confirmation is explicit.
void deliverOne(const std::shared_ptr<CmTransport>& cm, CmListener& l, kovqvEvent ev, kovqvMsg* m, bool held) {
  // Copied before the callback, which may detach the message and destroy it, so that nothing reads
  // the message's metadata afterwards. Call this without the transport's mu: it is taken below,
  // and the callback may call functions that take it.
  const CmMeta meta = *m->cm;
  std::string subject = m->sendSubject;
  if (held) markLibraryOwned(m);
  l.callback(ev, m, l.closure);
  if (held && !releaseLibraryOwnership(m)) freeMsg(m);
  // Read after the callback, so a callback that switches to explicit confirmation already does so
  // for the message in hand.
  if (!l.explicitConfirm.load()) {
    std::lock_guard<std::mutex> lk(cm->mu);
    queueConfirmLocked(*cm, meta.sender, meta.epoch, subject, meta.seq);
  }
}

// Delivers held messages whose turn has come, one thread at a time per listener.
void drain(const std::shared_ptr<CmTransport>& cm, CmListener& l, std::unique_lock<std::mutex>& lk) {
  // Each round picks one message and then scans afresh, because the lock is released around the
  // callback and senders and held messages may change meanwhile. Senders that have not answered
  // yet are skipped; their messages stay held.
  while (true) {
    kovqvMsg* next = nullptr;
    for (auto& [key, st] : l.senders) {
      if (!st.registered) continue;
      while (!st.held.empty() && isDelivered(st, st.held.begin()->first)) {
        freeMsg(st.held.begin()->second);
        st.held.erase(st.held.begin());
      }
      if (st.held.empty()) continue;
      auto h = st.held.begin();
      // With {7, 9} expected, a held 9 waits until 7 is marked delivered; then 9 is the lowest
      // still missing and goes out.
      if (h->first <= minMissing(st)) {
        next = h->second;
        markDelivered(st, h->first);
        st.held.erase(h);
        break;
      }
    }
    if (!next) return;
    lk.unlock();
    deliverOne(cm, l, l.event, next, true);
    lk.lock();
  }
}

// Keeps a copy of a message until its turn; false when none could be made (it then
// comes again with the next resend).
bool holdLocked(CmSenderState& st, uint64_t seq, const kovqvMsg* msg) {
  // A sequence already held counts as held, and the second copy is not stored.
  if (st.held.count(seq)) return true;
  kovqvMsg* c = copyWithMeta(msg);
  if (!c) return false;
  st.held[seq] = c;
  return true;
}

// Ends a listener's turn at draining however the step ends, with the lock held.
struct DrainTurn {
  // A callback may throw while the lock is released, so the lock is taken again before the flag is
  // cleared. Were the flag left set, later messages of this listener would be held with no thread
  // to deliver them.
  CmListener& l;
  std::unique_lock<std::mutex>& lk;
  ~DrainTurn() {
    if (!lk.owns_lock()) lk.lock();
    l.draining = false;
  }
};

// A plain message, or one whose transport is gone, goes straight to the callback, and so does a
// distributed-queue task. A certified message from a sender that has not answered yet is held
// while registration is asked for. Any other is delivered in its turn, held until then, or, if
// delivered before, just confirmed again.
void onDataStep(kovqvEvent ev, kovqvMsg* msg, void* closure) {
  CmListener& l = *static_cast<CmListener*>(closure);
  std::shared_ptr<CmTransport> cm = l.owner.lock();
  if (!msg->cm || (msg->cm->seq == 0 && msg->cm->task == 0) || !cm) {
    l.callback(ev, msg, l.closure);  // plain
    return;
  }
  if (msg->cm->task) {
    // A distributed-queue task: its order and its once-only are the scheduler's.
    const CmMeta meta = *msg->cm;
    l.callback(ev, msg, l.closure);
    // A plain message cannot be confirmed: it is done when the callback returns.
    if (!l.explicitConfirm.load() || meta.seq == 0) {
      std::lock_guard<std::mutex> lk(cm->mu);
      if (!cm->destroyed && cm->dq) dqDoneLocked(*cm, meta);
    }
    return;
  }
  const CmMeta& meta = *msg->cm;
  const std::string subject = msg->sendSubject;
  std::unique_lock<std::mutex> lk(cm->mu);
  // The epoch is part of the key: a sender that starts without its old ledger draws a new one and
  // counts from 1 again, and its messages must not be taken for repeats.
  CmSenderState& st = l.senders[std::make_tuple(meta.sender, meta.epoch, subject)];
  if (!st.registered) {
    // Held before registration is asked for. When no copy can be made, nothing is noted, and the
    // next arrival starts over.
    if (!holdLocked(st, meta.seq, msg)) return;
    if (st.tries == 0) {
      st.firstSeen = meta.seq;
      sendRegisterLocked(*cm, l, meta.sender, meta.epoch, subject, st);
    } else {
      // Messages may arrive out of order; the lower number goes into the next registration request
      // and into the range onRegistered waits for.
      st.firstSeen = std::min(st.firstSeen, meta.seq);
    }
    return;
  }
  if (isDelivered(st, meta.seq)) {
    // Sent again before our confirmation arrived, or after it was lost.
    if (!l.explicitConfirm.load()) queueConfirmLocked(*cm, meta.sender, meta.epoch, subject, meta.seq);
    return;
  }
  // With next 5 and nothing expected, 5 is delivered at once, while 7 is held until 5 and 6 have
  // come. Held messages, or a thread already draining, also send a newcomer the other way, so that
  // it cannot overtake.
  if (!l.draining && st.held.empty() && meta.seq <= minMissing(st)) {
    // Marked before the lock is released, so that a repeat arriving during the callback is
    // recognised as one.
    markDelivered(st, meta.seq);
    l.draining = true;
    DrainTurn turn{l, lk};
    lk.unlock();
    deliverOne(cm, l, ev, msg, false);
    lk.lock();
    drain(cm, l, lk);
  } else {
    if (!holdLocked(st, meta.seq, msg) || l.draining) return;  // the draining thread takes it
    // Nobody is draining, so this thread does it. When 5 arrives while 6 is held, 5 is held for a
    // moment too, and drain then delivers 5 and 6 in order.
    l.draining = true;
    DrainTurn turn{l, lk};
    drain(cm, l, lk);
  }
}

// The callback of every certified listener event.
void onData(kovqvEvent ev, kovqvMsg* msg, void* closure) {
  contained("a delivery", [&] { onDataStep(ev, msg, closure); });
}

// ---- Control traffic ---------------------------------------------------------------

std::vector<std::shared_ptr<CmListener>> listenersFor(CmTransport& cm, const std::string& subject) {
  std::vector<std::shared_ptr<CmListener>> out;
  for (auto& l : cm.listeners)
    if (subjectMatches(l->subject, subject)) out.push_back(l);
  return out;
}

// Takes in a sender's answer, to a request or to an announcement, for each matching listener not
// yet registered with it. A repeated answer is ignored, because the listener's state has moved on
// since the first.
void onRegistered(CmTransport& cm, const kovqvMsg* m) {
  std::string subject = msgString(m, "subject"), sender = msgString(m, "sender");
  uint64_t epoch = msgU64(m, "epoch"), next = msgU64(m, "next"), last = msgU64(m, "last");
  std::vector<uint64_t> seqs = msgSeqs(m, "seqs");
  if (sender.empty() || !isValidSubject(subject, false) || next == 0) return;
  for (auto& l : listenersFor(cm, subject)) {
    CmSenderState& st = l->senders[std::make_tuple(sender, epoch, subject)];
    if (st.registered) continue;
    st.registered = true;
    // Take last 6, next 11, {7, 9} kept and 8 as the first message seen: `delivered` becomes 6 and
    // 7, 8, 9 and 10 are expected. Had no message been seen, only 7 and 9 would be, and 8 and 10
    // would hold nothing up.
    st.delivered = last;
    st.next = next;
    st.expected.insert(seqs.begin(), seqs.end());
    // Sent live after we first heard of the sender: on their way still.
    if (st.firstSeen)
      for (uint64_t q = std::max(st.firstSeen, last + 1); q < next && st.expected.size() < (1u << 20); ++q)
        st.expected.insert(q);
    // A number at or below `last` already counts as delivered, so its message would be dropped as
    // a repeat and the number would hold minMissing down for good.
    for (auto it = st.expected.begin(); it != st.expected.end();)
      it = *it <= last ? st.expected.erase(it) : std::next(it);
    requeueHeldLocked(*l, st);
  }
}

void onRegister(CmTransport& cm, const kovqvMsg* m, bool announce) {
  std::string subject = msgString(m, "subject"), name = msgString(m, "name"), ctl = msgString(m, "ctl");
  uint8_t old = 0;
  kovqvMsg_GetU8Ex(m, "old", &old, 0);
  // The control subject is checked because the answer and the resends are sent on it.
  if (name.empty() || !isValidSubject(ctl, false)) return;
  if (!announce) {
    if (!isValidSubject(subject, false)) return;
    CmSubject& s = cm.subjects[subject];
    registerLocked(cm, subject, s, name, ctl, msgU64(m, "first"), old != 0);
    return;
  }
  if (!isValidSubject(subject, true)) return;
  // An announcement may carry a wildcard and is matched against the subjects sent on so far. A
  // listener new to a subject is registered here only if it asks for old messages; otherwise it
  // registers when its first message arrives.
  for (auto& [sub, s] : cm.subjects)
    if (subjectMatches(subject, sub) && (old || s.listeners.count(name)))
      registerLocked(cm, sub, s, name, ctl, 0, old != 0);
}

void onConfirm(CmTransport& cm, const kovqvMsg* m) {
  std::string subject = msgString(m, "subject"), name = msgString(m, "name");
  if (msgU64(m, "epoch") != cm.epoch) return;  // meant for an earlier incarnation
  auto s = cm.subjects.find(subject);
  if (s == cm.subjects.end()) return;
  auto l = s->second.listeners.find(name);
  if (l == s->second.listeners.end()) return;
  std::vector<uint64_t> seqs = msgSeqs(m, "seqs");
  uint64_t before = l->second.lastConfirmed;
  size_t aboveBefore = l->second.confirmedAbove.size();
  // A number above lastSent is passed over: taken in, it would confirm a message that has not been
  // sent yet.
  for (uint64_t q : seqs)
    if (q <= s->second.lastSent) confirmSeq(l->second, q);
  // Nothing new was confirmed, so there is nothing to record or release, and the backoff keeps its
  // value.
  if (l->second.lastConfirmed == before && l->second.confirmedAbove.size() == aboveBefore) return;
  l->second.backoff = std::chrono::seconds(1);
  kovqvMsg* r = record(kRecConfirm, subject);
  kovqvMsg_AddStringEx(r, "name", name.c_str(), 0);
  addSeqs(r, "seqs", seqs);
  if (appendLocked(cm, r) != KOVQV_OK) std::fprintf(stderr, "kovqv: %s\n", kovqv_GetLastErrorDetail());
  releaseConfirmedLocked(s->second);
  maybeCompactLocked(cm);
}

void onUnregister(CmTransport& cm, const kovqvMsg* m) {
  std::string subject = msgString(m, "subject"), name = msgString(m, "name");
  auto s = cm.subjects.find(subject);
  // An unknown subject or name ends here, so a repeated withdrawal writes no second record. The
  // listener is taken out before the release below, which then drops what was kept for it alone.
  if (s == cm.subjects.end() || !s->second.listeners.erase(name)) return;
  kovqvMsg* r = record(kRecUnregister, subject);
  kovqvMsg_AddStringEx(r, "name", name.c_str(), 0);
  appendLocked(cm, r);
  releaseConfirmedLocked(s->second);
}

// A message sent to us point-to-point: a resend for our listeners.
void onResent(CmTransport& cm, kovqvMsg* msg) {
  // A resend arrives on this transport's control subject, so its data subject is read from the
  // metadata and set on the copies. Each matching listener gets a copy of its own through its
  // queue, and onDataStep sorts out those it has had already.
  const std::string subject = msg->cm->subject;
  if (subject.empty()) return;
  for (auto& l : listenersFor(cm, subject)) {
    kovqvMsg* c = copyWithMeta(msg);
    if (!c) continue;
    kovqvMsg_SetSendSubject(c, subject.c_str());
    injectToListener(l->event, c);
  }
}

void onControl(kovqvEvent, kovqvMsg* msg, void* closure) {
  contained("a control message", [&] {
    handleControlMessage(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(closure)), msg);
  });
}


void sweepLocked(CmTransport& cm) {
  Clock::time_point now = Clock::now();
  double wall = wallNow();
  for (auto& [subject, s] : cm.subjects) {
    bool expired = false;
    for (auto it = s.pending.begin(); it != s.pending.end();) {
      if (it->second.expiry > 0 && it->second.expiry <= wall) {
        freeMsg(it->second.msg);
        it = s.pending.erase(it);
        expired = true;
      } else {
        ++it;
      }
    }
    // With messages gone for lack of time, the listeners' confirmations are counted from the
    // oldest one left.
    if (expired) releaseConfirmedLocked(s);
    if (s.pending.empty()) continue;
    for (auto& [name, l] : s.listeners)
      if (now >= l.nextResend) {
        resendLocked(cm, subject, s, l, now, false);
        // Set even when no message was old enough, so the listener is looked at again after its
        // backoff rather than with every sweep. resendLocked has already doubled the backoff if it
        // sent anything.
        l.nextResend = now + l.backoff;
      }
  }
  for (auto& l : cm.listeners)
    for (auto& [key, st] : l->senders) {
      if (st.registered || st.tries == 0 || now - st.asked < std::chrono::seconds(1)) continue;
      // Requests go out at least a second apart; a second after the fifth has gone unanswered, the
      // listener stops waiting for the sender.
      if (st.tries < kRegisterTries) {
        sendRegisterLocked(cm, *l, std::get<0>(key), std::get<1>(key), std::get<2>(key), st);
      } else {
        // The sender does not answer: take what came, in order, from here.
        st.registered = true;
        // With 4 and 5 held, next becomes 4 and `delivered` 3, so both go through in order and
        // anything below 4 counts as delivered.
        st.next = st.held.empty() ? st.firstSeen : st.held.begin()->first;
        st.delivered = st.next ? st.next - 1 : 0;
        requeueHeldLocked(*l, st);
      }
    }
}

void onTick(kovqvEvent, kovqvMsg*, void* closure) {
  contained("a timer step", [&] {
    std::shared_ptr<CmTransport> cm = findCm(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(closure)));
    if (!cm) return;
    std::lock_guard<std::mutex> lk(cm->mu);
    if (cm->destroyed) return;
    flushConfirmsLocked(*cm);
    if (cm->dq) dqTickLocked(*cm);
    if (++cm->ticks % kTicksPerSweep == 0) sweepLocked(*cm);
  });
}

void onListenerComplete(kovqvEvent ev, void* closure) {
  // Held here so that the listener outlives the user's completion function, which runs without the
  // registry's lock and may call into the library.
  std::shared_ptr<CmListener> l;
  {
    std::lock_guard<std::mutex> lk(registry().mu);
    auto it = registry().dying.find(static_cast<CmListener*>(closure));
    if (it == registry().dying.end()) return;
    l = it->second;
    registry().dying.erase(it);
  }
  if (l->onComplete) l->onComplete(ev, l->closure);
}

// The counter keeps names apart within the process even if a random value came up twice. The
// longest result is 2 + 16 + 1 + 20 characters, 40 bytes with the closing NUL, and fits the
// buffer.
std::string transientName() {
  static std::atomic<uint64_t> counter{0};
  char buf[48];
  std::snprintf(buf, sizeof buf, "_t%016llx.%llu", static_cast<unsigned long long>(randomU64()),
                static_cast<unsigned long long>(++counter));
  return buf;
}

kovqv_status checkSubject(const char* subject) {
  if (!subject || !isValidSubject(subject, false)) return KOVQV_INVALID_SUBJECT;
  return KOVQV_OK;
}

// Ends a certified transport's own events, dispatcher and queue.
void stopControl(CmTransport& cm) {
  // The events go first, so that nothing new is queued, then the dispatcher, then the queue it
  // served. Call this without the transport's mu: a control callback under way needs that lock to
  // finish and is waited for.
  for (kovqvEvent e : cm.controlEvents) kovqvEvent_DestroyEx(e, nullptr);
  cm.controlEvents.clear();
  if (cm.dispatcher) kovqvDispatcher_Destroy(cm.dispatcher);
  cm.dispatcher = 0;
  if (cm.queue) kovqvQueue_DestroyEx(cm.queue, nullptr, nullptr);
  cm.queue = 0;
}

}  // namespace

CmListener::~CmListener() {
  for (auto& [key, st] : senders)
    for (auto& [seq, m] : st.held) freeMsg(m);
}

CmTransport::~CmTransport() {
  for (auto& [subject, s] : subjects)
    for (auto& [seq, p] : s.pending) freeMsg(p.msg);
}

void handleControlMessage(uint32_t id, kovqvMsg* msg) {
  std::shared_ptr<CmTransport> cm = findCm(id);
  if (!cm) return;
  std::lock_guard<std::mutex> lk(cm->mu);
  if (cm->destroyed) return;
  if (cm->dq) {
    dqControlLocked(*cm, msg);
    return;
  }
  // Metadata with a sequence marks a resent data message. This is tested before "op" is read,
  // because the body is then the user's and may have a field of that name.
  if (msg->cm && msg->cm->seq) {
    onResent(*cm, msg);
    return;
  }
  uint8_t op = 0;
  if (kovqvMsg_GetU8Ex(msg, "op", &op, 0) != KOVQV_OK) return;
  switch (op) {
    case kOpRegister: onRegister(*cm, msg, false); break;
    case kOpAnnounce: onRegister(*cm, msg, true); break;
    case kOpRegistered: onRegistered(*cm, msg); break;
    case kOpConfirm: onConfirm(*cm, msg); break;
    case kOpUnregister: onUnregister(*cm, msg); break;
    default: break;
  }
}

// Derived from the name alone, so either side can write to a correspondent it knows only by name.
std::string cmControlSubject(const std::string& name) {
  return std::string(kCmControlToken) + "." + subjectToken(name);
}

std::shared_ptr<CmTransport> findCm(uint32_t id) {
  std::lock_guard<std::mutex> lk(registry().mu);
  auto it = registry().cms.find(id);
  return it == registry().cms.end() ? nullptr : it->second;
}

std::shared_ptr<CmListener> findCmListener(uint32_t event) {
  std::lock_guard<std::mutex> lk(registry().mu);
  auto it = registry().listeners.find(event);
  return it == registry().listeners.end() ? nullptr : it->second;
}

std::string msgString(const kovqvMsg* m, const char* name) {
  const char* s = nullptr;
  return kovqvMsg_GetStringEx(m, name, &s, 0) == KOVQV_OK && s ? std::string(s) : std::string();
}

// A missing or unreadable field reads as 0, which is why callers treat a sequence or epoch of 0 as
// absent.
uint64_t msgU64(const kovqvMsg* m, const char* name) {
  uint64_t v = 0;
  return kovqvMsg_GetU64Ex(m, name, &v, 0) == KOVQV_OK ? v : 0;
}

// Each number takes eight bytes, highest first whatever the machine's own order, as the field
// travels between hosts and lies in ledgers: 258 is written as six zero bytes, 1 and 2.
void addSeqs(kovqvMsg* m, const char* name, const std::vector<uint64_t>& seqs) {
  std::vector<uint8_t> b(seqs.size() * 8);
  for (size_t i = 0; i < seqs.size(); ++i)
    for (int k = 0; k < 8; ++k) b[i * 8 + k] = static_cast<uint8_t>(seqs[i] >> (56 - 8 * k));
  kovqvMsg_AddOpaqueEx(m, name, b.data(), static_cast<uint32_t>(b.size()), 0);
}

// Whole groups of eight are read and a shorter rest is ignored, so 20 bytes give at most two
// numbers. A zero is dropped, as it is no sequence.
std::vector<uint64_t> msgSeqs(const kovqvMsg* m, const char* name) {
  const void* p = nullptr;
  uint32_t n = 0;
  std::vector<uint64_t> out;
  if (kovqvMsg_GetOpaqueEx(m, name, &p, &n, 0) != KOVQV_OK || !p) return out;
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (uint32_t i = 0; i + 8 <= n; i += 8) {
    uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v = (v << 8) | b[i + k];
    if (v) out.push_back(v);
  }
  return out;
}

kovqvMsg* controlMsg(uint8_t op, const std::string& subject) { return record(op, subject); }

// Takes the message over and frees it whatever comes of the send, whose result is not passed on.
void sendControl(uint32_t transport, kovqvMsg* m) {
  kovqvTransport_Send(transport, m);
  freeMsg(m);
}

// Gives null when either the copy or its metadata cannot be allocated, so callers need only test
// for null and do not get a message without its sequence.
kovqvMsg* copyWithMeta(const kovqvMsg* m) {
  kovqvMsg* c = nullptr;
  if (kovqvMsg_CreateCopy(m, &c) != KOVQV_OK) return nullptr;
  try {
    if (m->cm) c->cm.reset(new CmMeta(*m->cm));
  } catch (const std::bad_alloc&) {
    freeMsg(c);
    return nullptr;
  }
  return c;
}

kovqv_status startCm(const std::shared_ptr<CmTransport>& cm, const char* ledgerFile, bool syncLedger) {
  if (ledgerFile && *ledgerFile) {
    std::vector<kovqvMsg*> recs;
    kovqv_status s = cm->ledger.open(ledgerFile, syncLedger, recs);
    replay(*cm, recs);
    for (kovqvMsg* r : recs) freeMsg(r);
    if (s != KOVQV_OK) return s;
  }
  // Without an epoch from a ledger a new one is drawn, by which receivers tell this sender's
  // numbers from those of an earlier one of the same name.
  if (!cm->epoch) cm->epoch = randomU64();
  // Puts the epoch and the condensed state on file before a control listener exists, and so before
  // any registration or confirmation can add to it.
  if (cm->ledger.isOpen()) {
    std::lock_guard<std::mutex> lk(cm->mu);
    kovqv_status s = rewriteLocked(*cm);
    if (s != KOVQV_OK) return s;
  }
  // The events carry the handle instead of a pointer: a callback that runs after the transport has
  // left the registry finds nothing and returns. For the same reason the transport has to be
  // registered before it is started.
  void* idClosure = reinterpret_cast<void*>(static_cast<uintptr_t>(cm->id));
  kovqv_status s = kovqvQueue_Create(&cm->queue);
  if (s == KOVQV_OK) s = kovqvDispatcher_CreateEx(&cm->dispatcher, cm->queue, -1.0);
  // A distributed-queue member listens on its own subjects, and on the queue's
  // certified control subject only while it is the scheduler.
  for (const std::string& subject : {cm->ctl, std::string(kCmAnnounceSubject)}) {
    kovqvEvent e = 0;
    if (cm->dq) break;
    if (s == KOVQV_OK) s = kovqvEvent_CreateListener(&e, cm->queue, onControl, cm->transport, subject.c_str(), idClosure);
    if (s == KOVQV_OK) cm->controlEvents.push_back(e);
  }
  // The dispatcher is running already, so the member's state is set up under the lock.
  if (s == KOVQV_OK && cm->dq) {
    std::lock_guard<std::mutex> lk(cm->mu);
    s = dqStartLocked(*cm);
  }
  kovqvEvent t = 0;
  if (s == KOVQV_OK)
    s = kovqvEvent_CreateTimer(&t, cm->queue, onTick, std::chrono::duration<double>(kTick).count(), idClosure);
  if (s == KOVQV_OK) cm->controlEvents.push_back(t);
  return s;
}

}  // namespace kovqv_internal

using namespace kovqv_internal;

namespace {

kovqv_status registerCm(const std::shared_ptr<CmTransport>& cm) {
  {
    std::lock_guard<std::mutex> lk(runtime().mu);
    if (!runtime().open) return KOVQV_NOT_OPEN;
    if (!runtime().transports.count(cm->transport)) return KOVQV_INVALID_TRANSPORT;
    cm->id = runtime().newHandle();
  }
  std::lock_guard<std::mutex> lk(registry().mu);
  registry().cms[cm->id] = cm;
  return KOVQV_OK;
}

void unregisterCm(uint32_t id) {
  std::lock_guard<std::mutex> lk(registry().mu);
  registry().cms.erase(id);
}

// Starts a registered transport; whatever way that fails, it is taken back whole (its
// events, its thread, its ledger, which stays free for the next try).
kovqv_status startOrUndo(const std::shared_ptr<CmTransport>& cm, const char* ledgerFile, bool syncLedger) {
  auto undo = [&] {
    {
      // Set first, and under the lock, so that control and timer callbacks still to come do
      // nothing while the rest is taken down.
      std::lock_guard<std::mutex> lk(cm->mu);
      cm->destroyed = true;
    }
    stopControl(*cm);
    unregisterCm(cm->id);
    cm->ledger.close();
  };
  kovqv_status s;
  try {
    s = startCm(cm, ledgerFile, syncLedger);
  } catch (...) {
    undo();
    throw;
  }
  if (s != KOVQV_OK) {
    // Saved because the calls made while undoing may overwrite the detail that explains the
    // failure.
    std::string detail = kovqv_GetLastErrorDetail();
    undo();
    setLastErrorDetail(detail);
  }
  return s;
}

}  // namespace

// The name and its control subject are checked first; registering then gives the handle that
// startOrUndo's events carry. The caller's handle is written on success alone.
extern "C" kovqv_status kovqvcmTransport_Create(kovqvcmTransport* cmTransport, kovqvTransport transport,
                                                const char* name, kovqv_bool requestOld, const char* ledgerFile,
                                                kovqv_bool syncLedger, const char* relayAgent) try {
  (void)relayAgent;  // accepted; relaying has no meaning for this layer
  clearLastErrorDetail();
  if (!cmTransport) return KOVQV_INVALID_ARG;
  auto cm = std::make_shared<CmTransport>();
  cm->transport = transport;
  cm->requestOld = requestOld != 0;
  if (name && *name) {
    cm->name = name;
  } else {
    if (ledgerFile && *ledgerFile)
      return note(KOVQV_INVALID_ARG, "a ledger file needs a certified name: a transient name is new each time");
    cm->name = transientName();
  }
  cm->ctl = cmControlSubject(cm->name);
  if (!isValidSubject(cm->ctl, false)) return note(KOVQV_INVALID_ARG, "the certified name is too long");
  kovqv_status s = registerCm(cm);
  if (s != KOVQV_OK) return s;
  s = startOrUndo(cm, ledgerFile, syncLedger != 0);
  if (s != KOVQV_OK) return s;
  *cmTransport = cm->id;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvcmTransport_SetDefaultCMTimeLimit(kovqvcmTransport cmTransport, double seconds) try {
  auto cm = findCm(cmTransport);
  if (!cm) return KOVQV_INVALID_HANDLE;
  // Written this way round so that NaN is refused along with negative values.
  if (!(seconds >= 0)) return KOVQV_INVALID_ARG;
  std::lock_guard<std::mutex> lk(cm->mu);
  cm->defaultLimit = seconds;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

// The order is what makes a failure leave no trace: the copy is kept, the record appended, and
// only then lastSent moves and the message goes out. If the append fails, the copy is taken back
// and the next message gets the same number.
extern "C" kovqv_status kovqvcmTransport_Send(kovqvcmTransport cmTransport, kovqvMsg* message) try {
  clearLastErrorDetail();
  if (!message) return KOVQV_INVALID_ARG;
  auto cm = findCm(cmTransport);
  if (!cm) return KOVQV_INVALID_HANDLE;
  const char* subjectText = nullptr;
  if (kovqvMsg_GetSendSubject(message, &subjectText) != KOVQV_OK || checkSubject(subjectText) != KOVQV_OK)
    return KOVQV_INVALID_SUBJECT;
  const std::string subject = subjectText;
  if (cm->dq) return note(KOVQV_NOT_PERMITTED, "a distributed-queue member does not send certified");
  std::lock_guard<std::mutex> lk(cm->mu);
  if (cm->destroyed) return KOVQV_INVALID_HANDLE;
  CmSubject& s = cm->subjects[subject];
  const uint64_t seq = s.lastSent + 1;
  CmPending p;
  // A limit set on the message wins even when it is 0: with a default of 60 s, such a message is
  // kept until confirmed.
  double limit = message->cm && message->cm->hasTimeLimit ? message->cm->timeLimit : cm->defaultLimit;
  p.expiry = limit > 0 ? wallNow() + limit : 0;
  p.sentAt = Clock::now();
  const bool keep = !s.listeners.empty();
  if (keep) {
    kovqv_status st = kovqvMsg_CreateCopy(message, &p.msg);
    if (st != KOVQV_OK) return st;
    kovqvMsg_GetByteSize(p.msg, &p.size);
    // Kept before it is recorded, so that nothing can fail between the two.
    try {
      s.pending.emplace(seq, p);
    } catch (...) {
      freeMsg(p.msg);
      throw;
    }
  }
  kovqvMsg* rec = nullptr;
  if (keep) {
    rec = sentRecord(subject, seq, p);
  } else {
    // Without listeners there is nothing to keep, but the number is still recorded, so a later
    // transport over the ledger goes on after it.
    rec = record(kRecSeq, subject);
    kovqvMsg_AddU64Ex(rec, "seq", seq, 0);
  }
  kovqv_status st = appendLocked(*cm, rec);
  if (st != KOVQV_OK) {
    if (keep) {
      freeMsg(p.msg);
      s.pending.erase(seq);
    }
    return st;
  }
  s.lastSent = seq;
  if (keep) {
    // The resend time is set only for a listener that was waiting for nothing else. If each send
    // moved it, steady traffic faster than the backoff would keep putting off the resend of an
    // older message.
    for (auto& [name, l] : s.listeners) {
      bool waiting = false;
      for (auto& [q, old] : s.pending)
        if (q != seq && !l.confirmed(q)) {
          waiting = true;
          break;
        }
      if (!waiting) l.nextResend = p.sentAt + l.backoff;
    }
  }
  if (!message->cm) message->cm.reset(new CmMeta);
  message->cm->sender = cm->name;
  message->cm->epoch = cm->epoch;
  message->cm->seq = seq;
  st = sendWithMeta(cm->transport, message, nullptr, metaOf(*cm, seq));
  maybeCompactLocked(*cm);
  // Kept and recorded, it reaches its listeners by a resend even when this send failed.
  return keep ? kovqv_status{KOVQV_OK} : st;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

namespace {

// Filled by a callback that runs inside the requester's own kovqvQueue_TimedDispatch, since the
// queue is private and has no dispatcher. The first reply is detached and kept; later ones are
// left to the library.
struct ReplyWait {
  kovqvMsg* reply = nullptr;
  static void cb(kovqvEvent, kovqvMsg* m, void* c) {
    auto* w = static_cast<ReplyWait*>(c);
    if (!w->reply && kovqvMsg_Detach(m) == KOVQV_OK) w->reply = m;
  }
};

}  // namespace

extern "C" kovqv_status kovqvcmTransport_SendRequest(kovqvcmTransport cmTransport, kovqvMsg* request,
                                                     kovqvMsg** reply, double seconds) try {
  if (!request || !reply || seconds != seconds) return KOVQV_INVALID_ARG;
  *reply = nullptr;
  auto cm = findCm(cmTransport);
  if (!cm) return KOVQV_INVALID_HANDLE;
  char inbox[64];
  kovqv_status s = kovqvTransport_CreateInbox(cm->transport, inbox, sizeof inbox);
  if (s != KOVQV_OK) return s;
  kovqvQueue q = 0;
  if ((s = kovqvQueue_Create(&q)) != KOVQV_OK) return s;
  ReplyWait wait;
  kovqvEvent e = 0;
  kovqvMsg* wire = nullptr;
  // Whatever way this ends, what it made goes again; the reply only to the caller.
  struct Made {
    kovqvQueue q;
    kovqvEvent& e;
    kovqvMsg*& wire;
    ReplyWait& wait;
    ~Made() {
      // The members are references, so this sees what was created after the guard itself. The
      // event goes before its queue, and a reply already handed to the caller has been set to null
      // by then.
      freeMsg(wire);
      if (e) kovqvEvent_DestroyEx(e, nullptr);
      kovqvQueue_DestroyEx(q, nullptr, nullptr);
      freeMsg(wait.reply);
    }
  } made{q, e, wire, wait};
  // Listening starts before the request is sent, so that a fast reply is not missed.
  s = kovqvEvent_CreateListener(&e, q, ReplyWait::cb, cm->transport, inbox, &wait);
  if (s == KOVQV_OK) s = kovqvMsg_CreateCopy(request, &wire);
  if (s == KOVQV_OK) {
    // A plain copy leaves the certified metadata out, and with it a time limit set on the request.
    // The copy is what gets sent, so the caller's message keeps its own reply subject.
    if (request->cm) wire->cm.reset(new CmMeta(*request->cm));
    s = kovqvMsg_SetReplySubject(wire, inbox);
  }
  if (s == KOVQV_OK) s = kovqvcmTransport_Send(cmTransport, wire);
  if (s == KOVQV_OK) {
    if (!request->cm) request->cm.reset(new CmMeta);
    *request->cm = *wire->cm;
    // The limit is cut to between 0 and ten million seconds, so that it fits the clock's duration
    // type.
    auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(std::min(std::max(seconds, 0.0), 1e7)));
    while (!wait.reply) {
      // A negative limit waits without end, one second at a time. With 2.5 the waits are about 1,
      // 1 and 0.5 s; with 0 nothing is dispatched and the result is KOVQV_TIMEOUT.
      double left = seconds < 0 ? 1.0 : std::chrono::duration<double>(end - Clock::now()).count();
      if (left <= 0) break;
      kovqv_status d = kovqvQueue_TimedDispatch(q, std::min(left, 1.0));
      if (d != KOVQV_OK && d != KOVQV_TIMEOUT) {
        s = d;
        break;
      }
    }
    if (s == KOVQV_OK && !wait.reply) s = KOVQV_TIMEOUT;
  }
  if (s == KOVQV_OK) {
    *reply = wait.reply;
    wait.reply = nullptr;
  }
  return s;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

namespace {

// The certified sender behind a handle, for a registration of a listener by name.
kovqv_status registrationSender(kovqvcmTransport handle, const char* listenerName, const char* subject,
                                std::shared_ptr<CmTransport>& cm) {
  clearLastErrorDetail();
  if (!listenerName || !*listenerName) return KOVQV_INVALID_ARG;
  if (checkSubject(subject) != KOVQV_OK) return KOVQV_INVALID_SUBJECT;
  cm = findCm(handle);
  if (!cm) return KOVQV_INVALID_HANDLE;
  if (cm->dq) return KOVQV_NOT_PERMITTED;
  return KOVQV_OK;
}

}  // namespace

extern "C" kovqv_status kovqvcmTransport_AddListener(kovqvcmTransport cmTransport, const char* listenerName,
                                                     const char* subject) try {
  std::shared_ptr<CmTransport> cm;
  kovqv_status st = registrationSender(cmTransport, listenerName, subject, cm);
  if (st != KOVQV_OK) return st;
  std::lock_guard<std::mutex> lk(cm->mu);
  CmSubject& s = cm->subjects[subject];
  if (s.listeners.count(listenerName)) return KOVQV_OK;
  CmListenerRec l;
  l.ctl = cmControlSubject(listenerName);
  // The listener is owed only what is sent from now on: with lastSent 10, message 11 is the first
  // kept for it. A listener already registered was left as it was above.
  l.lastConfirmed = s.lastSent;
  // Recorded before it is added, so that a failed write leaves no registration the ledger knows
  // nothing of.
  st = appendLocked(*cm, registerRecord(subject, listenerName, l));
  if (st != KOVQV_OK) return st;
  s.listeners.emplace(listenerName, l);
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvcmTransport_RemoveListener(kovqvcmTransport cmTransport, const char* listenerName,
                                                        const char* subject) try {
  std::shared_ptr<CmTransport> cm;
  kovqv_status st = registrationSender(cmTransport, listenerName, subject, cm);
  if (st != KOVQV_OK) return st;
  std::lock_guard<std::mutex> lk(cm->mu);
  auto s = cm->subjects.find(subject);
  // A listener that is not registered counts as removed, and nothing is written.
  if (s == cm->subjects.end() || !s->second.listeners.count(listenerName)) return KOVQV_OK;
  kovqvMsg* r = record(kRecUnregister, subject);
  kovqvMsg_AddStringEx(r, "name", listenerName, 0);
  // If the withdrawal cannot be recorded, the listener and what is kept for it stay.
  st = appendLocked(*cm, r);
  if (st != KOVQV_OK) return st;
  s->second.listeners.erase(listenerName);
  releaseConfirmedLocked(s->second);
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvcmTransport_ReviewLedger(kovqvcmTransport cmTransport, kovqvcmReviewCallback callback,
                                                      const char* subject, const void* closure) try {
  if (!callback) return KOVQV_INVALID_ARG;
  std::string pattern = subject && *subject ? subject : ">";
  if (!isValidSubject(pattern, true)) return KOVQV_INVALID_SUBJECT;
  auto cm = findCm(cmTransport);
  if (!cm) return KOVQV_INVALID_HANDLE;
  std::vector<std::pair<std::string, kovqvMsg*>> entries;
  struct Freed {
    std::vector<std::pair<std::string, kovqvMsg*>>& e;
    ~Freed() {
      for (auto& [s, m] : e) freeMsg(m);
    }
  } freed{entries};
  {
    std::lock_guard<std::mutex> lk(cm->mu);
    for (auto& [sub, s] : cm->subjects) {  // std::map: in subject order
      if (!subjectMatches(pattern, sub)) continue;
      entries.emplace_back(sub, nullptr);  // owns the entry from its creation on
      kovqv_status st = kovqvMsg_Create(&entries.back().second);
      if (st != KOVQV_OK) return st;
      kovqvMsg* e = entries.back().second;
      // Summed in 64 bits and capped further down, as the entry's field has only 32.
      uint64_t size = 0;
      for (auto& [seq, p] : s.pending) size += p.size;
      kovqvMsg_AddU64Ex(e, "seqno_last_sent", s.lastSent, 0);
      kovqvMsg_AddU32Ex(e, "total_msgs", static_cast<uint32_t>(s.pending.size()), 0);
      kovqvMsg_AddU32Ex(e, "total_size", static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX)), 0);
      for (auto& [name, l] : s.listeners) {
        kovqvMsg* n = nullptr;
        if ((st = kovqvMsg_Create(&n)) != KOVQV_OK) return st;
        kovqvMsg_AddStringEx(n, "name", name.c_str(), 0);
        kovqvMsg_AddU64Ex(n, "last_confirmed", l.lastConfirmed, 0);
        st = kovqvMsg_AddMsgEx(e, "listener", n, 0);
        kovqvMsg_Destroy(n);
        if (st != KOVQV_OK) return st;
      }
    }
  }
  // Called without the lock: the callback may use the transport.
  for (auto& [sub, e] : entries)
    if (callback(cmTransport, sub.c_str(), e, const_cast<void*>(closure)) != nullptr) break;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvcmTransport_Destroy(kovqvcmTransport cmTransport) try {
  clearLastErrorDetail();
  std::shared_ptr<CmTransport> cm;
  std::vector<std::shared_ptr<CmListener>> listeners;
  {
    // Taken out of the registry first, so that of two calls with the same handle one does the work
    // and the other gets KOVQV_INVALID_HANDLE.
    std::lock_guard<std::mutex> lk(registry().mu);
    auto it = registry().cms.find(cmTransport);
    if (it == registry().cms.end()) return KOVQV_INVALID_HANDLE;
    cm = it->second;
    registry().cms.erase(it);
  }
  {
    std::lock_guard<std::mutex> lk(cm->mu);
    cm->destroyed = true;  // its timer and control callbacks do nothing more
    if (cm->dq) dqLeaveLocked(*cm);
    // Sends the confirmations gathered since the last tick, as no further tick will.
    flushConfirmsLocked(*cm);
    listeners = cm->listeners;
  }
  stopControl(*cm);  // waits for a control callback under way
  {
    // Closed only after the control callbacks have ended, since they append to it.
    std::lock_guard<std::mutex> lk(cm->mu);
    cm->ledger.close();
  }
  // Its listeners deliver nothing more; their handles stay good for
  // kovqvcmEvent_DestroyEx.
  {
    Runtime& rt = runtime();
    std::vector<void*> subs;
    {
      std::lock_guard<std::mutex> lk(rt.mu);
      if (rt.open)
        subs = orphanEventsLocked([&](const Event& e) {
          for (auto& l : listeners)
            if (l->event == e.id) return true;
          return false;
        });
    }
    releaseSubscriptions(subs);
  }
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvcmEvent_CreateListener(kovqvEvent* event, kovqvQueue queue, kovqvEventCallback callback,
                                                    kovqvcmTransport cmTransport, const char* subject,
                                                    const void* closure) try {
  if (!event || !callback) return KOVQV_INVALID_ARG;
  if (!subject || !isValidSubject(subject, true)) return KOVQV_INVALID_SUBJECT;
  auto cm = findCm(cmTransport);
  if (!cm) return KOVQV_INVALID_HANDLE;
  auto l = std::make_shared<CmListener>();
  l->owner = cm;
  l->subject = subject;
  l->callback = callback;
  l->closure = const_cast<void*>(closure);
  // Known to the owner before the first message can arrive for it.
  std::lock_guard<std::mutex> lk(cm->mu);
  if (cm->destroyed) return KOVQV_INVALID_HANDLE;
  // Room for it everywhere first, so that once its event exists (and may deliver)
  // nothing fails: it waits among the dying, whose completion would free it.
  Registry& reg = registry();
  {
    std::lock_guard<std::mutex> rk(reg.mu);
    reg.dying[l.get()] = l;
  }
  // Takes the listener back out of `dying` on every early return or exception before it has its
  // final place.
  struct Unplaced {
    Registry& reg;
    CmListener* l;
    bool placed = false;
    ~Unplaced() {
      if (placed) return;
      std::lock_guard<std::mutex> rk(reg.mu);
      reg.dying.erase(l);
    }
  } unplaced{reg, l.get()};
  // Room is made now so that adding the listener further down cannot fail once its event exists.
  cm->listeners.reserve(cm->listeners.size() + 1);
  auto node = decltype(reg.listeners)::node_type();
  {
    std::lock_guard<std::mutex> rk(reg.mu);
    // The map entry is allocated under a stand-by key and taken out again; later it gets the
    // event's handle as key and goes back in without a new allocation.
    node = reg.listeners.extract(reg.listeners.emplace(0u, l).first);  // 0 is never an event
  }
  kovqvEvent e = 0;
  // A member's listener gets its tasks only, put on its queue by the member: it
  // listens on a subject of its own that nothing is sent on.
  std::string own = cm->dq ? cm->dq->memberCtl + ".L" + std::to_string(++cm->dq->nextListener) : subject;
  kovqv_status s = kovqvEvent_CreateListener(&e, queue, onData, cm->transport, own.c_str(), l.get());
  if (s != KOVQV_OK) return s;
  // A certified message dispatched on another thread in the meantime waits in onDataStep for the
  // lock held here, so drain finds the handle set.
  l->event = e;
  cm->listeners.push_back(l);
  node.key() = e;
  {
    std::lock_guard<std::mutex> rk(reg.mu);
    reg.listeners.insert(std::move(node));
    reg.dying.erase(l.get());
  }
  unplaced.placed = true;
  if (cm->dq) {
    contained("a heartbeat", [&] { dqListenerChangedLocked(*cm, subject, 1); });
    *event = e;
    return KOVQV_OK;
  }
  // Senders that know this listener, or hold old messages it asks for, send them now
  // (else with their next resend).
  contained("an announcement", [&] {
    kovqvMsg* a = controlMsg(kOpAnnounce, subject);
    kovqvMsg_AddStringEx(a, "name", cm->name.c_str(), 0);
    kovqvMsg_AddStringEx(a, "ctl", cm->ctl.c_str(), 0);
    kovqvMsg_AddU8Ex(a, "old", cm->requestOld ? 1 : 0, 0);
    kovqvMsg_SetSendSubject(a, std::string(kCmAnnounceSubject).c_str());
    sendControl(cm->transport, a);
  });
  *event = e;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvcmEvent_SetExplicitConfirm(kovqvEvent event) try {
  auto l = findCmListener(event);
  if (!l) return KOVQV_INVALID_EVENT;
  l->explicitConfirm.store(true);
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvcmEvent_ConfirmMsg(kovqvEvent event, kovqvMsg* message) try {
  if (!message) return KOVQV_INVALID_ARG;
  auto l = findCmListener(event);
  if (!l) return KOVQV_INVALID_EVENT;
  if (!message->cm || !message->cm->seq) return KOVQV_NOT_FOUND;
  auto cm = l->owner.lock();
  if (!cm) return KOVQV_INVALID_HANDLE;
  std::lock_guard<std::mutex> lk(cm->mu);
  if (cm->destroyed) return KOVQV_INVALID_HANDLE;
  // A task is reported to the queue's scheduler, not to the sender, whose confirmation is the
  // scheduler's business.
  if (message->cm->task) {
    if (cm->dq) dqDoneLocked(*cm, *message->cm);
    return KOVQV_OK;
  }
  // Status 0 means the confirmation is queued; it leaves with the next tick or a full batch. It
  // goes by the message's own send subject, which must therefore still be the one it arrived on.
  queueConfirmLocked(*cm, message->cm->sender, message->cm->epoch, message->sendSubject, message->cm->seq);
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvcmEvent_DestroyEx(kovqvEvent event, kovqv_bool cancel,
                                               kovqvEventOnComplete onComplete) try {
  std::shared_ptr<CmListener> l;
  {
    std::lock_guard<std::mutex> lk(registry().mu);
    auto it = registry().listeners.find(event);
    if (it == registry().listeners.end()) return KOVQV_INVALID_EVENT;
    l = it->second;
    registry().listeners.erase(it);
    l->onComplete = onComplete;
    // The event's closure is a bare pointer to the listener, so this entry keeps the listener
    // alive until onListenerComplete has run.
    registry().dying[l.get()] = l;
  }
  if (auto cm = l->owner.lock()) {
    std::lock_guard<std::mutex> lk(cm->mu);
    if (cm->destroyed) {
      // nothing to tell anyone
    } else if (cm->dq) {
      cm->listeners.erase(std::remove(cm->listeners.begin(), cm->listeners.end(), l), cm->listeners.end());
      dqListenerChangedLocked(*cm, l->subject, -1);
      // What it was given and will not run goes to another worker.
      dqReturnOrphanedTasksLocked(*cm);
    } else {
      // Sent before any withdrawal, and without `cancel` too, so that senders do not send again
      // what has been dealt with.
      flushConfirmsLocked(*cm);
      if (cancel) {
        std::set<std::pair<std::string, std::string>> told;
        for (auto& [key, st] : l->senders) {
          const std::string& sender = std::get<0>(key);
          const std::string& subject = std::get<2>(key);
          // The senders are kept per epoch, but a withdrawal names none: a sender seen under two
          // epochs is told once per subject.
          if (!told.insert({sender, subject}).second) continue;
          kovqvMsg* u = controlMsg(kOpUnregister, subject);
          kovqvMsg_AddStringEx(u, "name", cm->name.c_str(), 0);
          kovqvMsg_SetSendSubject(u, cmControlSubject(sender).c_str());
          sendControl(cm->transport, u);
        }
      }
    }
    cm->listeners.erase(std::remove(cm->listeners.begin(), cm->listeners.end(), l), cm->listeners.end());
  }
  kovqv_status s = kovqvEvent_DestroyEx(event, onListenerComplete);
  // The completion will not run in this case, so the entry waiting for it is removed here.
  if (s != KOVQV_OK) {
    std::lock_guard<std::mutex> lk(registry().mu);
    registry().dying.erase(l.get());
  }
  return s;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_SetCMTimeLimit(kovqvMsg* message, double seconds) try {
  if (!message || !(seconds >= 0)) return KOVQV_INVALID_ARG;
  if (!message->cm) message->cm.reset(new CmMeta);
  message->cm->timeLimit = seconds;
  // Tells a limit of 0 set by the caller from none set at all, in which case the transport's
  // default applies.
  message->cm->hasTimeLimit = true;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_GetCMSequence(const kovqvMsg* message, uint64_t* sequence) try {
  if (!message || !sequence) return KOVQV_INVALID_ARG;
  // Metadata alone does not mean certified: setting a time limit creates it too, with no sequence
  // yet.
  if (!message->cm || !message->cm->seq) return KOVQV_NOT_FOUND;
  *sequence = message->cm->seq;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvMsg_GetCMSender(const kovqvMsg* message, const char** sender) try {
  if (!message || !sender) return KOVQV_INVALID_ARG;
  if (!message->cm || message->cm->sender.empty()) return KOVQV_NOT_FOUND;
  *sender = message->cm->sender.c_str();
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

// ---- Distributed queues ------------------------------------------------------------

namespace {

// Capped at ten million seconds, some 115 days, so that huge values still fit the clock's duration
// type.
Clock::duration secondsOf(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::min(s, 1e7)));
}

// The member behind a handle, with its lock held.
kovqv_status lockedMember(kovqvcmTransport handle, std::shared_ptr<CmTransport>& cm,
                          std::unique_lock<std::mutex>& lk) {
  cm = findCm(handle);
  if (!cm) return KOVQV_INVALID_HANDLE;
  if (!cm->dq) return note(KOVQV_INVALID_HANDLE, "not a distributed-queue member");
  // The lock stays with the caller on return. `destroyed` is tested under it, because the
  // transport may have been destroyed after findCm.
  lk = std::unique_lock<std::mutex>(cm->mu);
  if (cm->destroyed) return KOVQV_INVALID_HANDLE;
  return KOVQV_OK;
}

}  // namespace

extern "C" kovqv_status kovqvcmTransport_CreateDistributedQueueEx(kovqvcmTransport* cmTransport,
                                                                  kovqvTransport transport, const char* name,
                                                                  unsigned int workerWeight, unsigned int workerTasks,
                                                                  unsigned short schedulerWeight, double heartbeat,
                                                                  double activation) try {
  clearLastErrorDetail();
  if (!cmTransport) return KOVQV_INVALID_ARG;
  if (!name || !*name) return note(KOVQV_INVALID_ARG, "a distributed queue needs a name");
  if (!(heartbeat > 0) || !(activation > 0))
    return note(KOVQV_INVALID_ARG, "the heartbeat and activation times must be above 0");
  auto cm = std::make_shared<CmTransport>();
  cm->transport = transport;
  cm->name = name;
  cm->ctl = cmControlSubject(cm->name);
  if (!isValidSubject(cm->ctl, false)) return note(KOVQV_INVALID_ARG, "the queue name is too long");
  // Set before the transport is registered, because its presence decides in each shared function
  // whether the handle is treated as a queue member.
  cm->dq.reset(new Dq);
  cm->dq->weight = workerWeight;
  cm->dq->tasks = workerTasks;
  cm->dq->schedWeight = schedulerWeight;
  cm->dq->heartbeat = secondsOf(heartbeat);
  cm->dq->activation = secondsOf(activation);
  kovqv_status s = registerCm(cm);
  if (s != KOVQV_OK) return s;
  s = startOrUndo(cm, nullptr, false);
  if (s != KOVQV_OK) return s;
  *cmTransport = cm->id;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

namespace {

kovqv_status getWorker(kovqvcmTransport handle, unsigned int Dq::*field, unsigned int* out) {
  if (!out) return KOVQV_INVALID_ARG;
  // Declared before the lock, so the lock is released before the reference that may be the last
  // one to the transport goes.
  std::shared_ptr<CmTransport> cm;
  std::unique_lock<std::mutex> lk;
  kovqv_status s = lockedMember(handle, cm, lk);
  if (s == KOVQV_OK) *out = (*cm->dq).*field;
  return s;
}

kovqv_status setWorker(kovqvcmTransport handle, unsigned int Dq::*field, unsigned int value) {
  std::shared_ptr<CmTransport> cm;
  std::unique_lock<std::mutex> lk;
  kovqv_status s = lockedMember(handle, cm, lk);
  if (s != KOVQV_OK) return s;
  (*cm->dq).*field = value;
  dqListenerChangedLocked(*cm, std::string(), 0);  // tells the scheduler at once
  return KOVQV_OK;
}

}  // namespace

extern "C" kovqv_status kovqvcmTransport_GetWorkerWeight(kovqvcmTransport cmTransport, unsigned int* weight) try {
  return getWorker(cmTransport, &Dq::weight, weight);
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvcmTransport_GetWorkerTasks(kovqvcmTransport cmTransport, unsigned int* tasks) try {
  return getWorker(cmTransport, &Dq::tasks, tasks);
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvcmTransport_SetWorkerWeight(kovqvcmTransport cmTransport, unsigned int weight) try {
  return setWorker(cmTransport, &Dq::weight, weight);
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvcmTransport_SetWorkerTasks(kovqvcmTransport cmTransport, unsigned int tasks) try {
  return setWorker(cmTransport, &Dq::tasks, tasks);
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvcmTransport_SetCompleteTime(kovqvcmTransport cmTransport, double seconds) try {
  // Refuses NaN as well as negative values; 0 passes and is stored as a zero duration.
  if (!(seconds >= 0)) return KOVQV_INVALID_ARG;
  std::shared_ptr<CmTransport> cm;
  std::unique_lock<std::mutex> lk;
  kovqv_status s = lockedMember(cmTransport, cm, lk);
  if (s == KOVQV_OK) cm->dq->completeTime = secondsOf(seconds);
  return s;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvInternal_CopyWithCertifiedMeta(const kovqvMsg* message, kovqvMsg** copy) try {
  if (!message || !copy) return KOVQV_INVALID_ARG;
  *copy = copyWithMeta(message);
  if (!*copy) return KOVQV_NO_MEMORY;
  return KOVQV_OK;
} catch (...) {
  return kovqv_internal::exceptionStatus();
}

extern "C" kovqv_status kovqvInternal_Redeliver(kovqvEvent event, kovqvMsg* message) try {
  if (!message) return KOVQV_INVALID_ARG;
  return injectToListener(event, message);
} catch (...) {
  return kovqv_internal::exceptionStatus();
}
