// The back-end of a repository client that reaches a repository server over HTTP(S).
// Every operation becomes one request document (HttpRepoRequests) that the request
// manager posts on a worker of its own; the calling thread waits for the reply with the
// operation time-out (240000 ms by default; a commit 4000 ms per added, modified or
// deleted entry when that is more) and the reply becomes the operation's result or the
// repository exception the server named (HttpRemote::getReply).
//
// Around that exchange the bridge keeps these things right:
//   - the commit count every document carries (-1 on the first document), which it
//     adopts when the server answers that the client is out of step: the client gets the
//     server's commit record and the document goes out again once, with the new count and
//     a new context (an out-of-step answer to getCommitCnt just answers the count);
//   - time-outs, which go out again with a new context up to the number of retries
//     (never a commit); time-outs and out-of-step answers share the one count;
//   - an expired authentication statement, renewed once for the registered client (op
//     39 with its user and password; a renewal that is itself answered as expired is not
//     renewed again), after which the document goes out once more with the new statement
//     (put into its header when it went without one);
//   - the requests for a client id, for the whole skeleton (as after missed commits) and
//     for the values of all global variables carry the registered client's statement
//     when it has one, so that a server that serves signed-in users only knows whom they
//     are for;
//   - commit records that heartbeat replies bring, handed to the client, oldest first, on
//     a notice thread of their own, each while that thread holds the client's lock.
//
// Threads: any number of threads may run operations; the manager's workers call result
// and error; the notice thread delivers records. The request-list lock guards the
// pending requests and is never held while waiting or while calling the manager; each
// pending request has its own lock for its reply. Destroying the bridge refuses new
// sends (they give no result), wakes every pending request (which then gives no result),
// stops the notice thread, and returns only once every operation has left the bridge
// and the manager has stopped its requests.
#ifndef REPO_HTTPBRIDGE_H
#define REPO_HTTPBRIDGE_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "repo/CommitNoticeThread.h"
#include "repo/HttpRepoRequests.h"
#include "repo/ResponseListener.h"
#include "repo/Server.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

class KovRepoCommitData;
class KovRepoVersion;
class MExtendedClient;
class RequestManager;

class HttpBridge : public Server, public ResponseListener {
 public:
  // One pending request: the reply or the error that came for its context.
  class Req {
   public:
    explicit Req(RequestManager& manager) : manager(manager) {}

    // Hands the document to the manager and waits for its answer: the reply text; empty
    // when the bridge is going away. RepoTimeoutException when nothing (or an empty
    // reply) came within the time-out, OperationFailedException with the manager's text
    // when the request failed.
    MBasicString send(const MBasicString& document, int context, int timeoutMs);
    // The callbacks' side: keeps the answer and wakes the waiting thread; false when the
    // request was already answered.
    bool answer(const MBasicString& reply, const MBasicString& error);
    // The bridge is going away: wakes the waiting thread without an answer.
    void abandon();

    std::atomic<int> context{0};  // 0 while no send is under way

   private:
    RequestManager& manager;
    std::mutex lock;
    std::condition_variable wake;
    MBasicString reply;  // guarded by lock
    MBasicString error;  // guarded by lock
    bool answered = false;
    bool alive = true;
  };

  // Hands commit records to the client it was made for (CommitNoticeThread); the nodes
  // the client's cache does not take are deleted with the record.
  class CommitNotifyThread : public CommitNoticeThread<KovRepoCommitData*> {
   public:
    explicit CommitNotifyThread(MExtendedClient* client) : CommitNoticeThread<KovRepoCommitData*>(client) {}
    ~CommitNotifyThread() override { finish(); }

   protected:
    void deliver(KovRepoCommitData* record, MExtendedClient* target) override;
    void discard(KovRepoCommitData* record) override;
  };

  // Makes the request manager of the bridge, the bridge its listener.
  typedef std::function<RequestManager*(ResponseListener*)> ManagerMaker;

  // transport "https" posts through an HttpsRequestManager to host and port, anything
  // else through an HttpRequestManager. The server name is not used.
  HttpBridge(const MBasicString& transport, const MBasicString& host, const MBasicString& port,
             const MBasicString& serverName, const MBasicString& instanceName);
  // HTTPS with the settings of HttpsRequestManager.
  HttpBridge(const MBasicString& host, const MBasicString& port, const MBasicString& serverName,
             const MBasicString& instanceName, const MBasicString& egdSocket, const MBasicString& identityFormat,
             const MBasicString& trustedCerts, const MBasicString& keyPassword, const MBasicString& identityFile,
             const MBasicString& keyType, const MBasicString& keyFile);
  // The URL form: HTTPS when the URL holds "https://".
  HttpBridge(const MBasicString& url, const MBasicString& serverName, const MBasicString& instanceName);
  // Over the manager that maker makes (owned); the transport is "http".
  HttpBridge(const MBasicString& instanceName, const ManagerMaker& maker);
  ~HttpBridge() override;

  // ---- Server ----
  void* getSecurityContext() const override { return nullptr; }
  void setSecurityContext(void*) override {}
  MBasicString getInstanceOwner() const override { return MBasicString(); }
  void setInstanceOwner(const MBasicString&) override {}
  // A repository client becomes the registered client; any other listener changes
  // nothing. Answers 0.
  int addClient(CommitListener& listener) override;
  // Forgets the client, also in the notice thread (which goes on running).
  void removeClient(CommitListener& listener) override;
  MBasicString getClientId(const MBasicString& user, int accessType) override;
  // Never raises a repository exception.
  void dropClientId(const MBasicString& clientId, int accessType) override;
  // Queues a commit record of the reply for the client; never raises a repository exception.
  void clientHeartbeat(const MBasicString& clientId) override;
  SkeletonInfo* fetchSkeleton() override;
  MList<Node*>* reserveDir(int parentId, const MList<MBasicString>& names, MList<PermissionInfo*>* permissions,
                           const MBasicString& clientId, void* statement) override;
  MList<Node*>* reserveObj(int parentId, const MList<MBasicString>& names, MList<PermissionInfo*>* permissions,
                           const MBasicString& clientId, void* statement) override;
  MList<Node*>* reserveDirs(const MList<MGlobalName*>& names, const MBasicString& clientId, void* statement) override;
  MList<Node*>* reserveObjs(const MList<MGlobalName*>& names, const MBasicString& clientId, void* statement) override;
  MList<Node*>* lockNode(int id, unsigned char recursive, const MBasicString& clientId, void* statement,
                         unsigned char lockDirs, unsigned char lockRuleRecursively) override;
  void lockNodes(const MList<int>& ids, const MBasicString& clientId, void* statement) override;
  MList<int>* fetchRefIds(int* ids, int count, unsigned char recursive, unsigned char chaseRefs) override;
  MList<Node*>* fetchNodes(MList<int>& ids, unsigned char withData, void* statement) override;
  MList<Node*>* fetchNodes(const MList<MGlobalName*>& names, unsigned char withData, unsigned char missingAsNull,
                           void* statement) override;
  MList<Node*>* fetchNode(const MGlobalName& name, unsigned char withData, void* statement) override;
  MList<Node*>* fetchNodeAndParents(MGlobalName& name, int missingLevels, void* statement) override;
  MList<Node*>* fetchNodeAndParents(int id, void* statement) override;
  MList<MGlobalName>* fetchNodeNames(MList<int>& ids, void* statement) override;
  MList<MGlobalName>* fetchIndividualNodeNames(MList<int>& ids, void* statement) override;
  MList<Node*>* fetchMissingParents(MList<int>& nodes, MList<int>& parents, void* statement) override;
  MList<Node*>* fetchMissingChildren(int parentId, MList<int>& ids, unsigned char withData, void* statement) override;
  // Null when the server gave no result. Never sent again after a time-out.
  CommitInfo* commit(KovRepoCommitData& record, unsigned char holdLockOnNodes, void* statement) override;
  SkeletonInfo* rollback(const MBasicString& clientId, void* statement) override;
  MBasicString getInstanceName() const override;
  // The name reported; documents keep the name the bridge was made with.
  void setInstanceName(const MBasicString& name) override;
  // A negative value restores 240000.
  void setOperationTimeout(int milliseconds) override;
  int getOperationTimeout() override { return operationTimeout; }
  // Negative values are ignored.
  void setNumberOfOperationRetries(int count) override;
  int getNumberOfOperationRetries() override { return retries; }
  // Kept; the bridge never calls it.
  void setOpWaitCallback(RepoOpWaitCb* callback) override { opWaitCallback = callback; }
  KovRepoInstanceInfo* getInstanceInfo() const override { return nullptr; }
  // Asks the server; the count answered is the one later documents carry.
  int getCommitCnt() const override;
  // Kept (KovRepoFactory::REMOTE_CLASS_322 marks the server); nothing reads it.
  void setServerVersion(int serverClass) override;
  // Sends the statement; 1 unless the server refused.
  int checkRootSecurity(const MBasicString& user, void* statement) override;
  void lockGlobalVar(const MBasicString& name, void* statement, const MBasicString& clientId) override;
  // Null when the server does not know the operation.
  MList<GlobalVar>* getAllGlobalVarVals(const MBasicString& clientId) override;
  MList<MBasicString>* getAllGlobalVars(const MBasicString& clientId) override;
  // Empty when the reply holds no variable.
  MBasicString getGlobalVar(const MBasicString& name, const MBasicString& clientId) override;
  void removeGlobalVar(const MBasicString& name, void* statement, const MBasicString& clientId) override;
  void setGlobalVar(const MBasicString& name, const MBasicString& value, void* statement,
                    const MBasicString& clientId) override;

  // ---- ResponseListener (the manager's workers) ----
  // Context -1 and contexts no longer pending are dropped.
  void result(const MBasicString& reply, int context) override;
  void error(const MBasicString& message, int context) override;

  // ---- the bridge's own ----
  MList<Node*>* checkExists(const MBasicString& name, const MBasicString& user);
  // Sends the resource only: true when the reply yields a result, so false whenever the
  // server raises no error.
  bool isAuthorized(const MBasicString& resource, void* statement);
  // The server's version (not owned); it chooses the renewal's password form.
  void setVersion(KovRepoVersion* version);
  // Seconds since 1970 of the last reply; 0 before the first.
  long getLastResponseTime() const { return lastResponseTime; }
  const MBasicString& getTransport() const { return transport; }
  int getServerClass() const { return serverClass; }
  // The time limit of a commit of this record.
  int commitTimeout(const KovRepoCommitData& record) const;

  // Sends with resends, adoption and renewal; the result (owned by the caller), or null.
  void* sendRequest(MBasicString document, int context, int timeoutMs, int op);
  // One send and the reply's result. A record the reply brings with an out-of-step
  // answer goes into `record`.
  void* sendWireRequest(const MBasicString& document, int context, int timeoutMs, int op,
                        std::unique_ptr<KovRepoCommitData>& record);

  static const int DEFAULT_OPERATION_TIMEOUT = 240000;  // milliseconds

 private:
  HttpBridge(const HttpBridge&) = delete;
  HttpBridge& operator=(const HttpBridge&) = delete;

  // Counts an operation in the bridge until it leaves; refused (entered() false) while
  // the bridge is going away.
  class Inside {
   public:
    explicit Inside(HttpBridge& bridge);
    ~Inside();
    bool entered() const { return in; }

   private:
    HttpBridge& bridge;
    bool in;
  };

  HttpBridge(const MBasicString& transport, const MBasicString& instanceName);
  int nextContext() { return contextCounter++; }
  // The document that build makes for the next context, sent with the operation
  // time-out (or the one given); the result.
  template <class Build>
  void* call(int op, Build build, int timeoutMs = -1);
  void* renew(MBasicString document, int timeoutMs, int op, std::unique_ptr<KovRepoCommitData>& record);
  // The client's copy of an adopted record; then the record's untaken nodes go.
  void notifyClient(std::unique_ptr<KovRepoCommitData>& record);
  MExtendedClient* currentClient();
  // The registered client's statement; none without a client or before it signed in.
  const kovSecStatement* clientStatement();
  void deliver(const MBasicString& reply, const MBasicString& error, int context);

  MBasicString transport;
  MBasicString host;
  MBasicString port;
  MBasicString url;
  mutable std::mutex nameLock;
  MBasicString instanceName;  // guarded by nameLock

  std::mutex builderLock;
  HttpRepoRequests requests;  // guarded by builderLock

  std::mutex requestLock;  // the request-list lock
  std::list<Req*> pending;
  int inside = 0;     // guarded by requestLock
  bool closing = false;  // guarded by requestLock
  std::condition_variable left;

  std::mutex threadLock;  // the client and the notice thread
  MExtendedClient* client = nullptr;
  CommitNotifyThread* commitThread = nullptr;

  std::atomic<int> operationTimeout{DEFAULT_OPERATION_TIMEOUT};
  std::atomic<int> retries{0};
  std::atomic<int> contextCounter{1};
  std::atomic<long> lastResponseTime{0};
  std::atomic<int> serverClass{0};
  std::atomic<RepoOpWaitCb*> opWaitCallback{nullptr};
  std::unique_ptr<RequestManager> manager;
};

#endif
