/*
 * Writes permission lists into request messages and carries a security statement to and from an
 * opaque message field. Messages under construction sit in MQvMsgOwner holders and are released
 * only after the last bus call has succeeded, so an exception destroys them. The permission
 * writers raise on a bus error through check, whereas the statement writers return the status and
 * leave the message with the caller.
 */
#include "repo/Remote.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MQvMsgOwner.h"
#include "KovUtil/MRaise.h"
#include "kovsec/kovSecContext.h"
#include "kovsec/kovSecStatement.h"
#include "repo/PermissionInfo.h"

#include <vector>

namespace {

[[noreturn]] void busError(kovqv_status status) { M_THROW_JOINED(M_ERR_QV, kovqvStatus_GetText(status)); }

void check(kovqv_status status) {
  if (status != KOVQV_OK) busError(status);
}

// The serialised statement; false when it cannot serialise itself. A statement longer
// than the usual 4000 bytes gets a buffer of its own length.
bool serialise(void* statement, std::vector<unsigned char>& bytes) {
  // A null statement leaves no bytes and still counts as success, which gives an empty field.
  bytes.clear();
  if (statement == nullptr) return true;
  const kovSecStatement* s = static_cast<kovSecStatement*>(statement);
  const unsigned int length = s->length();
  bytes.resize(length < 4000 ? 4000 : length);
  unsigned int capacity = static_cast<unsigned int>(bytes.size());
  // For a 100-byte statement capacity goes in as 4000 and must come back as 100 or less; otherwise
  // the unwritten rest of the buffer would be sent.
  if (s->toBuffer(bytes.data(), capacity) != 0 || capacity > length) return false;
  bytes.resize(capacity);
  return true;
}

}  // namespace

kovqvMsg* Remote::toMsg(const PermissionInfo* permission) {
  MQvMsgOwner entry;
  check(createQvMsg(entry));
  // A null entry is written with an empty privilege, so the list keeps one "p" per element. The
  // access-control list is not written.
  const MBasicString privilege = permission != nullptr ? permission->getPriv() : MBasicString();
  check(kovqvMsg_AddStringEx(entry.get(), "priv", privilege.c_str(), 0));
  return entry.release();
}

kovqvMsg* Remote::toMsg(const MList<PermissionInfo*>* permissions) {
  MQvMsgOwner list;
  check(createQvMsg(list));
  if (permissions != nullptr) {
    for (const PermissionInfo* permission : *permissions) {
      MQvMsgOwner entry = MQvMsgOwner::adopt(toMsg(permission));
      check(kovqvMsg_AddMsgEx(list.get(), "p", entry.get(), 0));
    }
  }
  return list.release();
}

void Remote::appendReqArg(kovqvMsg* message, const char* name, const MList<PermissionInfo*>& permissions) {
  // The request is adopted before the list is built, so a failure in toMsg destroys it too.
  MQvMsgOwner request = MQvMsgOwner::adopt(message);
  MQvMsgOwner list = MQvMsgOwner::adopt(toMsg(&permissions));
  check(kovqvMsg_AddMsgEx(request.get(), name, list.get(), 0));
  request.release();
}

kovqv_status Remote::appendAuthReqArg(kovqvMsg* message, void* statement) {
  std::vector<unsigned char> bytes;
  // Returning before the bus call leaves the message as it was.
  if (!serialise(statement, bytes)) return KOVQV_INVALID_ARG;
  return kovqvMsg_AddOpaqueEx(message, AUTH, bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
}

kovqv_status Remote::updateAuthReqArg(kovqvMsg* message, void* statement) {
  std::vector<unsigned char> bytes;
  if (!serialise(statement, bytes)) return KOVQV_INVALID_ARG;
  return kovqvMsg_UpdateOpaqueEx(message, AUTH, bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
}

// The context is cast unchecked, so it must really point to a kovSecContext.
void* Remote::getAuthArg(const kovqvMsg* message, const char* name, void* context) {
  if (context == nullptr || message == nullptr) return nullptr;
  const void* bytes = nullptr;
  uint32_t size = 0;
  // An empty field, as written for a null statement, reads back as null.
  if (kovqvMsg_GetOpaqueEx(message, name, &bytes, &size, 0) != KOVQV_OK || bytes == nullptr || size == 0) {
    return nullptr;
  }
  return static_cast<kovSecContext*>(context)->newkovSecStatement(bytes, static_cast<int>(size));
}
