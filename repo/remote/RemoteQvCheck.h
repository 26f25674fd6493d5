// The bus-error convention of the repository protocol's message code: a refused bus
// call becomes MException M_ERR_QV with the bus status text, after whatever message was
// being built has been given back.
#ifndef REPO_REMOTEQVCHECK_H
#define REPO_REMOTEQVCHECK_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MQvMsgOwner.h"
#include "message/MMessageRaise.h"
#include "kovqv.h"

#include <cstdint>
#include <cstring>

namespace remoteqv {

inline void check(kovqv_status status) {
  if (status != KOVQV_OK) M_THROW_QV(status);
}

// The bus error of a failed step on a message that the caller gives up when the step
// fails: the message goes with the error.
inline void checkOrGiveUp(kovqvMsg* message, kovqv_status status) {
  if (status == KOVQV_OK) return;
  MQvMsgOwner given = MQvMsgOwner::adopt(message);
  check(status);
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
inline kovqvMsg* appendNested(kovqvMsg* message, const char* name, uint32_t nameLength) {
  kovqvMsg* nested = nullptr;
  check(kovqvMsg_AddNewMsgN(message, name, nameLength, 0, &nested));
  return nested;
}

inline kovqvMsg* appendNested(kovqvMsg* message, const char* name) {
  return appendNested(message, name, name != nullptr ? static_cast<uint32_t>(std::strlen(name)) : 0);
}

// The nested message under name (the parent's own, not a copy); none when the parent
// has none or no such field.
inline kovqvMsg* nested(const kovqvMsg* message, const MBasicString& name) {
  kovqvMsg* value = nullptr;
  if (message == nullptr || kovqvMsg_GetMsgEx(message, name.c_str(), &value, 0) != KOVQV_OK) return nullptr;
  return value;
}

}  // namespace remoteqv

#endif
