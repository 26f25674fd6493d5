// The back-end of a local repository instance: the whole instance in one complete node
// cache, answered from memory. It hands out client ids and node ids, reserves and locks
// records for clients, applies commits and rollbacks, tells commit listeners, keeps the
// global variables and the instance description, and authorises through a security
// context when one is set.
//
// Abstract: the persistent step of a commit and the instance lock belong to the
// subclasses that store the instance in a file. The server has no thread and no mutex of
// its own; one caller thread at a time. A commit's body runs under the pooled short
// texts' batch lock, released while listeners run.
#ifndef REPO_CACHEDREPOSERVER_H
#define REPO_CACHEDREPOSERVER_H

#include "repo/MRepoNodeCache.h"
#include "repo/Server.h"

#include <iosfwd>
#include <vector>

class InstanceLockInfo;
class KovRepoAssoc;
class KovRepoClient;
class MRepoMemoryClient;

class CachedRepoServer : public Server {
 public:
  struct ClientRec {
    MBasicString clientId;
    long lastHeartbeat;  // seconds since 1970
    ClientRec* next;
    unsigned char reset;
  };
  struct CommitListenerRec {
    CommitListener* listener;  // not owned
    CommitListenerRec* next;
  };

  explicit CachedRepoServer(const MBasicString& instanceName);
  ~CachedRepoServer() override;

  // Server.
  void* getSecurityContext() const override { return m_securityContext; }
  void setSecurityContext(void* context) override { m_securityContext = context; }
  MBasicString getInstanceOwner() const override { return m_instanceOwner; }
  void setInstanceOwner(const MBasicString& owner) override { m_instanceOwner = owner; }
  int addClient(CommitListener& listener) override;
  void removeClient(CommitListener& listener) override;
  MBasicString getClientId(const MBasicString& user, int accessType) override;
  void dropClientId(const MBasicString& clientId, int accessType) override;
  void clientHeartbeat(const MBasicString& clientId) override;
  SkeletonInfo* fetchSkeleton() override;
  MList<Node*>* reserveDir(int parentId, const MList<MBasicString>& names, MList<PermissionInfo*>* permissions,
                           const MBasicString& clientId, void* statement) override;
  MList<Node*>* reserveObj(int parentId, const MList<MBasicString>& names, MList<PermissionInfo*>* permissions,
                           const MBasicString& clientId, void* statement) override;
  // A local client holds the whole instance: the name-based and missing-record requests
  // answer null and change nothing.
  MList<Node*>* reserveDirs(const MList<MGlobalName*>&, const MBasicString&, void*) override { return nullptr; }
  MList<Node*>* reserveObjs(const MList<MGlobalName*>&, const MBasicString&, void*) override { return nullptr; }
  MList<Node*>* lockNode(int id, unsigned char recursive, const MBasicString& clientId, void* statement,
                         unsigned char lockDirs, unsigned char lockRuleRecursively) override;
  void lockNodes(const MList<int>& ids, const MBasicString& clientId, void* statement) override;
  MList<int>* fetchRefIds(int* ids, int count, unsigned char recursive, unsigned char chaseRefs) override;
  MList<Node*>* fetchNodes(MList<int>& ids, unsigned char withData, void* statement) override;
  MList<Node*>* fetchNodes(const MList<MGlobalName*>&, unsigned char, unsigned char, void*) override {
    return nullptr;
  }
  MList<Node*>* fetchNode(const MGlobalName&, unsigned char, void*) override { return nullptr; }
  MList<Node*>* fetchNodeAndParents(MGlobalName&, int, void*) override { return nullptr; }
  MList<Node*>* fetchNodeAndParents(int, void*) override { return nullptr; }
  MList<MGlobalName>* fetchNodeNames(MList<int>&, void*) override { return nullptr; }
  MList<MGlobalName>* fetchIndividualNodeNames(MList<int>&, void*) override { return nullptr; }
  MList<Node*>* fetchMissingParents(MList<int>&, MList<int>&, void*) override { return nullptr; }
  MList<Node*>* fetchMissingChildren(int, MList<int>&, unsigned char, void*) override { return nullptr; }
  CommitInfo* commit(KovRepoCommitData& record, unsigned char holdLockOnNodes, void* statement) override;
  SkeletonInfo* rollback(const MBasicString& clientId, void* statement) override;
  MBasicString getInstanceName() const override { return m_instanceName; }
  void setInstanceName(const MBasicString& name) override { m_instanceName = name; }
  // Remote requests only: a local instance has no time-out, retries or waits.
  void setOperationTimeout(int) override {}
  int getOperationTimeout() override { return 0; }
  void setNumberOfOperationRetries(int) override {}
  int getNumberOfOperationRetries() override { return 0; }
  void setOpWaitCallback(RepoOpWaitCb*) override {}
  KovRepoInstanceInfo* getInstanceInfo() const override;
  int getCommitCnt() const override { return m_commitCount; }
  void setServerVersion(int) override {}
  int checkRootSecurity(const MBasicString& user, void* statement) override;
  void lockGlobalVar(const MBasicString& name, void* statement, const MBasicString& clientId) override;
  MList<GlobalVar>* getAllGlobalVarVals(const MBasicString& clientId) override;
  MList<MBasicString>* getAllGlobalVars(const MBasicString& clientId) override;
  MBasicString getGlobalVar(const MBasicString& name, const MBasicString& clientId) override;
  void removeGlobalVar(const MBasicString& name, void* statement, const MBasicString& clientId) override;
  void setGlobalVar(const MBasicString& name, const MBasicString& value, void* statement,
                    const MBasicString& clientId) override;

  // Prints the cache to standard output, or to out.
  virtual void list() const;
  virtual void list(std::ostream& out) const;
  // "{server <number>}".
  virtual MBasicString toString() const;
  // True when no client has uncommitted work; OperationFailedException otherwise. Fails
  // as well, with the validation's exception, when the instance lock is no longer ours.
  virtual bool deleteInstance();
  // Merges changed properties into the description; the five identity keys never change
  // and "requestSubjectPrefix" waits for maybeCommitShadowProperties.
  virtual void modifyInstance(const KovRepoInstanceInfo& changes);
  // 1 when the instance may be shut down: the lock is retaken under the owner
  // "*<owner>-shutdown*" and variable changes are refused; 0 while clients have
  // uncommitted work.
  virtual int prepareForShutdown();
  virtual void rollbackShutdown();
  // The locking step: newly locked records are appended to newlyLocked.
  virtual MList<Node*>* lockNode(int id, MList<Node*>* newlyLocked, unsigned char recursive,
                                 const MBasicString& clientId, void* statement, unsigned char lockDirs);
  // The persistent step of a commit: applies the record with commitCache, stores the
  // instance and answers the commit time.
  virtual long commitPersistentStore(KovRepoCommitData& record, unsigned char holdLockOnNodes) = 0;
  virtual void commitNotify(const KovRepoCommitData& record);
  // Admits a changing call: ClientResetException for an unknown, read-only or reset id.
  virtual void validateClientID(const MBasicString& clientId);
  virtual void initInstanceInfo(const KovRepoInstanceInfo& info);
  // Keeps and stores a new description; nothing here.
  virtual void setInstanceInfo(KovRepoInstanceInfo& info);
  virtual void setLockTimeout(int milliseconds) { m_lockTimeout = milliseconds; }
  virtual void maybeCommitShadowProperties();
  virtual void copyInstance(const CachedRepoServer* source, const KovRepoInstanceInfo& info);
  // Takes the instance lock for the current owner: mode 1 fails when another holds it,
  // 2 takes over a lock of the same owner, 3 removes a foreign lock. With a lock held,
  // a call under an owner other than the held record's locker rewrites the record.
  virtual void lockInstance(int mode) = 0;
  virtual void unlockInstance() = 0;
  virtual bool isClientAlive(const MBasicString& clientId) const;
  // Rolls back and resets every read-write client.
  virtual void rollbackAllClients();
  virtual long commitCache(KovRepoCommitData& record, unsigned char holdLockOnNodes);
  // When the instance lock is no longer ours, every read-write client is reset.
  virtual void checkInstanceLock();
  // Throws a repository exception when this process no longer holds the instance lock.
  virtual void validateInstanceLock() = 0;
  virtual ClientRec* findClient(const MBasicString& clientId);
  virtual ClientRec* findReadWriteClient(const MBasicString& clientId) const;

  bool stopInstance();
  const InstanceLockInfo* getInstanceLockInfo() const { return m_instanceLockInfo; }
  // Keeps a copy of info, or none for null.
  void setInstanceLockInfo(const InstanceLockInfo* info);
  void setCommitCnt(int count) { m_commitCount = count; }
  // The next id of a new directory or object; raises when the instance holds the last
  // one of that kind already.
  int nextDirId();
  int nextObjId();
  // Empties the cache and restarts the id counters; clients, listeners, variables and
  // the commit count stay.
  void clear();
  MList<Node*>* createNode(int parentId, const MList<MBasicString>& names, MList<PermissionInfo*>* permissions,
                           const MBasicString& clientId, void* statement, unsigned char directory);
  bool removeClientID(const MBasicString& clientId);
  bool removeReadOnlyClientID(const MBasicString& clientId);
  // For a locker that holds something another client needs: false while it is alive;
  // otherwise its work is rolled back, it is reset, and true.
  bool checkDead(const MBasicString& locker);
  void checkParentLocked(const Node* record, const MBasicString& clientId);
  void checkLock(const MList<Node*>* records, const MBasicString& clientId);
  void checkLock(const MList<int>* ids, const MBasicString& clientId);
  MList<Node*>* copyNodeList(const MList<Node*>& records) const;
  void cleanupCopiedNodes(MList<Node*>& copies) const;
  void commitGlobalVars(KovRepoCommitData& record, long time, MRepoNodeCache& cache);
  void setGlobalVars(MList<GlobalVar>* list);
  KovRepoAssoc* instanceInfoToAssoc(const KovRepoInstanceInfo& info) const;
  bool authorise(const Node* record, void* statement, const MBasicString& privilege);
  void addPermissions(const Node*, int, const MList<MBasicString>&, void*, MList<PermissionInfo*>*) {}
  void deletePermissionsByID(int) {}
  void renamePermissionsByID(int, const MBasicString&) {}
  bool isShuttingDown() const { return m_shuttingDown != 0; }
  MRepoNodeCache& getCache() { return m_cache; }

  // Fills a new, empty instance from its description: one object per scalar type
  // under SCALAR_LOCATION, created and committed through a temporary client as the user
  // "/Initializing", then the description and the name. OperationFailedException
  // "missing instance name" without a name; a failure after that passes on as a plain
  // RepoException, with the temporary client gone.
  virtual void createNewInstance(KovRepoInstanceInfo& info);
  // The type objects of all five tables through client, in table order.
  void populatePrimitiveDataTypes(KovRepoClient* client);
  // One type object per row (family, type name, Java class or empty); the row count.
  int populateFamilyDataTypes(KovRepoClient* client, const MBasicString (*table)[3], int rows);
  // OperationFailedException "invalid instance name <name>" for a name that is not one
  // plain file name: with '/' or NUL in it, or "." or "..".
  static void checkInstanceName(const MBasicString& name);

  static const MBasicString SCALAR_LOCATION;  // "/kovra/public/scalar/"
  static const int YXTYPES_LENGTH = 22;
  static const int COMTYPES_LENGTH = 14;
  static const int CORBATYPES_LENGTH = 15;
  static const int JAVATYPES_LENGTH = 9;
  static const int SQLTYPES_LENGTH = 15;
  static const MBasicString YXTYPES[YXTYPES_LENGTH][3];
  static const MBasicString COMTYPES[COMTYPES_LENGTH][3];
  static const MBasicString CORBATYPES[CORBATYPES_LENGTH][3];
  static const MBasicString JAVATYPES[JAVATYPES_LENGTH][3];
  static const MBasicString SQLTYPES[SQLTYPES_LENGTH][3];

  static const MBasicString INSTANCE_PROPERTY_SHADOW_PREFIX;
  static unsigned int serverIDGenerator;

 protected:
  // The wall clock in seconds, which liveness and commit times are judged by.
  virtual long currentTime() const;
  // How errors name where the instance is kept.
  virtual MBasicString storeName() const;
  // commitCache's last change to the cache: the committer's records that the commit
  // left uncommitted go, found by a pass over every record here.
  virtual void removeCommitterUncommitted(KovRepoCommitData& record);
  // The ids of the added and modified records of a commit record: besides the records
  // the committer held uncommitted before, the only ones a commit can leave so.
  static void appendMergedIds(KovRepoCommitData& record, std::vector<int>& ids);

  MRepoNodeCache m_cache;
  InstanceLockInfo* m_instanceLockInfo;
  MBasicString m_instanceOwner;
  unsigned char m_shuttingDown;
  KovRepoInstanceInfo* m_instanceInfo;
  unsigned char m_copyWithData;
  int m_commitCount;
  MBasicString m_instanceName;
  // Wider than an id, so that the one after the last is held rather than wrapped.
  long long m_nextDirId;
  long long m_nextObjId;
  int m_lockTimeout;
  CommitListenerRec* m_listeners;
  ClientRec* m_clients;
  void* m_securityContext;
  unsigned int m_serverId;
  ClientRec* m_readOnlyClients;

 private:
  CachedRepoServer(const CachedRepoServer&) = delete;
  CachedRepoServer& operator=(const CachedRepoServer&) = delete;

  // Uncommitted records removed, locks released, variable changes dropped.
  void dropWork(const MBasicString& clientId);
  // Every committed record, the highest id first; the cache's own records.
  MList<Node*>* committedRecords() const;
  // The instance lock must still be ours: otherwise every client is reset and the
  // validation's exception passes on.
  void requireInstanceLock();
  MGlobalName fullName(const Node* record) const;
  // Drops the id and registration of createNewInstance's client and deletes it, leaving
  // this server alive.
  void releaseTemporaryClient(MRepoMemoryClient* client);
};

#endif
