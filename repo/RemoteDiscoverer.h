// The factory's discoverer on the bus. It opens one request/reply session, which the
// bus clients of the factory share; finds repository servers and instances by a
// broadcast that gathers every reply within the discovery time-out; and sends single
// requests to one server's management subject (instance administration, the server's
// version, authentication statements and authorisation), each on a fresh inbox and
// watched by the server-heartbeat watcher, so that a server that falls silent ends the
// wait after about two heartbeat intervals instead of the whole management time-out.
//
// Threads: replies and heartbeats arrive on the session's dispatcher thread; heartbeats
// are queued to the watcher's own thread. Single requests run one at a time (the
// request lock, recursive, never held while a request's exception leaves). A server
// reply that names a release of 3 or lower (such servers send no heartbeats) only marks
// the watcher for removal on the dispatcher; discoverServers removes it after its wait,
// under the request lock, so that no request is using it.
#ifndef REPO_REMOTEDISCOVERER_H
#define REPO_REMOTEDISCOVERER_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "KovUtil/NvkQvMsgCallback.h"
#include "repo/Discoverer.h"
#include "kovqv.h"

#include <atomic>
#include <mutex>

class KovRepoInstanceInfo;
class KovRepoServerInfo;
class NvkQvListener;
class NvkQvRequestReplySession;
class NvkQvSessionCommand;
class PermissionInfo;
class heartbeatNotifyThread;
class kovSecStatement;

class RemoteDiscoverer : public NvkQvMsgCallback, public Discoverer {
 public:
  static const MBasicString SERVER_DISCOVERY_SUBJECT_NAME;
  // Used when a server description has no "instanceMgmtSubjectPrefix".
  static const MBasicString DEFAULT_SUBJECT_PREFIX;

  // The factory's form: the bus of service, network and daemon (or, without a daemon,
  // "tcp:" host ":" port; "tcp:" port for this host), time-outs and the watcher's
  // interval in milliseconds. OperationFailedException when the bus cannot be reached.
  RemoteDiscoverer(const MBasicString& userName, const MBasicString& discoverySubject, const MBasicString& service,
                   const MBasicString& network, const MBasicString& daemon, const MBasicString& host,
                   const MBasicString& port, int discoveryTimeout, int managementTimeout, int heartbeatInterval);
  // The bus of host and port alone.
  RemoteDiscoverer(const MBasicString& userName, const MBasicString& discoverySubject, const MBasicString& host,
                   const MBasicString& port, int discoveryTimeout, int managementTimeout, int heartbeatInterval);
  // Stops the watcher and joins its thread; deletes the server descriptions it found.
  ~RemoteDiscoverer() override;

  // The daemon a session is opened on: the daemon given, else "tcp:" [host ":"] port,
  // where the port defaults to "7500" and this host's own name is left out.
  static MBasicString daemonFor(const MBasicString& daemon, const MBasicString& host, const MBasicString& port);
  // A new session on the bus; OperationFailedException when it cannot be opened.
  static NvkQvRequestReplySession* generateSession(const MBasicString& service, const MBasicString& network,
                                                   const MBasicString& daemon, const MBasicString& host,
                                                   const MBasicString& port);

  // What a time-out in milliseconds waits: 1000 ms or more in whole seconds, less as
  // given; 0 (or less) is no limit.
  static unsigned long timerMilliseconds(int timeout);

  // ---- Discoverer ----
  void addInstanceInfoDefaults(KovRepoServerInfo* server, KovRepoInstanceInfo* info) override;
  MList<KovRepoInstanceInfo*>* discoverInstances() override;
  MList<KovRepoServerInfo*> discoverServers() override;
  void createNewInstance(const KovRepoServerInfo& server, void* statement, KovRepoInstanceInfo& info,
                         MList<PermissionInfo*>* permissions) override;
  void deleteInstance(KovRepoServerInfo* server, void* statement, const MBasicString& name) override;
  void copyInstance(KovRepoServerInfo* server, void* statement, KovRepoInstanceInfo* source,
                    KovRepoInstanceInfo* destination) override;
  void modifyInstance(KovRepoServerInfo* server, void* statement, KovRepoInstanceInfo* info) override;
  MBasicString getServerVersion(KovRepoInstanceInfo* info) override;
  void stopInstance(KovRepoServerInfo* server, void* statement, const MBasicString& name) override;
  void startInstance(KovRepoServerInfo* server, void* statement, const MBasicString& name) override;
  NvkQvRequestReplySession* getSession() override { return session; }
  bool isAuthorized(KovRepoServerInfo* server, const MBasicString& resource, void* statement) override;
  void* getAuthenticationStatement(KovRepoServerInfo server, const MBasicString& user,
                                   const MBasicString& password) override;

  // ---- bus callbacks (dispatcher thread) ----
  // Replies of a discovery.
  void onMsg(kovqvEvent event, kovqvMsg* message) override;
  // Heartbeats, start notices and replies of single requests.
  void onMsg(kovqvEvent event, kovqvMsg* message, NvkQvSessionCommand* command) override;
  static void onMsg(kovqvEvent event, kovqvMsg* message, void* closure);

  // ---- requests and replies ----
  static kovqvMsg* makeInstanceDiscoverRequest();
  static kovqvMsg* makeServerDiscoverRequest();
  static kovqvMsg* makeInstanceMgmtRequest(void* statement, int op);
  static kovqvMsg* makeCreateInstanceRequest(void* statement, KovRepoInstanceInfo& info,
                                             MList<PermissionInfo*>* permissions);
  static kovqvMsg* makeDeleteInstanceRequest(void* statement, const MBasicString& name);
  static kovqvMsg* makeCopyInstanceRequest(void* statement, const MBasicString& sourceName,
                                           KovRepoInstanceInfo& destination);
  static kovqvMsg* makeModifyInstanceRequest(void* statement, KovRepoInstanceInfo* info);
  static kovqvMsg* makeStopInstanceRequest(void* statement, const MBasicString& name);
  static kovqvMsg* makeStartInstanceRequest(void* statement, const MBasicString& name);
  static kovqvMsg* makeGetVersionRequest();
  static kovqvMsg* makeGetIsAuthorizedMessage(MBasicString resource, void* statement);
  static kovqvMsg* makeAuthenticationMsg(kovqvMsg* message, void* statement);
  static kovqvMsg* makeGetAuthStatementRequest(MBasicString user, MBasicString password, unsigned char encrypted);
  // The description as a message of string fields, '.' in keys written '$'; null when no
  // message can be made.
  static kovqvMsg* instanceInfoToQvMsg(KovRepoInstanceInfo& info);
  // A description of a "pairs" message; null without "instanceName".
  static KovRepoInstanceInfo* createInstanceInfo(const kovqvMsg* pairs);
  // The I32 "op", or -1.
  static int getOp(const kovqvMsg* message);

  // The single exchanges; each takes the request over and destroys it on every path.
  int sendRequest(const KovRepoServerInfo* server, kovqvMsg* request);
  MBasicString sendRequestForString(const KovRepoServerInfo* server, kovqvMsg* request, unsigned char discovery);
  MBasicString sendRequestForString(const KovRepoServerInfo* server, kovqvMsg* request) {
    return sendRequestForString(server, request, 0);
  }
  bool sendRequestForArray(KovRepoServerInfo& server, kovqvMsg* request);
  bool versionGreaterThanOrEquals510(KovRepoServerInfo* server);

  // Whether the watcher and the heartbeat listener are still there.
  bool hasWatcher() const;
  heartbeatNotifyThread* getWatcher() const { return watcher; }

 private:
  RemoteDiscoverer(const RemoteDiscoverer&) = delete;
  RemoteDiscoverer& operator=(const RemoteDiscoverer&) = delete;

  // Settings only; the public forms then open the session (start).
  RemoteDiscoverer(const MBasicString& userName, const MBasicString& discoverySubject, int discoveryTimeout,
                   int managementTimeout);
  void start(NvkQvRequestReplySession* opened, int heartbeatInterval);
  void dispatch(kovqvMsg* message);
  void handleInstanceDiscoverReply(const kovqvMsg* message);
  void handleServerDiscoverReply(const kovqvMsg* message);
  void handleInstanceMgmtReply(kovqvMsg* message);
  int checkError(const kovqvMsg* message);
  // Drops the watcher and the heartbeat listener when a server of release 3 or lower
  // asked for it; under the request lock.
  void dropWatcherIfAsked();
  void dropWatcher();
  // Sends one request and waits (steps shared by every single exchange).
  void exchange(const MBasicString& subject, kovqvMsg* request);
  // The whole single exchange with its one renewal; the request is destroyed.
  void exchangeRenewing(const MBasicString& subject, const KovRepoServerInfo* server, const MBasicString& serverName,
                        kovqvMsg* request, bool renew);
  void addCallerFields(const KovRepoServerInfo* server, kovqvMsg* request, bool serverName, bool ignoreUserError);
  MBasicString managementSubject(const KovRepoServerInfo& server) const;
  MBasicString takeReplyText();
  void clearReplyStatements();
  // What a multi-reply exchange gathers for a discovery of this kind.
  void gather(const MBasicString& subject, kovqvMsg* request, const char* failure);

  NvkQvRequestReplySession* session;  // one reference held
  MBasicString discoverySubject;
  int discoveryTimeout;
  int managementTimeout;
  MBasicString userName;

  std::mutex listLock;                          // guards the two lists
  MList<KovRepoInstanceInfo*>* lastInstances;  // the caller's once returned
  MList<KovRepoServerInfo*> servers;

  std::recursive_mutex requestLock;  // one single exchange at a time

  // The outcome of the latest single exchange, written on the dispatcher thread.
  std::mutex replyLock;
  MBasicString replyText;
  MList<kovSecStatement*> replyStatements;  // one reference each
  NvkQvSessionCommand* currentRequest;       // during its wait only
  bool settled;                              // the current request has its answer

  // The watcher and the heartbeat listener; the dispatcher uses them under watcherLock,
  // requests under the request lock (they are removed under both).
  mutable std::mutex watcherLock;
  heartbeatNotifyThread* watcher;
  NvkQvListener* heartbeatListener;
  std::atomic<bool> dropAsked;
};

#endif
