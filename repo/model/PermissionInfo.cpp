/*
 * Defines the string constants that name the privileges; each begins with a vertical bar, which is
 * part of the value.
 */
#include "repo/PermissionInfo.h"

const MBasicString PermissionInfo::WRITE_PRIV("|Write");
const MBasicString PermissionInfo::READ_PRIV("|Read");
const MBasicString PermissionInfo::SUB_PRIV("|Sub");
const MBasicString PermissionInfo::PUB_PRIV("|Pub");
const MBasicString PermissionInfo::EXECUTE_PRIV("|Execute");
const MBasicString PermissionInfo::INVOKE_PRIV("|Invoke");
const MBasicString PermissionInfo::REPO_ADMIN_PRIV("|Repo_ADMIN");
