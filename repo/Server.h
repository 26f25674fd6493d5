// The back-end behind every repository client: the local file store, or a server
// reached over the bus or HTTP(S). A client owns its back-end. `statement` is the
// client's authentication statement (not owned, may be null) and `clientId` the id the
// back-end handed out; refusals are repository exceptions.
#ifndef REPO_SERVER_H
#define REPO_SERVER_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"

class CommitInfo;
class CommitListener;
class KovRepoCommitData;
class KovRepoInstanceInfo;
class Node;
class PermissionInfo;
class RepoOpWaitCb;
class SkeletonInfo;

class Server {
 public:
  virtual ~Server() {}
  // After every commit each registered listener gets the record.
  virtual void addClient(CommitListener& listener) = 0;
  virtual void removeClient(CommitListener& listener) = 0;
  virtual MBasicString getInstanceName() = 0;
  virtual int setInstanceOwner(const MBasicString& owner) = 0;
  virtual MBasicString getClientId(const MBasicString& user, int accessType) = 0;
  virtual void dropClientId(const MBasicString& clientId, int accessType) = 0;
  virtual SkeletonInfo* fetchSkeleton() = 0;
  // New records, the last name's first, then the new intermediate directories from the
  // deepest up; all locked by clientId and never committed.
  virtual MList<Node*>* reserveDir(int parentId, MList<MBasicString>& names, MList<PermissionInfo*>* permissions,
                                   const MBasicString& clientId, void* statement) = 0;
  virtual MList<Node*>* reserveObj(int parentId, MList<MBasicString>& names, MList<PermissionInfo*>* permissions,
                                   const MBasicString& clientId, void* statement) = 0;
  virtual MList<Node*>* lockNode(int id, unsigned char recursive, const MBasicString& clientId, void* statement,
                                 unsigned char lockDirectories, unsigned char last) = 0;
  virtual void lockNodes(MList<int>& ids, const MBasicString& clientId, void* statement) = 0;
  virtual MList<int>* fetchRefIds(int* ids, int count, unsigned char recursive, unsigned char withReferences) = 0;
  virtual MList<Node*>* fetchNodes(MList<int>& ids, unsigned char withData, void* statement) = 0;
  virtual CommitInfo* commit(KovRepoCommitData& record, unsigned char holdLocks, void* statement) = 0;
  virtual SkeletonInfo* rollback(const MBasicString& clientId, void* statement) = 0;
  virtual void lockGlobalVar(const MBasicString& name, void* statement, const MBasicString& clientId) = 0;
  virtual void setOperationTimeout(int milliseconds) = 0;
  virtual int getOperationTimeout() = 0;
  virtual void setNumberOfOperationRetries(int count) = 0;
  virtual int getNumberOfOperationRetries() = 0;
  virtual void setOpWaitCallback(RepoOpWaitCb* callback) = 0;
  // A new copy owned by the caller, or null.
  virtual KovRepoInstanceInfo* getInstanceInfo() = 0;
};

#endif
