/*
 * Carries one operation call from the client's parameters to its outcome, and wraps a received
 * call on the serving side. The client constructors build the request instance and obtain a proxy,
 * while the receiving one adopts an instance and an event. An invocation fetches the proxy, resets
 * the stored failure, puts the tracking record on the instance and then passes this request to the
 * proxy. getReply afterwards looks at the stored failure before it asks the proxy. Two flags
 * decide what the destructor frees, because clone moves the contents while the old object still
 * holds the pointers.
 */
#include "transport/MOperationRequest.h"

#include <memory>

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "app/MDataEvent.h"
#include "data/MInstance.h"
#include "message/MTrackingInfo.h"
#include "metadata/MOperationDescription.h"

// downCast passes this very pointer and instanceOf compares addresses, not characters.
const char* const MOperationRequest::s_pcClassName = "MOperationRequest";

MOperationRequest::MOperationRequest(MApp* app, const MOperationDescription* description,
                                     const MBasicString& clientName)
    : MOperation(description),
      m_pApp(app),
      m_pInstance(nullptr),
      m_pProxy(nullptr),
      m_pTrackingInfo(nullptr),
      m_pEvent(nullptr),
      m_clientName(clientName),
      m_bHandedOver(false),
      m_bOwnsTrackingInfo(false) {
  // The local owner frees the instance if newOperationProxy raises, since the destructor does not
  // run for an object whose constructor failed.
  std::unique_ptr<MInstance> instance(MHeapNew<MInstance>(app, description->getRequestClassName()));
  m_pProxy = description->newOperationProxy(clientName, 1);
  m_pInstance = instance.release();
}

MOperationRequest::MOperationRequest(MApp* app, const MBasicString& className, const MBasicString& operationName,
                                     const MBasicString& clientName)
    : MOperation(app, className, operationName),
      m_pApp(app),
      m_pInstance(nullptr),
      m_pProxy(nullptr),
      m_pTrackingInfo(nullptr),
      m_pEvent(nullptr),
      m_clientName(clientName),
      m_bHandedOver(false),
      m_bOwnsTrackingInfo(false) {
  // The base class has been built from the two names by now, so its description can supply the
  // request class and the proxy.
  std::unique_ptr<MInstance> instance(MHeapNew<MInstance>(app, getOperationDescription()->getRequestClassName()));
  m_pProxy = getOperationDescription()->newOperationProxy(clientName, 1);
  m_pInstance = instance.release();
}

// The const_cast only fits the event to the non-const member; the request takes it over and
// deletes it.
MOperationRequest::MOperationRequest(MApp* app, const MBasicString& className, const MBasicString& operationName,
                                     MInstance* instance, const MEvent* event)
    : MOperation(app, className, operationName),
      m_pApp(app),
      m_pInstance(instance),
      m_pProxy(nullptr),
      m_pTrackingInfo(nullptr),
      m_pEvent(const_cast<MEvent*>(event)),
      m_bHandedOver(false),
      m_bOwnsTrackingInfo(false) {}

MOperationRequest::~MOperationRequest() {
  // The record has its own flag and is handled before the early return, because a handed-over
  // request can still be given a new record that it must free.
  if (m_bOwnsTrackingInfo) delete m_pTrackingInfo;
  // After a hand-over these pointers still refer to objects the clone deletes, so freeing them
  // here would delete them twice.
  if (m_bHandedOver) return;
  delete m_pInstance;
  delete m_pProxy;
  delete m_pEvent;
}

MInstance& MOperationRequest::instance() const {
  if (m_pInstance == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "request instance");
  return *m_pInstance;
}

MOperationProxy& MOperationRequest::proxy() const {
  // A received request has no way to invoke anything.
  if (m_pProxy == nullptr) M_THROW(M_ERR_OPERATION_PROXY_NOT_FOUND, getOperationClassName() + "^" + getOperationName());
  return *m_pProxy;
}

void MOperationRequest::set(const MBasicString& name, const MData* value) { instance().set(name, value); }

void MOperationRequest::set(const MBasicString& name, const MData& value) { instance().set(name, value); }

MData* MOperationRequest::get(const MBasicString& name) const { return instance().get(name, 0); }

bool MOperationRequest::isNullData(const MBasicString& name) const { return instance().isNullData(name); }

void MOperationRequest::setNullData(const MBasicString& name) { instance().setNullData(name); }

void MOperationRequest::setClosure(const MData* closure) { set("^userClosure^", closure); }

MData* MOperationRequest::getClosure() const { return get("^userClosure^"); }

void MOperationRequest::prepareInvocation() {
  // getReply takes an empty type to mean no failure, so without this reset an earlier error would
  // be raised for the new invocation.
  m_storedException = MException();
  if (m_pTrackingInfo != nullptr) instance().setTrackingInfo(*m_pTrackingInfo);
}

void MOperationRequest::asyncInvoke(MOperationReplyListener* listener, unsigned long timeoutMs) {
  // Fetched before the preparation, so a request without proxy raises with its stored failure
  // still intact.
  MOperationProxy& carrier = proxy();
  prepareInvocation();
  carrier.asyncInvoke(this, listener, timeoutMs);
}

void MOperationRequest::syncInvoke(unsigned long timeoutMs) {
  MOperationProxy& carrier = proxy();
  prepareInvocation();
  carrier.syncInvoke(this, timeoutMs);
}

void MOperationRequest::onewayInvoke() {
  MOperationProxy& carrier = proxy();
  prepareInvocation();
  carrier.onewayInvoke(this);
}

MOperationReply* MOperationRequest::getReply() {
  // The member is not cleared by the throw: repeated calls raise the same failure until the next
  // invocation resets it.
  if (!m_storedException.getType().empty()) throw MException(m_storedException);
  return proxy().getAndCheckReply();
}

bool MOperationRequest::hasPendingInvocation() { return proxy().hasPendingInvocation(); }

void MOperationRequest::storeException(const MException& error) { m_storedException = error; }

void MOperationRequest::confirm() const {
  // The cast gives null for an event of another kind, which makes the call a no-op.
  const MDataEvent* data = MDataEvent::downCast(m_pEvent);
  if (data != nullptr) data->confirm();
}

void MOperationRequest::setTrackingInfo(const MTrackingInfo& info) {
  // Copied before the old record is deleted, so a failed allocation leaves the request as it was,
  // and `info` may even refer to the current record.
  MTrackingInfo* copy = MHeapNew<MTrackingInfo>(info);
  if (m_bOwnsTrackingInfo) delete m_pTrackingInfo;
  m_pTrackingInfo = copy;
  m_bOwnsTrackingInfo = true;
}

MTrackingInfo MOperationRequest::getTrackingInfo() {
  if (m_pTrackingInfo == nullptr) {
    m_pTrackingInfo = MHeapNew<MTrackingInfo>();
    m_bOwnsTrackingInfo = true;
  }
  return *m_pTrackingInfo;
}

MOperationRequest* MOperationRequest::clone() {
  // The receiving constructor is used because it adopts the instance and event as they are and
  // creates no second proxy; the remaining members are filled in below.
  std::unique_ptr<MOperationRequest> taker(
      MHeapNew<MOperationRequest>(m_pApp, getOperationClassName(), getOperationName(), m_pInstance, m_pEvent));
  taker->m_clientName = m_clientName;
  taker->m_pProxy = m_pProxy;
  // A pending invocation ends in the request that now owns the proxy: this one may be
  // gone by then.
  if (m_pProxy != nullptr && m_pProxy->getRequest() == this) m_pProxy->setRequest(taker.get());
  taker->m_pTrackingInfo = m_pTrackingInfo;
  // Pointer and ownership flag move together, and clearing the flag here leaves the record with a
  // single owner.
  taker->m_bOwnsTrackingInfo = m_bOwnsTrackingInfo;
  m_bOwnsTrackingInfo = false;
  m_bHandedOver = true;
  return taker.release();
}

MOperationRequest* MOperationRequest::makeUserOwned() { return clone(); }

MOperationRequest& MOperationRequest::operator=(const MOperationRequest& /*other*/) { return *this; }
