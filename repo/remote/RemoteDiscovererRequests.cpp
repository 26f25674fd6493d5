// Single requests to one repository server and the instance administration built on
// them.
#include "repo/RemoteDiscoverer.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MQvMsgOwner.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/NvkQvListener.h"
#include "KovUtil/NvkQvRequestReplySender.h"
#include "KovUtil/NvkQvRequestReplySession.h"
#include "KovUtil/NvkQvSessionCommand.h"
#include "kovsec/kovSecContext.h"
#include "kovsec/kovSecStatement.h"
#include "message/MMessageRaise.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/KovRepoServerInfo.h"
#include "repo/KovRepoVersion.h"
#include "repo/Remote.h"
#include "repo/RepoException.h"
#include "repo/RepoFactoryUser.h"
#include "repo/RepoSecurityErrorMessage.h"
#include "repo/heartbeatNotifyThread.h"

#include <memory>

namespace {

// Property keys use '.', message fields use '$'. The second constant is the first after the
// replacement that instanceInfoToQvMsg makes on every key.
const char kUserNameKey[] = "cfg.userName";
const char kUserNameField[] = "cfg$userName";

// Adds a field; on a bus error the request is destroyed and the error raised.
void addOrDestroy(kovqvMsg* request, kovqv_status status) {
  // On failure the message is destroyed before the error leaves, so the caller must hold a plain
  // pointer. If an MQvMsgOwner still held it too, it would be destroyed twice.
  if (status == KOVQV_OK) return;
  MQvMsgOwner given = MQvMsgOwner::adopt(request);
  M_THROW_QV(status);
}

// Adds the description as a nested message; none when it cannot be made.
void addProperties(kovqvMsg* request, const char* name, KovRepoInstanceInfo& info) {
  MQvMsgOwner pairs = MQvMsgOwner::adopt(RemoteDiscoverer::instanceInfoToQvMsg(info));
  if (!pairs) return;
  addOrDestroy(request, kovqvMsg_AddMsgEx(request, name, pairs.get(), 0));
}

// Answers the request it was given, so it can be wrapped directly around makeInstanceMgmtRequest.
kovqvMsg* withName(kovqvMsg* request, const char* field, const MBasicString& name) {
  addOrDestroy(request, kovqvMsg_AddStringEx(request, field, name.c_str(), 0));
  return request;
}

}  // namespace

// ---- requests ----------------------------------------------------------------------------

kovqvMsg* RemoteDiscoverer::instanceInfoToQvMsg(KovRepoInstanceInfo& info) {
  MQvMsgOwner pairs;
  if (createQvMsg(pairs) != KOVQV_OK) return nullptr;
  for (auto entry = info.getProperties().begin(); entry != info.getProperties().end(); ++entry) {
    MBasicString key = entry->first();
    // Each dot in the copied key is replaced, so "cfg.userName" travels as "cfg$userName". The
    // description itself keeps its keys.
    for (unsigned int i = 0; i < key.length(); ++i) {
      if (key[i] == '.') key[i] = '$';
    }
    kovqvMsg_AddStringEx(pairs.get(), key.c_str(), entry->second()->c_str(), 0);
  }
  return pairs.release();
}

// Common start of the administration requests: create is op 3, delete 7, copy 9, modify 11, stop
// 13 and start 15. A null statement leaves out the authentication field instead of failing. The
// caller owns the result.
kovqvMsg* RemoteDiscoverer::makeInstanceMgmtRequest(void* statement, int op) {
  MQvMsgOwner request;
  kovqv_status status = createQvMsg(request);
  if (status == KOVQV_OK) status = kovqvMsg_AddI32Ex(request.get(), "op", op, 0);
  if (status == KOVQV_OK && statement != nullptr) status = Remote::appendAuthReqArg(request.get(), statement);
  if (status != KOVQV_OK) M_THROW_QV(status);
  return request.release();
}

kovqvMsg* RemoteDiscoverer::makeCreateInstanceRequest(void* statement, KovRepoInstanceInfo& info,
                                                      MList<PermissionInfo*>* permissions) {
  kovqvMsg* request = makeInstanceMgmtRequest(statement, 3);
  addProperties(request, "pairs", info);
  if (permissions != nullptr) Remote::appendReqArg(request, "perminfo", *permissions);
  return request;
}

kovqvMsg* RemoteDiscoverer::makeDeleteInstanceRequest(void* statement, const MBasicString& name) {
  return withName(makeInstanceMgmtRequest(statement, 7), "name", name);
}

kovqvMsg* RemoteDiscoverer::makeCopyInstanceRequest(void* statement, const MBasicString& sourceName,
                                                    KovRepoInstanceInfo& destination) {
  kovqvMsg* request = withName(makeInstanceMgmtRequest(statement, 9), "srcName", sourceName);
  addProperties(request, "dstPairs", destination);
  return request;
}

kovqvMsg* RemoteDiscoverer::makeModifyInstanceRequest(void* statement, KovRepoInstanceInfo* info) {
  kovqvMsg* request = makeInstanceMgmtRequest(statement, 11);
  // Without a description the request still goes out, just without the newPairs field.
  if (info != nullptr) addProperties(request, "newPairs", *info);
  return request;
}

kovqvMsg* RemoteDiscoverer::makeStopInstanceRequest(void* statement, const MBasicString& name) {
  return withName(makeInstanceMgmtRequest(statement, 13), "name", name);
}

kovqvMsg* RemoteDiscoverer::makeStartInstanceRequest(void* statement, const MBasicString& name) {
  return withName(makeInstanceMgmtRequest(statement, 15), "name", name);
}

// ---- the single exchange -----------------------------------------------------------------

MBasicString RemoteDiscoverer::managementSubject(const KovRepoServerInfo& server) const {
  // The name becomes subject tokens: '.', '*' or '>' in it would reach other subjects.
  const MBasicString name = server.getName();
  KovRepoServerInfo::requireValidServerName(name, "required server name is missing");
  // The prefix can be set per server and falls back to the default. With prefix "P" and server
  // "main" the subject is "P.main.request".
  const MBasicString prefix =
      server.getProperty(KovRepoServerInfo::INSTANCE_MGMT_SUBJECT_PREFIX, DEFAULT_SUBJECT_PREFIX);
  return prefix + "." + name + ".request";
}

// Completes a request just before it is sent. The request is destroyed whenever this raises an
// error, so callers let go of their owner first. A null server adds only the client version.
void RemoteDiscoverer::addCallerFields(const KovRepoServerInfo* server, kovqvMsg* request, bool serverName,
                                       bool ignoreUserError) {
  if (server != nullptr) {
    const MBasicString& user = server->getProperty(kUserNameKey);
    if (!user.empty()) {
      const kovqv_status status = kovqvMsg_AddStringEx(request, kUserNameField, user.c_str(), 0);
      // When the caller asks to ignore it, a failure here just leaves the user name out and the
      // request goes on. The other fields have no such exception.
      if (!ignoreUserError) addOrDestroy(request, status);
    }
    const MBasicString& name = server->getProperty(KovRepoServerInfo::SERVER_NAME);
    if (serverName && !name.empty()) {
      addOrDestroy(request, kovqvMsg_AddStringEx(request, "serverName", name.c_str(), 0));
    }
  }
  addOrDestroy(request,
               kovqvMsg_AddStringEx(request, "clientVersion", KovRepoBanner::version.shortString().c_str(), 0));
}

// Sends one request and waits for its end. requestLock admits one thread at a time, because the
// reply text, current command and settled flag exist once per discoverer. The request stays with
// the caller; the outcome is read afterwards with takeReplyText.
void RemoteDiscoverer::exchange(const MBasicString& subject, kovqvMsg* request) {
  std::lock_guard<std::recursive_mutex> hold(requestLock);
  kovqv_status status = KOVQV_OK;
  std::unique_ptr<NvkQvListener> replyListener(session->newListener(this, nullptr));
  if (!replyListener) M_THROW_QV(KOVQV_INVALID_TRANSPORT);
  std::unique_ptr<NvkQvRequestReplySender> sender(session->newSender(subject.c_str(), nullptr));
  if (!sender) M_THROW_QV(KOVQV_INVALID_SUBJECT);
  kovqvMsg* reply = nullptr;
  // Without a limit the reply or the watcher ends the wait.
  const unsigned long timeout = timerMilliseconds(managementTimeout);
  std::unique_ptr<NvkQvSessionRequestCommand> command(new NvkQvSessionRequestCommand(
      subject.c_str(), request, timeout, replyListener.get(), &reply, session, -1, &status));
  {
    // Prepared before sending, since the reply arrives on another thread and may come at once.
    // Clearing the text lets an empty text afterwards mean that no answer came, and the cleared
    // flag lets exactly one reply in.
    std::lock_guard<std::mutex> replies(replyLock);
    replyText = MBasicString();
    currentRequest = command.get();
    settled = false;
  }
  // The watcher knows the command only between these two calls, so it has to be told of the end
  // before the command is destroyed below.
  if (watcher != nullptr) watcher->beginRequest(command.get());
  sender->send(command.get());
  if (watcher != nullptr) watcher->endRequest();
  {
    // Withdraws the command before it is destroyed. A reply handler already running holds
    // replyLock, so this waits for it; a later one finds nullptr and returns.
    std::lock_guard<std::mutex> replies(replyLock);
    currentRequest = nullptr;
    settled = true;
  }
  // Left to themselves the locals would go in reverse order of declaration, the listener last.
  // Here it goes first, while the command that was given its pointer still exists.
  replyListener.reset();
  command.reset();
  sender.reset();
  // The answer was read by the reply listener; the copy the command left goes.
  MQvMsgOwner::adopt(reply).reset();
}

void RemoteDiscoverer::exchangeRenewing(const MBasicString& subject, const KovRepoServerInfo* server,
                                        const MBasicString& serverName, kovqvMsg* request, bool renew) {
  // Takes over the request for good, on success and on every error, so callers must not touch it
  // afterwards.
  MQvMsgOwner owned = MQvMsgOwner::adopt(request);
  exchange(subject, owned.get());
  // Only the expired-authentication text leads to a second attempt. The request for a fresh
  // statement is itself sent with renew off, so an expired answer to that one is not retried.
  if (!renew || takeReplyText() != RepoSecurityErrorMessage::REPO_SECURITY_AUTHENTICATION_EXPIRED) return;
  MQvMsgOwner copy;
  // If no copy can be made, the expired text stays in place and reaches the caller as the outcome.
  if (copyQvMsg(owned.get(), copy) != KOVQV_OK) return;
  owned.reset();
  bool renewed = false;
  RepoFactoryUsers::renewStatements(
      serverName, [&](const MBasicString& user, const MBasicString& password) -> kovSecAuthenticationStatement* {
        KovRepoServerInfo asked(*server);
        // This runs a complete exchange of its own and overwrites the reply text and the
        // statements. The repeated request below then sets the text anew.
        void* fresh = getAuthenticationStatement(asked, user, password);
        Remote::updateAuthReqArg(copy.get(), fresh);
        renewed = true;
        return static_cast<kovSecAuthenticationStatement*>(fresh);
      });
  // Repeated once at most: if the answer is again that the authentication has expired, that text
  // stands. Without a renewed statement nothing is sent again.
  if (renewed) exchange(subject, copy.get());
}

MBasicString RemoteDiscoverer::takeReplyText() {
  // Answers a copy made under the lock, because the dispatcher thread writes this text.
  std::lock_guard<std::mutex> replies(replyLock);
  return replyText;
}

void RemoteDiscoverer::clearReplyStatements() {
  std::lock_guard<std::mutex> replies(replyLock);
  // The list owns one reference to each statement, given back here before the entries are dropped.
  for (kovSecStatement* statement : replyStatements) statement->release();
  replyStatements.clear();
}

int RemoteDiscoverer::sendRequest(const KovRepoServerInfo* server, kovqvMsg* request) {
  // The request is given up when it cannot be sent.
  MQvMsgOwner given = MQvMsgOwner::adopt(request);
  if (server == nullptr) throw OperationFailedException("required server name is missing");
  const MBasicString subject = managementSubject(*server);
  // Ownership passes on in steps. Until here the guard destroys the request on an error;
  // addCallerFields does so for its own failures, and exchangeRenewing adopts the pointer next.
  // Keeping the guard would destroy the message twice.
  addCallerFields(server, given.release(), false, false);
  exchangeRenewing(subject, server, server->getName(), request, true);
  const MBasicString text = takeReplyText();
  // checkError stores "ok" for a reply without a result, so empty text stands for no reply, or for
  // a result that was empty or not a string. Any text other than "ok" becomes the exception
  // message.
  if (text.empty()) throw OperationFailedException("no response from server " + server->getName());
  if (text != "ok") throw OperationFailedException(text);
  return 0;
}

// Answers the reply text as it came, so an error text from the server or an empty text is returned
// and not thrown. With discovery 1 the shared subject is used and server may be null; otherwise a
// server name is required.
MBasicString RemoteDiscoverer::sendRequestForString(const KovRepoServerInfo* server, kovqvMsg* request,
                                                    unsigned char discovery) {
  // The request is given up when it cannot be sent.
  MQvMsgOwner given = MQvMsgOwner::adopt(request);
  MBasicString subject = SERVER_DISCOVERY_SUBJECT_NAME;
  if (discovery != 1) {
    if (server == nullptr || server->getProperty(KovRepoServerInfo::SERVER_NAME).empty()) {
      throw OperationFailedException("required server name is missing");
    }
    subject = managementSubject(*server);
  }
  addCallerFields(server, given.release(), true, false);
  const MBasicString name = server != nullptr ? server->getProperty(KovRepoServerInfo::SERVER_NAME) : MBasicString();
  // Renewal copies the server description, so it is switched off when there is none.
  exchangeRenewing(subject, server, name, request, server != nullptr);
  return takeReplyText();
}

// The statements are not returned but left in replyStatements, where getAuthenticationStatement
// picks them up. True is the only result; failures are exceptions.
bool RemoteDiscoverer::sendRequestForArray(KovRepoServerInfo& server, kovqvMsg* request) {
  // The request is given up when it cannot be sent.
  MQvMsgOwner given = MQvMsgOwner::adopt(request);
  if (server.getProperty(KovRepoServerInfo::SERVER_NAME).empty()) {
    throw OperationFailedException("required server name is missing");
  }
  const MBasicString subject = managementSubject(server);
  {
    std::lock_guard<std::mutex> replies(replyLock);
    replyText = MBasicString();
  }
  // Statements of an earlier reply must not pass for the answer to this request. This call takes
  // replyLock itself, which is why the block above gives it up first.
  clearReplyStatements();
  addCallerFields(&server, given.release(), false, true);
  exchangeRenewing(subject, &server, server.getName(), request, false);
  const MBasicString text = takeReplyText();
  if (text.empty()) throw OperationFailedException("no response from server " + server.getName());
  if (text != "ok") throw OperationFailedException(text);
  return true;
}

// ---- replies (dispatcher thread) ---------------------------------------------------------

int RemoteDiscoverer::checkError(const kovqvMsg* message) {
  // The caller must hold replyLock. The release loop is written out because clearReplyStatements
  // would take the same non-recursive mutex again.
  for (kovSecStatement* statement : replyStatements) statement->release();
  replyStatements.clear();
  kovqvMsgField error;
  // An error field wins over any result. One that is not a string gets a fixed text, so the reply
  // still ends as a failure and not as silence.
  if (kovqvMsg_GetFieldEx(message, "error", &error, 0) == KOVQV_OK) {
    replyText = error.type == KOVQVMSG_STRING && error.data.str != nullptr ? MBasicString(error.data.str)
                                                                           : MBasicString("malformed instance management reply");
    return 1;
  }
  kovqvMsgField result;
  if (kovqvMsg_GetFieldEx(message, "replyMsg", &result, 0) != KOVQV_OK) {
    replyText = "ok";
    return 0;
  }
  // Op 32 is the request for an authentication statement. The text becomes "ok" even when none can
  // be read; the list then stays empty and getAuthenticationStatement answers nullptr.
  if (getOp(message) == 32) {
    replyText = "ok";
    kovSecContext* context = nullptr;
    if (result.type == KOVQVMSG_MSG && kovSecContext::create(context) == 0 && context != nullptr) {
      void* statement = Remote::getAuthArg(result.data.msg, "auth", context);
      if (statement != nullptr) replyStatements.append(static_cast<kovSecStatement*>(statement));
      context->release();
    }
    return 0;
  }
  // A string result is handed on unchanged, for instance "true" for isAuthorized or a version
  // number for getServerVersion.
  replyText = result.type == KOVQVMSG_STRING && result.data.str != nullptr ? MBasicString(result.data.str)
                                                                            : MBasicString();
  return 0;
}

void RemoteDiscoverer::handleInstanceMgmtReply(kovqvMsg* message) {
  // Held until the command has been notified, so exchange cannot destroy the command in the middle
  // of deliverReply.
  std::lock_guard<std::mutex> replies(replyLock);
  // A reply after its request ended, or a second one, changes nothing.
  if (currentRequest == nullptr || settled) return;
  settled = true;
  checkError(message);
  // Wakes the requester, which reads the outcome only after taking replyLock.
  NvkQvSessionCommand::deliverReply(currentRequest, message);
}

// ---- administration ----------------------------------------------------------------------

void RemoteDiscoverer::createNewInstance(const KovRepoServerInfo& server, void* statement, KovRepoInstanceInfo& info,
                                         MList<PermissionInfo*>* permissions) {
  KovRepoServerInfo::requireValidServerName(server.getName(), "server information is missing server name");
  // They concern instance files on this host only.
  info.remove(KovRepoInstanceInfo::DIR_NAME);
  info.remove(KovRepoInstanceInfo::FILE_TYPE);
  if (sendRequest(&server, makeCreateInstanceRequest(statement, info, permissions)) != 0) {
    throw OperationFailedException("error sending  instance creation request\n");
  }
}

void RemoteDiscoverer::deleteInstance(KovRepoServerInfo* server, void* statement, const MBasicString& name) {
  // The request is built before the server is checked. With a null server sendRequest still adopts
  // it, destroys it and throws; the modify, stop and start calls below work the same way.
  sendRequest(server, makeDeleteInstanceRequest(statement, name));
}

void RemoteDiscoverer::copyInstance(KovRepoServerInfo* server, void* statement, KovRepoInstanceInfo* source,
                                    KovRepoInstanceInfo* destination) {
  // A null server becomes an empty name, so the check on the next line handles it before anything
  // is dereferenced.
  const MBasicString name = server != nullptr ? server->getName() : MBasicString();
  KovRepoServerInfo::requireValidServerName(name, "server information is missing server name");
  // The caller's destination is rewritten to point at this server over the bus. Of the source only
  // the name is sent, while the destination goes as a full set of properties.
  destination->setProperty(KovRepoInstanceInfo::SERVER_NAME, name);
  destination->setProperty(KovRepoInstanceInfo::INSTANCE_TYPE, "remoteQV");
  destination->remove(KovRepoInstanceInfo::DIR_NAME);
  destination->remove(KovRepoInstanceInfo::FILE_TYPE);
  sendRequest(server, makeCopyInstanceRequest(statement, source->getName(), *destination));
}

void RemoteDiscoverer::modifyInstance(KovRepoServerInfo* server, void* statement, KovRepoInstanceInfo* info) {
  sendRequest(server, makeModifyInstanceRequest(statement, info));
}

void RemoteDiscoverer::stopInstance(KovRepoServerInfo* server, void* statement, const MBasicString& name) {
  sendRequest(server, makeStopInstanceRequest(statement, name));
}

void RemoteDiscoverer::startInstance(KovRepoServerInfo* server, void* statement, const MBasicString& name) {
  sendRequest(server, makeStartInstanceRequest(statement, name));
}
