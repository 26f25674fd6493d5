/*
 * Produces the XML text of requests and commit records by plain string concatenation, without a
 * document tree. Small elements are built first and wrapped by larger ones: values pass through
 * the createElement overloads, and the toMsg overloads combine them into properties, nodes,
 * statements and whole commit records. Text is entity-escaped and binary data travels as Base64.
 * The updateElement overloads instead patch a finished document by searching for its tags, so they
 * depend on the exact spelling the builders use. Nothing is kept between calls.
 */
#include "repo/HttpRemote.h"

#include "KovUtil/MBase64.h"
#include "kovsec/kovSecACL.h"
#include "kovsec/kovSecGroup.h"
#include "kovsec/kovSecStatement.h"
#include "repo/ByteArrayStream.h"
#include "repo/GlobalVar.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/MGlobalName.h"
#include "repo/Node.h"
#include "repo/PermissionInfo.h"
#include "repo/Remote.h"
#include "repo/RepoException.h"
#include "repo/StreamRepoServer.h"

#include <cstdio>
#include <cstring>
#include <vector>

// Leaves the root element open; END_REQUEST has to follow once all elements have been added.
const char* const HttpRemote::START_REQUEST = "<?xml version = \"1.0\" encoding = \"UTF-8\"?><Request>";
const char* const HttpRemote::END_REQUEST = "</Request>";
const char* const HttpRemote::INSTANCE_NAME = "instanceName";
const char* const HttpRemote::AUTH = "auth";
const char* const HttpRemote::OP = "op";
const char* const HttpRemote::GROUP = "group";
const char* const HttpRemote::SOURCE_NAME = "srcName";
const char* const HttpRemote::URI = "uri";
const char* const HttpRemote::USER = "user";
const char* const HttpRemote::MDP = "mdp";
const char* const HttpRemote::TYPE = "type";
const char* const HttpRemote::COMMIT_COUNT = "commitCount";
const char* const HttpRemote::PARENT = "parent";
const char* const HttpRemote::PERMISSION = "permission";
const char* const HttpRemote::RECURSE = "recurse";
const char* const HttpRemote::LOCK_DIRS = "lockDirs";
const char* const HttpRemote::LOCK_RULE_RECURSIVELY = "lockRuleRecursively";
const char* const HttpRemote::GLOBAL_NAME = "globalName";
const char* const HttpRemote::MISSING_AS_NULL = "missingAsNull";
const char* const HttpRemote::MISSING_LEVELS = "missingLevels";
const char* const HttpRemote::NODE = "node";
const char* const HttpRemote::CONTEXT = "context";
const char* const HttpRemote::CHASE_REF = "chaseRef";
const char* const HttpRemote::VALUE = "value";

namespace {

// The buffer holds any 64-bit long: the smallest value takes 20 characters including its sign,
// plus the terminator.
MBasicString decimal(long value) {
  char text[24];
  std::snprintf(text, sizeof text, "%ld", value);
  return MBasicString(text);
}

// Inserts the content unchanged, which lets elements be nested. Raw text must therefore be escaped
// before it comes here; the text overload of createElement does that.
MBasicString element(const char* name, const MBasicString& content) {
  MBasicString out(HttpRemote::startElement(name));
  out += content;
  out += HttpRemote::endElement(name);
  return out;
}

}  // namespace

// replaceContent searches for exactly this spelling, so adding spaces or attributes here would
// change what it can find.
MBasicString HttpRemote::startElement(const char* name) {
  MBasicString out("<");
  out += name;
  out += ">";
  return out;
}

MBasicString HttpRemote::endElement(const char* name) {
  MBasicString out("</");
  out += name;
  out += ">";
  return out;
}

// The encoder allocates the output array, which is freed here after copying. The copy goes by the
// reported length and does not look for a terminator.
MBasicString HttpRemote::base64(const void* bytes, int length) {
  unsigned char* encoded = nullptr;
  int encodedLength = 0;
  MBase64::encode(static_cast<const unsigned char*>(bytes), length, &encoded, encodedLength, 0);
  MBasicString out(static_cast<unsigned int>(encodedLength) + 1);
  for (int i = 0; i < encodedLength; ++i) out += static_cast<char>(encoded[i]);
  delete[] encoded;
  return out;
}

// Expects raw text. Passing text that is already escaped, or finished elements, would escape it a
// second time.
MBasicString HttpRemote::createElement(const char* name, const MBasicString& text) {
  return element(name, Remote::entityEscape(text));
}

MBasicString HttpRemote::createElement(const char* name, long value) { return element(name, decimal(value)); }

// Only the value 1 is written as "true"; 0 and other values such as 2 become "false".
MBasicString HttpRemote::createElement(const char* name, unsigned char flag) {
  return element(name, flag == 1 ? "true" : "false");
}

// A list has no enclosing element: the same element is repeated for each entry, so "a" and "b"
// under "deleted" give two deleted elements. An empty list gives an empty string, which the
// receiver cannot tell from an absent list. The other list overloads follow the same pattern.
MBasicString HttpRemote::createElement(const char* name, const MList<MBasicString>& texts) {
  MBasicString out;
  for (const MBasicString& text : texts) out += createElement(name, text);
  return out;
}

MBasicString HttpRemote::createElement(const char* name, const MList<int>& values) {
  MBasicString out;
  for (int value : values) out += createElement(name, static_cast<long>(value));
  return out;
}

// A null array or a count of zero or less gives an empty string.
MBasicString HttpRemote::createElement(const char* name, const int* values, int count) {
  MBasicString out;
  for (int i = 0; values != nullptr && i < count; ++i) out += createElement(name, static_cast<long>(values[i]));
  return out;
}

// Null entries are skipped, so there can be fewer elements than list entries.
MBasicString HttpRemote::createElement(const char* name, const MList<MGlobalName*>& names) {
  MBasicString out;
  for (const MGlobalName* globalName : names) {
    if (globalName != nullptr) out += createElement(name, *globalName);
  }
  return out;
}

MBasicString HttpRemote::createElement(const char* name, const MGlobalName& globalName) {
  return createElement(name, globalName.toString(true));
}

MBasicString HttpRemote::createElement(const char* name, const MList<GlobalVar>& variables) {
  MBasicString out;
  for (const GlobalVar& variable : variables) out += createElement(name, variable);
  return out;
}

// The name, value and optional locker are finished elements, so they are wrapped with element; the
// text overload would escape their markup. An empty locker is left out altogether.
MBasicString HttpRemote::createElement(const char* name, const GlobalVar& variable) {
  MBasicString content(createElement(Remote::NAME, variable.getName()));
  content += createElement(VALUE, variable.getValue());
  if (!variable.getLocker().empty()) content += createElement("locker", variable.getLocker());
  return element(name, content);
}

MBasicString HttpRemote::createElement(const char* name, const void* bytes, int length) {
  return element(name, base64(bytes, length));
}

// Without encoding, the bytes are taken as text up to the first zero byte or the given length,
// whichever comes first: the four bytes a, b, 0, c yield "ab". This path does not entity-escape,
// so the text must contain no markup characters. Null or a length of zero or less gives an empty
// element.
MBasicString HttpRemote::createElement(const char* name, const void* bytes, int length, bool encode) {
  if (encode) return createElement(name, bytes, length);
  const char* text = static_cast<const char*>(bytes);
  const size_t size = text == nullptr || length <= 0 ? 0 : strnlen(text, static_cast<size_t>(length));
  return element(name, MBasicString(std::string(text == nullptr ? "" : text, size).c_str()));
}

// Writes one self-closing element per property with no wrapper around them. Name and value are
// attributes, so both need escaping to keep the quotes balanced.
MBasicString HttpRemote::toMsg(const KovRepoInstanceInfo& info) {
  MBasicString out;
  const MMap<MBasicString, MBasicString>& properties = info.getProperties();
  for (MMap<MBasicString, MBasicString>::iterator it = properties.begin(); it != properties.end(); ++it) {
    out += "<InstanceInfoProperty name=\"";
    out += Remote::entityEscape(it->first());
    out += "\" value=\"";
    out += Remote::entityEscape(*it->second());
    out += "\"/>";
  }
  return out;
}

// Each non-null entry becomes its own element holding a single priv element. A null list gives an
// empty string.
MBasicString HttpRemote::toMsg(const MList<PermissionInfo*>* permissions, const char* name) {
  MBasicString out;
  if (permissions == nullptr) return out;
  for (const PermissionInfo* entry : *permissions) {
    if (entry != nullptr) out += element(name, createElement("priv", entry->getPriv()));
  }
  return out;
}

// Flattens the groups of all entries into one sequence, skipping entries without an ACL. Repeats
// are kept: a group listed in two ACLs appears twice.
MBasicString HttpRemote::getGroups(const MList<PermissionInfo*>* permissions) {
  MBasicString out;
  if (permissions == nullptr) return out;
  for (const PermissionInfo* entry : *permissions) {
    if (entry == nullptr || entry->getACL() == nullptr) continue;
    for (const kovSecGroup* group : entry->getACL()->groups) {
      if (group != nullptr) out += createElement(GROUP, MBasicString(group->getName()));
    }
  }
  return out;
}

// A null statement is an error here, unlike in updateElement, where it means no change.
MBasicString HttpRemote::toMsg(const kovSecStatement* statement) {
  if (statement == nullptr) throw OperationFailedException("Bad authentication type");
  unsigned int capacity = statement->length();
  // At least one byte is allocated so that data() points to real storage even when the reported
  // length is zero.
  std::vector<unsigned char> bytes(capacity == 0 ? 1 : capacity);
  // capacity is checked again after the call because base64 reads that many bytes from the vector,
  // and a larger value would run past its end.
  if (statement->toBuffer(bytes.data(), capacity) != 0 || capacity > bytes.size()) {
    throw OperationFailedException("Unable to obtain authentication statement");
  }
  return base64(bytes.data(), static_cast<int>(capacity));
}

// A null node still produces an empty element, because toMsg returns an empty string for it. The
// number of elements thus matches the number of entries.
MBasicString HttpRemote::nodeArrayToMsg(const MList<Node*>& nodes, const char* name) {
  MBasicString out;
  for (const Node* node : nodes) out += element(name, toMsg(node));
  return out;
}

MBasicString HttpRemote::toMsg(const KovRepoCommitData& source) {
  // The record's accessors for the secure and text lists are not const.
  KovRepoCommitData& record = const_cast<KovRepoCommitData&>(source);
  // version has to remain the last attribute of this tag, because the commit-count overload of
  // updateElement replaces everything from it to the closing bracket.
  MBasicString out("<cd user=\"");
  out += Remote::entityEscape(record.getUser());
  out += "\" version=\"";
  out += decimal(record.getVersion());
  out += "\">";
  out += nodeArrayToMsg(record.getAdded(), "added");
  out += nodeArrayToMsg(record.getModified(), "modified");
  out += createElement("deleted", record.getDeleted());
  out += createElement("origName", record.getOrigNames());
  out += createElement("renamed", record.getRenamed());
  out += createElement("modVars", record.getModVars());
  out += createElement("remVars", record.getRemVars());
  out += nodeArrayToMsg(record.getSecureAdded(), "secureAdded");
  out += nodeArrayToMsg(record.getSecureModified(), "secureModified");
  out += createElement("isParentChanged", record.getIsParentChanged());
  out += "</cd>";
  return out;
}

// A null node gives an empty string. The locker and data elements appear only when the node has
// them, so a reader must accept their absence.
MBasicString HttpRemote::toMsg(const Node* node) {
  MBasicString out;
  if (node == nullptr) return out;
  out += createElement(Remote::ID, static_cast<long>(node->id));
  out += createElement(Remote::NAME, node->getNodeName());
  out += createElement("pid", static_cast<long>(node->parentId));
  if (node->locker != nullptr && !node->locker->empty()) out += createElement("locker", *node->locker);
  out += createElement("mod", static_cast<long>(node->lastModified));
  if (node->data != nullptr) out += element("data", toMsg(node->data));
  return out;
}

// The serialized form is binary, so its length is taken from the stream and the bytes are encoded
// before the stream, which supplies them, goes out of scope.
MBasicString HttpRemote::toMsg(const Data* data) {
  ByteArrayStream stream(1024);
  StreamRepoServer::writeData(data, &stream);
  int length = 0;
  const char* bytes = stream.getBytes(&length);
  return base64(bytes, length);
}

// Replaces what lies between the first matching start tag and the next end tag of that name,
// keeping both tags. For an op element at the very start holding 3, the start tag is 4 characters
// long, so from is 4 and close is 5, and only the 3 is exchanged. If either tag is not found, the
// document comes back unchanged. The content is inserted without escaping.
MBasicString HttpRemote::replaceContent(const MBasicString& document, const char* name, const MBasicString& content) {
  const MBasicString start = startElement(name);
  const unsigned int open = document.find(start);
  if (open == MBasicString::npos) return document;
  const unsigned int from = open + start.length();
  const unsigned int close = document.find(endElement(name), from);
  if (close == MBasicString::npos) return document;
  MBasicString out(document.substr(0, from));
  out += content;
  out += document.substr(close);
  return out;
}

MBasicString HttpRemote::updateElement(const MBasicString& document, const char* name, long value) {
  return replaceContent(document, name, decimal(value));
}

// A null statement keeps the authentication already in the document. Base64 text needs no
// escaping, so it can go straight into replaceContent.
MBasicString HttpRemote::updateElement(const MBasicString& document, const char* name,
                                       const kovSecStatement* statement) {
  if (statement == nullptr) return document;
  return replaceContent(document, name, toMsg(statement));
}

// Rewrites the version attribute of the first commit record: with a count of 7, version="4"
// becomes version="7". Each search starts where the previous one matched, so a version attribute
// earlier in the document, such as that of the XML declaration, is not touched. Without a record
// the document is returned as it was.
MBasicString HttpRemote::updateElement(const MBasicString& document, int commitCount) {
  const unsigned int record = document.find_cstr("<cd");
  if (record == MBasicString::npos) return document;
  const unsigned int version = document.find_cstr("version=", record);
  if (version == MBasicString::npos) return document;
  const unsigned int end = document.find('>', version);
  if (end == MBasicString::npos) return document;
  MBasicString out(document.substr(0, version));
  out += "version=\"";
  out += decimal(commitCount);
  out += "\"";
  // The remainder starts at the closing bracket itself, so the tag stays closed while the old
  // value and its quotes are dropped.
  out += document.substr(end);
  return out;
}
