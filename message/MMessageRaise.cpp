#include "message/MMessageRaise.h"

#include "jms/MJms_LibMgr.h"

void MRaiseQvStatus(kovqv_status status, const MBasicString& prefix, const char* module, unsigned long line,
                    MRaiseJoin join) {
  throw MCatalogueException(M_ERR_QV, prefix + kovqvStatus_GetText(status), module, line, join);
}

MBasicString MJmsStatusText(kovdlx_status status) {
  const char* text = MJms_LibMgr::s_kovdlxStatus_GetText(status);
  return MBasicString(text != nullptr ? text : "");
}

void MRaiseJmsStatus(kovdlx_status status, const MBasicString& prefix, const char* module, unsigned long line,
                     MRaiseJoin join) {
  throw MCatalogueException(M_ERR_JMS, prefix + MJmsStatusText(status), module, line, join);
}
