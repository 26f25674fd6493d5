/*
 * Keeps one error detail string per thread and turns status codes into fixed English text. Library
 * code replaces or empties the detail while a call runs, and the application reads it afterwards
 * on the same thread, so no lock is needed. The C entry points end in catch-all blocks that return
 * exceptionStatus(), which lets a C++ exception leave as a status code instead of crossing the C
 * boundary.
 */
#include "kovqv.h"
#include "kovqvBarrier.h"
#include "kovqvRuntime.h"

#include <string>

namespace kovqv_internal {

namespace {
thread_local std::string tlsDetail;
}

// The caller's string is taken by value and moved in, so any allocation happens while the argument
// is built, before the old detail is touched.
void setLastErrorDetail(std::string detail) { tlsDetail = std::move(detail); }

kovqv_status exceptionStatus() noexcept {
  static const PlatformExceptionStatuses statuses{KOVQV_NO_MEMORY, KOVQV_INTERNAL_ERROR, KOVQV_INTERNAL_ERROR};
  return platformExceptionStatus(statuses, [](const char* what) noexcept {
    try {
      tlsDetail = std::string("internal error in the bus library: ") + what;
    } catch (...) {
      // Building the text may itself run out of memory, and this handler is noexcept, so a throw
      // would end the process. Clearing allocates nothing and leaves no stale detail behind.
      tlsDetail.clear();
    }
  });
}

void clearLastErrorDetail() { tlsDetail.clear(); }

}  // namespace kovqv_internal

// The pointer looks into the calling thread's own string: it holds until that thread's detail next
// changes or the thread ends, and the caller must not free it.
extern "C" const char* kovqv_GetLastErrorDetail(void) { return kovqv_internal::tlsDetail.c_str(); }

extern "C" const char* kovqvStatus_GetText(kovqv_status status) try {
  switch (status) {
    case KOVQV_OK: return "Success";
    case KOVQV_NOT_OPEN: return "Bus library not open";
    case KOVQV_INVALID_TRANSPORT: return "Invalid transport";
    case KOVQV_INVALID_ARG: return "Invalid argument";
    case KOVQV_INVALID_HANDLE: return "Invalid handle";
    case KOVQV_INVALID_SUBJECT: return "Invalid subject";
    case KOVQV_CONVERSION_FAILED: return "Field conversion failed";
    case KOVQV_ID_IN_USE: return "Field identifier already in use";
    case KOVQV_BUFFER_TOO_SMALL: return "Buffer too small";
    case KOVQV_NO_MEMORY: return "Out of memory";
    case KOVQV_DAEMON_UNREACHABLE: return "Bus daemon unreachable";
    case KOVQV_NOT_PERMITTED: return "Not permitted";
    case KOVQV_LEDGER_IO: return "Ledger file input/output error";
    case KOVQV_PAYLOAD_TOO_LARGE: return "Message too large for the transport";
    case KOVQV_CLOSED: return "Connection closed";
    case KOVQV_INVALID_MSG: return "Invalid message";
    case KOVQV_REQUEST_TIMEOUT: return "Request timed out";
    case KOVQV_INVALID_FIELD: return "Invalid field";
    case KOVQV_INVALID_QUEUE: return "Invalid queue";
    case KOVQV_INVALID_EVENT: return "Invalid event";
    case KOVQV_ARG_CONFLICT: return "Conflicting arguments";
    case KOVQV_NO_REPLY_SUBJECT: return "No reply subject";
    case KOVQV_LIMIT_REACHED: return "Limit reached";
    case KOVQV_INTERNAL_ERROR: return "Internal error in the bus library";
    case KOVQV_MSG_NESTED_VIEW: return "Nested message belongs to its parent message";
    case KOVQV_MSG_LIBRARY_OWNED: return "Message is held by the library during a callback";
    case KOVQV_MSG_NOT_DETACHABLE: return "Message is not held by the library or is already detached";
    case KOVQV_MSG_MALFORMED: return "Malformed message bytes";
    case KOVQV_MSG_TOO_DEEP: return "Message nested too deeply";
    case KOVQV_NOT_FOUND: return "Not found";
    case KOVQV_TIMEOUT: return "Timed out";
    // Also catches integers outside the enumeration, which C callers can pass.
    default: return "Unknown status";
  }
} catch (...) {
  return "";
}
