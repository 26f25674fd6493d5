/*
 * Answers security requests that arrive as messages, using the tables in data. answer reads the
 * request type, passes the request to one of four handlers and adds the outcome as a result code
 * and, if there is one, an error text. Each handler first calls identify, which accepts either a
 * signed statement or a name and password. Authentication hands out such a statement through
 * issueStatement, and checkStatement later verifies it, so a client can go on without sending its
 * password. Management requests read and change the tables directly.
 */
#include "SecurityService.h"

#include "kovqv.h"
#include "kovsec/PrivStatement.h"
#include "kovsec/StatementChecksum.h"
#include "kovsec/kovSecComm.h"

#include <openssl/crypto.h>

#include <cstring>
#include <ctime>

namespace {

const char kPrefix[] = "TS1.0";

// A missing field and an empty one both come back as an empty string; where the difference
// matters, hasString is asked first.
std::string text(const kovqvMsg* message, const char* name) {
  const char* value = nullptr;
  if (kovqvMsg_GetStringEx(message, name, &value, 0) != KOVQV_OK || value == nullptr) return std::string();
  return value;
}

bool hasString(const kovqvMsg* message, const char* name) {
  const char* value = nullptr;
  return kovqvMsg_GetStringEx(message, name, &value, 0) == KOVQV_OK && value != nullptr;
}

// A message of string fields, each named `field`, holding the texts in order.
MQvMsgOwner stringList(const std::vector<std::string>& texts, const char* field) {
  MQvMsgOwner list;
  createQvMsg(list);
  for (const std::string& entry : texts) kovqvMsg_AddStringEx(list.get(), field, entry.c_str(), 0);
  return list;
}

}  // namespace

// Packs the name, the issue time and the expiry into a message and wraps its bytes in a PrivSAS.
// An empty vector means failure. The field names must stay those that checkStatement reads.
std::vector<unsigned char> SecurityService::issueStatement(const std::string& name, uint32_t now) const {
  const uint32_t expires = static_cast<uint32_t>(now + lifetime);
  MQvMsgOwner body;
  createQvMsg(body);
  kovqvMsg_AddStringEx(body.get(), "name", name.c_str(), 0);
  kovqvMsg_AddU32Ex(body.get(), "timestamp", now, 0);
  kovqvMsg_AddU32Ex(body.get(), "expires", expires, 0);
  const void* bytes = nullptr;
  uint32_t size = 0;
  if (kovqvMsg_GetAsBytes(body.get(), &bytes, &size) != KOVQV_OK) return {};
  MDateTimeStruct stamp, expiration;
  stamp.setMicroSeconds(now);
  expiration.setMicroSeconds(expires);
  // Made here, the statement carries the checksum of its data under the shared secret.
  PrivSAS* statement = new PrivSAS(kPrefix, size, bytes, stamp, expiration, nullptr, nullptr);
  // The buffer is sized from the finished statement, and a non-zero result of toBuffer empties it
  // so that no partial statement gets out.
  std::vector<unsigned char> out(statement->length());
  unsigned int capacity = static_cast<unsigned int>(out.size());
  if (statement->toBuffer(out.data(), capacity) != 0) out.clear();
  statement->release();
  return out;
}

bool SecurityService::checkStatement(const void* bytes, uint32_t length, uint32_t now, std::string& name) {
  uint32_t expires = 0;
  return checkStatement(bytes, length, now, name, expires);
}

// Checks in order the length, the prefix, the two type bytes, the checksum, the expiry and the
// name. name and expiresAt are written only after all of these pass, so a refused statement leaves
// them as they were.
bool SecurityService::checkStatement(const void* bytes, uint32_t length, uint32_t now, std::string& name,
                                     uint32_t& expiresAt) {
  const unsigned char* in = static_cast<const unsigned char*>(bytes);
  // sizeof counts the terminating null, so the prefix takes 6 bytes and the header 6 + 2 + 16 =
  // 24. The message follows, and the checksum takes the last kSize bytes.
  const size_t header = sizeof kPrefix + 2 + 16;
  // Also keeps the subtraction for dataLength from wrapping below zero.
  if (in == nullptr || length < header + StatementChecksum::kSize) return false;
  if (std::memcmp(in, kPrefix, sizeof kPrefix) != 0) return false;
  // The mask ignores bit 0x10, so a second byte of 0x01 or 0x11 passes and 0x02 does not.
  if (in[sizeof kPrefix] != 0 || (in[sizeof kPrefix + 1] & ~0x10) != 1) return false;  // signed authentication
  const unsigned char* data = in + header;
  const size_t dataLength = length - header - StatementChecksum::kSize;
  unsigned char computed[StatementChecksum::kSize];
  // The checksum is compared before the bytes are unpacked as a message, so altered data does not
  // reach kovqvMsg_CreateFromBytes.
  if (!StatementChecksum::compute(data, dataLength, computed) ||
      CRYPTO_memcmp(computed, data + dataLength, StatementChecksum::kSize) != 0) {
    return false;
  }
  kovqvMsg* raw = nullptr;
  if (kovqvMsg_CreateFromBytes(&raw, data, static_cast<uint32_t>(dataLength)) != KOVQV_OK) return false;
  const MQvMsgOwner body = MQvMsgOwner::adopt(raw);
  uint32_t expires = 0;
  // A statement is already expired in the second that equals its expiry.
  if (kovqvMsg_GetU32Ex(body.get(), "expires", &expires, 0) != KOVQV_OK || expires <= now) return false;
  if (!hasString(body.get(), "name")) return false;
  name = text(body.get(), "name");
  expiresAt = expires;
  return true;
}

// If the request has a statement, that alone decides: a bad one is refused without trying the
// password. The name in the statement must equal the one in the request, so a valid statement
// cannot be used under another name. user is set only on success.
bool SecurityService::identify(const kovqvMsg* request, std::string& user, std::string& error) const {
  const std::string name = text(request, "name");
  const void* statement = nullptr;
  uint32_t size = 0;
  if (kovqvMsg_GetOpaqueEx(request, "statement", &statement, &size, 0) == KOVQV_OK) {
    std::string named;
    if (!checkStatement(statement, size, static_cast<uint32_t>(std::time(nullptr)), named) || named != name) {
      error = "the statement is not valid";
      return false;
    }
    user = named;
    return true;
  }
  // One text covers an unknown user, a wrong password and a missing one, so the reply does not
  // tell which it was.
  if (!hasString(request, "password") || !data.checkPassword(name, text(request, "password"))) {
    error = "invalid user name or password";
    return false;
  }
  user = name;
  return true;
}

// Since identify also takes a statement, a client can exchange one that is still valid for a new
// one with a later expiry. Success is code 2 here, not 0 as in the other handlers.
SecurityService::Outcome SecurityService::authenticate(const kovqvMsg* request, kovqvMsg* reply) {
  std::string user, error;
  if (!identify(request, user, error)) return Outcome{3, error};
  const std::vector<unsigned char> statement = issueStatement(user, static_cast<uint32_t>(std::time(nullptr)));
  if (statement.empty()) return Outcome{1, "no statement could be made"};
  kovqvMsg_AddOpaqueEx(reply, "statement", statement.data(), static_cast<uint32_t>(statement.size()), 0);
  return Outcome{2, ""};
}

// Reads object0, object1 and so on up to numberOfResources, all under one operation and one set of
// delimiters. The reply holds one status per object in the same order, 0 for allowed and 3 for
// refused. Code 0 of the outcome only says that the question was answered.
SecurityService::Outcome SecurityService::authorize(const kovqvMsg* request, kovqvMsg* reply) {
  std::string user, error;
  if (!identify(request, user, error)) return Outcome{3, error};
  uint32_t count = 0;
  if (kovqvMsg_GetU32Ex(request, "numberOfResources", &count, 0) != KOVQV_OK) return Outcome{1, "no resources"};
  const std::string operation = text(request, "operation");
  const std::string delimiters = text(request, "hierarchyDelimiters");
  MQvMsgOwner statuses;
  createQvMsg(statuses);
  for (uint32_t i = 0; i < count; ++i) {
    const std::string field = "object" + std::to_string(i);
    // A gap in the numbering ends the request before statuses joins the reply, so no partial list
    // is sent.
    if (!hasString(request, field.c_str())) return Outcome{1, "missing " + field};
    const bool allowed = data.allowed(user, text(request, field.c_str()), operation, delimiters);
    kovqvMsg_AddU32Ex(statuses.get(), "status", allowed ? 0 : 3, 0);
  }
  const void* image = nullptr;
  uint32_t size = 0;
  if (kovqvMsg_GetAsBytes(statuses.get(), &image, &size) != KOVQV_OK) return Outcome{1, "no statuses"};
  kovqvMsg_AddOpaqueEx(reply, "statuscodes", image, size, 0);
  return Outcome{0, ""};
}

// Collects the fields that are not header fields and reads them two by two. Fields type, name,
// password, "city", "Oslo" leave the texts "city" and "Oslo", which make one pair. sessionMatches
// then looks for a session that holds all the pairs.
SecurityService::Outcome SecurityService::validateSession(const kovqvMsg* request) {
  std::string user, error;
  if (!identify(request, user, error)) return Outcome{3, error};
  // After the header and identity fields come the pairs: each text as a field named
  // after itself, name then value.
  static const char* const kHeader[] = {"type", "flags", "name", "statement", "password", "extraInfo"};
  bool seen[sizeof kHeader / sizeof kHeader[0]] = {};
  std::vector<std::string> texts;
  uint32_t count = 0;
  kovqvMsg_GetNumFields(request, &count);
  for (uint32_t i = 0; i < count; ++i) {
    kovqvMsgField field;
    if (kovqvMsg_GetFieldByIndex(request, &field, i) != KOVQV_OK) return Outcome{1, "unreadable request"};
    bool header = false;
    for (size_t h = 0; h < sizeof kHeader / sizeof kHeader[0] && !header; ++h) {
      // Each header name is skipped once only. A second field called "name" therefore counts as
      // session data, which lets a session variable bear the same name as a header field.
      if (!seen[h] && field.name != nullptr && std::strcmp(field.name, kHeader[h]) == 0) header = seen[h] = true;
    }
    if (header) continue;
    if (field.type != KOVQVMSG_STRING) return Outcome{1, "a session pair is not a string"};
    texts.push_back(field.data.str);
  }
  if (texts.size() % 2 != 0) return Outcome{1, "a session pair is incomplete"};
  std::vector<std::pair<std::string, std::string>> pairs;
  for (size_t i = 0; i < texts.size(); i += 2) pairs.emplace_back(texts[i], texts[i + 1]);
  if (!data.sessionMatches(pairs)) return Outcome{3, "no such HTTP session"};
  return Outcome{0, ""};
}

// Runs the operation named in reqOp. Apart from the init value added first, nothing is read from
// or changed in data before identify has succeeded. Code 1 marks an incomplete or unreadable
// request, 3 a refusal or a missing entry, and 8 an unknown operation.
SecurityService::Outcome SecurityService::manage(const kovqvMsg* request, kovqvMsg* reply) {
  const std::string op = text(request, "reqOp");
  // "init" always says what it says, so that a refusal reads as one.
  if (op == "init") kovqvMsg_AddI32Ex(reply, "setACLFromParentNOOP", data.setACLFromParentNOOP, 0);
  std::string user, error;
  if (!identify(request, user, error)) return Outcome{3, error};
  const std::string instance = text(request, "repoInstanceName");
  const std::string object = text(request, "object");
  const std::string delimiters = text(request, "hierarchyDelimiters");
  int32_t recurse = 0;
  kovqvMsg_GetI32Ex(request, "recurse", &recurse, 0);
  // Shared by the getAll operations and getHTTPSessionVars: nests the texts as one message in the
  // reply. An empty list still gives an empty nested message and code 0.
  const auto list = [&](const char* name, const std::vector<std::string>& texts, const char* field) {
    const MQvMsgOwner nested = stringList(texts, field);
    kovqvMsg_AddMsgEx(reply, name, nested.get(), 0);
    return Outcome{0, ""};
  };
  if (op == "init") return Outcome{0, ""};
  if (op == "initSecurityPolicyInstance") {
    if (instance.empty()) return Outcome{1, "no instance name"};
    if (!data.addInstance(instance, text(request, "userDirName"))) return Outcome{3, "the instance exists"};
    return Outcome{0, ""};
  }
  if (op == "deleteSecurityPolicyInstance") {
    if (!data.deleteInstance(instance)) return Outcome{3, "no such security policy instance"};
    return Outcome{0, ""};
  }
  if (op == "renameSecurityPolicyInstance") {
    if (!data.renameInstance(text(request, "oldRepoInstanceName"), text(request, "newRepoInstanceName"))) {
      return Outcome{3, "cannot rename the security policy instance"};
    }
    return Outcome{0, ""};
  }
  if (op == "setACL") {
    kovqvMsg* acl = nullptr;
    if (kovqvMsg_GetMsgEx(request, "ACL", &acl, 0) != KOVQV_OK) return Outcome{1, "no ACL"};
    // Built completely before it is stored, so an unreadable or unknown field leaves the present
    // entry unchanged.
    SecurityData::Acl entry{object, text(request, "operation"), {}, {}};
    uint32_t count = 0;
    kovqvMsg_GetNumFields(acl, &count);
    for (uint32_t i = 0; i < count; ++i) {
      kovqvMsgField field;
      if (kovqvMsg_GetFieldByIndex(acl, &field, i) != KOVQV_OK || field.type != KOVQVMSG_STRING ||
          field.name == nullptr) {
        return Outcome{1, "unreadable ACL"};
      }
      if (std::strcmp(field.name, "Principal") == 0) {
        entry.principals.push_back(field.data.str);
      } else if (std::strcmp(field.name, "Group") == 0) {
        entry.groups.push_back(field.data.str);
      } else {
        return Outcome{1, "unknown ACL entry"};
      }
    }
    data.setAcl(entry);
    return Outcome{0, ""};
  }
  if (op == "getACL") {
    MQvMsgOwner acl;
    createQvMsg(acl);
    const SecurityData::Acl* found = data.findAcl(object, text(request, "operation"));
    // No entry is not an error: the reply then carries an empty ACL with code 0.
    if (found != nullptr) {
      for (const std::string& name : found->principals) kovqvMsg_AddStringEx(acl.get(), "Principal", name.c_str(), 0);
      for (const std::string& name : found->groups) kovqvMsg_AddStringEx(acl.get(), "Group", name.c_str(), 0);
    }
    kovqvMsg_AddMsgEx(reply, "ACL", acl.get(), 0);
    return Outcome{0, ""};
  }
  if (op == "deleteResource") {
    if (data.deleteResource(object, recurse != 0, delimiters) == 0) return Outcome{3, "no such resource"};
    return Outcome{0, ""};
  }
  if (op == "renameResource") {
    if (data.renameResource(object, text(request, "newObject"), recurse != 0, delimiters) == 0) {
      return Outcome{3, "no such resource"};
    }
    return Outcome{0, ""};
  }
  if (op == "getAllResources") return list("ResourceStrings", data.resources(), "resource");
  if (op == "getAllUsers") return list("Users", data.users(), "user");
  if (op == "getAllUserDirs") return list("Directories", data.userDirectories(), "directory");
  if (op == "getHTTPSessionVars") return list("HTTPSessionVars", data.sessionVariableNames(), "variable");
  return Outcome{8, "operation not supported: " + op};
}

// An empty owner means there is nothing to send, because the request has no type or no reply could
// be created. Otherwise a reply comes back even for an unknown type, which keeps the initial
// outcome of code 1.
MQvMsgOwner SecurityService::answer(const kovqvMsg* request) {
  int32_t type = 0;
  if (kovqvMsg_GetI32Ex(request, "type", &type, 0) != KOVQV_OK) return MQvMsgOwner();
  MQvMsgOwner reply;
  if (createQvMsg(reply) != KOVQV_OK) return MQvMsgOwner();
  kovSecComm::requestHeaderToResponse(reply.get(), request);
  Outcome outcome{1, "unknown request type"};
  switch (type) {
    case kovSecComm::Authentication:
      outcome = authenticate(request, reply.get());
      break;
    case kovSecComm::Authorization:
      outcome = authorize(request, reply.get());
      break;
    case kovSecComm::SessionValidation:
      outcome = validateSession(request);
      break;
    case kovSecComm::Management:
      outcome = manage(request, reply.get());
      break;
    default:
      break;
  }
  // Added after the handler has run, so a failed request still gets its code and error text.
  kovqvMsg_AddI32Ex(reply.get(), "resultcode", outcome.code, 0);
  if (!outcome.error.empty()) kovqvMsg_AddStringEx(reply.get(), "errorstring", outcome.error.c_str(), 0);
  return reply;
}
