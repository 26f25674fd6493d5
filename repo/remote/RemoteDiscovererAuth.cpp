// The server's version, authentication statements and authorisation over the bus.
#include "repo/RemoteDiscoverer.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MQvMsgOwner.h"
#include "KovUtil/MRaise.h"
#include "kovsec/kovSecStatement.h"
#include "message/MMessageRaise.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/KovRepoServerInfo.h"
#include "repo/KovRepoVersion.h"
#include "repo/remote/NetworkPassword.h"
#include "repo/RepoException.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// The description carries the server name and nothing else, so a version query built on it brings
// along no user name or subject prefix from the caller's own description.
KovRepoServerInfo serverNamed(const MBasicString& name) {
  KovRepoServerInfo server;
  server.setProperty(KovRepoServerInfo::SERVER_NAME, name);
  return server;
}

// First server version that gets the password in encrypted form. The bound is inclusive: "5.1.0"
// itself already counts.
const char kEncryptedFormFrom[] = "5.1.0";

}  // namespace

// Answers nullptr on a bus error instead of raising it, so each caller has to test the result. A
// half-built message is destroyed by its owner on that path; a finished one belongs to the caller.
kovqvMsg* RemoteDiscoverer::makeGetVersionRequest() {
  MQvMsgOwner request;
  if (createQvMsg(request) != KOVQV_OK || kovqvMsg_AddI32Ex(request.get(), "op", 17, 0) != KOVQV_OK) return nullptr;
  return request.release();
}

MBasicString RemoteDiscoverer::getServerVersion(KovRepoInstanceInfo* info) {
  const MBasicString name = info->getProperty(KovRepoInstanceInfo::SERVER_NAME);
  KovRepoServerInfo::requireValidServerName(name, "server information is missing sever name");
  // This changes the caller's own description: both properties are gone from it afterwards, even
  // if the request then fails.
  info->remove(KovRepoInstanceInfo::DIR_NAME);
  info->remove(KovRepoInstanceInfo::FILE_TYPE);
  const KovRepoServerInfo server = serverNamed(name);
  kovqvMsg* request = makeGetVersionRequest();
  if (request == nullptr) M_THROW_QV(KOVQV_NO_MEMORY);
  // The last argument selects the shared discovery subject, so the server is picked out by the
  // serverName field of the request and not by the subject.
  return sendRequestForString(&server, request, 1);
}

// Uses the version already in the description and asks the server only when there is none. A
// RepoException while asking, or an empty answer, counts as older than 5.1.0, which makes
// getAuthenticationStatement choose the unencrypted form.
bool RemoteDiscoverer::versionGreaterThanOrEquals510(KovRepoServerInfo* server) {
  if (server == nullptr) throw OperationFailedException("ServerInfo can not be null");
  MBasicString version = server->getProperty(KovRepoInstanceInfo::VERSION);
  if (version.empty()) {
    const MBasicString name = server->getProperty(KovRepoServerInfo::SERVER_NAME);
    KovRepoServerInfo::requireValidServerName(name, "server information is missing server name");
    const KovRepoServerInfo asked = serverNamed(name);
    try {
      kovqvMsg* request = makeGetVersionRequest();
      if (request == nullptr) return false;
      version = sendRequestForString(&asked, request, 1);
    } catch (RepoException&) {
      return false;
    }
  }
  if (version.empty()) return false;
  return KovRepoVersion(version) >= KovRepoVersion(MBasicString(kEncryptedFormFrom));
}

kovqvMsg* RemoteDiscoverer::makeAuthenticationMsg(kovqvMsg* message, void* statement) {
  if (statement == nullptr) throw OperationFailedException("Bad authentication type");
  const kovSecStatement* s = static_cast<kovSecStatement*>(statement);
  std::vector<unsigned char> bytes(s->length());
  // Goes in as the room available and comes back as the bytes used. The check below refuses a
  // count larger than the buffer, since the count is next used to read from it.
  unsigned int written = static_cast<unsigned int>(bytes.size());
  if (s->toBuffer(bytes.data(), written) != 0 || written > bytes.size()) {
    throw OperationFailedException("Unable to obtain authentication statement");
  }
  if (kovqvMsg_AddOpaqueEx(message, "auth", bytes.data(), written, 0) != KOVQV_OK) {
    throw OperationFailedException("Unable to add Auth token to QV message");
  }
  return message;
}

kovqvMsg* RemoteDiscoverer::makeGetIsAuthorizedMessage(MBasicString resource, void* statement) {
  MQvMsgOwner request;
  kovqv_status status = createQvMsg(request);
  if (status == KOVQV_OK) status = kovqvMsg_AddI32Ex(request.get(), "op", 33, 0);
  if (status == KOVQV_OK && !resource.empty()) status = kovqvMsg_AddStringEx(request.get(), "uri", resource.c_str(), 0);
  if (status != KOVQV_OK) M_THROW_QV(status);
  // The owner still holds the request here, so an exception for a missing or unusable statement
  // destroys the message too.
  makeAuthenticationMsg(request.get(), statement);
  return request.release();
}

bool RemoteDiscoverer::isAuthorized(KovRepoServerInfo* server, const MBasicString& resource, void* statement) {
  kovqvMsg* request = makeGetIsAuthorizedMessage(resource, statement);
  // Only the exact text "true" grants access. Any other text, such as an error message or the
  // empty text left when no reply came, gives false.
  return sendRequestForString(server, request) == "true";
}

kovqvMsg* RemoteDiscoverer::makeGetAuthStatementRequest(MBasicString user, MBasicString password,
                                                        unsigned char encrypted) {
  MQvMsgOwner request;
  kovqv_status status = createQvMsg(request);
  if (status == KOVQV_OK) status = kovqvMsg_AddI32Ex(request.get(), "op", 32, 0);
  if (status == KOVQV_OK) status = kovqvMsg_AddStringEx(request.get(), "userid", user.c_str(), 0);
  if (status != KOVQV_OK) M_THROW_QV(status);
  std::string form;
  // Only the value 1 asks for the encrypted form. The result goes out as opaque bytes with an
  // explicit length, so it need not be zero-terminated text.
  if (!networkPasswordForm(password, encrypted == 1, form)) M_THROW_QV(KOVQV_INVALID_ARG);
  status = kovqvMsg_AddOpaqueEx(request.get(), "mdp", form.data(), static_cast<uint32_t>(form.size()), 0);
  if (status != KOVQV_OK) M_THROW_QV(status);
  return request.release();
}

void* RemoteDiscoverer::getAuthenticationStatement(KovRepoServerInfo server, const MBasicString& user,
                                                   const MBasicString& password) {
  const unsigned char encrypted = versionGreaterThanOrEquals510(&server) ? 1 : 0;
  kovqvMsg* request = makeGetAuthStatementRequest(user, password, encrypted);
  sendRequestForArray(server, request);
  // The reply was stored by the dispatcher thread, so the list is read under the same lock that
  // guards its filling.
  std::lock_guard<std::mutex> replies(replyLock);
  if (replyStatements.empty()) return nullptr;
  kovSecStatement* first = *replyStatements.begin();
  kovSecAuthenticationStatement* statement = dynamic_cast<kovSecAuthenticationStatement*>(first);
  if (statement == nullptr) return nullptr;
  // The list keeps its own reference and drops it when the next reply or array request clears it.
  // The extra reference keeps the statement alive for the caller, who has to release it.
  statement->reference();
  return statement;
}
