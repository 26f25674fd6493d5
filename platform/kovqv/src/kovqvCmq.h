// Distributed queues: a certified transport that is a member of a named group. Every
// member sends heartbeats on "_CMQ.<queue>.HB" and takes tasks on its own control
// subject "_CMQ.<queue>.<member id>". One member, the scheduler, listens on the data
// subjects its members listen on and, as the certified listener of the queue's name,
// on "_CM.<queue>"; it hands each message as a TASK (the message with its certified
// metadata, a task id and the subject a DONE goes to) to one worker, which answers
// DONE once its callback returned or it confirmed explicitly. A certified message is
// confirmed to its sender only then.
//
// Everything here runs under the owning CmTransport's mu.
#ifndef KOVQV_CMQ_H
#define KOVQV_CMQ_H

#include "kovqvCm.h"

#include <deque>
#include <map>
#include <set>
#include <string>
#include <tuple>

namespace kovqv_internal {

struct DqMember {
  unsigned weight = 0;
  unsigned tasks = 0;
  uint16_t schedWeight = 0;
  bool scheduler = false;
  std::string ctl;
  std::set<std::string> subjects;
  Clock::time_point heard{};
};

struct DqTask {
  kovqvMsg* msg = nullptr;  // with its certified metadata, if any
  uint64_t worker = 0;
  Clock::time_point assigned{};
};

struct Dq {
  uint64_t id = 0;                 // this member's
  unsigned weight = 0;
  unsigned tasks = 0;
  uint16_t schedWeight = 0;
  Clock::duration heartbeat{};
  Clock::duration activation{};
  Clock::duration completeTime{};  // 0: no limit
  std::string base;                // "_CMQ.<queue>"
  std::string memberCtl;
  Clock::time_point nextHeartbeat{};
  Clock::time_point schedulerHeard{};
  uint64_t schedulerId = 0;
  std::map<uint64_t, DqMember> members;          // every member heard of, this one included
  std::map<std::string, int> localSubjects;      // this member's listeners' subjects
  // Tasks here, not done yet: (scheduler, task) -> subject.
  std::map<std::pair<std::string, uint64_t>, std::string> working;
  uint64_t nextListener = 0;

  // While scheduler:
  bool scheduler = false;
  std::vector<kovqvEvent> schedulerEvents;
  std::set<std::string> subscribed;
  std::deque<kovqvMsg*> backlog;
  std::map<uint64_t, DqTask> taskTable;
  std::map<uint64_t, unsigned> active;  // tasks in taskTable, per worker
  uint64_t nextTask = 1;
  uint64_t lastAssigned = 0;
  using SenderKey = std::tuple<std::string, uint64_t, std::string>;  // sender, epoch, subject
  std::map<SenderKey, CmSenderState> done;  // finished (and confirmed) per sender
  std::set<std::pair<SenderKey, uint64_t>> inflight;

  ~Dq();
};

// Creates the member's own control listeners; under the transport's mu.
kovqv_status dqStartLocked(CmTransport& cm);
// Timer step: heartbeats, members gone silent, election, complete time, the backlog.
void dqTickLocked(CmTransport& cm);
// A message on the member's or the queue's control subjects.
void dqControlLocked(CmTransport& cm, kovqvMsg* msg);
// A worker's listener finished a task (its callback returned, or it confirmed).
void dqDoneLocked(CmTransport& cm, const CmMeta& meta);
// A listener of this member came or went (delta 1 or -1), or its worker settings
// changed (delta 0): the others hear of it at once.
void dqListenerChangedLocked(CmTransport& cm, const std::string& subject, int delta);
// Hands back the tasks of a subject no listener of this member takes any more.
void dqReturnOrphanedTasksLocked(CmTransport& cm);
// Leaves the group: tells the others, and stops scheduling.
void dqLeaveLocked(CmTransport& cm);

}  // namespace kovqv_internal

#endif
