/*
 * Receives JMS messages for one subscriber and turns each into a data event or, when it cannot be
 * unpacked, an exception event. Construction opens a library session and settles the destination;
 * activation then makes the library consumer, starts the time-out timer and enters the subscriber
 * into the session's polling list. From there receive hands a message to processDataEvent, which
 * notifies the listeners. Suspension and deactivation both go through destroy, and the suspended
 * flag decides whether the library consumer survives it. A shared life record tells code still
 * running after a notification whether the consumer is still there.
 */
#include "jms/MJmsConsumer.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "agent/MPerformanceMonitor.h"
#include "app/MApp.h"
#include "app/MComponentRegistry.h"
#include "app/MExceptionEvent.h"
#include "jms/MJmsConnection.h"
#include "jms/MJmsDataEvent.h"
#include "jms/MJmsSession.h"
#include "jms/MJmsSessionImpl.h"
#include "message/MMessageRaise.h"
#include "message/MTree.h"
#include "trace/MAdvisory.h"
#include "transport/MEndpointSpec.h"
#include "transport/MJmsEndpointSpec.h"
#include "transport/MSubscriber.h"
#include "transport/MTransformationPlugin.h"

// The class test in instanceOf compares this pointer, not the text, so an equal string stored
// elsewhere does not match there.
const char* const MJmsConsumer::s_pcClassName = "MJmsConsumer";

std::atomic<bool> g_bMAppAdvisorySent(false);

namespace {

const unsigned int kTemporaryNameSize = 51;
const int kReceivedNameSize = 1024;

// The name of a destination a message carries; empty when it cannot be read.
bool destinationName(__kovdlxDestination* destination, MBasicString& name) {
  // Zeroed, and offered to the library one byte short, so the text stays terminated even when a
  // name fills all 1023 bytes offered.
  char buffer[kReceivedNameSize] = {0};
  if (MJms_LibMgr::s_kovdlxDestination_GetName(destination, buffer, kReceivedNameSize - 1) != KOVDLX_OK) return false;
  name = buffer;
  return true;
}

// 2 for a topic, 1 for any other type, 0 when the type cannot be read.
MJmsConnFactoryType factoryTypeOf(__kovdlxDestination* destination) {
  kovdlxDestinationType type = KOVDLX_QUEUE;
  if (MJms_LibMgr::s_kovdlxDestination_GetType(destination, &type) != KOVDLX_OK) return 0;
  return type == KOVDLX_TOPIC ? 2 : 1;
}

}  // namespace

MJmsConsumer::MJmsConsumer(MSubscriber* subscriber, MSession* session, MEndpointSpec* spec, unsigned char autoConfirm)
    : MConsumer(subscriber, session, spec, autoConfirm),
      m_Marshaller(0),
      m_DeliveryMode(1),
      m_ConnFactoryType(0),
      m_Queue(nullptr),
      m_Topic(nullptr),
      m_JmsSession(nullptr),
      m_JmsConsumer(nullptr),
      m_TemporaryDestination(0),
      m_ActivityID(0),
      m_Dispatched(0),
      m_MsgReceived(0),
      m_ThreadId(0),
      m_SessionImpl(nullptr),
      m_JndiLookup(0),
      m_LookedUpDestination(nullptr),
      m_bCounted(false),
      m_pLife(std::make_shared<MJmsConsumerLife>()) {
  g_bMAppAdvisorySent = false;
  m_SessionImpl = MJmsSessionImpl::downCast(session->getSessionImpl());
  // Everything below works through the JMS session implementation, so a session of another kind is
  // refused before any library object exists.
  if (m_SessionImpl == nullptr) M_THROW(M_ERR_USAGE_INVALID_ENDPOINTSPEC, "MJmsSession is expected");
  m_JndiLookup = m_SessionImpl->getJmsServerlookup();
  try {
    init(spec, autoConfirm);
  } catch (...) {
    // The base never runs this destructor's body: what init made goes here.
    deleteDestination();
    if (m_JmsSession != nullptr) MJms_LibMgr::s_kovdlxSession_Close(m_JmsSession);
    throw;
  }
  setClassID(CLASS_ID);
  if (MPerformanceMonitor* monitor = getPerfMon()) m_ActivityID = monitor->getActivityID(subscriber->getName());
}

MJmsConsumer::~MJmsConsumer() {
  // Stored before alive is cleared, so a data event on another thread that finds the consumer gone
  // also finds its final confirmation choice.
  m_pLife->autoConfirm = !doesExplicitConfirmation();
  m_pLife->alive = false;
  MPerformanceMonitor* monitor = getPerfMon();
  if (m_ActivityID != 0 && monitor != nullptr) monitor->destroyActivity(m_ActivityID);
  // A suspended consumer still holds its count: the library consumer must not outlive it.
  setSuspended(0);
  // An exception must not leave a destructor, so a library failure is only printed and the
  // destination and session below are still dealt with.
  try {
    destroy();
  } catch (const MException& e) {
    std::fprintf(stderr, "JMS consumer %s: %s\n", subscriberName().c_str(), e.getDescription(1).c_str());
  }
  // Goes before the session is given away or closed, because deleting a temporary destination
  // needs that session.
  deleteDestination();
  // When the session implementation adopts the library session, closing it is no longer this
  // consumer's business; otherwise it is closed here.
  if (m_JmsSession != nullptr && !m_SessionImpl->adoptLibrarySession(subscriberName(), m_JmsSession)) {
    MJms_LibMgr::s_kovdlxSession_Close(m_JmsSession);
  }
  m_JmsSession = nullptr;
}

// Works on whichever of the two destination members is set, through a reference, so that the
// member itself ends up null and a repeated call does nothing. Named and looked-up destinations
// only lose their local object; a temporary one is also deleted through the session.
void MJmsConsumer::deleteDestination() {
  const bool queue = m_Queue != nullptr;
  __kovdlxDestination*& destination = queue ? m_Queue : m_Topic;
  if (destination == nullptr) return;
  if (m_TemporaryDestination != 0) {
    (queue ? MJms_LibMgr::s_kovdlxQueueSession_DeleteTemporaryQueue
           : MJms_LibMgr::s_kovdlxTopicSession_DeleteTemporaryTopic)(m_JmsSession, destination);
  }
  // Libraries before 3.1.2 leave the object of a deleted temporary destination to us.
  if (m_TemporaryDestination == 0 || std::strcmp(MJms_LibMgr::getVersion().c_str(), "3.1.2") < 0) {
    (queue ? MJms_LibMgr::s_kovdlxQueue_Destroy : MJms_LibMgr::s_kovdlxTopic_Destroy)(destination);
  }
  destination = nullptr;
}

MBasicString MJmsConsumer::subscriberName() const {
  return getSubscriber() != nullptr ? getSubscriber()->getName() : MBasicString();
}

void MJmsConsumer::raiseSetUp(kovdlx_status status) const {
  M_THROW_JMS_AFTER(MBasicString("Failed to Consumer ") + subscriberName() + " : ", status);
}

void MJmsConsumer::init(MEndpointSpec* spec, unsigned char /*autoConfirm*/) {
  // Reduces the delivery modes to two: 1 for reliable, 2 for all others. For topics, activate
  // makes a plain subscriber for 1 and a durable one for 2, and deactivate removes the
  // subscription only for 2.
  m_DeliveryMode = spec->getDeliveryMode() == MEndpointSpec::DELIVERY_RELIABLE ? 1 : 2;
  m_ConnFactoryType = m_SessionImpl->getConnFactoryType();
  m_JmsSession = m_SessionImpl->createSession(KOVDLX_INDIVIDUAL_ACKNOWLEDGE);
  const MBasicString& destination = spec->getDestinationName();
  const bool topic = m_ConnFactoryType == 2;
  bool create = true;
  if (m_JndiLookup != 0) {
    void* found = nullptr;
    // The directory key carries the kind as a prefix: a destination "orders" becomes
    // "$topics:orders" with factory type 2 and "$queues:orders" otherwise.
    const MBasicString key = MBasicString(topic ? "$topics:" : "$queues:") + destination;
    const kovdlx_status status = MJms_LibMgr::s_kovdlxLookupContext_Lookup(
        m_SessionImpl->getJmsConnection()->getJmslookupContext(), key.c_str(), &found);
    // A name the directory does not know is no error: the destination is then created by name
    // below, or as an inbox if the name is empty. Other failures stop the construction.
    if (status != KOVDLX_OK && status != KOVDLX_NOT_FOUND) {
      M_THROW(M_ERROR_JMS_ERROR, MBasicString("Unable to do JNDI lookup of destination name ") + destination +
                                     "  :  " + MJmsStatusText(status));
    }
    m_LookedUpDestination = static_cast<__kovdlxDestination*>(found);
    (topic ? m_Topic : m_Queue) = m_LookedUpDestination;
    create = status == KOVDLX_NOT_FOUND;
  }
  if (create) {
    if (destination.empty()) {
      createInbox(spec);
    } else {
      const kovdlx_status status = topic ? MJms_LibMgr::s_kovdlxTopic_Create(&m_Topic, destination.c_str())
                                         : MJms_LibMgr::s_kovdlxQueue_Create(&m_Queue, destination.c_str());
      if (status != KOVDLX_OK) raiseSetUp(status);
    }
  }
  setSuspended(0);
}

// Makes a temporary topic for factory type 2, else a temporary queue, and asks the library for its
// generated name. The name query runs only if the creation succeeded.
void MJmsConsumer::createInbox(MEndpointSpec* spec) {
  char name[kTemporaryNameSize] = {0};
  kovdlx_status status;
  if (m_ConnFactoryType == 2) {
    status = MJms_LibMgr::s_kovdlxTopicSession_CreateTemporaryTopic(m_JmsSession, &m_Topic);
    if (status == KOVDLX_OK) status = MJms_LibMgr::s_kovdlxTopic_GetTopicName(m_Topic, name, kTemporaryNameSize);
  } else {
    status = MJms_LibMgr::s_kovdlxQueueSession_CreateTemporaryQueue(m_JmsSession, &m_Queue);
    if (status == KOVDLX_OK) status = MJms_LibMgr::s_kovdlxQueue_GetQueueName(m_Queue, name, kTemporaryNameSize);
  }
  // Marked before a failed name query, so that the destructor deletes what was made.
  if (m_Queue != nullptr || m_Topic != nullptr) m_TemporaryDestination = 1;
  if (status != KOVDLX_OK) raiseSetUp(status);
  // Writes the generated name back into the specification, so that whoever reads the destination
  // name from it afterwards gets the real inbox instead of an empty string.
  spec->setDestinationName(name);
}

// Used both to create and to remove the subscription. The result must not change between activate
// and deactivate, or the removal would address a different subscription.
MBasicString MJmsConsumer::durableName() const {
  const MJmsEndpointSpec* spec = MJmsEndpointSpec::downCast(getEndpointSpec());
  if (spec != nullptr && !spec->getDurableName().empty()) return spec->getDurableName();
  return subscriberName();
}

// Builds up in an order that keeps failure simple: library consumer, timer, activation count, and
// only then the polling list. After a suspension the library consumer and its count are still
// held, so only the timer and the list entry are renewed.
void MJmsConsumer::activate() {
  const MJmsEndpointSpec* spec = MJmsEndpointSpec::downCast(getEndpointSpec());
  const MBasicString selector = spec != nullptr ? spec->getMessageSelector() : MBasicString();
  // An empty selector is passed as null, meaning no filtering.
  const char* selectorText = selector.empty() ? nullptr : selector.c_str();
  __kovdlxMsgConsumer* made = nullptr;
  if (!isSuspended()) {
    kovdlx_status status;
    if (m_ConnFactoryType == 1) {
      status = MJms_LibMgr::s_kovdlxQueueSession_CreateReceiver(m_JmsSession, &made, m_Queue, selectorText);
    } else if (m_DeliveryMode == 1) {
      status = MJms_LibMgr::s_kovdlxTopicSession_CreateSubscriber(m_JmsSession, &made, m_Topic, selectorText,
                                                                  KOVDLX_FALSE);
    } else {
      status = MJms_LibMgr::s_kovdlxTopicSession_CreateDurableSubscriber(
          m_JmsSession, &made, m_Topic, durableName().c_str(), selectorText, KOVDLX_FALSE);
    }
    if (status != KOVDLX_OK) {
      M_THROW_JMS_AFTER(MBasicString("Failed to create Jms Subscriber ") + subscriberName() + " : ", status);
    }
    m_JmsConsumer = made;
  }
  // The time-out is in milliseconds and the timer takes seconds, so 1500 becomes 1.5. Zero means
  // no timer at all.
  if (getTimeout() != 0) {
    kovqvEvent timer = 0;
    const kovqv_status status = kovqvEvent_CreateTimer(&timer, KOVQV_DEFAULT_QUEUE, &MKovqvListenerTimerCallback,
                                                       getTimeout() / 1000.0, this);
    if (status != KOVQV_OK) {
      // The subscriber never deactivates a consumer whose activation failed.
      if (made != nullptr) {
        MJms_LibMgr::s_kovdlxMsgConsumer_Close(made);
        m_JmsConsumer = nullptr;
      }
      M_THROW_QV_AFTER(MBasicString("Failed to activate subscriber ") + subscriberName() + " : ", status);
    }
    setTimeoutTimer(timer);
  }
  // Counted only once the timer exists, so the failure path above has no count to give back. The
  // suspended flag must still hold its old value here; it is cleared at the very end.
  if (!isSuspended()) {
    m_SessionImpl->increaseJmsConsumerRefCount(m_JmsConsumer, subscriberName());
    m_bCounted = true;
  }
  m_SessionImpl->addSubscriber(getSubscriber());
  // Recovering a JMS session restarts delivery with its unacknowledged messages, so those received
  // earlier but never confirmed come again.
  MJms_LibMgr::s_kovdlxSession_Recover(m_JmsSession);
  setSuspended(0);
}

// May run several times in a row, as deactivate and the destructor do: m_bCounted lets the count
// go once, and the timer handle is taken out of the consumer rather than just read.
int MJmsConsumer::destroy() {
  if (!isSuspended() && m_bCounted) {
    m_bCounted = false;
    // The session closes the library consumer with its last count.
    __kovdlxMsgConsumer* const counted = m_JmsConsumer;
    // Cleared before the count is dropped, since the session may close the library consumer then;
    // a later receive finds null and returns at once. The reply inbox keeps its handle, which
    // deactivate closes itself.
    if (getClassID() != REPLY_INBOX_CLASS_ID) m_JmsConsumer = nullptr;
    m_SessionImpl->decreaseJmsConsumerRefCount(counted, subscriberName());
  }
  m_SessionImpl->removeSubscriber(getSubscriber());
  // A time-out that a dispatcher on another thread took already still runs: the
  // consumer, and the subscriber it notifies, must outlive it.
  eventDrain().destroyAndAwait(takeTimeoutTimer(), drainOwner(), &eventEnded);
  return 0;
}

void MJmsConsumer::suspend() {
  // Must precede destroy, which reads the flag: with it set, only polling and the timer end, while
  // the library consumer and its count stay.
  setSuspended(1);
  destroy();
}

void MJmsConsumer::deactivate() {
  // A suspension kept the library consumer and its count for the next activation; a
  // deactivation gives them up whatever state it finds.
  setSuspended(0);
  if (m_ConnFactoryType == 2 && m_DeliveryMode == 2) {
    // The durable subscription goes only once its consumer is closed, so the count is
    // dropped first; the library refuses to remove a subscription in use, which a
    // dispatch of this subscriber still running holds. That refusal is told, not
    // raised: the deactivation goes on, and the destructor deactivates too.
    destroy();
    const MBasicString name = durableName();
    const kovdlx_status status = MJms_LibMgr::s_kovdlxTopicSession_Unsubscribe(m_JmsSession, name.c_str());
    if (status != KOVDLX_OK && status != KOVDLX_NOT_FOUND) {
      std::fprintf(stderr, "The durable subscription %s of subscriber %s was not removed: %s\n", name.c_str(),
                   subscriberName().c_str(), MJmsStatusText(status).c_str());
    }
  }
  if (getClassID() == REPLY_INBOX_CLASS_ID && m_JmsConsumer != nullptr) {
    const kovdlx_status status = MJms_LibMgr::s_kovdlxMsgConsumer_Close(m_JmsConsumer);
    // Cleared before a failed close is raised, so the destructor or a second deactivation cannot
    // close the same handle again.
    m_JmsConsumer = nullptr;
    if (status != KOVDLX_OK) M_THROW_JMS(status);
  }
  // For a durable topic this is the second call; its count is already gone, so it is not dropped
  // twice.
  destroy();
  setSuspended(0);
}

void MJmsConsumer::noAutoConfirm() { MConsumer::noAutoConfirm(); }

__kovdlxMsg* MJmsConsumer::receive(unsigned long waitMs) {
  if (m_JmsConsumer == nullptr) return nullptr;
  __kovdlxMsg* message = nullptr;
  const kovdlx_status status =
      waitMs > 0 ? MJms_LibMgr::s_kovdlxMsgConsumer_ReceiveTimeout(m_JmsConsumer, &message,
                                                                   static_cast<long long>(waitMs))
                 : MJms_LibMgr::s_kovdlxMsgConsumer_ReceiveNoWait(m_JmsConsumer, &message);
  // A time-out or an empty queue is a normal result of polling: the message stays null, and the
  // run of failures counts as ended, so the next failure is reported again.
  if (status == KOVDLX_OK || status == KOVDLX_TIMEOUT || status == KOVDLX_NOT_FOUND) {
    g_bMAppAdvisorySent = false;
    return message;
  }
  reportReceiveFailure(status);
  // Without this pause a library that fails immediately would keep the polling thread spinning.
  sleep(waitMs);
  return message;
}

void MJmsConsumer::reportReceiveFailure(kovdlx_status status) {
  // The exchange lets just one thread through per run of failures, even when several consumers
  // fail at the same moment.
  if (g_bMAppAdvisorySent.exchange(true)) return;
  const MBasicString text = MBasicString("Consumer receive failed. JMS Error: ") + MJmsStatusText(status) +
                            ", SessionName: " + getEndpointSpec()->getSessionName() +
                            ", Destination: " + getDestinationName();
  MApp* app = m_SessionImpl->getApp();
  MAdvisory* advisory = app != nullptr ? app->getAdvisory() : nullptr;
  if (advisory == nullptr) return;
  // A receive never raises: an advisory that cannot go leaves a line on standard error.
  try {
    advisory->send("RECEIVE_FAILED", "ERROR", "JMS", text, MAdvisory::s_sProcessTransport);
  } catch (const MException& e) {
    std::fprintf(stderr, "%s (advisory not sent: %s)\n", text.c_str(), e.getDescription(1).c_str());
  }
}

// Unlike the timed form, this one raises on every status but success, and neither reports an
// advisory nor pauses.
__kovdlxMsg* MJmsConsumer::receive() {
  if (m_JmsConsumer == nullptr) return nullptr;
  __kovdlxMsg* message = nullptr;
  const kovdlx_status status = MJms_LibMgr::s_kovdlxMsgConsumer_Receive(m_JmsConsumer, &message);
  if (status != KOVDLX_OK) M_THROW_JMS(status);
  return message;
}

// Short waits are raised to 10 ms, and those up to 1000 go to usleep in microseconds, 250 becoming
// 250000. Longer ones are cut to whole seconds, so 2500 waits 2 s.
void MJmsConsumer::sleep(unsigned long ms) {
  if (ms <= 9) ms = 10;
  if (ms <= 1000) {
    usleep(static_cast<useconds_t>(ms * 1000));
  } else {
    ::sleep(static_cast<unsigned int>(ms / 1000));
  }
}

void MJmsConsumer::recordPerformanceInfo(__kovdlxMsg* message) {
  MPerformanceMonitor* monitor = getPerfMon();
  // An activity id of 0 means that no monitor was there at construction, so nothing is recorded.
  if (m_ActivityID == 0 || monitor == nullptr) return;
  monitor->addDatum(m_ActivityID, static_cast<unsigned int>(MJms_LibMgr::s_kovdlxMsg_ByteSize(message)));
}

bool MJmsConsumer::processDataEvent(__kovdlxMsg* message, unsigned char deleteEvent) {
  // The message is ours from here: whatever happens, it is acknowledged or destroyed once.
  MSubscriber* subscriber = getSubscriber();
  recordPerformanceInfo(message);
  incrementMessagesReceivedCount();
  {
    // A message has arrived, so the listen time-out is off. Taking the handle ensures that only
    // one party destroys the timer; zero means it was already taken or never set.
    const kovqvEvent timer = takeTimeoutTimer();
    if (timer != 0) kovqvEvent_DestroyEx(timer, &setTimerOK_cleanup_jms);
  }
  std::unique_ptr<MTree> tree;
  try {
    tree.reset(MHeapNew<MTree>(M_XMLJMS_MESSAGE_FORMAT));
  } catch (...) {
    MJms_LibMgr::s_kovdlxMsg_Destroy(message);
    throw;
  }
  // A listener may delete this consumer during notify. This local copy keeps the record alive, and
  // after each notification it is checked before any member is touched.
  const std::shared_ptr<MJmsConsumerLife> life = m_pLife;
  if (!m_Marshaller.unpackJMS(message, *tree)) {
    std::unique_ptr<MExceptionEvent> event;
    try {
      tree->use_kovjmsMsg(message, 0);
      incrementInvalidMessagesReceivedCount();
      std::unique_ptr<MException> exception(MHeapNew<MException>(MCatalogueException(
          M_ERR_WIRE_PROTOCOL_UNPACKING_ERROR, m_Marshaller.getError(), __FILE__, __LINE__)));
      event.reset(
          MHeapNew<MExceptionEvent>(subscriber, exception.get(), tree.get(), getDestinationName(), message));
      // The exception event has taken the exception over; keeping it here as well would delete it
      // twice.
      exception.release();
    } catch (...) {
      MJms_LibMgr::s_kovdlxMsg_Destroy(message);
      throw;
    }
    // From here the exception event's data event owns the message and releases it.
    subscriber->notify(*event);
    if (!life->alive) return false;
    cleanup();
    return false;
  }
  std::unique_ptr<MJmsDataEvent> event;
  try {
    if (plugin_transform(subscriber->getComponentRegistry(), subscriber->getName(), getTransformPlugin(), *tree,
                         M_TP_INBOUND) == 0) {
      // Refused: dropped for good, not left to come back at the next recovery.
      if (!doesExplicitConfirmation()) MJms_LibMgr::s_kovdlxMsg_Acknowledge(message);
      MJms_LibMgr::s_kovdlxMsg_Destroy(message);
      cleanup();
      return false;
    }
    __kovdlxDestination* destination = nullptr;
    MBasicString destinationText;
    MJmsConnFactoryType type = 0;
    // Failing to read the destination does not stop delivery: the event then carries an empty name
    // and type 0, unknown.
    if (MJms_LibMgr::s_kovdlxMsg_GetDestination(message, &destination) == KOVDLX_OK && destination != nullptr) {
      destinationName(destination, destinationText);
      type = factoryTypeOf(destination);
    }
    event.reset(MHeapNew<MJmsDataEvent>(subscriber, tree.get(), destinationText, type, message));
  } catch (...) {
    // Once the event exists it owns the message, so the message is destroyed here only if the
    // event was not made.
    if (!event) MJms_LibMgr::s_kovdlxMsg_Destroy(message);
    throw;
  }
  __kovdlxDestination* replyTo = nullptr;
  if (MJms_LibMgr::s_kovdlxMsg_GetReplyTo(message, &replyTo) == KOVDLX_OK && replyTo != nullptr) {
    MBasicString replyName;
    if (destinationName(replyTo, replyName)) event->setReplyDestination(replyName);
    const MJmsConnFactoryType replyType = factoryTypeOf(replyTo);
    // An unreadable reply type is not passed on, so the event keeps the type it was built with. A
    // message from a queue whose reply goes to a topic gets type 2 here.
    if (replyType != 0) event->setDestinationType(replyType);
  }
  subscriber->notify(*event);
  if (deleteEvent != 1) {
    // The caller (an RPC server's request listener) decides the event's fate.
    event.release();
  }
  event.reset();
  // The consumer is gone, but the data was delivered, so the answer is still true; cleanup would
  // touch a deleted object.
  if (!life->alive) return true;
  cleanup();
  return true;
}

unsigned char MJmsConsumer::getDispatched() const { return readFlag(m_Dispatched); }
void MJmsConsumer::setDispatched(unsigned char value) { writeFlag(m_Dispatched, value); }
unsigned char MJmsConsumer::getMsgReceived() const { return readFlag(m_MsgReceived); }
void MJmsConsumer::setMsgReceived(unsigned char value) { writeFlag(m_MsgReceived, value); }
unsigned long MJmsConsumer::getThreadId() const { return readFlag(m_ThreadId); }
void MJmsConsumer::setThreadId(unsigned long id) { writeFlag(m_ThreadId, id); }

// Runs when the library has finished destroying a timer. The closure must be the consumer that
// owned it, still alive at that moment.
extern "C" void setTimerOK_cleanup_jms(kovqvEvent /*event*/, void* closure) {
  static_cast<MConsumer*>(closure)->setTimerOK(1);
}
