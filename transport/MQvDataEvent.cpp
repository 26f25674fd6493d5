/*
 * Carries one received bus message from its notification to confirmation, reply or safekeeping. An
 * event starts out borrowing tree and message; copying, cloning or keeping it goes through
 * keepOriginalMsg, which sets the ownership flag the destructor reads. Confirmation picks its
 * route by the source subscriber's protocol and needs both the stored listener id and the received
 * message. A reply passes the outbound plug-in, is turned into a bus message by makeReplyMessage
 * and leaves on the session's transport under the event's reply subject.
 */
#include "transport/MQvDataEvent.h"

#include <memory>

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "kovqv.h"
#include "kovqvcm.h"
#include "message/MMessageRaise.h"
#include "message/MQvTreeImpl.h"
#include "message/MTree.h"
#include "transport/MConsumer.h"
#include "transport/MPublisher.h"
#include "transport/MQvSession.h"
#include "transport/MSubscriber.h"
#include "transport/MTransformationPlugin.h"
#ifdef ZEPHRIN_RELEASE_50
#include "tx/MQvTxDllMgr.h"
#include "tx/MTxControlPool.h"
#endif

// The instanceOf of both classes compares the address of the name, not its characters, so a type
// test has to pass these very constants.
const char* const MQvDataEvent::s_pcClassName = "MQvDataEvent";
const char* const MCmDataEvent::s_pcClassName = "MCmDataEvent";

namespace {

const char* const kReplier = "MEvent - SendReply";


// By hand: the installed class holds its message as a pointer and a flag, since a
// delivered message stays the dispatcher's until the event takes it over or copies it.
void dropIfOwned(__kovqvMsg* message, unsigned char owned) {
  if (owned != 0 && message != nullptr) kovqvMsg_Destroy(message);
}

}  // namespace

MQvDataEvent::MQvDataEvent(MEventSource* source, MTree* tree, const MBasicString& subject, __kovqvMsg* message,
                           unsigned int listenerId)
    : MDataEvent(source), m_pOriginalMsg(nullptr), m_ucOwnsMsg(0), m_uiListenerId(listenerId) {
  // Only pointers are stored here, so tree and message must stay valid until the event is
  // destroyed or made to keep its own.
  m_destinationName = subject;
  m_pData = tree;
  setOriginalMsg(message);
}

MQvDataEvent::MQvDataEvent(const MQvDataEvent& other)
    : MDataEvent(other.getSource()),
      m_pOriginalMsg(nullptr),
      m_ucOwnsMsg(0),
      m_uiListenerId(other.m_uiListenerId) {
  m_destinationName = other.m_destinationName;
  // Rereads sequence and sender from the message; the two assignments below then put the source
  // event's values over them.
  setOriginalMsg(other.m_pOriginalMsg);
  // A message already copied or taken over keeps the sequence read from it then.
  m_ulSequenceNumber = other.m_ulSequenceNumber;
  m_sender = other.m_sender;
  // Stands before the try block because a throw from here leaves the ownership flag at 0, so there
  // is no message to destroy yet.
  keepOriginalMsg();
  try {
    if (other.m_pData != nullptr) {
      m_pData = MHeapNew<MTree>(*other.m_pData);
      m_bOwnsData = true;
    }
    if (MPublisher* publisher = other.getReplySender()) {
      CreateReplyPublisher(publisher->getComponentRegistry(), publisher->getName(), *publisher->getEndpointSpec(),
                           publisher->getDestinationName(), publisher->getNumMessagesPublished(),
                           other.getRequestGUID(), publisher->isValidating() ? 1 : 0);
    }
  } catch (...) {
    // This destructor will not run: the message taken over goes here.
    dropIfOwned(m_pOriginalMsg, m_ucOwnsMsg);
    throw;
  }
}

MQvDataEvent::~MQvDataEvent() { dropIfOwned(m_pOriginalMsg, m_ucOwnsMsg); }

void MQvDataEvent::keepBeyondNotification() {
  MDataEvent::keepBeyondNotification();
  // The received message has to be secured as well, since a later confirm still hands it to the
  // bus library.
  keepOriginalMsg();
}

void MQvDataEvent::keepOriginalMsg() {
  if (m_ucOwnsMsg != 0 || m_pOriginalMsg == nullptr) return;
  if (kovqvMsg_Detach(m_pOriginalMsg) == KOVQV_OK) {
    m_ucOwnsMsg = 1;
    return;
  }
  // Another event owns it already (or the callback is over): a copy of our own, so
  // that this event does not depend on how long that one lives.
  __kovqvMsg* copy = nullptr;
  const kovqv_status status = kovqvMsg_CreateCopy(m_pOriginalMsg, &copy);
  // Pointer and flag are still unchanged at this point, so after a throw the event goes on
  // borrowing the message it had.
  if (status != KOVQV_OK) M_THROW_QV(status);
  m_pOriginalMsg = copy;
  m_ucOwnsMsg = 1;
}

// The new event briefly points at this event's tree, until fillClone replaces it. The unique_ptr
// destroys the half-filled clone if a step there throws.
MEvent* MQvDataEvent::clone() const {
  std::unique_ptr<MQvDataEvent> made(
      MHeapNew<MQvDataEvent>(getSource(), m_pData, m_destinationName, m_pOriginalMsg, m_uiListenerId));
  fillClone(*made);
  return made.release();
}

void MQvDataEvent::fillClone(MQvDataEvent& made) const {
  // Dropped first, so that a failure in the steps below leaves the clone without a pointer to a
  // tree that belongs to this event.
  made.m_pData = nullptr;
  made.m_ulSequenceNumber = m_ulSequenceNumber;
  made.m_sender = m_sender;
  made.keepOriginalMsg();
  if (m_pData != nullptr) {
    // Held by a unique_ptr until the contents are assigned; the clone gets the tree and the owning
    // flag only once the copy is complete.
    std::unique_ptr<MTree> tree(MHeapNew<MTree>(M_YXQV_MESSAGE_FORMAT));
    *tree = *m_pData;
    made.m_pData = tree.release();
    made.m_bOwnsData = true;
  }
  made.m_requestGuid = m_requestGuid;
  made.m_replyDestinationName = m_replyDestinationName;
  if (MPublisher* publisher = getReplySender()) {
    made.CreateReplyPublisher(publisher->getComponentRegistry(), publisher->getName(),
                               *publisher->getEndpointSpec(), m_replyDestinationName,
                               publisher->getNumMessagesPublished(), m_requestGuid,
                               publisher->isValidating() ? 1 : 0);
  }
}

// During construction this version runs even for an MCmDataEvent, as virtual calls in a
// constructor do not reach a derived class. A message without a certified sequence leaves the
// sequence and sender fields as they were.
void MQvDataEvent::setOriginalMsg(__kovqvMsg* message) {
  m_pOriginalMsg = message;
  if (message == nullptr) return;
  uint64_t sequence = 0;
  if (kovqvMsg_GetCMSequence(message, &sequence) != KOVQV_OK) return;
  m_ulSequenceNumber = sequence;
  const char* sender = nullptr;
  if (kovqvMsg_GetCMSender(message, &sender) == KOVQV_OK && sender != nullptr) m_sender = sender;
}

#ifdef ZEPHRIN_RELEASE_50
void MQvDataEvent::confirm(MTxControlId* id) const {
  const MSubscriber* subscriber = MSubscriber::downCast(getSource());
  if (subscriber == nullptr) return;
  const int protocol = subscriber->getProtocol();
  if (protocol == 4) {
    const MTxControlPool* pool = id != nullptr ? id->getControlPool() : nullptr;
    // An id from a null-control pool is replaced by none, so confirmTx passes KOVQVTX_NO_CONTROL
    // instead of asking that pool for a control.
    confirmTx(pool != nullptr && pool->getControlType() == NULL_CONTROL ? nullptr : id);
  } else if (protocol == 2 || protocol == 3) {
    confirmCm();
  }
}

// Without an id or a pool the message is confirmed under KOVQVTX_NO_CONTROL. The listener id must
// be that of the transactional listener which received the message.
void MQvDataEvent::confirmTx(MTxControlId* id) const {
  const MTxControlPool* pool = id != nullptr ? id->getControlPool() : nullptr;
  const unsigned int control = pool != nullptr ? pool->getKovqvTxControl(*id) : KOVQVTX_NO_CONTROL;
  const kovqvtx_status status = MQvTxDllMgr::KOVQVTXEVENT_CONFIRMMSG(m_uiListenerId, m_pOriginalMsg, control);
  if (status != KOVQVTX_OK) M_THROW_JOINED(M_ERR_QVTX, MBasicString(MQvTxDllMgr::KOVQVTXSTATUS_GETTEXT(status)));
}
#else
void MQvDataEvent::confirm() const {
  const MSubscriber* subscriber = MSubscriber::downCast(getSource());
  if (subscriber == nullptr) return;
  const int protocol = subscriber->getProtocol();
  if (protocol == 2 || protocol == 3) confirmCm();
}
#endif

// Sequence 7 gives true, while 0 or a missing sequence gives false. The variable starts at 0, so
// another failure that leaves it untouched also counts as no sequence.
bool MQvDataEvent::hasSequence(__kovqvMsg* message) {
  uint64_t sequence = 0;
  return message != nullptr && kovqvMsg_GetCMSequence(message, &sequence) != KOVQV_NOT_FOUND && sequence != 0;
}

// A plain message received on a certified subscriber returns here quietly, without a call to the
// bus library.
void MQvDataEvent::confirmCm() const {
  if (!hasSequence(m_pOriginalMsg)) return;
  const kovqv_status status = kovqvcmEvent_ConfirmMsg(m_uiListenerId, m_pOriginalMsg);
  if (status != KOVQV_OK) M_THROW_QV(status);
}

__kovqvMsg* MQvDataEvent::getKovqvMessage() const { return m_pData != nullptr ? m_pData->to_kovqvMsg() : nullptr; }

void MQvDataEvent::sendReply(const MTree& reply) const {
  MSubscriber* subscriber = MSubscriber::downCast(getSource());
  MQvSession* session = subscriber != nullptr ? subscriber->getMQvSession() : nullptr;
  if (session == nullptr) {
    M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION, "A reply needs a bus subscriber as the event's source");
  }
  const bool validating = subscriber->isValidating();
  // Tested before the plug-in runs, so no reply is transformed that has nowhere to go.
  if (m_replyDestinationName.empty()) M_THROW(M_ERR_QV, "The message does not have a reply subject set ");
  MConsumer* consumer = subscriber->getConsumer();
  // The plug-in works on the caller's own tree, despite the const parameter, so its changes remain
  // visible to the caller after the call.
  if (plugin_transform(subscriber->getComponentRegistry(), subscriber->getName(),
                       consumer != nullptr ? consumer->getTransformPlugin() : nullptr, const_cast<MTree&>(reply),
                       M_TP_OUTBOUND) == 0) {
    return;
  }
  // Has to live until the send below is done, because it destroys a message created for the reply
  // when it goes out of scope.
  ReplyMessage made;
  kovqv_status status =
      static_cast<kovqv_status>(makeReplyMessage(reply, validating, subscriber->getMessageFormat(), made));
  if (status != KOVQV_OK) {
    M_THROW_QV_AFTER(MBasicString("Cannot create qv message in publisher: ") + kReplier + " : ", status);
  }
  __kovqvMsg* message = made.get();
  // For a non-validating subscriber this may be the message inside the reply tree, which then
  // keeps this subject after the call.
  status = kovqvMsg_SetSendSubject(message, m_replyDestinationName.c_str());
  if (status != KOVQV_OK) M_THROW_QV_AFTER(MBasicString("Failed to set subject on ") + kReplier + " : ", status);
  status = kovqvTransport_Send(session->getKovqvTransport(), message);
  if (status != KOVQV_OK) M_THROW_QV_AFTER(MBasicString("Failed to publish on ") + kReplier + " : ", status);
}

// Only a message held in m_created is destroyed; m_pMessage may point at the reply tree's own
// message, which stays with the tree.
MQvDataEvent::ReplyMessage::~ReplyMessage() = default;

int MQvDataEvent::makeReplyMessage(const MTree& reply, bool validating, MMessageFormat format,
                                   ReplyMessage& out) const {
  if (!validating) {
    __kovqvMsg* own = reply.to_kovqvMsg();
    if (own == nullptr) M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION, "The reply holds no bus message");
    const MQvTreeImpl* body = MQvTreeImpl::fromNode(reply.getTreeImpl());
    if (body != nullptr && body->isLentForCallback()) {
      // The event's own tree borrows its record from the received message, which must
      // stay as it came: the reply goes out as a copy.
      const kovqv_status status = copyQvMsg(own, out.m_created);
      if (status != KOVQV_OK) return status;
      own = out.m_created.get();
    }
    // The status is ignored, so a reply that has no such field is sent just the same.
    kovqvMsg_RemoveFieldEx(own, "^tracking^", 0);
    out.m_pMessage = own;
    return KOVQV_OK;
  }
  // Held before packing: a failed pack does not leak it.
  const kovqv_status status = createQvMsg(out.m_created);
  if (status != KOVQV_OK) return status;
  out.m_pMessage = out.m_created.get();
  // Made for the reply rather than with every event: most events are never replied to.
  const MMarshaller packer(0);
  packer.pack(reply, out.m_pMessage, format);
  return KOVQV_OK;
}
