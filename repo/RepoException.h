// The exceptions of every repository operation. The family stands apart from
// MException: a caller that wants every repository failure catches RepoException.
// Remote transports carry failures between processes by the class name texts that
// getClass() answers.
#ifndef REPO_REPOEXCEPTION_H
#define REPO_REPOEXCEPTION_H

#include "KovUtil/MBasicString.h"
#include "repo/MGlobalName.h"

class KovRepoCommitData;

class RepoException {
 public:
  explicit RepoException(const MBasicString& message) : message(message) {}
  virtual ~RepoException() {}

  virtual MBasicString toString() const;
  virtual const MBasicString& getClass() const;
  MBasicString getMessage() const { return message; }

  static const MBasicString& getClassName() { return m_pClassName; }
  static const MBasicString m_pClassName;

 protected:
  MBasicString message;
};

class RepoNodeException : public RepoException {
 public:
  RepoNodeException(const MGlobalName& name, const MBasicString& message) : RepoException(message), nodeName(name) {}

  const MBasicString& getClass() const override;
  const MGlobalName& getNodeName() const { return nodeName; }

  static const MBasicString m_pClassName;

 protected:
  // "<label>\n<label2> = <name>\n" followed by RepoException's own text form.
  MBasicString nodeText(const char* className, const char* label) const;

  MGlobalName nodeName;
};

class NodeExistsException : public RepoNodeException {
 public:
  explicit NodeExistsException(const MGlobalName& name) : RepoNodeException(name, "node already exists") {}

  MBasicString toString() const override { return nodeText("NodeExistsException", "Node"); }
  const MBasicString& getClass() const override { return m_pClassName; }
  static const MBasicString& getClassName() { return m_pClassName; }
  static const MBasicString m_pClassName;
};

class NodeNotFoundException : public RepoNodeException {
 public:
  explicit NodeNotFoundException(const MGlobalName& name) : RepoNodeException(name, "node does not exist") {}

  MBasicString toString() const override { return nodeText("NodeNotFoundException", "Node"); }
  const MBasicString& getClass() const override { return m_pClassName; }
  static const MBasicString& getClassName() { return m_pClassName; }
  static const MBasicString m_pClassName;
};

class NodeLockedException : public RepoNodeException {
 public:
  NodeLockedException(const MBasicString& locker, const MGlobalName& name);

  MBasicString toString() const override { return nodeText("NodeLockedException", "Node"); }
  const MBasicString& getClass() const override { return m_pClassName; }
  MBasicString getLocker() const { return locker; }
  static const MBasicString& getClassName() { return m_pClassName; }
  static const MBasicString m_pClassName;

 private:
  MBasicString locker;
};

class NodeRefNotFoundException : public RepoNodeException {
 public:
  explicit NodeRefNotFoundException(const MGlobalName& name);

  MBasicString toString() const override { return nodeText("NodeRefNotFoundException", "NodeRef"); }
  const MBasicString& getClass() const override { return m_pClassName; }
  static const MBasicString m_pClassName;
};

// Classes whose text form is their class name, a line break and the message.
#define KOVREPO_PLAIN_EXCEPTION(X, Base)                                         \
  class X : public Base {                                                        \
   public:                                                                       \
    explicit X(const MBasicString& message) : Base(message) {}                   \
    MBasicString toString() const override { return m_pClassName + "\n" + message; } \
    const MBasicString& getClass() const override { return m_pClassName; }       \
    static const MBasicString& getClassName() { return m_pClassName; }           \
    static const MBasicString m_pClassName;                                      \
  };

KOVREPO_PLAIN_EXCEPTION(NotAllowedException, RepoException)
KOVREPO_PLAIN_EXCEPTION(NotAllowedOnRemoteRefException, NotAllowedException)
KOVREPO_PLAIN_EXCEPTION(OperationFailedException, RepoException)
KOVREPO_PLAIN_EXCEPTION(RepoSecurityAuthenticationExpiredException, RepoException)
KOVREPO_PLAIN_EXCEPTION(ClientResetException, RepoException)

#undef KOVREPO_PLAIN_EXCEPTION

// Security refusals read as their message alone and travel under RepoException's name.
class RepoSecurityException : public RepoException {
 public:
  explicit RepoSecurityException(const MBasicString& message) : RepoException(message) {}
  MBasicString toString() const override { return message; }
};

class RepoSecurityNotAuthorizeException : public RepoSecurityException {
 public:
  explicit RepoSecurityNotAuthorizeException(const MBasicString& message) : RepoSecurityException(message) {}
};

class RepoTimeoutException : public RepoException {
 public:
  explicit RepoTimeoutException(int milliseconds);

  MBasicString toString() const override { return m_pClassName + "\n" + message; }
  const MBasicString& getClass() const override { return m_pClassName; }
  static const MBasicString m_pClassName;

 private:
  int timeout;
};

class VariableNotFoundException : public RepoException {
 public:
  explicit VariableNotFoundException(const MBasicString& variableName);

  MBasicString toString() const override { return m_pClassName + "\n" + message; }
  const MBasicString& getClass() const override { return m_pClassName; }
  static const MBasicString m_pClassName;

 private:
  MBasicString variableName;
};

// A client whose commit count lags behind the server's. The record is the thrower's,
// kept alive while the exception is handled; it is neither copied nor freed here.
class CommitDataOutofSyncException : public RepoException {
 public:
  CommitDataOutofSyncException(int commitCount, KovRepoCommitData* commitData);

  virtual int getCommitCnt() const { return commitCount; }
  // A copy of the carried record, or an empty record of the empty user.
  virtual KovRepoCommitData getCommitData() const;

 private:
  int commitCount;
  KovRepoCommitData* commitData;
};

#endif
