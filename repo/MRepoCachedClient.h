// The repository client over a back-end Server that keeps the instance's node skeleton
// in a node cache of its own handles. It loads the skeleton on first use and asks the
// back-end only for what is missing; changes live in the cache as the user's pending
// changes until commit or rollback; commits of other clients reach it through the
// back-end's commit notifications.
//
// Threads: every operation runs under the client's own re-entrant work lock, which node
// handles also hold through lock()/unlock(). A commit notification that a back-end
// delivers while another thread holds that lock is queued and applied by the holder
// before it lets go, so a notification never waits for the client and the client may
// call into the back-end while it holds its lock.
#ifndef REPO_MREPOCACHEDCLIENT_H
#define REPO_MREPOCACHEDCLIENT_H

#include "repo/CommitListener.h"
#include "repo/KovRepoEvent.h"
#include "repo/MExtendedClient.h"
#include "repo/MRepoNodeCache.h"

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class CommitInfo;
class InternalRepoClientsHouse;
class KovRepoInstanceInfo;
class MRepoDir;
class SkeletonInfo;

class MRepoCachedClient : public MExtendedClient, public CommitListener {
 public:
  // One pending rename: the node and its full path at its first rename since the last
  // commit or rollback.
  struct RenameRec {
    int id;
    MBasicString path;
  };
  // One node-listener registration.
  struct ListenerRec {
    KovRepoListener* listener;  // not owned
    MGlobalName name;
    unsigned char recursive;
    ListenerRec* next;
    // The registered name itself, its direct children, or with recursive its subtree.
    bool test(const MGlobalName& other) const;
    // Unlinks the registrations of the chain that match and hands them to retired: all of
    // them for the empty name and no listener; those of the listener (any name) for the
    // empty name; those of the name (any flag) for no listener; else those of listener,
    // name and flag. A delivery under way may still stand on a retired record, whose next
    // pointer still leads on. Whether any matched.
    static bool unlinkMatching(ListenerRec*& head, const MGlobalName& name, const KovRepoListener* listener,
                               unsigned char recursive, std::vector<ListenerRec*>& retired);
  };

  // Owns the back-end (may be null) and registers with it for commit notifications.
  explicit MRepoCachedClient(Server* server);
  MRepoCachedClient();
  ~MRepoCachedClient() override;

  static MRepoCachedClient* downCast(CommitListener* listener);
  static const MRepoCachedClient* downCast(const CommitListener* listener);

  // ---- KovRepoClient ----
  KovRepoDirNode* createDirectory(const MGlobalName& name) override;
  KovRepoDirNode* createDirectory(const MGlobalName& name, MList<PermissionInfo*>* permissions) override;
  KovRepoObjectNode* createObject(const MGlobalName& name, const KovRepoAssoc* data) override;
  KovRepoObjectNode* createObject(const MGlobalName& name, const KovRepoAssoc* data,
                                  MList<PermissionInfo*>* permissions) override;
  KovRepoNode* getNode(const MGlobalName& name, unsigned char withData, unsigned char recursive,
                       unsigned char withReferences, unsigned char lock) override;
  KovRepoObjectNode* getObjectData(const MGlobalName& name, unsigned char withReferences,
                                   KovRepoDataFactory* factory) override;
  KovRepoObjectNode* getObjectData(const MGlobalName& name, unsigned char withReferences, KovRepoDataFactory* factory,
                                   unsigned char substitute) override;
  void commit() override;
  void commit(unsigned char holdLockOnNodes) override;
  void rollback() override;
  void setUser(const MGlobalName& user) override;
  MGlobalName getUser() override;
  MBasicString getUserId() override;
  void setAuthStatement(void* statement) override;
  void* getAuthStatement() override;
  void setDefaultSubstitution(unsigned char on) override;
  void setGlobalVar(const MBasicString& name, const MBasicString& value) override;
  MBasicString getGlobalVar(const MBasicString& name) override;
  long getGlobalVarModTime(const MBasicString& name) override;
  MList<MBasicString>* getAllGlobalVars() override;
  bool getAllGlobalVarVals(MMap<MBasicString, MBasicString>& into) const override;
  void removeGlobalVar(const MBasicString& name) override;
  void setClientVar(const MBasicString& name, const MBasicString& value) override;
  MBasicString getClientVar(const MBasicString& name) override;
  MList<MBasicString>* getAllClientVars() override;
  bool getAllClientVarVals(MMap<MBasicString, MBasicString>& into) const override;
  void removeClientVar(const MBasicString& name) override;
  void setOpWaitCallback(RepoOpWaitCb* callback) override;
  void setOperationTimeout(int milliseconds) override;
  int getOperationTimeout() override;
  void setNumberOfOperationRetries(int count) override;
  int getNumberOfOperationRetries() override;
  void addCommitListener(KovRepoCommitListener& listener) override;
  void addListener(const MGlobalName& name, KovRepoListener* listener, unsigned char recursive) override;
  bool removeListener(const MGlobalName& name, const KovRepoListener* listener, unsigned char recursive) override;
  bool removeCommitListener(KovRepoCommitListener* listener) override;
  void listCacheChanges(unsigned char verbose) override;
  int getCommitNumber() override;
  KovRepoVersion getVersion() override;
  KovRepoInstanceInfo* getInstanceInfo() override;
  void setInstanceInfo(KovRepoInstanceInfo* info) override;
  MBasicString getClientId() override;
  bool isReadOnly() const override;
  void setReadWrite(const MBasicString& user, int usage) override;
  void setAccessType(int usage) override;
  bool isAuthorized(const MBasicString& tagName, const MBasicString& operation, void* statement) override;
  bool isLocalRef(const MGlobalName& name) override;
  MList<KovRepoDirNode*>* createDirectories(MList<MGlobalName*>& names) override;
  MList<KovRepoObjectNode*>* createObjects(MList<MGlobalName*>& names, MList<KovRepoAssoc*>& data) override;
  MList<KovRepoNode*>* getNodes(MList<MGlobalName*>& names, unsigned char withData, unsigned char flag) override;
  void lockNodes(MList<KovRepoNode*>& nodes) override;
  void checkRootSecurity() override;

  // ---- MExtendedClient ----
  KovRepoAssocValue* getDataValue(const Data& data, const MBasicString& key, unsigned char substitute) override;
  void setDataValue(Data& data, const MBasicString& key, const KovRepoAssocValue& value) override;
  MList<Node*>* lockNode(Node& node, unsigned char recursive) override;
  void nodeChanged(const MRepoNodeImpl& node) override;
  bool checkNodeData(Node& node) override;
  Data* assocToData(const KovRepoAssoc& assoc) override;
  KovRepoAssoc* dataToAssoc(const Data& data, unsigned char substitute) override;
  void startDataWalk(Node* node, KovRepoDataFactory* factory, unsigned char substitute) override;
  void renameNode(MRepoNodeImpl& node, const MGlobalName& newName) override;
  void deleteNode(MRepoNodeImpl& node) override;
  void updateNodes(MList<Node*>& nodes, unsigned char recursive, unsigned char withReferences,
                   unsigned char withData) override;
  MGlobalName idToGlobalName(MBasicString& instance, const Node* node) override;
  MList<KovRepoNode*>* getReferencingNodes(int id) const override;
  Server* getServer() const override { return server; }
  KovRepoNodeIter* getChildObjects(Node* node, unsigned char recursive, unsigned char withData) override;
  // From the back-end, on any thread: another client's commit (the own one is ignored).
  void commitNotify(KovRepoCommitData& data) override;
  void setPromotion(unsigned char on) override;
  // The work lock; trylock answers false, as it always has.
  void lock() override;
  bool trylock() override;
  void unlock() override;
  MList<MGlobalName>* validateReferences(Node* node) override;
  void setIsInternalClient(unsigned char on) override;
  void setInstanceURL(const MBasicString& text) override;
  void setTranportString(const MBasicString& text) override;
  MBasicString getTransportString() override;

  // ---- the client's own ----
  virtual void listCache(unsigned char verbose);
  virtual void dataWalk(const Data* data, KovRepoDataFactory* factory, const MBasicString& instance,
                        unsigned char substitute);
  // The path components of name below ancestor (all of them for null); a new list.
  virtual MList<MBasicString>* formChildName(Node* ancestor, const MGlobalName& name);
  // Plain records replaced in place by handles of this client (and deleted).
  virtual MList<Node*>& wrapNodes(MList<Node*>& records);
  virtual Node* wrapNode(Node* record);
  virtual KovRepoAssocValue* getDataValue(const Data& data, const MBasicString& key);
  virtual void updateNode(Node& node, unsigned char recursive, unsigned char withReferences, unsigned char withData);
  virtual KovRepoNodeIter* getChildNodes(const Node& node, unsigned char recursive);
  virtual void notifyListeners(const KovRepoEvent& event);
  const char* getClassName() const override;
  bool instanceOf(const char* className) const override;
  virtual bool isAuthorized(const MBasicString& tagName, const MBasicString& operation);
  virtual void assocToData(const KovRepoAssoc& assoc, Data* into);
  virtual void tryToHoldLockOnNodes(KovRepoCommitData& data);
  virtual CommitInfo* commit(KovRepoCommitData& data, unsigned char holdLockOnNodes);
  virtual SkeletonInfo* rollbackChanges();
  virtual void dropClientId();
  virtual SkeletonInfo* fetchSkeleton();
  virtual MList<Node*>* reserveDir(int parentId, const MList<MBasicString>& names,
                                   MList<PermissionInfo*>* permissions);
  virtual MList<Node*>* reserveObj(int parentId, const MList<MBasicString>& names,
                                   MList<PermissionInfo*>* permissions);
  virtual MList<int>* fetchRefIds(int* ids, int count, unsigned char recursive, unsigned char withReferences);
  virtual MList<Node*>* fetchNodes(MList<int>& ids, unsigned char withData);
  virtual void localCommitNotify(KovRepoCommitData& data, const CommitInfo& info);
  virtual MList<MGlobalName>* fixupCommitDataForRollback(KovRepoCommitData& data);
  virtual void fillSkeleton();
  virtual void deliverNotifications(MList<KovRepoEvent*>& events, unsigned char local, unsigned char commit);
  // The deepest cached ancestor of a name that may be created, or null.
  virtual Node* checkExists(const MGlobalName& name);
  virtual void collectUncachedReferences(MList<int>& ids, const Data* data);
  virtual void collectUncachedReferencesRecursively(MList<Node*>& into, Node* node, unsigned char top);
  // Puts the records a fetch answered into the cache as this client's handles. On the
  // way out, by return or exception, each entry of the list is null, a record the cache
  // holds, or a record that is not in the cache and is the caller's to delete.
  virtual void mergeFetched(MList<Node*>& records, unsigned char withData);

  // With recursive a new list of the node and its cached descendants, else null.
  MList<Node*>* lockNode(Node& node, unsigned char recursive, unsigned char lockDirs);
  // Refuses read-only clients, loads an empty cache and takes a client id.
  void updateInit();
  void handleClientReset();
  int localRollback(SkeletonInfo* skeleton);
  void localRollbackNotify(KovRepoCommitData& data, MList<MGlobalName>& addedNames);
  // The depth of a name that may be created.
  int checkName(const MGlobalName& name);
  // Deletes the records of the list that the cache did not take.
  static void deleteUncached(MList<Node*>& records);

  static const char* const s_pcClassName;

 protected:
  Server* server;
  MBasicString userId;
  MRepoNodeCache cache;
  int commitNumber;
  unsigned char wrapWithData;
  MRepoDir* rootDir;
  ListenerRec* listeners;
  MList<KovRepoCommitListener*> commitListeners;
  unsigned char hasClientId;
  MGlobalName userName;
  void* authStatement;
  unsigned char localInstance;
  KovRepoInstanceInfo* instanceInfo;
  int accessType;
  MBasicString instanceURL;
  MBasicString transportString;
  MList<RenameRec> renames;
  // The clients this one opened to follow references into other instances.
  InternalRepoClientsHouse* internalClients;

  // The text naming this client's instance to the outside.
  MBasicString instanceText() const;
  // Applies the queued notices of commits up to version before a back-end answer that
  // already counts them is taken: afterwards they would look stale and be dropped unheard.
  // covered: the cache already shows their outcome, so only their events are raised.
  void applyQueued(int version, bool covered);
  // Takes the work lock when no other thread holds it.
  bool tryAcquire();

 private:
  MRepoCachedClient(const MRepoCachedClient&) = delete;
  MRepoCachedClient& operator=(const MRepoCachedClient&) = delete;

  void construct();
  // Asks the back-end what the ids lead to and fetches the records of it that the cache
  // lacks (their data with withData), which are then merged.
  void fetchMissing(int* ids, int count, unsigned char recursive, unsigned char withReferences,
                    unsigned char withData);
  // A new handle of this client over a copy of record.
  Node* newHandle(const Node& record);
  Node* cachedOrRoot(const MGlobalName& name);
  // The name of an event user: the instance and a client id.
  MGlobalName eventUser(const MBasicString& user) const;
  MGlobalName nameOf(const Node* record);
  bool hasListeners() const { return listeners != nullptr || !commitListeners.empty(); }
  MList<Node*>* createNode(const MGlobalName& name, const KovRepoAssoc* data, MList<PermissionInfo*>* permissions,
                           bool directory);
  // Merges fetched records, dropping the cached nodes that committed records no longer
  // include; keep names ids that stay whatever the back-end says.
  void dropMissing(const MList<Node*>& committed, const MList<int>& keep);
  void applyCommit(KovRepoCommitData& data, bool covered);
  // The record's deleted ids that are cached, with their full names when asked.
  void collectDeletions(const KovRepoCommitData& data, MList<int>& ids, MList<MGlobalName>& names, bool withNames);
  // The stored form of a reference; noNameMessage refuses a reference without a name.
  KovRepoData* storedReference(const MGlobalName* name, const char* noNameMessage, bool alwaysLookUp);

  // ---- serialisation with back-end notifications ----
  class Work {
   public:
    explicit Work(const MRepoCachedClient& client) : client(const_cast<MRepoCachedClient&>(client)) {
      this->client.acquire();
    }
    ~Work() { client.release(); }

   private:
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;
    MRepoCachedClient& client;
  };
  void acquire();
  void release();
  // Applies every queued notification; the work lock is held.
  void drainNotifications();

  std::vector<ListenerRec*> retiredListeners;

  std::mutex workMutex;
  std::atomic<std::thread::id> workOwner;
  int workDepth;
  std::mutex queueMutex;
  std::deque<std::unique_ptr<KovRepoCommitData>> queued;
  // The length of queued, written under queueMutex, so that the holder of the work lock
  // finds an empty queue without taking the mutex on every release.
  std::atomic<size_t> queuedCount;
  bool draining;
};

#endif
