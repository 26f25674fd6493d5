// The message layer of the repository protocol on the bus: request arguments built
// into bus messages, and fields read back out of them. Static operations only.
#ifndef REPO_REMOTE_H
#define REPO_REMOTE_H

#include "KovUtil/MList.h"
#include "kovqv.h"

class PermissionInfo;

class Remote {
 public:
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
