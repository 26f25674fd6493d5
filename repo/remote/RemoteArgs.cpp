// Request messages of the repository protocol on the bus: the header, the argument and
// list encodings, the statement field, and the field getters and list readers.
#include "repo/Remote.h"

#include "kovsec/kovSecContext.h"
#include "kovsec/kovSecStatement.h"
#include "repo/MGlobalName.h"
#include "repo/PermissionInfo.h"
#include "repo/remote/RemoteQvCheck.h"
#include "repo/RepoException.h"

#include <cstring>
#include <memory>
#include <vector>

using remoteqv::addNested;
using remoteqv::check;
using remoteqv::nested;
using remoteqv::newMessage;

namespace {

// The serialised statement; false when it cannot serialise itself. A statement longer
// than the usual 4000 bytes gets a buffer of its own length.
bool serialise(void* statement, std::vector<unsigned char>& bytes) {
  bytes.clear();
  // No statement counts as success with zero bytes, so the field is still written, but empty.
  if (statement == nullptr) return true;
  const kovSecStatement* s = static_cast<kovSecStatement*>(statement);
  const unsigned int length = s->length();
  bytes.resize(length < 4000 ? 4000 : length);
  unsigned int capacity = static_cast<unsigned int>(bytes.size());
  // After the call capacity is taken as the number of bytes to keep, and a value above the
  // statement's own length counts as a failure. A statement of 300 bytes is written into 4000 and
  // cut back to what was used; one of 5200 gets a buffer of 5200.
  if (s->toBuffer(bytes.data(), capacity) != 0 || capacity > length) return false;
  bytes.resize(capacity);
  return true;
}

// Runs add on the request, which is destroyed when the add raises.
template <class Add>
void appendOrDestroy(kovqvMsg* message, Add add) {
  // The caller keeps using its raw pointer, so ownership is taken only for the duration of the
  // add. On success release() hands the message back alive; after an exception it is gone, and the
  // caller must neither use nor destroy it.
  MQvMsgOwner request = MQvMsgOwner::adopt(message);
  add(request.get());
  request.release();
}

// Takes over the nested message as well as guarding the request. It is adopted before anything
// else, so a failed add leaves neither of the two behind, and the caller must not touch it
// afterwards.
void appendList(kovqvMsg* message, const char* name, kovqvMsg* made) {
  MQvMsgOwner list = MQvMsgOwner::adopt(made);
  appendOrDestroy(message, [&](kovqvMsg* request) { addNested(request, name, list); });
}

// Calls visit with each field of the message, in order; false when they cannot be
// counted. Unreadable fields are skipped.
template <class Visit>
bool eachField(const kovqvMsg* message, Visit visit) {
  uint32_t count = 0;
  // A null message counts as one that cannot be counted, which lets callers pass the result of a
  // failed lookup straight in.
  if (message == nullptr || kovqvMsg_GetNumFields(message, &count) != KOVQV_OK) return false;
  for (uint32_t i = 0; i < count; ++i) {
    kovqvMsgField field;
    if (kovqvMsg_GetFieldByIndex(message, &field, i) != KOVQV_OK) continue;
    visit(field);
  }
  return true;
}

}  // namespace

// ---- requests ----------------------------------------------------------------------------

kovqvMsg* Remote::newReqMsg(int op, int context) {
  // The owner destroys the half-built message if an add raises. Once released, the request belongs
  // to the caller, who passes it through the appendReqArg overloads; getContext and getOp read
  // these two fields back.
  MQvMsgOwner request = newMessage();
  check(kovqvMsg_AddI32Ex(request.get(), "context", context, 0));
  check(kovqvMsg_AddI32Ex(request.get(), "op", op, 0));
  return request.release();
}

// As in the other appendReqArg overloads, an exception means that the request has already been
// destroyed.
void Remote::appendReqArg(kovqvMsg* message, const char* name, int value) {
  appendOrDestroy(message, [&](kovqvMsg* request) { check(kovqvMsg_AddI32Ex(request, name, value, 0)); });
}

// A flag travels as a 32-bit integer, the type getBoolean asks for. The cast selects the int
// overload; without it the call would resolve to this one again and never end.
void Remote::appendReqArg(kovqvMsg* message, const char* name, unsigned char flag) {
  appendReqArg(message, name, static_cast<int>(flag));
}

// A null text is sent as an empty string, so the field is present in both cases and the receiver
// cannot tell them apart.
void Remote::appendReqArg(kovqvMsg* message, const char* name, const char* text) {
  appendOrDestroy(message, [&](kovqvMsg* request) {
    check(kovqvMsg_AddStringEx(request, name, text != nullptr ? text : "", 0));
  });
}

// The list is built inside appendOrDestroy although the request is not touched there: if toMsg
// raises, the request must be destroyed just as when the add itself fails. Only then does
// appendList take over both messages. The other list overloads follow the same two steps.
void Remote::appendReqArg(kovqvMsg* message, const char* name, const MList<MBasicString>& texts) {
  kovqvMsg* list = nullptr;
  appendOrDestroy(message, [&](kovqvMsg*) { list = toMsg(texts); });
  appendList(message, name, list);
}

// Null values or a count of 0 or less still add the field, holding an empty list.
void Remote::appendReqArg(kovqvMsg* message, const char* name, const int* values, int count) {
  kovqvMsg* list = nullptr;
  appendOrDestroy(message, [&](kovqvMsg*) { list = toMsg(values, count); });
  appendList(message, name, list);
}

void Remote::appendReqArg(kovqvMsg* message, const char* name, const MList<int>& values) {
  kovqvMsg* list = nullptr;
  appendOrDestroy(message, [&](kovqvMsg*) { list = toMsg(values); });
  appendList(message, name, list);
}

void Remote::appendReqArg(kovqvMsg* message, const char* name, const MList<PermissionInfo*>& permissions) {
  kovqvMsg* list = nullptr;
  appendOrDestroy(message, [&](kovqvMsg*) { list = toMsg(&permissions); });
  appendList(message, name, list);
}

void Remote::appendReqArg(kovqvMsg* message, const char* name, const MList<MGlobalName*>& names) {
  kovqvMsg* list = nullptr;
  appendOrDestroy(message, [&](kovqvMsg*) { list = toMsg(names); });
  appendList(message, name, list);
}

// Adds one nested record rather than a list of entries, under the same ownership rules: the
// request is destroyed if the record cannot be built or added.
void Remote::appendCommitDataReqArg(kovqvMsg* message, const MBasicString& name, const KovRepoCommitData& data,
                                    unsigned char withData) {
  kovqvMsg* record = nullptr;
  appendOrDestroy(message, [&](kovqvMsg*) { record = toMsg(data, withData); });
  appendList(message, name.c_str(), record);
}

// Reports failure by status and leaves the request alive, unlike the appendReqArg overloads, so
// the caller still has to destroy it. When the statement cannot be serialised, nothing is added.
kovqv_status Remote::appendAuthReqArg(kovqvMsg* message, void* statement) {
  std::vector<unsigned char> bytes;
  if (!serialise(statement, bytes)) return KOVQV_INVALID_ARG;
  return kovqvMsg_AddOpaqueEx(message, AUTH, bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
}

// Encodes and reports like appendAuthReqArg but goes through the update call, for a request that
// already has the field; a second append would not replace the first.
kovqv_status Remote::updateAuthReqArg(kovqvMsg* message, void* statement) {
  std::vector<unsigned char> bytes;
  if (!serialise(statement, bytes)) return KOVQV_INVALID_ARG;
  return kovqvMsg_UpdateOpaqueEx(message, AUTH, bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
}

// Null stands for a missing field, an empty one and a missing context alike. An empty field is
// what appendAuthReqArg writes when it has no statement. The context must point to a
// kovSecContext, since the cast cannot check it.
void* Remote::getAuthArg(const kovqvMsg* message, const char* name, void* context) {
  if (context == nullptr || message == nullptr) return nullptr;
  const void* bytes = nullptr;
  uint32_t size = 0;
  if (kovqvMsg_GetOpaqueEx(message, name, &bytes, &size, 0) != KOVQV_OK || bytes == nullptr || size == 0) {
    return nullptr;
  }
  return static_cast<kovSecContext*>(context)->newkovSecStatement(bytes, static_cast<int>(size));
}

// ---- list messages -----------------------------------------------------------------------

kovqvMsg* Remote::toMsg(const MList<MBasicString>& texts) {
  // Each entry has the same field name, so the order of the adds is the order of the list. The
  // readers go by position and field type and do not look at the name.
  MQvMsgOwner list = newMessage();
  for (const MBasicString& text : texts) check(kovqvMsg_AddStringEx(list.get(), "s", text.c_str(), 0));
  return list.release();
}

// The null test is part of the loop condition, so a null array gives an empty list whatever the
// count says.
kovqvMsg* Remote::toMsg(const int* values, int count) {
  MQvMsgOwner list = newMessage();
  for (int i = 0; values != nullptr && i < count; ++i) check(kovqvMsg_AddI32Ex(list.get(), "i", values[i], 0));
  return list.release();
}

kovqvMsg* Remote::toMsg(const MList<int>& values) {
  MQvMsgOwner list = newMessage();
  for (int value : values) check(kovqvMsg_AddI32Ex(list.get(), "i", value, 0));
  return list.release();
}

// A null permission becomes an entry with an empty privilege instead of being left out, so the
// message has as many entries as the list.
kovqvMsg* Remote::toMsg(const PermissionInfo* permission) {
  MQvMsgOwner entry = newMessage();
  const MBasicString privilege = permission != nullptr ? permission->getPriv() : MBasicString();
  check(kovqvMsg_AddStringEx(entry.get(), "priv", privilege.c_str(), 0));
  return entry.release();
}

kovqvMsg* Remote::toMsg(const MList<PermissionInfo*>* permissions) {
  MQvMsgOwner list = newMessage();
  if (permissions != nullptr) {
    for (const PermissionInfo* permission : *permissions) {
      // The entry has its own owner until it is nested, so it is not lost if addNested raises.
      MQvMsgOwner entry = MQvMsgOwner::adopt(toMsg(permission));
      addNested(list.get(), "p", entry);
    }
  }
  return list.release();
}

kovqvMsg* Remote::toMsg(const MList<MGlobalName*>& names) {
  MQvMsgOwner list = newMessage();
  for (const MGlobalName* name : names) {
    // A null name is sent as an empty string, which keeps the later names at their positions.
    const MBasicString path = name != nullptr ? name->toString() : MBasicString();
    check(kovqvMsg_AddStringEx(list.get(), "s", path.c_str(), 0));
  }
  return list.release();
}

kovqvMsg* Remote::aclToMsg(const void*) { return nullptr; }

// ---- field getters -----------------------------------------------------------------------

int Remote::getInt(const kovqvMsg* message, const MBasicString& name, int defaultValue) {
  int32_t value = 0;
  // The default covers a null message as well as a field that is missing or cannot be read as an
  // integer.
  if (message == nullptr || kovqvMsg_GetI32Ex(message, name.c_str(), &value, 0) != KOVQV_OK) return defaultValue;
  return value;
}

// Any non-zero value reads as 1, so 7 gives 1. The default is returned as it is, which lets a
// caller pass another value to recognise a missing field.
unsigned char Remote::getBoolean(const kovqvMsg* message, const MBasicString& name, unsigned char defaultValue) {
  int32_t value = 0;
  if (message == nullptr || kovqvMsg_GetI32Ex(message, name.c_str(), &value, 0) != KOVQV_OK) return defaultValue;
  return value != 0 ? 1 : 0;
}

// A missing field and an empty one both read as an empty string. Callers that must tell them apart
// need the status, as getVarName does.
MBasicString Remote::getString(const kovqvMsg* message, const MBasicString& name) {
  const char* value = nullptr;
  if (message == nullptr || kovqvMsg_GetStringEx(message, name.c_str(), &value, 0) != KOVQV_OK || value == nullptr) {
    return MBasicString();
  }
  return MBasicString(value);
}

long Remote::getDate(const kovqvMsg* message, const MBasicString& name, long defaultValue) {
  int64_t value = 0;
  if (message == nullptr || kovqvMsg_GetI64Ex(message, name.c_str(), &value, 0) != KOVQV_OK) return defaultValue;
  // The remainder is dropped: 1700000000999 gives 1700000000. The default above is not divided, so
  // it has to be given in the unit of the result.
  return static_cast<long>(value / 1000);
}

int Remote::getContext(const kovqvMsg* message) { return getInt(message, "context", 0); }

// A request without an operation reads as 0, for which opToString has an empty name.
int Remote::getOp(const kovqvMsg* message) { return getInt(message, "op", 0); }

// Accepts both encodings of a list: a nested message with one integer per field, as toMsg writes
// it, and a native array of 32-bit integers. Null means that the field is missing or of another
// type, while an empty list is a valid answer. The caller owns the result.
MList<int>* Remote::getIntArray(const kovqvMsg* message, const MBasicString& name) {
  kovqvMsgField field;
  if (message == nullptr || kovqvMsg_GetFieldEx(message, name.c_str(), &field, 0) != KOVQV_OK) return nullptr;
  if (field.type == KOVQVMSG_MSG) return msgToIntArray(field.data.msg);
  if (field.type == KOVQVMSG_I32ARRAY) return fieldToIntArray(field);
  return nullptr;
}

MList<MBasicString>* Remote::getStrArray(const kovqvMsg* message, const MBasicString& name) {
  // Held by a smart pointer because the list is dropped when the nested message cannot be read;
  // null then differs from a list that was sent empty. Entries that are not strings are skipped.
  std::unique_ptr<MList<MBasicString>> texts(new MList<MBasicString>());
  const bool read = eachField(nested(message, name), [&](const kovqvMsgField& field) {
    if (field.type == KOVQVMSG_STRING && field.data.str != nullptr) texts->append(MBasicString(field.data.str));
  });
  return read ? texts.release() : nullptr;
}

MList<PermissionInfo*>* Remote::getPermissionInfoArrayArg(const kovqvMsg* message, const MBasicString& name,
                                                          void* context) {
  if (context == nullptr) return nullptr;
  kovqvMsg* list = nested(message, name);
  return list != nullptr ? msgToPermissionInfoArray(list, context) : nullptr;
}

void* Remote::getACL(const kovqvMsg*, const MBasicString&, void*) { return nullptr; }

// The name is required, so a missing one raises where getString would return an empty text. A name
// that is present but empty is passed on.
MBasicString Remote::getVarName(const kovqvMsg* message) {
  const char* value = nullptr;
  if (message == nullptr || kovqvMsg_GetStringEx(message, NAME, &value, 0) != KOVQV_OK || value == nullptr) {
    throw OperationFailedException("No variable name specified");
  }
  return MBasicString(value);
}

MBasicString Remote::getVarVal(const kovqvMsg* message) { return getString(message, "newValue"); }

// ---- list readers ------------------------------------------------------------------------

MList<int>* Remote::msgToIntArray(const kovqvMsg* message) {
  // The result of eachField is ignored, so a null or unreadable message gives an empty list, not
  // null. The caller owns the list.
  MList<int>* values = new MList<int>();
  eachField(message, [&](const kovqvMsgField& field) {
    if (field.type == KOVQVMSG_I32) values->append(field.data.i32);
  });
  return values;
}

MList<MGlobalName>* Remote::msgToGlobalNameArray(const kovqvMsg* message) {
  // As in msgToIntArray, the caller gets a list even when the message is null. The owner frees it
  // if building a name throws.
  std::unique_ptr<MList<MGlobalName>> names(new MList<MGlobalName>());
  eachField(message, [&](const kovqvMsgField& field) {
    if (field.type == KOVQVMSG_STRING && field.data.str != nullptr) names->append(MGlobalName(MBasicString(field.data.str)));
  });
  return names.release();
}

MList<PermissionInfo*>* Remote::msgToPermissionInfoArray(const kovqvMsg* message, void* context) {
  MList<PermissionInfo*>* permissions = new MList<PermissionInfo*>();
  eachField(message, [&](const kovqvMsgField& field) {
    // Entries are nested messages, the form in which toMsg writes permissions; fields of other
    // types are passed over.
    if (field.type != KOVQVMSG_MSG) return;
    PermissionInfo* permission = msgToPermissionInfo(field.data.msg, context);
    if (permission != nullptr) permissions->append(permission);
  });
  return permissions;
}

PermissionInfo* Remote::msgToPermissionInfo(const kovqvMsg*, void*) { return nullptr; }

// Checks the type itself, so a field of another type gives an empty list. The caller owns the
// list.
MList<int>* fieldToIntArray(const kovqvMsgField& field) {
  MList<int>* values = new MList<int>();
  if (field.type != KOVQVMSG_I32ARRAY || field.data.buf == nullptr) return values;
  // The count is the field's own; never read past the bytes it holds.
  uint32_t count = field.count;
  // Widened to 64 bits so that a huge count cannot wrap round and pass the test. With a count of 5
  // and a size of 12, 20 exceeds 12 and 3 values are read.
  if (static_cast<uint64_t>(count) * 4 > field.size) count = field.size / 4;
  const unsigned char* bytes = static_cast<const unsigned char*>(field.data.buf);
  for (uint32_t i = 0; i < count; ++i) {
    int32_t value = 0;
    // Copied rather than read through an int pointer, since the buffer need not be aligned for
    // one.
    std::memcpy(&value, bytes + 4 * i, sizeof value);
    values->append(value);
  }
  return values;
}
