// The bus-error convention of the repository protocol's message code: a refused bus
// call becomes MException M_ERR_QV with the bus status text, after whatever message was
// being built has been given back.
#ifndef REPO_REMOTEQVCHECK_H
#define REPO_REMOTEQVCHECK_H

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MQvMsgOwner.h"
#include "KovUtil/MRaise.h"
#include "kovqv.h"

namespace remoteqv {

[[noreturn]] inline void busError(kovqv_status status) { M_THROW_JOINED(M_ERR_QV, kovqvStatus_GetText(status)); }

inline void check(kovqv_status status) {
  if (status != KOVQV_OK) busError(status);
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

// Appends an empty nested message under name and answers it: a view into message, to be
// filled in place. A record built on its own and then added is copied, with everything
// nested in it, once for every level it goes into.
inline kovqvMsg* appendNested(kovqvMsg* message, const char* name) {
  static thread_local MQvMsgOwner empty;
  if (empty.get() == nullptr) check(createQvMsg(empty));
  check(kovqvMsg_AddMsgEx(message, name, empty.get(), 0));
  uint32_t count = 0;
  check(kovqvMsg_GetNumFields(message, &count));
  kovqvMsgField field;
  check(kovqvMsg_GetFieldByIndex(message, &field, count - 1));
  return field.data.msg;
}

}  // namespace remoteqv

#endif
