// The description of one repository instance: an open set of text properties under the
// keys below, and any others a server or file adds (they travel unchanged).
#ifndef REPO_KOVREPOINSTANCEINFO_H
#define REPO_KOVREPOINSTANCEINFO_H

#include "repo/KovRepoProperty.h"

class KovRepoInstanceInfo : public KovRepoProperty {
 public:
  KovRepoInstanceInfo() {}
  KovRepoInstanceInfo(const KovRepoInstanceInfo& other) : KovRepoProperty(other) {}
  KovRepoInstanceInfo& operator=(const KovRepoInstanceInfo& other) {
    KovRepoProperty::operator=(other);
    return *this;
  }

  const MBasicString& getName() const { return getProperty(INSTANCE_NAME); }

  // At most 64 bytes, each an ASCII letter, digit, '_' or '-'; the empty name passes.
  // The rule only answers: callers raise their own "is invalid" errors.
  static bool isValidInstanceName(const MBasicString& name);

  static const MBasicString INSTANCE_NAME;
  static const MBasicString INSTANCE_TYPE;
  static const MBasicString TYPE_LOCAL_FILE;
  static const MBasicString TYPE_REMOTE_QV;
  static const MBasicString SERVER_NAME;
  static const MBasicString DIR_NAME;
  static const MBasicString DEFAULT_DIR_NAME;
  static const MBasicString FILE_TYPE;
  static const MBasicString FILE_TYPE_BIN;
  static const MBasicString FILE_TYPE_XML;
  static const MBasicString IS_DEFAULT;
  static const MBasicString REQUEST_SUBJECT_PREFIX;
  static const MBasicString VERSION;
  static const MBasicString ENCODING;
  static const MBasicString DISPLAY_NAME;
  static const MBasicString DESCRIPTION;
  static const MBasicString RESPONSIBLE_PERSON;
  static const MBasicString SUPPORT_INFO;
  static const MBasicString IS_SECURITY_ENABLED;
  static const MBasicString CHECK_SECURITY_ONLY_ON_POLICY_MANAGEMENT;
  static const MBasicString DEFAULT_IS_SECURITY_ENABLED;
};

#endif
