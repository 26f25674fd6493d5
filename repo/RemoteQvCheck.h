// The bus-error convention of the repository protocol's message code: a refused bus
// call becomes MException M_ERR_QV with the bus status text, after whatever message was
// being built has been given back.
#ifndef REPO_REMOTEQVCHECK_H
#define REPO_REMOTEQVCHECK_H

#include "KovUtil/MQvMsgOwner.h"
#include "message/MMessageRaise.h"
#include "kovqv.h"

namespace remoteqv {

inline void check(kovqv_status status) {
  if (status != KOVQV_OK) M_THROW_QV(status);
}

// A new empty message; the bus error when none can be made.
inline MQvMsgOwner newMessage() {
  MQvMsgOwner message;
  check(createQvMsg(message));
  return message;
}

// Adds a nested message (a copy of it) under name.
inline void addNested(kovqvMsg* message, const char* name, const MQvMsgOwner& nested) {
  check(kovqvMsg_AddMsgEx(message, name, nested.get(), 0));
}

}  // namespace remoteqv

#endif
