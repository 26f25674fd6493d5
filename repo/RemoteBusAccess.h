// The factory's way onto repository servers on the bus: the bus discoverer made from
// the factory's settings, the remote clients of servers from release 3.2 on and the
// cached client of older servers. The library registers one (RemoteRepoAccess::install)
// when it is loaded.
#ifndef REPO_REMOTEBUSACCESS_H
#define REPO_REMOTEBUSACCESS_H

#include "repo/RemoteRepoAccess.h"

class RemoteBusAccess : public RemoteRepoAccess {
 public:
  // A RemoteDiscoverer with the factory's "cfg.userName", discovery subject, bus
  // service, network, daemon, host and port, the time-outs, and the factory's current
  // heartbeat interval for its watcher.
  Discoverer* newDiscoverer(const KovRepoFactory& factory, int discoveryTimeout, int managementTimeout) override;
  // An MRepoRemoteClient, or for a server before 3.2 an MRepoRemote31Client, on the spec's
  // session (of its own when the spec says so).
  MExtendedClient* newClient(const RemoteClientSpec& spec) override;
  void verifyIs32(MExtendedClient* client) override;
  void setPassword(MExtendedClient* client, const char* password) override;
  void setServerVersion(MExtendedClient* client, int remoteClass) override;

  // The one the library registers.
  static RemoteBusAccess& library();
};

#endif
