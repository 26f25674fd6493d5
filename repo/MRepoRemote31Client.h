// The client of repository servers older than release 3.2 on the bus: the cached client,
// which holds the whole instance, over a bus bridge of its own. Once it has a client id it
// tells the server every minute (first a minute after the id) that it is alive, and its locks always take directories
// too. Commit notices reach it through the bridge's notification thread.
#ifndef REPO_MREPOREMOTE31CLIENT_H
#define REPO_MREPOREMOTE31CLIENT_H

#include "repo/MRepoCachedClient.h"
#include "repo/MRepoRemoteClient.h"

class GlobalVar;
class NvkQvRequestReplySession;
class Server;

class MRepoRemote31Client : public MRepoCachedClient {
 public:
  // The remote client's heartbeat, which waits one second beyond the interval it is given.
  typedef MRepoRemoteClient::HeartbeatThread HeartbeatThread;

  // The bridge takes a reference on the session; the variables stay the caller's.
  MRepoRemote31Client(const MBasicString& requestSubjectPrefix, NvkQvRequestReplySession* session,
                      const MBasicString& serverName, const MBasicString& instanceName,
                      const MList<GlobalVar>* variables);
  // Stops the heartbeat before the bridge goes.
  ~MRepoRemote31Client() override;

  // The cached client's id, then the heartbeat for it, once.
  MBasicString getClientId() override;
  // The heartbeat for the client's current id, unless one runs.
  void startHeartbeat();
  HeartbeatThread* getHeartbeat() const { return m_heartbeat; }
  // Directories are always locked too.
  MList<Node*>* lockNode(Node& node, unsigned char recursive) override;
  MList<Node*>* lockNode(Node& node, unsigned char recursive, unsigned char lockDirs);
  // Takes the work lock only when it is free: the bridge's notification thread never
  // waits for the client.
  bool trylock() override { return tryAcquire(); }

 private:
  MRepoRemote31Client(const MRepoRemote31Client&) = delete;
  MRepoRemote31Client& operator=(const MRepoRemote31Client&) = delete;

  void startHeartbeat(const MBasicString& clientId);

  HeartbeatThread* m_heartbeat;
};

#endif
