/*
 * Raises any bus status but KOVQV_OK under the caller's module name; the line reported is this
 * helper's, not the caller's.
 */
#include "agent/MVrekBusError.h"

#include "KovUtil/MErrorCodes.h"
#include "message/MMessageRaise.h"

void vrekCheck(kovqv_status status, const char* module, MRaiseJoin join) {
  if (status == KOVQV_OK) return;
  MRaiseQvStatus(status, MBasicString(), module, __LINE__, join);
}

MQvMsgOwner vrekNewMsg(const char* module) {
  MQvMsgOwner message;
  vrekCheck(createQvMsg(message), module);
  return message;
}
