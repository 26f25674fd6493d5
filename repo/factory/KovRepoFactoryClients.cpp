// The factory's opening of clients: from a locator, and from an instance description
// with a user, a password and a usage hint.
#include "KovUtil/MHeap.h"
#include "KovUtil/MStrUtil.h"
#include "KovUtil/NvkQvRequestReplySession.h"
#include "kovsec/kovSecStatement.h"
#include "repo/Discoverer.h"
#include "repo/FileRepoServer.h"
#include "repo/GlobalVar.h"
#include "repo/KovRepoFactory.h"
#include "repo/MRepoMemoryClient.h"
#include "repo/RemoteRepoAccess.h"
#include "repo/RepoException.h"
#include "repo/RepoLocator.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <strings.h>
#include <unistd.h>

namespace {

// Lets the list from extractGlobalVars be freed on each way out of newClient, a thrown exception
// included.
struct DeleteVariables {
  void operator()(MList<GlobalVar>* list) const { delete list; }
};

// The local host's own name, which as a daemon host means the same as none.
bool isThisHost(const MBasicString& host) {
  if (host == "127.0.0.1") return true;
  // The buffer is zeroed and one byte less is offered, so the name ends in a zero byte even when
  // gethostname cuts it short.
  char name[256] = {0};
  // Without a name the answer is no, and busTransportString then keeps the host in its text.
  if (gethostname(name, sizeof name - 1) != 0) return false;
  return strcasecmp(host.c_str(), name) == 0;
}

}  // namespace

// Looks the locator's instance up through a factory built from the locator's settings, then hands
// it to the main newClient. The caller owns the result; null means that the instance was not found
// or that its type is neither of the two known ones.
KovRepoClient* KovRepoFactory::newClient(const MBasicString& locatorText) {
  RepoLocator locator(locatorText);
  KovRepoFactory factory(&locator.settings);
  std::unique_ptr<KovRepoInstanceInfo> info(factory.getInstanceByName(locator.instance, locator.type));
  if (!info) return nullptr;
  MBasicString password;
  // A local instance is opened with an empty password. For a remote one passwordGiven tells an
  // empty password in the locator from none at all, and only the latter falls back to the default
  // setting.
  if (locator.type == TYPE_REMOTE_QV) {
    password =
        locator.passwordGiven ? locator.password : factory.properties.getProperty(DEFAULT_PASSWORD, DEFAULT_PASSWORD_VALUE);
  }
  std::unique_ptr<KovRepoClient> client(factory.newClient(locator.user, password.c_str(), info.get(), locator.usage, 0));
  if (!client) return nullptr;
  client->setInstanceInfo(info.get());
  // The locator's number is scaled by 1000, so 30 is passed on as 30000; without one the client
  // keeps the timeout it was built with.
  if (locator.hasTimeout) client->setOperationTimeout(locator.timeout * 1000);
  if (locator.hasRetries) client->setNumberOfOperationRetries(locator.retries);
  return client.release();
}

// Checks the length of an untyped password before it is used as text. strnlen stops at 255 bytes,
// so a buffer without a closing zero is not read further here; 254 characters pass and 255 are
// refused. Null goes through. The last call picks the other overload because text is a const char
// pointer.
KovRepoClient* KovRepoFactory::newClient(const MGlobalName& user, void* password, KovRepoInstanceInfo* info,
                                         int usage, unsigned char clone) {
  const char* text = static_cast<const char*>(password);
  if (text != nullptr && strnlen(text, 255) >= 255) {
    throw RepoSecurityException("Invalid user or Password, can't connect to repository");
  }
  return newClient(user, text, info, usage, clone);
}

// Signs the user in when the instance is remote and secured, makes the local or remote client,
// then sets user, description, statement and access on it in that order. The caller owns the
// client.
KovRepoClient* KovRepoFactory::newClient(const MGlobalName& user, const char* password, KovRepoInstanceInfo* info,
                                         int usage, unsigned char clone) {
  static const KovRepoInstanceInfo emptyDescription;
  // A null description is replaced by an empty one, whose missing type reads as localFile, so null
  // opens the default directory as a local instance.
  KovRepoInstanceInfo& described = info != nullptr ? *info : const_cast<KovRepoInstanceInfo&>(emptyDescription);
  const MBasicString instanceType = described.getProperty(KovRepoInstanceInfo::INSTANCE_TYPE, TYPE_LOCAL_FILE);
  const bool local = MStrUtil::equalsIgnoreCase(instanceType.c_str(), TYPE_LOCAL_FILE.c_str());
  const MBasicString userText = user.getPath();

  void* statement = nullptr;
  const MBasicString security =
      described.getProperty(KovRepoInstanceInfo::IS_SECURITY_ENABLED, KovRepoInstanceInfo::DEFAULT_IS_SECURITY_ENABLED);
  if (!local && MStrUtil::equalsIgnoreCase(security.c_str(), "true")) {
    try {
      const MBasicString serverName = described.getProperty(KovRepoInstanceInfo::SERVER_NAME);
      // The lookup returns a copy that has to be freed here. validateAuth takes its server by
      // value, so the copy may go when this block ends.
      std::unique_ptr<KovRepoServerInfo> server(getServerByName(serverName));
      if (!server) throw RepoSecurityException("Server " + serverName + " is not a known repository server");
      statement = validateAuth(userText.c_str(), password, *server);
    } catch (RepoSecurityException&) {
      const MBasicString policyOnly =
          described.getProperty(KovRepoInstanceInfo::CHECK_SECURITY_ONLY_ON_POLICY_MANAGEMENT, "false");
      // For an instance that checks security only on policy management, a failed sign-in is
      // swallowed and the client opens without a statement. Otherwise the same exception goes on
      // to the caller.
      if (!MStrUtil::equalsIgnoreCase(policyOnly.c_str(), "true")) {
        throw;
      }
    }
  }

  // The statement goes to the client, which uses it for its whole life; a client that
  // is not made gives it up.
  try {
    std::unique_ptr<MList<GlobalVar>, DeleteVariables> variables(extractGlobalVars(&described));
    std::unique_ptr<MExtendedClient> client;
    bool current = false;
    int major = 0;
    if (local) {
      std::unique_ptr<FileRepoServer> server(
          new FileRepoServer(described.getProperty(KovRepoInstanceInfo::DIR_NAME, KovRepoInstanceInfo::DEFAULT_DIR_NAME),
                             described.getName(), static_cast<unsigned char>(0)));
      if (!userText.empty()) {
        server->setInstanceOwner(userText == "/" ? MBasicString("slash") : userText);
        // A range test on the usage constants, so their numeric order matters: a value placed
        // between these two would lock the instance as well.
        if (usage >= KovRepoClient::CLIENT_USAGE_READ_WRITE && usage <= KovRepoClient::CLIENT_USAGE_FORCE_INSTANCE_LOCK) {
          server->lockInstance(usage - 2);
        }
      }
      client.reset(new MRepoMemoryClient(server.get()));
      // Given up only once the client exists; if its constructor throws, the smart pointer still
      // frees the server.
      server.release();
      client->setTranportString(MRepoMemoryClient::TRANSPORT_LOCAL_FILE);
    } else {
      // Fills current and major, which stay false and 0 for a local client and steer the steps
      // below.
      client.reset(newRemoteClient(described, variables.get(), clone, password, &current, &major));
    }

    if (userText.empty()) {
      // A client without a user is forced to read-only, whatever usage was asked for.
      usage = KovRepoClient::CLIENT_USAGE_READ_ONLY;
    } else {
      client->setUser(user);
    }
    client->setInstanceInfo(&described);
    if (statement != nullptr) client->setAuthStatement(statement);
    // Current means a remote client of release 3.2 or later. Unless read-write was asked for, it
    // starts read-only, and promotion is switched off only for a plain read-only request.
    // CLIENT_USAGE_DONT_CARE therefore ends as read-only with promotion left alone, while a local
    // or 3.1 client gets that usage unchanged.
    if (current && instanceType != TYPE_LOCAL_FILE && usage != KovRepoClient::CLIENT_USAGE_READ_WRITE) {
      client->setAccessType(KovRepoClient::CLIENT_USAGE_READ_ONLY);
      if (usage == KovRepoClient::CLIENT_USAGE_READ_ONLY) client->setPromotion(0);
    } else {
      client->setAccessType(usage);
    }
    if (major >= 4) {
      if (statement != nullptr) client->checkRootSecurity();
      // A client without a user reads only and takes no id: the client refuses one.
      if (!userText.empty()) client->getClientId();
    }
    return client.release();
  } catch (...) {
    kovSecBaseObject::release(static_cast<kovSecAuthenticationStatement*>(statement));
    throw;
  }
}

// Picks the client by the server's release: from 4 on the current bus or HTTP client, within 3
// from 3.2 on the 3.2 bus client, and otherwise the 3.1 bus client. The caller owns the client and
// reads current and major to set its access.
MExtendedClient* KovRepoFactory::newRemoteClient(KovRepoInstanceInfo& info, MList<GlobalVar>* variables,
                                                 unsigned char clone, const char* password, bool* current,
                                                 int* major) {
  maybeCreateRemoteDiscoverer();
  const MBasicString versionText = discoverer->getServerVersion(&info);
  const KovRepoVersion version(versionText.length() >= 2 ? versionText : MBasicString());
  // A version text shorter than two characters counts as unknown: major becomes 0, and the choice
  // falls to the 3.1 client.
  const bool known = versionText.length() >= 2;
  *major = known ? version.getMajorVersion() : 0;
  if (*major >= 4) {
    const unsigned int dot = versionText.find_last_of('.');
    if (dot != MBasicString::npos) heartbeatInterval = std::atoi(versionText.c_str() + dot + 1);
  }
  const bool readOnlyRouting = known && version.getPatchVersion() > 0;

  NvkQvRequestReplySession* session = discoverer->getSession();
  std::unique_ptr<NvkQvRequestReplySession> ownSession;
  if (clone != 0 && session != nullptr) {
    ownSession.reset(session->clone());
    session = ownSession.get();
  }

  // The values are matched by position, so they have to follow the order of the struct's fields.
  RemoteClientSpec spec = {RemoteClientSpec::BUS_31,
                           info.getProperty(KovRepoInstanceInfo::REQUEST_SUBJECT_PREFIX),
                           session,
                           info.getProperty(KovRepoInstanceInfo::SERVER_NAME),
                           info.getName(),
                           version,
                           heartbeatInterval,
                           variables,
                           this,
                           false};
  spec.ownsSession = ownSession != nullptr;
  // Servers before release 4 answer on the bus only.
  if (session == nullptr && *major < 4) {
    throw OperationFailedException("repository server " + spec.serverName + " of release " + versionText +
                                   " can be reached on the bus only");
  }
  // A null session is the sign for HTTP, here and in the choices below.
  RemoteRepoAccess& access = RemoteRepoAccess::get(session != nullptr ? RemoteRepoAccess::BUS : RemoteRepoAccess::HTTP);
  std::unique_ptr<MExtendedClient> client;
  *current = false;
  if (*major >= 4) {
    spec.kind = session != nullptr ? RemoteClientSpec::BUS_CURRENT
                                   : (httpUrl.empty() ? RemoteClientSpec::HTTP_BY_HOST : RemoteClientSpec::HTTP_BY_URL);
    client.reset(access.newClient(spec));
    access.setPassword(client.get(), password);
    *current = true;
  } else if (*major == 3 && version.getMinorVersion() >= 2) {
    spec.kind = RemoteClientSpec::BUS_32;
    client.reset(access.newClient(spec));
    *current = true;
    try {
      access.verifyIs32(client.get());
    } catch (RepoException& e) {
      // A server of release 3.2 or later within 3 is probed as well. An answer with "Unknown
      // operation" drops this client, and the 3.1 client is made further down; another
      // RepoException leaves the 3.2 client in place.
      if (e.getMessage().find_cstr("Unknown operation") != MBasicString::npos) {
        client.reset();
        *current = false;
      }
    }
  }
  // A patch number above 0 decides: 3.2.2 and 4.0.1 both get this call, 3.2.0 does not.
  if (*current && readOnlyRouting) access.setServerVersion(client.get(), REMOTE_CLASS_322);
  if (!client) {
    spec.kind = RemoteClientSpec::BUS_31;
    client.reset(access.newClient(spec));
  }
  if (session != nullptr) {
    ownSession.release();  // the client's now, when it was cloned
    client->setTranportString(busTransportString());
  } else if (!transport.empty() && !httpHost.empty()) {
    // A client configured by URL alone gets no transport string, as the text is built around the
    // host.
    client->setTranportString(httpTransportString());
  }
  return client.release();
}

// A daemon setting is used whole; otherwise host and port make one, with 7500 when no port is set.
// Host "db1" gives ":daemon=tcp:db1:7500", and the local host gives ":daemon=tcp:7500". Network
// and service follow only when set.
MBasicString KovRepoFactory::busTransportString() const {
  MBasicString daemon = properties.getProperty(QV_DAEMON);
  if (daemon.empty()) {
    MBasicString port = properties.getProperty(QV_PORT);
    if (port.empty()) port = "7500";
    MBasicString host = properties.getProperty(QV_HOST);
    if (isThisHost(host)) host = MBasicString();
    daemon = host.empty() ? "tcp:" + port : "tcp:" + host + ":" + port;
  }
  MBasicString text = ":daemon=" + daemon;
  const MBasicString& network = properties.getProperty(QV_NETWORK);
  if (!network.empty()) text += ":network=" + network;
  const MBasicString& service = properties.getProperty(QV_SERVICE);
  if (!service.empty()) text += ":service=" + service;
  return text;
}

// HTTPS to host "h" on 8443 with key file "k" gives
// ":transport=https:httpHost=h:httpPort=8443:keyFile=k". The key file is read from the merged
// properties, so one from the defaults file appears here too.
MBasicString KovRepoFactory::httpTransportString() const {
  if (httpHost.empty()) return MBasicString();
  const bool https = MStrUtil::equalsIgnoreCase(transport.c_str(), TRANSPORT_HTTPS.c_str());
  MBasicString text = ":transport=" + (https ? TRANSPORT_HTTPS : TRANSPORT_HTTP) + ":httpHost=" + httpHost;
  if (!httpPort.empty()) text += ":httpPort=" + httpPort;
  const MBasicString& key = properties.getProperty(KEY_FILE);
  if (https && !key.empty()) text += ":keyFile=" + key;
  return text;
}

// Collects the properties whose key starts with the variable prefix and strips it: the prefix plus
// "Region" becomes a variable named "Region". The caller frees the list, which is null for a null
// description and empty when no key matches.
MList<GlobalVar>* KovRepoFactory::extractGlobalVars(KovRepoInstanceInfo* info) {
  if (info == nullptr) return nullptr;
  std::unique_ptr<MList<GlobalVar>> variables(MHeapNew<MList<GlobalVar>>());
  // Read once, so that the variables of one description carry the same time.
  const long now = static_cast<long>(std::time(nullptr));
  const MMap<MBasicString, MBasicString>& all = info->getProperties();
  for (auto it = all.begin(); it != all.end(); ++it) {
    const MBasicString& key = it->first();
    if (key.compare(0, LENGTH_PREFIX_GLOBAL_SUBSTITUTION_VARIABLE, PREFIX_GLOBAL_SUBSTITUTION_VARIABLE) != 0) continue;
    // Keeps substr from starting past the end of a short key. A key that is the prefix alone
    // passes and gives a variable with an empty name.
    if (key.length() < static_cast<unsigned int>(LENGTH_PREFIX_GLOBAL_SUBSTITUTION_VARIABLE)) continue;
    variables->append(GlobalVar(key.substr(LENGTH_PREFIX_GLOBAL_SUBSTITUTION_VARIABLE), *it->second(), "", now));
  }
  return variables.release();
}

// Returns quietly only for a local instance. A missing description, a missing type and a different
// type each raise their own message.
void KovRepoFactory::validateInstanceType(Server* server) {
  std::unique_ptr<KovRepoInstanceInfo> info(server != nullptr ? server->getInstanceInfo() : nullptr);
  if (!info) throw OperationFailedException("instance description is missing");
  const MBasicString& type = info->getProperty(KovRepoInstanceInfo::INSTANCE_TYPE);
  if (type.empty()) throw OperationFailedException("instance type is missing");
  if (!MStrUtil::equalsIgnoreCase(type.c_str(), TYPE_LOCAL_FILE.c_str())) {
    throw OperationFailedException(MBasicString("repository instance type mismatch, ") +
                                   "local instance requested when " + "instance is actually served " +
                                   "by a repository server");
  }
}
