/*
 * Lets an owning client read nodes from other instances by keeping one further client for each
 * instance text. A lookup under the mutex returns the known client or builds a locator, creates
 * the client and stores it until the house is destroyed. Whatever the instance text leaves out,
 * such as user, transport or timeouts, is filled in from the owner, and access is requested as
 * read-only. Fetches run on the stored client, and node errors are rethrown with names that carry
 * the instance.
 */
#include "repo/InternalRepoClientsHouse.h"

#include "KovUtil/MTextConvert.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/MExtendedClient.h"
#include "repo/MRepoMemoryClient.h"
#include "repo/RepoException.h"
#include "repo/RepoLocator.h"

#include <string>
#include <strings.h>

namespace {

const char* const kBadFormat = "Invalid format of instance name";

using MTextConvert::text;

// True for an item that is present, even with an empty value; valueOf cannot tell an empty item
// from a missing one.
bool has(const MMap<MBasicString, MBasicString>& tokens, const char* key) {
  return RepoLocator::findItem(tokens, key, true) != nullptr;
}

MBasicString valueOf(const MMap<MBasicString, MBasicString>& tokens, const char* key) {
  const MBasicString* value = RepoLocator::findItem(tokens, key, true);
  return value != nullptr ? *value : MBasicString();
}

// The instance file of name in a folder, as a local locator names it.
std::string filePath(const std::string& folder, const std::string& name) {
  // Name "B" gives "./B.dat" for an empty folder, and "/data/B.dat" for both "/data" and "/data/".
  if (folder.empty()) return "./" + name + ".dat";
  const char last = folder[folder.size() - 1];
  if (last == '/' || last == '\\') return folder + name + ".dat";
  return folder + "/" + name + ".dat";
}

// Removes a ":key=" item (key given in lower case) from both texts: up to the next ':'
// after it, or to the end.
void removeItem(std::string& text, std::string& lower, const std::string& item) {
  // The position is found in the lower-case text and used in both, so the two must stay equally
  // long. With ":urlfile=", "A:urlFile=x:timeout=5" has 10 characters erased from position 1 and
  // becomes "A:timeout=5". Only the first occurrence is removed.
  const std::string::size_type at = lower.find(item);
  if (at == std::string::npos) return;
  // An item at the very start means that no instance name precedes it.
  if (at == 0) throw OperationFailedException(kBadFormat);
  const std::string::size_type end = lower.find(':', at + item.size());
  const std::string::size_type count = end == std::string::npos ? std::string::npos : end - at;
  text.erase(at, count);
  lower.erase(at, count);
}

}  // namespace

InternalRepoClientsHouse::InternalRepoClientsHouse(MExtendedClient* ownerClient) : owner(ownerClient), clients(101) {}

// The house owns its clients, so pointers handed out by findInternalRepoClient end with it.
InternalRepoClientsHouse::~InternalRepoClientsHouse() {
  std::lock_guard<std::recursive_mutex> hold(mutex);
  for (auto it = clients.begin(); it != clients.end(); ++it) {
    try {
      KovRepoClient::destroy(*it->second());
    } catch (RepoException&) {
      // The other clients are deleted all the same.
    }
  }
  clients.clear();
}

// Changes ASCII letters only, byte for byte, so positions found in the result also fit the
// original text. removeItem and the folder search depend on that.
MBasicString InternalRepoClientsHouse::toLowerCase(const MBasicString& original) {
  std::string lowered = text(original);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text(lowered);
}

void InternalRepoClientsHouse::throwNARException() {
  throw NotAllowedOnRemoteRefException(
      "This operation can not be performed on the node existing in the different instance.");
}

void InternalRepoClientsHouse::getTokens(const MBasicString& instance, MMap<MBasicString, MBasicString>& tokens) {
  RepoLocator::readItems(instance, tokens, false, kBadFormat);
}

// Appends to start the items that tokens lacks, with values from the owner. tokens is only
// consulted, so it must already hold the items of the instance text.
MBasicString InternalRepoClientsHouse::generateDefaultValue(const MBasicString& start,
                                                           MMap<MBasicString, MBasicString>& tokens,
                                                           unsigned char targetLocal, unsigned char ownerLocal) {
  MBasicString result = start;
  // The owner's password goes along only when the text names no user, so it is never paired with a
  // different user name. A local target gets no password.
  if (!has(tokens, "userName")) {
    const MBasicString user = owner->getUser().toString();
    if (!user.empty()) result += ":userName=" + user;
    const char* password = owner->getPassword();
    if (password != nullptr && targetLocal == 0) result += MBasicString(":password=") + password;
  }
  // Discovery, timeout and retry settings are carried over only when both the owner and the target
  // are reached over a transport.
  if (targetLocal == 0 && ownerLocal == 0) {
    if (!has(tokens, "pDiscoveryTimeout")) {
      const KovRepoInstanceInfo* info = owner->getInstanceInfo();
      const MBasicString discovery = info != nullptr ? info->getProperty(KovRepoFactory::DISCOVERY_TIMEOUT) : "";
      if (!discovery.empty()) result += ":discoveryTime=" + discovery;
    }
    if (!has(tokens, "timeout")) {
      const int timeout = owner->getOperationTimeout();
      // A positive timeout is divided by 1000, so 30000 becomes ":timeout=30". Zero and negative
      // values pass through unchanged.
      result += text(":timeout=" + std::to_string(timeout > 0 ? timeout / 1000 : timeout));
    }
    if (!has(tokens, "operationRetry")) {
      result += text(":operationRetry=" + std::to_string(owner->getNumberOfOperationRetries()));
    }
  }
  // getInternalRepoClient strips any access type given in the text beforehand, so this read-only
  // one is the only one in the locator.
  return result + ":accessType=" + KovRepoFactory::CLIENT_USAGE_READ_ONLY_STR;
}

// Completes an instance text that says nothing about its connection, using the owner's way of
// reaching its own instance.
MBasicString InternalRepoClientsHouse::useCurrentClientSession(const MBasicString& instance,
                                                               MMap<MBasicString, MBasicString>& tokens) {
  const std::string whole = text(instance);
  if (!whole.empty() && whole[0] == ':') throw OperationFailedException(kBadFormat);
  const std::string name = whole.substr(0, whole.find(':'));
  const MBasicString transport = owner->getTransportString();
  // For an owner working on a local file, the other instance is looked for in the same directory:
  // "B" with the directory "/repo" becomes "localrepo@/repo/B.dat".
  if (transport == MRepoMemoryClient::TRANSPORT_LOCAL_FILE) {
    const KovRepoInstanceInfo* info = owner->getInstanceInfo();
    const std::string folder =
        info != nullptr ? text(info->getProperty(KovRepoInstanceInfo::DIR_NAME, KovRepoInstanceInfo::DEFAULT_DIR_NAME))
                        : std::string(".");
    return generateDefaultValue(text("localrepo@" + filePath(folder, name)), tokens, 1, 1);
  }
  // Otherwise the owner's transport string is appended to the instance text, so both use the same
  // connection settings.
  return generateDefaultValue("kovcr://" + instance + transport, tokens, 0, 0);
}

// Builds the locator, creates the client and stores it in clients. The map is changed without
// locking here, so the caller must hold the mutex, as findInternalRepoClient does.
KovRepoClient* InternalRepoClientsHouse::getInternalRepoClient(const MBasicString& instance) {
  std::string whole = text(instance);
  std::string lower = text(toLowerCase(instance));
  // These two items are not taken from the instance text. Removing them from both copies keeps the
  // positions in whole and lower aligned.
  removeItem(whole, lower, ":urlfile=");
  removeItem(whole, lower, ":accesstype=");
  if (!whole.empty() && whole[0] == ':') throw OperationFailedException(kBadFormat);
  const std::string name = whole.substr(0, whole.find(':'));
  const unsigned char ownerLocal = owner->getTransportString() == MRepoMemoryClient::TRANSPORT_LOCAL_FILE ? 1 : 0;

  MBasicString locator;
  MMap<MBasicString, MBasicString> tokens(101);
  const std::string folderItem = ":localinstancedir=";
  const std::string::size_type at = lower.find(folderItem);
  if (at == 0) throw OperationFailedException(kBadFormat);
  if (at != std::string::npos) {
    const std::string::size_type start = at + folderItem.size();
    std::string folder, trailing;
    // The folder may itself contain ':', so its end is the last ':' before the next '='. In
    // "B:localInstanceDir=C:/data:timeout=5" the folder is "C:/data" and the trailing part is
    // ":timeout=5".
    const std::string::size_type equals = whole.find('=', start);
    const std::string::size_type colon = equals == std::string::npos ? std::string::npos : whole.rfind(':', equals);
    // No further item follows, so the rest of the text is the folder.
    if (colon == std::string::npos || colon <= start) {
      folder = whole.substr(start);
    } else {
      folder = whole.substr(start, colon - start);
      trailing = whole.substr(colon);
    }
    // Items from before and after the folder item are both kept, behind the file path.
    const MBasicString local =
        text("localrepo@" + filePath(folder, name) + whole.substr(name.size(), at - name.size()) + trailing);
    getTokens(local, tokens);
    locator = generateDefaultValue(local, tokens, 1, ownerLocal);
  } else {
    const MBasicString given = text(whole);
    getTokens(given, tokens);
    // Unsupported ways of finding an instance are refused here, before a client is created.
    if (!valueOf(tokens, "uddiUrl").empty() || !valueOf(tokens, "uddiBusinessName").empty()) {
      throw OperationFailedException("Current repository C++ client does not support UDDI.");
    }
    if (has(tokens, "qva")) throw OperationFailedException("QVA transport is not supported on C++ client");
    const MBasicString transport = valueOf(tokens, "transport");
    if (strcasecmp(transport.c_str(), "http") == 0 || strcasecmp(transport.c_str(), "https") == 0) {
      if (valueOf(tokens, "httpHost").empty()) {
        throw OperationFailedException("Invalid format of instance name : http host name is not specified.");
      }
      locator = "kovcr://" + generateDefaultValue(given, tokens, 0, ownerLocal);
    } else if (has(tokens, "transport") || has(tokens, "subject") || has(tokens, "daemon") ||
               has(tokens, "network") || has(tokens, "service")) {
      // Any one of these items means that the text describes its own connection, so the owner's
      // transport is not added.
      locator = "kovcr://" + generateDefaultValue(given, tokens, 0, ownerLocal);
    } else {
      locator = useCurrentClientSession(given, tokens);
    }
  }

  KovRepoClient* client = KovRepoFactory::newClient(locator);
  if (client == nullptr) throw OperationFailedException(text("Can not create RepoClient to " + whole));
  try {
    // The key is the instance text as given, not the stripped one, because findInternalRepoClient
    // looks it up in that form. Two spellings of one instance therefore get separate clients.
    clients.insert(instance, client, true);
  } catch (...) {
    // The map did not take the client, so nothing else would destroy it.
    KovRepoClient::destroy(client);
    throw;
  }
  return client;
}

KovRepoClient* InternalRepoClientsHouse::findInternalRepoClient(const MBasicString& instance) {
  // Held across lookup, creation and insertion, so two threads asking for the same new instance
  // end up sharing one client.
  std::lock_guard<std::recursive_mutex> hold(mutex);
  KovRepoClient** known = clients.get(instance);
  if (known != nullptr) return *known;
  KovRepoClient* client = getInternalRepoClient(instance);
  MExtendedClient* extended = dynamic_cast<MExtendedClient*>(client);
  // Set up once, when the client is created; a client already in the map is returned as it is.
  if (extended != nullptr) {
    extended->setIsInternalClient(1);
    extended->setInstanceURL(instance);
  }
  // Starts with the owner's present setting; later changes arrive through the house's
  // setDefaultSubstitution.
  client->setDefaultSubstitution(owner->getDefaultSubstitution());
  return client;
}

// Fetches the node through the client of the instance in name. The mutex is held only while that
// client is looked up, so a slow fetch does not block requests for other instances.
KovRepoNode* InternalRepoClientsHouse::getNode(const MGlobalName& name, unsigned char withData,
                                               unsigned char recursive, unsigned char withReferences,
                                               unsigned char lock) {
  // Nodes of another instance can be read but not locked, so the request is refused before any
  // client is created.
  if (lock == 1) throwNARException();
  const MBasicString instance = name.getInstance();
  KovRepoClient* client = findInternalRepoClient(instance);
  if (client == nullptr) throw RepoException("Can not connect to the instance " + instance);
  try {
    return client->getNode(name, withData, recursive, withReferences, lock);
  } catch (NodeRefNotFoundException& e) {
    // The error's path is kept and joined to the instance the caller asked for. The specific types
    // are caught ahead of RepoNodeException so that each is rethrown as its own type.
    throw NodeRefNotFoundException(MGlobalName(instance, e.getNodeName().getPath()));
  } catch (NodeNotFoundException& e) {
    throw NodeNotFoundException(MGlobalName(instance, e.getNodeName().getPath()));
  } catch (NodeLockedException& e) {
    // The locker is passed on, so the caller still learns who holds the node.
    throw NodeLockedException(e.getLocker(), MGlobalName(instance, e.getNodeName().getPath()));
  } catch (NodeExistsException& e) {
    throw NodeExistsException(MGlobalName(instance, e.getNodeName().getPath()));
  } catch (RepoNodeException& e) {
    throw RepoNodeException(MGlobalName(instance, e.getNodeName().getPath()), e.getMessage());
  }
}

// Reaches only the clients that exist now. Later ones copy the owner's setting when they are
// created, so the owner's own value has to change as well.
void InternalRepoClientsHouse::setDefaultSubstitution(unsigned char on) {
  std::lock_guard<std::recursive_mutex> hold(mutex);
  for (auto it = clients.begin(); it != clients.end(); ++it) {
    try {
      (*it->second())->setDefaultSubstitution(on);
    } catch (RepoException&) {
      // The next client is served all the same.
    }
  }
}
