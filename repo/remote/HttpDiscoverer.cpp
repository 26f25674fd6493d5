/*
 * Turns repository administration calls (discover, create, copy, modify, start, stop, delete,
 * authenticate) into XML request documents and runs each as one blocking exchange over HTTP or
 * HTTPS. An operation builds its document with startRequest, adds its own elements, closes it with
 * endRequest and passes it to send, directly or through sendWrapped. The request manager answers
 * through result or error, which fill a single reply slot and wake the waiting send; send then
 * parses the reply. That slot serves one request at a time, so requestLock is held for the whole
 * exchange. The server descriptions live in two lists guarded by listLock and owned by the
 * discoverer.
 */
#include "repo/HttpDiscoverer.h"

#include "KovUtil/MStrUtil.h"
#include "repo/HttpRemote.h"
#include "repo/HttpReplyParser.h"
#include "repo/HttpRequestManager.h"
#include "repo/HttpsRequestManager.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/KovRepoServerInfo.h"
#include "repo/KovRepoVersion.h"
#include "repo/remote/NetworkPassword.h"
#include "repo/RepoException.h"
#include "kovsec/kovSecStatement.h"

#include <chrono>
#include <string>

namespace {

// These numbers are the wire values of the op element. send also compares the op found in a reply
// with the two discovery values to decide which list to fill, so a changed number affects both
// directions.
enum InstanceOp {
  DISCOVER_INSTANCES = 1,
  CREATE_INSTANCE = 3,
  DISCOVER_SERVERS = 5,
  DELETE_INSTANCE = 7,
  COPY_INSTANCE = 9,
  MODIFY_INSTANCE = 11,
  STOP_INSTANCE = 13,
  START_INSTANCE = 15,
  SERVER_VERSION = 17,
  AUTHENTICATION_STATEMENT = 32,
  IS_AUTHORIZED = 33
};

const char kMissingServerName[] = "server information is missing server name";
// Lowest server version that gets the encrypted password form. The comparison is inclusive, so
// 5.1.0 itself qualifies.
const char kEncryptedFormFrom[] = "5.1.0";

// A null server is treated as one with an empty name, so both cases go through the same name check
// and carry the same message.
MBasicString serverNameOf(const KovRepoServerInfo* server) {
  const MBasicString name = server != nullptr ? server->getName() : MBasicString();
  KovRepoServerInfo::requireValidServerName(name, kMissingServerName);
  return name;
}

void requireInstance(const void* info) {
  if (info == nullptr) throw OperationFailedException("instance information is missing");
}

// What a server keeps for itself: where and how a local copy was stored.
void dropLocalSettings(KovRepoInstanceInfo& info) {
  info.remove(KovRepoInstanceInfo::DIR_NAME);
  info.remove(KovRepoInstanceInfo::FILE_TYPE);
}

// Must be the last step of building a request, since elements appended afterwards would land
// outside the root element.
MBasicString endRequest(MBasicString request) {
  request += HttpRemote::END_REQUEST;
  return request;
}

// An empty name yields no element at all rather than an empty one, so the request then names no
// instance.
MBasicString instanceNameElement(const MBasicString& name) {
  return name.empty() ? MBasicString() : HttpRemote::createElement(HttpRemote::INSTANCE_NAME, name);
}

}  // namespace

// ---- life cycle --------------------------------------------------------------------------

HttpDiscoverer::HttpDiscoverer(int timeoutMs, const MBasicString& transportName)
    : transport(transportName), timeout(timeoutMs) {}

// The transport name is matched without regard to case and then replaced by the factory's
// constant, so "HTTPS" and "https" end up stored alike. With another name the constructor throws;
// because the delegated constructor has already finished, the destructor still runs, with no
// manager set.
HttpDiscoverer::HttpDiscoverer(const MBasicString& transportName, const MBasicString& hostName,
                               const MBasicString& portText, int timeoutMs)
    : HttpDiscoverer(timeoutMs, transportName) {
  host = hostName;
  port = portText;
  if (MStrUtil::equalsIgnoreCase(transportName.c_str(), KovRepoFactory::TRANSPORT_HTTP.c_str())) {
    transport = KovRepoFactory::TRANSPORT_HTTP;
    manager.reset(new HttpRequestManager(host, port, this));
  } else if (MStrUtil::equalsIgnoreCase(transportName.c_str(), KovRepoFactory::TRANSPORT_HTTPS.c_str())) {
    transport = KovRepoFactory::TRANSPORT_HTTPS;
    manager.reset(new HttpsRequestManager(host, port, this));
  } else {
    throw OperationFailedException("transport \"" + transportName + "\" is neither http nor https");
  }
}

HttpDiscoverer::HttpDiscoverer(const MBasicString& address, int timeoutMs)
    : HttpDiscoverer(timeoutMs, address.find_cstr("https://") != MBasicString::npos
                                    ? KovRepoFactory::TRANSPORT_HTTPS
                                    : KovRepoFactory::TRANSPORT_HTTP) {
  url = address;
  if (transport == KovRepoFactory::TRANSPORT_HTTPS) {
    manager.reset(new HttpsRequestManager(url, this));
  } else {
    manager.reset(new HttpRequestManager(url, this));
  }
}

// Fixed to HTTPS, because the certificate and key settings are only handed to the HTTPS manager.
// As in the other constructors, the manager gets this object as the receiver of its callbacks.
HttpDiscoverer::HttpDiscoverer(const MBasicString& hostName, const MBasicString& portText,
                               const MBasicString& egdSocket, const MBasicString& identityFormat,
                               const MBasicString& trustedCerts, const MBasicString& keyPassword,
                               const MBasicString& identityFile, const MBasicString& keyType, int timeoutMs,
                               const MBasicString& keyFile)
    : HttpDiscoverer(timeoutMs, KovRepoFactory::TRANSPORT_HTTPS) {
  host = hostName;
  port = portText;
  manager.reset(new HttpsRequestManager(host, port, egdSocket, identityFormat, trustedCerts, keyPassword,
                                        identityFile, keyType, keyFile, this));
}

// The descriptions in both lists are owned here, so pointers obtained from discoverServers become
// invalid when the discoverer is destroyed.
HttpDiscoverer::~HttpDiscoverer() {
  // No callback follows once the manager is gone.
  manager.reset();
  std::lock_guard<std::recursive_mutex> hold(listLock);
  for (KovRepoServerInfo* server : servers) delete server;
  for (KovRepoServerInfo* server : retired) delete server;
  servers.clear();
  retired.clear();
}

// ---- the request cycle -------------------------------------------------------------------

void HttpDiscoverer::result(const MBasicString& reply, int) {
  std::lock_guard<std::mutex> hold(replyLock);
  replyText = reply;
  answered = true;
  replied.notify_all();
}

// Ends the wait in send just as result does. An empty message leaves both texts empty, and send
// then reports "No Response From Server".
void HttpDiscoverer::error(const MBasicString& message, int) {
  std::lock_guard<std::mutex> hold(replyLock);
  errorText = message;
  answered = true;
  replied.notify_all();
}

// Returns an unfinished document: the root element stays open for the operation's own elements
// until endRequest closes it. The statement must really point to a kovSecStatement, as the cast is
// unchecked; null leaves the auth element out.
MBasicString HttpDiscoverer::startRequest(int op, void* statement) const {
  MBasicString request(HttpRemote::START_REQUEST);
  request += HttpRemote::createElement(HttpRemote::TYPE, 0);
  request += HttpRemote::createElement(HttpRemote::OP, op);
  request += HttpRemote::createElement("clientVersion", KovRepoBanner::version.shortString());
  if (statement != nullptr) {
    request += HttpRemote::createElement(HttpRemote::AUTH, HttpRemote::toMsg(static_cast<kovSecStatement*>(statement)));
  }
  return request;
}

// Performs one exchange and throws on timeout, on a transport error, on an empty reply and on an
// error message inside the reply. For PLAIN requests the op in the reply, not the one sent,
// selects the list to fill; with other ops the outcome is just "ok".
HttpDiscoverer::Outcome HttpDiscoverer::send(const MBasicString& request, Kind kind,
                                             MList<KovRepoInstanceInfo*>* instances) {
  std::lock_guard<std::recursive_mutex> one(requestLock);
  MBasicString reply;
  {
    // The slot is cleared before sending, so a very fast reply is not wiped out. The lock is
    // released before sendRequest because the callbacks take the same non-recursive mutex.
    std::unique_lock<std::mutex> hold(replyLock);
    replyText = MBasicString();
    errorText = MBasicString();
    answered = false;
  }
  manager->sendRequest(request, -1);
  {
    std::unique_lock<std::mutex> hold(replyLock);
    // The predicate covers a reply that arrived before the wait began as well as spurious
    // wake-ups.
    if (!replied.wait_for(hold, std::chrono::milliseconds(timeout), [this] { return answered; })) {
      hold.unlock();
      // No callback follows once interrupt returns; a late reply cannot reach the next request.
      manager->interrupt(-1);
      // A callback may have completed while the lock was released for the interrupt, so answered
      // is tested again and such a last-moment reply is still used.
      hold.lock();
      if (!answered) throw RepoTimeoutException(timeout);
    }
    if (!errorText.empty()) throw OperationFailedException(errorText);
    if (replyText.empty()) throw OperationFailedException("No Response From Server");
    reply = replyText;
  }
  HttpReplyParser parser;
  parser.parseReply(reply);
  const MBasicString message = parser.getErrorMsg();
  if (!message.empty()) throw OperationFailedException(message);
  Outcome outcome;
  outcome.text = "ok";
  if (kind == STRING) {
    outcome.text = parser.getResultString();
  } else if (kind == STATEMENT) {
    outcome.statement = parser.getAuthArg();
  } else if (parser.getOp() == DISCOVER_INSTANCES && instances != nullptr) {
    // The smart pointer frees only the list container. The entries themselves pass to the caller's
    // list here, and to servers in the branch below.
    std::unique_ptr<MList<KovRepoInstanceInfo*>> found(parser.getInstanceInfo());
    std::lock_guard<std::recursive_mutex> hold(listLock);
    for (KovRepoInstanceInfo* info : *found) instances->append(info);
  } else if (parser.getOp() == DISCOVER_SERVERS) {
    std::unique_ptr<MList<KovRepoServerInfo*>> found(parser.getServerInfo());
    std::lock_guard<std::recursive_mutex> hold(listLock);
    for (KovRepoServerInfo* server : *found) servers.append(server);
  }
  return outcome;
}

// Replaces the text of a RepoException with the caller's fixed message, so the original reason
// does not reach the caller. Operations that should pass that reason on call send directly.
HttpDiscoverer::Outcome HttpDiscoverer::sendWrapped(const MBasicString& request, Kind kind, const MBasicString& message,
                                                    MList<KovRepoInstanceInfo*>* instances) {
  try {
    return send(request, kind, instances);
  } catch (RepoException&) {
    throw OperationFailedException(message);
  }
}

// ---- operations --------------------------------------------------------------------------

void HttpDiscoverer::addInstanceInfoDefaults(KovRepoServerInfo* server, KovRepoInstanceInfo* info) {
  // Both arguments are checked before the property is written, so a null info is reported and not
  // dereferenced.
  const MBasicString name = serverNameOf(server);
  requireInstance(info);
  info->setProperty(KovRepoInstanceInfo::SERVER_NAME, name);
}

// The caller receives ownership of the list and of its entries. send appends straight into this
// list, so on an exception the entries gathered so far are deleted here, while the smart pointer
// frees the list.
MList<KovRepoInstanceInfo*>* HttpDiscoverer::discoverInstances() {
  std::unique_ptr<MList<KovRepoInstanceInfo*>> list(new MList<KovRepoInstanceInfo*>());
  try {
    sendWrapped(endRequest(startRequest(DISCOVER_INSTANCES, nullptr)), PLAIN,
                MBasicString("error sending ") + " instance discovery request" + "\n", list.get());
  } catch (...) {
    for (KovRepoInstanceInfo* info : *list) delete info;
    throw;
  }
  return list.release();
}

// Returns a copy of the list, but the descriptions stay owned by the discoverer and must not be
// deleted by the caller. If the request fails, the current list stays empty and the earlier
// entries remain in retired. listLock is not held while waiting for the server.
MList<KovRepoServerInfo*> HttpDiscoverer::discoverServers() {
  {
    std::lock_guard<std::recursive_mutex> hold(listLock);
    // A caller may still hold the earlier descriptions.
    for (KovRepoServerInfo* server : servers) retired.append(server);
    servers.clear();
  }
  sendWrapped(endRequest(startRequest(DISCOVER_SERVERS, nullptr)), PLAIN,
              MBasicString("error sending ") + " server discovery request" + "\n");
  std::lock_guard<std::recursive_mutex> hold(listLock);
  return servers;
}

// The server name is only checked, not sent. info is the caller's object and loses its local
// storage settings before sending, so it stays changed even when the request fails.
void HttpDiscoverer::createNewInstance(const KovRepoServerInfo& server, void* statement, KovRepoInstanceInfo& info,
                                       MList<PermissionInfo*>* permissions) {
  serverNameOf(&server);
  dropLocalSettings(info);
  MBasicString request = startRequest(CREATE_INSTANCE, statement);
  request += HttpRemote::toMsg(info);
  if (permissions != nullptr) request += HttpRemote::getGroups(permissions);
  sendWrapped(endRequest(request), PLAIN, MBasicString("error sending ") + " instance creation request" + "\n");
}

void HttpDiscoverer::deleteInstance(KovRepoServerInfo*, void* statement, const MBasicString& name) {
  sendWrapped(endRequest(startRequest(DELETE_INSTANCE, statement) + instanceNameElement(name)), PLAIN,
              MBasicString("Failed to send deleteInstance request") + "\n");
}

// Only the source's name travels, while the destination goes out with its full property set. The
// destination is altered in place: it takes the server's name and the remote type, and loses its
// local settings.
void HttpDiscoverer::copyInstance(KovRepoServerInfo* server, void* statement, KovRepoInstanceInfo* source,
                                  KovRepoInstanceInfo* destination) {
  const MBasicString name = serverNameOf(server);
  requireInstance(source);
  requireInstance(destination);
  destination->setProperty(KovRepoInstanceInfo::SERVER_NAME, name);
  destination->setProperty(KovRepoInstanceInfo::INSTANCE_TYPE, KovRepoInstanceInfo::TYPE_REMOTE_QV);
  dropLocalSettings(*destination);
  MBasicString request = startRequest(COPY_INSTANCE, statement);
  request += HttpRemote::createElement(HttpRemote::SOURCE_NAME, source->getName());
  request += HttpRemote::toMsg(*destination);
  sendWrapped(endRequest(request), PLAIN, "Copy instance failed: ");
}

// A null info is accepted and produces a request without any instance properties.
void HttpDiscoverer::modifyInstance(KovRepoServerInfo*, void* statement, KovRepoInstanceInfo* info) {
  MBasicString request = startRequest(MODIFY_INSTANCE, statement);
  if (info != nullptr) request += HttpRemote::toMsg(*info);
  sendWrapped(endRequest(request), PLAIN, "Modify instance failed: ");
}

MBasicString HttpDiscoverer::getServerVersion(KovRepoInstanceInfo* info) {
  requireInstance(info);
  KovRepoServerInfo::requireValidServerName(info->getProperty(KovRepoInstanceInfo::SERVER_NAME),
                                            "server information is missing sever name");
  dropLocalSettings(*info);
  return send(endRequest(startRequest(SERVER_VERSION, nullptr)), STRING, nullptr).text;
}

// Uses send directly, so the server's own error text or a RepoTimeoutException reaches the caller;
// startInstance does the same.
void HttpDiscoverer::stopInstance(KovRepoServerInfo*, void* statement, const MBasicString& name) {
  send(endRequest(startRequest(STOP_INSTANCE, statement) + instanceNameElement(name)), PLAIN, nullptr);
}

void HttpDiscoverer::startInstance(KovRepoServerInfo*, void* statement, const MBasicString& name) {
  send(endRequest(startRequest(START_INSTANCE, statement) + instanceNameElement(name)), PLAIN, nullptr);
}

// Only the exact text "true" counts as a yes. A failed request throws instead of returning false.
bool HttpDiscoverer::isAuthorized(KovRepoServerInfo*, const MBasicString& resource, void* statement) {
  MBasicString request = startRequest(IS_AUTHORIZED, statement);
  request += HttpRemote::createElement(HttpRemote::URI, resource);
  return sendWrapped(endRequest(request), STRING, "Failed to send is Authorized request").text == "true";
}

// A version already recorded in the server's properties saves a round trip. Otherwise the server
// is asked, which can take up to the full timeout, and a RepoException or an empty answer selects
// the older form.
bool HttpDiscoverer::usesEncryptedPassword(const KovRepoServerInfo* server) {
  if (server == nullptr) throw OperationFailedException("ServerInfo can not be null");
  MBasicString version = server->getProperty(KovRepoInstanceInfo::VERSION);
  if (version.empty()) {
    serverNameOf(server);
    try {
      version = send(endRequest(startRequest(SERVER_VERSION, nullptr)), STRING, nullptr).text;
    } catch (RepoException&) {
      return false;
    }
  }
  if (version.empty()) return false;
  return KovRepoVersion(version) >= KovRepoVersion(MBasicString(kEncryptedFormFrom));
}

void* HttpDiscoverer::getAuthenticationStatement(KovRepoServerInfo server, const MBasicString& user,
                                                 const MBasicString& password) {
  // The form must be settled before the request is built, because it decides both the password's
  // content and its encoding. If no form can be produced, the method throws before the
  // authentication request is sent.
  const bool encrypted = usesEncryptedPassword(&server);
  std::string form;
  if (!networkPasswordForm(password, encrypted, form)) {
    throw OperationFailedException("Unable to obtain authentication statement");
  }
  MBasicString request = startRequest(AUTHENTICATION_STATEMENT, nullptr);
  request += HttpRemote::createElement(HttpRemote::USER, user);
  // The encrypted form is plain text; the obfuscated one travels as Base64.
  request += HttpRemote::createElement(HttpRemote::MDP, form.data(), static_cast<int>(form.size()), !encrypted);
  return sendWrapped(endRequest(request), STATEMENT, "Failed to send in get authentication statement request")
      .statement;
}
