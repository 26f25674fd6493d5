/*
 * Turns message trees into JMS messages and sends them through a library session and producer of
 * its own. Queues and topics share one code path; what differs between them, library calls and
 * error texts, sits in a Kind table chosen at construction. A plain send transforms and packs the
 * tree, then, under the mutex, fills in the headers, hands the message to the library and records
 * its size. A synchronous request first opens a second session with a consumer on the reply
 * destination, sends on the normal path, waits on that consumer and closes it all again.
 */
#include "jms/MJmsProducerImpl.h"

#include <cstring>
#include <new>

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "agent/MPerformanceMonitor.h"
#include "app/MApp.h"
#include "app/MComponentRegistry.h"
#include "jms/MJmsConnection.h"
#include "jms/MJmsSession.h"
#include "jms/MJmsSessionImpl.h"
#include "message/MMessageRaise.h"
#include "message/MTree.h"
#include "trace/MTrace.h"
#include "transport/MJmsEndpointSpec.h"
#include "transport/MTransformationPlugin.h"

namespace {

// Declared ahead because the queue and topic constructors need the tables, which are defined at
// the end of the file.
const MJmsProducerImpl::Kind* queueKind();
const MJmsProducerImpl::Kind* topicKind();

}  // namespace

// Everything a synchronous request opens, and the reply it received.
struct MJmsProducerImpl::Request {
  // The pointers start null so that releaseRequest can tell how far the set-up got and give up
  // just what was opened.
  __kovdlxSession* session = nullptr;
  // Temporary when m_ReplyDestinationName is empty, else an object made for that name;
  // releaseRequest tests the same name to choose how to dispose of it.
  __kovdlxDestination* destination = nullptr;
  __kovdlxMsgConsumer* consumer = nullptr;
  __kovdlxMsg* reply = nullptr;
};

MJmsProducerImpl::MJmsProducerImpl(const Kind& kind, const MBasicString& name, MJmsSession* session,
                                   MJmsEndpointSpec* spec)
    : m_Kind(kind),
      m_pMutex(nullptr),
      m_Name(name),
      m_Session(session),
      m_SessionImpl(session->getJmsSessionImpl()),
      m_Spec(spec),
      m_DeliveryMode(static_cast<uint32_t>(spec->getDeliveryMode())),
      m_ConnFactoryType(m_SessionImpl->getConnFactoryType()),
      m_JmsSession(nullptr),
      m_JmsProducer(nullptr),
      m_Destination(nullptr),
      m_DestinationType(m_ConnFactoryType == 1 ? KOVDLX_QUEUE : KOVDLX_TOPIC),
      m_Marshaller(0),
      m_pTransformPlugins(nullptr),
      m_pRegistry(nullptr),
      m_ActivityID(0),
      m_bCorrelationPending(false),
      m_JndiLookup(m_SessionImpl->getJmsServerlookup()),
      m_Priority(4) {
  // The library handles are null by now, so a failure in init leaves release with only valid or
  // null pointers to look at.
  m_pMutex = MHeapNew<MMutex>();
  try {
    init();
  } catch (...) {
    // A constructor that throws gets no destructor call, so the half-built state has to be given
    // up here.
    release();
    throw;
  }
}

MJmsProducerImpl::~MJmsProducerImpl() { release(); }

// Serves both the destructor and a failed construction, hence the null test before each library
// call and the reset after it. The producer is closed before the session it was created on.
void MJmsProducerImpl::release() {
  if (m_Destination != nullptr) m_Kind.destroyDestination(m_Destination);
  m_Destination = nullptr;
  // An activity id of 0 means that none was obtained. After a failed construction the registry is
  // still null too, because setTPluginParameters runs only on a finished object.
  if (m_ActivityID != 0 && m_pRegistry != nullptr && m_pRegistry->getPerfMon() != nullptr) {
    m_pRegistry->getPerfMon()->destroyActivity(m_ActivityID);
  }
  m_ActivityID = 0;
  delete m_pMutex;
  m_pMutex = nullptr;
  if (m_JmsProducer != nullptr) MJms_LibMgr::s_kovdlxMsgProducer_Close(m_JmsProducer);
  m_JmsProducer = nullptr;
  if (m_JmsSession != nullptr) MJms_LibMgr::s_kovdlxSession_Close(m_JmsSession);
  m_JmsSession = nullptr;
}

// Builds the lead-in from detail and session name: "Failed to commit on " and a session S give
// "Failed to commit on S : " ahead of the status. It must always throw, since receive ends in this
// call without returning a value.
void MJmsProducerImpl::raiseOnSession(const char* detail, kovdlx_status status) const {
  M_THROW_JMS_AFTER(MBasicString(detail) + m_Session->getSessionName() + " : ", status);
}

// Opens session, destination and producer in that order, as the producer is created on the
// session. Whatever was opened before a failure is stored in members, where release finds it.
void MJmsProducerImpl::init() {
  m_JmsSession = m_SessionImpl->createSession(KOVDLX_AUTO_ACKNOWLEDGE);
  const MBasicString destination = m_Spec->getDestinationName();
  bool create = true;
  if (m_JndiLookup != 0) {
    void* found = nullptr;
    // The prefix depends on the kind: a queue named orders is looked up as "$queues:orders", a
    // topic of that name as "$topics:orders".
    const MBasicString key = MBasicString(m_Kind.lookupPrefix) + destination;
    const kovdlx_status status = MJms_LibMgr::s_kovdlxLookupContext_Lookup(
        m_SessionImpl->getJmsConnection()->getJmslookupContext(), key.c_str(), &found);
    // A name that the lookup does not know is no error: create stays true and the destination is
    // made directly below. Other failures end the construction.
    if (status != KOVDLX_OK && status != KOVDLX_NOT_FOUND) {
      M_THROW(M_ERROR_JMS_ERROR, MBasicString("Unable to do JNDI lookup of destination name ") + destination +
                                     "  :  " + MJmsStatusText(status));
    }
    m_Destination = static_cast<__kovdlxDestination*>(found);
    create = status == KOVDLX_NOT_FOUND;
  }
  if (create) {
    const kovdlx_status status = m_Kind.createDestination(&m_Destination, destination.c_str());
    if (status != KOVDLX_OK) {
      M_THROW_JMS_AFTER(MBasicString(m_Kind.createFailure) + destination + " : ", status);
    }
  }
  // The producer is opened without a destination of its own; each send passes m_Destination. That
  // is why setDestinationName can switch destinations without opening a new producer.
  const kovdlx_status status = m_Kind.createProducer(m_JmsSession, &m_JmsProducer, nullptr);
  if (status != KOVDLX_OK) raiseOnSession(m_Kind.producerFailure, status);
}

void MJmsProducerImpl::setTPluginParameters(MComponentRegistry* registry, MList<MBasicString>* plugins) {
  m_pRegistry = registry;
  m_pTransformPlugins = plugins;
  MPerformanceMonitor* monitor = registry != nullptr ? registry->getPerfMon() : nullptr;
  // Without a monitor the id stays 0, which release reads as nothing to destroy.
  if (monitor != nullptr) m_ActivityID = monitor->getActivityID(m_Name);
}

// Prepares a tree for sending and returns its message, or null when there is nothing to send: the
// tree has no JMS message, or an outbound plug-in refused it. The plug-in and the packing work on
// the caller's own tree, despite the const. The message is not destroyed here or by the callers.
__kovdlxMsg* MJmsProducerImpl::setKovjmsMsg(const MTree& tree) {
  __kovdlxMsg* message = tree.to_kovjmsMsg();
  if (message == nullptr) return nullptr;
  // A refused message stays home: the plug-in's verdict is that it must not go, and
  // without its envelope no subscriber could read it anyway.
  if (plugin_transform(m_pRegistry, m_Name, m_pTransformPlugins, const_cast<MTree&>(tree), M_TP_OUTBOUND) == 0) {
    return nullptr;
  }
  m_Marshaller.packJMS(tree);
  // Asked for again instead of reusing the first pointer, because the plug-in and the marshaller
  // have worked on the tree in between.
  return tree.to_kovjmsMsg();
}

void MJmsProducerImpl::send(const MTree& tree) {
  __kovdlxMsg* message = setKovjmsMsg(tree);
  // A null message ends the call without an error, so the caller cannot tell it from a completed
  // send.
  if (message != nullptr) send(message);
}

void MJmsProducerImpl::sendWithReply(const MTree& tree, const MBasicString& replyName) {
  __kovdlxMsg* message = setKovjmsMsg(tree);
  if (message == nullptr) return;
  // Has to precede the send, which takes the header as it is. If m_ReplyDestinationName is set as
  // well, send writes that name over this one.
  setReplyDestination(replyName, message);
  send(message);
}

// The last step of all three ways of sending. The mutex is the one setDestinationName takes, so
// the destination cannot be destroyed while the library is sending to it; it also keeps the
// pending correlation id with one message at a time.
void MJmsProducerImpl::send(__kovdlxMsg*& message) {
  MScopedLockGuard guard(*m_pMutex);
  // Skipped when the name is empty, and a synchronous request depends on that: its temporary reply
  // destination is already in the message and must survive. With a name set, the request listens
  // on that same name, so writing it again does no harm.
  if (!m_ReplyDestinationName.empty()) setReplyDestination(m_ReplyDestinationName, message);
  checkAndSetHeaderId(message);
  // Read from the spec at each send, so a changed time-out applies from the next message on.
  const long long timeToLive = static_cast<long long>(m_Spec->getTimeout());
  const kovdlx_status status = m_Kind.sendTo(m_JmsProducer, m_Destination, message,
                                             static_cast<int>(m_DeliveryMode), m_Priority, timeToLive);
  if (status != KOVDLX_OK) raiseOnSession("Failed to send message on ", status);
  // Only a message that the library accepted reaches this point and is measured.
  recordPerformanceInfo(message);
}

void MJmsProducerImpl::setReplyDestination(const MBasicString& name, __kovdlxMsg*& message) {
  __kovdlxDestination* destination = nullptr;
  // The reply destination is of the same kind as the producer: a queue producer asks for replies
  // on a queue, a topic producer on a topic.
  MJms_LibMgr::s_kovdlxDestination_Create(&destination, static_cast<kovdlxDestinationType>(m_DestinationType),
                                          name.c_str());
  const kovdlx_status status = MJms_LibMgr::s_kovdlxMsg_SetReplyTo(message, destination);
  // Destroyed before the status is examined, so that the object is given up when setting the
  // header failed as well.
  if (destination != nullptr) MJms_LibMgr::s_kovdlxDestination_Destroy(destination);
  if (status != KOVDLX_OK) {
    M_THROW_JMS_AFTER(MBasicString("Failed to set replysubject on ") + m_Name + " : ", status);
  }
}

void MJmsProducerImpl::setJmsCorrelationId(const MBasicString& id) {
  m_CorrelationId = id;
  // The flag, not the text, marks an id as waiting, so an empty id is written to the message too.
  m_bCorrelationPending = true;
}

// Applies a waiting id to one message only. After setJmsCorrelationId("42") and two sends, the
// first message is given 42 and the second is left untouched here.
void MJmsProducerImpl::checkAndSetHeaderId(__kovdlxMsg* message) {
  if (!m_bCorrelationPending) return;
  const kovdlx_status status = MJms_LibMgr::s_kovdlxMsg_SetCorrelationID(message, m_CorrelationId.c_str());
  if (status != KOVDLX_OK) {
    M_THROW_JMS_AFTER(MBasicString("Failed to set correlationId") + m_Name + " : ", status);
  }
  // Cleared only after success: if the library refuses the id, it stays pending for the next send.
  m_bCorrelationPending = false;
}

void MJmsProducerImpl::disableJmsMessageId(unsigned char disable) {
  const kovdlx_status status =
      MJms_LibMgr::s_kovdlxMsgProducer_SetDisableMessageID(m_JmsProducer, disable == 1 ? KOVDLX_TRUE : KOVDLX_FALSE);
  if (status != KOVDLX_OK) {
    M_THROW_JMS_AFTER(MBasicString("Failed to disable message ID") + m_Name + " : ", status);
  }
}

void MJmsProducerImpl::recordPerformanceInfo(__kovdlxMsg* message) {
  MPerformanceMonitor* monitor = m_pRegistry != nullptr ? m_pRegistry->getPerfMon() : nullptr;
  if (monitor == nullptr) return;
  monitor->addDatum(m_ActivityID, static_cast<unsigned int>(MJms_LibMgr::s_kovdlxMsg_ByteSize(message)));
}

void MJmsProducerImpl::commit() {
  // Concerns the session that m_JmsProducer sends through. The separate session of a synchronous
  // request is not touched. MJmsProducer has already checked the transaction flag, which is not
  // tested again here.
  const kovdlx_status status = MJms_LibMgr::s_kovdlxSession_Commit(m_JmsSession);
  if (status != KOVDLX_OK) raiseOnSession("Failed to commit on ", status);
}

void MJmsProducerImpl::rollback() {
  const kovdlx_status status = MJms_LibMgr::s_kovdlxSession_Rollback(m_JmsSession);
  if (status != KOVDLX_OK) raiseOnSession("Failed to rollback on ", status);
}

void MJmsProducerImpl::setDestinationName(const MBasicString& name) {
  // Waits for a running send to finish, since the old destination is destroyed next. The new name
  // is created directly, without the lookup that init may do.
  MScopedLockGuard guard(*m_pMutex);
  if (m_Destination != nullptr) m_Kind.destroyDestination(m_Destination);
  m_Destination = nullptr;
  __kovdlxDestination* made = nullptr;
  const kovdlx_status status = m_Kind.createDestination(&made, name.c_str());
  if (status != KOVDLX_OK) raiseOnSession(m_Kind.renameFailure, status);
  // Member and spec take the new destination only once it has been made, so the spec never names
  // one that could not be created.
  m_Destination = made;
  m_Spec->setDestinationName(name);
}

// Fills the request step by step and cleans up nothing itself: on a throw, the handles opened so
// far are in request, and the catch block of sendWithSyncReply releases them.
void MJmsProducerImpl::initializeSubscriber(Request& request, const char* selector) {
  request.session = m_SessionImpl->createSession(KOVDLX_AUTO_ACKNOWLEDGE);
  kovdlx_status status;
  if (m_ReplyDestinationName.empty()) {
    // The temporary destination is made on the request's own session, which therefore has to stay
    // open until it is deleted.
    status = m_Kind.createTemporary(request.session, &request.destination);
    if (status != KOVDLX_OK) raiseOnSession("Failed to send message on ", status);
  } else {
    status = m_Kind.createDestination(&request.destination, m_ReplyDestinationName.c_str());
    if (status != KOVDLX_OK) {
      M_THROW_JMS_AFTER(MBasicString(m_Kind.replyCreateFailure) + m_ReplyDestinationName + " : ", status);
    }
  }
  status = isTopic() ? MJms_LibMgr::s_kovdlxTopicSession_CreateSubscriber(request.session, &request.consumer,
                                                                          request.destination, selector, KOVDLX_FALSE)
                     : MJms_LibMgr::s_kovdlxQueueSession_CreateReceiver(request.session, &request.consumer,
                                                                        request.destination, selector);
  if (status != KOVDLX_OK) raiseOnSession("Failed to send message on ", status);
}

// Returns true only with a message in hand. A time-out of 0 selects the library call without a
// time limit; 5000 waits at most five seconds.
bool MJmsProducerImpl::receive(__kovdlxMsgConsumer* consumer, __kovdlxMsg*& message, unsigned long timeoutMs) {
  const kovdlx_status status =
      timeoutMs == 0 ? MJms_LibMgr::s_kovdlxMsgConsumer_Receive(consumer, &message)
                     : MJms_LibMgr::s_kovdlxMsgConsumer_ReceiveTimeout(consumer, &message,
                                                                       static_cast<long long>(timeoutMs));
  if (status == KOVDLX_OK) return message != nullptr;
  // For a topic, "not found" also means that no reply came; for a queue the same status is raised
  // as an error.
  if (status == KOVDLX_TIMEOUT || (isTopic() && status == KOVDLX_NOT_FOUND)) return false;
  raiseOnSession("Failed to send message on ", status);
}

// Gives up the request in a fixed order and remembers each status instead of stopping, so that one
// failing step does not keep the later ones from running. With raise false the failures are
// dropped, for callers that already have an error to report or got no reply.
void MJmsProducerImpl::releaseRequest(Request& request, bool raise) {
  kovdlx_status consumerStatus = KOVDLX_OK;
  kovdlx_status deleteStatus = KOVDLX_OK;
  kovdlx_status destroyStatus = KOVDLX_OK;
  kovdlx_status replyStatus = KOVDLX_OK;
  kovdlx_status sessionStatus = KOVDLX_OK;
  if (request.consumer != nullptr) consumerStatus = MJms_LibMgr::s_kovdlxMsgConsumer_Close(request.consumer);
  if (request.destination != nullptr) {
    if (m_ReplyDestinationName.empty()) {
      // Needs the session, so it must stay ahead of the session's close.
      deleteStatus = m_Kind.deleteTemporary(request.session, request.destination);
      // Libraries before 3.1.2 leave the object of a deleted temporary destination to us.
      if (std::strcmp(MJms_LibMgr::getVersion().c_str(), "3.1.2") < 0) {
        destroyStatus = m_Kind.destroyDestination(request.destination);
      }
    } else {
      destroyStatus = m_Kind.destroyDestination(request.destination);
    }
  }
  if (request.reply != nullptr) replyStatus = MJms_LibMgr::s_kovdlxMsg_Destroy(request.reply);
  if (request.session != nullptr) sessionStatus = MJms_LibMgr::s_kovdlxSession_Close(request.session);
  // Makes a second call harmless. That happens when setting the reply destination fails: the
  // request is released there and again in the catch block.
  request = Request();
  if (!raise) return;
  const struct {
    kovdlx_status status;
    const char* detail;
  } steps[] = {{consumerStatus, m_Kind.closeConsumerFailure},
               {deleteStatus, m_Kind.deleteTemporaryFailure},
               {destroyStatus, m_Kind.destroyDestinationFailure},
               {replyStatus, m_Kind.destroyReplyFailure},
               {sessionStatus, m_Kind.closeSessionFailure}};
  // Reports the first failure in table order only: if closing both the consumer and the session
  // failed, the caller hears of the consumer.
  for (const auto& step : steps) {
    if (step.status == KOVDLX_OK) continue;
    // Topics add the session name and the status to the text and leave through this call; queues
    // fall through to the bare text.
    if (m_Kind.releaseDetailed) raiseOnSession(step.detail, step.status);
    M_THROW(M_ERR_JMS, step.detail);
  }
}

void MJmsProducerImpl::traceUnreadableReply(__kovdlxDestination* destination) const {
  MApp* app = m_pRegistry != nullptr ? m_pRegistry->getMApp() : nullptr;
  MTrace* trace = app != nullptr ? app->getTrace() : nullptr;
  // Tracing is optional: without a registry, application or trace, the unreadable reply is dropped
  // without a word.
  if (trace == nullptr) return;
  char name[256] = {0};
  if (destination == nullptr ||
      MJms_LibMgr::s_kovdlxDestination_GetName(destination, name, sizeof name - 1) != KOVDLX_OK) {
    name[0] = '\0';
  }
  // Built for its description alone and not thrown, because the caller is to get false rather than
  // an exception.
  const MException error =
      MCatalogueException(M_ERR_WIRE_PROTOCOL_UNPACKING_ERROR, m_Marshaller.getError(), __FILE__, __LINE__);
  trace->trace("warnRole", "Publisher %s: the reply on %s was not read: %s", m_Name.c_str(), name,
               error.getDescription(0).c_str());
}

// Returns true only when a reply arrived, could be read and passed the inbound plug-in. False
// covers the rest: nothing to send, no reply in time, an unreadable reply or a refused one.
// Library failures are thrown.
bool MJmsProducerImpl::sendWithSyncReply(const MTree& tree, MTree& reply, unsigned long timeoutMs) {
  __kovdlxMsg* message = setKovjmsMsg(tree);
  if (message == nullptr) return false;
  Request request;
  bool received = false;
  bool accepted = false;
  try {
    const MBasicString selector = m_Spec->getMessageSelector();
    // The consumer has to exist before the message goes out: on a topic, a reply published before
    // the subscription would be missed.
    initializeSubscriber(request, selector.empty() ? nullptr : selector.c_str());
    const kovdlx_status status = MJms_LibMgr::s_kovdlxMsg_SetReplyTo(message, request.destination);
    if (status != KOVDLX_OK) {
      releaseRequest(request, false);
      raiseOnSession("Failed to set reply destination on ", status);
    }
    send(message);
    received = receive(request.consumer, request.reply, timeoutMs);
    if (received) {
      // Read into a scratch tree first: a reply that turns out unreadable leaves the
      // caller's tree as it was.
      MTree read(M_XMLJMS_MESSAGE_FORMAT);
      if (!m_Marshaller.unpackJMS(request.reply, read)) {
        // The answer is false, as for a time-out; the trace tells the two apart.
        traceUnreadableReply(request.destination);
      } else if (plugin_transform(m_pRegistry, m_Name, m_pTransformPlugins, read, M_TP_INBOUND) != 0) {
        // The caller's tree is written only here, so a reply that the plug-in refuses leaves it
        // unchanged as well.
        reply = read;
        accepted = true;
      }
    }
  } catch (...) {
    // Nothing of a failed request stays open.
    releaseRequest(request, false);
    throw;
  }
  // Clean-up failures are raised only if a reply was received; after a time-out the answer is a
  // plain false. When they are raised, an accepted reply has already been copied to the caller's
  // tree.
  releaseRequest(request, received);
  return accepted;
}

MJmsQueueProducerImpl::MJmsQueueProducerImpl(const MBasicString& name, MJmsSession* session, MJmsEndpointSpec* spec)
    : MJmsProducerImpl(*queueKind(), name, session, spec) {}

void MJmsQueueProducerImpl::unRegisterListener(const MBasicString& /*name*/) {
  // Unsubscribing removes a durable subscription, which JMS knows for topics only, so a queue
  // refuses each call.
  M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION, "");
}

MJmsTopicProducerImpl::MJmsTopicProducerImpl(const MBasicString& name, MJmsSession* session, MJmsEndpointSpec* spec)
    : MJmsProducerImpl(*topicKind(), name, session, spec) {}

void MJmsTopicProducerImpl::unRegisterListener(const MBasicString& name) {
  // JMS sessions are not meant for use by several threads at once, so the call is made under the
  // mutex.
  MScopedLockGuard guard(mutex());
  const kovdlx_status status = MJms_LibMgr::s_kovdlxTopicSession_Unsubscribe(librarySession(), name.c_str());
  if (status != KOVDLX_OK) raiseOnSession("Failed to unregister topic on ", status);
}

// The result belongs to the caller; MJmsProducer deletes it in its destructor.
MJmsProducerImpl* MNewJmsProducerImpl(const MBasicString& name, MJmsSession* session, MJmsEndpointSpec* spec) {
  if (session->getJmsSessionImpl()->getConnFactoryType() == 1) {
    return MHeapNew<MJmsQueueProducerImpl>(name, session, spec);
  }
  return MHeapNew<MJmsTopicProducerImpl>(name, session, spec);
}

namespace {

// The initialisers are matched to the fields of Kind by position, so a field added or moved there
// must be changed in both tables at the same place. The final false keeps session name and status
// out of the queue's release errors.
const MJmsProducerImpl::Kind* queueKind() {
  static const MJmsProducerImpl::Kind kind = {
      "$queues:",
      &MJms_LibMgr::s_kovdlxQueue_Create,
      &MJms_LibMgr::s_kovdlxQueue_Destroy,
      &MJms_LibMgr::s_kovdlxQueueSession_CreateSender,
      &MJms_LibMgr::s_kovdlxQueueSender_SendToQueueEx,
      &MJms_LibMgr::s_kovdlxQueueSession_CreateTemporaryQueue,
      &MJms_LibMgr::s_kovdlxQueueSession_DeleteTemporaryQueue,
      "Failed to create queue ",
      "Failed to create queue sender on ",
      "Failed to create queue on ",
      "Failed to create queue ",
      "Failed to close the temporary JMS consumer",
      "Failed to delete the temporary JMS queue session",
      "Failed to destroy the temporary JMS queue",
      "Failed to destroy the JMS reply message",
      "Failed to close the temporary JMS queue session",
      false};
  return &kind;
}

// Supplies the topic counterparts in the same order as the queue table. The final true makes
// releaseRequest report the session name and status.
const MJmsProducerImpl::Kind* topicKind() {
  static const MJmsProducerImpl::Kind kind = {
      "$topics:",
      &MJms_LibMgr::s_kovdlxTopic_Create,
      &MJms_LibMgr::s_kovdlxTopic_Destroy,
      &MJms_LibMgr::s_kovdlxTopicSession_CreatePublisher,
      &MJms_LibMgr::s_kovdlxTopicPublisher_PublishToTopicEx,
      &MJms_LibMgr::s_kovdlxTopicSession_CreateTemporaryTopic,
      &MJms_LibMgr::s_kovdlxTopicSession_DeleteTemporaryTopic,
      "Failed to create topic  $topics:",
      "Failed to create publisher on ",
      "Failed to create topic on ",
      "Failed to create topic",
      "Failed to close the temporary consumer",
      "Failed to destroy the temporary JMS destination",
      "Failed to destroy the temporary JMS destination",
      "Failed to destroy the JMS reply message",
      "Failed to close the temporary JMS session",
      true};
  return &kind;
}

}  // namespace
