// The owner of a bus message that the kit made or copied (never a view into another
// message).
#ifndef KOVUTIL_MQVMSGOWNER_H
#define KOVUTIL_MQVMSGOWNER_H

#include "KovUtil/MOwnedHandle.h"
#include "kovqv.h"

struct MQvMsgDestroy {
  kovqv_status operator()(kovqvMsg* msg) const noexcept { return kovqvMsg_Destroy(msg); }
};
typedef MOwnedHandle<kovqvMsg, MQvMsgDestroy> MQvMsgOwner;

// Makes a new empty message, or a deep copy of `source`, for `owner` (which then holds
// nothing on failure); answers the library's status.
inline kovqv_status createQvMsg(MQvMsgOwner& owner) {
  kovqvMsg* msg = nullptr;
  const kovqv_status status = kovqvMsg_Create(&msg);
  owner = MQvMsgOwner::adopt(status == KOVQV_OK ? msg : nullptr);
  return status;
}
inline kovqv_status copyQvMsg(const kovqvMsg* source, MQvMsgOwner& owner) {
  kovqvMsg* msg = nullptr;
  const kovqv_status status = kovqvMsg_CreateCopy(source, &msg);
  owner = MQvMsgOwner::adopt(status == KOVQV_OK ? msg : nullptr);
  return status;
}

#endif
