// The back-end of a repository client that reaches a repository server over the bus.
// Every operation becomes one request of the repository protocol (repo/Remote.h) on the
// instance's request subjects:
//
//   base       prefix + "." [+ server name + "."] + instance name
//   read-write base + ".request"         changes, locks, client ids, renewals
//   read-only  base + ".RO.request"      reads, once setServerVersion(3) asked for it
//   heartbeat  base + ".heartbeat." + client id   (client heartbeats, no reply)
//
// and comes back as the records the operation promises, or as the repository exception
// the server named. Requests are numbered by a per-bridge context (first 1; every send,
// resend and renewal takes a new one), wait at most the operation time-out (240000 ms by
// default; a commit 4000 ms per added, modified or deleted node when that is more), go
// out again after a time-out up to the number of retries (never a commit), and, when
// the server answers that the statement has expired, get a new statement from the server
// (op 39) for the registered client and go out once more.
//
// Besides replies the bridge hears the instance's commit notices (base + ".commit.notify")
// and, when made with a heartbeat interval, the servers' heartbeats
// ("com.kovra.repo.serverHeartbeat.>"). Commit notices go, oldest first, to the registered
// client on a notification thread of their own, each while that thread holds the client's
// lock. A watcher thread reads the heartbeats once per interval, keeps the requests that a
// live server works on fresh and wakes a started request whose server has said nothing of
// it for more than two intervals (it then fails with RepoTimeoutException), or every
// started request once the wait callback answers false.
//
// Threads: any number of threads may run operations. Replies, start notices, commit notices
// and heartbeats arrive on the session's dispatcher thread (onMsg), which hands each reply
// to the request waiting for its context. The request list and the records in it are guarded by the request-list
// mutex, which is never held while a request waits. Destroying the bridge wakes every
// waiting request (which then fails with RepoTimeoutException) and returns only once
// every operation has left the bridge and both background threads have ended.
#ifndef REPO_SERVERBRIDGE_H
#define REPO_SERVERBRIDGE_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "KovUtil/MQvMsgOwner.h"
#include "KovUtil/NvkQvMsgCallback.h"
#include "repo/CommitNoticeThread.h"
#include "repo/Remote.h"
#include "repo/Server.h"
#include "kovqv.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class KovRepoVersion;
class MExtendedClient;
class NvkQvListener;
class NvkQvRequestReplySender;
class NvkQvRequestReplySession;
class NvkQvSessionCommand;
class NvkQvSessionRequestCommand;

class ServerBridge : public Server, public NvkQvMsgCallback {
 public:
  // The record of one request in flight; every field but the reply is guarded by the
  // request-list mutex.
  class Req {
   public:
    Req(int context, time_t now) : reply(nullptr), context(context), command(nullptr), waiter(nullptr), lastSeen(now) {}
    ~Req();

    // "Req{ reply=<pointer> context=<context>}".
    MBasicString toString() const;

    kovqvMsg* reply;
    int context;                    // 0 while no send is under way
    NvkQvSessionCommand* command;  // the waiting command, once the server's start notice came
    NvkQvSessionRequestCommand* waiter;  // the waiting command, while it waits
    MBasicString serverId;
    time_t lastSeen;  // seconds: the send, then the server's signs of life

   private:
    Req(const Req&) = delete;
    Req& operator=(const Req&) = delete;
  };

  // Takes one reference on the session (when there is one); its listeners and senders are
  // the bridge's. A listener the session cannot make is left out: without the reply
  // listener requests go out as plain requests with a limit of 10 ms.
  // Hands commit notices to the client it was made for (CommitNoticeThread): each is
  // read into a commit record, and the nodes the client's cache does not take are deleted.
  class CommitNotifyThread : public CommitNoticeThread<kovqvMsg*> {
   public:
    explicit CommitNotifyThread(MExtendedClient* client) : CommitNoticeThread<kovqvMsg*>(client) {}
    ~CommitNotifyThread() override { finish(); }

   protected:
    void deliver(kovqvMsg* notice, MExtendedClient* target) override;
    void discard(kovqvMsg* notice) override;
  };

  // Reads the servers' heartbeats once per heartbeat interval and gives up on requests
  // whose server has gone silent; between those it frees the large read replies handed
  // to it, so that the threads which asked need not.
  class heartbeatNotifyThread {
   public:
    explicit heartbeatNotifyThread(ServerBridge* bridge);
    ~heartbeatNotifyThread();
    void start();
    // Queues a detached heartbeat (owned from now on).
    void addMsg(kovqvMsg* heartbeat);
    // Frees a request's read reply (owned from now on) on this thread, soon; false, having
    // taken nothing, once the thread is stopping.
    bool addSpent(kovqvMsg* reply);
    // Drops the queue, ends the loop and returns once the thread has left it.
    void stop();

   private:
    heartbeatNotifyThread(const heartbeatNotifyThread&) = delete;
    heartbeatNotifyThread& operator=(const heartbeatNotifyThread&) = delete;
    void run();
    void cycle();

    std::thread thread;
    std::mutex queueLock;  // the queue, the spent replies, running and the wake-up
    std::condition_variable wake;
    ServerBridge* bridge;
    std::vector<MQvMsgOwner> queue;
    std::vector<MQvMsgOwner> spent;
    bool running;
  };

  ServerBridge(const MBasicString& requestSubjectPrefix, NvkQvRequestReplySession* session,
               const MBasicString& serverName, const MBasicString& instanceName);
  // The same, for a server that announces its heartbeat interval (milliseconds), which the
  // bridge keeps (getHeartbeatInterval; 120000 from the other form); only this form
  // listens to server heartbeats and starts the watcher.
  ServerBridge(const MBasicString& requestSubjectPrefix, NvkQvRequestReplySession* session,
               const MBasicString& serverName, const MBasicString& instanceName, int heartbeatInterval);
  ~ServerBridge() override;

  // ---- Server ----
  void* getSecurityContext() const override { return nullptr; }
  void setSecurityContext(void*) override {}
  MBasicString getInstanceOwner() const override { return MBasicString(); }
  void setInstanceOwner(const MBasicString&) override {}
  // A repository client (an MExtendedClient) becomes the registered client; any other
  // listener changes nothing. Answers 0.
  int addClient(CommitListener& listener) override;
  void removeClient(CommitListener& listener) override;
  // Makes the heartbeat sender for the new id.
  MBasicString getClientId(const MBasicString& user, int accessType) override;
  // Never raises a repository exception.
  void dropClientId(const MBasicString& clientId, int accessType) override;
  void clientHeartbeat(const MBasicString& clientId) override;
  SkeletonInfo* fetchSkeleton() override;
  MList<Node*>* reserveDir(int parentId, const MList<MBasicString>& names, MList<PermissionInfo*>* permissions,
                           const MBasicString& clientId, void* statement) override;
  MList<Node*>* reserveObj(int parentId, const MList<MBasicString>& names, MList<PermissionInfo*>* permissions,
                           const MBasicString& clientId, void* statement) override;
  MList<Node*>* reserveDirs(const MList<MGlobalName*>& names, const MBasicString& clientId, void* statement) override;
  MList<Node*>* reserveObjs(const MList<MGlobalName*>& names, const MBasicString& clientId, void* statement) override;
  // Null when the reply's node list cannot be read.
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
  // The same request, its records read into nodes of make (plain records without one).
  MList<Node*>* fetchMissingChildren(int parentId, MList<int>& ids, unsigned char withData, void* statement,
                                     const Remote::NodeMaker* make);
  // Null when the server gave no result.
  CommitInfo* commit(KovRepoCommitData& record, unsigned char holdLockOnNodes, void* statement) override;
  SkeletonInfo* rollback(const MBasicString& clientId, void* statement) override;
  MBasicString getInstanceName() const override { return instanceName; }
  void setInstanceName(const MBasicString& name) override { instanceName = name; }
  // A negative value sets the default of 240000; 0 is taken as it is.
  void setOperationTimeout(int milliseconds) override;
  int getOperationTimeout() override { return operationTimeout; }
  // Negative values are ignored.
  void setNumberOfOperationRetries(int count) override;
  int getNumberOfOperationRetries() override { return retries; }
  void setOpWaitCallback(RepoOpWaitCb* callback) override { opWaitCallback = callback; }  // read by the watcher
  KovRepoInstanceInfo* getInstanceInfo() const override { return nullptr; }
  int getCommitCnt() const override;
  // KovRepoFactory::REMOTE_CLASS_322 sends reads to the read-only subject from now on;
  // nothing else changes anything.
  void setServerVersion(int serverClass) override;
  // True, without asking the server.
  int checkRootSecurity(const MBasicString& user, void* statement) override;
  void lockGlobalVar(const MBasicString& name, void* statement, const MBasicString& clientId) override;
  // Null when the server does not know the operation.
  MList<GlobalVar>* getAllGlobalVarVals(const MBasicString& clientId) override;
  // What getCommitCnt and getAllGlobalVarVals give (or raise), each held until the
  // caller takes it; both requests are sent before either answer is awaited, and the
  // server answers them in turn, so the two cost the wait for one.
  struct CountAndVariables {
    int count = 0;
    std::exception_ptr countFailure;
    std::unique_ptr<MList<GlobalVar>> variables;
    std::exception_ptr variablesFailure;
    // The answer of the lookup by names asked for with them, as fetchNodes(names, 0, 0,
    // statement) gives it (the caller takes the records), or its failure.
    MList<Node*>* nodes = nullptr;
    std::exception_ptr nodesFailure;
    // Whether the variables were asked with the count, on the bus.
    bool paired = false;

    // Whether count holds the server's answer: false for a count refused with a
    // repository error (the number stays as it was; the next rebuild asks again), any
    // other failure raised.
    bool countAnswered() const;
    // The variables answered with the count (their failure raised), or, when they were
    // not asked with it, the answer of server asked now.
    std::unique_ptr<MList<GlobalVar>> takeVariables(Server& server, const MBasicString& clientId);
  };
  // The commit count of server and, with withVariables, on the bus its variables in the
  // same batch (with names their lookup too, under the statement that statementOf gives
  // then); without the bus the count alone, its failure kept as the bus's would be.
  static CountAndVariables askCountAndVariables(Server& server, bool withVariables, const MBasicString& clientId,
                                                const MList<MGlobalName*>* names = nullptr,
                                                const std::function<void*()>& statementOf = nullptr);
  // With names, their lookup goes after the two requests, before any answer is awaited.
  CountAndVariables getCommitCntAndGlobalVarVals(const MBasicString& clientId,
                                                 const MList<MGlobalName*>* names = nullptr,
                                                 void* statement = nullptr);
  MList<MBasicString>* getAllGlobalVars(const MBasicString& clientId) override;
  // Empty when the reply holds no variable.
  MBasicString getGlobalVar(const MBasicString& name, const MBasicString& clientId) override;
  void removeGlobalVar(const MBasicString& name, void* statement, const MBasicString& clientId) override;
  void setGlobalVar(const MBasicString& name, const MBasicString& value, void* statement,
                    const MBasicString& clientId) override;

  // ---- bus callbacks (the session's dispatcher thread) ----
  void onMsg(kovqvEvent listener, kovqvMsg* message) override;
  void onMsg(kovqvEvent listener, kovqvMsg* message, NvkQvSessionCommand* command) override;

  // ---- the bridge's own ----
  // The node at name, by the server's answer; null when its node list cannot be read.
  // A server older than 3.2 fails with a message holding "Unknown operation".
  MList<Node*>* checkExists(const MBasicString& name, const MBasicString& user);
  // The server's version (not owned, not copied); it chooses the renewal's password form.
  void setVersion(KovRepoVersion* version) { serverVersion = version; }
  // While set, a refusal asking a client without a user name to sign in stands as the
  // server gave it: the client being made reads what was refused once it has signed in.
  // Set and cleared by the client's constructor, before the client is shared.
  void setSignInDeferred(bool deferred) { signInDeferred = deferred; }
  // False, without asking the server.
  bool isAuthorized(MBasicString resource, void* statement);
  bool is322Server() const { return readOnlyRouting; }
  int getHeartbeatInterval() const { return heartbeatInterval; }
  const MBasicString& getSubjectBase() const { return subjectBase; }

  // ---- request plumbing ----
  // A request with the next context and op.
  kovqvMsg* newReqMsg(int op);
  // Sends with resends and renewal, counting the given number of earlier time-outs of the
  // request; the decoded result (owned by the caller), or null. A children request's
  // records are made by make when one is given. The request stays the caller's.
  void* sendRequest(kovqvMsg* request, int context, int timeoutMs, int op, int timeouts = 0,
                    const Remote::NodeMaker* make = nullptr);
  // One send of the request, then the reply's decoding.
  void* sendWireRequest(kovqvMsg* request, int context, int timeoutMs, int op,
                        const Remote::NodeMaker* make = nullptr);
  // A request of a batch and, once sent, its decoded result or its failure.
  struct Outgoing {
    int op;
    kovqvMsg* request;  // the caller's
    int context;
    int timeoutMs;
    void* result;
    std::exception_ptr failure;
    bool renewed;  // its statement was renewed
    const Remote::NodeMaker* make = nullptr;  // what a children request's records are made by
  };
  // Sends every request before it awaits the first answer; each then ends as
  // sendRequest would have ended it (a time-out resent up to the retries, an expired
  // statement renewed), in the batch's order. Without the reply listener, one after the
  // other.
  void sendTogether(std::vector<Outgoing>& batch);
  // The renewal request of op 39 for user and password; the caller owns it.
  kovqvMsg* makeGetAuthStatementRequest(MBasicString user, MBasicString password, int context);
  // The time limit of a commit of this record.
  int commitTimeout(const KovRepoCommitData& record) const;
  // Frees the record's reply once it has been read: a large one on the watcher's thread
  // (while there is one), so that the thread which asked goes on meanwhile.
  void dropReply(Req& record);

  // ---- the watcher's steps ----
  // Refreshes the requests that the heartbeat names, when their server sent it.
  void processMsg(kovqvMsg* heartbeat);
  // Refreshes every request that no server has started yet.
  void updateUnassignedRequests();
  // Wakes every started request silent for more than two intervals.
  void checkForTimeout(int intervalMs);
  // Wakes every started request when the wait callback answers false.
  void checkIfRequestCancelled();

  static const int DEFAULT_OPERATION_TIMEOUT = 240000;  // milliseconds
  static const int DEFAULT_HEARTBEAT_INTERVAL = 120000;  // milliseconds

 private:
  ServerBridge(const ServerBridge&) = delete;
  ServerBridge& operator=(const ServerBridge&) = delete;

  // Counts an operation in the bridge until it leaves; the destructor waits for none.
  class Inside {
   public:
    explicit Inside(ServerBridge& bridge);
    ~Inside();

   private:
    ServerBridge& bridge;
  };

  void build(const MBasicString& prefix, const MBasicString& serverName, const MBasicString& instance);
  int nextContext() { return contextCounter++; }
  // The operation's request: the next context, op and the fields add puts in; sent with
  // the operation time-out (or the given one) and destroyed. The decoded result.
  template <class Add>
  void* call(int op, Add add, int timeoutMs = -1, const Remote::NodeMaker* make = nullptr);
  NvkQvRequestReplySender* senderFor(int op) const;
  // The reservations, by path elements below a parent or by full names.
  MList<Node*>* reserve(int op, int parentId, const MList<MBasicString>& names, MList<PermissionInfo*>* permissions,
                        const MBasicString& clientId, void* statement, const char* failure);
  MList<Node*>* reserve(int op, const MList<MGlobalName*>& names, const MBasicString& clientId, void* statement,
                        const char* failure);
  MBasicString clientVersion() const;
  // Signs the client in again and sends the request once more; called only in the handler
  // of the server's "expired" answer, which it raises again for a client without a user.
  void* renew(kovqvMsg* request, int timeoutMs, int op, const Remote::NodeMaker* make);
  // One send through the sender, waiting at most limitMs; the reply (the record's), or
  // RepoTimeoutException, or the server's exception.
  kovqvMsg* sendOnce(Req& record, NvkQvRequestReplySender* sender, kovqvMsg* request, int context, int limitMs);
  void removeRecord(Req* record);
  // Wakes the started requests that wake says to.
  template <class Test>
  void wakeStarted(Test wake);
  void stopThreads();

  NvkQvRequestReplySession* session;
  NvkQvListener* replyListener;
  NvkQvListener* commitListener;
  NvkQvListener* serverHeartbeatListener;
  std::mutex threadLock;  // the two threads below and threadsClosed
  CommitNotifyThread* commitThread;
  heartbeatNotifyThread* watcher;
  bool threadsClosed;
  NvkQvRequestReplySender* readWriteSender;
  NvkQvRequestReplySender* readOnlySender;
  NvkQvRequestReplySender* heartbeatSender;  // guarded by heartbeatLock
  std::mutex heartbeatLock;
  MExtendedClient* client;
  MBasicString subjectBase;
  MBasicString instanceName;

  std::mutex requestLock;  // the request-list mutex
  MList<Req*> requests;
  int inside;                    // operations in the bridge; guarded by requestLock
  bool closing;                  // guarded by requestLock
  std::condition_variable left;  // an operation left the bridge

  int operationTimeout;
  bool signInDeferred = false;
  std::atomic<int> contextCounter;
  std::atomic<bool> readOnlyRouting;
  int heartbeatInterval;
  std::atomic<RepoOpWaitCb*> opWaitCallback;
  int retries;
  KovRepoVersion* serverVersion;
};

#endif
