#include "kovdlx.h"
#include "kovdlxStatusDetail.h"

#include <pthread.h>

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

// Each thread's detail hangs off a thread-specific key rather than a thread_local: the
// library is loaded at run time, and the leak checker cannot walk the dynamic TLS of
// such libraries on every platform it runs on.
pthread_key_t detailKey;
bool detailKeyMade = false;

void deleteDetail(void* detail) { delete static_cast<RecordedDetail*>(detail); }

void makeDetailKey() { detailKeyMade = pthread_key_create(&detailKey, &deleteDetail) == 0; }

// This thread's record; null when it has none and `create` is false, or when it cannot
// be made.
RecordedDetail* threadDetail(bool create) noexcept {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, &makeDetailKey);
  if (!detailKeyMade) return nullptr;
  auto* detail = static_cast<RecordedDetail*>(pthread_getspecific(detailKey));
  if (detail == nullptr && create) {
    detail = new (std::nothrow) RecordedDetail;
    if (detail != nullptr && pthread_setspecific(detailKey, detail) != 0) {
      delete detail;
      detail = nullptr;
    }
  }
  return detail;
}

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
    case KOVDLX_CONNECT_FAILED: return "Connection to the broker failed";
    case KOVDLX_CONNECTION_LOST: return "Connection to the broker lost";
    case KOVDLX_TIMEOUT: return "Timed out";
    default: return "Unknown status";
  }
}

kovdlx_status failWithDetail(kovdlx_status status, const std::string& detail) noexcept {
  RecordedDetail* recorded = threadDetail(true);
  if (recorded == nullptr) return status;  // the plain text still names the kind of fault
  recorded->present = false;
  try {
    std::string text(plainStatusText(status));
    text += ": ";
    text += detail;
    recorded->text.swap(text);
    recorded->status = status;
    recorded->present = true;
  } catch (const std::bad_alloc&) {
    // As above.
  }
  return status;
}

const char* statusDetail(kovdlx_status status) noexcept {
  const RecordedDetail* recorded = threadDetail(false);
  return recorded != nullptr && recorded->present && recorded->status == status ? recorded->text.c_str() : nullptr;
}

}  // namespace kovdlx

extern "C" const char* kovdlxStatus_GetText(kovdlx_status status) try {
  const char* detail = kovdlx::statusDetail(status);
  return detail != nullptr ? detail : kovdlx::plainStatusText(status);
} catch (...) {
  return "";
}
