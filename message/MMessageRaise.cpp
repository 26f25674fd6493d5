#include "message/MMessageRaise.h"

void MRaiseQvStatus(kovqv_status status, const MBasicString& prefix, const char* module, unsigned long line,
                    MRaiseJoin join) {
  throw MCatalogueException(M_ERR_QV, prefix + kovqvStatus_GetText(status), module, line, join);
}

void MRaiseJmsStatus(kovdlx_status status, const MBasicString& prefix, const char* module, unsigned long line,
                     MRaiseJoin join) {
  throw MCatalogueException(M_ERR_JMS, prefix + MJmsStatusText(status), module, line, join);
}
