// The detail of a failure whose status alone cannot say what went wrong (a selector's
// syntax, a directory file's line, a server URL): kept per thread, so the caller reads
// it with kovdlxStatus_GetText right after the failed call.
#ifndef KOVDLX_STATUS_DETAIL_H
#define KOVDLX_STATUS_DETAIL_H

#include "kovdlx.h"

#include <string>

namespace kovdlx {

// Returns `status`, after recording "<the status's own text>: <detail>" as this
// thread's text for it. A detail that cannot be recorded leaves the plain text.
kovdlx_status failWithDetail(kovdlx_status status, const std::string& detail) noexcept;

// This thread's recorded text for `status`, or null when the last recorded failure was
// of another status.
const char* statusDetail(kovdlx_status status) noexcept;

// This build's version text. The library's own code asks here, not through the
// exported function, which another copy of the library loaded first would answer.
const char* versionText() noexcept;

// The constant text of a status.
const char* plainStatusText(kovdlx_status status) noexcept;

}  // namespace kovdlx

#endif  // KOVDLX_STATUS_DETAIL_H
