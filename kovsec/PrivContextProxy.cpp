/*
 * Carries security requests to the service over one session and hands the answers to callbacks.
 * Principal and management objects build a message and pass it to sendFor(), which claims the
 * context's single requestor slot, so a second request meanwhile gets 11. In synchronous mode
 * sendFor() calls the requestor's onData() itself; in asynchronous mode send() answers 32 and
 * onReply() calls it later on the dispatcher thread. onData() decodes the reply into the callback
 * and, when asynchronous, also does the clean-up and runs the hook. A requestor is referenced for
 * as long as its request is under way.
 */
#include "kovsec/PrivContextProxy.h"

#include "KovUtil/MReferencedTransport.h"
#include "kovqv.h"
#include "kovsec/kovSecCallback.h"
#include "kovsec/kovSecComm.h"
#include "kovsec/kovSecCredential.h"
#include "kovsec/kovSecProperties.h"
#include "kovsec/kovSecResource.h"
#include "kovsec/kovSecStatement.h"
#include "kovsec/PrivContextSettings.h"

#include <cstring>

const char* const PrivContextProxy::mDEFAULT_SUBJECT = "com.kovra.repo.instance_discovery.request.security";

namespace {

// The callback a request reports to: the caller's, cleared; without one, `local` in a
// synchronous context and none (7) in an asynchronous one.
kovSecCallback* callbackFor(kovSecCallback* given, kovSecCallback& local, bool asynchronous) {
  if (given != nullptr) {
    given->clear();
    return given;
  }
  // `local` lives in the caller's frame and is gone when the call returns, too early for a reply
  // that comes later on another thread.
  return asynchronous ? nullptr : &local;
}

}  // namespace

// ---- creation ----------------------------------------------------------------------

kovSecStatus kovSecContext::create(kovSecContext*& context) {
  // This context is given no transport and so has no session to send requests over.
  context = new PrivContextProxy();
  return 0;
}

kovSecStatus kovSecContext::create(kovSecContext*& context, kovSecProperties* properties, kovSecCallback* callback) {
  if (callback != nullptr) callback->clear();
  if (kovqv_Open() != KOVQV_OK) return 1;
  const PrivContextSettings settings(properties);
  kovqv_status opened = KOVQV_OK;
  MReferencedTransport* transport = new MReferencedTransport(&opened, settings.service(), settings.network(),
                                                             settings.daemon().c_str());
  kovSecStatus status = 1;
  if (opened != KOVQV_OK) {
    delete transport;
  } else {
    // Called with ownsTransport 1, the inner create() deletes the transport or gives it to the
    // context. That leaves only the failed-open case above to delete it here.
    status = create(context, transport, callback, settings.timeoutMs(), settings.subject().c_str(), 1);
  }
  // The context keeps the bus open for as long as it lives.
  kovqv_Close();
  return status;
}

kovSecStatus kovSecContext::create(kovSecContext*& context, MReferencedTransport* transport, kovSecCallback* callback,
                                   int timeoutMs, const char* subject, unsigned char ownsTransport) {
  // For exits before a context exists; once one is constructed, the transport and its ownership
  // flag have gone to the session.
  const auto giveUp = [&](kovSecStatus status) {
    if (ownsTransport != 0) delete transport;
    return status;
  };
  if (kovqv_Open() != KOVQV_OK) return giveUp(1);
  if (callback != nullptr) callback->clear();
  if (transport == nullptr) {
    kovqv_Close();
    return giveUp(7);
  }
  PrivContextProxy* proxy = new PrivContextProxy(transport, callback, timeoutMs, subject, ownsTransport);
  const kovSecStatus status = proxy->initialStatus();
  // 0 is a ready synchronous context, 32 an asynchronous one whose probe is under way. Any other
  // status releases the proxy and leaves `context` unassigned.
  if (status != 0 && status != 32) {
    proxy->release();
  } else {
    context = proxy;
  }
  kovqv_Close();
  return status;
}

// ---- the context proxy ---------------------------------------------------------------

PrivContextProxy::PrivContextProxy()
    : callback(nullptr), flags(0), current(nullptr), started(0), opened(false) {}

PrivContextProxy::PrivContextProxy(MReferencedTransport* transport, kovSecCallback* given, int timeoutMs,
                                   const char* subject, unsigned char ownsTransport)
    : callback(given), flags(0), current(nullptr), started(0), opened(false) {
  // Remembered so that the destructor closes the bus only if this open succeeded.
  opened = kovqv_Open() == KOVQV_OK;
  if (callback == nullptr) {
    ownCallback.reset(new kovSecCallback());
    callback = ownCallback.get();
  }
  flags = callback->flags;
  const bool asynchronous = isAsynchronous();
  // Before the session starts: in asynchronous mode the probe's outcome may come back
  // on the dispatcher thread before the constructor returns.
  callback->status = asynchronous ? 32 : 0;
  session.reset(new kovSecRequestReplySession(this, timeoutMs, subject, transport, asynchronous ? 0 : 1,
                                              ownsTransport));
  if (asynchronous) {
    started = session->getFirstProbeStatus();
    // No hook will tell of a probe that could not be sent.
    if (started != 32) callback->status = started;
  }
}

PrivContextProxy::~PrivContextProxy() {
  // The session first: it stops the dispatcher, so no hook runs on a dying context.
  session.reset();
  if (opened) kovqv_Close();
}

kovSecPrincipal* PrivContextProxy::newkovSecPrincipal(const char* name) { return new PrivPrincipalProxy(this, name); }

kovSecPrincipal* PrivContextProxy::newkovSecPrincipal(const char* name, kovSecAuthenticationStatement* statement) {
  return new PrivPrincipalProxy(this, name, statement);
}

kovSecPrincipal* PrivContextProxy::newkovSecPrincipal(const char*, const char*, unsigned int) { return nullptr; }

kovSecResource* PrivContextProxy::newkovSecResource(const char* object, const char* operation) {
  return new PrivResource(object, operation);
}

kovSecStatement* PrivContextProxy::newkovSecStatement(const void* buffer, int length) {
  return statementFromBuffer(buffer, length);
}

kovSecStatus PrivContextProxy::getManagement(kovSecCallback* given, kovSecPrincipal* principal, char*) {
  if (isLocal()) return 5;
  kovSecCallback local;
  kovSecCallback* use = callbackFor(given, local, isAsynchronous());
  if (use == nullptr) return 7;
  // The cast gives null for a null principal as well as for one of another class, so both are
  // answered with 7.
  PrivPrincipal* user = dynamic_cast<PrivPrincipal*>(principal);
  if (user == nullptr) return 7;
  PrivManagementProxy* management = new PrivManagementProxy(this, user);
  // The object's first reference is settled in onData(): a successful "init" passes it to the
  // callback, a refused one drops it.
  return management->init(use);
}

bool PrivContextProxy::claimRequestor(kovSecRequestor* requestor) {
  // On failure compare_exchange_strong overwrites `expected` with the requestor in place, so it
  // has to start as a fresh null. The exchange is atomic: of two threads that claim a free slot at
  // once, one gets false.
  kovSecRequestor* expected = nullptr;
  return current.compare_exchange_strong(expected, requestor);
}

void PrivContextProxy::onInit() {
  callback->status = status.load();
  callback->onContextInit();
}

void PrivContextProxy::onReply() {
  kovSecRequestor* requestor = current.load();
  // With no requestor waiting, the reply is dropped.
  if (requestor != nullptr) requestor->onData(session->getReply());
}

// ---- the road every request takes ------------------------------------------------------

kovSecStatus PrivContextProxy::sendFor(kovSecRequestor* requestor, kovSecBaseObject* holder, kovSecCallback* use,
                                       MQvMsgOwner& message, MQvMsgOwner& slot, kovSecCallback*& inUse) {
  if (!claimRequestor(requestor)) return 11;
  // Alive until the request has ended, whoever releases it meanwhile.
  holder->reference();
  // Set before the send: on the dispatcher thread onData() may run before send() returns, and it
  // reads both inUse and the request message.
  inUse = use;
  slot = std::move(message);
  kovSecStatus status = session->send(slot.get());
  // After 32 neither the holder nor its members may be touched here: onData() may already have
  // cleaned up and given back the reference.
  if (status == 32) return status;  // the requestor's onData ends it on the dispatcher thread
  // The reply is decoded on the calling thread. A decoding error replaces the 0 of a successful
  // exchange; with kNoImmediateDecode set, onData() is not called and 0 is returned as it is.
  if (status == 0 && (flags & kNoImmediateDecode) == 0) {
    const kovSecStatus decoded = requestor->onData(session->getReply());
    if (decoded != 0) status = decoded;
  }
  // Ends synchronous requests and those whose send failed. An asynchronous request that could not
  // be sent is reported by the returned status; this path runs no hook.
  clearRequestor();
  slot.reset();
  inUse = nullptr;
  holder->release();
  return status;
}

// ---- the principal proxy -------------------------------------------------------------

PrivPrincipalProxy::PrivPrincipalProxy(PrivContextProxy* context, const char* name)
    : PrivPrincipal(name), proxy(context), kind(0), inUse(nullptr) {
  // Keeps the context alive for as long as the principal exists; the destructor gives the
  // reference back.
  kovSecBaseObject::reference(proxy);
}

PrivPrincipalProxy::PrivPrincipalProxy(PrivContextProxy* context, const char* name,
                                       kovSecAuthenticationStatement* statement)
    : PrivPrincipal(name, statement), proxy(context), kind(0), inUse(nullptr) {
  kovSecBaseObject::reference(proxy);
}

PrivPrincipalProxy::~PrivPrincipalProxy() { kovSecBaseObject::release(proxy); }

// Common path of the principal's requests. The checks come in a fixed order, each with its status:
// 5 for a local context, 7 for no callback in asynchronous mode, 1 for a principal that is not
// ready, 11 for a busy context. The outputs are zeroed only after them, so a request refused by
// one of these checks leaves them as they were.
template <class Build>
kovSecStatus PrivPrincipalProxy::request(kovSecCallback* given, int requestKind, bool ready, void** out,
                                         unsigned int* outLength, Build build) {
  if (proxy->isLocal()) return 5;
  kovSecCallback local;
  kovSecCallback* use = callbackFor(given, local, proxy->isAsynchronous());
  if (use == nullptr) return 7;
  if (!ready) return 1;
  // An early answer that spares building a message. It is no claim: another thread may still take
  // the slot, and claimRequestor() in sendFor() decides.
  if (proxy->hasRequestor()) return 11;
  if (out != nullptr) *out = nullptr;
  if (outLength != nullptr) *outLength = 0;
  // The statuses answer this request only.
  use->statuses.clear();
  MQvMsgOwner message;
  if (createQvMsg(message) != KOVQV_OK) return 1;
  const kovSecStatus built = build(message.get(), use->flags);
  if (built != 0) return built;
  // Must be set before sending, since onData() uses it to choose the hook.
  kind = requestKind;
  return proxy->sendFor(this, this, use, message, requestMessage, inUse);
}

kovSecStatus PrivPrincipalProxy::authenticate(kovSecCallback* callback, const void* data, unsigned int length,
                                              void** out, unsigned int* outLength) {
  kovSecCredential* credential = getCredential();
  const kovSecBaseObjectHelper held(credential);
  const bool ready = credential != nullptr;
  return request(callback, kovSecComm::Authentication, ready, out, outLength, [&](kovqvMsg* message, unsigned int flags) {
    return kovSecComm::generateRequest(message, proxy, this, flags, data, length, nullptr, 0, nullptr);
  });
}

kovSecStatus PrivPrincipalProxy::authorize(const MList<kovSecResource*>& resources, kovSecCallback* callback,
                                           const void* data, unsigned int length, char* objectPrefix) {
  kovSecCredential* credential = getCredential();
  const kovSecBaseObjectHelper held(credential);
  // Unlike authenticate(), this accepts a principal without a credential if it has an
  // authentication statement.
  const bool ready = credential != nullptr || hasAuthenticationStatement();
  return request(callback, kovSecComm::Authorization, ready, nullptr, nullptr, [&](kovqvMsg* message, unsigned int flags) {
    return kovSecComm::generateRequest(message, proxy, this, flags, data, length, &resources, 0, objectPrefix);
  });
}

kovSecStatus PrivPrincipalProxy::validate(kovSecCallback*, const void*, unsigned int, void**, unsigned int*) {
  return 8;
}

kovSecStatus PrivPrincipalProxy::validateHTTPSession(char* (*pairs)[2], kovSecCallback* callback, void** out,
                                                     unsigned int* outLength) {
  return request(callback, kovSecComm::SessionValidation, true, out, outLength, [&](kovqvMsg* message, unsigned int flags) {
    const kovSecStatus built = kovSecComm::generateRequest(message, proxy, this, flags, nullptr, 0, nullptr, 1, nullptr);
    if (built != 0 || pairs == nullptr) return built;
    // Each text of a pair goes as a field named after itself.
    for (size_t i = 0; pairs[i][0] != nullptr; ++i) {
      for (const char* text : pairs[i]) {
        if (text == nullptr || kovqvMsg_AddStringEx(message, text, text, 0) != KOVQV_OK) return 1;
      }
    }
    return 0;
  });
}

kovSecStatus PrivPrincipalProxy::onData(const kovqvMsg* reply) {
  kovSecCallback* use = inUse;
  const bool asynchronous = proxy->isAsynchronous();
  proxy->clearRequestor();
  kovSecStatus status = proxy->getSession()->getStatus();
  use->status = status;
  if (status == 0) {
    kovSecStatement* statement = nullptr;
    int replyKind = 0;
    kovSecComm::decodeResponse(reply, requestMessage.get(), proxy, status, nullptr, &statement, &use->propertySets,
                               replyKind, &use->statuses);
    // Only an authentication statement answers the principal; the principal itself
    // does not keep it.
    use->statement = dynamic_cast<kovSecAuthenticationStatement*>(statement);
    // A statement of another kind is not handed on, so its reference is dropped here.
    if (use->statement == nullptr) kovSecBaseObject::release(statement);
    use->status = status;
  }
  // In synchronous mode sendFor() is still on the stack and does the clean-up.
  if (!asynchronous) return status;
  // Copied because release() below may destroy this object; after it only locals are used.
  const int ended = kind;
  requestMessage.reset();
  inUse = nullptr;
  // Given up before the hook: a caller that waits for the hook may use the principal
  // again at once, and its count is not shared between threads.
  release();
  // Every asynchronous request tells its callback how it ended, failures included.
  if (ended == kovSecComm::Authentication) {
    use->onAuthenticate();
  } else {
    use->onAuthorize();
  }
  return status;
}

// ---- the management proxy -------------------------------------------------------------

PrivManagementProxy::PrivManagementProxy(PrivContextProxy* context, PrivPrincipal* user)
    : PrivManagement(context, user), proxy(context), inUse(nullptr), kind(kovSecComm::Management), noop(0) {}

// Common path of the management operations. With ownCallback set, the caller's callback is not
// used: a synchronous context works with the local one, and an asynchronous one answers 7 before
// anything is sent.
kovSecStatus PrivManagementProxy::request(kovSecCallback* given, bool ownCallback, const char* operation,
                                          const Fields& fields) {
  if (proxy->isLocal()) return 5;
  kovSecCallback local;
  kovSecCallback* use = callbackFor(ownCallback ? nullptr : given, local, proxy->isAsynchronous());
  if (use == nullptr) return 7;
  if (proxy->hasRequestor()) return 11;
  MQvMsgOwner message;
  if (createQvMsg(message) != KOVQV_OK) return 1;
  kovSecStatus status = kovSecComm::generateManagementRequest(message.get(), this, principal, fields.instance,
                                                              fields.resource, fields.acl, operation, fields.object,
                                                              fields.recurse, fields.newObject);
  if (status != 0) return status;
  // These go beyond the fields generateManagementRequest() takes. A null one is left out, an empty
  // one is sent.
  const std::pair<const char*, const char*> extras[] = {
      {"userDirName", fields.userDirName}, {"oldRepoInstanceName", fields.oldName}, {"newRepoInstanceName", fields.newName}};
  for (const auto& extra : extras) {
    if (extra.second != nullptr && kovqvMsg_AddStringEx(message.get(), extra.first, extra.second, 0) != KOVQV_OK) {
      return 1;
    }
  }
  return proxy->sendFor(this, this, use, message, requestMessage, inUse);
}

kovSecStatus PrivManagementProxy::onData(const kovqvMsg* reply) {
  kovSecCallback* use = inUse;
  const bool asynchronous = proxy->isAsynchronous();
  proxy->clearRequestor();
  kovSecStatus status = proxy->getSession()->getStatus();
  use->status = status;
  const char* operation = nullptr;
  // The operation is read back from the request itself; without it the reply cannot be assigned to
  // one, and the status becomes 1.
  if (kovqvMsg_GetStringEx(requestMessage.get(), "reqOp", &operation, 0) != KOVQV_OK || operation == nullptr) {
    status = 1;
    use->status = status;
  }
  const bool init = operation != nullptr && std::strcmp(operation, "init") == 0;
  if (status == 0) {
    // noop is a member: what a reply sets here decides later what setACLFromParent() answers.
    kovSecComm::decodeManagementResponse(reply, requestMessage.get(), this, status, nullptr, noop, use->acl,
                                         use->sessionInfo, use->names);
    use->status = status;
    // The reference getManagement made passes to the callback.
    if (init && status == 0) use->management = this;
  }
  // A failed "init" ends the management object.
  const bool end = init && use->management != this;
  if (asynchronous) {
    requestMessage.reset();
    inUse = nullptr;
  }
  // `end` is worked out beforehand because the object may be gone after a release. A refused
  // asynchronous "init" drops two references: the one from getManagement() here and the one from
  // sendFor() below.
  if (end) release();
  if (asynchronous) {
    // Given up before the hook, as for principals.
    release();
    use->onManagement();
  }
  return status;
}

kovSecStatus PrivManagementProxy::init(kovSecCallback* callback) { return request(callback, false, "init", Fields()); }

kovSecStatus PrivManagementProxy::initSecurityPolicyInstance(const char* instance, const char* userDirectory, int) {
  Fields fields;
  fields.instance = instance;
  // Null becomes an empty text because request() leaves null fields out; this way the field is
  // sent in either case.
  fields.userDirName = userDirectory != nullptr ? userDirectory : "";
  return request(nullptr, true, "initSecurityPolicyInstance", fields);
}

kovSecStatus PrivManagementProxy::deleteSecurityPolicyInstance(const char* instance) {
  Fields fields;
  fields.instance = instance;
  return request(nullptr, true, "deleteSecurityPolicyInstance", fields);
}

kovSecStatus PrivManagementProxy::renameSecurityPolicyInstance(const char* oldName, const char* newName) {
  Fields fields;
  fields.oldName = oldName != nullptr ? oldName : "";
  fields.newName = newName != nullptr ? newName : "";
  return request(nullptr, true, "renameSecurityPolicyInstance", fields);
}

kovSecStatus PrivManagementProxy::setACL(char* instance, kovSecResource* resource, kovSecACL* acl,
                                         kovSecCallback* callback) {
  Fields fields;
  fields.instance = instance;
  fields.resource = resource;
  fields.acl = acl;
  return request(callback, false, "setACL", fields);
}

kovSecStatus PrivManagementProxy::setACLFromParent(char*, kovSecResource*, kovSecCallback* callback) {
  if (proxy->isLocal()) return 5;
  // Nothing is sent: the service said at "init" whether the operation is a no-op.
  if (noop == 0) return 8;
  // A synchronous caller gets 0, and its callback, if given, stays untouched. An asynchronous one
  // sees what a real request would show, onManagement() and 32, except that the hook runs on the
  // calling thread before this returns.
  if (!proxy->isAsynchronous()) return 0;
  if (callback == nullptr) return 7;
  callback->clear();
  callback->status = 0;
  callback->onManagement();
  return 32;
}

// The answer is left in the callback: a synchronous caller that passes none learns the status
// alone, since the local callback ends with the request.
kovSecStatus PrivManagementProxy::getACL(char* instance, kovSecResource* resource, unsigned char recurse,
                                         kovSecCallback* callback) {
  Fields fields;
  fields.instance = instance;
  fields.resource = resource;
  fields.recurse = recurse;
  return request(callback, false, "getACL", fields);
}

kovSecStatus PrivManagementProxy::deleteResource(char* instance, const char* object, unsigned char recurse,
                                                 kovSecCallback* callback) {
  Fields fields;
  fields.instance = instance;
  fields.object = object;
  fields.recurse = recurse;
  return request(callback, false, "deleteResource", fields);
}

kovSecStatus PrivManagementProxy::renameResource(char* instance, const char* object, const char* newObject,
                                                 unsigned char recurse, kovSecCallback* callback) {
  Fields fields;
  fields.instance = instance;
  fields.object = object;
  fields.newObject = newObject;
  fields.recurse = recurse;
  return request(callback, false, "renameResource", fields);
}

kovSecStatus PrivManagementProxy::getAllResources(char* instance, kovSecCallback* callback) {
  Fields fields;
  fields.instance = instance;
  return request(callback, false, "getAllResources", fields);
}

kovSecStatus PrivManagementProxy::getAllUsers(char* instance, kovSecCallback* callback) {
  Fields fields;
  fields.instance = instance;
  return request(callback, false, "getAllUsers", fields);
}

kovSecStatus PrivManagementProxy::getAllUserDirs(char* instance, kovSecCallback* callback) {
  Fields fields;
  fields.instance = instance;
  return request(callback, false, "getAllUserDirs", fields);
}

// Sets no field of its own, not even an instance; as with getACL(), the answer comes back through
// the callback.
kovSecStatus PrivManagementProxy::getHTTPSessionVars(kovSecCallback* callback) {
  return request(callback, false, "getHTTPSessionVars", Fields());
}
