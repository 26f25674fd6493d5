// Texts of the repository's security failures. The expired text is also the one by
// which a repository server reports an expired statement; the bus discovery compares a
// reply's error text with it.
#ifndef REPO_REPOSECURITYERRORMESSAGE_H
#define REPO_REPOSECURITYERRORMESSAGE_H

#include "KovUtil/MBasicString.h"

class RepoSecurityErrorMessage {
 public:
  static const MBasicString REPO_SECURITY_CONTEXT_NOT_INITIALIZED;
  static const MBasicString REPO_SECURITY_AUTHENTICATION_NO_STATEMENT;
  static const MBasicString REPO_SECURITY_AUTHENTICATION_TIMEOUT;
  // Followed by the status in decimal.
  static const MBasicString REPO_SECURITY_AUTHENTICATION_UNEXPECTED;
  static const MBasicString REPO_SECURITY_AUTHENTICATION_EXPIRED;
  static const MBasicString REPO_SECURITY_AUTHENTICATION_REFUSED;
};

#endif
