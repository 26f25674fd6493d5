/*
 * Connects the repository factory to servers on the bus: it makes the discoverer and the client
 * that fits a server's kind. Loading the library installs the single access object under
 * RemoteRepoAccess::BUS, and calls then come in through that interface. Clients go out as
 * MExtendedClient, so the later calls on one first cast it back to the bus client.
 */
#include "repo/RemoteBusAccess.h"

#include "KovUtil/MHeap.h"
#include "KovUtil/NvkQvRequestReplySession.h"
#include "repo/KovRepoFactory.h"
#include "repo/MRepoRemote31Client.h"
#include "repo/MRepoRemoteClient.h"
#include "repo/RemoteDiscoverer.h"
#include "repo/RepoException.h"

#include <memory>

namespace {

// A null client fails the cast as well and raises the same exception.
MRepoRemoteClient& remoteClient(MExtendedClient* client) {
  MRepoRemoteClient* remote = dynamic_cast<MRepoRemoteClient*>(client);
  if (remote == nullptr) throw RepoException("not a client of a repository server on the bus");
  return *remote;
}

// Registers the library's access when the library is loaded.
struct Registration {
  // The access object is a local static of library(), so it is built on this first call, whatever
  // the order in which other files initialise their globals.
  Registration() { RemoteRepoAccess::install(RemoteRepoAccess::BUS, &RemoteBusAccess::library()); }
} registration;

}  // namespace

RemoteBusAccess& RemoteBusAccess::library() {
  static RemoteBusAccess access;
  return access;
}

// Only the discovery subject has a default here. The other settings are handed on as found, and
// RemoteDiscoverer works out the daemon from host and port when none is set. The caller owns the
// discoverer.
Discoverer* RemoteBusAccess::newDiscoverer(const KovRepoFactory& factory, int discoveryTimeout,
                                           int managementTimeout) {
  const KovRepoInstanceInfo& settings = factory.getProperties();
  return new RemoteDiscoverer(settings.getProperty("cfg.userName"),
                              settings.getProperty(KovRepoFactory::DISCOVERY_SUBJECT, KovRepoFactory::DEFAULT_DISC_SUBJECT),
                              settings.getProperty(KovRepoFactory::QV_SERVICE),
                              settings.getProperty(KovRepoFactory::QV_NETWORK),
                              settings.getProperty(KovRepoFactory::QV_DAEMON), settings.getProperty(KovRepoFactory::QV_HOST),
                              settings.getProperty(KovRepoFactory::QV_PORT), discoveryTimeout, managementTimeout,
                              factory.getHeartbeatInterval());
}

MExtendedClient* RemoteBusAccess::newClient(const RemoteClientSpec& spec) {
  // Other kinds are refused first, which is why the last branch below can take the kind to be
  // BUS_32 without testing it.
  if (spec.kind != RemoteClientSpec::BUS_CURRENT && spec.kind != RemoteClientSpec::BUS_32 &&
      spec.kind != RemoteClientSpec::BUS_31) {
    throw RepoException("repository server " + spec.serverName + " cannot be reached on the bus");
  }
  if (spec.session == nullptr) throw RepoException("no bus session for repository server " + spec.serverName);
  // A session of the client's own goes with its bridge; if the client cannot be made,
  // the caller still holds it.
  if (spec.ownsSession) spec.session->lock();
  MExtendedClient* client;
  if (spec.kind == RemoteClientSpec::BUS_31) {
    client = new MRepoRemote31Client(spec.subjectPrefix, spec.session, spec.serverName, spec.instanceName,
                                     spec.variables);
  } else if (spec.kind == RemoteClientSpec::BUS_CURRENT) {
    client = new MRepoRemoteClient(spec.subjectPrefix, spec.session, spec.serverName, spec.instanceName,
                                   MHeapNew<KovRepoVersion>(spec.version), spec.heartbeatInterval);
  } else {
    client = new MRepoRemoteClient(spec.subjectPrefix, spec.session, spec.serverName, spec.instanceName,
                                   MHeapNew<KovRepoVersion>(spec.version), spec.variables);
  }
  // Gives back the hold taken before construction, and is reached only once a client exists.
  if (spec.ownsSession) spec.session->unlock();
  return client;
}

// Like the two setters below, raises RepoException when the client is not one for the bus.
void RemoteBusAccess::verifyIs32(MExtendedClient* client) { remoteClient(client).verifyIs32(); }

void RemoteBusAccess::setPassword(MExtendedClient* client, const char* password) {
  remoteClient(client).setPassword(password);
}

void RemoteBusAccess::setServerVersion(MExtendedClient* client, int remoteClass) {
  remoteClient(client).setServerVersion(remoteClass);
}
