#include "kovdlx.h"
#include "kovdlxStatusDetail.h"

#include <new>
#include <string>

// The kit compares the version text byte by byte with "3.1.2" and takes extra clean-up
// steps below it; a build can set another text to exercise those steps.
#ifndef KOVDLX_VERSION_TEXT
#define KOVDLX_VERSION_TEXT "3.2.0"
#endif

extern "C" const char* kovdlx_Version(void) { return kovdlx::versionText(); }

namespace kovdlx {

const char* versionText() noexcept { return KOVDLX_VERSION_TEXT; }

namespace {

struct RecordedDetail {
  kovdlx_status status = KOVDLX_OK;
  bool present = false;
  std::string text;
};

thread_local RecordedDetail recorded;

}  // namespace

const char* plainStatusText(kovdlx_status status) noexcept {
  switch (status) {
    case KOVDLX_OK: return "Success";
    case KOVDLX_INVALID_ARG: return "Invalid argument";
    case KOVDLX_INVALID_HANDLE: return "Invalid handle";
    case KOVDLX_CONVERSION_FAILED: return "Property type does not convert to the requested type";
    case KOVDLX_NUMBER_FORMAT: return "Property text is not a number of the requested type";
    case KOVDLX_BUFFER_TOO_SMALL: return "Buffer too small";
    case KOVDLX_NO_MEMORY: return "Out of memory";
    case KOVDLX_MSG_TOO_LARGE: return "Message too large";
    case KOVDLX_INVALID_DESTINATION: return "Invalid destination type";
    case KOVDLX_NOT_PERMITTED: return "Not permitted";
    case KOVDLX_INTERNAL_ERROR: return "Internal error";
    case KOVDLX_CLOSED: return "Closed";
    case KOVDLX_NOT_TRANSACTED: return "Session is not transacted: nothing to roll back";
    case KOVDLX_INVALID_SELECTOR: return "Invalid message selector";
    case KOVDLX_INVALID_URL: return "Unsupported server URL";
    case KOVDLX_DESTINATION_DELETED: return "Temporary destination no longer exists";
    case KOVDLX_NOT_FOUND: return "Not found";
    case KOVDLX_IN_USE: return "Durable subscription is in use";
    case KOVDLX_INVALID_DIRECTORY: return "Invalid directory";
    case KOVDLX_NO_DESTINATION: return "No destination";
    case KOVDLX_TIMEOUT: return "Timed out";
    default: return "Unknown status";
  }
}

kovdlx_status failWithDetail(kovdlx_status status, const std::string& detail) noexcept {
  recorded.present = false;
  try {
    std::string text(plainStatusText(status));
    text += ": ";
    text += detail;
    recorded.text.swap(text);
    recorded.status = status;
    recorded.present = true;
  } catch (const std::bad_alloc&) {
    // The plain text still names the kind of fault.
  }
  return status;
}

const char* statusDetail(kovdlx_status status) noexcept {
  return recorded.present && recorded.status == status ? recorded.text.c_str() : nullptr;
}

}  // namespace kovdlx

extern "C" const char* kovdlxStatus_GetText(kovdlx_status status) try {
  const char* detail = kovdlx::statusDetail(status);
  return detail != nullptr ? detail : kovdlx::plainStatusText(status);
} catch (...) {
  return "";
}
