// The factory's way onto repository servers on the bus: the bus discoverer made from
// the factory's settings. The bus clients derive from it and register it
// (RemoteRepoAccess::install); until they are part of the library the factory says
// that it has no client over the bus.
#ifndef REPO_REMOTEBUSACCESS_H
#define REPO_REMOTEBUSACCESS_H

#include "repo/RemoteRepoAccess.h"

class RemoteBusAccess : public RemoteRepoAccess {
 public:
  // A RemoteDiscoverer with the factory's "cfg.userName", discovery subject, bus
  // service, network, daemon, host and port, the time-outs, and the factory's current
  // heartbeat interval for its watcher.
  Discoverer* newDiscoverer(const KovRepoFactory& factory, int discoveryTimeout, int managementTimeout) override;
};

#endif
