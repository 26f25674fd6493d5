// The JMS library's text for a status, where the library's entry points are: the message
// layer raises with it (message/MMessageRaise.h) without seeing the loader.
#include "message/MMessageRaise.h"

#include "jms/MJms_LibMgr.h"

MBasicString MJmsStatusText(kovdlx_status status) {
  const char* text = MJms_LibMgr::s_kovdlxStatus_GetText(status);
  return MBasicString(text != nullptr ? text : "");
}
