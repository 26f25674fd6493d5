// The repository factory: opens repository clients from a locator or an instance
// description, finds repository servers and instances, administers instances and
// authenticates users.
//
// Settings are entries of the factory's own description map: first the lines of
// "RepoFactoryDefaults.txt" in the current folder, then the description handed to the
// constructor, whose keys win. Lookups go through KovRepoProperty::getProperty, so a key
// stored in another case still answers.
//
// Locators (newClient with one text), tried in this order:
//   "kovcr://" or "kovcr@" instance [":" key=value ...]   a repository server on the bus
//   "localrepo@" path [":" key=value ...]                 a local instance file
//   "http://" or "https://" URL ["?" instance ["&" or ":" key=value ...]]
//   "uddi://" ...                                          refused
//   any other text: path [":" key=value ...]               a local instance file
// Items are read from the right, so a value may hold ':' but not '=', and of two equal
// keys the leftmost wins. A local path ends in ".dat".
//
// A factory is used by one thread at a time; newClient with a locator builds a factory
// of its own for each call.
#ifndef REPO_KOVREPOFACTORY_H
#define REPO_KOVREPOFACTORY_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/KovRepoServerInfo.h"
#include "repo/MGlobalName.h"

#include <vector>

class Discoverer;
class GlobalVar;
class KovRepoClient;
class LocalDiscoverer;
class MExtendedClient;
class NvkQvRequestReplySession;
class PermissionInfo;
class SecurityCallback;
class Server;
class kovSecCallback;
class kovSecContext;
class kovSecProperties;

class KovRepoFactory {
 public:
  // `info` may be null.
  explicit KovRepoFactory(const KovRepoInstanceInfo* info);
  // Deletes the discoverers and gives up the security context.
  virtual ~KovRepoFactory();
  static KovRepoFactory* create(const KovRepoInstanceInfo* info) { return new KovRepoFactory(info); }
  virtual void destroy() { delete this; }
  // Nothing for a null factory.
  static void destroy(KovRepoFactory* factory) {
    if (factory != nullptr) factory->destroy();
  }

  // A new heap copy, released by the caller with destroy(); null for null.
  static KovRepoInstanceInfo* copyInstanceInfo(const KovRepoInstanceInfo* info);

  // ---- clients ----
  // Opens the instance a locator names; null when the instance is not found. The
  // caller owns the client.
  static KovRepoClient* newClient(const MBasicString& locator);
  // Opens the instance of a description (null: a local instance in the current folder)
  // for a user (the name's path) with a usage hint (KovRepoClient::CLIENT_USAGE_*; 1 for
  // none). clone gives a bus client a session of its own.
  KovRepoClient* newClient(const MGlobalName& user, const char* password, KovRepoInstanceInfo* info, int usage,
                           unsigned char clone);
  // The same with the password as an untyped C text of less than 255 characters.
  KovRepoClient* newClient(const MGlobalName& user, void* password, KovRepoInstanceInfo* info, int usage,
                           unsigned char clone);
  // Refuses a back-end that does not serve a local instance.
  void validateInstanceType(Server* server);
  // The instance-wide substitution variables a description carries (keys beginning
  // "__GLOBAL_SUBSTITUTION_VARIABLE__"); a new list, null for null.
  static MList<GlobalVar>* extractGlobalVars(KovRepoInstanceInfo* info);

  // ---- servers and instances (descriptions returned are new copies for the caller) ----
  KovRepoServerInfo* getServerByName(const MBasicString& name);
  MList<KovRepoServerInfo>* getKnownServers();
  // type "localFile" or "remoteQV" (any case); null when there is no such instance.
  virtual KovRepoInstanceInfo* getInstanceByName(const MBasicString& name, const MBasicString& type);
  // Server instances first, then local ones, as the instance filter lets through.
  virtual MList<KovRepoInstanceInfo>* getKnownInstances();
  // OperationFailedException "no default instance available" when there is none.
  KovRepoInstanceInfo* getDefaultInstance();
  static KovRepoServerInfo* copyServer(const KovRepoServerInfo* server);
  bool localInstancesOnly() const;
  bool remoteInstancesOnly() const;
  void updateRemoteInstanceInfo();
  void updateLocalInstanceInfo();
  void updateServerInfo();
  void maybeCreateRemoteDiscoverer();
  void maybeCreateLocalDiscoverer();
  // The discoverer's bus session (made first); null over HTTP(S).
  NvkQvRequestReplySession* getSession();

  // ---- administration (server null: a local instance) ----
  KovRepoInstanceInfo* makeDefaultedInstanceInfo(KovRepoServerInfo* server, const MBasicString& name);
  void createNewInstance(KovRepoServerInfo* server, void* statement, KovRepoInstanceInfo* info,
                         MList<PermissionInfo*>* permissions);
  void deleteInstance(KovRepoServerInfo* server, void* statement, KovRepoInstanceInfo* info);
  void copyInstance(KovRepoServerInfo* server, void* statement, KovRepoInstanceInfo* source,
                    KovRepoInstanceInfo* destination);
  void modifyInstance(KovRepoServerInfo* server, void* statement, KovRepoInstanceInfo* info);
  void stopInstance(KovRepoServerInfo* server, void* statement, KovRepoInstanceInfo* info);
  void startInstance(KovRepoServerInfo* server, void* statement, const MBasicString& name);

  // ---- security ----
  // Signs the user in on a server with security enabled and records the statement, the
  // password and the administrator right process-wide.
  void authentication(KovRepoServerInfo& server, MBasicString user, MBasicString password);
  // A new authentication statement (one reference, the caller's), from the server
  // through the discoverer, or from the security service itself when the setting
  // "security_use_wqe" does not begin with "true".
  void* validateAuth(const char* user, const char* password, KovRepoServerInfo server);
  // A statement the caller gives is used as given.
  void validateAuth(void*) {}
  bool isAuthorize(KovRepoServerInfo& server, MBasicString resource, void* statement);

  // Opens the security service's context from its properties, reporting the outcome to
  // the callback; 0 on success. The security client library installs it when it is
  // loaded; the one it replaces is answered.
  typedef int (*SecurityContextOpener)(kovSecContext** context, kovSecProperties* properties,
                                       kovSecCallback* callback);
  static SecurityContextOpener setSecurityContextOpener(SecurityContextOpener opener);

  // The locator items by which an internal client reaches the factory's server the same
  // way: over the bus, or over HTTP(S) by host (empty by URL alone).
  MBasicString busTransportString() const;
  MBasicString httpTransportString() const;

  const KovRepoInstanceInfo& getProperties() const { return properties; }
  int getHeartbeatInterval() const { return heartbeatInterval; }
  // "http", "https", or empty for access over the bus.
  const MBasicString& getTransport() const { return transport; }
  const MBasicString& getHttpHost() const { return httpHost; }
  const MBasicString& getHttpPort() const { return httpPort; }
  const MBasicString& getHttpUrl() const { return httpUrl; }
  int getCacheExpirationInterval() const { return cacheExpirationInterval; }
  const MBasicString& getKeyFile() const { return keyFile; }
  const MBasicString& getTrustedCerts() const { return trustedCerts; }
  const MBasicString& getKeyPassword() const { return keyPassword; }
  const MBasicString& getEgdSocket() const { return egdSocket; }
  const MBasicString& getIdentityFormat() const { return identityFormat; }
  const MBasicString& getKeyType() const { return keyType; }
  const MBasicString& getIdentityFile() const { return identityFile; }

  // Setting keys and their defaults.
  static const MBasicString DEFAULT_INSTANCE_NAME;
  static const MBasicString DEFAULT_INSTANCE_TYPE;
  static const MBasicString LOCAL_INSTANCE_DIR;
  static const MBasicString DEFAULT_LOCAL_INSTANCE_DIR;
  static const MBasicString INSTANCE_FILTER;
  static const MBasicString FILTER_ALL;
  static const MBasicString FILTER_LOCAL;
  static const MBasicString FILTER_REMOTE;
  static const MBasicString DISCOVERY_SUBJECT;
  static const MBasicString DEFAULT_DISC_SUBJECT;
  static const MBasicString DISCOVERY_TIMEOUT;
  static const MBasicString DEFAULT_DISCOVERY_TIMEOUT;
  static const MBasicString INSTANCE_MGMT_TIMEOUT;
  static const MBasicString DEFAULT_INSTANCE_MGMT_TIMEOUT;
  static const MBasicString QV_SERVICE;
  static const MBasicString QV_NETWORK;
  static const MBasicString QV_DAEMON;
  static const MBasicString QV_HOST;
  static const MBasicString QV_PORT;
  static const MBasicString QV_TRANSPORT;
  static const MBasicString QV_TRANSPORT_QVA;
  static const MBasicString QV_TRANSPORT_QVD;
  static const MBasicString TRANSPORT;
  static const MBasicString TRANSPORT_QV;
  static const MBasicString TRANSPORT_HTTP;
  static const MBasicString TRANSPORT_HTTPS;
  static const MBasicString HTTP_URL;
  static const MBasicString HTTP_HOST;
  static const MBasicString HTTP_PORT_NUMBER;
  static const MBasicString DEFAULT_HTTP_PORT;
  static const MBasicString CACHE_EXPIRATION_INTERVAL;
  static const MBasicString KEY_FILE;
  static const MBasicString HTTPS_PASSWORD;
  static const MBasicString KEY_TYPE;
  static const MBasicString IDENTITY;
  static const MBasicString CERT_FORMAT;
  static const MBasicString TRUSTED_CERTS;
  static const MBasicString EGD_SOCKET;
  static const MBasicString HTTPS_VENDOR;
  static const MBasicString SECURITY_USE_WQE;
  static const MBasicString DEFAULT_SECURITY_USE;
  static const MBasicString DEFAULT_SECURITY_TIMEOUT;
  // The password a locator without one uses.
  static const MBasicString DEFAULT_PASSWORD;
  static const MBasicString DEFAULT_PASSWORD_VALUE;

  static const MBasicString DEFAULTS_RESOURCE;
  static const MBasicString TYPE_LOCAL_FILE;
  static const MBasicString TYPE_REMOTE_QV;
  static const MBasicString DEFAULT_MAX_OP_TIME;
  static const int DEFAULT_HEARTBEAT_INTERVAL = 120000;  // milliseconds
  static const MBasicString REPO_ADMIN;
  static const MBasicString PREFIX_GLOBAL_SUBSTITUTION_VARIABLE;
  static const int LENGTH_PREFIX_GLOBAL_SUBSTITUTION_VARIABLE;

  // Values of the locator parameter "typeAccess" (or "accessType").
  static const char* const CLIENT_USAGE_READ_ONLY_STR;
  static const char* const CLIENT_USAGE_READ_WRITE_STR;
  static const char* const CLIENT_USAGE_REACQUIRE_INSTANCE_LOCK_STR;
  static const char* const CLIENT_USAGE_FORCE_INSTANCE_LOCK_STR;
  static const char* const CLIENT_USAGE_DONT_CARE_STR;

  // Server classes by release.
  static const int REMOTE_CLASS_DEFAULT = 0;
  static const int REMOTE_CLASS_31 = 1;
  static const int REMOTE_CLASS_32 = 2;
  static const int REMOTE_CLASS_322 = 3;
  static const int REMOTE_CLASS_4 = 4;

  // Key texts of the "#" password form, shared with the repository servers: settings
  // (KOV_REPO_NETWORK_OBFUSCATION_KEY, KOV_REPO_INIT_OBFUSCATION_KEY) whose defaults are
  // built in. The network key is appended to a password before it is obfuscated for a
  // server older than release 5.1.0; the other one is that of configuration files.
  static const MBasicString NETWORK_PASSWORD_OBFUCATION_KEY;
  static const MBasicString INIT_PASSWORD_OBFUCATION_KEY;

 private:
  KovRepoFactory(const KovRepoFactory&) = delete;
  KovRepoFactory& operator=(const KovRepoFactory&) = delete;

  // The statement for an administrative operation on a server with security; the
  // administrator right is required when `admin`.
  void* adminStatement(KovRepoServerInfo* server, void* statement, bool admin);
  void* askSecurityService(const char* user, const char* password);
  // Known-instance lists.
  std::vector<KovRepoInstanceInfo>* listFor(bool remote) { return remote ? &remoteInstances : &localInstances; }
  static void addInstanceInfo(std::vector<KovRepoInstanceInfo>& list, const KovRepoInstanceInfo* info);
  static void removeInstanceInfo(std::vector<KovRepoInstanceInfo>& list, const KovRepoInstanceInfo* info);
  static void markOneDefault(std::vector<KovRepoInstanceInfo>& list);
  static KovRepoInstanceInfo* findDefault(const std::vector<KovRepoInstanceInfo>& list, const MBasicString& name);
  // A client of a server instance, chosen by the server's release; current tells
  // whether it is a client of release 3.2 or later, major the server's major release.
  MExtendedClient* newRemoteClient(KovRepoInstanceInfo& info, MList<GlobalVar>* variables, unsigned char clone,
                                   const char* password, bool* current, int* major);

  int heartbeatInterval;
  std::vector<KovRepoInstanceInfo> remoteInstances;
  std::vector<KovRepoInstanceInfo> localInstances;
  bool localFilled;
  std::vector<KovRepoServerInfo> servers;
  Discoverer* discoverer;
  LocalDiscoverer* localDiscoverer;
  kovSecContext* securityContext;
  SecurityCallback* securityCallback;
  KovRepoInstanceInfo properties;
  MBasicString transport;
  MBasicString httpHost;
  MBasicString httpPort;
  MBasicString httpUrl;
  MBasicString keyFile;
  MBasicString trustedCerts;
  MBasicString keyPassword;
  MBasicString egdSocket;
  MBasicString identityFormat;
  MBasicString keyType;
  MBasicString identityFile;
  int cacheExpirationInterval;
};

#endif
