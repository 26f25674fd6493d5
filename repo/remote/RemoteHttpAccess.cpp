/*
 * Provides the HTTP entry of RemoteRepoAccess: one shared object is installed when the library is
 * loaded, and discoverers and clients are then created through it. A discoverer is set up from the
 * factory's transport settings, a client from a spec that holds the factory and says whether host
 * or URL is used. Later calls on a client first cast it back to MRepoRemoteClient and fail if it
 * is of another kind. The methods keep nothing in the shared object.
 */
#include "repo/RemoteHttpAccess.h"

#include "KovUtil/MHeap.h"
#include "KovUtil/MStrUtil.h"
#include "repo/HttpDiscoverer.h"
#include "repo/KovRepoFactory.h"
#include "repo/MRepoRemoteClient.h"
#include "repo/RepoException.h"

namespace {

MRepoRemoteClient& remoteClient(MExtendedClient* client) {
  // A null client fails this cast as well, so it ends in the same exception.
  MRepoRemoteClient* remote = dynamic_cast<MRepoRemoteClient*>(client);
  if (remote == nullptr) throw RepoException("not a client of a repository server over HTTP(S)");
  return *remote;
}

// Registers the library's access when the library is loaded.
struct Registration {
  Registration() { RemoteRepoAccess::install(RemoteRepoAccess::HTTP, &RemoteHttpAccess::library()); }
} registration;

}  // namespace

RemoteHttpAccess& RemoteHttpAccess::library() {
  // Built on first use, so the registration above can ask for it during static initialisation
  // whatever the order.
  static RemoteHttpAccess access;
  return access;
}

Discoverer* RemoteHttpAccess::newDiscoverer(const KovRepoFactory& factory, int, int managementTimeout) {
  // HTTPS is tested first and ignores case. It works with host and port, so a URL set in the
  // factory has no effect then; for other transports a URL takes precedence over them.
  if (MStrUtil::equalsIgnoreCase(factory.getTransport().c_str(), KovRepoFactory::TRANSPORT_HTTPS.c_str())) {
    return new HttpDiscoverer(factory.getHttpHost(), factory.getHttpPort(), factory.getEgdSocket(),
                              factory.getIdentityFormat(), factory.getTrustedCerts(), factory.getKeyPassword(),
                              factory.getIdentityFile(), factory.getKeyType(), managementTimeout,
                              factory.getKeyFile());
  }
  if (factory.getHttpUrl().empty()) {
    return new HttpDiscoverer(factory.getTransport(), factory.getHttpHost(), factory.getHttpPort(),
                              managementTimeout);
  }
  return new HttpDiscoverer(factory.getHttpUrl(), managementTimeout);
}

MExtendedClient* RemoteHttpAccess::newClient(const RemoteClientSpec& spec) {
  const KovRepoFactory& f = *spec.factory;
  if (spec.kind == RemoteClientSpec::HTTP_BY_HOST) {
    // Each client gets a newly made version object, not the one inside the spec.
    return new MRepoRemoteClient(spec.serverName, spec.instanceName, MHeapNew<KovRepoVersion>(spec.version),
                                 f.getTransport(), f.getHttpHost(), f.getHttpPort(), f.getEgdSocket(),
                                 f.getIdentityFormat(), f.getTrustedCerts(), f.getKeyPassword(),
                                 f.getIdentityFile(), f.getKeyType(), f.getKeyFile(),
                                 f.getCacheExpirationInterval());
  }
  if (spec.kind == RemoteClientSpec::HTTP_BY_URL) {
    return new MRepoRemoteClient(spec.serverName, spec.instanceName, MHeapNew<KovRepoVersion>(spec.version),
                                 f.getTransport(), f.getHttpUrl(), f.getCacheExpirationInterval());
  }
  throw RepoException("repository server " + spec.serverName + " cannot be reached over HTTP(S)");
}

// Does nothing, so it accepts any client, even one that the two setters below would refuse.
void RemoteHttpAccess::verifyIs32(MExtendedClient*) {}

void RemoteHttpAccess::setPassword(MExtendedClient* client, const char* password) {
  remoteClient(client).setPassword(password);
}

void RemoteHttpAccess::setServerVersion(MExtendedClient* client, int remoteClass) {
  remoteClient(client).setServerVersion(remoteClass);
}
