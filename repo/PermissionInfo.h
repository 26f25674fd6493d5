// One entry of the permission list a client may pass when it creates a node: a
// privilege text and the security library's access-control list, which the entry
// neither copies nor frees.
#ifndef REPO_PERMISSIONINFO_H
#define REPO_PERMISSIONINFO_H

#include "KovUtil/MBasicString.h"

class kovSecACL;

class PermissionInfo {
 public:
  PermissionInfo(const MBasicString& privilege, kovSecACL* acl) : privilege(privilege), acl(acl) {}
  virtual ~PermissionInfo() {}

  MBasicString getPriv() const { return privilege; }
  kovSecACL* getACL() const { return acl; }
  // "{PermissionInfo <privilege> for }".
  MBasicString toString() const { return "{PermissionInfo " + privilege + " for }"; }

  static const MBasicString WRITE_PRIV;
  static const MBasicString READ_PRIV;
  static const MBasicString SUB_PRIV;
  static const MBasicString PUB_PRIV;
  static const MBasicString EXECUTE_PRIV;
  static const MBasicString INVOKE_PRIV;
  static const MBasicString REPO_ADMIN_PRIV;

 private:
  MBasicString privilege;
  kovSecACL* acl;
};

#endif
