/*
 * Spreads a queue's messages over the members of a group, so that a message goes to one worker at
 * a time. Members learn of each other by heartbeats, and dqTickLocked lets the best candidate take
 * over as scheduler once the last one has fallen silent. In the scheduler a message passes from
 * ingestLocked to the backlog, from there by pumpLocked to the task table, and leaves at the
 * worker's DONE or returns to the backlog's head. In a worker onTaskLocked injects the task into a
 * matching listener and dqDoneLocked reports it finished. The state is the transport's Dq, so the
 * functions named Locked need its mu held.
 */
#include "kovqvCmq.h"

#include "kovqvBarrier.h"
#include "kovqvMsgImpl.h"
#include "kovqvSubject.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace kovqv_internal {

namespace {

// Sixteen digits with leading zeros, plus the terminating NUL, fill the 17 bytes: 255 gives
// "00000000000000ff".
std::string hex(uint64_t v) {
  char b[17];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
  return b;
}

// Zero is replaced by 1 because onHeartbeatLocked drops heartbeats with id 0: the others would
// never list such a member.
uint64_t newMemberId() {
  std::random_device rd;
  uint64_t v = (uint64_t{rd()} << 32) ^ rd();
  return v ? v : 1;
}

// This member counts as alive whatever its last heartbeat time. Another is still alive when
// exactly the activation time has passed, and gone after it.
bool alive(const Dq& dq, uint64_t id, const DqMember& m, Clock::time_point now) {
  return id == dq.id || now - m.heard <= dq.activation;
}

bool listensOn(const DqMember& m, const std::string& subject) {
  for (const std::string& p : m.subjects)
    if (subjectMatches(p, subject)) return true;
  return false;
}

unsigned activeTasks(const Dq& dq, uint64_t worker) {
  auto it = dq.active.find(worker);
  return it == dq.active.end() ? 0 : it->second;
}

// Keeps dq.active equal to the number of tasks per worker in taskTable, dropping a worker's entry
// at zero. The message is not freed: the caller must have freed it or put it elsewhere first. The
// iterator is invalid afterwards.
void eraseTask(Dq& dq, std::map<uint64_t, DqTask>::iterator it) {
  auto a = dq.active.find(it->second.worker);
  if (a != dq.active.end() && --a->second == 0) dq.active.erase(a);
  dq.taskTable.erase(it);
}

void sendHeartbeatLocked(CmTransport& cm, Dq& dq, bool leaving = false) {
  kovqvMsg* h = controlMsg(kOpHeartbeat, "");
  kovqvMsg_AddU64Ex(h, "id", dq.id, 0);
  kovqvMsg_AddU16Ex(h, "sw", dq.schedWeight, 0);
  kovqvMsg_AddU32Ex(h, "ww", dq.weight, 0);
  kovqvMsg_AddU32Ex(h, "wt", dq.tasks, 0);
  kovqvMsg_AddU32Ex(h, "active", static_cast<uint32_t>(dq.working.size()), 0);
  kovqvMsg_AddU8Ex(h, "sched", dq.scheduler ? 1 : 0, 0);
  kovqvMsg_AddU8Ex(h, "leave", leaving ? 1 : 0, 0);
  kovqvMsg_AddStringEx(h, "ctl", dq.memberCtl.c_str(), 0);
  for (auto& [s, n] : dq.localSubjects) kovqvMsg_AddStringEx(h, "sub", s.c_str(), 0);
  kovqvMsg_SetSendSubject(h, (dq.base + ".HB").c_str());
  sendControl(cm.transport, h);
  // This member as the others see it.
  DqMember& self = dq.members[dq.id];
  // onHeartbeatLocked ignores this member's own heartbeat, so its row is filled in here.
  // pumpLocked and subscribeLocked read that row like any other, which is how the scheduler can be
  // a worker too.
  self.weight = dq.weight;
  self.tasks = dq.tasks;
  self.schedWeight = dq.schedWeight;
  self.scheduler = dq.scheduler;
  self.ctl = dq.memberCtl;
  self.subjects.clear();
  for (auto& [s, n] : dq.localSubjects) self.subjects.insert(s);
  self.heard = Clock::now();
}

// Hands the backlog's messages to workers with a free slot, in order; stops at the
// first message no worker can take now.
void pumpLocked(CmTransport& cm, Dq& dq) {
  Clock::time_point now = Clock::now();
  while (!dq.backlog.empty()) {
    kovqvMsg* m = dq.backlog.front();
    const std::string subject = m->sendSubject;
    // The highest weight with a free slot; among equals, the next after the last one
    // given a task.
    const DqMember* best = nullptr;
    uint64_t bestId = 0;
    for (auto& [id, mem] : dq.members) {
      // A member whose task limit is 0 never passes this test, since even no active tasks reach
      // the limit.
      if (!alive(dq, id, mem, now) || !listensOn(mem, subject) || activeTasks(dq, id) >= mem.tasks) continue;
      bool better = !best || mem.weight > best->weight;
      if (best && mem.weight == best->weight) {
        // Turn order: ids after lastAssigned first, then from the start.
        bool idAfter = id > dq.lastAssigned, bestAfter = bestId > dq.lastAssigned;
        // With equal weights, ids 3, 5 and 8, and 5 served last, 8 wins as the one id after 5.
        // Next time no id lies after 8, so the lowest, 3, is taken, then 5.
        better = idAfter != bestAfter ? idAfter : id < bestId;
      }
      if (better) {
        best = &mem;
        bestId = id;
      }
    }
    if (!best) return;
    dq.backlog.pop_front();
    CmMeta meta = m->cm ? *m->cm : CmMeta();
    // Numbering starts at 1, as task 0 means none, and goes on across terms as scheduler. A
    // message handed out again gets a new id, so a late DONE for the old id finds nothing in the
    // table.
    meta.task = dq.nextTask++;
    meta.control = dq.memberCtl;
    meta.subject = subject;
    sendWithMeta(cm.transport, m, best->ctl.c_str(), meta);
    // The table now holds the message, kept until DONE so that it can be handed out again.
    dq.taskTable[meta.task] = DqTask{m, bestId, now};
    dq.active[bestId]++;
    dq.lastAssigned = bestId;
  }
}

// Puts a task's message back at the head of the backlog.
void requeueLocked(Dq& dq, std::map<uint64_t, DqTask>::iterator it) {
  // The message must be pushed before eraseTask, which invalidates the iterator. Its inflight
  // entry stays, so a copy sent again meanwhile is still dropped as a duplicate.
  dq.backlog.push_front(it->second.msg);
  eraseTask(dq, it);
}

void requeueWorkerLocked(Dq& dq, uint64_t worker) {
  for (auto it = dq.taskTable.begin(); it != dq.taskTable.end();) {
    // Taken beforehand, because requeueLocked erases the current entry.
    auto next = std::next(it);
    if (it->second.worker == worker) requeueLocked(dq, it);
    it = next;
  }
}

// A message for the queue, from a data subject or sent again by its certified sender.
void ingestLocked(CmTransport& cm, Dq& dq, const kovqvMsg* msg, const std::string& subject) {
  const CmMeta* meta = msg->cm.get();
  const bool certified = meta && meta->seq;
  if (certified) {
    Dq::SenderKey key{meta->sender, meta->epoch, subject};
    CmSenderState& st = dq.done[key];
    if (isDelivered(st, meta->seq)) {
      // The sender sent again something already finished, so it is confirmed once more instead of
      // being worked on twice.
      queueConfirmLocked(cm, meta->sender, meta->epoch, subject, meta->seq);
      return;
    }
    if (!dq.inflight.insert({key, meta->seq}).second) return;  // in the backlog or a task already
    // Here tries serves as a flag: 0 until the queue has registered with this sender, incarnation
    // and subject, then 1. A kOpRegistered answer sets it as well.
    if (st.tries == 0) {
      // Known to the sender under the queue's name, so it keeps what no worker finished.
      kovqvMsg* r = controlMsg(kOpRegister, subject);
      kovqvMsg_AddStringEx(r, "name", cm.name.c_str(), 0);
      kovqvMsg_AddStringEx(r, "ctl", cm.ctl.c_str(), 0);
      kovqvMsg_AddU64Ex(r, "first", meta->seq, 0);
      kovqvMsg_AddU64Ex(r, "epoch", meta->epoch, 0);
      kovqvMsg_AddU8Ex(r, "old", 0, 0);
      kovqvMsg_SetSendSubject(r, cmControlSubject(meta->sender).c_str());
      sendControl(cm.transport, r);
      st.tries = 1;
    }
  }
  kovqvMsg* c = copyWithMeta(msg);
  if (!c) return;
  kovqvMsg_SetSendSubject(c, subject.c_str());
  if (c->cm) {
    c->cm->task = 0;
    c->cm->control.clear();
    c->cm->subject.clear();
    // Without a sequence number there is nothing to confirm, and onDoneLocked skips its confirming
    // step for a message without metadata.
    if (!certified) c->cm.reset();
  }
  dq.backlog.push_back(c);
  pumpLocked(cm, dq);
}

void onSchedulerDataStep(kovqvEvent ev, kovqvMsg* msg, void* closure) {
  // The closure holds the transport's id, not a pointer, so a callback that comes after the
  // transport has gone finds nothing instead of freed memory.
  std::shared_ptr<CmTransport> cm = findCm(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(closure)));
  if (!cm) return;
  const char* pattern = nullptr;
  if (kovqvEvent_GetListenerSubject(ev, &pattern) != KOVQV_OK || !pattern) return;
  std::lock_guard<std::mutex> lk(cm->mu);
  // Checked under the lock, since this member may have stepped down between the event and this
  // point.
  if (cm->destroyed || !cm->dq || !cm->dq->scheduler) return;
  // A message that two of the subscribed patterns match comes twice: it is taken
  // from the first of them only.
  for (const std::string& p : cm->dq->subscribed)
    if (subjectMatches(p, msg->sendSubject)) {
      // If patterns P and Q both match and P sorts first in the set, the copy from Q's listener
      // ends here. Inflight could not catch it for a message without a sequence number, which
      // would be queued twice.
      if (p != pattern) return;
      break;
    }
  ingestLocked(*cm, *cm->dq, msg, msg->sendSubject);
}

void onSchedulerData(kovqvEvent ev, kovqvMsg* msg, void* closure) {
  contained("a distributed-queue message", [&] { onSchedulerDataStep(ev, msg, closure); });
}

// Serves the member's own control subject, the heartbeat subject and, while scheduler, the queue's
// control subject.
void onMemberControl(kovqvEvent, kovqvMsg* msg, void* closure) {
  contained("a distributed-queue control message", [&] {
    handleControlMessage(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(closure)), msg);
  });
}

kovqv_status listenLocked(CmTransport& cm, std::vector<kovqvEvent>& into, const std::string& subject,
                          kovqvEventCallback cb) {
  // Room is made before the listener exists, so push_back cannot throw and leave a listener that
  // no list holds.
  into.reserve(into.size() + 1);
  kovqvEvent e = 0;
  void* closure = reinterpret_cast<void*>(static_cast<uintptr_t>(cm.id));
  kovqv_status s = kovqvEvent_CreateListener(&e, cm.queue, cb, cm.transport, subject.c_str(), closure);
  if (s == KOVQV_OK) into.push_back(e);
  return s;
}

// Listens on every subject a live member listens on, and asks the certified senders
// of each to send again what the queue has not confirmed.
void subscribeLocked(CmTransport& cm, Dq& dq) {
  Clock::time_point now = Clock::now();
  for (auto& [id, m] : dq.members) {
    if (!alive(dq, id, m, now)) continue;
    for (const std::string& s : m.subjects) {
      // Each pattern is listened on and announced once per term, so calling this at every
      // heartbeat costs little. Patterns stay subscribed until stepDownLocked, even if their last
      // listener goes.
      if (!dq.subscribed.insert(s).second) continue;
      listenLocked(cm, dq.schedulerEvents, s, onSchedulerData);
      kovqvMsg* a = controlMsg(kOpAnnounce, s);
      kovqvMsg_AddStringEx(a, "name", cm.name.c_str(), 0);
      kovqvMsg_AddStringEx(a, "ctl", cm.ctl.c_str(), 0);
      kovqvMsg_AddU8Ex(a, "old", 0, 0);
      kovqvMsg_SetSendSubject(a, std::string(kCmAnnounceSubject).c_str());
      sendControl(cm.transport, a);
    }
  }
}

// The order matters: the queue's control subject must have its listener before subscribeLocked
// announces it as the place for answers, and the scheduler flag must be set before the heartbeat
// that tells the others of it.
void becomeSchedulerLocked(CmTransport& cm, Dq& dq) {
  dq.scheduler = true;
  dq.schedulerId = dq.id;
  listenLocked(cm, dq.schedulerEvents, cm.ctl, onMemberControl);
  subscribeLocked(cm, dq);
  sendHeartbeatLocked(cm, dq);
  dq.nextHeartbeat = Clock::now() + dq.heartbeat;
}

// Clearing done also clears the registered flags, so a later term registers with the senders anew.
// nextTask is kept, so that a DONE from this term cannot match a task of a later one.
void stepDownLocked(Dq& dq) {
  dq.scheduler = false;
  for (kovqvEvent e : dq.schedulerEvents) kovqvEvent_DestroyEx(e, nullptr);
  dq.schedulerEvents.clear();
  dq.subscribed.clear();
  // What is unfinished is the next scheduler's: certified messages come to it again.
  for (kovqvMsg* m : dq.backlog) freeMsg(m);
  dq.backlog.clear();
  for (auto& [id, t] : dq.taskTable) freeMsg(t.msg);
  dq.taskTable.clear();
  dq.active.clear();
  dq.inflight.clear();
  dq.done.clear();
}

void onHeartbeatLocked(CmTransport& cm, Dq& dq, const kovqvMsg* h) {
  uint64_t id = msgU64(h, "id");
  // This member hears its own heartbeats too, as it listens on the subject it sends them on.
  if (!id || id == dq.id) return;
  Clock::time_point now = Clock::now();
  uint8_t leave = 0, sched = 0;
  kovqvMsg_GetU8Ex(h, "leave", &leave, 0);
  kovqvMsg_GetU8Ex(h, "sched", &sched, 0);
  if (leave) {
    dq.members.erase(id);
    if (dq.scheduler) requeueWorkerLocked(dq, id);
    // A scheduler that leaves in good order is followed at once.
    if (id == dq.schedulerId) dq.schedulerHeard = now - dq.activation - dq.activation;
    if (dq.scheduler) pumpLocked(cm, dq);
    return;
  }
  DqMember& m = dq.members[id];
  uint16_t sw = 0;
  kovqvMsg_GetU16Ex(h, "sw", &sw, 0);
  kovqvMsg_GetU32Ex(h, "ww", &m.weight, 0);
  kovqvMsg_GetU32Ex(h, "wt", &m.tasks, 0);
  m.schedWeight = sw;
  m.scheduler = sched != 0;
  std::string ctl = msgString(h, "ctl");
  if (isValidSubject(ctl, false)) m.ctl = ctl;
  // The list is replaced as a whole, so a subject taken away after a refusal comes back if the
  // worker still names it.
  m.subjects.clear();
  unsigned n = 0;
  kovqvMsg_GetNumFields(h, &n);
  // Walked by index because the subjects are repeated fields of the same name.
  for (unsigned i = 0; i < n; ++i) {
    kovqvMsgField f;
    if (kovqvMsg_GetFieldByIndex(h, &f, i) == KOVQV_OK && f.name && std::string(f.name) == "sub" &&
        f.type == KOVQVMSG_STRING && isValidSubject(f.data.str, true))
      m.subjects.insert(f.data.str);
  }
  m.heard = now;
  if (m.scheduler) {
    if (dq.scheduler) {
      // Two schedulers (after a split, or a race at take-over): the better candidate stays.
      bool theyWin = sw > dq.schedWeight || (sw == dq.schedWeight && id < dq.id);
      // Both sides apply the same rule, so just one gives way. At equal weights with ids 4 and 7,
      // member 7 steps down on hearing 4, while 4 stays on hearing 7.
      if (!theyWin) return;
      stepDownLocked(dq);
    }
    dq.schedulerHeard = now;
    dq.schedulerId = id;
  }
  // The heartbeat may bring new subjects, a new worker or more slots, so waiting messages may now
  // find a taker.
  if (dq.scheduler) {
    subscribeLocked(cm, dq);
    pumpLocked(cm, dq);
  }
}

void onDoneLocked(CmTransport& cm, Dq& dq, const kovqvMsg* d) {
  auto it = dq.taskTable.find(msgU64(d, "task"));
  // Unknown tasks are those already handed on under a new id, or left from an earlier term.
  if (it == dq.taskTable.end()) return;
  uint8_t rejected = 0;
  kovqvMsg_GetU8Ex(d, "reject", &rejected, 0);
  if (rejected) {
    // The worker no longer listens there: it learns of no such task again until its
    // next heartbeat says otherwise.
    auto m = dq.members.find(it->second.worker);
    if (m != dq.members.end()) {
      auto& subs = m->second.subjects;
      // All patterns that match go. If one stayed, pumpLocked could pick the same worker at once
      // and be refused again.
      for (auto p = subs.begin(); p != subs.end();)
        p = subjectMatches(*p, it->second.msg->sendSubject) ? subs.erase(p) : std::next(p);
    }
    requeueLocked(dq, it);
    pumpLocked(cm, dq);
    return;
  }
  kovqvMsg* msg = it->second.msg;
  if (msg->cm && msg->cm->seq) {
    const CmMeta& meta = *msg->cm;
    Dq::SenderKey key{meta.sender, meta.epoch, msg->sendSubject};
    // Marked as delivered before it leaves inflight, so a copy sent again from now on is answered
    // with a confirmation.
    markDelivered(dq.done[key], meta.seq);
    dq.inflight.erase({key, meta.seq});
    queueConfirmLocked(cm, meta.sender, meta.epoch, msg->sendSubject, meta.seq);
  }
  // Freed last, since meta refers into the message. Erasing the task then frees a slot for
  // pumpLocked to fill.
  freeMsg(msg);
  eraseTask(dq, it);
  pumpLocked(cm, dq);
}

// A task finished, or refused: the worker no longer listens on its subject.
void sendDone(CmTransport& cm, const std::string& control, uint64_t task, bool rejected) {
  kovqvMsg* r = controlMsg(kOpDone, "");
  kovqvMsg_AddU64Ex(r, "task", task, 0);
  if (rejected) kovqvMsg_AddU8Ex(r, "reject", 1, 0);
  kovqvMsg_SetSendSubject(r, control.c_str());
  sendControl(cm.transport, r);
}

// The caller has made sure that the metadata is there and the task id is not 0. The first matching
// listener gets the task; when none matches or the injection fails, it is refused, so that the
// scheduler can give it to another member.
void onTaskLocked(CmTransport& cm, Dq& dq, kovqvMsg* msg) {
  const CmMeta& meta = *msg->cm;
  if (meta.subject.empty() || meta.control.empty()) return;
  for (auto& l : cm.listeners) {
    if (!subjectMatches(l->subject, meta.subject)) continue;
    const std::pair<std::string, uint64_t> key{meta.control, meta.task};
    // The key includes the scheduler's control subject because two schedulers may use the same
    // task number. A repeated task gets no answer here: the DONE of the first copy serves for
    // both.
    if (!dq.working.emplace(key, meta.subject).second) return;  // already here
    kovqvMsg* c = copyWithMeta(msg);
    if (!c) break;
    kovqvMsg_SetSendSubject(c, meta.subject.c_str());
    if (injectToListener(l->event, c) != KOVQV_OK) {
      dq.working.erase(key);
      break;
    }
    return;
  }
  sendDone(cm, meta.control, meta.task, true);
}

}  // namespace

// A message is in the backlog or in the task table, not in both, so none is freed twice.
Dq::~Dq() {
  for (kovqvMsg* m : backlog) freeMsg(m);
  for (auto& [id, t] : taskTable) freeMsg(t.msg);
}

kovqv_status dqStartLocked(CmTransport& cm) {
  Dq& dq = *cm.dq;
  // The id comes first, as the member's control subject is built from it.
  dq.id = newMemberId();
  dq.base = std::string(kCmqControlToken) + "." + subjectToken(cm.name);
  dq.memberCtl = dq.base + "." + hex(dq.id);
  if (!isValidSubject(dq.memberCtl, false)) return KOVQV_INVALID_ARG;
  Clock::time_point now = Clock::now();
  // Listens for a scheduler for the activation time before it would take over.
  dq.schedulerHeard = now;
  dq.nextHeartbeat = now;
  for (const std::string& subject : {dq.memberCtl, dq.base + ".HB"}) {
    kovqv_status s = listenLocked(cm, cm.controlEvents, subject, onMemberControl);
    if (s != KOVQV_OK) return s;
  }
  // Sent once both listeners exist, since a scheduler that hears it may answer with a task
  // straight away.
  sendHeartbeatLocked(cm, dq);
  return KOVQV_OK;
}

void dqTickLocked(CmTransport& cm) {
  Dq& dq = *cm.dq;
  Clock::time_point now = Clock::now();
  if (now >= dq.nextHeartbeat) {
    sendHeartbeatLocked(cm, dq);
    // Counted from now rather than from the time it was due, so a late tick does not cause a burst
    // of heartbeats.
    dq.nextHeartbeat = now + dq.heartbeat;
  }
  for (auto it = dq.members.begin(); it != dq.members.end();) {
    if (alive(dq, it->first, it->second, now)) {
      ++it;
      continue;
    }
    // Silent for the activation time: it has left, and its tasks go to others.
    if (dq.scheduler) requeueWorkerLocked(dq, it->first);
    it = dq.members.erase(it);
  }
  // With an activation time of 3 s, a silent scheduler is replaced after more than 3 s. One that
  // said it was leaving has been set back 6 s by onHeartbeatLocked, so the next tick passes this
  // test. A member with scheduler weight 0 never stands.
  if (!dq.scheduler && dq.schedWeight > 0 && now - dq.schedulerHeard > dq.activation) {
    bool best = true;
    // Members decide without a vote, each from its own table. With weights 10 (id 4), 10 (id 9)
    // and 5, id 4 takes over and the other two wait for its heartbeat.
    for (auto& [id, m] : dq.members)
      if (id != dq.id && alive(dq, id, m, now) &&
          (m.schedWeight > dq.schedWeight || (m.schedWeight == dq.schedWeight && id < dq.id)))
        best = false;
    if (best) becomeSchedulerLocked(cm, dq);
  }
  if (!dq.scheduler) return;
  if (dq.completeTime > Clock::duration::zero()) {
    for (auto it = dq.taskTable.begin(); it != dq.taskTable.end();) {
      auto next = std::next(it);
      // The slow worker is not told and may still finish, so the message can be worked on twice.
      if (now - it->second.assigned > dq.completeTime) requeueLocked(dq, it);
      it = next;
    }
  }
  pumpLocked(cm, dq);
}

void dqControlLocked(CmTransport& cm, kovqvMsg* msg) {
  Dq& dq = *cm.dq;
  // Tested before the sequence number: a task made from a certified message carries both, and
  // would otherwise be queued again instead of worked on.
  if (msg->cm && msg->cm->task) {
    onTaskLocked(cm, dq, msg);
    return;
  }
  if (msg->cm && msg->cm->seq) {
    // The data subject comes from the metadata, as the message itself was sent to a control
    // subject.
    if (dq.scheduler && !msg->cm->subject.empty()) ingestLocked(cm, dq, msg, msg->cm->subject);
    return;
  }
  uint8_t op = 0;
  if (kovqvMsg_GetU8Ex(msg, "op", &op, 0) != KOVQV_OK) return;
  if (op == kOpHeartbeat) {
    onHeartbeatLocked(cm, dq, msg);
  } else if (op == kOpDone && dq.scheduler) {
    onDoneLocked(cm, dq, msg);
  } else if (op == kOpRegistered && dq.scheduler) {
    // Below what the sender counts as confirmed by the queue, nothing is to be done.
    std::string subject = msgString(msg, "subject"), sender = msgString(msg, "sender");
    CmSenderState& st = dq.done[Dq::SenderKey{sender, msgU64(msg, "epoch"), subject}];
    uint64_t last = msgU64(msg, "last");
    // With delivered 5, {7, 9} above it and last 7, delivered becomes 7 and {9} remains. A lower
    // value changes nothing, so the mark never moves back.
    if (last > st.delivered) {
      st.delivered = last;
      st.deliveredAbove.erase(st.deliveredAbove.begin(), st.deliveredAbove.upper_bound(last));
    }
    st.tries = 1;
  }
}

void dqDoneLocked(CmTransport& cm, const CmMeta& meta) {
  Dq& dq = *cm.dq;
  // Both an explicit confirmation and the callback's return may lead here. The first removes the
  // entry and sends DONE; the second finds none and sends nothing.
  if (!dq.working.erase({meta.control, meta.task})) return;
  sendDone(cm, meta.control, meta.task, false);
}

void dqReturnOrphanedTasksLocked(CmTransport& cm) {
  Dq& dq = *cm.dq;
  for (auto it = dq.working.begin(); it != dq.working.end();) {
    bool taken = false;
    // Looks at the listeners that are left, so the one that went must be off the list before this
    // is called.
    for (auto& l : cm.listeners) taken = taken || subjectMatches(l->subject, it->second);
    if (taken) {
      ++it;
      continue;
    }
    sendDone(cm, it->first.first, it->first.second, true);
    it = dq.working.erase(it);
  }
}

void dqListenerChangedLocked(CmTransport& cm, const std::string& subject, int delta) {
  Dq& dq = *cm.dq;
  if (delta != 0) {
    // Counts listeners per subject: with two on the same subject, closing one leaves 1 and the
    // heartbeat still names it; closing the other removes it.
    int& n = dq.localSubjects[subject];
    n += delta;
    if (n <= 0) dq.localSubjects.erase(subject);
  }
  // Must precede subscribeLocked, which reads this member's subjects from the row the heartbeat
  // refreshes.
  sendHeartbeatLocked(cm, dq);
  if (dq.scheduler) {
    subscribeLocked(cm, dq);
    pumpLocked(cm, dq);
  }
}

void dqLeaveLocked(CmTransport& cm) {
  Dq& dq = *cm.dq;
  if (dq.scheduler) stepDownLocked(dq);
  // Tasks still in work here get no DONE from this call: on hearing the leave flag, the scheduler
  // hands them to others.
  sendHeartbeatLocked(cm, dq, true);
}

}  // namespace kovqv_internal
