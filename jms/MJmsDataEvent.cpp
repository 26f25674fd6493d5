#include "jms/MJmsDataEvent.h"

#include <memory>
#include <new>

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "app/MApp.h"
#include "app/MAppProperties.h"
#include "jms/MJmsConsumer.h"
#include "jms/MJmsSession.h"
#include "jms/MJmsSessionImpl.h"
#include "message/MMarshaller.h"
#include "message/MMessageRaise.h"
#include "message/MTree.h"
#include "transport/MSubscriber.h"
#include "transport/MTransformationPlugin.h"

const char* const MJmsDataEvent::s_pcClassName = "MJmsDataEvent";

namespace {

const MBasicString& replyTimeoutPrefix() {
  static const MBasicString prefix("kovra.jmsReplyTimeout.");
  return prefix;
}

std::shared_ptr<MJmsConsumerLife> lifeOf(MEventSource* source) {
  const MSubscriber* subscriber = MSubscriber::downCast(source);
  const MJmsConsumer* consumer = subscriber != nullptr ? MJmsConsumer::downCast(subscriber->getConsumer()) : nullptr;
  return consumer != nullptr ? consumer->getLife() : nullptr;
}

// What one reply holds in the library, released on every way out; a destination taken
// from the message is the message's and stays.
struct ReplyResources {
  __kovdlxSession* session = nullptr;
  __kovdlxMsgProducer* producer = nullptr;
  __kovdlxDestination* created = nullptr;
  ~ReplyResources() {
    if (producer != nullptr) MJms_LibMgr::s_kovdlxMsgProducer_Close(producer);
    if (created != nullptr) MJms_LibMgr::s_kovdlxDestination_Destroy(created);
    if (session != nullptr) MJms_LibMgr::s_kovdlxSession_Close(session);
  }
};

}  // namespace

MJmsDataEvent::MJmsDataEvent(MEventSource* source, MTree* tree, const MBasicString& destination,
                             MJmsConnFactoryType type, __kovdlxMsg* message)
    : MDataEvent(source), m_pOriginalMsg(message), m_bOwnsMsg(true), m_DestinationType(type), m_pLife(lifeOf(source)) {
  m_pData = tree;
  m_bOwnsData = false;
  m_destinationName = destination;
}

MJmsDataEvent::~MJmsDataEvent() {
  if (!m_bOwnsMsg || m_pOriginalMsg == nullptr) return;
  // A failed acknowledgement changes nothing: the message goes all the same.
  if (subscriberAutoConfirms()) MJms_LibMgr::s_kovdlxMsg_Acknowledge(m_pOriginalMsg);
  MJms_LibMgr::s_kovdlxMsg_Destroy(m_pOriginalMsg);
}

bool MJmsDataEvent::subscriberAutoConfirms() const {
  if (m_pLife && !m_pLife->alive) return m_pLife->autoConfirm;
  const MSubscriber* subscriber = MSubscriber::downCast(getSource());
  return subscriber != nullptr && subscriber->isAutoConfirm();
}

MEvent* MJmsDataEvent::clone() const {
  std::unique_ptr<MTree> tree(m_pData != nullptr ? MHeapNew<MTree>(*m_pData) : nullptr);
  MJmsDataEvent* made = new (std::nothrow)
      MJmsDataEvent(getSource(), tree.get(), m_destinationName, m_DestinationType, m_pOriginalMsg);
  if (made == nullptr) throw MException(MException::getDefaultMemoryException());
  made->m_bOwnsData = true;
  tree.release();
  made->m_replyDestinationName = m_replyDestinationName;
  made->m_pLife = m_pLife;
  made->m_bOwnsMsg = m_bOwnsMsg;
  m_bOwnsMsg = false;
  return made;
}

#ifdef ZEPHRIN_RELEASE_50
void MJmsDataEvent::confirm(MTxControlId* /*id*/) const {
#else
void MJmsDataEvent::confirm() const {
#endif
  const kovdlx_status status = MJms_LibMgr::s_kovdlxMsg_Acknowledge(m_pOriginalMsg);
  if (status != KOVDLX_OK) M_THROW_JMS(status);
}

MBasicString MJmsDataEvent::readHeader(kovdlx_status (*get)(__kovdlxMsg*, char const**), const char* what) const {
  const char* value = nullptr;
  const kovdlx_status status = get(m_pOriginalMsg, &value);
  if (status != KOVDLX_OK) {
    M_THROW_JMS_AFTER(MBasicString(what) + m_destinationName + " : ", status);
  }
  return MBasicString(value != nullptr ? value : "");
}

MBasicString MJmsDataEvent::getJmsCorrelationId() const {
  return readHeader(&MJms_LibMgr::s_kovdlxMsg_GetCorrelationID, "Failed to get correlationId on message from");
}

MBasicString MJmsDataEvent::getJmsMessageId() const {
  return readHeader(&MJms_LibMgr::s_kovdlxMsg_GetMessageID, "Failed to get messageID on message from");
}

int MJmsDataEvent::getJmsPriority() const {
  int priority = 0;
  const kovdlx_status status = MJms_LibMgr::s_kovdlxMsg_GetPriority(m_pOriginalMsg, &priority);
  if (status != KOVDLX_OK) {
    M_THROW_JMS_AFTER(MBasicString("Failed to get the priority on message from") + m_destinationName + " : ", status);
  }
  return priority;
}

void MJmsDataEvent::sendReply(const MTree& reply) const {
  if (m_replyDestinationName.empty() || m_DestinationType == 0) {
    M_THROW(M_ERR_JMS, "The message does not have reply destination set into it ");
  }
  if (m_pLife && !m_pLife->alive) {
    M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION, "The subscriber that received the message is gone");
  }
  MSubscriber* subscriber = MSubscriber::downCast(getSource());
  MJmsSession* session = subscriber != nullptr ? MJmsSession::downCast(subscriber->getSession()) : nullptr;
  if (session == nullptr) {
    M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION, "A reply needs a JMS subscriber as the event's source");
  }
  MApp* app = session->getApp();
  const MAppProperties* properties = app != nullptr ? app->getAppProperties() : nullptr;
  long long timeToLive = static_cast<long long>(subscriber->getTimeout());
  MBasicString value;
  if (properties != nullptr && properties->get(replyTimeoutPrefix() + subscriber->getName(), value)) {
    timeToLive = MStrUtil::char2int(value.c_str());
  }
  // The reply travels as the tree's own JMS message, which only a format-3 tree has.
  if (reply.getMessageFormat() != M_XMLJMS_MESSAGE_FORMAT) {
    M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION, "Only a tree of message format 3 can be sent as a JMS reply");
  }
  MConsumer* consumer = subscriber->getConsumer();
  if (plugin_transform(subscriber->getComponentRegistry(), subscriber->getName(),
                       consumer != nullptr ? consumer->getTransformPlugin() : nullptr, const_cast<MTree&>(reply),
                       M_TP_OUTBOUND) == 0) {
    return;
  }
  const bool topic = m_DestinationType == 2;
  ReplyResources held;
  __kovdlxDestination* destination = nullptr;
  if (m_bOwnsMsg) {
    const kovdlx_status status = MJms_LibMgr::s_kovdlxMsg_GetReplyTo(m_pOriginalMsg, &destination);
    if (status != KOVDLX_OK) M_THROW_JMS(status);
  }
  if (destination == nullptr) {
    const kovdlx_status status = MJms_LibMgr::s_kovdlxDestination_Create(
        &held.created, topic ? KOVDLX_TOPIC : KOVDLX_QUEUE, m_replyDestinationName.c_str());
    if (status != KOVDLX_OK) M_THROW_JMS(status);
    destination = held.created;
  }
  MMarshaller marshaller(false);
  held.session = session->getJmsSessionImpl()->createSession(KOVDLX_AUTO_ACKNOWLEDGE);
  kovdlx_status status =
      topic ? MJms_LibMgr::s_kovdlxTopicSession_CreatePublisher(held.session, &held.producer, destination)
            : MJms_LibMgr::s_kovdlxQueueSession_CreateSender(held.session, &held.producer, destination);
  if (status != KOVDLX_OK) M_THROW_JMS(status);
  marshaller.packJMS(reply);
  __kovdlxMsg* message = reply.to_kovjmsMsg();
  const int mode = subscriber->getDeliveryMode();
  const int priority = 4;
  status = topic ? MJms_LibMgr::s_kovdlxTopicPublisher_PublishEx(held.producer, message, mode, priority, timeToLive)
                 : MJms_LibMgr::s_kovdlxQueueSender_SendEx(held.producer, message, mode, priority, timeToLive);
  if (status != KOVDLX_OK) M_THROW_JMS(status);
}

MPublisher* MJmsDataEvent::getReplySender() const {
  if (m_pReplyPublisher != nullptr || m_replyDestinationName.empty()) return MDataEvent::getReplySender();
  MSubscriber* subscriber = MSubscriber::downCast(getSource());
  if (subscriber == nullptr || (m_pLife && !m_pLife->alive)) {
    M_THROW(M_ERR_INTERNAL_REPLY_PUBLISHER_CREATION_FAILED, "");
  }
  // Made on first use and cached: the event stays logically unchanged.
  const_cast<MJmsDataEvent*>(this)->CreateReplyPublisher(
      subscriber->getComponentRegistry(), subscriber->getName(), *subscriber->getEndpointSpec(),
      m_replyDestinationName, static_cast<unsigned int>(subscriber->getNumMessagesReceived()), MBasicString(),
      subscriber->isValidating() ? 1 : 0);
  return MDataEvent::getReplySender();
}
