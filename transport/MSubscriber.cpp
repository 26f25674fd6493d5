/*
 * Builds a subscriber around one consumer and one endpoint specification, then moves it between
 * inactive, active and suspended. Construction finds the session by component name, checks that it
 * supports the wanted delivery mode, and only then makes the consumer on a specification the
 * subscriber owns. Listeners are added through one path, which activates the subscriber while its
 * activation flag is set. The active flag guards each transition, so the registry's JMS count
 * moves once per change. Most accessors simply ask the consumer, which must therefore be in place
 * before they are called.
 */
#include "transport/MSubscriber.h"

#include <cstdio>
#include <memory>

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "app/MApp.h"
#include "app/MComponentRegistry.h"
#include "jms/MJmsConsumer.h"
#include "transport/MConsumer.h"
#include "transport/MEndpointSpec.h"
#include "transport/MEndpointChecks.h"
#include "transport/MJmsEndpointSpec.h"
#include "transport/MQvConsumer.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MQvSession.h"
#include "transport/MBusEndpoint.h"
#include "transport/MSession.h"

const char* const MSubscriber::s_pcClassName = "MSubscriber";

namespace {
const unsigned int kPlainBusConsumerClassId = 138;
}

// The consumer is still null here. A listener added before setConsumer does not use up the
// activation flag, because activate returns early without a consumer; the next listener added
// after setConsumer can still activate.
MSubscriber::MSubscriber(MComponentRegistry* registry, const MBasicString& name, MEndpointSpec* spec,
                         MMessageFormat format, bool autoConfirm)
    : MEventSource(registry, name),
      m_pEndpointSpec(spec),
      m_messageFormat(format),
      m_bAutoConfirm(autoConfirm) {
  setClassID(CLASS_ID);
}

MSubscriber::MSubscriber(MApp* app, const MBasicString& name, MEndpointSpec* spec, MMessageFormat format,
                         bool autoConfirm)
    : MEventSource(app, name),
      m_pEndpointSpec(spec),
      m_messageFormat(format),
      m_bAutoConfirm(autoConfirm) {
  setClassID(CLASS_ID);
}

namespace {

const char* const kCmqDetail = "The session must be enabled for CMQ to create a CMQ  Subscriber";

// The bus session of that name: the subscriber's bus consumer needs its transport and
// queue, whatever the protocol.
MQvSession* busSessionOf(MApp* app, const MBasicString& sessionName) {
  // A null application, an unknown name and a component of another kind all end in the same error
  // below.
  MQvSession* session = app != nullptr ? MQvSession::downCast(app->getComponentByName(sessionName)) : nullptr;
  if (session == nullptr) M_THROW(M_ERR_USAGE_NOT_A_SESSION, sessionName);
  return session;
}

}  // namespace

MSubscriber::MSubscriber(MApp* app, const MBasicString& name, const MBasicString& sessionName,
                         MCommProtocol protocol, const MBasicString& subject, unsigned long timeoutMs,
                         unsigned char activation)
    : MEventSource(app, name) {
  MQvSession* session = busSessionOf(app, sessionName);
  // The inbox constructor passes a default-constructed subject to initDefault, so an empty one
  // from the caller is refused here rather than taken for an inbox request.
  if (subject.empty()) M_THROW(M_ERR_QV, "Subject cannot be NULL");
  initDefault(session, protocol, subject, timeoutMs);
  // Must follow initDefault, which sets the flag to true and would overwrite the caller's choice.
  m_bActivation = activation != 0;
}

MSubscriber::MSubscriber(MApp* app, const MBasicString& name, const MBasicString& sessionName,
                         MCommProtocol protocol, unsigned long timeoutMs, unsigned char activation)
    : MEventSource(app, name) {
  MQvSession* session = busSessionOf(app, sessionName);
#ifdef ZEPHRIN_RELEASE_50
  // The transaction layer delivers on subjects of its own: no inbox of the session
  // could receive them.
  if (session->getCommProtocol() == M_QVTX) {
    M_THROW(M_ERR_QVTX_NOT_PERMITTED, "Inbox subscribers on QVTX cannot be created : ");
  }
#endif
  initDefault(session, protocol, MBasicString(), timeoutMs);
  // Set after initDefault for the same reason as in the subject constructor.
  m_bActivation = activation != 0;
}

MSubscriber::MSubscriber(MComponentRegistry* registry, const MBasicString& name, const MEndpointSpec& spec,
                         unsigned char autoConfirm, unsigned char activation)
    : MEventSource(registry, name) {
  setClassID(CLASS_ID);
  buildFromSpec(spec, autoConfirm);
  m_bActive = false;
  m_bActivation = activation != 0;
}

// Virtual, but the constructors above reach this version: while a base constructor runs, an
// override in a derived class is not yet in effect. The message format keeps its initial value on
// this path, whereas buildFromSpec replaces it.
void MSubscriber::initDefault(MSession* session, MCommProtocol protocol, const MBasicString& subject,
                              unsigned long timeoutMs) {
  setClassID(CLASS_ID);
  m_bActive = false;
  m_bActivation = true;
#ifdef ZEPHRIN_RELEASE_50
  const bool transactional = protocol == M_QVTX;
  if (transactional && session->getKovqvTxTransport() == 0) M_THROW(M_ERR_USAGE_QVTX_NOT_ENABLED, "");
#else
  const bool transactional = false;
#endif
  // An unknown protocol is refused before the session is asked about features. M_QV needs nothing
  // more, M_QVCM needs a nonzero certified transport, and M_QVCMQ needs a session whose own
  // delivery mode is 3.
  if (!transactional && protocol != M_QV && protocol != M_QVCM && protocol != M_QVCMQ) {
    M_THROW(M_ERR_USAGE_UNSUPPORTED_TRANSPORT_PROTOCOL, "");
  }
  if (protocol == M_QVCM && session->getKovqvcmTransport() == 0) M_THROW(M_ERR_USAGE_QVCM_NOT_ENABLED, "");
  if (protocol == M_QVCMQ && session->getDeliveryMode() != 3) M_THROW(M_ERR_USAGE_QVCMQ_NOT_ENABLED, kCmqDetail);
  // Held by a smart pointer because a throw during construction skips this class's destructor; the
  // specification is then freed here. Ownership moves to the member only once the consumer exists.
  std::unique_ptr<MQvEndpointSpec> spec(MHeapNew<MQvEndpointSpec>());
  spec->setDeliveryMode(protocol);
  spec->setDestinationName(subject);
  spec->setSessionName(session->getName());
  spec->setTimeout(timeoutMs);
  m_pConsumer = MHeapNew<MQvConsumer>(this, session, spec.get(), 1);
  m_pEndpointSpec = spec.release();
}

// Works on a copy, so the caller keeps ownership of its specification. The class id picks the
// branch by equality: a specification whose id is neither the bus nor the JMS one is refused as
// "unknown", even if its class derives from one of them.
void MSubscriber::buildFromSpec(const MEndpointSpec& spec, unsigned char autoConfirm) {
  MComponentRegistry* registry = getComponentRegistry();
  MSession* session = MSession::downCast(registry->getComponentByName(spec.getSessionName()));
  if (session == nullptr) M_THROW(M_ERR_USAGE_NOT_A_SESSION, spec.getSessionName());
  const int mode = spec.getDeliveryMode();
  if (spec.getClassID() == MQvEndpointSpec::CLASS_ID) {
    MQvSession* qvSession = MQvSession::downCast(session);
    if (qvSession == nullptr) M_THROW(M_ERR_USAGE_INVALID_ENDPOINTSPEC, "MQvSession is expected");
    // A transactional endpoint is exempt from the list of permitted modes below; the two feature
    // checks after it still look at the mode.
    const bool transactional = MTransactionalEndpoint(*qvSession, mode);
    if (!transactional && mode != MEndpointSpec::DELIVERY_RELIABLE && mode != MEndpointSpec::DELIVERY_PERSIST &&
        mode != MQvEndpointSpec::DELIVERY_DIST_Q) {
      M_THROW(M_ERR_USAGE_INVALID_ENDPOINTSPEC, " invalid deliveryMode");
    }
    if (mode == MEndpointSpec::DELIVERY_PERSIST && qvSession->getKovqvcmTransport() == 0) {
      M_THROW(M_ERR_USAGE_QVCM_NOT_ENABLED, "");
    }
    if (mode == MQvEndpointSpec::DELIVERY_DIST_Q && qvSession->getDeliveryMode() != 3) {
      M_THROW(M_ERR_USAGE_QVCMQ_NOT_ENABLED, kCmqDetail);
    }
    std::unique_ptr<MQvEndpointSpec> copy = MCopyBusEndpointSpec(spec);
    // The consumer receives the same copy that the subscriber keeps, not a second one, so the copy
    // has to outlive the consumer.
    m_pConsumer = MHeapNew<MQvConsumer>(this, qvSession, copy.get(), autoConfirm);
    m_messageFormat = copy->getWireFormat();
    m_pEndpointSpec = copy.release();
  } else if (spec.getClassID() == MJmsEndpointSpec::CLASS_ID) {
    MCheckJmsEndpoint(session, mode);
    std::unique_ptr<MJmsEndpointSpec> copy(
        MHeapNew<MJmsEndpointSpec>(*MJmsEndpointSpec::downCast(&spec)));
    m_pConsumer = MHeapNew<MJmsConsumer>(this, session, copy.get(), autoConfirm);
    m_messageFormat = M_XMLJMS_MESSAGE_FORMAT;
    m_pEndpointSpec = copy.release();
  } else {
    M_THROW(M_ERR_USAGE_INVALID_ENDPOINTSPEC, "unknown");
  }
}

MSubscriber::~MSubscriber() {
  try {
    // An exception leaving a destructor would end the program, so both handlers stop it here and
    // release still runs. The call reaches this class's deactivate even for a derived object,
    // whose own part is already destroyed.
    deactivate();
  } catch (const MException& e) {
    std::fprintf(stderr, "Subscriber %s could not be deactivated: %s\n", getName().c_str(),
                 e.getDescription(1).c_str());
  } catch (...) {
    std::fprintf(stderr, "Subscriber %s could not be deactivated\n", getName().c_str());
  }
  release();
}

void MSubscriber::release() {
  delete m_pClassNames;
  m_pClassNames = nullptr;
  // The consumer goes before the specification, because it was built on that same object and may
  // still use it while being destroyed.
  delete m_pConsumer;
  m_pConsumer = nullptr;
  delete m_pEndpointSpec;
  m_pEndpointSpec = nullptr;
}

bool MSubscriber::addListener(MEventListener* listener) { return addListenerBefore(listener, nullptr); }

bool MSubscriber::addListenerBefore(MEventListener* listener, MEventListener* before) {
  const bool added = MEventSource::addListenerBefore(listener, before);
  // Runs whatever the base answered. A successful activation clears the flag, so with activation 1
  // the first listener starts the subscriber, and after a later deactivate a second listener does
  // not restart it. If activation raises, the listener is already added and the flag stays set, so
  // the next addition tries again.
  if (m_bActivation) activate();
  return added;
}

// Only the sign of `change` matters: the count moves by one per call. Callers have already checked
// that the consumer exists.
void MSubscriber::countJmsSubscriber(int change) {
  MComponentRegistry* registry = getComponentRegistry();
  if (registry == nullptr || MJmsConsumer::downCast(m_pConsumer) == nullptr) return;
  // The count is that of active JMS subscribers: a suspended one leaves it too, so the
  // event loop stops looking at JMS once none is active.
  if (change > 0) {
    registry->incrementJmsSubscriberCount();
  } else {
    registry->decrementJmsSubscriberCount();
  }
}

void MSubscriber::activate() {
  if (m_bActive || m_pConsumer == nullptr) return;
  // The consumer goes first: if it raises, the subscriber stays inactive and uncounted.
  m_pConsumer->activate();
  m_bActive = true;
  m_bActivation = false;
  countJmsSubscriber(1);
}

void MSubscriber::deactivate() {
  if (m_pConsumer == nullptr) return;
  if (!m_bActive) {
    // A suspended consumer still holds what it kept for the next activation (a durable
    // JMS subscription); deactivating the subscriber gives that up too.
    if (m_pConsumer->isSuspended()) m_pConsumer->deactivate();
    // The JMS count is left alone, since suspend has already lowered it. The activation flag also
    // stays, so calling deactivate on a subscriber that was never active does not stop its first
    // listener from activating it.
    return;
  }
  m_pConsumer->deactivate();
  m_bActive = false;
  m_bActivation = false;
  countJmsSubscriber(-1);
}

// After this only an explicit activate resumes reception, unless a derived class sets the
// activation flag again: adding a listener finds it cleared.
void MSubscriber::suspend() {
  if (!m_bActive || m_pConsumer == nullptr) return;
  m_pConsumer->suspend();
  m_bActive = false;
  m_bActivation = false;
  countJmsSubscriber(-1);
}

void MSubscriber::noAutoConfirm() {
  // The consumer is told first, so if it raises, isAutoConfirm still answers true.
  m_pConsumer->noAutoConfirm();
  m_bAutoConfirm = false;
}

void MSubscriber::validateMessage(unsigned char validating) {
  // Other formats, such as the JMS one, are ignored without an error, and the consumer is not
  // told.
  if (m_messageFormat != M_QV_MESSAGE_FORMAT && m_messageFormat != M_YXQV_MESSAGE_FORMAT) return;
  m_pConsumer->validateMessage(validating);
  m_messageFormat = validating != 0 ? M_YXQV_MESSAGE_FORMAT : M_QV_MESSAGE_FORMAT;
}

void MSubscriber::setClassName(MBasicString name) {
  // The list is made on the first name; later calls add to it and do not replace earlier names.
  if (m_pClassNames == nullptr) m_pClassNames = MHeapNew<MList<MBasicString>>();
  m_pClassNames->append(name);
}

MList<MBasicString> MSubscriber::getClassNames() const {
  return m_pClassNames != nullptr ? *m_pClassNames : MList<MBasicString>();
}

void MSubscriber::setTransformPlugin(MList<MBasicString>* plugins) { m_pConsumer->setTransformPlugin(plugins); }

MBasicString MSubscriber::getDescription() const { return m_pConsumer->getDescription(m_bActive ? 1 : 0); }

MBasicString MSubscriber::getSessionName() const { return m_pConsumer->getSessionName(); }

// A JMS consumer yields 0 here whatever its mode, while getDeliveryMode still gives the mode from
// the specification.
int MSubscriber::getProtocol() const {
  return m_pConsumer->getClassID() == kPlainBusConsumerClassId ? m_pConsumer->getDeliveryMode() : 0;
}

int MSubscriber::getNumMessagesReceived() const { return m_pConsumer->getNumMessagesReceived(); }

bool MSubscriber::isValidating() const { return m_pConsumer->isValidating(); }

// Asked of the consumer, not the specification: an inbox subscriber's specification was given no
// subject.
MBasicString MSubscriber::getDestinationName() const { return m_pConsumer->getDestinationName(); }

int MSubscriber::getDeliveryMode() const { return m_pEndpointSpec->getDeliveryMode(); }

unsigned long MSubscriber::getTimeout() const { return m_pEndpointSpec->getTimeout(); }

MSession* MSubscriber::getSession() const { return m_pConsumer->getSession(); }

MQvSession* MSubscriber::getMQvSession() const { return m_pConsumer->getMQvSession(); }
