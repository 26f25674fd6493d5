/*
 * Runs an operation's implementation as a plain function call and brings its answer back through
 * the replyer. A two-way call marks itself pending, makes a reply tied to the proxy's replyer and
 * hands request and reply to onInvoke; when the implementation replies, the replyer sets the
 * has-reply flag on the proxy. A synchronous call reads that flag once onInvoke has returned. An
 * asynchronous call uses one timer for both time-out and completion, and the event listener tells
 * the two apart by the flag.
 */
#include "transport/MInprocOperationProxy.h"

#include <memory>

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MGUID.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "app/MApp.h"
#include "app/MTimer.h"
#include "metadata/MOperationDescription.h"
#include "transport/MOperationImpl.h"
#include "transport/MOperationReply.h"
#include "transport/MOperationRequest.h"

const char* const MInprocOperationProxy::s_pcClassName = "MInprocOperationProxy";
const char* const MInprocOperationReplyer::s_pcClassName = "MInprocOperationReplyer";

namespace {
MException timeoutError() {
  return MCatalogueException(M_ERR_OPERATION_TIMEOUT, "", __FILE__, __LINE__, MRaiseJoin::Direct);
}
}  // namespace

MInprocOperationProxy::MInprocOperationProxy(MApp* app, MOperationImpl* implementation, unsigned long timeoutMs)
    : MOperationProxy(app, implementation->getOperationDescription()),
      m_pListener(nullptr),
      m_pReplyer(nullptr),
      m_pImplementation(implementation),
      m_pTimer(nullptr),
      m_ucHasReply(0),
      m_ulTimeout(timeoutMs) {
  // A one-way operation leaves both pointers null. The unique_ptr frees the replyer if making the
  // listener throws, since the destructor does not run for a half-built proxy.
  if (!getOperationDescription()->isOneway()) {
    std::unique_ptr<MInprocOperationReplyer> replyer(MHeapNew<MInprocOperationReplyer>(this));
    m_pListener = MHeapNew<MInprocOperationReplyEventListener>(app, this);
    m_pReplyer = replyer.release();
  }
  setPendingInvocation(0);
}

MInprocOperationProxy::~MInprocOperationProxy() {
  // Goes before m_pListener, which startTimeout handed to it.
  delete m_pTimer;
  // The reply refers to the replyer: it goes first.
  delete swapReply(nullptr);
  delete m_pReplyer;
  delete m_pListener;
}

void MInprocOperationProxy::checkPending() {
  if (hasPendingInvocation()) {
    M_THROW(M_ERR_USAGE_OPERATION_PENDING, getOperationDescription()->getRequestClassName());
  }
}

MOperationReply* MInprocOperationProxy::prepareReply(MOperationRequest* request) {
  delete swapReply(nullptr);
  setHasReply(0);
  std::unique_ptr<MOperationReply> reply(MHeapNew<MOperationReply>(getApp(), getOperationDescription()));
  // Creates the reply instance, so it has to precede the two set calls, which raise without one.
  // Ownership 0 keeps the replyer with the proxy, which uses it again for the next reply.
  reply->initReplyer(m_pReplyer, 0);
  reply->set("^closure^", request->get("^closure^"));
  reply->set("^userClosure^", request->get("^userClosure^"));
  swapReply(reply.get());
  return reply.release();
}

void MInprocOperationProxy::asyncInvoke(MOperationRequest* request, MOperationReplyListener* listener,
                                        unsigned long timeoutMs) {
  if (getOperationDescription()->isOneway()) {
    M_THROW(M_ERR_USAGE_INVALID_FOR_ONEWAY_OPERATION, getOperationDescription()->getRequestClassName());
  }
  // Outside the try, so a refused second call leaves the running invocation's request, flags and
  // reply as they are.
  checkPending();
  setPendingInvocation(1);
  setIsAsyncInvoke(1);
  setRequest(request);
  m_pListener->setReplyListener(listener);
  MOperationReply* reply = nullptr;
  try {
    reply = prepareReply(request);
    // With a configured 30000, M_DEFAULT_TIMEOUT arms 30000 and an argument of 500 arms 500. The
    // timer has to exist before onInvoke, because an implementation may reply inside it and
    // startTimedReply does nothing without a timer.
    startTimeout(timeoutMs == M_DEFAULT_TIMEOUT ? m_ulTimeout : timeoutMs);
  } catch (...) {
    // Refused before the implementation ran: nothing is pending any more.
    delete swapReply(nullptr);
    setPendingInvocation(0);
    throw;
  }
  m_pImplementation->onInvoke(*request, *reply);
}

void MInprocOperationProxy::syncInvoke(MOperationRequest* request, unsigned long /*timeoutMs*/) {
  checkPending();
  setPendingInvocation(1);
  setIsAsyncInvoke(0);
  setRequest(request);
  try {
    MOperationReply* reply = prepareReply(request);
    m_pImplementation->onInvoke(*request, *reply);
  } catch (const MException& error) {
    request->storeException(error);
    setPendingInvocation(0);
    // Leaves before the has-reply test, which could otherwise store a time-out after this error.
    return;
  }
  setPendingInvocation(0);
  if (!hasReply()) request->storeException(timeoutError());
}

void MInprocOperationProxy::onewayInvoke(MOperationRequest* request) {
  checkPending();
  setPendingInvocation(1);
  setRequest(request);
  try {
    m_pImplementation->onOnewayInvoke(*request);
  } catch (const MException& error) {
    request->storeException(error);
  }
  setPendingInvocation(0);
}

void MInprocOperationProxy::startTimeout(unsigned long timeoutMs) {
  if (m_pTimer == nullptr) {
    std::unique_ptr<MGUID> id(getApp()->newGUID());
    MTimer* timer = MHeapNew<MTimer>(getApp(), id->toString(), 1, 0, 1);
    m_pTimer = timer;
    timer->setOwnerSlot(&m_pTimer);
    timer->addListener(m_pListener);
  }
  MTimer* timer = MTimer::downCast(m_pTimer);
  timer->setTimerInterval(timeoutMs);
  timer->activate();
}

void MInprocOperationProxy::stopTimeout() {
  if (m_pTimer != nullptr) MTimer::downCast(m_pTimer)->deactivate();
}

void MInprocOperationProxy::startTimedReply() {
  if (m_pTimer == nullptr) return;
  MTimer* timer = MTimer::downCast(m_pTimer);
  timer->setTimerInterval(1);
  timer->activate();
}

void MInprocOperationReplyer::reply(MOperationReply* reply) {
  if (reply != m_pProxy->getReply()) {
    // A reply such as the local one in replySystemException ends with its caller, so a copy is
    // kept. The proxy's former reply is deleted here, and references to it end with that.
    MOperationReply* copy = reply != nullptr ? MHeapNew<MOperationReply>(*reply) : nullptr;
    delete m_pProxy->swapReply(copy);
  }
  m_pProxy->setHasReply(1);
  if (m_pProxy->isAsyncInvoke()) {
    m_pProxy->stopTimeout();
    m_pProxy->startTimedReply();
  }
}

void MInprocOperationReplyEventListener::onEvent(const MEvent& event) {
  MOperationRequest* request = m_pProxy->getRequest();
  if (request == nullptr) return;
  request->storeException(MException());
  if (MTimerEvent::downCast(&event) == nullptr) {
    request->storeException(MCatalogueException(M_ERR_OPERATION_UNEXPECTED,
                                                MBasicString("Event: ") + event.getClassName(), __FILE__, __LINE__));
  } else if (!m_pProxy->hasReply()) {
    request->storeException(timeoutError());
  }
  // Cleared before the callback, so that checkPending admits a new invocation started from
  // onReply.
  m_pProxy->setPendingInvocation(0);
  if (m_pListener != nullptr) m_pListener->onReply(*request);
}
