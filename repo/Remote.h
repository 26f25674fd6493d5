// What every remote back-end of the repository shares, over the bus and over HTTP(S):
// the element and field names of request arguments, the XML escape of texts written
// into request documents, and the mapping of a server's error texts to the repository
// exception its class names; and, for the bus, request arguments built into bus
// messages (statements and permission lists) and statements read back out of them.
#ifndef REPO_REMOTE_H
#define REPO_REMOTE_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "kovqv.h"

class KovRepoCommitData;
class PermissionInfo;

class Remote {
 public:
  static const char* const USER;                // "user"
  static const char* const NAME;                // "name"
  static const char* const ID;                  // "id"
  static const char* const AUTH;                // "auth"
  static const char* const WITH_DATA;           // "withData"
  static const char* const ACCESS_TYPE;         // "access"
  static const char* const RESOURCE;            // "resource"
  static const char* const HOLD_LOCK_ON_NODES;  // "holdLockOnNodes"

  // Servers name their exceptions by this prefix and the class's short name.
  static const char* const EXCEPTION_PREFIX;  // "com.kovra.infra.repository."

  // The five XML specials as entities and bytes 0 to 19 as decimal character references;
  // every other byte, 0x80 and above included, as it is. Peers read exactly this form.
  static MBasicString entityEscape(const MBasicString& text);

  // Raises the exception a server's error texts name; nothing when class and message
  // are both empty. A class the mapping does not know raises RepoException with the
  // message.
  static void getException(const MBasicString& errClass, const MBasicString& errMsg, const MBasicString& errNode,
                           const MBasicString& errLocker);
  // Raises CommitDataOutofSyncException with the server's count and the client's record
  // (kept by the caller while the exception is handled) when that is the class named;
  // any other class passes.
  static void getException(const MBasicString& errClass, const MBasicString& errMsg, int serverCommitCount,
                           KovRepoCommitData* commitData);

  // ---- bus messages ----
  // Adds the permission list as one nested message under `name`: one "p" entry per
  // permission, each holding the string "priv". On a bus error the request is destroyed
  // and MException M_ERR_QV raised: the caller must not touch it again.
  static void appendReqArg(kovqvMsg* message, const char* name, const MList<PermissionInfo*>& permissions);

  // The statement (a kovSecStatement, or null for an empty field) in its serialised form
  // as the opaque field "auth"; the bus status. A statement that cannot serialise itself
  // gives KOVQV_INVALID_ARG and adds nothing, so the field never carries unwritten bytes.
  static kovqv_status appendAuthReqArg(kovqvMsg* message, void* statement);
  // The same, replacing the bytes of the existing "auth" field.
  static kovqv_status updateAuthReqArg(kovqvMsg* message, void* statement);
  // The statement rebuilt from the opaque field through the context (a kovSecContext),
  // with one reference for the caller; null without context, field or statement.
  static void* getAuthArg(const kovqvMsg* message, const char* name, void* context);

  // New messages owned by the caller; a null list gives an empty message. Bus errors
  // raise MException M_ERR_QV, the message made so far destroyed.
  static kovqvMsg* toMsg(const MList<PermissionInfo*>* permissions);
  // One "p" entry: the string "priv".
  static kovqvMsg* toMsg(const PermissionInfo* permission);

 private:
  Remote() = delete;
};

#endif
