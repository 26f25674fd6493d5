// The factory's way onto repository servers over HTTP(S): the HTTP discoverer made from
// the factory's settings and the remote clients over the HTTP bridge. The library
// registers one (RemoteRepoAccess::install) when it is loaded.
#ifndef REPO_REMOTEHTTPACCESS_H
#define REPO_REMOTEHTTPACCESS_H

#include "repo/RemoteRepoAccess.h"

class RemoteHttpAccess : public RemoteRepoAccess {
 public:
  // HTTPS (any case) with the factory's HTTPS settings; else by the factory's URL when it
  // has no host, by transport, host and port otherwise. The management time-out bounds
  // every request.
  Discoverer* newDiscoverer(const KovRepoFactory& factory, int discoveryTimeout, int managementTimeout) override;
  // An MRepoRemoteClient over HTTP(S), by host and port or by the URL.
  MExtendedClient* newClient(const RemoteClientSpec& spec) override;
  // Servers over HTTP(S) are of release 4 or later: there is nothing to verify.
  void verifyIs32(MExtendedClient* client) override;
  void setPassword(MExtendedClient* client, const char* password) override;
  void setServerVersion(MExtendedClient* client, int remoteClass) override;

  // The one the library registers.
  static RemoteHttpAccess& library();
};

#endif
