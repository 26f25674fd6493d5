/*
 * Turns a repository locator string into a type, an instance name, an access usage, credentials,
 * limits and a set of properties. The constructor picks the type from the prefix and passes the
 * remaining text to readItems, which splits off the key and value items and returns the name in
 * front of them. A local file needs little more than its path, while a remote repository has its
 * server, transport and password worked out from the items. Later steps override earlier ones:
 * first the URL, then the items, then the additional property file. Malformed text ends in an
 * OperationFailedException.
 */
#include "repo/RepoLocator.h"

#include "KovUtil/MTextConvert.h"
#include "repo/HttpsRequestManager.h"
#include "repo/KovRepoClient.h"
#include "repo/KovRepoFactory.h"
#include "repo/RepoException.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <strings.h>

namespace {

using MTextConvert::text;

bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

const MBasicString* exact(MMap<MBasicString, MBasicString>& items, const char* key) {
  return RepoLocator::findItem(items, key, false);
}

// The value of an item whose key equals `key` ignoring case; empty when there is none.
MBasicString anyCase(MMap<MBasicString, MBasicString>& items, const char* key) {
  const MBasicString* found = RepoLocator::findItem(items, key, true);
  return found != nullptr ? *found : MBasicString();
}

// The password of a "<marker>" item: the text after it up to the next ':' or '&'. The
// searched text is cut before the item.
bool findPassword(std::string& searched, const char* marker, std::string& password) {
  // With the marker ":password=", the text "repo:password=ab:timeout=5" yields "ab" and leaves
  // "repo" to be searched.
  const std::string::size_type at = searched.find(marker);
  if (at == std::string::npos) return false;
  const std::string::size_type start = at + std::strlen(marker);
  const std::string::size_type end = searched.find_first_of(":&", start);
  password = searched.substr(start, end == std::string::npos ? std::string::npos : end - start);
  searched.erase(at);
  return true;
}

int usageOf(const MBasicString& keyword) {
  struct {
    const char* name;
    int usage;
  } const table[] = {{KovRepoFactory::CLIENT_USAGE_DONT_CARE_STR, KovRepoClient::CLIENT_USAGE_READ_ONLY},
                     {KovRepoFactory::CLIENT_USAGE_READ_ONLY_STR, KovRepoClient::CLIENT_USAGE_READ_ONLY},
                     {KovRepoFactory::CLIENT_USAGE_READ_WRITE_STR, KovRepoClient::CLIENT_USAGE_READ_WRITE},
                     {KovRepoFactory::CLIENT_USAGE_REACQUIRE_INSTANCE_LOCK_STR,
                      KovRepoClient::CLIENT_USAGE_REACQUIRE_INSTANCE_LOCK},
                     {KovRepoFactory::CLIENT_USAGE_FORCE_INSTANCE_LOCK_STR,
                      KovRepoClient::CLIENT_USAGE_FORCE_INSTANCE_LOCK}};
  for (const auto& row : table) {
    if (keyword == row.name) return row.usage;
  }
  // An unknown keyword gives the same value the constructor starts with, so a misspelt one is not
  // reported.
  return 1;
}

}  // namespace

const MBasicString RepoLocator::FORMAT_MESSAGE(
    "Repository Locator String must be in the format of '<protocol>@<repositoryName>:subject=<subject>:service="
    "<service>:http=<host>:<port>daemon=<daemon>:network=<network>:userName=<userName>:timeout=<repository request "
    "timeout in seconds>:operationRetry=<the number of retries when timeout occurs>:urlFile=<the name of file "
    "containing additional properties(including HTTPS properties)>discoveryTime=<repository instance discovery "
    "timeout in seconds>:password=<password  in case of security server>' ");

const MBasicString* RepoLocator::findItem(const MMap<MBasicString, MBasicString>& items, const char* key,
                                         bool ignoreCase) {
  // The exact spelling is tried first, so it wins over a key that differs only in case.
  const MBasicString* found = items.get(MBasicString(key));
  if (found != nullptr || !ignoreCase) return found;
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (strcasecmp(it->first().c_str(), key) == 0) return it->second();
  }
  return nullptr;
}

MBasicString RepoLocator::readItems(const MBasicString& whole, MMap<MBasicString, MBasicString>& items,
                                    bool skipPasswords, const MBasicString& formatError) {
  // Items are taken from the end, which lets a value contain ':'. From "repo:http=h:81:timeout=5"
  // the last '=' gives timeout 5, the next round gives http as "h:81" since the key starts after
  // the nearest ':' before the '=', and "repo" is returned as the name.
  std::string rest = text(whole);
  while (!rest.empty()) {
    const std::string::size_type equals = rest.rfind('=');
    if (equals == std::string::npos) return text(rest);
    // With '=' in first place there is nothing to search before it, and equals - 1 would wrap
    // round and search the whole text.
    const std::string::size_type colon = equals == 0 ? std::string::npos : rest.rfind(':', equals - 1);
    // An item must have a ':' in front of it, so "timeout=5" alone is refused.
    if (colon == std::string::npos) throw OperationFailedException(formatError);
    const std::string key = rest.substr(colon + 1, equals - colon - 1);
    // A skipped password item is still cut from the text below, so it cannot end up in the name.
    if (!skipPasswords || key.find("password") == std::string::npos) {
      items.insert(text(key), text(rest.substr(equals + 1)), true);
    }
    rest.erase(colon);
  }
  // Reached when the text is empty or begins with ':' and consists of items only; the name is then
  // empty.
  return MBasicString();
}

// Text with no known prefix is treated like "localrepo@" text, as the path of a local file. The
// two has-flags tell an item that was given as 0 from one that is absent.
RepoLocator::RepoLocator(const MBasicString& locatorText)
    : type(KovRepoFactory::TYPE_LOCAL_FILE),
      usage(1),
      passwordGiven(false),
      hasTimeout(false),
      timeout(0),
      hasRetries(false),
      retries(0) {
  const std::string locator = text(locatorText);
  if (locator.empty()) throw OperationFailedException("Empty Repository Locator String is invalid.");

  std::string rest;
  if (startsWith(locator, "kovcr://") || startsWith(locator, "kovcr@")) {
    type = KovRepoFactory::TYPE_REMOTE_QV;
    rest = locator.substr(locator[5] == '@' ? 6 : 8);
  } else if (startsWith(locator, "localrepo@")) {
    rest = locator.substr(10);
  } else if (startsWith(locator, "http://") || startsWith(locator, "https://")) {
    type = KovRepoFactory::TYPE_REMOTE_QV;
    const std::string::size_type question = locator.find('?');
    if (question != std::string::npos && question > 0) {
      // The part before '?' names the server, and the part after it holds the instance name and
      // the items.
      const std::string url = locator.substr(0, question);
      rest = locator.substr(question + 1);
      if (url.find("https") != std::string::npos) {
        const std::string::size_type slashes = url.find("//");
        if (slashes == std::string::npos) throw OperationFailedException(text("Bad HTTPS URL: " + url));
        const std::string::size_type colon = url.rfind(':');
        // In a URL without a port the last ':' is the one of the scheme, which lies before the
        // host and is therefore refused.
        if (colon == std::string::npos || colon < slashes + 2) {
          throw OperationFailedException(text("Port not specified in the URL: " + url));
        }
        const std::string::size_type slash = url.find('/', colon);
        settings.setProperty(KovRepoFactory::HTTP_HOST, text(url.substr(slashes + 2, colon - slashes - 2)));
        settings.setProperty(KovRepoFactory::HTTP_PORT_NUMBER,
                             text(url.substr(colon + 1, slash == std::string::npos ? slash : slash - colon - 1)));
      } else {
        settings.setProperty(KovRepoFactory::HTTP_URL, text(url));
      }
    }
    settings.setProperty(KovRepoFactory::TRANSPORT,
                         startsWith(locator, "https://") ? KovRepoFactory::TRANSPORT_HTTPS
                                                         : KovRepoFactory::TRANSPORT_HTTP);
    // readItems splits at ':' only, so "repo&timeout=5" has to become "repo:timeout=5" first.
    for (char& c : rest) {
      if (c == '&') c = ':';
    }
  } else if (startsWith(locator, "uddi://")) {
    throw OperationFailedException("UDDI is not supported by the repository client: use a locator of a "
                                   "repository server or of a local instance file");
  } else {
    rest = locator;
  }

  MMap<MBasicString, MBasicString> items(101);
  // Password items are left out here because the remote branch takes the password from the
  // original text.
  const std::string named = text(readItems(text(rest), items, true, FORMAT_MESSAGE));

  if (type == KovRepoFactory::TYPE_LOCAL_FILE) {
    const std::string::size_type dot = named.rfind('.');
    // Only the text from the last dot counts, and its case matters: "a.dat.bak" and "a.DAT" are
    // both refused.
    if (dot == std::string::npos || named.compare(dot, std::string::npos, ".dat") != 0) {
      throw OperationFailedException("Local repository file must have .dat extension.");
    }
    // "data/r1.dat" gives instance "r1" in directory "data", and "r1.dat" gives "r1" in "./".
    const std::string path = named.substr(0, dot);
    const std::string::size_type slash = path.rfind('/');
    instance = text(slash == std::string::npos ? path : path.substr(slash + 1));
    settings.setProperty(KovRepoFactory::LOCAL_INSTANCE_DIR,
                         text(slash == std::string::npos ? std::string("./") : path.substr(0, slash)));
  } else {
    instance = text(named);
    MBasicString subject = anyCase(items, "subject"), service = anyCase(items, "service"),
                 daemon = anyCase(items, "daemon"), network = anyCase(items, "network"),
                 discovery = anyCase(items, "discoveryTime"), http = anyCase(items, "http"),
                 https = anyCase(items, "https"), urlFile = anyCase(items, "urlFile"),
                 transport = anyCase(items, "transport"), host = anyCase(items, "httpHost"),
                 port = anyCase(items, "httpPort");
    if (!discovery.empty()) {
      const int value = std::atoi(discovery.c_str());
      // Counted in a wider type: a large negative count of seconds overflows an int.
      if (value <= 99) discovery = text(std::to_string(static_cast<long long>(value) * 1000));
    }

    const MBasicString* keyword = exact(items, "typeAccess");
    // An empty typeAccess counts as missing and lets accessType decide; with neither, the usage
    // stays 1.
    if (keyword == nullptr || keyword->empty()) keyword = exact(items, "accessType");
    if (keyword != nullptr) usage = usageOf(*keyword);

    // An "&password=" item before a ":password=" one wins: it is searched for last, in
    // the text before the latter.
    std::string searched = locator, found;
    // The search runs on the original locator, where '&' has not been turned into ':', so the two
    // markers can still be told apart.
    if (findPassword(searched, ":password=", found)) passwordGiven = true;
    if (findPassword(searched, "&password=", found)) passwordGiven = true;
    if (passwordGiven) {
      password = text(found);
      MBasicString plain;
      // A password starting with "#!" is replaced only if decryption succeeds; otherwise it is
      // kept as given.
      if (found.compare(0, 2, "#!") == 0 && HttpsRequestManager::decrypt(password, plain)) password = plain;
    }

    // An http or https item overrides httpHost and httpPort together: "h:81" gives host "h" and
    // port "81". A bare "h" clears the port, so that httpPort is not paired with another host and
    // a default is chosen below.
    for (const MBasicString* server : {&http, &https}) {
      if (server->empty()) continue;
      const std::string value = text(*server);
      const std::string::size_type colon = value.find(':');
      host = text(value.substr(0, colon));
      port = colon == std::string::npos ? MBasicString() : text(value.substr(colon + 1));
    }

    if (!transport.empty()) settings.setProperty(KovRepoFactory::TRANSPORT, transport);
    const struct {
      const MBasicString& key;
      const MBasicString& value;
    } plain[] = {{KovRepoFactory::DISCOVERY_SUBJECT, subject},
                 {KovRepoFactory::QV_SERVICE, service},
                 {KovRepoFactory::QV_DAEMON, daemon},
                 {KovRepoFactory::QV_NETWORK, network},
                 {KovRepoFactory::DISCOVERY_TIMEOUT, discovery}};
    // Empty values are not stored, so an absent item leaves its property untouched.
    for (const auto& setting : plain) {
      if (!setting.value.empty()) settings.setProperty(setting.key, setting.value);
    }
    if (!host.empty()) {
      // A server item also decides the transport, over both the URL scheme and a transport item; a
      // host from httpHost leaves the transport as it is.
      if (!http.empty()) {
        settings.setProperty(KovRepoFactory::TRANSPORT, KovRepoFactory::TRANSPORT_HTTP);
      } else if (!https.empty()) {
        settings.setProperty(KovRepoFactory::TRANSPORT, KovRepoFactory::TRANSPORT_HTTPS);
      }
      settings.setProperty(KovRepoFactory::HTTP_HOST, host);
    }
    // The defaults follow the server item first and the transport item second.
    if (port.empty()) {
      if (!http.empty()) {
        port = "8080";
      } else if (!https.empty()) {
        port = "8443";
      } else if (strcasecmp(transport.c_str(), "http") == 0) {
        port = "8080";
      } else if (strcasecmp(transport.c_str(), "https") == 0) {
        port = "8443";
      }
    }
    if (!port.empty()) settings.setProperty(KovRepoFactory::HTTP_PORT_NUMBER, port);
    settings.setProperty(KovRepoFactory::EGD_SOCKET, "/var/run/egd-pool");

    // This comes after the other properties are set, so the file has the last word. Its keys are
    // written without the prefix: "x" is stored as "repoFactory.x".
    if (!urlFile.empty()) {
      std::ifstream file(urlFile.c_str());
      KovRepoProperty extra;
      extra.load(file);
      for (auto it = extra.getProperties().begin(); it != extra.getProperties().end(); ++it) {
        settings.setProperty("repoFactory." + it->first(), *it->second());
      }
    }
  }

  // From here on the items apply to both local and remote locators, and their keys must match in
  // case.
  const MBasicString* value = exact(items, "timeout");
  if (value != nullptr) {
    hasTimeout = true;
    timeout = std::atoi(value->c_str());
  }
  value = exact(items, "operationRetry");
  if (value != nullptr) {
    hasRetries = true;
    retries = std::atoi(value->c_str());
  }
  value = exact(items, "userName");
  // clientName is used only when userName is absent; an empty userName still counts as given.
  if (value == nullptr) value = exact(items, "clientName");
  if (value != nullptr) user = MGlobalName(*value);
}
