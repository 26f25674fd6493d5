// The back-end behind every repository client: the local instance kept in memory, or a
// server reached over the bus or HTTP(S). A client first asks for a client id and passes
// it as `clientId` to every changing call; `statement` is the client's authentication
// statement (not owned, may be null). Pointer results are new objects owned by the
// caller; node records in the local back-end's lists stay owned by its node cache.
// Refusals and failures are repository exceptions; nothing is reported through results
// except the null results a back-end documents.
#ifndef REPO_SERVER_H
#define REPO_SERVER_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"

class CommitInfo;
class CommitListener;
class GlobalVar;
class KovRepoCommitData;
class KovRepoInstanceInfo;
class MGlobalName;
class Node;
class PermissionInfo;
class RepoOpWaitCb;
class SkeletonInfo;

class Server {
 public:
  virtual ~Server() {}

  // The security-library context requests are authorised against (not owned), or null.
  virtual void* getSecurityContext() const = 0;
  virtual void setSecurityContext(void* context) = 0;
  virtual MBasicString getInstanceOwner() const = 0;
  virtual void setInstanceOwner(const MBasicString& owner) = 0;
  // Registers a receiver of every commit's record; answers the commit count.
  virtual int addClient(CommitListener& listener) = 0;
  virtual void removeClient(CommitListener& listener) = 0;
  // accessType 2 read-only, 3 read-write.
  virtual MBasicString getClientId(const MBasicString& user, int accessType) = 0;
  // The client's uncommitted work is rolled back and its id forgotten.
  virtual void dropClientId(const MBasicString& clientId, int accessType) = 0;
  virtual void clientHeartbeat(const MBasicString& clientId) = 0;
  // Every committed record, the commit count and the committed variables.
  virtual SkeletonInfo* fetchSkeleton() = 0;
  // The missing elements of the path below parentId, locked by the client; the new
  // records, the deepest first. reserveObj makes the last element an object.
  virtual MList<Node*>* reserveDir(int parentId, const MList<MBasicString>& names, MList<PermissionInfo*>* permissions,
                                   const MBasicString& clientId, void* statement) = 0;
  virtual MList<Node*>* reserveObj(int parentId, const MList<MBasicString>& names, MList<PermissionInfo*>* permissions,
                                   const MBasicString& clientId, void* statement) = 0;
  virtual MList<Node*>* reserveDirs(const MList<MGlobalName*>& names, const MBasicString& clientId,
                                    void* statement) = 0;
  virtual MList<Node*>* reserveObjs(const MList<MGlobalName*>& names, const MBasicString& clientId,
                                    void* statement) = 0;
  // The records concerned, locked by the client.
  virtual MList<Node*>* lockNode(int id, unsigned char recursive, const MBasicString& clientId, void* statement,
                                 unsigned char lockDirs, unsigned char lockRuleRecursively) = 0;
  virtual void lockNodes(const MList<int>& ids, const MBasicString& clientId, void* statement) = 0;
  // The ids, plus what they lead to (contents of directories with recursive, the nodes
  // object data refers to with chaseRefs), each once.
  virtual MList<int>* fetchRefIds(int* ids, int count, unsigned char recursive, unsigned char chaseRefs) = 0;
  // The records of the ids in list order; a null entry where there is none.
  virtual MList<Node*>* fetchNodes(MList<int>& ids, unsigned char withData, void* statement) = 0;
  virtual MList<Node*>* fetchNodes(const MList<MGlobalName*>& names, unsigned char withData,
                                   unsigned char missingAsNull, void* statement) = 0;
  virtual MList<Node*>* fetchNode(const MGlobalName& name, unsigned char withData, void* statement) = 0;
  virtual MList<Node*>* fetchNodeAndParents(MGlobalName& name, int missingLevels, void* statement) = 0;
  virtual MList<Node*>* fetchNodeAndParents(int id, void* statement) = 0;
  virtual MList<MGlobalName>* fetchNodeNames(MList<int>& ids, void* statement) = 0;
  virtual MList<MGlobalName>* fetchIndividualNodeNames(MList<int>& ids, void* statement) = 0;
  virtual MList<Node*>* fetchMissingParents(MList<int>& nodes, MList<int>& parents, void* statement) = 0;
  virtual MList<Node*>* fetchMissingChildren(int parentId, MList<int>& ids, unsigned char withData,
                                             void* statement) = 0;
  // The new commit count and time; every record and variable when the client was behind.
  virtual CommitInfo* commit(KovRepoCommitData& record, unsigned char holdLockOnNodes, void* statement) = 0;
  // Drops the client's uncommitted records, locks and variable changes; what the client
  // must restore.
  virtual SkeletonInfo* rollback(const MBasicString& clientId, void* statement) = 0;
  virtual MBasicString getInstanceName() const = 0;
  virtual void setInstanceName(const MBasicString& name) = 0;
  virtual void setOperationTimeout(int milliseconds) = 0;
  virtual int getOperationTimeout() = 0;
  virtual void setNumberOfOperationRetries(int count) = 0;
  virtual int getNumberOfOperationRetries() = 0;
  virtual void setOpWaitCallback(RepoOpWaitCb* callback) = 0;
  // A new copy of the instance description, or null.
  virtual KovRepoInstanceInfo* getInstanceInfo() const = 0;
  virtual int getCommitCnt() const = 0;
  virtual void setServerVersion(int version) = 0;
  // Nonzero when the user may act as repository administrator; a refusal is thrown.
  virtual int checkRootSecurity(const MBasicString& user, void* statement) = 0;
  virtual void lockGlobalVar(const MBasicString& name, void* statement, const MBasicString& clientId) = 0;
  // The variables as the client sees them: committed values and its own pending changes.
  virtual MList<GlobalVar>* getAllGlobalVarVals(const MBasicString& clientId) = 0;
  virtual MList<MBasicString>* getAllGlobalVars(const MBasicString& clientId) = 0;
  virtual MBasicString getGlobalVar(const MBasicString& name, const MBasicString& clientId) = 0;
  virtual void removeGlobalVar(const MBasicString& name, void* statement, const MBasicString& clientId) = 0;
  virtual void setGlobalVar(const MBasicString& name, const MBasicString& value, void* statement,
                            const MBasicString& clientId) = 0;

  // Formats of a local instance file.
  static const int BIN = 0;
  static const int XML = 1;
};

#endif
