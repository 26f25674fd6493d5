#include "agent/MVrekBusError.h"

#include "KovUtil/MErrorCodes.h"

void vrekCheck(kovqv_status status, const char* module, MRaiseJoin join) {
  if (status == KOVQV_OK) return;
  throw MCatalogueException(M_ERR_QV, MBasicString(kovqvStatus_GetText(status)), module, __LINE__, join);
}

MQvMsgOwner vrekNewMsg(const char* module) {
  MQvMsgOwner message;
  vrekCheck(createQvMsg(message), module);
  return message;
}
