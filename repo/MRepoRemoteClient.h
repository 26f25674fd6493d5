// The repository client for repository servers of release 3.2 and later on the bus.
// It keeps a sparse node cache filled on demand: a read asks the server only for what
// the cache lacks, in as few requests as it can (one for every missing prefix of a
// name, one for every id a load needs and one for their records, one for all names of
// getNodes, one for the unknown children of a directory, with their data when a
// directory is read whole, after which it is complete). Once it holds a client id it
// tells the server every interval that it is alive. The bus bridge it makes is its own.
//
// Changes are pending until commit: the first change takes a client id (update mode),
// under which the server holds the client's reservations and locks; the node cache marks
// what the client added, changed and deleted, and commit sends all of it in one record
// or rollback drops it. When the server has forgotten the client id, a change restores
// the pending transaction under a new id and runs again, at most RETRY_TIMES times.
//
// Threads: the by-name reads run under the client mutex (recursive; the node handles
// hold it through lock()/unlock()); the cache guards itself. The heartbeat runs on a
// thread of its own, which destroy() stops and waits for.
#ifndef REPO_MREPOREMOTECLIENT_H
#define REPO_MREPOREMOTECLIENT_H

#include "repo/CommitListener.h"
#include "repo/MBaseRepoClient.h"
#include "repo/SparseNodeCache.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

class ClientResetException;
class CommitInfo;
class MAssociativeData;
class SkeletonInfo;
class GlobalVar;
class KovRepoVersion;
class MRepoDir;
class NvkQvRequestReplySession;
class HttpBridge;
class ServerBridge;

class MRepoRemoteClient : public MBaseRepoClient, public CommitListener {
 public:
  // Sends the client's heartbeat every interval (whole seconds, at least one) plus one
  // second, the first one that long after start; a failed send waits for the next turn.
  class HeartbeatThread {
   public:
    HeartbeatThread(Server* server, const MBasicString& clientId, int intervalMs);
    // Stops the thread and waits until it has left.
    ~HeartbeatThread();
    void start();
    // Wakes the thread and waits until it has left; afterwards nothing reaches the server.
    void stop();
    int getIntervalSecs() const { return m_intervalSecs; }
    // The id the next heartbeat names; a client reset that obtained a new id sets it, so
    // the server hears of the id the client now works under.
    MBasicString getClientId() const;
    void setClientId(const MBasicString& clientId);

   private:
    HeartbeatThread(const HeartbeatThread&) = delete;
    HeartbeatThread& operator=(const HeartbeatThread&) = delete;
    void run();

    std::thread m_thread;
    std::mutex m_mutex;  // guards m_server and the wake-up
    std::condition_variable m_wake;
    Server* m_server;
    // Its own lock: a new id is set without waiting for a heartbeat under way.
    mutable std::mutex m_idMutex;
    MBasicString m_clientId;
    int m_intervalSecs;
    std::atomic<bool> m_running;
  };

  // Servers from 3.2 to before 4: the instance's variables come from the caller (the
  // list stays the caller's). The bridge takes a reference on the session. The version
  // (may be null) is the client's from the start, also when construction fails.
  MRepoRemoteClient(const MBasicString& requestSubjectPrefix, NvkQvRequestReplySession* session,
                    const MBasicString& serverName, const MBasicString& instanceName, KovRepoVersion* version,
                    const MList<GlobalVar>* variables);
  // Servers of release 4 and later, whose heartbeat interval (milliseconds) the bridge keeps.
  MRepoRemoteClient(const MBasicString& requestSubjectPrefix, NvkQvRequestReplySession* session,
                    const MBasicString& serverName, const MBasicString& instanceName, KovRepoVersion* version,
                    int heartbeatInterval);
  // Servers over HTTP(S) by host and port: transport "https" (exactly) makes an HTTPS
  // bridge with the seven settings, anything else a plain HTTP one. Cached nodes are not
  // refreshed by time (the interval is not used by this form).
  MRepoRemoteClient(const MBasicString& serverName, const MBasicString& instanceName, KovRepoVersion* version,
                    const MBasicString& transport, const MBasicString& host, const MBasicString& port,
                    const MBasicString& egdSocket, const MBasicString& identityFormat,
                    const MBasicString& trustedCerts, const MBasicString& keyPassword,
                    const MBasicString& identityFile, const MBasicString& keyType, const MBasicString& keyFile,
                    int cacheExpirationInterval);
  // Servers over HTTP(S) by URL; a read that misses the cache first refreshes the commit
  // count when the server has been silent for longer than the interval (milliseconds).
  MRepoRemoteClient(const MBasicString& serverName, const MBasicString& instanceName, KovRepoVersion* version,
                    const MBasicString& transport, const MBasicString& url, int cacheExpirationInterval);
  ~MRepoRemoteClient() override;

  // Opens a bus session of its own and sets the client up on it; RepoException "Failed
  // to initialize Qv" when the session cannot be opened.
  void init(const MBasicString& requestSubjectPrefix, const MBasicString& daemon, const MBasicString& host, int port,
            const MBasicString& service, const MBasicString& network, const MBasicString& serverName,
            const MBasicString& instanceName);
  // The daemon init() uses: the given one, else "tcp:" [host ":"] port, where port 0
  // means 7500 and this host's own name or loopback address means no host.
  static MBasicString daemonText(const MBasicString& daemon, const MBasicString& host, int port);
  // Stops the heartbeat, gives the client id back, unregisters and deletes the bridge
  // and the cache. Runs once; the destructor calls it.
  virtual void destroy();

  static MRepoRemoteClient* downCast(CommitListener* listener);
  static const MRepoRemoteClient* downCast(const CommitListener* listener);
  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* className) const override;

  // ---- KovRepoClient: reading ----
  KovRepoNode* getNode(const MGlobalName& name, unsigned char withData, unsigned char recursive,
                       unsigned char chaseRefs, unsigned char lock) override;
  KovRepoObjectNode* getObjectData(const MGlobalName& name, unsigned char chaseRefs,
                                   KovRepoDataFactory* factory) override;
  KovRepoObjectNode* getObjectData(const MGlobalName& name, unsigned char chaseRefs, KovRepoDataFactory* factory,
                                   unsigned char substitute) override;
  // One entry per name; the nodes stay the client's. Null when the server answered nothing.
  MList<KovRepoNode*>* getNodes(MList<MGlobalName*>& names, unsigned char withData,
                                unsigned char missingAsNull) override;
  int getCommitNumber() override;
  // Notices up to the commit applied last are never applied again (doChecks).
  bool isStaleNotice(int version) const override { return version <= m_commitNumber; }
  MBasicString getClientId() override;
  bool isAuthorized(const MBasicString& tagName, const MBasicString& operation, void* statement) override;
  void listCacheChanges(unsigned char verbose) override;

  // ---- KovRepoClient: variables ----
  MBasicString getGlobalVar(const MBasicString& name) override;
  long getGlobalVarModTime(const MBasicString& name) override;
  MList<MBasicString>* getAllGlobalVars() override;
  bool getAllGlobalVarVals(MMap<MBasicString, MBasicString>& into) const override;
  void setClientVar(const MBasicString& name, const MBasicString& value) override;
  MBasicString getClientVar(const MBasicString& name) override;
  MList<MBasicString>* getAllClientVars() override;
  bool getAllClientVarVals(MMap<MBasicString, MBasicString>& into) const override;
  void removeClientVar(const MBasicString& name) override;

  // ---- KovRepoClient and MExtendedClient: changes ----
  KovRepoDirNode* createDirectory(const MGlobalName& name) override;
  KovRepoDirNode* createDirectory(const MGlobalName& name, MList<PermissionInfo*>* permissions) override;
  KovRepoObjectNode* createObject(const MGlobalName& name, const KovRepoAssoc* data) override;
  KovRepoObjectNode* createObject(const MGlobalName& name, const KovRepoAssoc* data,
                                  MList<PermissionInfo*>* permissions) override;
  MList<KovRepoDirNode*>* createDirectories(MList<MGlobalName*>& names) override;
  MList<KovRepoObjectNode*>* createObjects(MList<MGlobalName*>& names, MList<KovRepoAssoc*>& data) override;
  void commit() override;
  void commit(unsigned char holdLockOnNodes) override;
  using MBaseRepoClient::commit;
  void rollback() override;
  void setGlobalVar(const MBasicString& name, const MBasicString& value) override;
  void removeGlobalVar(const MBasicString& name) override;
  void lockNodes(MList<KovRepoNode*>& nodes) override;
  void setDataValue(Data& data, const MBasicString& key, const KovRepoAssocValue& value) override;
  MList<Node*>* lockNode(Node& node, unsigned char recursive) override;
  Data* assocToData(const KovRepoAssoc& assoc) override;
  void renameNode(MRepoNodeImpl& node, const MGlobalName& newName) override;
  void deleteNode(MRepoNodeImpl& node) override;

  // ---- the forms with an attempt count: 0 on the first run, one more on each run after a
  // client reset ----
  KovRepoDirNode* createDirectory(const MGlobalName& name, MList<PermissionInfo*>* permissions, int attempt);
  // Null when the server answered nothing; otherwise a new list, the caller's.
  MList<KovRepoDirNode*>* createDirectories(MList<MGlobalName*>& names, int attempt);
  KovRepoObjectNode* createObject(const MGlobalName& name, const KovRepoAssoc* data,
                                  MList<PermissionInfo*>* permissions, int attempt);
  MList<KovRepoObjectNode*>* createObjects(MList<MGlobalName*>& names, MList<KovRepoAssoc*>& data, int attempt);
  // With holdLockOnNodes the committed nodes stay locked by this client.
  void commit(int attempt, unsigned char holdLockOnNodes);
  // Gives the node a new name, under a new parent when the name says so; pending until
  // commit. The caller holds the client mutex.
  void renameNode(MRepoNodeImpl& node, const MGlobalName& newName, int attempt);
  void setDataValue(Data& data, const MBasicString& key, const KovRepoAssocValue& value, int attempt);
  // Only checks that every reference inside the value exists.
  void handleNestedAssocs(const KovRepoAssocValue& value, int attempt);
  virtual MList<Node*>* lockNode(Node& node, unsigned char recursive, unsigned char lockDirs);
  // With recursive the server's list of the records locked (the caller's), else null.
  virtual MList<Node*>* lockNode(Node& node, unsigned char recursive, unsigned char lockDirs,
                                 unsigned char lockRuleRecursively);
  // Servers up to 4.2.2 release the locks of a commit: the client takes them again.
  virtual void tryToHoldLockOnNodes(KovRepoCommitData& record);
  // The server's answer to a rollback applied to the cache (null: nothing to merge).
  void localRollback(SkeletonInfo* answer);
  // Tells the listeners what a rollback undid; added holds the added nodes' names.
  void localRollbackNotify(KovRepoCommitData& record, MList<MGlobalName>& added);
  // Opens update mode; NotAllowedException for a read-only client.
  void updateInit();
  // Appends the converted pairs to data; names the cache cannot resolve are listed with
  // the pairs that wait for their ids (the names are the association's own).
  void resolveRefs(const KovRepoAssoc& assoc, Data* data, MList<MGlobalName*>& unresolved,
                   MList<MAssociativeData*>& placeholders);

  // ---- MExtendedClient ----
  KovRepoAssocValue* getDataValue(const Data& data, const MBasicString& key, unsigned char substitute) override;
  bool checkNodeData(Node& node) override;
  KovRepoAssoc* dataToAssoc(const Data& data, unsigned char substitute) override;
  void startDataWalk(Node* node, KovRepoDataFactory* factory, unsigned char substitute) override;
  void updateNodes(MList<Node*>& nodes, unsigned char recursive, unsigned char chaseRefs,
                   unsigned char withData) override;
  MGlobalName idToGlobalName(MBasicString& instance, const Node* node) override;
  MList<KovRepoNode*>* getReferencingNodes(int id) const override;
  Server* getServer() const override { return m_server; }
  KovRepoNodeIter* getChildObjects(Node* node, unsigned char recursive, unsigned char withData) override;
  // Applies another client's commit to the cache and tells the listeners: deletions (the
  // last first), renames (the last first), additions, modifications of held nodes, of
  // nodes not held, removed then set variables. On the bus only the next commit number
  // is applied; an older one is ignored and a later one refreshes the whole cache. The
  // records the cache takes become its own; the caller deletes the rest.
  void commitNotify(KovRepoCommitData& data) override;
  void lock() override { NvkBasicMutex::lock(m_mutex); }
  bool trylock() override { return NvkBasicMutex::trylock(m_mutex) != 0; }
  void unlock() override { NvkBasicMutex::unlock(m_mutex); }
  MList<MGlobalName>* validateReferences(Node* node) override;
  const char* getPassword() override { return m_password; }

  // ---- the client's own ----
  void notifyListeners(const KovRepoEvent& event) override;
  // Null is ignored.
  void setPassword(const char* password);
  // Does nothing when the heartbeat runs already.
  void startHeartbeat();
  HeartbeatThread* getHeartbeat() const { return m_heartbeat; }
  // The node under which name may be created (null when nothing on its path is cached).
  Node* checkExists(const MGlobalName& name);
  // The components of name below parent (all of them without one); a new list.
  virtual MList<MBasicString>* formChildName(const Node* parent, const MGlobalName& name);
  virtual KovRepoNodeIter* getChildNodes(const Node& dir, unsigned char recursive, unsigned char withData);
  virtual KovRepoAssoc* dataToAssoc(const Data& data);
  virtual KovRepoAssoc* dataToAssoc(const Data& data, const MBasicString& instance);
  virtual KovRepoAssoc* dataToAssoc(const Data& data, const MBasicString& instance, unsigned char substitute);
  virtual void updateNode(Node& node, unsigned char recursive, unsigned char chaseRefs, unsigned char withData);
  virtual void collectUncachedReferences(MList<int>& ids, const Data* data);
  virtual void collectUncachedReferencesRecursively(MList<Node*>& bad, Node* node, unsigned char top);
  void dataWalk(const Data* data, KovRepoDataFactory* factory, const MBasicString& instance,
                unsigned char substitute);
  // The record with that id, fetched with its missing ancestors; null when the server has none.
  Node* getNode(int id);
  void updateNodes(MList<Node*>& nodes, unsigned char recursive, unsigned char chaseRefs, unsigned char withData,
                   int attempt);
  MList<Node*>& wrapNodes(MList<Node*>& records);
  // The children the server holds of a directory beyond known; on the bus read straight
  // into this client's node handles.
  MList<Node*>* fetchChildren(int parentId, MList<int>& known, unsigned char withData);
  // Reorders the records parents first (Sort::nodeIdComparator); null entries go.
  static void sortParentsFirst(MList<Node*>& records);
  Node* wrapNode(Node* record);
  static void deleteUncached(MList<Node*>& records);
  // Keeps the first record of each id; later ones are deleted and their entries nulled.
  static void removeDuplicates(MList<Node*>* records);

  // Asks a bus server for an operation that servers before 3.2 do not know.
  void verifyIs32();
  // Rebuilds the client's view from nothing: commit count, an empty cache with its
  // root, the server's variables, and with takeClientId a new client id.
  void resync(unsigned char takeClientId);
  // The same on the bus with the lookup of names (by fetchNodes) sent behind its requests:
  // answer takes the records the lookup gives, failure what it raised. Where the rebuild
  // asks without the bus, answer and failure stay empty.
  void resync(unsigned char takeClientId, const MList<MGlobalName*>* names, MList<Node*>*& answer,
              std::exception_ptr& failure);
  // The commit-number test of a notice on the bus, under the client mutex: true when the
  // notice has been dealt with, false when commitNotify is to apply it.
  unsigned char doChecks(KovRepoCommitData& record);
  // The four phases of another client's commit applied to the cache, under the client
  // mutex: deleted, renamed, added and modified nodes.
  struct Notice;
  void applyDeleted(Notice& notice);
  void applyRenamed(Notice& notice);
  void applyAdded(Notice& notice);
  void applyModified(Notice& notice);
  // The result of this client's own commit applied to the cache; the commit listeners
  // hear of it as a local commit. Under the client mutex held by the caller.
  void localCommitNotify(KovRepoCommitData& record, const CommitInfo& result, unsigned char keepObjectLocks);
  // Puts the renames back in the record, the last first; the names of the added nodes
  // (a new list, the caller's).
  MList<MGlobalName>* fixupCommitDataForRollback(KovRepoCommitData& record);
  // The cached node and every cached node below it leave the cache for good.
  void removeNodeRecursively(SparseNodeCache* cache, Node* node);
  // Merges the server's skeleton into the cache, dropping the data of held nodes;
  // OperationFailedException "client is not able to resync with server" without one.
  void resyncCache();
  // Merges records of other clients' commits (handles already) into the cache, dropping
  // the data of held nodes; a node this client has deleted or holds locked is left as it is.
  void mergeCommitted(MList<Node*>& records);
  // Whether the operation that met a client reset may run again.
  unsigned char attemptClientReset();
  void handleClientReset();

  static const char* const s_pcClassName;
  static const MBasicString c_empty;
  static const int INVALID_ID = 0x7fffffff;
  static const int RETRY_TIMES = 3;

 protected:
  HeartbeatThread* m_heartbeat;
  SparseNodeCache* m_cache;
  MRepoDir* m_root;
  // Atomic: getCommitNumber reads it without the client mutex while the notice thread
  // applies commits.
  std::atomic<int> m_commitNumber;
  unsigned char m_serverHasGlobalVars;
  KovRepoVersion* m_serverVersion;
  char* m_password;
  MBasicString m_transport;
  int m_cacheExpiration;

 private:
  // Set while the instance's variables wait for the client to sign in;
  // read without the client mutex by the read paths' quick test.
  std::atomic<bool> m_variablesDeferred{false};
  // Set with it when the server refused the commit count to the client being made too;
  // under the client mutex once the client is made.
  bool m_countDeferred = false;
  // The id whose pending work a reset is restoring, from before the client gives it up
  // until the restore ends (written and read under the client mutex): notices applied in
  // that time leave the nodes locked under it as they are, for the restore to check.
  MBasicString m_restoringId;
  MRepoRemoteClient(const MRepoRemoteClient&) = delete;
  MRepoRemoteClient& operator=(const MRepoRemoteClient&) = delete;

  MRepoRemoteClient(KovRepoVersion* version, unsigned char serverHasGlobalVars);
  void makeCache();
  // Starts the heartbeat naming clientId, or has the running one name it from now on.
  void startHeartbeat(const MBasicString& clientId);
  // Registers with the bridge just made and takes the server's state.
  void attach(ServerBridge* bridge, const MBasicString& instanceName, const MList<GlobalVar>* variables,
              bool variablesFromServer);
  void attach(HttpBridge* bridge, const MBasicString& instanceName);
  void attachServer(Server* bridge, const MBasicString& instanceName, const MList<GlobalVar>* variables,
                    bool variablesFromServer);
  // Over HTTP(S): the commit count asked again when the server has been silent for longer
  // than m_cacheExpiration seconds; a failure leaves it as it was.
  void refreshOverHttp();
  // The name this client's nodes carry outside.
  MBasicString instanceText() const;
  // Runs the cache-rebuild test under the client mutex.
  void resyncIfNeeded();
  // Over HTTP(S), and on the bus when the server refused them to the client being made,
  // the variables are read once the client has signed in (a server that serves signed-in
  // users only refuses them to a client still being made): by the first client id, else
  // by the first read that needs them. Raises what the server
  // answered; the variables are then asked for again next time.
  void loadDeferredVariables();
  void childNodeHelper(MList<Node*>& out, const Node* dir, unsigned char recursive, unsigned char withData);
  // A directory not yet complete, with the children it lacks (with data when asked) in one
  // request; then complete, and its subdirectories are appended to directories. False,
  // with nothing asked, for any other node or when the server answered nothing.
  bool readChildren(Node& node, unsigned char withData, MList<Node*>& directories);
  // The nodes (and with recursive their subtrees, with chaseRefs what they refer to) by
  // the ids the server names, then the records among them not cached; with recursive the
  // directories among the nodes and below them are complete afterwards.
  void updateByIds(MList<Node*>& nodes, unsigned char recursive, unsigned char chaseRefs, unsigned char withData,
                   int attempt);
  // The directory and every directory below it in the cache.
  static void markComplete(Node* node);
  Node* fetchByName(const MGlobalName& name);
  // With the answer of a lookup sent ahead for the names asked: taken in place of a new
  // lookup when those are the names this one would ask for.
  Node* fetchByName(const MGlobalName& name, const MList<MGlobalName*>* askedAhead, MList<Node*>*& answerAhead,
                    std::exception_ptr& failureAhead);
  // A stored value as one value; null for an id that leads nowhere. Names are made in
  // instance, or, without one, in this client's (asked only for a value that needs it).
  KovRepoAssocValue* valueOf(const KovRepoData* value, const MBasicString* instance, unsigned char substitute);
  // After a ClientResetException: returns when the operation is to run again; otherwise
  // raises (a failed reset rebuilds the client first).
  void retryAfterReset(const ClientResetException& reset, int attempt);
  // The reservation of a new name: the nearest cached directory above it (parent), the
  // server's records (the caller's), their parent read into the cache.
  MList<Node*>* reserveNew(const MGlobalName& name, bool directory, MList<PermissionInfo*>* permissions,
                           Node*& parent);
  void refreshParent(const MList<Node*>* reply, const Node* parent);
  // A reservation's records wrapped and cached, the last first; the same order returned.
  MList<Node*> cacheLastFirst(MList<Node*>* reply);
  // Kind-0 events for the nodes the cache took, in the given order.
  void tellAdded(const MList<Node*>& nodes);
  // Nothing of another instance may be created here.
  void refuseRemote(const MGlobalName& name);
  // A reference into another instance must lead to a node, unless its instance is still
  // to be substituted.
  void checkRemoteRef(const MGlobalName& name);
  // A reference of this instance read by name, run again after each client reset that
  // could be mended; NodeRefNotFoundException when it cannot be read.
  KovRepoNode* readReference(const MGlobalName& name, int attempt);
  // Step 6 of attemptClientReset: whether the pending transaction of oldId could be
  // restored under the client id now held. Holds the cache mutex and the pool's batch
  // lock except around its server requests, across which it keeps no cached record.
  bool restorePending(KovRepoCommitData*& record, const MBasicString& oldId, bool changed);
  void localRollbackNotify(KovRepoCommitData& record, MList<MGlobalName>& added, const MList<int>& modified);
  static void setLocker(Node& node, const MBasicString& holder);
  // Reads the data of the objects that lack it into the cached records (one request).
  void loadMissingData(MList<Node*>& nodes);
  // NodeLockedException when another client changed the variable and has not committed.
  void checkVariableHolder(const GlobalVar& variable) const;

  bool m_destroyed;
};

#endif
