// The JMS client library's side of the platform libraries' shared exception barrier
// (see PlatformBarrier.h): every exported function ends in a handler returning
// exceptionStatus(), so no C++ exception crosses into a C caller and an allocation
// that fails is a status like any other.
#ifndef KOVDLX_GUARD_H
#define KOVDLX_GUARD_H

#include "PlatformBarrier.h"
#include "kovdlx.h"

namespace kovdlx {

// KOVDLX_NO_MEMORY for an allocation that failed, KOVDLX_MSG_TOO_LARGE for a size
// beyond what a container holds, KOVDLX_INTERNAL_ERROR for anything else. Call it
// only from a catch handler.
inline kovdlx_status exceptionStatus() noexcept {
  static const PlatformExceptionStatuses statuses{KOVDLX_NO_MEMORY, KOVDLX_MSG_TOO_LARGE, KOVDLX_INTERNAL_ERROR};
  return platformExceptionStatus(statuses, nullptr);
}

}  // namespace kovdlx

#endif  // KOVDLX_GUARD_H
