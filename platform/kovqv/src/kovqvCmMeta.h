// What a certified message carries besides its fields: who sent it, in which
// incarnation and under which sequence number, and, for a message sent point-to-point
// (a resend, a distributed-queue task), the subject it was sent on and where its
// completion goes. It travels in the frame header on the network and with the copy
// in process; a plain send never carries it, so a received certified message that is
// sent on again goes out plain.
#ifndef KOVQV_CM_META_H
#define KOVQV_CM_META_H

#include <cstdint>
#include <string>

namespace kovqv_internal {

struct CmMeta {
  std::string sender;    // the sender's certified name
  uint64_t epoch = 0;    // the sender's incarnation: a sender without a ledger starts afresh
  uint64_t seq = 0;      // 0: not sent certified
  std::string subject;   // the data subject of a message sent point-to-point
  std::string control;   // where a distributed-queue task's completion goes
  uint64_t task = 0;     // distributed-queue task id; 0: none
  // Sender side only: the message's own time limit (kovqvMsg_SetCMTimeLimit).
  double timeLimit = 0;
  bool hasTimeLimit = false;
};

}  // namespace kovqv_internal

#endif
