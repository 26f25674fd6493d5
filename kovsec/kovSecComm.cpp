/*
 * Turns security objects into bus message fields and reply fields back into objects. The helpers
 * in the unnamed namespace report trouble by throwing Failure, and guarded converts it to a status
 * at the public member, so a step can rely on the steps before it having succeeded. A decoder
 * first checks that the reply's header matches the request, then writes into the caller's holders
 * as it goes, without undoing earlier writes when a later field fails.
 */
#include "kovsec/kovSecComm.h"

#include "kovqv.h"
#include "kovsec/PrivContext.h"
#include "kovsec/PrivPrincipal.h"
#include "kovsec/kovSecACL.h"
#include "kovsec/kovSecCredential.h"
#include "kovsec/kovSecGroup.h"
#include "kovsec/kovSecManagement.h"
#include "kovsec/kovSecProperties.h"
#include "kovsec/kovSecResource.h"
#include "kovsec/kovSecStatement.h"

#include <climits>
#include <cstring>
#include <string>

namespace {

// Ends a builder or decoder with this status; caught at the public members.
struct Failure {
  kovSecStatus status;
};

// Throwing lets a nested helper or a visitor leave several calls at once, while the owners on the
// stack are still destroyed on the way out.
[[noreturn]] void fail(kovSecStatus status) { throw Failure{status}; }

// Reduces every status other than KOVQV_OK to 1, for reads as well as adds, so the library's own
// reason does not reach the caller.
void added(kovqv_status status) {
  if (status != KOVQV_OK) fail(1);
}

// Anything thrown other than a Failure, such as std::bad_alloc from a string, becomes 1, so no
// exception raised in the body gets past this call.
template <class Body>
kovSecStatus guarded(Body body) {
  try {
    return body();
  } catch (const Failure& failure) {
    return failure.status;
  } catch (...) {
    return 1;
  }
}

// A field with the right name but another type counts as absent, as does a failed lookup. Read
// `field` only after a true result.
bool isField(const kovqvMsg* message, const char* name, unsigned char type, kovqvMsgField& field) {
  return kovqvMsg_GetFieldEx(message, name, &field, 0) == KOVQV_OK && field.type == type;
}

// A required I32 field: missing or of another type ends the decoding with 1.
int32_t requiredI32(const kovqvMsg* message, const char* name) {
  kovqvMsgField field;
  if (!isField(message, name, KOVQVMSG_I32, field)) fail(1);
  return field.data.i32;
}

// Makes no type check of its own: whatever status but KOVQV_OK the lookup gives ends the decoding
// with 1.
const kovqvMsg* requiredMsg(const kovqvMsg* message, const char* name) {
  kovqvMsg* nested = nullptr;
  if (kovqvMsg_GetMsgEx(message, name, &nested, 0) != KOVQV_OK) fail(1);
  return nested;
}

// The reply's status and kind: "resultcode", and "type" equal to the request's.
void readHeader(const kovqvMsg* reply, const kovqvMsg* request, kovSecStatus& status, int& kind) {
  const int32_t code = requiredI32(reply, "resultcode");
  status = code;
  const int32_t type = requiredI32(reply, "type");
  // A request of type 1 answered by a reply of type 3 ends with 1, whatever result code the reply
  // carries, and `kind` keeps its earlier value.
  if (type != requiredI32(request, "type")) fail(1);
  kind = type;
}

// A reply without the field overwrites the caller's text with an empty one, so no message from an
// earlier reply survives.
void readErrorText(const kovqvMsg* reply, MBasicString* errorText) {
  if (errorText == nullptr) return;
  kovqvMsgField field;
  *errorText = isField(reply, "errorstring", KOVQVMSG_STRING, field) ? field.data.str : "";
}

// Every field of a list, in field order; each must be of `type`.
template <class Visit>
void eachField(const kovqvMsg* list, unsigned char type, Visit visit) {
  // The property decoder passes its message on unchecked, so the null test has to be here.
  if (list == nullptr) fail(1);
  uint32_t count = 0;
  added(kovqvMsg_GetNumFields(list, &count));
  for (uint32_t i = 0; i < count; ++i) {
    kovqvMsgField field;
    added(kovqvMsg_GetFieldByIndex(list, &field, i));
    // Checking and visiting alternate, so a wrong type at index 2 ends the walk after fields 0 and
    // 1 have already been visited.
    if (field.type != type) fail(1);
    visit(field);
  }
}

// The name handed to `append` may be null, so a callback that uses it must test it first.
template <class Append>
void eachString(const kovqvMsg* list, Append append) {
  eachField(list, KOVQVMSG_STRING, [&](const kovqvMsgField& field) { append(field.name, field.data.str); });
}

// The message of a byte image; one that does not decode ends the decoding with 1.
MQvMsgOwner fromImage(const void* bytes, uint32_t size) {
  kovqvMsg* raw = nullptr;
  added(kovqvMsg_CreateFromBytes(&raw, bytes, size));
  // From here the owner holds the message, so a Failure thrown while its fields are walked does
  // not strand it.
  return MQvMsgOwner::adopt(raw);
}

// Sends one proof only: a statement takes precedence, and the early return keeps the password out
// of the request. It throws on failure, so it must run inside guarded.
void addIdentity(PrivPrincipal* principal, kovqvMsg* request) {
  added(kovqvMsg_AddStringEx(request, "name", principal->getName(), 0));
  const kovSecAuthenticationStatement* statement = principal->getAuthenticationStatement();
  if (statement != nullptr) {
    // The length is checked before the fixed stack buffer is filled: 2500 bytes just fit, 2501 end
    // the build with 1. `length` goes in as the room available and then serves as the field's
    // size.
    if (statement->length() > kovSecComm::kMaxStatementLength) fail(1);
    unsigned char buffer[kovSecComm::kMaxStatementLength];
    unsigned int length = sizeof buffer;
    if (statement->toBuffer(buffer, length) != 0) fail(1);
    added(kovqvMsg_AddOpaqueEx(request, "statement", buffer, length, 0));
    return;
  }
  kovSecCredential* credential = principal->getCredential();
  // Declared ahead of the credential test so that it also covers the exit by fail; it is given
  // null when the principal has no credential.
  const kovSecBaseObjectHelper release(credential);
  const kovSecPassword* password = dynamic_cast<const kovSecPassword*>(credential);
  // The null test must come before type() is called. Kind and class must both say password,
  // because the text is read through kovSecPassword.
  if (credential == nullptr || credential->type() != 0 || password == nullptr) fail(7);
  added(kovqvMsg_AddStringEx(request, "password", password->getPassword(), 0));
}

// Takes over the reference of `made` without adding one. The new object is built before the call,
// so if its construction throws, the holder still has the old one.
void replace(kovSecBaseObject*& holder, kovSecBaseObject* made) {
  kovSecBaseObject::release(holder);
  holder = made;
}

}  // namespace


kovSecStatus kovSecComm::addIdentityToRequest(PrivPrincipal* principal, kovqvMsg* request) {
  if (principal == nullptr || request == nullptr) return 7;
  return guarded([&] {
    addIdentity(principal, request);
    return 0;
  });
}

kovSecStatus kovSecComm::generateRequest(kovqvMsg* request, PrivContext* context, PrivPrincipal* principal,
                                         unsigned int flags, const void* extra, unsigned int extraLength,
                                         const MList<kovSecResource*>* resources, unsigned char sessionValidation,
                                         const char* objectPrefix) {
  if (request == nullptr || principal == nullptr) return 7;
  // The whole list is checked before the first field is added, so a bad one leaves the request
  // untouched. A null list is no error: it means the request is not an authorization.
  if (resources != nullptr) {
    if (resources->empty() || context == nullptr) return 7;
    for (kovSecResource* resource : *resources) {
      if (resource == nullptr) return 7;
    }
  }
  return guarded([&] {
    // Resources win over the session flag: with a list the type is 1 even when sessionValidation
    // is set. Without one, a non-zero flag gives 4 and zero gives 0.
    const int32_t type = resources != nullptr ? Authorization : sessionValidation != 0 ? SessionValidation : Authentication;
    added(kovqvMsg_AddI32Ex(request, "type", type, 0));
    // Added as U32 here but as I32 in a management request, so a reader that checks field types
    // must ask for the right one.
    added(kovqvMsg_AddU32Ex(request, "flags", flags, 0));
    addIdentity(principal, request);
    if (extra != nullptr && extraLength != 0) added(kovqvMsg_AddOpaqueEx(request, "extraInfo", extra, extraLength, 0));
    if (resources == nullptr) return 0;
    added(kovqvMsg_AddU32Ex(request, "numberOfResources", resources->size(), 0));
    unsigned int i = 0;
    for (kovSecResource* resource : *resources) {
      // With the prefix "app/" and two resources whose objects are "a" and "b", this adds
      // "object0" as "app/a" and "object1" as "app/b".
      const std::string name = "object" + std::to_string(i++);
      const std::string value = std::string(objectPrefix != nullptr ? objectPrefix : "") + resource->getObject();
      added(kovqvMsg_AddStringEx(request, name.c_str(), value.c_str(), 0));
    }
    // The list is known not to be empty, so begin() has an element. Operations of later resources
    // are not sent, so the resources of one request should share theirs.
    added(kovqvMsg_AddStringEx(request, "operation", (*resources->begin())->getOperation(), 0));
    added(kovqvMsg_AddStringEx(request, "hierarchyDelimiters", context->getHierarchyDelimiters(), 0));
    return 0;
  });
}

kovSecStatus kovSecComm::decodeResponse(const kovqvMsg* reply, const kovqvMsg* request, PrivContext* context,
                                        kovSecStatus& status, MBasicString* errorText, kovSecStatement** statement,
                                        MList<kovSecProperties*>* propertySets, int& kind,
                                        MList<kovSecStatus>* statuses) {
  // A failure in the body takes the place of the service's code: a reply with result code 0 whose
  // "props" does not decode still gives 1.
  status = guarded([&] {
    if (reply == nullptr || request == nullptr) fail(1);
    kovSecStatus code = 1;
    readHeader(reply, request, code, kind);
    readErrorText(reply, errorText);

    if (statement != nullptr) {
      *statement = nullptr;
      const void* bytes = nullptr;
      uint32_t size = 0;
      const kovqv_status found = kovqvMsg_GetOpaqueEx(reply, "statement", &bytes, &size, 0);
      if (found == KOVQV_OK) {
        // The factory takes an int, which a size above INT_MAX would not fit. The context is
        // needed only when the reply really carries a statement.
        if (context == nullptr || size > static_cast<uint32_t>(INT_MAX)) fail(1);
        *statement = context->newkovSecStatement(bytes, static_cast<int>(size));
        if (*statement == nullptr) fail(1);
      } else if (found != KOVQV_NOT_FOUND) {
        fail(1);
      }
    }

    // Looked up even when the caller gave no list, so an error other than absence ends the
    // decoding in either case.
    kovqvMsg* props = nullptr;
    const kovqv_status found = kovqvMsg_GetMsgEx(reply, "props", &props, 0);
    if (found == KOVQV_OK) {
      if (propertySets != nullptr) {
        const kovSecStatus result = propsMessageToProps(props, *propertySets);
        if (result != 0) fail(result);
      }
    } else if (found != KOVQV_NOT_FOUND) {
      fail(1);
    }

    const void* image = nullptr;
    uint32_t size = 0;
    // Looser than the fields above: an image that cannot be fetched is passed over for whatever
    // reason, but one that was fetched has to decode.
    if (statuses != nullptr && kovqvMsg_GetOpaqueEx(reply, "statuscodes", &image, &size, 0) == KOVQV_OK) {
      const kovSecStatus result = statusStringToStatus(image, size, *statuses);
      if (result != 0) fail(result);
    }
    return code;
  });
  return status;
}

kovSecStatus kovSecComm::generateManagementRequest(kovqvMsg* request, PrivManagement* management,
                                                   PrivPrincipal* principal, const char* instance,
                                                   kovSecResource* resource, kovSecACL* acl, const char* operation,
                                                   const char* object, unsigned char recurse, const char* newObject) {
  if (request == nullptr || management == nullptr || principal == nullptr || operation == nullptr) return 7;
  return guarded([&] {
    // The copy makes the comparisons below compare text rather than pointers; std::string needs
    // the non-null operation checked above.
    const std::string op = operation;
    added(kovqvMsg_AddI32Ex(request, "type", Management, 0));
    added(kovqvMsg_AddI32Ex(request, "flags", 0, 0));
    added(kovqvMsg_AddStringEx(request, "reqOp", operation, 0));
    if (instance != nullptr && op != "renameSecurityPolicyInstance") {
      added(kovqvMsg_AddStringEx(request, "repoInstanceName", instance, 0));
    }
    addIdentity(principal, request);

    const PrivContext* context = management->getContext();
    // Outside hierarchical mode the field is left out. Within it, a missing context sends an empty
    // text instead of failing.
    const auto addDelimiters = [&] {
      if (management->getHierarchical() != 0) {
        added(kovqvMsg_AddStringEx(request, "hierarchyDelimiters",
                                   context != nullptr ? context->getHierarchyDelimiters() : "", 0));
      }
    };
    const auto addRecurse = [&] { added(kovqvMsg_AddI32Ex(request, "recurse", recurse != 0 ? 1 : 0, 0)); };

    if (op == "setACL" || op == "getACL" || op == "setACLFromParent") {
      if (resource == nullptr) fail(7);
      added(kovqvMsg_AddStringEx(request, "object", resource->getObject(), 0));
      added(kovqvMsg_AddStringEx(request, "operation", resource->getOperation(), 0));
      addDelimiters();
      // The two other operations end here with the recurse flag. For "setACL" the flag is not
      // sent, and the list is built instead.
      if (op != "setACL") {
        addRecurse();
        return 0;
      }
      if (acl == nullptr) fail(7);
      kovqvMsg* raw = nullptr;
      added(kovqvMsg_Create(&raw));
      // Owns the list while it is filled, so a null member or a failed add does not strand a
      // half-built message.
      const MQvMsgOwner list = MQvMsgOwner::adopt(raw);
      // Members repeat the same field name: two principals and one group become "Principal",
      // "Principal", "Group". The "getACL" decoder sorts them by these names.
      for (kovSecPrincipal* member : acl->principals) {
        if (member == nullptr) fail(7);
        added(kovqvMsg_AddStringEx(raw, "Principal", member->getName(), 0));
      }
      for (kovSecGroup* member : acl->groups) {
        if (member == nullptr) fail(7);
        added(kovqvMsg_AddStringEx(raw, "Group", member->getName(), 0));
      }
      added(kovqvMsg_AddMsgEx(request, "ACL", raw, 0));
    } else if (op == "deleteResource" || op == "renameResource") {
      const bool rename = op == "renameResource";
      // A delete ignores newObject, so its absence matters only for a rename.
      if (object == nullptr || (rename && newObject == nullptr)) fail(7);
      addDelimiters();
      added(kovqvMsg_AddStringEx(request, "object", object, 0));
      if (rename) added(kovqvMsg_AddStringEx(request, "newObject", newObject, 0));
      addRecurse();
    }
    // Operations outside both groups, such as "getAllUsers", get here with the common fields
    // alone; an unknown operation text is not refused.
    return 0;
  });
}

kovSecStatus kovSecComm::decodeManagementResponse(const kovqvMsg* reply, const kovqvMsg* request,
                                                  PrivManagement* management, kovSecStatus& status,
                                                  MBasicString* errorText, unsigned char& noop, kovSecACL*& acl,
                                                  kovSecSessionInfo*& sessionInfo, MList<MBasicString*>& names) {
  status = guarded([&] {
    if (reply == nullptr || request == nullptr) fail(1);
    if (management == nullptr) fail(7);
    kovSecStatus code = 1;
    int kind = 0;
    readHeader(reply, request, code, kind);
    kovqvMsgField replyOp, requestOp;
    // Management requests share type 3, so the header alone cannot tell a "getACL" reply from a
    // "setACL" one; the operation texts must match too.
    if (!isField(reply, "reqOp", KOVQVMSG_STRING, replyOp) || !isField(request, "reqOp", KOVQVMSG_STRING, requestOp) ||
        std::strcmp(replyOp.data.str, requestOp.data.str) != 0) {
      fail(1);
    }
    readErrorText(reply, errorText);

    const std::string op = replyOp.data.str;
    PrivContext* context = management->getContext();
    // A derived pointer cannot bind to replace's base pointer reference, so `held` carries it
    // through. The cast back is valid because replace has just stored a kovSecSessionInfo.
    const auto newSessionInfo = [&] {
      kovSecBaseObject* held = sessionInfo;
      replace(held, new kovSecSessionInfo());
      sessionInfo = static_cast<kovSecSessionInfo*>(held);
    };
    // The returned callback keeps only a reference to the list, which must outlive the walk. Field
    // names are ignored.
    const auto appendTo = [](MList<MBasicString*>& list) {
      return [&list](const char*, const char* value) { list.append(new MBasicString(value)); };
    };
    if (op == "init") {
      noop = requiredI32(reply, "setACLFromParentNOOP") != 0 ? 1 : 0;
    } else if (op == "getACL") {
      // Fetched before the holder is replaced, so a reply without a list leaves the caller's
      // earlier one in place.
      const kovqvMsg* list = requiredMsg(reply, "ACL");
      kovSecBaseObject* held = acl;
      replace(held, new kovSecACL());
      acl = static_cast<kovSecACL*>(held);
      if (context == nullptr) fail(1);
      // Reads the field names "setACL" writes. Repeated members are appended again, and a failure
      // midway leaves the earlier ones in the new list the caller now holds.
      eachString(list, [&](const char* name, const char* value) {
        if (name != nullptr && std::strcmp(name, "Group") == 0) {
          kovSecGroup* group = context->newkovSecGroup(value);
          if (group == nullptr) fail(1);
          acl->groups.append(group);
        } else if (name != nullptr && std::strcmp(name, "Principal") == 0) {
          kovSecPrincipal* principal = context->newkovSecPrincipal(value);
          if (principal == nullptr) fail(1);
          acl->principals.append(principal);
        } else {
          fail(1);
        }
      });
    } else if (op == "getHTTPSessionVars") {
      const kovqvMsg* list = requiredMsg(reply, "HTTPSessionVars");
      newSessionInfo();
      eachString(list, appendTo(sessionInfo->sessionVariables));
    } else if (op == "getAllResources") {
      // Here the holder is replaced first, so a reply without "ResourceStrings" leaves an empty
      // session info. Resource strings travel in the same list as session variables.
      newSessionInfo();
      eachString(requiredMsg(reply, "ResourceStrings"), appendTo(sessionInfo->sessionVariables));
    } else if (op == "getAllUsers") {
      eachString(requiredMsg(reply, "Users"), appendTo(names));
    } else if (op == "getAllUserDirs") {
      eachString(requiredMsg(reply, "Directories"), appendTo(names));
    }
    // Operations without a branch, such as "deleteResource", carry nothing more to decode than the
    // header and error text.
    return code;
  });
  return status;
}

kovSecStatus kovSecComm::requestHeaderToResponse(kovqvMsg* reply, const kovqvMsg* request) {
  if (reply == nullptr || request == nullptr) return 7;
  return guarded([&] {
    for (const char* name : {"type", "resp", "reqOp"}) {
      kovqvMsgField field;
      const kovqv_status found = kovqvMsg_GetFieldEx(request, name, &field, 0);
      if (found == KOVQV_NOT_FOUND) continue;
      added(found);
      // The field is added with its type, which the type and "reqOp" checks of the decoders look
      // at. "resultcode" is not copied, and a decodable reply needs it too.
      added(kovqvMsg_AddField(reply, &field));
    }
    return 0;
  });
}

kovSecStatus kovSecComm::propsMessageToProps(const kovqvMsg* message, kovSecProperties*& properties) {
  PrivProperties* set = new PrivProperties();
  properties = set;
  const kovSecStatus status = guarded([&] {
    // A repeated name keeps its last value: "a" as "1" and then "a" as "2" leaves one property
    // with "2".
    eachString(message, [&](const char* name, const char* value) { set->insert(name != nullptr ? name : "", value); });
    return 0;
  });
  // Drops the set's only reference, so a half-filled set is never handed out.
  if (status != 0) {
    properties = nullptr;
    set->release();
  }
  return status;
}

kovSecStatus kovSecComm::propsMessageToProps(const kovqvMsg* message, MList<kovSecProperties*>& propertySets) {
  return guarded([&] {
    eachField(message, KOVQVMSG_OPAQUE, [&](const kovqvMsgField& field) {
      const MQvMsgOwner image = fromImage(field.data.buf, field.size);
      kovSecProperties* set = nullptr;
      const kovSecStatus status = propsMessageToProps(image.get(), set);
      if (status != 0) fail(status);
      // The set's one reference passes to the list. Sets appended before a later image fails stay
      // there.
      propertySets.append(set);
    });
    return 0;
  });
}

kovSecStatus kovSecComm::statusStringToStatus(const void* bytes, unsigned int length, MList<kovSecStatus>& statuses) {
  return guarded([&] {
    const MQvMsgOwner image = fromImage(bytes, length);
    // An image without fields appends nothing and still gives 0.
    eachField(image.get(), KOVQVMSG_U32,
              [&](const kovqvMsgField& field) { statuses.append(static_cast<kovSecStatus>(field.data.u32)); });
    return 0;
  });
}
