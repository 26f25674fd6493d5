/*
 * Puts a thin front before the queue or topic implementation held in m_pImpl. The constructor
 * settles which one it is, so the other methods use m_pImpl without testing it. Two things are
 * added on the way: the sent count, raised once the implementation has returned, and the
 * transaction check before commit and rollback.
 */
#include "jms/MJmsProducer.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "jms/MJmsProducerImpl.h"
#include "jms/MJmsSession.h"
#include "jms/MJmsSessionImpl.h"
#include "transport/MJmsEndpointSpec.h"

MJmsProducer::MJmsProducer(MComponentRegistry* registry, const MBasicString& name, MSession* session,
                           MEndpointSpec* spec)
    : MProducer(registry, name, session, spec, 0), m_pImpl(nullptr) {
  MJmsEndpointSpec* jmsSpec = MJmsEndpointSpec::downCast(spec);
  MJmsSession* jmsSession = MJmsSession::downCast(session);
  if (jmsSession == nullptr || jmsSpec == nullptr) M_THROW(M_ERR_USAGE_INVALID_SESSION_TYPE, "");
  const MJmsConnFactoryType type = jmsSession->getJmsSessionImpl()->getConnFactoryType();
  // Must come before the implementation is built: MNewJmsProducerImpl takes whatever is not 1 for
  // a topic, so a type of 3 would otherwise give a topic producer.
  if (type != 1 && type != 2) M_THROW(M_ERR_USAGE_INVALID_CONN_FACTORY, MStrUtil::int2string(type, 0));
  m_pImpl = MNewJmsProducerImpl(name, jmsSession, jmsSpec);
  // The list held now (none yet): the implementation runs the application-wide chain.
  m_pImpl->setTPluginParameters(registry, getTransformPlugin());
}

MJmsProducer::~MJmsProducer() { delete m_pImpl; }

void MJmsProducer::setDestinationName(const MBasicString& name) { m_pImpl->setDestinationName(name); }

void MJmsProducer::setReplyDestinationName(const MBasicString& name) { m_pImpl->setReplyDestinationName(name); }

MBasicString MJmsProducer::getReplyDestinationName() const { return m_pImpl->getReplyDestinationName(); }

void MJmsProducer::send(const MTree& tree) {
  m_pImpl->send(tree);
  // Reached only when the implementation did not throw, so a failed send is not counted.
  incrementMessagesSentCount();
}

void MJmsProducer::sendWithReply(const MTree& tree, const MBasicString& replyName) {
  m_pImpl->sendWithReply(tree, replyName);
  incrementMessagesSentCount();
}

bool MJmsProducer::sendWithSyncReply(const MTree& tree, MTree& reply, unsigned long timeoutMs) {
  const bool replied = m_pImpl->sendWithSyncReply(tree, reply, timeoutMs);
  // A request without an accepted reply counts too: a time-out returns false and still adds one.
  incrementMessagesSentCount();
  return replied;
}

void MJmsProducer::commit() {
  // With a flag other than 1 the call does nothing and reports no error.
  if (getEndpointSpec()->isTransacted() == 1) m_pImpl->commit();
}

void MJmsProducer::rollback() {
  if (getEndpointSpec()->isTransacted() == 1) m_pImpl->rollback();
}

void MJmsProducer::setJmsCorrelationId(const MBasicString& id) { m_pImpl->setJmsCorrelationId(id); }

void MJmsProducer::disableJmsMessageId(unsigned char disable) { m_pImpl->disableJmsMessageId(disable); }

void MJmsProducer::setJmsPriority(int priority) { m_pImpl->setJmsPriority(priority); }

void MJmsProducer::unRegisterListener(const MBasicString& name) { m_pImpl->unRegisterListener(name); }
