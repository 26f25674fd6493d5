// The factory's discoverers, its known servers and instances, instance administration
// and the signing in of users.
#include "KovUtil/MHeap.h"
#include "KovUtil/MStrUtil.h"
#include "kovqv.h"
#include "kovsec/kovSecCallback.h"
#include "kovsec/kovSecContext.h"
#include "kovsec/kovSecCredential.h"
#include "kovsec/kovSecPrincipal.h"
#include "kovsec/kovSecProperties.h"
#include "kovsec/kovSecStatement.h"
#include "repo/Discoverer.h"
#include "repo/KovRepoFactory.h"
#include "repo/LocalDiscoverer.h"
#include "repo/PermissionInfo.h"
#include "repo/RemoteRepoAccess.h"
#include "repo/RepoException.h"
#include "repo/RepoFactoryUser.h"
#include "repo/SecurityCallback.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <strings.h>

namespace {

// One opener for the whole process, shared by the factories. While it is null, askSecurityService
// cannot open a context and refuses the sign-in.
std::atomic<KovRepoFactory::SecurityContextOpener> securityContextOpener(nullptr);

// The first argument has to end in a space: "instance name " with the name a b gives: instance
// name "a b" is invalid.
MBasicString quotedName(const char* what, const MBasicString& name) {
  return MBasicString(what) + "\"" + name + "\" is invalid";
}

void requireValidName(const char* what, const MBasicString& name) {
  if (!KovRepoInstanceInfo::isValidInstanceName(name)) throw OperationFailedException(quotedName(what, name));
}

// An instance description that administration needs, with a name that passes the rule.
const MBasicString& requireNamed(const KovRepoInstanceInfo* info) {
  // Null, empty and malformed are tested in this order, so each gets its own message and the name
  // is read only once the pointer is known not to be null.
  if (info == nullptr) throw OperationFailedException("instance information is missing");
  const MBasicString& name = info->getName();
  if (name.empty()) throw OperationFailedException("instance name is missing");
  requireValidName("instance name ", name);
  return name;
}

}  // namespace

// ---- discoverers ---------------------------------------------------------------------------

void KovRepoFactory::maybeCreateRemoteDiscoverer() {
  // The discoverer is made once and kept, so the settings it is built from must be in place before
  // the first remote call. If making it throws, the pointer stays null and the next call tries
  // again.
  if (discoverer != nullptr) return;
  const int discoveryTimeout = std::atoi(properties.getProperty(DISCOVERY_TIMEOUT, DEFAULT_DISCOVERY_TIMEOUT).c_str());
  const int managementTimeout =
      std::atoi(properties.getProperty(INSTANCE_MGMT_TIMEOUT, DEFAULT_INSTANCE_MGMT_TIMEOUT).c_str());
  const bool http = MStrUtil::equalsIgnoreCase(transport.c_str(), TRANSPORT_HTTP.c_str()) ||
                    MStrUtil::equalsIgnoreCase(transport.c_str(), TRANSPORT_HTTPS.c_str());
  // Either a host or a URL is enough for HTTP; the bus needs neither.
  if (http && httpHost.empty() && httpUrl.empty()) {
    throw OperationFailedException("HTTP_HOST property not specified in RepoFactory");
  }
  // The discoverer is given this factory by reference, and the factory owns it and deletes it in
  // its destructor.
  discoverer = RemoteRepoAccess::get(http ? RemoteRepoAccess::HTTP : RemoteRepoAccess::BUS)
                   .newDiscoverer(*this, discoveryTimeout, managementTimeout);
}

void KovRepoFactory::maybeCreateLocalDiscoverer() {
  // Made once like the remote one, but without regard to the transport. With no directory setting
  // it looks in the current directory.
  if (localDiscoverer == nullptr) {
    localDiscoverer = new LocalDiscoverer(properties.getProperty(LOCAL_INSTANCE_DIR, DEFAULT_LOCAL_INSTANCE_DIR));
  }
}

// Makes the discoverer if need be, so it can throw like a first remote call. newRemoteClient reads
// a null session as HTTP.
NvkQvRequestReplySession* KovRepoFactory::getSession() {
  maybeCreateRemoteDiscoverer();
  return discoverer->getSession();
}

// ---- known servers and instances ----------------------------------------------------------

bool KovRepoFactory::localInstancesOnly() const { return properties.getProperty(INSTANCE_FILTER) == FILTER_LOCAL; }

// When this and localInstancesOnly are both false, as with "all" or no filter, both kinds of
// instance are wanted.
bool KovRepoFactory::remoteInstancesOnly() const {
  return MStrUtil::equalsIgnoreCase(properties.getProperty(INSTANCE_FILTER).c_str(), FILTER_REMOTE.c_str());
}

// Leaves exactly one default in a list that is not empty, so that findDefault has an entry to take
// when no name is set. The first marked entry keeps its mark and later ones lose it: false, true,
// true becomes false, true, false. With no mark at all the first entry gets it.
void KovRepoFactory::markOneDefault(std::vector<KovRepoInstanceInfo>& list) {
  bool seen = false;
  for (KovRepoInstanceInfo& info : list) {
    if (!MStrUtil::equalsIgnoreCase(info.getProperty(KovRepoInstanceInfo::IS_DEFAULT, "false").c_str(), "true")) continue;
    if (seen) info.setProperty(KovRepoInstanceInfo::IS_DEFAULT, "false");
    seen = true;
  }
  if (!seen && !list.empty()) list.front().setProperty(KovRepoInstanceInfo::IS_DEFAULT, "true");
}

namespace {

// Copies of a discoverer's new descriptions, which are freed.
std::vector<KovRepoInstanceInfo> takeAll(MList<KovRepoInstanceInfo*>* found) {
  // Takes over the list and the descriptions in it. A null list gives an empty result, and null
  // entries are skipped.
  std::unique_ptr<MList<KovRepoInstanceInfo*>> list(found);
  std::vector<KovRepoInstanceInfo> copies;
  try {
    if (list) {
      for (KovRepoInstanceInfo* info : *list) {
        if (info != nullptr) copies.push_back(*info);
      }
    }
  } catch (...) {
    // Copying can fail part way, and the list holds plain pointers, so the descriptions are
    // deleted by hand before the exception goes on. The list is not null here, since without one
    // the try block does nothing that throws.
    for (KovRepoInstanceInfo* info : *list) delete info;
    throw;
  }
  if (list) {
    for (KovRepoInstanceInfo* info : *list) delete info;
  }
  return copies;
}

}  // namespace

void KovRepoFactory::updateRemoteInstanceInfo() {
  maybeCreateRemoteDiscoverer();
  // The new list is built aside and swapped in last, so a failed discovery leaves the earlier one
  // untouched. A successful one replaces the whole list, entries added by createNewInstance or
  // copyInstance included.
  std::vector<KovRepoInstanceInfo> found = takeAll(discoverer->discoverInstances());
  markOneDefault(found);
  remoteInstances.swap(found);
}

void KovRepoFactory::updateLocalInstanceInfo() {
  maybeCreateLocalDiscoverer();
  std::vector<KovRepoInstanceInfo> found = takeAll(localDiscoverer->discoverInstances());
  markOneDefault(found);
  localInstances.swap(found);
  // Tells a directory that was scanned and found empty from one not scanned yet; getInstanceByName
  // scans only in the second case. Set last, so a failed scan is tried again.
  localFilled = true;
}

void KovRepoFactory::updateServerInfo() {
  maybeCreateRemoteDiscoverer();
  MList<KovRepoServerInfo*> found = discoverer->discoverServers();
  // The factory keeps values instead of the discoverer's pointers, and null entries are left out.
  // The old list survives an exception here too.
  std::vector<KovRepoServerInfo> copies;
  for (KovRepoServerInfo* server : found) {
    if (server != nullptr) copies.push_back(*server);
  }
  servers.swap(copies);
}

KovRepoServerInfo* KovRepoFactory::copyServer(const KovRepoServerInfo* server) {
  return server != nullptr ? new KovRepoServerInfo(*server) : nullptr;
}

// Asks the network only while no server is known, and not at all under the local filter. Once the
// list holds something, a server that appears later is found only after a refresh such as
// getKnownServers makes. The caller owns the copy, and null means no match.
KovRepoServerInfo* KovRepoFactory::getServerByName(const MBasicString& name) {
  if (servers.empty() && !localInstancesOnly()) updateServerInfo();
  for (const KovRepoServerInfo& server : servers) {
    if (server.getName() == name) return copyServer(&server);
  }
  return nullptr;
}

// Refreshes on each call. Null means that the filter excludes servers, while an empty list means
// that none were discovered. The caller frees the list.
MList<KovRepoServerInfo>* KovRepoFactory::getKnownServers() {
  if (localInstancesOnly()) return nullptr;
  updateServerInfo();
  std::unique_ptr<MList<KovRepoServerInfo>> list(MHeapNew<MList<KovRepoServerInfo>>());
  for (const KovRepoServerInfo& server : servers) list->append(server);
  return list.release();
}

// Returns a copy that the caller owns, or null when the type is unknown, the name is not found or
// discovery fails with OperationFailedException. Other exceptions pass through. Name and type are
// both compared without regard to letter case.
KovRepoInstanceInfo* KovRepoFactory::getInstanceByName(const MBasicString& name, const MBasicString& type) {
  const bool remote = MStrUtil::equalsIgnoreCase(type.c_str(), TYPE_REMOTE_QV.c_str());
  if (!remote && !MStrUtil::equalsIgnoreCase(type.c_str(), TYPE_LOCAL_FILE.c_str())) return nullptr;
  auto search = [&](const std::vector<KovRepoInstanceInfo>& list) -> KovRepoInstanceInfo* {
    for (const KovRepoInstanceInfo& info : list) {
      if (MStrUtil::equalsIgnoreCase(info.getName().c_str(), name.c_str())) return copyInstanceInfo(&info);
    }
    return nullptr;
  };
  if (!remote) {
    // Once the list has been filled a local miss is final, with no second scan. Creating, copying
    // and deleting through this factory adjust the list themselves.
    if (!localFilled) {
      try {
        updateLocalInstanceInfo();
      } catch (OperationFailedException&) {
        return nullptr;
      }
    }
    return search(localInstances);
  }
  // A remote miss is not final: the list may be old or never filled, so discovery runs once and
  // the search is repeated. A hit sends no request, so the description may be older than the
  // server's.
  KovRepoInstanceInfo* found = search(remoteInstances);
  if (found != nullptr) return found;
  try {
    updateRemoteInstanceInfo();
  } catch (OperationFailedException&) {
    return nullptr;
  }
  return search(remoteInstances);
}

// Rediscovers the kinds that the filter allows on each call and lists remote instances before
// local ones. A failed discovery reaches the caller as an exception, where getInstanceByName would
// turn an OperationFailedException into null.
MList<KovRepoInstanceInfo>* KovRepoFactory::getKnownInstances() {
  const bool localOnly = localInstancesOnly(), remoteOnly = remoteInstancesOnly();
  if (!localOnly) updateRemoteInstanceInfo();
  if (!remoteOnly) updateLocalInstanceInfo();
  std::unique_ptr<MList<KovRepoInstanceInfo>> list(MHeapNew<MList<KovRepoInstanceInfo>>());
  if (!localOnly) {
    for (const KovRepoInstanceInfo& info : remoteInstances) list->append(info);
  }
  if (!remoteOnly) {
    for (const KovRepoInstanceInfo& info : localInstances) list->append(info);
  }
  return list.release();
}

// With a name the default mark is ignored and the first entry of that name is taken; without one
// the first marked entry is. The result is a copy for the caller, or null.
KovRepoInstanceInfo* KovRepoFactory::findDefault(const std::vector<KovRepoInstanceInfo>& list,
                                                 const MBasicString& name) {
  for (const KovRepoInstanceInfo& info : list) {
    const bool match = !name.empty() ? info.getName() == name
                                     : MStrUtil::equalsIgnoreCase(info.getProperty(KovRepoInstanceInfo::IS_DEFAULT).c_str(), "true");
    if (match) return copyInstanceInfo(&info);
  }
  return nullptr;
}

// Searches the configured type, or both when none is set, and rediscovers before each search. No
// match is an exception and not null. An unknown type ends there too, since neither search runs.
KovRepoInstanceInfo* KovRepoFactory::getDefaultInstance() {
  const MBasicString type = properties.getProperty(DEFAULT_INSTANCE_TYPE);
  const MBasicString name = properties.getProperty(DEFAULT_INSTANCE_NAME);
  std::unique_ptr<KovRepoInstanceInfo> match;
  if ((type.empty() || MStrUtil::equalsIgnoreCase(type.c_str(), TYPE_LOCAL_FILE.c_str())) && !remoteInstancesOnly()) {
    updateLocalInstanceInfo();
    match.reset(findDefault(localInstances, name));
  }
  if ((type.empty() || MStrUtil::equalsIgnoreCase(type.c_str(), TYPE_REMOTE_QV.c_str())) && !localInstancesOnly()) {
    updateRemoteInstanceInfo();
    std::unique_ptr<KovRepoInstanceInfo> remote(findDefault(remoteInstances, name));
    // A remote match replaces a local one, so remote wins when both kinds have a match. The
    // assignment frees the local copy.
    if (remote) match = std::move(remote);
  }
  if (!match) throw OperationFailedException("no default instance available");
  return match.release();
}

// Called after a successful change, so that the new instance is found without another discovery.
// An entry of the same name is not looked for.
void KovRepoFactory::addInstanceInfo(std::vector<KovRepoInstanceInfo>& list, const KovRepoInstanceInfo* info) {
  if (info != nullptr) list.push_back(*info);
}

// Compares names and not addresses, since callers hold copies. Only the first match goes, and the
// return has to follow at once because erase makes the iterator invalid.
void KovRepoFactory::removeInstanceInfo(std::vector<KovRepoInstanceInfo>& list, const KovRepoInstanceInfo* info) {
  if (info == nullptr) return;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->getName() == info->getName()) {
      list.erase(it);
      return;
    }
  }
}

// ---- administration -----------------------------------------------------------------------

KovRepoInstanceInfo* KovRepoFactory::makeDefaultedInstanceInfo(KovRepoServerInfo* server, const MBasicString& name) {
  std::unique_ptr<KovRepoInstanceInfo> info(new KovRepoInstanceInfo());
  // An instance without a name becomes "repoinstance".
  const MBasicString given = name.empty() ? MBasicString("repoinstance") : name;
  info->setProperty(KovRepoInstanceInfo::INSTANCE_NAME, given);
  // The presence of a server alone decides between remote and local, here and in
  // createNewInstance, deleteInstance, copyInstance and modifyInstance.
  info->setProperty(KovRepoInstanceInfo::INSTANCE_TYPE, server != nullptr ? TYPE_REMOTE_QV : TYPE_LOCAL_FILE);
  info->setProperty(KovRepoInstanceInfo::DISPLAY_NAME, name);
  info->setProperty(KovRepoInstanceInfo::IS_DEFAULT, "false");
  info->setProperty(KovRepoInstanceInfo::VERSION, "5.0.0");
  if (server != nullptr) {
    maybeCreateRemoteDiscoverer();
    discoverer->addInstanceInfoDefaults(server, info.get());
  } else {
    maybeCreateLocalDiscoverer();
    localDiscoverer->addInstanceInfoDefaults(info.get());
  }
  return info.release();
}

// Chooses the statement to send with an administrative request. Without security on the server the
// given one is returned as it is, null included. With it, a given statement is validated first,
// and a missing one is replaced by the last one that authentication recorded for this server.
void* KovRepoFactory::adminStatement(KovRepoServerInfo* server, void* statement, bool admin) {
  if (server->getProperty(KovRepoInstanceInfo::IS_SECURITY_ENABLED, KovRepoInstanceInfo::DEFAULT_IS_SECURITY_ENABLED) !=
      "true") {
    return statement;
  }
  if (statement != nullptr) {
    validateAuth(statement);
    return statement;
  }
  bool isAdmin = false;
  kovSecAuthenticationStatement* recorded = RepoFactoryUsers::lastStatement(server->getName(), &isAdmin);
  // The list keeps its own reference for the rest of the process.
  kovSecBaseObject::release(recorded);
  // With admin set, a missing record or one without the admin right is refused. stopInstance and
  // startInstance pass false, so they can go on with a null statement.
  if (admin && (recorded == nullptr || !isAdmin)) {
    throw RepoSecurityException("createNewInstance operation requires admin user privileges");
  }
  return recorded;
}

// Works on a description of its own, so the caller's is not changed, and a null one creates an
// instance from the defaults alone. The cached list grows only after the discoverer has succeeded.
void KovRepoFactory::createNewInstance(KovRepoServerInfo* server, void* statement, KovRepoInstanceInfo* info,
                                       MList<PermissionInfo*>* permissions) {
  std::unique_ptr<KovRepoInstanceInfo> defaulted;
  try {
    defaulted.reset(makeDefaultedInstanceInfo(server, info != nullptr ? info->getName() : MBasicString()));
    // The caller's settings go over the defaults, which is why the type is set again on the next
    // line: info could carry one that does not fit the server argument.
    if (info != nullptr) defaulted->putAll(*info);
    defaulted->setProperty(KovRepoInstanceInfo::INSTANCE_TYPE, server != nullptr ? TYPE_REMOTE_QV : TYPE_LOCAL_FILE);
    // Checked after the merge, since the merged name is the one that will be used.
    requireValidName("instance name ", defaulted->getName());
    if (server != nullptr) {
      maybeCreateRemoteDiscoverer();
      void* used = adminStatement(server, statement, true);
      discoverer->createNewInstance(*server, used, *defaulted, permissions);
      addInstanceInfo(remoteInstances, defaulted.get());
    } else {
      maybeCreateLocalDiscoverer();
      localDiscoverer->createNewInstance(*defaulted);
      addInstanceInfo(localInstances, defaulted.get());
    }
  } catch (RepoException& e) {
    // A plain RepoException with the same message replaces the one caught, so callers cannot tell
    // its subclasses apart by type.
    throw RepoException(e.getMessage());
  }
}

void KovRepoFactory::deleteInstance(KovRepoServerInfo* server, void* statement, KovRepoInstanceInfo* info) {
  // The name is checked before a discoverer is asked for anything, so a bad description changes
  // nothing.
  const MBasicString name = requireNamed(info);
  if (server != nullptr) {
    maybeCreateRemoteDiscoverer();
    void* used = adminStatement(server, statement, true);
    discoverer->deleteInstance(server, used, name);
    // Reached only when the discoverer has returned without an exception; the cached list then
    // drops the instance too.
    removeInstanceInfo(remoteInstances, info);
  } else {
    maybeCreateLocalDiscoverer();
    localDiscoverer->deleteInstance(name);
    removeInstanceInfo(localInstances, info);
  }
}

void KovRepoFactory::copyInstance(KovRepoServerInfo* server, void* statement, KovRepoInstanceInfo* source,
                                  KovRepoInstanceInfo* destination) {
  if (source == nullptr || destination == nullptr) throw OperationFailedException("instance information is missing");
  const MBasicString from = source->getName(), to = destination->getName();
  if (from.empty()) throw OperationFailedException("source instance name is missing");
  if (to.empty()) throw OperationFailedException("destination instance name is missing");
  if (from == to) throw OperationFailedException(MBasicString("source and destination instance ") + "names are the same");
  requireValidName("source instance name ", from);
  requireValidName("destination instance name ", to);
  // Starts from the destination and fills only what it leaves empty, so its own values win: source
  // x=1, y=2 and destination y=3 give x=1, y=3. The destination's name is known not to be empty,
  // so the source's name does not replace it. The caller's object stays unchanged.
  KovRepoInstanceInfo copy(*destination);
  const MMap<MBasicString, MBasicString>& keys = source->getProperties();
  for (auto it = keys.begin(); it != keys.end(); ++it) {
    if (copy.getProperty(it->first()).empty()) copy.setProperty(it->first(), *it->second());
  }
  if (server != nullptr) {
    maybeCreateRemoteDiscoverer();
    void* used = adminStatement(server, statement, true);
    discoverer->copyInstance(server, used, source, &copy);
    // The merged copy goes into the list, not the caller's destination, which may have gaps.
    addInstanceInfo(remoteInstances, &copy);
  } else {
    maybeCreateLocalDiscoverer();
    localDiscoverer->copyInstance(source, &copy);
    addInstanceInfo(localInstances, &copy);
  }
}

void KovRepoFactory::modifyInstance(KovRepoServerInfo* server, void* statement, KovRepoInstanceInfo* info) {
  // Called for its checks alone, as the discoverer gets the whole description. The cached lists
  // are not touched here and take the new values with the next update.
  requireNamed(info);
  if (server != nullptr) {
    maybeCreateRemoteDiscoverer();
    void* used = adminStatement(server, statement, true);
    discoverer->modifyInstance(server, used, info);
  } else {
    maybeCreateLocalDiscoverer();
    localDiscoverer->modifyInstance(info);
  }
}

void KovRepoFactory::stopInstance(KovRepoServerInfo* server, void* statement, KovRepoInstanceInfo* info) {
  const MBasicString name = requireNamed(info);
  // Here a missing server is an error and not the sign for a local instance.
  if (server == nullptr) throw OperationFailedException("stop not supported for a local instance");
  maybeCreateRemoteDiscoverer();
  void* used = adminStatement(server, statement, false);
  discoverer->stopInstance(server, used, name);
  // A stopped instance leaves the remote list, so getInstanceByName has to ask the servers again
  // when it is wanted.
  removeInstanceInfo(remoteInstances, info);
}

void KovRepoFactory::startInstance(KovRepoServerInfo* server, void* statement, const MBasicString& name) {
  if (name.empty()) throw OperationFailedException("instance information is missing");
  if (server == nullptr) throw OperationFailedException("start not supported for a local instance");
  maybeCreateRemoteDiscoverer();
  void* used = adminStatement(server, statement, false);
  discoverer->startInstance(server, used, name);
  // Only the name is known here, so the list is rebuilt by discovery instead of extended. If that
  // throws, the start request has already been made.
  updateRemoteInstanceInfo();
}

// ---- security ------------------------------------------------------------------------------

KovRepoFactory::SecurityContextOpener KovRepoFactory::setSecurityContextOpener(SecurityContextOpener opener) {
  // Swaps in one step and returns the previous opener, so a caller can put it back later.
  // Factories that already hold a context keep it.
  return securityContextOpener.exchange(opener);
}

// Signs a user in and records the statement and the admin right for the server, where
// adminStatement finds them later. A server whose security is "false" needs no sign-in, and
// nothing is recorded for it.
void KovRepoFactory::authentication(KovRepoServerInfo& server, MBasicString user, MBasicString password) {
  if (server.getProperty(KovRepoInstanceInfo::IS_SECURITY_ENABLED, KovRepoInstanceInfo::DEFAULT_IS_SECURITY_ENABLED) ==
      "false") {
    return;
  }
  if (user.empty() || password.empty()) throw RepoSecurityException("User and password must be filled");
  const MBasicString serverName = server.getName();
  if (serverName.empty()) throw RepoSecurityException("Server name is required for security");
  kovSecAuthenticationStatement* statement =
      static_cast<kovSecAuthenticationStatement*>(validateAuth(user.c_str(), password.c_str(), server));
  if (statement == nullptr) return;
  // The statement is held by a plain pointer, so an exception from the check or from the recording
  // has to release it before going on.
  try {
    // Asked on every sign-in, so that a right taken away since the last one is gone.
    const bool admin =
        isAuthorize(server, "kovcr@" + serverName + "/" + PermissionInfo::REPO_ADMIN_PRIV, statement);
    RepoFactoryUsers::signIn(user, password, serverName, statement, admin);
  } catch (...) {
    kovSecBaseObject::release(statement);
    throw;
  }
  // The list of users keeps a reference of its own, so this one is given up after success as well.
  kovSecBaseObject::release(statement);
}

// Chooses who checks the password. A setting that begins with "true", as the default does, sends
// it to the repository server through the discoverer; other values lead to the security service,
// which makes no use of server. A null user or password becomes empty text on the first route and
// is refused on the second. The caller has to release the statement.
void* KovRepoFactory::validateAuth(const char* user, const char* password, KovRepoServerInfo server) {
  const MBasicString use = properties.getProperty(SECURITY_USE_WQE, DEFAULT_SECURITY_USE);
  if (use.compare(0, 4, "true") == 0) {
    maybeCreateRemoteDiscoverer();
    return discoverer->getAuthenticationStatement(server, user != nullptr ? user : "",
                                                  password != nullptr ? password : "");
  }
  return askSecurityService(user, password);
}

// Opens the security context on the first call and keeps it for later ones, then makes a principal
// and a password object for this one sign-in.
void* KovRepoFactory::askSecurityService(const char* user, const char* password) {
  if (user == nullptr || *user == '\0' || password == nullptr || *password == '\0') {
    throw RepoSecurityException("Invalid user or Password, can't connect to repository");
  }
  if (securityContext == nullptr) {
    // Read from the atomic once, so the pointer that is tested is also the one called, even if the
    // opener is exchanged meanwhile.
    SecurityContextOpener opener = securityContextOpener;
    if (opener == nullptr) {
      throw RepoSecurityException("Security initialization error: this library has no client of the security "
                                  "service");
    }
    // A successful open needs one close: the catch block does it when the setup fails, the
    // destructor when it succeeds.
    const kovqv_status opened = kovqv_Open();
    if (opened != KOVQV_OK) {
      throw RepoSecurityException(MBasicString("Not able to open Qv sesssion to authenticate the user: ") +
                                  kovqvStatus_GetText(opened));
    }
    // The bus stays open for the context; a context that is not made closes it again.
    kovSecContext* context = nullptr;
    std::unique_ptr<SecurityCallback> callback(new SecurityCallback());
    try {
      // This reference to the settings is released when the try block ends, on success and on
      // failure.
      std::unique_ptr<kovSecProperties, void (*)(kovSecProperties*)> settings(
          kovSecContext::newkovSecProperties(), [](kovSecProperties* p) { kovSecBaseObject::release(p); });
      // The security requests use the discovery subject with ".security" added, and the bus
      // settings below are the factory's own, so both follow the same configuration.
      settings->setProperty("security.Subject",
                            (properties.getProperty(DISCOVERY_SUBJECT, DEFAULT_DISC_SUBJECT) + ".security").c_str());
      settings->setProperty("security.Timeout", DEFAULT_SECURITY_TIMEOUT.c_str());
      settings->setProperty("security.service", properties.getProperty(QV_SERVICE).c_str());
      settings->setProperty("security.daemon", properties.getProperty(QV_DAEMON).c_str());
      settings->setProperty("security.network", properties.getProperty(QV_NETWORK).c_str());
      settings->setProperty("security.host", properties.getProperty(QV_HOST).c_str());
      settings->setProperty("security.port", properties.getProperty(QV_PORT).c_str());
      callback->flags = 4;
      // A zero status without a context counts as a failure too.
      if (opener(&context, settings.get(), callback.get()) != 0 || context == nullptr) {
        throw RepoSecurityException("Security initialization error");
      }
      callback->onSyncContextInit();
    } catch (...) {
      kovSecBaseObject::release(context);
      kovqv_Close();
      throw;
    }
    // The members are set only after the whole setup has succeeded. A failed attempt leaves them
    // null, so the next sign-in starts over and the destructor does not close the bus a second
    // time. The callback is kept as long as the context that was opened with it.
    securityContext = context;
    securityCallback = callback.release();
  }
  auto release = [](kovSecBaseObject* o) { kovSecBaseObject::release(o); };
  // Made for this call and released when it ends; the password object goes first, as the one
  // declared last.
  std::unique_ptr<kovSecPrincipal, decltype(release)> principal(securityContext->newkovSecPrincipal(user), release);
  std::unique_ptr<kovSecPassword, decltype(release)> credential(securityContext->newkovSecPassword(password), release);
  if (!principal || !credential || principal->addCredential(credential.get()) != 0) {
    throw RepoSecurityException("Not able to open Qv sesssion to authenticate the user");
  }
  // Set on each sign-in, since opening the context leaves a different value in the same callback.
  securityCallback->flags = 29;
  principal->authenticate(securityCallback, nullptr, 0);
  // The outcome is fetched from the callback and not from authenticate. One callback serves the
  // sign-ins of this factory, so they have to run one after another.
  return securityCallback->onSyncAuthenticate();
}

// Refuses a null statement or an empty resource with an exception instead of answering false. The
// question goes to the remote discoverer whichever route of validateAuth gave the statement, and
// this method does not release it.
bool KovRepoFactory::isAuthorize(KovRepoServerInfo& server, MBasicString resource, void* statement) {
  if (statement == nullptr) throw RepoSecurityException("Auth cannot be NULL in isAuthorize");
  if (resource.empty()) throw RepoSecurityException("Auth cannot be NULL");
  maybeCreateRemoteDiscoverer();
  return discoverer->isAuthorized(&server, resource, statement);
}
