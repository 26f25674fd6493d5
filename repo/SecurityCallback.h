// Turns the security library's result slots into a synchronous answer or a
// RepoSecurityException, for a factory that authenticates a user with the security
// service itself. Used by one thread, after the library has completed it.
#ifndef REPO_SECURITYCALLBACK_H
#define REPO_SECURITYCALLBACK_H

#include "kovsec/kovSecCallback.h"

class SecurityCallback : public kovSecCallback {
 public:
  // Holds nothing; status 1 until the library completes it.
  SecurityCallback() {}
  ~SecurityCallback() override {}

  // Right after the context was made with this callback: returns on status 0, else
  // raises "Security initialization failed with error : <status>".
  void onSyncContextInit();
  // Right after an authentication was started with this callback: the statement, with
  // a reference the caller owns, on status 2; otherwise the failure the status names.
  kovSecAuthenticationStatement* onSyncAuthenticate();
};

#endif
