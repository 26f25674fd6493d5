// The record of one user's pending changes to a repository instance: what a client
// commits, what the back-end applies and reports to every registered client. The
// field names are the keys under which a record travels between clients and servers.
#ifndef REPO_KOVREPOCOMMITDATA_H
#define REPO_KOVREPOCOMMITDATA_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "repo/GlobalVar.h"

class Node;

class KovRepoCommitData {
 public:
  explicit KovRepoCommitData(const MBasicString& user);
  // Every list, the user and the version; node lists point at the same records.
  KovRepoCommitData(const KovRepoCommitData& other) = default;
  ~KovRepoCommitData() {}

  // The node lists do not own the records they point to.
  MList<Node*>& getAdded() { return added; }
  const MList<Node*>& getAdded() const { return added; }
  MList<Node*>& getModified() { return modified; }
  const MList<Node*>& getModified() const { return modified; }
  MList<Node*>& getSecureAdded() { return secureAdded; }
  MList<Node*>& getSecureModified() { return secureModified; }
  MList<int>& getDeleted() { return deleted; }
  const MList<int>& getDeleted() const { return deleted; }
  MList<MBasicString>& getOrigNames() { return origNames; }
  MList<int>& getRenamed() { return renamed; }
  const MList<int>& getRenamed() const { return renamed; }
  MList<MBasicString>& getIsParentChanged() { return isParentChanged; }
  MList<MBasicString>& getRemVars() { return remVars; }
  const MList<MBasicString>& getRemVars() const { return remVars; }
  MList<GlobalVar>& getModVars() { return modVars; }
  const MList<GlobalVar>& getModVars() const { return modVars; }
  const MBasicString& getUser() const { return user; }
  int getVersion() const { return version; }
  void setVersion(int v) { version = v; }

  // No nodes added, modified, deleted or renamed and no variables changed; the secure
  // lists, the original names and the parent-change texts do not count.
  bool isEmpty() const;
  // Deletes the records of the four node lists and empties them: for a record whose
  // records are its own, such as one read off the wire.
  void deleteNodes();

 private:
  KovRepoCommitData& operator=(const KovRepoCommitData&) = delete;

  MList<Node*> added;
  MList<Node*> modified;
  MList<Node*> secureAdded;
  MList<Node*> secureModified;
  MList<int> deleted;
  MList<MBasicString> origNames;
  MList<int> renamed;
  MBasicString user;
  MList<MBasicString> remVars;
  MList<GlobalVar> modVars;
  MList<MBasicString> isParentChanged;
  int version;
};

#endif
