/*
 * Gives callers one RPC client object over two transports, the bus and JMS. A constructor finds
 * the session, prepares an endpoint specification of the client's own and builds the transport
 * implementation on that same specification. From then on the invoking methods settle the time-out
 * and hand the call to the implementation, while the getters read the specification, the session
 * or the implementation's counters. The session is borrowed, so it must outlive the client.
 */
#include "transport/MRpcClient.h"

#include <memory>

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "app/MApp.h"
#include "app/MComponentRegistry.h"
#include "jms/MJmsSession.h"
#include "jms/MRpcClientJmsImpl.h"
#include "transport/MJmsEndpointSpec.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MBusEndpoint.h"
#include "transport/MQvSession.h"
#include "transport/MRpcClientImpl.h"

// instanceOf() compares the address of these texts, not their spelling, so a check has to pass the
// constant itself, as downCast() does; an equal text stored elsewhere is no match at this level.
const char* const MClient::s_pcClassName = "MClient";
const char* const MRpcClient::s_pcClassName = "MRpcClient";

// The protocol value serves directly as the delivery mode, and the implementation starts out
// validating (the 1 passed to it).
MRpcClient::MRpcClient(MApp* app, const MBasicString& name, const MBasicString& sessionName, MCommProtocol protocol,
                       const MBasicString& subject, unsigned long timeoutMs, unsigned char stampGuid)
    : MClient(app, name) {
  setClassID(CLASS_ID);
  MQvSession* session = busEndpointSession(app, sessionName, protocol, subject);
  // Held by a unique_ptr until the implementation exists: if building that throws, the destructor
  // does not run for this half-built client, and the specification is still freed.
  std::unique_ptr<MQvEndpointSpec> spec(MHeapNew<MQvEndpointSpec>());
  spec->setDeliveryMode(protocol);
  spec->setDestinationName(subject);
  spec->setSessionName(session->getName());
  spec->setTimeout(timeoutMs);
  m_pImpl = MHeapNew<MRpcClientQvImpl>(app->getComponentRegistry(), name, session, spec.get(), 1, stampGuid);
  m_pEndpointSpec = spec.release();
  m_pSession = session;
}

// The checks of each branch come before its allocations and before the members are set, so a
// refused specification leaves nothing to free.
MRpcClient::MRpcClient(MComponentRegistry* registry, const MBasicString& name, const MEndpointSpec& spec,
                       unsigned char /*flag*/)
    : MClient(registry, name) {
  setClassID(CLASS_ID);
  MSession* session = MSession::downCast(registry->getComponentByName(spec.getSessionName()));
  if (session == nullptr) M_THROW(M_ERR_USAGE_NOT_A_SESSION, spec.getSessionName());
  if (spec.getDestinationName().empty()) M_THROW(M_ERR_USAGE_UNSPECIFIED_PARAMETER, "Rpc Server destination name");
  const int mode = spec.getDeliveryMode();
  if (mode != MEndpointSpec::DELIVERY_RELIABLE && mode != MEndpointSpec::DELIVERY_PERSIST) {
    M_THROW(M_ERR_USAGE_INVALID_ENDPOINTSPEC, "invalid deliveryMode");
  }
  if (spec.getClassID() == MQvEndpointSpec::CLASS_ID) {
    MQvSession* qvSession = MQvSession::downCast(session);
    if (qvSession == nullptr) M_THROW(M_ERR_USAGE_INVALID_ENDPOINTSPEC, "MQvSession is expected");
    // Certified delivery is sent through the session's certified transport, and 0 means the
    // session has none. Refusing here reports it at construction and not at the first send.
    if (mode == MEndpointSpec::DELIVERY_PERSIST && qvSession->getKovqvcmTransport() == 0) {
      M_THROW(M_ERR_USAGE_QVCM_NOT_ENABLED, "");
    }
    const MQvEndpointSpec* qvSpec = MQvEndpointSpec::downCast(&spec);
    if (qvSpec == nullptr) M_THROW(M_ERR_USAGE_INVALID_ENDPOINTSPEC, "unknown");
    std::unique_ptr<MQvEndpointSpec> copy(MHeapNew<MQvEndpointSpec>(*qvSpec));
    m_pImpl = MHeapNew<MRpcClientQvImpl>(registry, name, session, copy.get(), 1, 0);
    m_pEndpointSpec = copy.release();
  } else if (spec.getClassID() == MJmsEndpointSpec::CLASS_ID) {
    if (MJmsSession::downCast(session) == nullptr) M_THROW(M_ERR_USAGE_INVALID_ENDPOINTSPEC, "MJmsSession is expected");
    std::unique_ptr<MJmsEndpointSpec> copy(MHeapNew<MJmsEndpointSpec>(*MJmsEndpointSpec::downCast(&spec)));
    m_pImpl = MHeapNew<MRpcClientJmsImpl>(registry, name, session, copy.get(), 0, 0);
    m_pEndpointSpec = copy.release();
  } else {
    M_THROW(M_ERR_USAGE_INVALID_ENDPOINTSPEC, "unknown");
  }
  m_pSession = session;
}

// The implementation goes before the specification because it keeps a bare pointer to it.
MRpcClient::~MRpcClient() {
  delete m_pClassNames;
  delete m_pImpl;
  delete m_pEndpointSpec;
}

MBasicString MRpcClient::getDescription() const { return m_pImpl->getDescription(); }

MBasicString MRpcClient::getSessionName() const { return m_pSession->getSessionName(); }

int MRpcClient::getProtocol() const { return getDeliveryMode(); }

int MRpcClient::getDeliveryMode() const { return m_pEndpointSpec->getDeliveryMode(); }

unsigned long MRpcClient::getTimeout() const { return m_pEndpointSpec->getTimeout(); }

// Only M_DEFAULT_TIMEOUT is replaced. With 5000 in the specification, the default gives 5000, 200
// stays 200 and 0 stays 0, which keeps its own meaning of no limit.
unsigned long MRpcClient::resolve(unsigned long timeoutMs) const {
  return timeoutMs == M_DEFAULT_TIMEOUT ? getTimeout() : timeoutMs;
}

void MRpcClient::asyncInvoke(const MTree& request, MEventListener* listener, unsigned long timeoutMs) {
  m_pImpl->asyncInvoke(this, request, listener, resolve(timeoutMs));
}

void MRpcClient::syncInvoke(const MTree& request, MTree& reply, unsigned long timeoutMs) {
  m_pImpl->syncInvoke(request, reply, resolve(timeoutMs));
}

void MRpcClient::onewayInvoke(const MTree& request) { m_pImpl->onewayInvoke(request); }

MBasicString MRpcClient::getCommunicationId() const { return m_pEndpointSpec->getDestinationName(); }

int MRpcClient::getTransportType() const {
  const unsigned int id = m_pEndpointSpec->getClassID();
  if (id == MQvEndpointSpec::CLASS_ID) return 1;
  if (id == MJmsEndpointSpec::CLASS_ID) return 2;
  return 0;
}

void MRpcClient::validateMessage(unsigned char validating) { m_pImpl->validateMessage(validating); }

// On a bus client this takes effect only when the session's own delivery mode is certified;
// otherwise it returns without doing anything.
void MRpcClient::preRegisterListener(const MBasicString& name) { m_pImpl->preRegisterListener(name); }

void MRpcClient::unRegisterListener(const MBasicString& name) { m_pImpl->unRegisterListener(name); }

// Adds to the names given before and does not replace them; the list is created at the first call.
void MRpcClient::setClassName(MBasicString name) {
  if (m_pClassNames == nullptr) m_pClassNames = MHeapNew<MList<MBasicString>>();
  m_pClassNames->append(name);
}

MList<MBasicString> MRpcClient::getClassNames() const {
  return m_pClassNames != nullptr ? *m_pClassNames : MList<MBasicString>();
}

void MRpcClient::setTransformPlugin(MList<MBasicString>* plugins) { m_pImpl->setTransformPlugin(plugins); }

int MRpcClient::getNumMessagesSent() const { return m_pImpl->getNumMessagesSent(); }

int MRpcClient::getNumRepliesReceived() const { return m_pImpl->getNumRepliesReceived(); }

void MRpcClient::incrementNumReplies() { m_pImpl->incrementNumReplies(); }
