// The repository factory: so far its settings and the constants that the repository
// Parts share. Settings are entries of the factory's own description map: first the
// lines of "RepoFactoryDefaults.txt" in the current folder, then the description handed
// to the constructor, whose keys win. Lookups go through KovRepoProperty::getProperty,
// so a key stored in another case still answers.
#ifndef REPO_KOVREPOFACTORY_H
#define REPO_KOVREPOFACTORY_H

#include "KovUtil/MBasicString.h"
#include "repo/KovRepoInstanceInfo.h"

class KovRepoFactory {
 public:
  // `info` may be null.
  explicit KovRepoFactory(const KovRepoInstanceInfo* info);
  virtual ~KovRepoFactory() {}
  static KovRepoFactory* create(const KovRepoInstanceInfo* info) { return new KovRepoFactory(info); }
  virtual void destroy() { delete this; }
  // Nothing for a null factory.
  static void destroy(KovRepoFactory* factory) {
    if (factory != nullptr) factory->destroy();
  }

  // A new heap copy, released by the caller with destroy(); null for null.
  static KovRepoInstanceInfo* copyInstanceInfo(const KovRepoInstanceInfo* info);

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

  int heartbeatInterval;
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
