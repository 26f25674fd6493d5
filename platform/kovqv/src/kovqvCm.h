// Certified delivery over plain messages: the state of a certified transport as a
// sender (per subject: the sequence, the listeners and what they have not confirmed)
// and as the owner of listener events (per sender and subject: what was delivered and
// what is still awaited), its ledger, and its control traffic.
//
// Control messages are plain messages with a "op" field:
//   REGISTER    listener -> sender  {name, subject, ctl, first, old, epoch}
//   REGISTERED  sender -> listener  {sender, epoch, subject, next, last, seqs}
//   CONFIRM     listener -> sender  {name, subject, epoch, seqs}
//   UNREGISTER  listener -> sender  {name, subject}
//   ANNOUNCE    listener -> "_CMREG" {name, subject (a pattern), ctl, old}
// A sender's control subject is "_CM.<name as one token>"; what it sends again goes
// point-to-point to the listener's, carrying the data subject in its metadata.
//
// Threads: each certified transport has a queue and a dispatcher thread of its own for
// its control listeners and its timer. CmTransport::mu guards its state and that of
// its listeners; it is taken before the runtime's locks (sends under it) and never
// held across a user callback.
#ifndef KOVQV_CM_H
#define KOVQV_CM_H

#include "kovqvcm.h"
#include "kovqvCmLedger.h"
#include "kovqvRuntime.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace kovqv_internal {

enum CmOp : uint8_t {
  kOpRegister = 1,
  kOpRegistered = 2,
  kOpConfirm = 3,
  kOpUnregister = 4,
  kOpAnnounce = 5,
  kOpHeartbeat = 10,
  kOpDone = 11,
};

// Sender side: one listener of a subject.
struct CmListenerRec {
  std::string ctl;                 // where resends go
  uint64_t lastConfirmed = 0;      // everything up to here is confirmed
  std::set<uint64_t> confirmedAbove;
  Clock::duration backoff = std::chrono::seconds(1);
  Clock::time_point nextResend{};
  bool confirmed(uint64_t seq) const { return seq <= lastConfirmed || confirmedAbove.count(seq) != 0; }
};

struct CmPending {
  kovqvMsg* msg = nullptr;   // a copy; its send subject is the data subject
  uint32_t size = 0;
  double expiry = 0;         // wall-clock seconds; 0: none
  Clock::time_point sentAt{};
};

struct CmSubject {
  uint64_t lastSent = 0;
  std::map<uint64_t, CmPending> pending;
  std::map<std::string, CmListenerRec> listeners;
};

// Listener side: one sender of one subject, as seen by one listener event.
struct CmSenderState {
  bool registered = false;
  uint64_t firstSeen = 0;          // the first sequence seen before registering
  Clock::time_point asked{};
  int tries = 0;
  uint64_t delivered = 0;          // everything up to here is delivered or given up
  std::set<uint64_t> deliveredAbove;
  std::set<uint64_t> expected;     // below `next`, still to come
  uint64_t next = 0;               // from here on everything is awaited in order
  std::map<uint64_t, kovqvMsg*> held;  // copies waiting for their turn
};

struct CmTransport;
struct Dq;

struct CmListener {
  uint32_t event = 0;
  std::weak_ptr<CmTransport> owner;
  std::string subject;
  kovqvEventCallback callback = nullptr;
  void* closure = nullptr;
  kovqvEventOnComplete onComplete = nullptr;
  std::atomic<bool> explicitConfirm{false};
  // Under the owner's mu:
  std::map<std::tuple<std::string, uint64_t, std::string>, CmSenderState> senders;  // sender, epoch, subject
  bool draining = false;
  ~CmListener();
};

struct CmTransport {
  uint32_t id = 0;
  uint32_t transport = 0;
  std::string name;
  std::string ctl;
  bool requestOld = false;
  uint64_t epoch = 0;
  kovqvQueue queue = 0;
  kovqvDispatcher dispatcher = 0;
  std::vector<kovqvEvent> controlEvents;  // its own listeners and timer

  std::mutex mu;
  double defaultLimit = 0;
  LedgerFile ledger;
  std::map<std::string, CmSubject> subjects;
  std::vector<std::shared_ptr<CmListener>> listeners;
  // Confirmations not sent yet: (sender, epoch, subject) -> sequences.
  std::map<std::tuple<std::string, uint64_t, std::string>, std::vector<uint64_t>> confirms;
  int ticks = 0;
  bool destroyed = false;
  std::unique_ptr<Dq> dq;  // set for a distributed-queue member

  ~CmTransport();
};

// Acts on a message that came to the control subjects of certified transport `id`
// (a control message, or a certified message sent to it point-to-point).
void handleControlMessage(uint32_t id, kovqvMsg* msg);

// The control subject of a certified name.
std::string cmControlSubject(const std::string& name);

// Registry of certified transports and their listener events. Both take the registry's
// own lock only.
std::shared_ptr<CmTransport> findCm(uint32_t id);
std::shared_ptr<CmListener> findCmListener(uint32_t event);

// Builds a certified transport on `transport` and starts its control traffic.
kovqv_status startCm(const std::shared_ptr<CmTransport>& cm, const char* ledgerFile, bool syncLedger);

// Sends the confirmations gathered so far, under this transport's name. Under mu.
void flushConfirmsLocked(CmTransport& cm);
// Confirms a certified message to its sender, with the next batch. Under mu.
void queueConfirmLocked(CmTransport& cm, const std::string& sender, uint64_t epoch, const std::string& subject,
                        uint64_t seq);
// Registers (or renews) a listener with this sender and sends it what it missed. Under mu.
void registerLocked(CmTransport& cm, const std::string& subject, CmSubject& s, const std::string& name,
                    const std::string& ctl, uint64_t first, bool old);
// What a listener has had of one sender's subject.
bool isDelivered(const CmSenderState& st, uint64_t seq);
uint64_t minMissing(const CmSenderState& st);
void markDelivered(CmSenderState& st, uint64_t seq);

// Small helpers over the message interface.
std::string msgString(const kovqvMsg* m, const char* name);
uint64_t msgU64(const kovqvMsg* m, const char* name);
void addSeqs(kovqvMsg* m, const char* name, const std::vector<uint64_t>& seqs);
std::vector<uint64_t> msgSeqs(const kovqvMsg* m, const char* name);
kovqvMsg* controlMsg(uint8_t op, const std::string& subject);
// Sends a control message plain and frees it.
void sendControl(uint32_t transport, kovqvMsg* m);

// Runs a step of the layer's own callbacks. Whatever fails there (memory, at worst)
// must not reach the dispatcher: the message is dropped, and a certified one comes
// again.
template <class F>
void contained(const char* what, F f) {
  try {
    f();
  } catch (...) {
    std::fprintf(stderr, "kovqv: certified delivery: %s failed; the message is dropped\n", what);
  }
}

// A copy of a received message with its certified metadata.
kovqvMsg* copyWithMeta(const kovqvMsg* m);

}  // namespace kovqv_internal

#endif
