#include "kovdlx.h"

// The kit compares the version text byte by byte with "3.1.2" and takes extra clean-up
// steps below it; a build can set another text to exercise those steps.
#ifndef KOVDLX_VERSION_TEXT
#define KOVDLX_VERSION_TEXT "3.2.0"
#endif

extern "C" const char* kovdlx_Version(void) { return KOVDLX_VERSION_TEXT; }

extern "C" const char* kovdlxStatus_GetText(kovdlx_status status) try {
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
    case KOVDLX_NOT_FOUND: return "Not found";
    case KOVDLX_TIMEOUT: return "Timed out";
    default: return "Unknown status";
  }
} catch (...) {
  return "";
}
