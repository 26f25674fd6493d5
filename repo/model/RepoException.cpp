/*
 * Gives the repository exceptions their class names and composes their messages. The text is
 * settled in the constructor, and toString puts the base class name on a line before it; node
 * exceptions add their own name and the node's above that through nodeText.
 * CommitDataOutofSyncException also carries a commit count and a plain pointer to a record, which
 * may be null.
 */
#include "repo/RepoException.h"

#include "repo/KovRepoCommitData.h"

#include <cstdio>

const MBasicString RepoException::m_pClassName("RepoException");
const MBasicString RepoNodeException::m_pClassName("RepoNodeException");
const MBasicString NodeExistsException::m_pClassName("NodeExistsException");
const MBasicString NodeNotFoundException::m_pClassName("NodeNotFoundException");
const MBasicString NodeLockedException::m_pClassName("NodeLockedException");
const MBasicString NodeRefNotFoundException::m_pClassName("NodeRefNotFoundException");
const MBasicString NotAllowedException::m_pClassName("NotAllowedException");
const MBasicString NotAllowedOnRemoteRefException::m_pClassName("NotAllowedOnRemoteRefException");
const MBasicString OperationFailedException::m_pClassName("OperationFailedException");
const MBasicString RepoSecurityAuthenticationExpiredException::m_pClassName("RepoSecurityAuthenticationExpiredException");
const MBasicString ClientResetException::m_pClassName("ClientResetException");
const MBasicString RepoTimeoutException::m_pClassName("RepoTimeoutException");
const MBasicString VariableNotFoundException::m_pClassName("VariableNotFoundException");

MBasicString RepoException::toString() const { return m_pClassName + "\n" + message; }

const MBasicString& RepoException::getClass() const { return m_pClassName; }

const MBasicString& RepoNodeException::getClass() const { return m_pClassName; }

// For class name X, label L, node n and message m the lines read X, L = n, RepoException, m; the
// qualified call at the end picks the base class version.
MBasicString RepoNodeException::nodeText(const char* className, const char* label) const {
  MBasicString text(className);
  text += "\n";
  text += label;
  text += " = ";
  text += nodeName.toString(false);
  text += "\n";
  text += RepoException::toString();
  return text;
}

NodeLockedException::NodeLockedException(const MBasicString& lockedBy, const MGlobalName& name)
    : RepoNodeException(name, lockedBy), locker(lockedBy) {
  // Replaces the bare user name handed to the base as message; locker still holds that name by
  // itself.
  message = name.toString(false) + " node is locked by user " + lockedBy;
}

NodeRefNotFoundException::NodeRefNotFoundException(const MGlobalName& name)
    : RepoNodeException(name, "invalid reference to nonexistent node " + name.toString(false)) {}

RepoTimeoutException::RepoTimeoutException(int milliseconds) : RepoException(MBasicString()), timeout(milliseconds) {
  // The fixed words take 42 characters and an int at most 11, so 80 is enough.
  char text[80];
  std::snprintf(text, sizeof text, "Server not responding within %d milliseconds", milliseconds);
  message = text;
}

VariableNotFoundException::VariableNotFoundException(const MBasicString& name)
    : RepoException(MBasicString()), variableName(name) {
  message = "Substitution Variable " + name + " not defined";
}

CommitDataOutofSyncException::CommitDataOutofSyncException(int count, KovRepoCommitData* record)
    : RepoException("client commit count is lower than server's.  Please resync"),
      commitCount(count),
      commitData(record) {}

KovRepoCommitData CommitDataOutofSyncException::getCommitData() const {
  // With a null pointer, as after HttpBridge::sendRequest has thrown the exception anew, the
  // caller gets a record made from an empty string.
  return commitData != nullptr ? KovRepoCommitData(*commitData) : KovRepoCommitData(MBasicString());
}
