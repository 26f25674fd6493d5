// Messages, their text body and their headers.

#include "kovdlx.h"
#include "kovdlxGuard.h"
#include "kovdlxMessage.h"

#include <climits>
#include <memory>
#include <string>

using kovdlx::validDestination;
using kovdlx::validMessage;

namespace {

// A pointer output is cleared before anything can fail, so a failed call never leaves
// the caller holding a stale pointer.
template <typename T>
kovdlx_status readText(__kovdlxMsg* message, const char** out, T member) {
  if (out == nullptr) return KOVDLX_INVALID_ARG;
  *out = nullptr;
  if (!validMessage(message)) return KOVDLX_INVALID_HANDLE;
  // An unset field gives KOVDLX_OK with a null pointer. Otherwise the pointer leads into the
  // message's own string: the caller must not free it, and it is good only until that field is set
  // again or the message is destroyed.
  const auto& value = message->*member;
  if (value) *out = value->c_str();
  return KOVDLX_OK;
}

// Lends out the message's own destination, or null with KOVDLX_OK if it has none. The handle is
// marked as held, so the destroy calls refuse it, and it dies with the message or when the header
// is replaced.
kovdlx_status readDestination(__kovdlxMsg* message, __kovdlxDestination** out,
                              std::unique_ptr<__kovdlxDestination> __kovdlxMsg::*member) {
  if (out == nullptr) return KOVDLX_INVALID_ARG;
  *out = nullptr;
  if (!validMessage(message)) return KOVDLX_INVALID_HANDLE;
  *out = (message->*member).get();
  return KOVDLX_OK;
}

}  // namespace

extern "C" kovdlx_status kovdlxTextMsg_Create(__kovdlxMsg** message) try {
  if (message == nullptr) return KOVDLX_INVALID_ARG;
  *message = nullptr;
  *message = new __kovdlxMsg;
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

// The caller owns the copy and destroys it separately. Text, headers and properties are
// independent of the original; only the delivery is shared.
extern "C" kovdlx_status kovdlxMsg_CreateCopy(__kovdlxMsg* message, __kovdlxMsg** copy) try {
  if (copy == nullptr) return KOVDLX_INVALID_ARG;
  *copy = nullptr;
  if (!validMessage(message)) return KOVDLX_INVALID_HANDLE;
  *copy = new __kovdlxMsg(*message);
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

// Every text pointer and destination handle the getters gave out for this message becomes invalid
// here.
extern "C" kovdlx_status kovdlxMsg_Destroy(__kovdlxMsg* message) try {
  if (!validMessage(message)) return KOVDLX_INVALID_HANDLE;
  delete message;
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxMsg_GetType(__kovdlxMsg* message, kovdlxMsgType* type) try {
  if (type == nullptr) return KOVDLX_INVALID_ARG;
  if (!validMessage(message)) return KOVDLX_INVALID_HANDLE;
  *type = message->type;
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxMsg_GetByteSize(__kovdlxMsg* message, int* size) try {
  if (size == nullptr) return KOVDLX_INVALID_ARG;
  if (!validMessage(message)) return KOVDLX_INVALID_HANDLE;
  const std::uint64_t bytes = message->byteSize();
  // The size is counted in 64 bits but returned as an int, so one that does not fit is an error
  // here and `size` stays untouched.
  if (bytes > static_cast<std::uint64_t>(INT_MAX)) return KOVDLX_MSG_TOO_LARGE;
  *size = static_cast<int>(bytes);
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" int kovdlxMsg_ByteSize(__kovdlxMsg* message) try {
  // Callers add the result to statistics without looking at it: an invalid handle
  // must not count as a huge message.
  if (!validMessage(message)) return 0;
  const std::uint64_t bytes = message->byteSize();
  // Clamps where `kovdlxMsg_GetByteSize` fails: 3000000000 bytes are reported as 2147483647, since
  // there is no status to carry an error.
  return bytes > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
} catch (...) {
  return 0;
}

extern "C" kovdlx_status kovdlxTextMsg_SetText(__kovdlxMsg* message, const char* text) try {
  if (!validMessage(message)) return KOVDLX_INVALID_HANDLE;
  // Only null is refused; an empty text is a real value, and the getter tells it apart from a text
  // that was never set.
  if (text == nullptr) return KOVDLX_INVALID_ARG;
  // The new text is built before the old one goes: the caller may pass the text a
  // getter of this message handed out. The header setters below do the same.
  message->text = std::string(text);
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxTextMsg_GetText(__kovdlxMsg* message, const char** text) try {
  const kovdlx_status status = readText(message, text, &__kovdlxMsg::text);
  // Unlike the header getters, a missing text is reported as KOVDLX_NOT_FOUND. Reading `*text` is
  // sound because `readText` returns KOVDLX_OK only when `text` is not null.
  if (status == KOVDLX_OK && *text == nullptr) return KOVDLX_NOT_FOUND;
  return status;
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxMsg_SetCorrelationID(__kovdlxMsg* message, const char* correlationId) try {
  if (!validMessage(message)) return KOVDLX_INVALID_HANDLE;
  // Null does not clear the header: once set, a correlation ID can be replaced, even by an empty
  // string, but not removed.
  if (correlationId == nullptr) return KOVDLX_INVALID_ARG;
  message->correlationId = std::string(correlationId);
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

// A message without a correlation ID answers KOVDLX_OK with a null pointer, so callers have to
// test the pointer as well as the status.
extern "C" kovdlx_status kovdlxMsg_GetCorrelationID(__kovdlxMsg* message, const char** correlationId) try {
  return readText(message, correlationId, &__kovdlxMsg::correlationId);
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxMsg_GetMessageID(__kovdlxMsg* message, const char** messageId) try {
  return readText(message, messageId, &__kovdlxMsg::messageId);
} catch (...) {
  return kovdlx::exceptionStatus();
}

// A newly created message reports the default priority, 4.
extern "C" kovdlx_status kovdlxMsg_GetPriority(__kovdlxMsg* message, int* priority) try {
  if (priority == nullptr) return KOVDLX_INVALID_ARG;
  if (!validMessage(message)) return KOVDLX_INVALID_HANDLE;
  *priority = message->priority;
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxMsg_GetDestination(__kovdlxMsg* message, __kovdlxDestination** destination) try {
  return readDestination(message, destination, &__kovdlxMsg::destination);
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxMsg_SetReplyTo(__kovdlxMsg* message, __kovdlxDestination* destination) try {
  if (!validMessage(message)) return KOVDLX_INVALID_HANDLE;
  // A null destination is refused rather than read as "no reply-to": callers pass on
  // the result of a creation whose status they did not check.
  if (!validDestination(destination)) return KOVDLX_INVALID_HANDLE;
  // The caller may hand back what `kovdlxMsg_GetReplyTo` returned. Replacing it with a copy of
  // itself would free the very handle the caller is holding, so nothing is done.
  if (message->replyTo.get() == destination) return KOVDLX_OK;
  // The message stores a copy, so the caller still owns `destination` and may destroy it straight
  // away.
  message->setReplyTo(*destination);
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxMsg_GetReplyTo(__kovdlxMsg* message, __kovdlxDestination** destination) try {
  return readDestination(message, destination, &__kovdlxMsg::replyTo);
} catch (...) {
  return kovdlx::exceptionStatus();
}

// An empty encoding is refused, unlike an empty correlation ID. The name itself is stored as
// given, without a check that it is a known encoding, and the text is not converted.
extern "C" kovdlx_status kovdlxMsg_SetEncoding(__kovdlxMsg* message, const char* encoding) try {
  if (!validMessage(message)) return KOVDLX_INVALID_HANDLE;
  if (encoding == nullptr || *encoding == '\0') return KOVDLX_INVALID_ARG;
  message->encoding = std::string(encoding);
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxMsg_GetEncoding(__kovdlxMsg* message, const char** encoding) try {
  return readText(message, encoding, &__kovdlxMsg::encoding);
} catch (...) {
  return kovdlx::exceptionStatus();
}
