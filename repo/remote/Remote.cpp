/*
 * Holds the field names of the repository protocol and its small text helpers, and turns the error
 * fields of a server's reply into C++ exceptions. The overload that takes a reply reads four
 * string fields and hands them to the one that takes texts, which picks the exception by its full
 * class name. The commit overload stands apart because its exception also carries the server's
 * commit count and the commit data. Beyond constants there is no shared state.
 */
#include "repo/Remote.h"

#include "repo/InstanceLockInfo.h"
#include "repo/MGlobalName.h"
#include "repo/RepoException.h"

#include <cstdio>

const char* const Remote::USER = "user";
const char* const Remote::NAME = "name";
const char* const Remote::ID = "id";
const char* const Remote::AUTH = "auth";
const char* const Remote::WITH_DATA = "withData";
const char* const Remote::ACCESS_TYPE = "access";
const char* const Remote::NAMES = "names";
const char* const Remote::RESOURCE = "resource";
const char* const Remote::REPLY = "reply";
const char* const Remote::NULL_GLOBAL_NAME = "%nullGOLOBALnAme";
const char* const Remote::HOLD_LOCK_ON_NODES = "holdLockOnNodes";
const char* const Remote::EXCEPTION_PREFIX = "com.kovra.infra.repository.";

// Works byte by byte, so a<b&c becomes a&lt;b&amp;c and multi-byte characters pass through
// unchanged. It must run once per text: a second pass turns &lt; into &amp;lt;.
MBasicString Remote::entityEscape(const MBasicString& text) {
  MBasicString out(text.length() + 16);
  const unsigned int length = text.length();
  for (unsigned int i = 0; i < length; ++i) {
    // Where char is signed, a byte of 0x80 or more would be negative without this cast and would
    // be taken for a control character below.
    const unsigned char c = static_cast<unsigned char>(text.data()[i]);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (c < 20) {
          char reference[8];
          std::snprintf(reference, sizeof reference, "&#%u;", static_cast<unsigned>(c));
          out += reference;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

// The position in the table is the operation's number: 10 gives LockNode and 39
// GetAuthenticationStatement. Empty entries such as 20 and 38 hold the places of numbers without a
// name, so removing one would shift the names after it. A number outside 0 to 39 gives an empty
// string.
MBasicString Remote::opToString(int op) {
  static const char* const names[] = {"",
                                      "FetchSkeleton",
                                      "ReserveDir",
                                      "ReserveObj",
                                      "FetchRefIds",
                                      "FetchNodes",
                                      "Commit",
                                      "Rollback",
                                      "GetClientId",
                                      "DropClientId",
                                      "LockNode",
                                      "lockNodeList",
                                      "fetchNodeAndParents",
                                      "GetCommitCount",
                                      "CheckExists",
                                      "FetchNodeByName",
                                      "FetchNodesByName",
                                      "FetchMissingChildren",
                                      "FetchNodeNames",
                                      "FetchMissingParents",
                                      "",
                                      "ReserveObjs",
                                      "ReserveDirs",
                                      "ServerStateReadOnly",
                                      "GetAllGlobalVarVals",
                                      "GetAllGlobalVars",
                                      "GetGlobalVar",
                                      "RemoveGlobalVar",
                                      "SetGlobalVar",
                                      "LockGlobalVar",
                                      "CheckRootSecurity",
                                      "GetAllReources",
                                      "GetAllUsers",
                                      "GetACL",
                                      "",
                                      "",
                                      "",
                                      "FetchIndividualNodeNames",
                                      "",
                                      "GetAuthenticationStatement"};
  if (op < 0 || op >= static_cast<int>(sizeof names / sizeof names[0])) return MBasicString();
  return MBasicString(names[op]);
}

MBasicString Remote::intToString(int value) {
  // The longest value, -2147483648, takes 11 characters and the terminator, so it fits.
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return MBasicString(text);
}

namespace {

// The comparison is exact and includes the prefix: com.kovra.infra.repository.NodeExistsException
// matches NodeExistsException, while the bare short name does not.
bool names(const MBasicString& errClass, const char* shortName) {
  return errClass == MBasicString(Remote::EXCEPTION_PREFIX) + shortName;
}

}  // namespace

// Returns normally only when both class and message are empty. The exception's content depends on
// the class: the node errors are built from errNode, others from errMsg, and the locked node also
// names errLocker.
void Remote::getException(const MBasicString& errClass, const MBasicString& errMsg, const MBasicString& errNode,
                          const MBasicString& errLocker) {
  if (errClass.empty() && errMsg.empty()) return;
  if (names(errClass, "NodeExistsException")) throw NodeExistsException(MGlobalName(errNode));
  if (names(errClass, "NodeLockedException")) throw NodeLockedException(errLocker, MGlobalName(errNode));
  if (names(errClass, "NodeNotFoundException")) throw NodeNotFoundException(MGlobalName(errNode));
  if (names(errClass, "NotAllowedException")) throw NotAllowedException(errMsg);
  if (names(errClass, "OperationFailedException")) throw OperationFailedException(errMsg);
  if (names(errClass, "RepoSecurityAuthenticationExpiredException")) {
    throw RepoSecurityAuthenticationExpiredException(errMsg);
  }
  if (names(errClass, "ClientResetException")) throw ClientResetException(errMsg);
  if (names(errClass, "InstanceLockedException")) throw InstanceLockedException(InstanceLockInfo());
  if (names(errClass, "VariableNotFoundException")) throw VariableNotFoundException(errNode);
  // An unknown class, or a message without a class, still raises, so the caller does not take the
  // reply for a success.
  throw RepoException(errMsg);
}

// The class field alone decides whether the reply is an error: one with errMsg but no errClass
// raises nothing here.
void Remote::getException(const kovqvMsg* reply) {
  const MBasicString errClass = getString(reply, "errClass");
  if (errClass.empty()) return;
  getException(errClass, getString(reply, "errMsg"), getString(reply, "errNode"), getString(reply, "errLocker"));
}

// Raises for a single class and returns for the others. It has to be called before the plain
// overload, which does not know this class and would raise a general RepoException without the
// count and the data.
void Remote::getException(const MBasicString& errClass, const MBasicString& errMsg, int serverCommitCount,
                          KovRepoCommitData* commitData) {
  if (errClass.empty() && errMsg.empty()) return;
  if (names(errClass, "CommitDataOutofSyncException")) throw CommitDataOutofSyncException(serverCommitCount, commitData);
}
