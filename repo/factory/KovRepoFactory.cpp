/*
 * Defines the setting names and default values that the factory's code looks up, and holds the
 * factory's constructor and destructor. A new factory gathers its settings from a defaults file
 * and an instance description, then settles whether servers are reached over the bus or over HTTP.
 * An empty transport field stands for the bus, and the code that makes the remote discoverer
 * relies on that. The discoverers, the security context and its callback start as null, are made
 * when first needed and are freed by the destructor.
 */
#include "repo/KovRepoFactory.h"

#include "kovqv.h"
#include "kovsec/kovSecContext.h"
#include "kovsec/kovSecSetting.h"
#include "repo/Discoverer.h"
#include "repo/KovRepoStaticManager.h"
#include "repo/LocalDiscoverer.h"
#include "repo/SecurityCallback.h"

#include <cstdlib>
#include <fstream>
#include <strings.h>

const MBasicString KovRepoFactory::DEFAULT_INSTANCE_NAME("repoFactory.defaultInstanceName");
const MBasicString KovRepoFactory::DEFAULT_INSTANCE_TYPE("repoFactory.defaultInstanceType");
const MBasicString KovRepoFactory::LOCAL_INSTANCE_DIR("repoFactory.localInstanceDir");
const MBasicString KovRepoFactory::DEFAULT_LOCAL_INSTANCE_DIR(".");
const MBasicString KovRepoFactory::INSTANCE_FILTER("repoFactory.instanceFilter");
const MBasicString KovRepoFactory::FILTER_ALL("all");
const MBasicString KovRepoFactory::FILTER_LOCAL("local");
const MBasicString KovRepoFactory::FILTER_REMOTE("remote");
const MBasicString KovRepoFactory::DISCOVERY_SUBJECT("repoFactory.discoverySubject");
const MBasicString KovRepoFactory::DEFAULT_DISC_SUBJECT("com.kovra.repo.instance_discovery.request");
const MBasicString KovRepoFactory::DISCOVERY_TIMEOUT("repoFactory.discoveryTimeout");
const MBasicString KovRepoFactory::DEFAULT_DISCOVERY_TIMEOUT("5000");
const MBasicString KovRepoFactory::INSTANCE_MGMT_TIMEOUT("repoFactory.instanceMgmtTimeout");
const MBasicString KovRepoFactory::DEFAULT_INSTANCE_MGMT_TIMEOUT("900000");
const MBasicString KovRepoFactory::QV_SERVICE("repoFactory.qvService");
const MBasicString KovRepoFactory::QV_NETWORK("repoFactory.qvNetwork");
const MBasicString KovRepoFactory::QV_DAEMON("repoFactory.qvDaemon");
const MBasicString KovRepoFactory::QV_HOST("repoFactory.qvHost");
const MBasicString KovRepoFactory::QV_PORT("repoFactory.qvPort");
const MBasicString KovRepoFactory::QV_TRANSPORT("repoFactory.qvTransport");
const MBasicString KovRepoFactory::QV_TRANSPORT_QVA("QVA");
const MBasicString KovRepoFactory::QV_TRANSPORT_QVD("QVD");
const MBasicString KovRepoFactory::TRANSPORT("repoFactory.transport");
const MBasicString KovRepoFactory::TRANSPORT_QV("qv");
const MBasicString KovRepoFactory::TRANSPORT_HTTP("http");
const MBasicString KovRepoFactory::TRANSPORT_HTTPS("https");
const MBasicString KovRepoFactory::HTTP_URL("repoFactory.httpUrl");
const MBasicString KovRepoFactory::HTTP_HOST("repoFactory.httpHost");
const MBasicString KovRepoFactory::HTTP_PORT_NUMBER("repoFactory.httpPort");
const MBasicString KovRepoFactory::DEFAULT_HTTP_PORT("8080");
const MBasicString KovRepoFactory::CACHE_EXPIRATION_INTERVAL("repoFactory.cacheExpirationInterval");
const MBasicString KovRepoFactory::KEY_FILE("repoFactory.keyFile");
const MBasicString KovRepoFactory::HTTPS_PASSWORD("repoFactory.keyPassword");
const MBasicString KovRepoFactory::KEY_TYPE("repoFactory.keyType");
const MBasicString KovRepoFactory::IDENTITY("repoFactory.identityFile");
const MBasicString KovRepoFactory::CERT_FORMAT("repoFactory.identityFormat");
const MBasicString KovRepoFactory::TRUSTED_CERTS("repoFactory.trustedCerts");
const MBasicString KovRepoFactory::EGD_SOCKET("repoFactory.egdSocket");
const MBasicString KovRepoFactory::HTTPS_VENDOR("repoFactory.httpsVendor");
const MBasicString KovRepoFactory::SECURITY_USE_WQE("security_use_wqe");
const MBasicString KovRepoFactory::DEFAULT_SECURITY_USE("true");
const MBasicString KovRepoFactory::DEFAULT_SECURITY_TIMEOUT("40000");
const MBasicString KovRepoFactory::DEFAULT_PASSWORD("repoFactory.defaultPassword");
const MBasicString KovRepoFactory::DEFAULT_PASSWORD_VALUE(" ");

const MBasicString KovRepoFactory::DEFAULTS_RESOURCE("RepoFactoryDefaults.txt");
const MBasicString KovRepoFactory::TYPE_LOCAL_FILE("localFile");
const MBasicString KovRepoFactory::TYPE_REMOTE_QV("remoteQV");
const MBasicString KovRepoFactory::DEFAULT_MAX_OP_TIME("0");
// The value stands in the class declaration; this definition gives the constant storage, which
// binding it to a reference or taking its address needs.
const int KovRepoFactory::DEFAULT_HEARTBEAT_INTERVAL;
const MBasicString KovRepoFactory::REPO_ADMIN("|Repo_ADMIN");
const MBasicString KovRepoFactory::PREFIX_GLOBAL_SUBSTITUTION_VARIABLE("__GLOBAL_SUBSTITUTION_VARIABLE__");
// sizeof counts the closing zero byte, so one is taken off: 33 bytes give 32 characters. The
// literal is repeated from the line above, so the two have to change together.
const int KovRepoFactory::LENGTH_PREFIX_GLOBAL_SUBSTITUTION_VARIABLE =
    static_cast<int>(sizeof("__GLOBAL_SUBSTITUTION_VARIABLE__") - 1);

const char* const KovRepoFactory::CLIENT_USAGE_READ_ONLY_STR = "CLIENT_USAGE_READ_ONLY";
const char* const KovRepoFactory::CLIENT_USAGE_READ_WRITE_STR = "CLIENT_USAGE_READ_WRITE";
const char* const KovRepoFactory::CLIENT_USAGE_REACQUIRE_INSTANCE_LOCK_STR = "CLIENT_USAGE_REACQUIRE_INSTANCE_LOCK";
const char* const KovRepoFactory::CLIENT_USAGE_FORCE_INSTANCE_LOCK_STR = "CLIENT_USAGE_FORCE_INSTANCE_LOCK";
const char* const KovRepoFactory::CLIENT_USAGE_DONT_CARE_STR = "CLIENT_USAGE_DONT_CARE";

const int KovRepoFactory::REMOTE_CLASS_DEFAULT;
const int KovRepoFactory::REMOTE_CLASS_31;
const int KovRepoFactory::REMOTE_CLASS_32;
const int KovRepoFactory::REMOTE_CLASS_322;
const int KovRepoFactory::REMOTE_CLASS_4;

const MBasicString KovRepoFactory::NETWORK_PASSWORD_OBFUCATION_KEY =
    kovSecSetting::read("KOV_REPO_NETWORK_OBFUSCATION_KEY", kovSecSetting::kBuiltInNetworkObfuscationKey);
const MBasicString KovRepoFactory::INIT_PASSWORD_OBFUCATION_KEY =
    kovSecSetting::read("KOV_REPO_INIT_OBFUSCATION_KEY", kovSecSetting::kBuiltInInitObfuscationKey);

// Merges the general settings first and fills the HTTP fields only when HTTP or HTTPS is chosen.
// On the bus those fields stay empty and the cache interval stays 0.
KovRepoFactory::KovRepoFactory(const KovRepoInstanceInfo* info)
    : heartbeatInterval(DEFAULT_HEARTBEAT_INTERVAL),
      localFilled(false),
      discoverer(nullptr),
      localDiscoverer(nullptr),
      securityContext(nullptr),
      securityCallback(nullptr),
      cacheExpirationInterval(0) {
  StaticManager.dummy();
  std::ifstream defaults(DEFAULTS_RESOURCE.c_str());
  // A defaults file that cannot be opened is no error: the properties start empty, and many
  // lookups pass a default of their own.
  if (defaults.is_open()) properties.load(defaults);
  // Without a description no transport is chosen, so this factory uses the bus with the file's
  // settings alone.
  if (info == nullptr) return;
  // Put in after the file's values, so that the description has the last word on a key that both
  // of them hold.
  properties.putAll(*info);

  // The HTTP settings come from the description alone, not from the defaults file.
  httpUrl = info->getProperty(HTTP_URL);
  MBasicString candidate;
  if (!httpUrl.empty()) {
    candidate = httpUrl.find_cstr("https://") != MBasicString::npos ? TRANSPORT_HTTPS : TRANSPORT_HTTP;
  } else {
    candidate = info->getProperty(TRANSPORT, TRANSPORT_QV);
  }
  const bool http = strcasecmp(candidate.c_str(), TRANSPORT_HTTP.c_str()) == 0;
  // Other values, the default "qv" included, end here. Letter case is ignored, so "HTTPS" passes,
  // and the line below stores the lower-case constant instead of the given spelling.
  if (!http && strcasecmp(candidate.c_str(), TRANSPORT_HTTPS.c_str()) != 0) return;

  transport = http ? TRANSPORT_HTTP : TRANSPORT_HTTPS;
  const MBasicString& host = info->getProperty(HTTP_HOST);
  if (!host.empty()) httpHost = host;
  const MBasicString& cache = info->getProperty(CACHE_EXPIRATION_INTERVAL);
  // An absent interval means 5000, while text that is not a number is read by atoi as 0.
  cacheExpirationInterval = cache.empty() ? 5000 : std::atoi(cache.c_str());
  httpPort = info->getProperty(HTTP_PORT_NUMBER, DEFAULT_HTTP_PORT);
  if (http) return;

  // Each row ties a setting's key to the member it fills, by reference, so a further HTTPS setting
  // needs one more row and no change to the loop.
  struct {
    const MBasicString& key;
    MBasicString& field;
  } const https[] = {{KEY_FILE, keyFile},         {CERT_FORMAT, identityFormat}, {EGD_SOCKET, egdSocket},
                     {HTTPS_PASSWORD, keyPassword}, {TRUSTED_CERTS, trustedCerts}, {IDENTITY, identityFile},
                     {KEY_TYPE, keyType}};
  for (const auto& setting : https) {
    const MBasicString& value = info->getProperty(setting.key);
    if (!value.empty()) setting.field = value;
  }
}

// The bus is closed only when a context exists, because askSecurityService opens it for the
// context and closes it itself when none could be made. The context is released before the
// callback it was opened with is deleted.
KovRepoFactory::~KovRepoFactory() {
  delete discoverer;
  delete localDiscoverer;
  if (securityContext != nullptr) {
    kovSecBaseObject::release(securityContext);
    kovqv_Close();
  }
  delete securityCallback;
}

// The caller owns the copy; null gives null.
KovRepoInstanceInfo* KovRepoFactory::copyInstanceInfo(const KovRepoInstanceInfo* info) {
  return info != nullptr ? new KovRepoInstanceInfo(*info) : nullptr;
}
