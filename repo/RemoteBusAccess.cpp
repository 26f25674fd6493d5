/*
 * Turns the factory's properties into the constructor arguments of a RemoteDiscoverer, whose
 * construction already opens the bus session.
 */
#include "repo/RemoteBusAccess.h"

#include "repo/KovRepoFactory.h"
#include "repo/RemoteDiscoverer.h"

Discoverer* RemoteBusAccess::newDiscoverer(const KovRepoFactory& factory, int discoveryTimeout,
                                           int managementTimeout) {
  const KovRepoInstanceInfo& settings = factory.getProperties();
  // The seven leading arguments are all strings, so the compiler accepts them in any order; keep
  // the constructor's order: user, subject, service, network, daemon, host, port. Only the subject
  // is given a fallback here.
  return new RemoteDiscoverer(settings.getProperty("cfg.userName"),
                              settings.getProperty(KovRepoFactory::DISCOVERY_SUBJECT, KovRepoFactory::DEFAULT_DISC_SUBJECT),
                              settings.getProperty(KovRepoFactory::QV_SERVICE),
                              settings.getProperty(KovRepoFactory::QV_NETWORK),
                              settings.getProperty(KovRepoFactory::QV_DAEMON), settings.getProperty(KovRepoFactory::QV_HOST),
                              settings.getProperty(KovRepoFactory::QV_PORT), discoveryTimeout, managementTimeout,
                              factory.getHeartbeatInterval());
}
