/*
 * Gives the application one publishing endpoint over either the QV or the JMS binding. The
 * constructors check session and delivery mode, then create a producer that works on an endpoint
 * specification the publisher owns. Trees go to the producer directly, while typed data is first
 * serialized in the current message format. For an asynchronous reply a subscriber is set up first
 * and its destination is sent along as the reply address. Under ZEPHRIN_RELEASE_50 a transactional
 * publisher routes its plain sends through the overload that takes a transaction control.
 */
#include "transport/MPublisher.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "KovUtil/MUtilities.h"
#include "app/MApp.h"
#include "app/MComponentRegistry.h"
#include "jms/MJmsProducer.h"
#include "message/MTree.h"
#include "transport/MEndpointChecks.h"
#include "transport/MJmsEndpointSpec.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MQvProducer.h"
#include "transport/MBusEndpoint.h"
#include "transport/MQvSession.h"
#include "transport/MSubscriber.h"

const char* const MPublisher::s_pcClassName = "MPublisher";

namespace {

// Numbers the reply subscribers of every publisher of the process; drawn atomically, so
// publishers on different threads never share a name.
std::atomic<uint32_t> subscriberNameSalt{17};

// Runs a request step so that only MException leaves it.
template <class Step>
auto onlyMException(Step step) -> decltype(step()) {
  try {
    // Returning the call also works for a step without a result, as a void function may return a
    // void expression.
    return step();
  } catch (const MException&) {
    // A bare rethrow keeps the exception's real class, so a derived MException reaches the caller
    // uncut.
    throw;
  } catch (const std::bad_alloc&) {
    MThrowOutOfMemory();
  } catch (const std::exception& error) {
    M_THROW(M_ERR_INTERNAL_UNEXPECTED, error.what());
  }
}

}  // namespace

MPublisher::MPublisher(MApp* app, const MBasicString& name, const MBasicString& sessionName, MCommProtocol protocol,
                       const MBasicString& subject, unsigned char stampGuid)
    : MComponent(app, name) {
  setClassID(CLASS_ID);
#ifdef ZEPHRIN_RELEASE_50
  // The session is looked up under M_QV when M_QVTX is asked for; the extra demands of
  // transactions are then checked on the session found.
  MQvSession* session = busEndpointSession(app, sessionName, protocol == M_QVTX ? M_QV : protocol, subject);
  if (protocol == M_QVTX) MCheckTxSession(*session);
#else
  MQvSession* session = busEndpointSession(app, sessionName, protocol, subject);
#endif
  // Held locally until the producer exists: if a setter or the producer's constructor raises, the
  // specification is freed, which the publisher's destructor would not do for a half-built object.
  std::unique_ptr<MQvEndpointSpec> spec(MHeapNew<MQvEndpointSpec>());
  spec->setDeliveryMode(protocol);
  spec->setDestinationName(subject);
  spec->setSessionName(sessionName);
  spec->setWireFormat(M_YXQV_MESSAGE_FORMAT);
  m_pProducer = MHeapNew<MQvProducer>(app->getComponentRegistry(), name, session, spec.get(), stampGuid);
  // Ownership passes to the publisher only now; the producer keeps working on the same object
  // through the pointer it was lent.
  m_pEndpointSpec = spec.release();
}

MPublisher::MPublisher(MComponentRegistry* registry, const MBasicString& name, const MEndpointSpec& spec)
    : MComponent(registry, name) {
  setClassID(CLASS_ID);
  MSession* session = MSession::downCast(registry->getComponentByName(spec.getSessionName()));
  if (session == nullptr) M_THROW(M_ERR_USAGE_NOT_A_SESSION, spec.getSessionName());
  if (spec.getDestinationName().empty()) M_THROW(M_ERR_USAGE_INVALID_ENDPOINTSPEC, "destinationName not specified");
  const int mode = spec.getDeliveryMode();
  // The class of the specification picks the binding, and each branch then requires a session and
  // a mode that fit it.
  if (spec.getClassID() == MQvEndpointSpec::CLASS_ID) {
    MQvSession* qvSession = MQvSession::downCast(session);
    if (qvSession == nullptr) M_THROW(M_ERR_USAGE_INVALID_ENDPOINTSPEC, "MQvSession is expected");
    const bool transactional = MTransactionalEndpoint(*qvSession, mode);
    // A transactional endpoint is exempt from this test; otherwise only the reliable and the
    // persistent mode are accepted.
    if (!transactional && mode != MEndpointSpec::DELIVERY_RELIABLE && mode != MEndpointSpec::DELIVERY_PERSIST) {
      M_THROW(M_ERR_USAGE_INVALID_ENDPOINTSPEC, " invalid deliveryMode");
    }
    // Persistent delivery needs the session's certified transport, and a handle of 0 means it has
    // none.
    if (mode == MEndpointSpec::DELIVERY_PERSIST && qvSession->getKovqvcmTransport() == 0) {
      M_THROW(M_ERR_USAGE_QVCM_NOT_ENABLED, "");
    }
    // The publisher works on its own copy, so a later setDestinationName does not alter the
    // caller's specification.
    std::unique_ptr<MQvEndpointSpec> copy = MCopyBusEndpointSpec(spec);
    m_pProducer = MHeapNew<MQvProducer>(registry, name, qvSession, copy.get(), 0);
    // Typed data is serialized in the format the specification names, so it matches what the
    // endpoint was configured for.
    m_messageFormat = copy->getWireFormat();
    m_pEndpointSpec = copy.release();
  } else if (spec.getClassID() == MJmsEndpointSpec::CLASS_ID) {
    MCheckJmsEndpoint(session, mode);
    std::unique_ptr<MJmsEndpointSpec> copy(MHeapNew<MJmsEndpointSpec>(*MJmsEndpointSpec::downCast(&spec)));
    m_pProducer = MHeapNew<MJmsProducer>(registry, name, session, copy.get());
    // The format is fixed for JMS, whatever the specification holds, and it also makes
    // validateMessage a no-op for this publisher.
    m_messageFormat = M_XMLJMS_MESSAGE_FORMAT;
    m_pEndpointSpec = copy.release();
  } else {
    M_THROW(M_ERR_USAGE_INVALID_ENDPOINTSPEC, "unknown");
  }
}

MPublisher::~MPublisher() {
  // The producer goes first because it holds a plain pointer to the specification deleted next.
  delete m_pProducer;
  m_pProducer = nullptr;
  delete m_pEndpointSpec;
  m_pEndpointSpec = nullptr;
  delete m_pClassNames;
  m_pClassNames = nullptr;
}

MBasicString MPublisher::getDescription() const {
  MBasicString text("qos:");
  text += MUtilities::DeliveryModeToString(m_pEndpointSpec->getDeliveryMode());
  text += ", subject:";
  text += m_pEndpointSpec->getDestinationName();
  // The two pieces join to "validating" or "nonvalidating", so a publisher with three messages
  // ends in ", nonvalidating, #published:3" when validation is off.
  text += m_pProducer->isValidating() ? ", " : ", non";
  text += "validating";
  MScopedWriteLockGuard guard(getComponentMutex());
  text += ", #published:";
  text += MStrUtil::int2string(m_pProducer->getNumMessagesPublished(), 0);
  return text;
}

MBasicString MPublisher::getSessionName() const { return m_pProducer->getSessionName(); }

int MPublisher::getProtocol() const {
  // For a QV endpoint the delivery mode doubles as the protocol, as the first constructor stores
  // it that way; other endpoints give 0.
  return m_pEndpointSpec->getClassID() == MQvEndpointSpec::CLASS_ID ? m_pEndpointSpec->getDeliveryMode() : 0;
}

void MPublisher::setTransformPlugin(MList<MBasicString>* plugins) { m_pProducer->setTransformPlugin(plugins); }

void MPublisher::send(const MTree& tree) {
#ifdef ZEPHRIN_RELEASE_50
  if (isTransactional()) {
    send(tree, static_cast<MTxControlId*>(nullptr));
    return;
  }
#endif
  // The caller did not ask for the sequence, so it is kept in the member.
  send(tree, m_ullLastSequence);
}

void MPublisher::send(const MTree& tree, unsigned long long& sequence) { m_pProducer->send(tree, sequence); }

void MPublisher::send(const MData& data) { send(data, m_ullLastSequence); }

void MPublisher::send(const MData& data, unsigned long long& sequence) {
#ifdef ZEPHRIN_RELEASE_50
  // The typed data of a transactional publisher goes the way its trees go.
  if (isTransactional()) {
    // The transactional send reports no sequence, so the caller's variable is set to 0 rather than
    // left with an old value.
    sequence = 0;
    MTree tree(m_messageFormat);
    serializeInto(tree, data);
    send(tree, static_cast<MTxControlId*>(nullptr));
    return;
  }
#endif
  // The producer does the serializing here, in the publisher's format, which validateMessage may
  // have switched since construction.
  m_pProducer->sendData(data, m_messageFormat, sequence);
}

void MPublisher::serializeInto(MTree& tree, const MData& data) const {
  MUtilities::serializeData(tree, &data, m_messageFormat);
}

void MPublisher::sendWithReply(const MTree& tree, MEventListener* listener, MSubscriber*& replySubscriber) {
  // Without a time limit from the caller, 0 is what the reply subscriber's specification receives.
  sendWithReply(tree, listener, 0, replySubscriber);
}

void MPublisher::sendWithReply(const MTree& tree, MEventListener* listener, unsigned long timeoutMs,
                               MSubscriber*& replySubscriber) {
  onlyMException([&] {
    // The subscriber has to be listening before the message leaves, or a quick answer could arrive
    // with nobody to take it. The caller's pointer is already set if the send then raises.
    initializeSubscriber(replySubscriber, listener, timeoutMs);
    // The address is asked of the subscriber, not of the specification, because the latter's
    // destination is left empty when no reply destination was configured.
    m_pProducer->sendWithReply(tree, replySubscriber->getDestinationName());
  });
}

void MPublisher::sendWithReply(const MData& data, MEventListener* listener, MSubscriber*& replySubscriber) {
  sendWithReply(data, listener, 0, replySubscriber);
}

void MPublisher::sendWithReply(const MData& data, MEventListener* listener, unsigned long timeoutMs,
                               MSubscriber*& replySubscriber) {
  onlyMException([&] {
    MTree tree(m_messageFormat);
    serializeInto(tree, data);
    // The tree overload does the rest, so typed data and trees share one way of setting up the
    // reply subscriber.
    sendWithReply(tree, listener, timeoutMs, replySubscriber);
  });
}

bool MPublisher::sendWithSyncReply(const MTree& tree, MTree& reply, unsigned long timeoutMs) {
  // The producer's result is passed on unchanged; no subscriber is created by the publisher for a
  // synchronous reply.
  return onlyMException([&] { return m_pProducer->sendWithSyncReply(tree, reply, timeoutMs); });
}

bool MPublisher::sendWithSyncReply(const MData& data, MTree& reply, unsigned long timeoutMs) {
  return onlyMException([&] {
    MTree tree(m_messageFormat);
    serializeInto(tree, data);
    return m_pProducer->sendWithSyncReply(tree, reply, timeoutMs);
  });
}

// Builds the subscriber from a changed clone of the publisher's specification, so that it uses the
// same session and binding, and attaches the listener last.
void MPublisher::initializeSubscriber(MSubscriber*& replySubscriber, MEventListener* listener,
                                      unsigned long timeoutMs) {
  MBasicString name;
  {
    MScopedWriteLockGuard guard(getComponentMutex());
    // The counter starts at 17 and is raised before use, so the first number drawn is 18 and a
    // publisher called orders gets a name like ^18^orders. The leading number keeps several reply
    // subscribers of one publisher apart.
    name = "^" + MStrUtil::mu8_2string(++subscriberNameSalt, 0) + "^" + getName();
  }
  const MBasicString replyDestination = m_pProducer->getReplyDestinationName();
  // A clone is needed because timeout, destination and perhaps mode are overwritten below, and the
  // publisher still sends with the original.
  std::unique_ptr<MEndpointSpec> spec(m_pEndpointSpec->clone());
  spec->setTimeout(timeoutMs);
  if (replyDestination.empty()) {
    spec->setDestinationName("");
    // With no configured reply destination the subscriber listens reliably even when the publisher
    // itself is persistent or transactional. With one, it keeps the publisher's delivery mode.
    spec->setDeliveryMode(MEndpointSpec::DELIVERY_RELIABLE);
  } else {
    spec->setDestinationName(replyDestination);
  }
  replySubscriber = MHeapNew<MSubscriber>(getComponentRegistry(), name, *spec, 1, 1);
  spec.reset();
  // The subscriber is already in the caller's pointer, so it stays reachable if adding the
  // listener raises.
  replySubscriber->addListener(listener);
}

void MPublisher::setReplyDestinationName(const MBasicString& name) {
  onlyMException([&] { m_pProducer->setReplyDestinationName(name); });
}

MBasicString MPublisher::getReplyDestinationName() const { return m_pProducer->getReplyDestinationName(); }

void MPublisher::setCmMsgTimeout(unsigned int timeoutMs) { m_pProducer->setCmMsgTimeout(timeoutMs); }

long long MPublisher::getCmMsgTimeout() const { return m_pProducer->getCmMsgTimeout(); }

void MPublisher::preRegisterListener(const MBasicString& name) {
  onlyMException([&] { m_pProducer->preRegisterListener(name); });
}

void MPublisher::unRegisterListener(const MBasicString& name) {
  onlyMException([&] { m_pProducer->unRegisterListener(name); });
}

void MPublisher::setDestinationName(const MBasicString& name) { m_pProducer->setDestinationName(name); }

// Reads the specification shared with the producer, which is where the producer's base class
// writes a new destination.
MBasicString MPublisher::getDestinationName() const { return m_pEndpointSpec->getDestinationName(); }

int MPublisher::getDeliveryMode() const { return m_pEndpointSpec->getDeliveryMode(); }

int MPublisher::getNumMessagesPublished() const { return m_pProducer->getNumMessagesPublished(); }

MSession* MPublisher::getSession() const { return m_pProducer->getSession(); }

MQvSession* MPublisher::getMQvSession() const { return m_pProducer->getMQvSession(); }

void MPublisher::validateMessage(unsigned char validating) {
  // Only the two QV formats have a validating and a plain form; for another format neither the
  // flag nor the format changes.
  if (m_messageFormat != M_QV_MESSAGE_FORMAT && m_messageFormat != M_YXQV_MESSAGE_FORMAT) return;
  m_pProducer->validateMessage(validating);
  // Flag and format must change together. Passing 0 to a publisher in M_YXQV_MESSAGE_FORMAT turns
  // validation off and makes later typed data go out in M_QV_MESSAGE_FORMAT; passing 1 reverses
  // both.
  m_messageFormat = validating != 0 ? M_YXQV_MESSAGE_FORMAT : M_QV_MESSAGE_FORMAT;
}

bool MPublisher::isValidating() const { return m_pProducer->isValidating(); }

// Switches stamping on; the publisher has no call here that switches it off again.
void MPublisher::assignGUID() { m_pProducer->assignGUID(1); }

bool MPublisher::isAssignGUID() const { return m_pProducer->isAssignGUID(); }

void MPublisher::setClassName(MBasicString name) {
  // Despite its name the method adds to a list, created at the first call: setting A and then B
  // leaves both, and a repeated name is stored twice.
  if (m_pClassNames == nullptr) m_pClassNames = MHeapNew<MList<MBasicString>>();
  m_pClassNames->append(name);
}

MList<MBasicString> MPublisher::getClassNames() const {
  // Returned by value, with an empty list when no name was set, so callers need no null test.
  return m_pClassNames != nullptr ? *m_pClassNames : MList<MBasicString>();
}

void MPublisher::setJmsCorrelationId(const MBasicString& id) { m_pProducer->setJmsCorrelationId(id); }

void MPublisher::disableJmsMessageId(unsigned char disable) { m_pProducer->disableJmsMessageId(disable); }

void MPublisher::setJmsPriority(int priority) { m_pProducer->setJmsPriority(priority); }

#ifdef ZEPHRIN_RELEASE_50
bool MPublisher::isTransactional() const {
  // The class is tested first, so the mode number of another kind of specification is not taken
  // for the QV transactional one.
  return m_pEndpointSpec->getClassID() == MQvEndpointSpec::CLASS_ID &&
         m_pEndpointSpec->getDeliveryMode() == MQvEndpointSpec::DELIVERY_TX;
}

void MPublisher::send(const MTree& tree, MTxControlId* id) { m_pProducer->send(tree, id); }

void MPublisher::sendWithReply(const MTree& tree, MEventListener* listener, MSubscriber*& replySubscriber,
                               MTxControlId* id, unsigned long timeoutMs) {
  onlyMException([&] {
    // The same order as in the overload without a control: the subscriber listens first, then the
    // request goes out within the transaction `id` names.
    initializeSubscriber(replySubscriber, listener, timeoutMs);
    m_pProducer->sendWithReply(tree, replySubscriber->getDestinationName(), id);
  });
}

void MPublisher::setTxTimeLimit(unsigned long limitMs) { m_pProducer->setTxTimeLimit(limitMs); }
#endif
