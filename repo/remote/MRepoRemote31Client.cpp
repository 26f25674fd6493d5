#include "repo/MRepoRemote31Client.h"

#include "repo/ServerBridge.h"

namespace {

// A heartbeat every 60 s: the remote client's heartbeat adds one second to this.
const int kHeartbeatIntervalMs = 59000;

}  // namespace

MRepoRemote31Client::MRepoRemote31Client(const MBasicString& requestSubjectPrefix, NvkQvRequestReplySession* session,
                                         const MBasicString& serverName, const MBasicString& instanceName,
                                         const MList<GlobalVar>* variables)
    : MRepoCachedClient(new ServerBridge(requestSubjectPrefix, session, serverName, instanceName)),
      m_heartbeat(nullptr) {
  setInstanceURL(instanceName);
  cache.setGlobalVarVals(variables);
}

MRepoRemote31Client::~MRepoRemote31Client() {
  delete m_heartbeat;
  m_heartbeat = nullptr;
  // No notice may reach this client while it is being taken apart.
  if (server != nullptr) server->removeClient(*this);
}

MBasicString MRepoRemote31Client::getClientId() {
  const MBasicString id = MRepoCachedClient::getClientId();
  // The heartbeat names the id just handed out: the user name would keep no client alive.
  startHeartbeat(id);
  return id;
}

void MRepoRemote31Client::startHeartbeat() { startHeartbeat(userId); }

void MRepoRemote31Client::startHeartbeat(const MBasicString& clientId) {
  lock();
  struct Release {
    MRepoRemote31Client& client;
    ~Release() { client.unlock(); }
  } release{*this};
  if (m_heartbeat != nullptr || server == nullptr) return;
  m_heartbeat = new HeartbeatThread(server, clientId, kHeartbeatIntervalMs);
  m_heartbeat->start();
}

MList<Node*>* MRepoRemote31Client::lockNode(Node& node, unsigned char recursive) { return lockNode(node, recursive, 1); }

MList<Node*>* MRepoRemote31Client::lockNode(Node& node, unsigned char recursive, unsigned char) {
  return MRepoCachedClient::lockNode(node, recursive, 1);
}
