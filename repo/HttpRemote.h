// The request documents of a repository server reached over HTTP(S): the start and end
// texts, the element names and the encoders of every value a request carries, and the
// edits of a built document for a resend. Documents are plain appended text; the server
// reads them byte for byte, so every encoder writes exactly one fixed form. No state:
// every operation returns a new text and may run on any thread.
#ifndef REPO_HTTPREMOTE_H
#define REPO_HTTPREMOTE_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"

#include <memory>

class Data;
class GlobalVar;
class KovRepoCommitData;
class KovRepoInstanceInfo;
class MGlobalName;
class Node;
class PermissionInfo;
class kovSecStatement;

class HttpRemote {
 public:
  static const char* const START_REQUEST;  // declaration and "<Request>"
  static const char* const END_REQUEST;    // "</Request>"

  static const char* const INSTANCE_NAME;
  static const char* const AUTH;
  static const char* const OP;
  static const char* const GROUP;
  static const char* const SOURCE_NAME;
  static const char* const URI;
  static const char* const USER;
  static const char* const MDP;
  static const char* const TYPE;
  static const char* const COMMIT_COUNT;
  static const char* const PARENT;
  static const char* const PERMISSION;
  static const char* const RECURSE;
  static const char* const LOCK_DIRS;
  static const char* const LOCK_RULE_RECURSIVELY;
  static const char* const GLOBAL_NAME;
  static const char* const MISSING_AS_NULL;
  static const char* const MISSING_LEVELS;
  static const char* const NODE;
  static const char* const CONTEXT;
  static const char* const CHASE_REF;
  static const char* const VALUE;

  static MBasicString startElement(const char* name);
  static MBasicString endElement(const char* name);

  // Texts are escaped (Remote::entityEscape); a byte is "true" only when it is 1.
  static MBasicString createElement(const char* name, const MBasicString& text);
  static MBasicString createElement(const char* name, const char* text) {
    return createElement(name, MBasicString(text));
  }
  static MBasicString createElement(const char* name, long value);
  static MBasicString createElement(const char* name, int value) { return createElement(name, static_cast<long>(value)); }
  static MBasicString createElement(const char* name, unsigned char flag);
  // One element per entry; an empty list (or no array) gives nothing.
  static MBasicString createElement(const char* name, const MList<MBasicString>& texts);
  static MBasicString createElement(const char* name, const MList<int>& values);
  static MBasicString createElement(const char* name, const int* values, int count);
  static MBasicString createElement(const char* name, const MList<MGlobalName*>& names);
  static MBasicString createElement(const char* name, const MGlobalName& globalName);
  static MBasicString createElement(const char* name, const MList<GlobalVar>& variables);
  static MBasicString createElement(const char* name, const GlobalVar& variable);
  // The Base64 of the bytes; with encode clear the bytes themselves, up to the first zero
  // byte and at most length of them, for texts that need no escaping.
  static MBasicString createElement(const char* name, const void* bytes, int length);
  static MBasicString createElement(const char* name, const void* bytes, int length, bool encode);

  // "InstanceInfoProperty" elements, one per property, in the map's order.
  static MBasicString toMsg(const KovRepoInstanceInfo& info);
  // One element per entry holding its "priv"; none for an absent list.
  static MBasicString toMsg(const MList<PermissionInfo*>* permissions, const char* name);
  // The Base64 of the statement's binary form. OperationFailedException "Bad
  // authentication type" without one, "Unable to obtain authentication statement" when
  // its binary form cannot be had.
  static MBasicString toMsg(const kovSecStatement* statement);
  // The "cd" record: user and version attributes, then the non-empty sections.
  static MBasicString toMsg(const KovRepoCommitData& record);
  // id, name, pid, locker (locked only), mod and data (with data only); none gives "".
  static MBasicString toMsg(const Node* node);
  // The Base64 of the binary encoding of the object data.
  static MBasicString toMsg(const Data* data);
  static MBasicString nodeArrayToMsg(const MList<Node*>& nodes, const char* name);
  // One "group" element per group of each entry's access-control list.
  static MBasicString getGroups(const MList<PermissionInfo*>* permissions);

  // The content of the first element of that name replaced by the value; the document
  // unchanged when it has no such element (or no end tag for it, or no statement).
  static MBasicString updateElement(const MBasicString& document, const char* name, long value);
  static MBasicString updateElement(const MBasicString& document, const char* name, const kovSecStatement* statement);
  // The commit record's version attribute set to the count; unchanged without a record.
  static MBasicString updateElement(const MBasicString& document, int commitCount);

  // The Base64 text of bytes (no line breaks).
  static MBasicString base64(const void* bytes, int length);

  // ---- replies ----
  // The op number a heartbeat reply is read with (no operation of the protocol).
  static const int HEARTBEAT_OP = 9999;
  // The result a reply holds for the op it answers, owned by the caller, or null: 1 and 7
  // SkeletonInfo, the node operations MList<Node*>, 4 MList<int>, 6 CommitInfo, 8
  // MBasicString, 13 and 30 int (the reply's commit count), 18 and 37
  // MList<MGlobalName>, 24 MList<GlobalVar>, 25 and 31 to 33 MList<MBasicString>, 26
  // GlobalVar, 39 kovSecStatement, HEARTBEAT_OP KovRepoCommitData. A server error is
  // raised as the exception it names; in a reply that carries a commit record only
  // CommitDataOutofSyncException is, with that record, which `record` then holds (the
  // exception points at it).
  static void* getReply(const MBasicString& reply, int op, std::unique_ptr<KovRepoCommitData>& record);
  // The nodes of a record's lists that no cache took are deleted, then the record.
  static void freeRecord(std::unique_ptr<KovRepoCommitData>& record);

 private:
  static MBasicString replaceContent(const MBasicString& document, const char* name, const MBasicString& content);
};

#endif
