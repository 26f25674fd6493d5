/*
 * Polls the consumers of a session's subscribers and hands a received message to its consumer on
 * the polling thread. Both processEvent variants pick a message under m_DispatchMutex and call
 * dispatchJmsEvent once the lock is released. The dispatch holds a count in m_ConsumerRefMap while
 * the message is processed, and adoptLibrarySession parks the library session of a deleted
 * consumer in the same map until its counts are gone. Reply inboxes bypass the counting; flags on
 * their consumer carry their state instead, and skipReplyInbox reads them during a timed pass.
 */
#include "jms/MJmsSessionImpl.h"

#include <pthread.h>

#include <ctime>
#include <memory>

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "app/MApp.h"
#include "app/MAppProperties.h"
#include "app/MComponentRegistry.h"
#include "jms/MJmsConnection.h"
#include "jms/MJmsConsumer.h"
#include "message/MMessageRaise.h"
#include "transport/MEndpointSpec.h"
#include "transport/MSubscriber.h"

const char* const MJmsSessionImpl::s_pcClassName = "MJmsSessionImpl";

namespace {

// Bounds how long the pass without a limit stays with one silent subscriber before it moves on and
// looks again whether any are left: with four silent subscribers, a round takes about 200 ms.
const unsigned long kWaitingPassReceiveMs = 50;

MJmsConsumer* jmsConsumerOf(const MSubscriber* subscriber) {
  return subscriber != nullptr ? MJmsConsumer::downCast(subscriber->getConsumer()) : nullptr;
}

bool isReplyInbox(const MJmsConsumer* consumer) {
  return consumer != nullptr && consumer->getClassID() == MJmsConsumer::REPLY_INBOX_CLASS_ID;
}

}  // namespace

MJmsSessionImpl::MJmsSessionImpl(MApp* app, const MBasicString& name, const MJmsConnectionSpec& spec)
    : MSessionImpl(name, 0), m_ConnectionSpec(spec), m_JmsConnection(nullptr), m_RefCountMutex(nullptr), m_App(app) {
  // The properties are read into the session's own copy of the spec before the connection is
  // taken, so a bad number raises while there is no reference to give back.
  const MAppProperties* properties = app != nullptr ? app->getAppProperties() : nullptr;
  MBasicString value;
  if (properties != nullptr && properties->get(MAppProperties::JMSRECONNECTCOUNT, value)) {
    m_ConnectionSpec.reconnectCount = static_cast<std::uint32_t>(MStrUtil::string2int(value, 0));
  }
  if (properties != nullptr && properties->get(MAppProperties::JMSRECONNECTDELAY, value)) {
    m_ConnectionSpec.reconnectDelay = static_cast<std::uint32_t>(MStrUtil::string2int(value, 0));
  }
  m_JmsConnection = MJmsConnection::createConnection(m_ConnectionSpec);
  try {
    m_pSubscribers = MHeapNew<MSubscriberSyncVector>();
    m_RefCountMutex = MHeapNew<MMutex>();
  } catch (...) {
    // The destructor does not run for a constructor that throws, so the subscriber list and the
    // connection reference are given back here. The mutex is the last allocation, so it never
    // needs releasing on this path.
    delete m_pSubscribers;
    m_pSubscribers = nullptr;
    MJmsConnection::destroyConnection(m_ConnectionSpec);
    throw;
  }
}

MJmsSessionImpl::~MJmsSessionImpl() {
  delete m_pSubscribers;
  m_pSubscribers = nullptr;
  delete m_RefCountMutex;
  // Parked library sessions must be closed while the connection they were made on is still held,
  // hence before destroyConnection below.
  for (auto& entry : m_ConsumerRefMap) {
    if (entry.second.orphanedSession != nullptr) MJms_LibMgr::s_kovdlxSession_Close(entry.second.orphanedSession);
  }
  m_ConsumerRefMap.clear();
  if (m_JmsConnection != nullptr) MJmsConnection::destroyConnection(m_ConnectionSpec);
  m_JmsConnection = nullptr;
}

void MJmsSessionImpl::nextEvent() { processEvent(); }

bool MJmsSessionImpl::nextEvent(unsigned long limitMs) {
  const int n = m_pSubscribers->size();
  if (n == 0) return false;
  // Split in single precision, as the wait has always been split.
  unsigned long share = static_cast<unsigned long>(static_cast<float>(limitMs) / static_cast<float>(n));
  // A limit of 100 ms over 3 subscribers gives each 33 ms; 2 ms over 5 would truncate to 0 and is
  // raised to 1, so the pass may then last longer than the limit. A limit of 0 stays 0.
  if (limitMs != 0 && share == 0) share = 1;
  return processEvent(share);
}

// Runs under m_DispatchMutex, from the timed pass. After a true result the caller must not touch
// the subscriber again, since it may have been deleted here. False means that the pass may receive
// from it.
bool MJmsSessionImpl::skipReplyInbox(MSubscriber* subscriber) {
  MJmsConsumer* consumer = jmsConsumerOf(subscriber);
  if (!isReplyInbox(consumer)) return false;
  const unsigned long self = static_cast<unsigned long>(pthread_self());
  if (consumer->getMsgReceived() == 1 && consumer->getTimerOK() == 1) {
    // Only the thread that received the reply may delete its inbox.
    if (consumer->getThreadId() == self) delete subscriber;
    return true;
  }
  if (consumer->getInboxTimeOut() == 1) {
    const unsigned long now = static_cast<unsigned long>(std::time(nullptr));
    // The time-out is in milliseconds and the elapsed time in seconds, so the inbox lingers for
    // four times its time-out, counted from its expiry: 5000 gives 20 seconds, while 500 is first
    // raised to 1000 and gives 4.
    double limit = static_cast<double>(subscriber->getEndpointSpec()->getTimeout());
    if (limit < 1000.0) limit = 1000.0;
    // dispatchJmsEvent sets this flag when it drops a late reply; the awaited message has then
    // come and gone, so there is no reason to linger.
    if (consumer->getSessOK() == 1) {
      delete subscriber;
      return true;
    }
    const std::uint32_t elapsed =
        static_cast<std::uint32_t>(now) - static_cast<std::uint32_t>(consumer->getInboxTimeOutTime());
    if (elapsed >= limit * 4.0 / 1000.0) {
      delete subscriber;
      return true;
    }
  }
  // An inbox whose message is taken but perhaps still being processed is passed over, so that no
  // second receive starts on it.
  return consumer->getDispatched() == 1;
}

bool MJmsSessionImpl::processEvent(unsigned long waitMs) {
  if (m_pSubscribers->size() == 0) return false;
  MSubscriber* receiver = nullptr;
  __kovdlxMsg* message = nullptr;
  {
    MScopedLockGuard pass(m_DispatchMutex);
    const int n = m_pSubscribers->size();
    // The number of visits is fixed at the start, so one pass ends even if subscribers join. The
    // size is tested again at each step because skipReplyInbox may have deleted the last one.
    for (int visit = 0; visit < n && m_pSubscribers->size() > 0; ++visit) {
      MSubscriber* subscriber = m_pSubscribers->getNext();
      if (subscriber == nullptr || skipReplyInbox(subscriber)) continue;
      MJmsConsumer* consumer = jmsConsumerOf(subscriber);
      if (consumer == nullptr) continue;
      message = consumer->receive(waitMs);
      if (message != nullptr) {
        if (isReplyInbox(consumer)) {
          // Set before the lock is released: a pass on another thread then sees the inbox as
          // dispatched, and skipReplyInbox can tell which thread may delete it.
          consumer->setThreadId(static_cast<unsigned long>(pthread_self()));
          consumer->setDispatched(1);
        }
        receiver = subscriber;
        break;
      }
    }
  }
  if (message == nullptr) return false;
  // Called outside the lock, so other threads can poll while a listener runs, and a listener can
  // itself ask for the next event.
  dispatchJmsEvent(receiver, message);
  return true;
}

bool MJmsSessionImpl::processEvent() {
  if (m_pSubscribers->size() == 0) return false;
  MSubscriber* receiver = nullptr;
  __kovdlxMsg* message = nullptr;
  {
    MScopedLockGuard pass(m_DispatchMutex);
    while (message == nullptr) {
      // Subscribers may leave while the pass waits; with none left nothing can come.
      if (m_pSubscribers->size() == 0) return false;
      MSubscriber* subscriber = m_pSubscribers->getNext();
      MJmsConsumer* consumer = jmsConsumerOf(subscriber);
      if (consumer == nullptr) continue;
      message = consumer->receive(kWaitingPassReceiveMs);
      if (message != nullptr) receiver = subscriber;
    }
  }
  dispatchJmsEvent(receiver, message);
  return true;
}

void MJmsSessionImpl::dispatchJmsEvent(MSubscriber* subscriber, __kovdlxMsg* message) {
  // A copy, because the listener may delete the subscriber while the release at the end still
  // needs its name. It is declared before the release object and so outlives it.
  const MBasicString name = subscriber->getName();
  MJmsConsumer* consumer = jmsConsumerOf(subscriber);
  const bool inbox = isReplyInbox(consumer);
  // testandset lets only one party claim an inbox; when the claim fails the message has no taker
  // and must be destroyed here.
  if (consumer == nullptr || (inbox && !consumer->testandset())) {
    // A late reply to an inbox whose reply or time-out was already handled: dropped.
    if (consumer != nullptr) consumer->setSessOK(1);
    MJms_LibMgr::s_kovdlxMsg_Destroy(message);
    return;
  }
  __kovdlxMsgConsumer* const received = consumer->getJmsConsumer();
  increaseJmsConsumerRefCount(received, name);
  // The count taken for the dispatch is dropped also when processing raises, or the
  // library consumer of a deleted subscriber would stay open for good; it is the count
  // of the library consumer the message came from, whatever the listener does.
  struct Release {
    MJmsSessionImpl* session;
    __kovdlxMsgConsumer* consumer;
    const MBasicString& name;
    ~Release() { session->decreaseJmsConsumerRefCount(consumer, name); }
  } release{this, received, name};
  // The shared life record outlives a consumer deleted by its listener, so the lock in it and the
  // alive flag can still be used afterwards. The lock makes threads take turns on one consumer,
  // and being recursive it admits a nested dispatch on the same thread. On leaving, it is released
  // before the count is dropped.
  const std::shared_ptr<MJmsConsumerLife> life = consumer->getLife();
  std::lock_guard<std::recursive_mutex> turn(life->dispatch);
  consumer->processDataEvent(message, 1);
  // A listener may have deleted the subscriber, and the consumer with it.
  if (inbox && life->alive) consumer->setMsgReceived(1);
}

// Decided by looking the name up in the registry each time. A name that is not found there is
// treated as counted, so a release after an inbox was deleted goes on to the map, where it finds
// no entry and does nothing.
bool MJmsSessionImpl::isUncounted(const MBasicString& subscriberName) const {
  MComponentRegistry* registry = m_App != nullptr ? m_App->getComponentRegistry() : nullptr;
  MComponent* component = registry != nullptr ? registry->getComponentByName(subscriberName) : nullptr;
  return isReplyInbox(jmsConsumerOf(MSubscriber::downCast(component)));
}

void MJmsSessionImpl::increaseJmsConsumerRefCount(__kovdlxMsgConsumer* consumer, const MBasicString& subscriberName) {
  MScopedLockGuard guard(*m_RefCountMutex);
  if (isUncounted(subscriberName)) return;
  // Creates the entry on first use. Activation brings a library consumer to 1 and a dispatch to 2;
  // if the listener deletes the subscriber the count falls to 1, and the end of the dispatch takes
  // it to 0 and closes it.
  ConsumerRefPair& entry = m_ConsumerRefMap[subscriberName.c_str()];
  for (auto& counted : entry.consumers) {
    if (counted.first == consumer) {
      ++counted.second;
      return;
    }
  }
  entry.consumers.emplace_back(consumer, 1);
}

void MJmsSessionImpl::decreaseJmsConsumerRefCount(__kovdlxMsgConsumer* consumer, const MBasicString& subscriberName) {
  MScopedLockGuard guard(*m_RefCountMutex);
  if (isUncounted(subscriberName)) return;
  auto found = m_ConsumerRefMap.find(subscriberName.c_str());
  if (found == m_ConsumerRefMap.end()) return;
  auto& consumers = found->second.consumers;
  for (auto it = consumers.begin(); it != consumers.end(); ++it) {
    if (it->first != consumer) continue;
    if (--it->second > 0) return;
    // The library consumer is closed before the parked session it may belong to. That session
    // waits until the whole list is empty, as it does not record which of the consumers depends on
    // it.
    if (consumer != nullptr) MJms_LibMgr::s_kovdlxMsgConsumer_Close(consumer);
    consumers.erase(it);
    break;
  }
  if (!consumers.empty()) return;
  if (found->second.orphanedSession != nullptr) MJms_LibMgr::s_kovdlxSession_Close(found->second.orphanedSession);
  m_ConsumerRefMap.erase(found);
}

// A snapshot that takes no counts itself: the pointers stay open only as long as counts held
// elsewhere keep them so.
std::vector<__kovdlxMsgConsumer*> MJmsSessionImpl::countedJmsConsumers(const MBasicString& subscriberName) const {
  MScopedLockGuard guard(*m_RefCountMutex);
  std::vector<__kovdlxMsgConsumer*> out;
  auto found = m_ConsumerRefMap.find(subscriberName.c_str());
  if (found == m_ConsumerRefMap.end()) return out;
  for (const auto& counted : found->second.consumers) out.push_back(counted.first);
  return out;
}

bool MJmsSessionImpl::adoptLibrarySession(const MBasicString& subscriberName, __kovdlxSession* session) {
  MScopedLockGuard guard(*m_RefCountMutex);
  auto found = m_ConsumerRefMap.find(subscriberName.c_str());
  // An entry has room for one parked session, so a second one is refused as well and stays with
  // the caller.
  if (found == m_ConsumerRefMap.end() || found->second.orphanedSession != nullptr) return false;
  found->second.orphanedSession = session;
  return true;
}

__kovdlxSession* MJmsSessionImpl::createSession(kovdlxAcknowledgeMode mode) {
  __kovdlxSession* session = nullptr;
  __kovdlxConnection* connection = m_JmsConnection->getJmsConnection();
  // Any type other than 1 takes the topic call; MJmsSession lets only 1 and 2 through.
  const kovdlx_status status =
      m_ConnectionSpec.connFactoryType == 1
          ? MJms_LibMgr::s_kovdlxQueueConnection_CreateQueueSession(connection, &session, KOVDLX_FALSE, mode)
          : MJms_LibMgr::s_kovdlxTopicConnection_CreateTopicSession(connection, &session, KOVDLX_FALSE, mode);
  if (status != KOVDLX_OK) {
    M_THROW_JMS_AFTER(MBasicString("Failed to create JMS session on ") + getSessionName() + " : ", status);
  }
  return session;
}
