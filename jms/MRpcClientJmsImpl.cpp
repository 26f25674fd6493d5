/*
 * Turns the RPC client's one-way, synchronous and asynchronous calls into sends on one JMS
 * producer, which the constructor makes and the destructor deletes. The counters move after the
 * producer has returned, so a send that throws skips them. A synchronous call waits inside the
 * producer, while an asynchronous one sets up an inbox receiver first and hands its subject name
 * to the send.
 */
#include "jms/MRpcClientJmsImpl.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "jms/MInboxReceiverJmsImpl.h"
#include "jms/MJmsProducerImpl.h"
#include "jms/MJmsSession.h"
#include "transport/MInboxReceiver.h"
#include "transport/MJmsEndpointSpec.h"

MRpcClientJmsImpl::MRpcClientJmsImpl(MComponentRegistry* registry, const MBasicString& name, MSession* session,
                                     MEndpointSpec* spec, unsigned char validating, unsigned char stampGuid)
    : MRpcClientImpl(registry, name, session, spec, validating, stampGuid), m_pProducer(nullptr) {
  MJmsSession* jmsSession = MJmsSession::downCast(session);
  MJmsEndpointSpec* jmsSpec = MJmsEndpointSpec::downCast(spec);
  // Both casts must succeed: a session or a spec of another transport ends in the same exception,
  // before a producer is made.
  if (jmsSession == nullptr || jmsSpec == nullptr) M_THROW(M_ERR_USAGE_INVALID_ENDPOINTSPEC, "MJmsSession is expected");
  m_pProducer = MNewJmsProducerImpl(name, jmsSession, jmsSpec);
  m_pProducer->setTPluginParameters(registry, getTransformPlugin());
}

MRpcClientJmsImpl::~MRpcClientJmsImpl() { delete m_pProducer; }

void MRpcClientJmsImpl::onewayInvoke(const MTree& request) {
  m_pProducer->send(request);
  incrementNumInvocations();
}

void MRpcClientJmsImpl::syncInvoke(const MTree& request, MTree& reply, unsigned long timeoutMs) {
  const bool replied = m_pProducer->sendWithSyncReply(request, reply, timeoutMs);
  incrementNumInvocations();
  if (!replied) M_THROW(M_ERR_OPERATION_TIMEOUT, "");
  incrementNumReplies();
}

void MRpcClientJmsImpl::asyncInvoke(MRpcClient* client, const MTree& request, MEventListener* listener,
                                    unsigned long timeoutMs) {
  MJmsEndpointSpec spec;
  MInboxReceiver* receiver = makeInboxReceiver(client, spec, listener, timeoutMs);
  try {
    // The receiver exists before the request leaves, so a quick reply finds its inbox.
    m_pProducer->sendWithReply(request, receiver->getSubjectName());
  } catch (...) {
    // Deleting the receiver here could race with a polling pass receiving on it.
    if (MInboxReceiverJmsImpl* inbox = MInboxReceiverJmsImpl::downCast(MJmsConsumer::downCast(receiver->getConsumer()))) {
      inbox->abandon();
    }
    throw;
  }
  incrementNumInvocations();
}
