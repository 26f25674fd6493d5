/*
 * Turns the outcome of a security exchange, held in status, into either a normal return or a
 * RepoSecurityException whose text says what went wrong. Initialization passes on status 0,
 * authentication on status 2, and the hooks onContextInit() and onAuthenticate() run on those
 * paths alone, so an override can rely on the step having succeeded. The message constants are
 * defined here beside the code that throws them.
 */
#include "repo/SecurityCallback.h"

#include "kovsec/kovSecStatement.h"
#include "repo/RepoException.h"
#include "repo/RepoSecurityErrorMessage.h"

#include <string>

const MBasicString RepoSecurityErrorMessage::REPO_SECURITY_CONTEXT_NOT_INITIALIZED("Security Context was not initialized");
const MBasicString RepoSecurityErrorMessage::REPO_SECURITY_AUTHENTICATION_NO_STATEMENT(
    "Security authentication No statement was returned");
const MBasicString RepoSecurityErrorMessage::REPO_SECURITY_AUTHENTICATION_TIMEOUT(
    "Security authentication : Timeout waiting for authentication");
const MBasicString RepoSecurityErrorMessage::REPO_SECURITY_AUTHENTICATION_UNEXPECTED(
    "Authenticate() returned unexpected value: ");
const MBasicString RepoSecurityErrorMessage::REPO_SECURITY_AUTHENTICATION_EXPIRED(
    "The authentication has expired. It must be renewed to be able to do authorization");
const MBasicString RepoSecurityErrorMessage::REPO_SECURITY_AUTHENTICATION_REFUSED(
    "Invalid user or Password, can't connect to repository");

void SecurityCallback::onSyncContextInit() {
  if (status != 0) {
    throw RepoSecurityException(
        MBasicString("Security initialization failed with error : ") + std::to_string(status).c_str());
  }
  onContextInit();
}

kovSecAuthenticationStatement* SecurityCallback::onSyncAuthenticate() {
  switch (status) {
    case 2: {
      kovSecAuthenticationStatement* result = statement;
      if (result == nullptr) throw RepoSecurityException(RepoSecurityErrorMessage::REPO_SECURITY_AUTHENTICATION_NO_STATEMENT);
      // The reference is taken before the hook runs, so the statement handed back stays counted
      // even if onAuthenticate() gives up the one held here.
      result->reference();
      onAuthenticate();
      return result;
    }
    case 3:
      throw RepoSecurityException(RepoSecurityErrorMessage::REPO_SECURITY_AUTHENTICATION_REFUSED);
    case 5:
      throw RepoSecurityException(RepoSecurityErrorMessage::REPO_SECURITY_CONTEXT_NOT_INITIALIZED);
    case 10:
      throw RepoSecurityException(RepoSecurityErrorMessage::REPO_SECURITY_AUTHENTICATION_TIMEOUT);
    // The number goes into the text, so a status of 7 reads "Authenticate() returned unexpected
    // value: 7".
    default:
      throw RepoSecurityException(RepoSecurityErrorMessage::REPO_SECURITY_AUTHENTICATION_UNEXPECTED +
                                  std::to_string(status).c_str());
  }
}
