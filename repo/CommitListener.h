// How a repository back-end hands every registered client the record of each commit
// made at it, the committing client's own included.
#ifndef REPO_COMMITLISTENER_H
#define REPO_COMMITLISTENER_H

class KovRepoCommitData;

class CommitListener {
 public:
  virtual ~CommitListener() {}
  virtual void commitNotify(KovRepoCommitData& data) = 0;
  virtual const char* getClassName() const { return s_pcClassName; }
  // True for the very pointer of a class name this listener is (identity, not text).
  virtual bool instanceOf(const char* className) const { return className == s_pcClassName; }

  static CommitListener* downCast(CommitListener* l) {
    return l != nullptr && l->instanceOf(s_pcClassName) ? l : nullptr;
  }
  static const CommitListener* downCast(const CommitListener* l) {
    return l != nullptr && l->instanceOf(s_pcClassName) ? l : nullptr;
  }

  static const char* const s_pcClassName;
};

#endif
