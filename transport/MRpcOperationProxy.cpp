/*
 * Turns a request into a message tree, passes it to the client and stores the outcome back in the
 * request and its reply. Each invocation first passes checkUsage(), then sets a pending mark that
 * bars another one until the outcome is known. One-way and synchronous calls clear the mark before
 * they return; an asynchronous call leaves it set until the listener's onEvent() runs. Both
 * two-way paths read the reply through takeReply(), so a bad reply gives the same stored error
 * either way.
 */
#include "transport/MRpcOperationProxy.h"

#include <memory>

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "app/MApp.h"
#include "app/MDataEvent.h"
#include "data/MInstance.h"
#include "message/MTree.h"
#include "metadata/MOperationDescription.h"
#include "transport/MOperationReply.h"
#include "transport/MOperationRequest.h"
#include "transport/MRpcClient.h"

const char* const MRpcOperationProxy::s_pcClassName = "MRpcOperationProxy";

namespace {

// A failure of reading a reply as it is stored: out of memory unchanged, anything else
// as the bad-reply error.
MException storedReadFailure(const MException& error) {
  if (error.getErrorCode() == M_ERROR_UNEXPECTED_OUT_OF_MEMORY) return error;
  return MCatalogueException(M_ERR_OPERATION_BADREPLY_UNEXPECTED, "", __FILE__, __LINE__, MRaiseJoin::Direct);
}

}  // namespace

MRpcOperationProxy::MRpcOperationProxy(MApp* app, const MOperationDescription* description, MClient* client)
    : MOperationProxy(app, description), m_pListener(nullptr), m_pClient(client), m_format(M_YXQV_MESSAGE_FORMAT) {
  // Only a two-way operation gets a reply object and an event listener. For a one-way operation
  // m_pListener stays null, which the destructor's delete accepts.
  if (!description->isOneway()) {
    delete swapReply(MHeapNew<MOperationReply>(app, description));
    m_pListener = MHeapNew<MRpcOperationReplyEventListener>(app, this);
  }
  // Transport type 1 keeps the bus format set above; any other type switches both request and
  // reply trees to the JMS form.
  if (client->getTransportType() != 1) m_format = M_XMLJMS_MESSAGE_FORMAT;
}

MRpcOperationProxy::~MRpcOperationProxy() { delete m_pListener; }

// The kind of call is checked before the pending mark, so a call of the wrong kind is reported as
// such even while another is pending. Nothing has been changed when this raises, so a running call
// is undisturbed.
void MRpcOperationProxy::checkUsage(bool oneway) {
  const MBasicString& requestClass = getOperationDescription()->getRequestClassName();
  if (getOperationDescription()->isOneway() != oneway) {
    if (oneway) M_THROW(M_ERR_USAGE_INVALID_FOR_TWOWAY_OPERATION, requestClass);
    M_THROW(M_ERR_USAGE_INVALID_FOR_ONEWAY_OPERATION, requestClass);
  }
  if (hasPendingInvocation()) M_THROW(M_ERR_USAGE_OPERATION_PENDING, requestClass);
}

void MRpcOperationProxy::serializeRequest(MOperationRequest* request, MTree& tree) const {
  request->getRequestInstance()->serialize(tree, m_format, nullptr);
}

MOperationReply* MRpcOperationProxy::replyToFill() {
  if (getReply() == nullptr) swapReply(MHeapNew<MOperationReply>(getApp(), getOperationDescription()));
  return getReply();
}

bool MRpcOperationProxy::takeReply(const MTree& tree, MException& failure) {
  try {
    // The instance is built before the reply object is touched, so an unreadable tree leaves the
    // previous reply as it was.
    std::unique_ptr<MInstance> instance(MHeapNew<MInstance>(getApp(), tree, nullptr));
    MOperationReply* reply = replyToFill();
    reply->setTrackingInfo(instance->getTrackingInfo());
    reply->setReplyInstance(instance.release());
    return true;
  } catch (const MException& error) {
    failure = storedReadFailure(error);
    return false;
  }
}

void MRpcOperationProxy::asyncInvoke(MOperationRequest* request, MOperationReplyListener* listener,
                                     unsigned long timeoutMs) {
  checkUsage(false);
  setPendingInvocation(1);
  setRequest(request);
  try {
    MTree tree(m_format);
    serializeRequest(request, tree);
    // Set before sending, because the reply event may arrive as soon as the request is out.
    m_pListener->setReplyListener(listener);
    m_pClient->asyncInvoke(tree, m_pListener, timeoutMs);
  } catch (const MException&) {
    // No event will clear the mark for a request that failed to go out; left set, it would make
    // checkUsage() refuse every later call.
    setPendingInvocation(0);
    throw;
  }
}

void MRpcOperationProxy::onewayInvoke(MOperationRequest* request) {
  checkUsage(true);
  setPendingInvocation(1);
  setRequest(request);
  try {
    MTree tree(m_format);
    serializeRequest(request, tree);
    m_pClient->onewayInvoke(tree);
  } catch (const MException&) {
    setPendingInvocation(0);
    throw;
  }
  setPendingInvocation(0);
}

void MRpcOperationProxy::syncInvoke(MOperationRequest* request, unsigned long timeoutMs) {
  checkUsage(false);
  // Both trees are made before the mark is set, so a failure here reaches the caller without
  // leaving the operation pending.
  MTree tree(m_format);
  MTree reply(m_format);
  setPendingInvocation(1);
  setRequest(request);
  try {
    serializeRequest(request, tree);
    m_pClient->syncInvoke(tree, reply, timeoutMs);
  } catch (const MException& error) {
    request->storeException(error);
    setPendingInvocation(0);
    return;
  }
  if (reply.isEmpty()) {
    // The last invocation's reply instance must not pass for this one's.
    if (getReply() != nullptr) getReply()->setReplyInstance(nullptr);
    setPendingInvocation(0);
    return;
  }
  MException failure;
  if (!takeReply(reply, failure)) request->storeException(failure);
  setPendingInvocation(0);
}

void MRpcOperationReplyEventListener::onEvent(const MEvent& event) {
  MOperationRequest* request = m_pProxy->getRequest();
  if (request == nullptr) return;
  // A default-constructed exception goes in first; a real one follows only for a time-out, an
  // unreadable reply or an unexpected event.
  request->storeException(MException());
  const MDataEvent* data = MDataEvent::downCast(&event);
  if (event.instanceOf(MTimeoutEvent::s_pcClassName)) {
    request->storeException(
        MCatalogueException(M_ERR_OPERATION_TIMEOUT, "", __FILE__, __LINE__, MRaiseJoin::Direct));
  } else if (data != nullptr && MTree::downCast(data->getData()) != nullptr) {
    MException failure;
    if (!m_pProxy->takeReply(*MTree::downCast(data->getData()), failure)) request->storeException(failure);
  } else {
    request->storeException(MCatalogueException(M_ERR_OPERATION_BADREPLY_UNEXPECTED,
                                                MBasicString("Event: ") + event.getClassName(), __FILE__, __LINE__));
  }
  // Cleared before the listener runs, so that onReply() can start the next invocation on this
  // operation without being refused as pending.
  m_pProxy->setPendingInvocation(0);
  if (m_pListener != nullptr) m_pListener->onReply(*request);
}
