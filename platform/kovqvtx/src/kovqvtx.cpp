// The transaction library over the bus library's certified delivery.
//
// Locks: Lib::mu guards the tables and the open count and is never held across a call
// into the bus library's listeners or a user callback; Control::mu guards one
// control's transaction and is held across its Commit or Rollback (sends,
// confirmations, store hooks), so two threads committing one control take turns.
// Order: Control::mu, then Lib::mu.
#include "kovqvtx.h"

#include "PlatformBarrier.h"
#include "kovqvRedeliver.h"
#include "kovqvcm.h"
#include "kovqvtxStore.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The reserved field and its members.
const char* const kTxField = "_kovqvtx";
const char* const kIdField = "id";
const char* const kSenderField = "sender";
// Written on replies sent with kovqvtxTransport_SendReply; a plain Send leaves it out, so asking
// such a message for its correlation id answers KOVQVTX_NOT_TX_MESSAGE.
const char* const kCorrelationField = "corr";
const char* const kLimitField = "limit";

// The function-try-blocks of the C functions end here, so a C++ exception such as bad_alloc
// becomes a status and does not cross the C interface.
kovqvtx_status exceptionStatus() noexcept {
  static const PlatformExceptionStatuses statuses{KOVQVTX_NO_MEMORY, KOVQVTX_NO_MEMORY, KOVQVTX_INTERNAL_ERROR};
  return platformExceptionStatus(statuses, [](const char* what) noexcept {
    std::fprintf(stderr, "kovqvtx: internal error: %s\n", what);
  });
}

bool noTransaction(kovqvtxControl control) {
  return control == KOVQVTX_NO_CONTROL || control == KOVQVTX_NULL_POOL_CONTROL;
}

// Lets a unique_ptr own a bus message, so the early returns below free what they created.
struct MsgFree {
  void operator()(kovqvMsg* m) const { kovqvMsg_Destroy(m); }
};
using Msg = std::unique_ptr<kovqvMsg, MsgFree>;

// Shared by the table, by listeners, by held sends and by published messages still awaited. The
// structure and its name therefore outlive the handle's removal for as long as one of these refers
// to it.
struct TxTransport {
  kovqvtxTransport handle = 0;
  kovqvTransport transport = 0;
  kovqvcmTransport cm = 0;
  std::string name;
  double opTimeout = 0;
  // Atomic because the setter stores it without a lock while a send or confirmation on another
  // thread may be reading it under some control's mutex.
  std::atomic<double> defaultLimit{0};
};

// The bus gets a raw pointer to this as the closure of both of its events, so the structure must
// stay alive until both have reported completion; the listeners table and then the dying table
// hold it until that point.
struct Listener {
  kovqvEvent event = 0;      // the certified listener; the event programs know
  kovqvEvent redeliver = 0;  // plain, on a private inbox: messages handed again
  std::shared_ptr<TxTransport> owner;
  std::string subject;
  kovqvQueue queue = 0;
  kovqvEventCallback callback = nullptr;
  void* closure = nullptr;
  // Set under Lib::mu before either event is destroyed, so the completion that comes last can read
  // it.
  kovqvEventOnComplete onComplete = nullptr;
  // One count for each of the two bus events. The completion that takes it from 1 to 0 ends the
  // listener.
  std::atomic<int> pendingCompletions{2};
};

struct HeldSend {
  std::shared_ptr<TxTransport> owner;
  Msg msg;  // a copy, stamped
  // Kept beside the message because the store's rows point at this text while the database commit
  // runs.
  std::string id;
};

struct HeldConfirm {
  std::shared_ptr<Listener> listener;
  Msg msg;  // a copy with its certified metadata
  // Empty when the confirmed message carries no transaction field, for instance one sent by a
  // plain certified sender.
  std::string id;
};

// A message a committed transaction of a store control published, kept track of until
// every listener registered for its subject has confirmed it: until then the
// transaction's rows stay in the database, to be sent again after a crash.
struct Published {
  // Holding the owner keeps the pointer used as a lookup key in settledLocked from being reused by
  // another transport.
  std::shared_ptr<TxTransport> owner;
  std::string subject;
  uint64_t seq = 0;
};

struct Awaited {
  std::string txId;
  std::vector<Published> sent;
};

struct Control {
  kovqvtxControl handle = 0;
  std::mutex mu;
  // Under mu:
  bool running = false;
  bool expired = false;  // the last transaction ran out of time; told by the next Commit
  std::string txId;
  // The setting that lasts from one transaction to the next. Begin copies it into limit, which
  // alone decides about expiry and which a transport's default may fill in when this is 0.
  double timeout = 0;  // own limit, seconds
  Clock::time_point began{};
  double limit = 0;  // of the running transaction; 0: none
  std::vector<HeldSend> sends;
  std::vector<HeldConfirm> confirms;
  void* store = nullptr;  // the ODBC companion's, with its hooks
  // Filled for store controls after a complete publication, and by kovqvtxInternal_Await for what
  // was sent again after a crash. An entry leaves once its rows are gone from the database.
  std::vector<Awaited> awaited;  // in commit order
};

struct Lib {
  std::mutex mu;
  int opens = 0;
  // Transports and controls draw from this one counter: a first transport gets 16 and a control
  // made next gets 17.
  uint32_t next = 16;  // 1 is no control; the pools pass 2 and 3 as placeholders
  std::map<uint32_t, std::shared_ptr<TxTransport>> transports;
  std::map<uint32_t, std::shared_ptr<Control>> controls;
  // Keyed by the certified event, the handle the program holds. The private redelivery event
  // cannot be looked up here.
  std::map<kovqvEvent, std::shared_ptr<Listener>> listeners;
  std::map<Listener*, std::shared_ptr<Listener>> dying;  // until both completions ran
  // Null until the companion registers. The pointer is kept as given, so the hooks must stay valid
  // for as long as they are registered.
  const kovqvtxStoreHooks* hooks = nullptr;
  uint64_t idCounter = 0;
  std::string idPrefix;
};

Lib& lib() {
  static Lib* l = new Lib;  // outlives every static destructor that might close
  return *l;
}

// Ids unique across processes and restarts: a random prefix drawn once, then a count.
std::string freshId(Lib& l) {
  // Must run under Lib::mu, which guards both the prefix and the count. The third id drawn in a
  // process is its 16 hex digits followed by "-3". Messages and transactions share the count, so
  // gaps between the ids of successive messages are normal.
  if (l.idPrefix.empty()) {
    std::random_device rd;
    std::mt19937_64 gen((static_cast<uint64_t>(rd()) << 32) ^ rd() ^
                        static_cast<uint64_t>(Clock::now().time_since_epoch().count()) ^
                        static_cast<uint64_t>(getpid()));
    char buf[40];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(gen()));
    l.idPrefix = buf;
  }
  return l.idPrefix + "-" + std::to_string(++l.idCounter);
}

// Returns a shared pointer, so the transport stays usable after the lock is released even if
// another thread destroys the handle meanwhile. The two lookups below work the same way.
std::shared_ptr<TxTransport> findTransport(kovqvtxTransport h) {
  Lib& l = lib();
  std::lock_guard<std::mutex> lk(l.mu);
  auto it = l.transports.find(h);
  return it == l.transports.end() ? nullptr : it->second;
}

std::shared_ptr<Control> findControl(kovqvtxControl h) {
  Lib& l = lib();
  std::lock_guard<std::mutex> lk(l.mu);
  auto it = l.controls.find(h);
  return it == l.controls.end() ? nullptr : it->second;
}

std::shared_ptr<Listener> findListener(kovqvEvent e) {
  Lib& l = lib();
  std::lock_guard<std::mutex> lk(l.mu);
  auto it = l.listeners.find(e);
  return it == l.listeners.end() ? nullptr : it->second;
}

// Answers a question about a transport or a listener through an out argument.
template <class T, class F>
kovqvtx_status readTransport(kovqvtxTransport handle, T* out, F read) {
  // The out argument is written only on success. Where read returns text, that text belongs to the
  // transport and is not copied.
  if (!out) return KOVQVTX_INVALID_ARG;
  auto t = findTransport(handle);
  if (!t) return KOVQVTX_INVALID_HANDLE;
  *out = read(*t);
  return KOVQVTX_OK;
}

template <class T, class F>
kovqvtx_status readListener(kovqvEvent event, T* out, F read) {
  if (!out) return KOVQVTX_INVALID_ARG;
  auto l = findListener(event);
  if (!l) return KOVQVTX_INVALID_HANDLE;
  *out = read(*l);
  return KOVQVTX_OK;
}

const kovqvtxStoreHooks* hooks() {
  Lib& l = lib();
  std::lock_guard<std::mutex> lk(l.mu);
  return l.hooks;
}

bool isOpen() {
  Lib& l = lib();
  std::lock_guard<std::mutex> lk(l.mu);
  return l.opens > 0;
}

// ---- The reserved field -------------------------------------------------------------

kovqvMsg* txField(const kovqvMsg* m) {
  // The result points into the message and is not freed here. Null stands for a null message as
  // well as for one without the field, so the callers need no check of their own.
  kovqvMsg* f = nullptr;
  if (!m || kovqvMsg_GetMsgEx(m, kTxField, &f, 0) != KOVQV_OK) return nullptr;
  return f;
}

const char* txText(const kovqvMsg* m, const char* name) {
  kovqvMsg* f = txField(m);
  const char* v = nullptr;
  if (!f || kovqvMsg_GetStringEx(f, name, &v, 0) != KOVQV_OK) return nullptr;
  return v;
}

// A missing field, a missing member and a stored 0 all answer 0, meaning no limit. A caller that
// must tell the first case apart asks txField itself.
double txLimit(const kovqvMsg* m) {
  kovqvMsg* f = txField(m);
  double v = 0;
  if (!f || kovqvMsg_GetF64Ex(f, kLimitField, &v, 0) != KOVQV_OK) return 0;
  return v;
}

kovqvtx_status bus(kovqv_status s) { return s == KOVQV_OK ? KOVQVTX_OK : KOVQVTX_BUS_ERROR; }

// Replaces the message's transaction field with a fresh one; its own limit stays.
kovqvtx_status stamp(kovqvMsg* m, const std::string& id, const std::string& sender, const char* correlation) {
  // Read before the old field is removed, since the limit lives in it. A received message that is
  // forwarded thus gets a new id and sender but keeps, say, its 30 second limit. The loop below
  // removes every field of that name, so readers cannot meet a stale one.
  const double limit = txLimit(m);
  kovqvMsg* f = nullptr;
  if (kovqvMsg_Create(&f) != KOVQV_OK) return KOVQVTX_NO_MEMORY;
  Msg field(f);
  kovqv_status s = kovqvMsg_AddStringEx(f, kIdField, id.c_str(), 0);
  if (s == KOVQV_OK) s = kovqvMsg_AddStringEx(f, kSenderField, sender.c_str(), 0);
  if (s == KOVQV_OK && correlation) s = kovqvMsg_AddStringEx(f, kCorrelationField, correlation, 0);
  if (s == KOVQV_OK && limit > 0) s = kovqvMsg_AddF64Ex(f, kLimitField, limit, 0);
  while (s == KOVQV_OK && txField(m)) s = kovqvMsg_RemoveFieldEx(m, kTxField, 0);
  if (s == KOVQV_OK) s = kovqvMsg_AddMsgEx(m, kTxField, f, 0);
  // The limit goes into the field for the receivers to read and also into certified delivery,
  // which works with its own setting and knows nothing of the reserved field.
  if (s == KOVQV_OK && limit > 0) s = kovqvMsg_SetCMTimeLimit(m, limit);
  return bus(s);
}

// ---- Transactions -------------------------------------------------------------------

// A message whose confirmation was taken back goes to its listener once more.
void handBack(HeldConfirm& c) {
  // release() gives the copy up to the bus library, so clearing the confirms afterwards does not
  // free it a second time. The listener's private event is used because the message comes back
  // within this process and not from its sender.
  if (c.listener && c.msg) kovqvInternal_Redeliver(c.listener->redeliver, c.msg.release());
}

// Ends the running transaction without effect. Under c.mu.
void rollbackLocked(Control& c) {
  // Nothing held has reached the bus yet, so dropping the copies is all it takes to undo the
  // sends. Confirmations have not reached the senders either; their messages are handed to the
  // listeners again before the list is emptied.
  c.sends.clear();
  for (HeldConfirm& h : c.confirms) handBack(h);
  c.confirms.clear();
  if (c.store) {
    if (const kovqvtxStoreHooks* h = hooks()) h->rollback(c.store);
  }
  c.running = false;
}

// Rolls back a transaction that ran out of time. Under c.mu.
void expireLocked(Control& c) {
  // No timer runs: expiry is noticed when the next call takes the control. With a limit of 5
  // seconds, a call at exactly 5.0 still finds the transaction running and one at 5.1 rolls it
  // back. The expired flag outlasts a Rollback; the next Commit reports and clears it, or the next
  // Begin clears it.
  if (!c.running || c.limit <= 0) return;
  const double ran = std::chrono::duration<double>(Clock::now() - c.began).count();
  if (ran <= c.limit) return;
  rollbackLocked(c);
  c.expired = true;
}

// A transaction without a limit of its own takes that of the first transport it uses.
void adoptLimitLocked(Control& c, const TxTransport& t) {
  // Once limit is above 0 later transports change nothing: with defaults of 0, 30 and 10 used in
  // that order, the transaction gets 30. The time still counts from Begin, so a limit adopted late
  // may already have passed at the next call.
  if (c.limit <= 0 && c.timeout <= 0) c.limit = t.defaultLimit.load();
}

// The test hook: KOVQVTX_TEST_KILL=database or =publication ends the process with
// SIGKILL at that point of a store control's Commit.
void killPoint(const char* where) {
  const char* at = std::getenv("KOVQVTX_TEST_KILL");
  if (!at || std::strcmp(at, where) != 0) return;
  // Sends are handed to the network client's own thread; give it a moment to write.
  if (std::strcmp(where, "publication") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(getpid(), SIGKILL);
}

// What certified delivery holds for one subject a transport sends on: the names of the
// listeners registered for it, and the sequence up to which all of them confirmed.
struct SubjectState {
  // An empty list means certified delivery keeps nothing for this subject, which is why
  // commitLocked and kovqvtxInternal_Await flush the transport in that case.
  std::vector<std::string> listeners;
  uint64_t confirmedByAll = 0;
  bool known = false;  // the transport answered
};

void* readSubjectState(kovqvcmTransport, const char*, kovqvMsg* entry, void* closure) {
  SubjectState& st = *static_cast<SubjectState*>(closure);
  st.known = true;
  uint64_t last = 0;
  kovqvMsg_GetU64Ex(entry, "seqno_last_sent", &last, 0);
  // Starting from the last sequence sent makes a subject without listeners count as wholly
  // confirmed. Each listener then lowers the value: with 9 sent and two listeners at 9 and 6, the
  // result is 6, so message 6 is settled and message 7 is not.
  st.confirmedByAll = last;
  uint32_t n = 0;
  kovqvMsg_GetNumFields(entry, &n);
  for (uint32_t i = 0; i < n; ++i) {
    kovqvMsgField f{};
    if (kovqvMsg_GetFieldByIndex(entry, &f, i) != KOVQV_OK || f.type != KOVQVMSG_MSG || !f.name ||
        std::strcmp(f.name, "listener") != 0) {
      continue;
    }
    const char* name = nullptr;
    // Stays 0 when the entry has no such member, so a listener that has confirmed nothing holds
    // back every message on the subject.
    uint64_t confirmed = 0;
    kovqvMsg_GetStringEx(f.data.msg, "name", &name, 0);
    kovqvMsg_GetU64Ex(f.data.msg, "last_confirmed", &confirmed, 0);
    if (name) st.listeners.push_back(name);
    st.confirmedByAll = std::min(st.confirmedByAll, confirmed);
  }
  return &st;  // one entry: the subject is no pattern
}

SubjectState subjectState(const TxTransport& t, const std::string& subject) {
  SubjectState st;
  // When the ledger cannot be read the state is marked unknown, and settledLocked then keeps the
  // rows rather than treating the messages as confirmed.
  if (kovqvcmTransport_ReviewLedger(t.cm, readSubjectState, subject.c_str(), &st) != KOVQV_OK) st.known = false;
  return st;
}

// How long a call may wait on the bus for this transport.
double opSeconds(const TxTransport& t) { return t.opTimeout > 0 ? t.opTimeout : 60.0; }

// A message sent while no listener was registered for its subject is sent once and not
// kept: before the transaction counts as published it must have left the process, or a
// crash right after the commit would lose it.
kovqvtx_status flushUnkept(const std::vector<std::pair<std::shared_ptr<TxTransport>, bool>>& transports) {
  // Transports are flushed one after the other, each with its own time-out, so two flagged
  // transports with the default of 60 seconds may hold the caller for up to 120. The first failure
  // ends the loop.
  for (const auto& [t, unkept] : transports) {
    if (!unkept) continue;
    if (kovqvInternal_Flush(t->transport, opSeconds(*t)) != KOVQV_OK) return KOVQVTX_BUS_ERROR;
  }
  return KOVQVTX_OK;
}

// The transactions awaited by the control whose messages every listener has confirmed
// (or no listener was registered for, or whose time ran out). Under c.mu.
std::vector<std::string> settledLocked(Control& c) {
  std::vector<std::string> out;
  // Each transport and subject is read from the ledger once per call and reused for the other
  // transactions that sent on it.
  std::map<std::pair<const TxTransport*, std::string>, SubjectState> seen;
  for (const Awaited& a : c.awaited) {
    bool all = true;
    for (const Published& p : a.sent) {
      auto key = std::make_pair(p.owner.get(), p.subject);
      auto it = seen.find(key);
      if (it == seen.end()) it = seen.emplace(key, subjectState(*p.owner, p.subject)).first;
      // Confirmation is by sequence: a transaction that sent numbers 4 and 7 on a subject
      // confirmed up to 6 is still awaited because of 7. A transaction with an empty list passes
      // at once.
      if (!it->second.known || it->second.confirmedByAll < p.seq) {
        all = false;
        break;
      }
    }
    if (all) out.push_back(a.txId);
  }
  return out;
}

void dropAwaitedLocked(Control& c, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    for (auto it = c.awaited.begin(); it != c.awaited.end(); ++it) {
      if (it->txId == id) {
        // The erase invalidates the iterator, so the inner loop must end here; the next id starts
        // a new search.
        c.awaited.erase(it);
        break;
      }
    }
  }
}

// Removes the rows of the settled transactions outside any database transaction.
void forgetSettledLocked(Control& c, const kovqvtxStoreHooks& h) {
  std::vector<std::string> ids = settledLocked(c);
  // Only ids whose rows were really removed are dropped from the list. One that the database
  // refused stays awaited.
  std::vector<std::string> gone;
  for (const std::string& id : ids) {
    if (h.forget(c.store, id.c_str()) == KOVQVTX_OK) gone.push_back(id);
  }
  dropAwaitedLocked(c, gone);
}

kovqvtx_status commitLocked(Control& c) {
  // Expiry is settled first, so a transaction past its limit is rolled back and not published. The
  // first Commit afterwards answers KOVQVTX_TX_EXPIRED, and a second one KOVQVTX_NO_TRANSACTION
  // because the flag is cleared.
  expireLocked(c);
  if (!c.running) {
    const bool expired = c.expired;
    c.expired = false;
    return expired ? KOVQVTX_TX_EXPIRED : KOVQVTX_NO_TRANSACTION;
  }
  const kovqvtxStoreHooks* h = c.store ? hooks() : nullptr;
  if (c.store && !h) return KOVQVTX_NO_STORE;
  // Per transport that sends: whether it sends on a subject no listener is registered for.
  std::vector<std::pair<std::shared_ptr<TxTransport>, bool>> senders;
  if (h) {
    // The listeners registered for each subject sent on are written with the rows: after
    // a crash the next process keeps the messages for them too.
    std::map<std::pair<TxTransport*, std::string>, std::vector<std::string>> listeners;
    for (const HeldSend& s : c.sends) {
      const char* subject = nullptr;
      kovqvMsg_GetSendSubject(s.msg.get(), &subject);
      auto key = std::make_pair(s.owner.get(), std::string(subject ? subject : ""));
      // Several messages on one subject of a transport need a single ledger reading and a single
      // set of listener rows.
      if (listeners.count(key)) continue;
      SubjectState st = subjectState(*s.owner, key.second);
      auto t = std::find_if(senders.begin(), senders.end(), [&](const auto& x) { return x.first == s.owner; });
      if (t == senders.end()) t = senders.insert(senders.end(), std::make_pair(s.owner, false));
      // Once true, the mark stays for the transport whatever its other subjects say. It has to be
      // set before the next line moves the names out of the state.
      if (st.listeners.empty()) t->second = true;
      listeners[key] = std::move(st.listeners);
    }
    // The rows hold plain pointers into the held lists, the map above and the owners' names, so
    // none of these may change until the hook returns. The first number of a row gives its kind: 2
    // a registered listener, 0 a message sent, 1 a message confirmed. Two messages on one subject
    // with two listeners and one confirmation make 2 + 2 + 1 = 5 rows.
    std::vector<kovqvtxStoreRow> rows;
    rows.reserve(c.sends.size() + c.confirms.size());
    for (const auto& [key, names] : listeners) {
      for (const std::string& n : names) {
        rows.push_back({2, key.first->name.c_str(), "listener", nullptr, n.c_str(), key.second.c_str()});
      }
    }
    for (const HeldSend& s : c.sends) {
      rows.push_back({0, s.owner->name.c_str(), s.id.c_str(), s.msg.get(), nullptr, nullptr});
    }
    for (const HeldConfirm& k : c.confirms) {
      // The name is that of the transport that received the message, not of its sender; deliver
      // later asks the store with the same name and id.
      rows.push_back({1, k.listener->owner->name.c_str(), k.id.c_str(), nullptr, nullptr, nullptr});
    }
    // Earlier transactions whose messages were all confirmed leave with this commit.
    const std::vector<std::string> settled = settledLocked(c);
    std::vector<const char*> settledIds;
    for (const std::string& id : settled) settledIds.push_back(id.c_str());
    // The database commits before anything is published. If it refuses, nothing has left the
    // process and the whole transaction can still be rolled back; once it has accepted, a crash
    // finds in the rows what must be sent again.
    kovqvtx_status s = h->commit(c.store, c.txId.c_str(), rows.data(), static_cast<unsigned int>(rows.size()),
                                 settledIds.data(), static_cast<unsigned int>(settledIds.size()));
    if (s != KOVQVTX_OK) {
      rollbackLocked(c);
      return s;
    }
    // Dropped only after the commit succeeded, since the rows of these transactions go with it.
    // After a failure they remain awaited and are offered again next time.
    dropAwaitedLocked(c, settled);
    killPoint("database");
  }
  kovqvtx_status result = KOVQVTX_OK;
  std::vector<Published> published;
  // A failed send does not stop the rest: every held message is tried, and the failure is kept as
  // the result. At this point a store control's database work is already committed, so a bus error
  // does not mean that it was undone.
  for (HeldSend& s : c.sends) {
    kovqv_status b = kovqvcmTransport_Send(s.owner->cm, s.msg.get());
    if (b != KOVQV_OK && result == KOVQVTX_OK) result = KOVQVTX_BUS_ERROR;
    if (b != KOVQV_OK || !h) continue;
    const char* subject = nullptr;
    uint64_t seq = 0;
    kovqvMsg_GetSendSubject(s.msg.get(), &subject);
    // Read after the send, which gives the message its sequence; settledLocked compares this
    // number with what the listeners confirmed.
    kovqvMsg_GetCMSequence(s.msg.get(), &seq);
    published.push_back(Published{s.owner, subject ? subject : "", seq});
  }
  // A listener gone meanwhile confirms nothing: its senders send again to its name.
  for (HeldConfirm& k : c.confirms) kovqvcmEvent_ConfirmMsg(k.listener->event, k.msg.get());
  if (h) {
    if (result == KOVQVTX_OK) result = flushUnkept(senders);
    killPoint("publication");
    // Rows of a transaction not wholly published stay for the next CreateODBC; those
    // of one published stay until its listeners confirmed it.
    if (result == KOVQVTX_OK) {
      // A transaction that sent nothing has no listener to wait for, so its rows can go at once.
      // The hook's status then becomes the result of the Commit.
      if (published.empty()) {
        result = h->forget(c.store, c.txId.c_str());
      } else {
        c.awaited.push_back(Awaited{c.txId, std::move(published)});
      }
    }
  }
  c.sends.clear();
  c.confirms.clear();
  c.running = false;
  return result;
}

// ---- Listeners ----------------------------------------------------------------------

void deliver(kovqvEvent, kovqvMsg* msg, void* closure) {
  // Both bus events of a listener arrive here, and the program's callback gets the certified event
  // either way, so a message handed again after a rollback looks like a first delivery. No lock of
  // this library is held during the callback, which may therefore send, confirm or commit.
  Listener& l = *static_cast<Listener*>(closure);
  if (const kovqvtxStoreHooks* h = hooks()) {
    const char* id = txText(msg, kIdField);
    // After a crash between the database commit and the confirmation, the sender sends the message
    // again although its effect is already in the database. It is confirmed here and kept from the
    // callback, so the work is not done twice.
    if (id && h->confirmedBefore(l.owner->name.c_str(), id)) {
      kovqvcmEvent_ConfirmMsg(l.event, msg);
      return;
    }
  }
  l.callback(l.event, msg, l.closure);
}

void listenerDone(kovqvEvent, void* closure) {
  Listener* l = static_cast<Listener*>(closure);
  // fetch_sub returns the value before the subtraction: the first completion sees 2 and returns,
  // the second sees 1 and finishes. This holds in whichever order the two events end.
  if (l->pendingCompletions.fetch_sub(1) != 1) return;
  if (l->onComplete) l->onComplete(l->event, l->closure);
  // Declared before the lock guard so that it is destroyed after it: the listener, and possibly
  // the last reference to its transport, is freed with Lib::mu already released.
  std::shared_ptr<Listener> keep;
  Lib& lb = lib();
  std::lock_guard<std::mutex> lk(lb.mu);
  auto it = lb.dying.find(l);
  if (it != lb.dying.end()) {
    keep = std::move(it->second);
    lb.dying.erase(it);
  }
}

kovqvtx_status destroyListener(kovqvEvent event, kovqv_bool cancel, kovqvEventOnComplete onComplete) {
  std::shared_ptr<Listener> l;
  {
    Lib& lb = lib();
    std::lock_guard<std::mutex> lk(lb.mu);
    auto it = lb.listeners.find(event);
    if (it == lb.listeners.end()) return KOVQVTX_INVALID_HANDLE;
    l = it->second;
    lb.listeners.erase(it);
    l->onComplete = onComplete;
    // Out of the listeners table the handle is unknown to new calls, but callbacks still running
    // use the raw closure pointer. This entry keeps it valid until listenerDone has run twice.
    lb.dying[l.get()] = l;
  }
  kovqv_status a = kovqvcmEvent_DestroyEx(l->event, cancel, listenerDone);
  // A refused destroy brings no completion from the bus, so it is counted here; otherwise the
  // count would stay above 0 and the listener would remain in the dying table.
  if (a != KOVQV_OK) listenerDone(l->event, l.get());
  kovqv_status b = kovqvEvent_DestroyEx(l->redeliver, listenerDone);
  if (b != KOVQV_OK) listenerDone(l->redeliver, l.get());
  return KOVQVTX_OK;
}

kovqvtx_status destroyTransport(kovqvtxTransport handle) {
  std::shared_ptr<TxTransport> t;
  std::vector<kovqvEvent> events;
  {
    Lib& lb = lib();
    std::lock_guard<std::mutex> lk(lb.mu);
    auto it = lb.transports.find(handle);
    if (it == lb.transports.end()) return KOVQVTX_INVALID_HANDLE;
    t = it->second;
    lb.transports.erase(it);
    // The handles are gathered under the lock and destroyed after it, because destroyListener
    // takes Lib::mu itself and erases from the table being walked.
    for (auto& [e, l] : lb.listeners) {
      if (l->owner == t) events.push_back(e);
    }
  }
  // Cancel is 0, so the senders still know these listeners by name and keep messages for them
  // until a transport of that name returns. The listeners go before the certified transport they
  // were created on.
  for (kovqvEvent e : events) destroyListener(e, 0, nullptr);
  return bus(kovqvcmTransport_Destroy(t->cm));
}

kovqvtx_status destroyControl(kovqvtxControl handle) {
  std::shared_ptr<Control> c;
  {
    Lib& lb = lib();
    std::lock_guard<std::mutex> lk(lb.mu);
    auto it = lb.controls.find(handle);
    if (it == lb.controls.end()) return KOVQVTX_INVALID_HANDLE;
    c = it->second;
    lb.controls.erase(it);
  }
  // The handle is already out of the table, so no new call finds the control, and taking its mutex
  // waits for a Commit or Rollback in progress on another thread.
  std::lock_guard<std::mutex> lk(c->mu);
  if (c->running) rollbackLocked(*c);
  if (c->store) {
    if (const kovqvtxStoreHooks* h = hooks()) {
      // What is still unconfirmed keeps its rows, for the next process to send again.
      forgetSettledLocked(*c, *h);
      h->destroy(c->store);
    }
    // A thread that looked the control up earlier may take the mutex after this one; it must not
    // reach the destroyed store.
    c->store = nullptr;
  }
  return KOVQVTX_OK;
}

kovqvtx_status addControl(kovqvtxControl* control, void* store) {
  auto c = std::make_shared<Control>();
  c->store = store;
  Lib& lb = lib();
  std::lock_guard<std::mutex> lk(lb.mu);
  // Checked under the same lock as the insertion, so a last close cannot slip between the two. On
  // failure the store is left untouched and stays with the caller.
  if (lb.opens == 0) return KOVQVTX_NOT_OPEN;
  c->handle = lb.next++;
  lb.controls[c->handle] = c;
  *control = c->handle;
  return KOVQVTX_OK;
}

// Runs `f` on the control's state, once its expiry is settled.
template <class F>
kovqvtx_status withControl(kovqvtxControl control, F f) {
  std::shared_ptr<Control> c = findControl(control);
  if (!c) return KOVQVTX_INVALID_HANDLE;
  std::lock_guard<std::mutex> lk(c->mu);
  // Every call that comes through here may find its transaction gone. f sees running false in that
  // case and has to check it before adding work.
  expireLocked(*c);
  return f(*c);
}

// Answers a question about a control, once its expiry is settled; the handles of no
// transaction answer `none`.
template <class T, class F>
kovqvtx_status readControl(kovqvtxControl control, T* out, T none, F read) {
  if (!out) return KOVQVTX_INVALID_ARG;
  if (noTransaction(control)) {
    *out = none;
    return KOVQVTX_OK;
  }
  return withControl(control, [&](Control& c) -> kovqvtx_status {
    *out = read(c);
    return KOVQVTX_OK;
  });
}

kovqvtx_status sendWithin(const std::shared_ptr<TxTransport>& t, kovqvMsg* message, kovqvtxControl control,
                          const char* correlation) {
  // Drawn in a scope of its own so that Lib::mu is free again before withControl, whose lookup
  // locks it too.
  std::string id;
  {
    Lib& lb = lib();
    std::lock_guard<std::mutex> lk(lb.mu);
    id = freshId(lb);
  }
  if (noTransaction(control)) {
    kovqvtx_status s = stamp(message, id, t->name, correlation);
    return s != KOVQVTX_OK ? s : bus(kovqvcmTransport_Send(t->cm, message));
  }
  return withControl(control, [&](Control& c) -> kovqvtx_status {
    // An expired transaction also ends here, so the send answers KOVQVTX_NO_TRANSACTION and the
    // expiry itself is told by the next Commit. The check comes before the stamp, leaving a
    // refused message as it was.
    if (!c.running) return KOVQVTX_NO_TRANSACTION;
    kovqvtx_status s = stamp(message, id, t->name, correlation);
    if (s != KOVQVTX_OK) return s;
    kovqvMsg* copy = nullptr;
    // The caller may change or free its message as soon as the call returns, yet the send happens
    // at Commit, so a copy is held. The caller's own message has been stamped too and its id can
    // be read at once.
    if (kovqvMsg_CreateCopy(message, &copy) != KOVQV_OK) return KOVQVTX_NO_MEMORY;
    Msg held(copy);
    const double limit = txLimit(message);
    // Set again on the copy, so the limit does not depend on the copy taking over certified
    // delivery's setting.
    if (limit > 0) kovqvMsg_SetCMTimeLimit(copy, limit);
    adoptLimitLocked(c, *t);
    c.sends.push_back(HeldSend{t, std::move(held), id});
    return KOVQVTX_OK;
  });
}

}  // namespace

// ---- Library ------------------------------------------------------------------------

extern "C" kovqvtx_status kovqvtx_Open(void) try {
  Lib& lb = lib();
  std::lock_guard<std::mutex> lk(lb.mu);
  // The bus library is opened with the first open only and closed by the last close. If it
  // refuses, the count stays 0 and a later call tries again.
  if (lb.opens == 0 && kovqv_Open() != KOVQV_OK) return KOVQVTX_BUS_ERROR;
  ++lb.opens;
  return KOVQVTX_OK;
} catch (...) {
  return exceptionStatus();
}

extern "C" kovqvtx_status kovqvtx_Close(void) try {
  Lib& lb = lib();
  std::vector<uint32_t> transports, controls;
  {
    std::lock_guard<std::mutex> lk(lb.mu);
    if (lb.opens == 0) return KOVQVTX_NOT_OPEN;
    // After two opens the first close only lowers the count from 2 to 1 and leaves everything in
    // place.
    if (--lb.opens > 0) return KOVQVTX_OK;
    for (auto& [h, t] : lb.transports) transports.push_back(h);
    for (auto& [h, c] : lb.controls) controls.push_back(h);
  }
  // The last close ends what is left: held work is rolled back.
  for (uint32_t h : controls) destroyControl(h);
  for (uint32_t h : transports) destroyTransport(h);
  return bus(kovqv_Close());
} catch (...) {
  return exceptionStatus();
}

extern "C" const char* kovqvtx_Version(void) { return "kovqvtx 1.0.0"; }

extern "C" const char* kovqvtxStatus_GetText(kovqvtx_status status) {
  switch (status) {
    case KOVQVTX_OK: return "success";
    case KOVQVTX_NOT_OPEN: return "the transaction library is not open";
    case KOVQVTX_INVALID_HANDLE: return "no such transaction transport, control or listener";
    case KOVQVTX_INVALID_ARG: return "invalid argument";
    case KOVQVTX_NO_TRANSACTION: return "no transaction is running on the control";
    case KOVQVTX_TX_EXPIRED: return "the transaction passed its time limit and was rolled back";
    case KOVQVTX_TX_BUSY: return "a transaction is already running on the control";
    case KOVQVTX_NOT_TX_MESSAGE: return "the message carries no such transaction information";
    case KOVQVTX_BUS_ERROR: return "the bus refused the operation";
    case KOVQVTX_DB_ERROR: return "the database refused the operation";
    case KOVQVTX_NO_MEMORY: return "out of memory";
    case KOVQVTX_INTERNAL_ERROR: return "internal error of the transaction library";
    case KOVQVTX_BAD_TABLE_NAME: return "the transaction id table's name is not an SQL identifier";
    case KOVQVTX_NO_TABLE: return "the transaction id table does not exist";
    case KOVQVTX_NO_STORE: return "the ODBC companion library is not registered";
    default: return "unknown status";
  }
}

// ---- Controls -----------------------------------------------------------------------

extern "C" kovqvtx_status kovqvtxControl_Create(kovqvtxControl* control) try {
  if (!control) return KOVQVTX_INVALID_ARG;
  return addControl(control, nullptr);
} catch (...) {
  return exceptionStatus();
}

extern "C" kovqvtx_status kovqvtxControl_Destroy(kovqvtxControl control) try {
  return destroyControl(control);
} catch (...) {
  return exceptionStatus();
}

extern "C" kovqvtx_status kovqvtxControl_Begin(kovqvtxControl control) try {
  if (noTransaction(control)) return KOVQVTX_OK;
  return withControl(control, [](Control& c) -> kovqvtx_status {
    // An expired transaction was ended by withControl just before, so it does not make the control
    // busy; starting anew also forgets an expiry that no Commit has reported.
    if (c.running) return KOVQVTX_TX_BUSY;
    if (c.store) {
      const kovqvtxStoreHooks* h = hooks();
      if (!h) return KOVQVTX_NO_STORE;
      // Begun before the control's own state changes, so a refusal by the database leaves the
      // control idle.
      kovqvtx_status s = h->begin(c.store);
      if (s != KOVQVTX_OK) return s;
    }
    {
      Lib& lb = lib();
      std::lock_guard<std::mutex> lk(lb.mu);
      // Replaces the text that GetTxId may have handed out for the previous transaction.
      c.txId = freshId(lb);
    }
    c.running = true;
    c.expired = false;
    c.began = Clock::now();
    c.limit = c.timeout;
    return KOVQVTX_OK;
  });
} catch (...) {
  return exceptionStatus();
}

extern "C" kovqvtx_status kovqvtxControl_Commit(kovqvtxControl control) try {
  if (noTransaction(control)) return KOVQVTX_OK;
  std::shared_ptr<Control> c = findControl(control);
  if (!c) return KOVQVTX_INVALID_HANDLE;
  std::lock_guard<std::mutex> lk(c->mu);
  return commitLocked(*c);
} catch (...) {
  return exceptionStatus();
}

extern "C" kovqvtx_status kovqvtxControl_Rollback(kovqvtxControl control) try {
  if (noTransaction(control)) return KOVQVTX_OK;
  return withControl(control, [](Control& c) -> kovqvtx_status {
    if (c.running) rollbackLocked(c);
    return KOVQVTX_OK;
  });
} catch (...) {
  return exceptionStatus();
}

extern "C" kovqvtx_status kovqvtxControl_GetTxId(kovqvtxControl control, const char** txId) try {
  return readControl(control, txId, "", [](const Control& c) { return c.running ? c.txId.c_str() : ""; });
} catch (...) {
  return exceptionStatus();
}

extern "C" kovqvtx_status kovqvtxControl_GetTxState(kovqvtxControl control, kovqvtx_txstate* state) try {
  return readControl(control, state, kovqvtx_txstate{KOVQVTX_TX_IDLE}, [](const Control& c) {
    return kovqvtx_txstate{c.running ? KOVQVTX_TX_RUNNING : KOVQVTX_TX_IDLE};
  });
} catch (...) {
  return exceptionStatus();
}

extern "C" kovqvtx_status kovqvtxControl_GetTxTimeout(kovqvtxControl control, double* seconds) try {
  return readControl(control, seconds, 0.0, [](const Control& c) { return c.timeout; });
} catch (...) {
  return exceptionStatus();
}

extern "C" kovqvtx_status kovqvtxControl_SetTxTimeout(kovqvtxControl control, double seconds) try {
  // Written as a negated comparison so that NaN, which compares false with everything, is refused
  // along with negative values. The other time arguments are checked the same way.
  if (!(seconds >= 0)) return KOVQVTX_INVALID_ARG;
  return withControl(control, [&](Control& c) -> kovqvtx_status {
    c.timeout = seconds;
    // Takes effect on the running transaction from its Begin: setting 5 seconds when 8 have passed
    // makes the next call roll it back. Setting 0 lifts the limit, though a later send or
    // confirmation may adopt a transport's default.
    if (c.running) c.limit = seconds;
    return KOVQVTX_OK;
  });
} catch (...) {
  return exceptionStatus();
}

// ---- Transports ---------------------------------------------------------------------

extern "C" kovqvtx_status kovqvtxTransport_Create(kovqvtxTransport* txTransport, kovqvTransport transport,
                                                  const char* name, double opTimeout) try {
  if (!txTransport || !name || !*name || !(opTimeout >= 0)) return KOVQVTX_INVALID_ARG;
  if (!isOpen()) return KOVQVTX_NOT_OPEN;
  auto t = std::make_shared<TxTransport>();
  t->transport = transport;
  t->name = name;
  t->opTimeout = opTimeout;
  // Listeners that come back under this name are sent what they missed.
  kovqv_status s = kovqvcmTransport_Create(&t->cm, transport, name, 1, nullptr, 0, nullptr);
  if (s != KOVQV_OK) return KOVQVTX_BUS_ERROR;
  Lib& lb = lib();
  std::lock_guard<std::mutex> lk(lb.mu);
  t->handle = lb.next++;
  lb.transports[t->handle] = t;
  *txTransport = t->handle;
  return KOVQVTX_OK;
} catch (...) {
  return exceptionStatus();
}

extern "C" kovqvtx_status kovqvtxTransport_Destroy(kovqvtxTransport txTransport) try {
  return destroyTransport(txTransport);
} catch (...) {
  return exceptionStatus();
}

extern "C" kovqvtx_status kovqvtxTransport_GetName(kovqvtxTransport txTransport, const char** name) try {
  return readTransport(txTransport, name, [](const TxTransport& x) { return x.name.c_str(); });
} catch (...) {
  return exceptionStatus();
}

extern "C" kovqvtx_status kovqvtxTransport_GetTransport(kovqvtxTransport txTransport, kovqvTransport* transport) try {
  return readTransport(txTransport, transport, [](const TxTransport& x) { return x.transport; });
} catch (...) {
  return exceptionStatus();
}

extern "C" kovqvtx_status kovqvtxTransport_GetDefaultTxTimeLimit(kovqvtxTransport txTransport, double* seconds) try {
  return readTransport(txTransport, seconds, [](const TxTransport& x) { return x.defaultLimit.load(); });
} catch (...) {
  return exceptionStatus();
}

extern "C" kovqvtx_status kovqvtxTransport_SetDefaultTxTimeLimit(kovqvtxTransport txTransport, double seconds) try {
  if (!(seconds >= 0)) return KOVQVTX_INVALID_ARG;
  auto t = findTransport(txTransport);
  if (!t) return KOVQVTX_INVALID_HANDLE;
  t->defaultLimit.store(seconds);
  return KOVQVTX_OK;
} catch (...) {
  return exceptionStatus();
}

extern "C" kovqvtx_status kovqvtxTransport_Send(kovqvtxTransport txTransport, kovqvMsg* message,
                                                kovqvtxControl control) try {
  if (!message) return KOVQVTX_INVALID_ARG;
  auto t = findTransport(txTransport);
  if (!t) return KOVQVTX_INVALID_HANDLE;
  return sendWithin(t, message, control, nullptr);
} catch (...) {
  return exceptionStatus();
}

extern "C" kovqvtx_status kovqvtxTransport_SendReply(kovqvtxTransport txTransport, kovqvMsg* reply,
                                                     const kovqvMsg* request, kovqvtxControl control) try {
  if (!reply || !request) return KOVQVTX_INVALID_ARG;
  auto t = findTransport(txTransport);
  if (!t) return KOVQVTX_INVALID_HANDLE;
  // The request is checked in full before the reply is touched: one without an id answers
  // KOVQVTX_NOT_TX_MESSAGE, one without a reply subject KOVQVTX_INVALID_ARG.
  const char* requestId = txText(request, kIdField);
  if (!requestId) return KOVQVTX_NOT_TX_MESSAGE;
  const char* replySubject = nullptr;
  if (kovqvMsg_GetReplySubject(request, &replySubject) != KOVQV_OK || !replySubject || !*replySubject) {
    return KOVQVTX_INVALID_ARG;
  }
  // Both texts live in the request, which the reply's changes do not touch.
  kovqv_status s = kovqvMsg_SetSendSubject(reply, replySubject);
  if (s != KOVQV_OK) return KOVQVTX_BUS_ERROR;
  // A copy, because stamp removes the transaction field of the message it works on; if the same
  // message were passed as both request and reply, the id's text would go with it.
  const std::string correlation(requestId);
  return sendWithin(t, reply, control, correlation.c_str());
} catch (...) {
  return exceptionStatus();
}

// ---- Listeners ----------------------------------------------------------------------

extern "C" kovqvtx_status kovqvtxEvent_CreateListener(kovqvEvent* event, kovqvQueue queue,
                                                      kovqvEventCallback callback, kovqvtxTransport txTransport,
                                                      const char* subject, const void* closure) try {
  if (!event || !callback || !subject) return KOVQVTX_INVALID_ARG;
  auto t = findTransport(txTransport);
  if (!t) return KOVQVTX_INVALID_HANDLE;
  auto l = std::make_shared<Listener>();
  l->owner = t;
  l->subject = subject;
  l->queue = queue;
  l->callback = callback;
  l->closure = const_cast<void*>(closure);
  char inbox[64];
  // The private inbox gives this listener a subject of its own within the process, so a message
  // handed back after a rollback reaches it and no other listener on the same subject.
  if (kovqvTransport_CreateInbox(t->transport, inbox, sizeof inbox) != KOVQV_OK) return KOVQVTX_BUS_ERROR;
  if (kovqvEvent_CreateListener(&l->redeliver, queue, deliver, t->transport, inbox, l.get()) != KOVQV_OK) {
    return KOVQVTX_BUS_ERROR;
  }
  // Registered before the certified listener exists, so its first message finds it.
  kovqv_status s = kovqvcmEvent_CreateListener(&l->event, queue, deliver, t->cm, subject, l.get());
  // Without explicit confirmation the bus would confirm when the callback returns, and a rollback
  // could no longer take the confirmation back.
  if (s == KOVQV_OK) s = kovqvcmEvent_SetExplicitConfirm(l->event);
  if (s != KOVQV_OK) {
    if (l->event) kovqvcmEvent_DestroyEx(l->event, 0, nullptr);
    kovqvEvent_DestroyEx(l->redeliver, nullptr);
    return KOVQVTX_BUS_ERROR;
  }
  {
    Lib& lb = lib();
    std::lock_guard<std::mutex> lk(lb.mu);
    lb.listeners[l->event] = l;
  }
  *event = l->event;
  return KOVQVTX_OK;
} catch (...) {
  return exceptionStatus();
}

extern "C" kovqvtx_status kovqvtxEvent_ConfirmMsg(kovqvEvent event, kovqvMsg* message, kovqvtxControl control) try {
  if (!message) return KOVQVTX_INVALID_ARG;
  auto l = findListener(event);
  if (!l) return KOVQVTX_INVALID_HANDLE;
  if (noTransaction(control)) return bus(kovqvcmEvent_ConfirmMsg(l->event, message));
  return withControl(control, [&](Control& c) -> kovqvtx_status {
    if (!c.running) return KOVQVTX_NO_TRANSACTION;
    kovqvMsg* copy = nullptr;
    // The program may free its message before Commit, and the confirmation needs the certified
    // sender and sequence, so the copy carries that metadata along. It is also what a rollback
    // hands back to the listener.
    kovqv_status s = kovqvInternal_CopyWithCertifiedMeta(message, &copy);
    if (s != KOVQV_OK) return s == KOVQV_NO_MEMORY ? KOVQVTX_NO_MEMORY : KOVQVTX_BUS_ERROR;
    const char* id = txText(message, kIdField);
    // The first use of a transport may be a confirmation as well as a send, so a transaction that
    // merely receives gets a time limit too.
    adoptLimitLocked(c, *l->owner);
    c.confirms.push_back(HeldConfirm{l, Msg(copy), id ? id : ""});
    return KOVQVTX_OK;
  });
} catch (...) {
  return exceptionStatus();
}

extern "C" kovqvtx_status kovqvtxEvent_Destroy(kovqvEvent event, kovqv_bool cancel) try {
  return destroyListener(event, cancel, nullptr);
} catch (...) {
  return exceptionStatus();
}

extern "C" kovqvtx_status kovqvtxEvent_DestroyEx(kovqvEvent event, kovqv_bool cancel,
                                                 kovqvEventOnComplete onComplete) try {
  return destroyListener(event, cancel, onComplete);
} catch (...) {
  return exceptionStatus();
}

extern "C" kovqvtx_status kovqvtxEvent_GetListenerSubject(kovqvEvent event, const char** subject) try {
  return readListener(event, subject, [](const Listener& x) { return x.subject.c_str(); });
} catch (...) {
  return exceptionStatus();
}

extern "C" kovqvtx_status kovqvtxEvent_GetListenerTxTransport(kovqvEvent event, kovqvtxTransport* txTransport) try {
  return readListener(event, txTransport, [](const Listener& x) { return x.owner->handle; });
} catch (...) {
  return exceptionStatus();
}

extern "C" kovqvtx_status kovqvtxEvent_GetQueue(kovqvEvent event, kovqvQueue* queue) try {
  return readListener(event, queue, [](const Listener& x) { return x.queue; });
} catch (...) {
  return exceptionStatus();
}

// ---- Messages -----------------------------------------------------------------------

namespace {
// The same status answers for a message without the transaction field and for one that has the
// field but not this member. The text found stays inside the message.
kovqvtx_status readText(const kovqvMsg* message, const char* name, const char** value) {
  if (!message || !value) return KOVQVTX_INVALID_ARG;
  const char* v = txText(message, name);
  if (!v) return KOVQVTX_NOT_TX_MESSAGE;
  *value = v;
  return KOVQVTX_OK;
}
}  // namespace

extern "C" kovqvtx_status kovqvMsg_GetCorrelationId(const kovqvMsg* message, const char** correlationId) {
  return readText(message, kCorrelationField, correlationId);
}

extern "C" kovqvtx_status kovqvMsg_GetTxMessageId(const kovqvMsg* message, const char** messageId) {
  return readText(message, kIdField, messageId);
}

extern "C" kovqvtx_status kovqvMsg_GetTxSender(const kovqvMsg* message, const char** sender) {
  return readText(message, kSenderField, sender);
}

extern "C" kovqvtx_status kovqvMsg_GetTxTimeLimit(const kovqvMsg* message, double* seconds) {
  if (!message || !seconds) return KOVQVTX_INVALID_ARG;
  // Tells a message without the field, which is an error here, from one whose limit is merely
  // absent and reads as 0.
  if (!txField(message)) return KOVQVTX_NOT_TX_MESSAGE;
  *seconds = txLimit(message);
  return KOVQVTX_OK;
}

extern "C" kovqvtx_status kovqvMsg_SetTxTimeLimit(kovqvMsg* message, double seconds) try {
  if (!message || !(seconds >= 0)) return KOVQVTX_INVALID_ARG;
  kovqvMsg* f = txField(message);
  if (!f) {
    // A message not yet sent has no field, so one holding just the limit is made. Sending it later
    // reads this value, for example 30, and carries it into the complete field that stamp writes;
    // until then the id and sender answer KOVQVTX_NOT_TX_MESSAGE.
    kovqvMsg* fresh = nullptr;
    if (kovqvMsg_Create(&fresh) != KOVQV_OK) return KOVQVTX_NO_MEMORY;
    Msg owned(fresh);
    if (kovqvMsg_AddF64Ex(fresh, kLimitField, seconds, 0) != KOVQV_OK) return KOVQVTX_NO_MEMORY;
    return bus(kovqvMsg_AddMsgEx(message, kTxField, fresh, 0));
  }
  return bus(kovqvMsg_UpdateF64Ex(f, kLimitField, seconds, 0));
} catch (...) {
  return exceptionStatus();
}

// ---- For the ODBC companion -----------------------------------------------------------

extern "C" kovqvtx_status kovqvtxInternal_RegisterStore(const kovqvtxStoreHooks* h) try {
  Lib& lb = lib();
  std::lock_guard<std::mutex> lk(lb.mu);
  lb.hooks = h;
  return KOVQVTX_OK;
} catch (...) {
  return exceptionStatus();
}

extern "C" kovqvtx_status kovqvtxInternal_CreateStoreControl(kovqvtxControl* control, void* store) try {
  if (!control || !store) return KOVQVTX_INVALID_ARG;
  return addControl(control, store);
} catch (...) {
  return exceptionStatus();
}

extern "C" kovqvtx_status kovqvtxInternal_EachTransportName(void (*each)(const char*, void*), void* closure) try {
  // The names are copied so that the callback runs without Lib::mu and may call back into this
  // library. A name used by two transports is reported twice.
  std::vector<std::string> names;
  {
    Lib& lb = lib();
    std::lock_guard<std::mutex> lk(lb.mu);
    for (auto& [h, t] : lb.transports) names.push_back(t->name);
  }
  for (const std::string& n : names) each(n.c_str(), closure);
  return KOVQVTX_OK;
} catch (...) {
  return exceptionStatus();
}

namespace {
std::shared_ptr<TxTransport> transportNamed(const char* sender) {
  Lib& lb = lib();
  std::lock_guard<std::mutex> lk(lb.mu);
  std::shared_ptr<TxTransport> t;
  for (auto& [h, x] : lb.transports) {
    // The walk goes on after a match, so among transports of one name the highest handle wins:
    // with 16 and 18 both named alike, 18 is returned.
    if (x->name == sender) t = x;
  }
  return t;
}
}  // namespace

extern "C" kovqvtx_status kovqvtxInternal_Republish(const char* sender, kovqvMsg* message, uint64_t* sequence) try {
  if (!sender || !message || !sequence) return KOVQVTX_INVALID_ARG;
  std::shared_ptr<TxTransport> t = transportNamed(sender);
  if (!t) return KOVQVTX_INVALID_HANDLE;
  // The message is not stamped again: it must keep its first id, by which a receiving store
  // recognizes one it has already confirmed. Certified delivery's limit is set from the field once
  // more, and the new sequence goes back to the caller for kovqvtxInternal_Await.
  const double limit = txLimit(message);
  if (limit > 0) kovqvMsg_SetCMTimeLimit(message, limit);
  kovqvtx_status s = bus(kovqvcmTransport_Send(t->cm, message));
  if (s == KOVQVTX_OK) kovqvMsg_GetCMSequence(message, sequence);
  return s;
} catch (...) {
  return exceptionStatus();
}

extern "C" kovqvtx_status kovqvtxInternal_AddListener(const char* sender, const char* listener,
                                                      const char* subject) try {
  if (!sender || !listener || !subject) return KOVQVTX_INVALID_ARG;
  std::shared_ptr<TxTransport> t = transportNamed(sender);
  if (!t) return KOVQVTX_INVALID_HANDLE;
  // Registers the name without the listener being present, so that certified delivery keeps
  // messages on the subject for it. Done before the messages are sent again, this also makes them
  // count as unconfirmed until that listener answers.
  return bus(kovqvcmTransport_AddListener(t->cm, listener, subject));
} catch (...) {
  return exceptionStatus();
}

extern "C" kovqvtx_status kovqvtxInternal_Await(kovqvtxControl control, const char* txId,
                                                const kovqvtxPublished* sent, unsigned int count) try {
  if (!txId || (count > 0 && !sent)) return KOVQVTX_INVALID_ARG;
  Awaited a;
  a.txId = txId;
  std::vector<std::pair<std::shared_ptr<TxTransport>, bool>> senders;
  for (unsigned int i = 0; i < count; ++i) {
    std::shared_ptr<TxTransport> t = sent[i].sender ? transportNamed(sent[i].sender) : nullptr;
    if (!t || !sent[i].subject) return KOVQVTX_INVALID_ARG;
    a.sent.push_back(Published{t, sent[i].subject, sent[i].sequence});
    auto x = std::find_if(senders.begin(), senders.end(), [&](const auto& y) { return y.first == t; });
    if (x == senders.end()) x = senders.insert(senders.end(), std::make_pair(t, false));
    // As in commitLocked, one subject without listeners is enough to have the whole transport
    // flushed.
    if (subjectState(*t, sent[i].subject).listeners.empty()) x->second = true;
  }
  // The flush comes before the entry is added and before the control is locked. If it fails the
  // transaction is not awaited, so this control does not remove its rows.
  kovqvtx_status s = flushUnkept(senders);
  if (s != KOVQVTX_OK) return s;
  return withControl(control, [&](Control& c) -> kovqvtx_status {
    // A control without a store has no rows to remove, so there would be nothing to do once the
    // messages were confirmed.
    if (!c.store) return KOVQVTX_INVALID_HANDLE;
    c.awaited.push_back(std::move(a));
    return KOVQVTX_OK;
  });
} catch (...) {
  return exceptionStatus();
}
