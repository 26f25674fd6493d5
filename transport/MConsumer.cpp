/*
 * Keeps what a receiving endpoint needs whatever its transport: it answers questions about
 * destination, time-out and mode from the specification, counts messages, and turns an expired
 * listen timer into an event for the subscriber's listeners. The timer callback enters
 * processTimeoutEvent, which first claims the timer handle under the counter lock, then destroys
 * it and notifies. Reply flags sit behind a separate lock, so reading them does not wait on
 * counting. Specification, session and subscriber are borrowed and must stay valid while the
 * consumer uses them.
 */
#include "transport/MConsumer.h"

#include <ctime>
#include <iostream>

#include "KovUtil/MException.h"
#include "KovUtil/MUtilities.h"
#include "app/MComponentRegistry.h"
#include "app/MEvent.h"
#include "transport/MEndpointSpec.h"
#include "transport/MSession.h"
#include "transport/MSubscriber.h"

const char* const MConsumer::s_pcClassName = "MConsumer";

// The specification is read in the initialiser list, so it must not be null. Whether this is an
// inbox listener is settled here from an empty destination name; a name written into the
// specification later does not change the mark.
MConsumer::MConsumer(MSubscriber* subscriber, MSession* session, MEndpointSpec* spec, unsigned char autoConfirm)
    : m_pCounterLock(nullptr),
      m_pEndpointSpec(spec),
      m_pSession(session),
      m_ucValidating(1),
      m_ucInboxListener(spec->getDestinationName().empty() ? 1 : 0),
      m_ucAutoConfirm(autoConfirm),
      m_iReceived(0),
      m_iInvalidReceived(0),
      m_pTransformPlugins(nullptr),
      m_timer(0),
      m_ucSuspended(0),
      m_ucInboxTimeOut(0),
      m_ulInboxTimeOutTime(0),
      m_ucSessOK(0),
      m_ucTimerOK(0),
      m_ucEvent(0),
      m_pSubscriber(subscriber) {
  m_pCounterLock = new MMutex();
  setClassID(CLASS_ID);
}

MConsumer::~MConsumer() { delete m_pCounterLock; }

MPerformanceMonitor* MConsumer::getPerfMon() const {
  MComponentRegistry* registry = m_pSubscriber != nullptr ? m_pSubscriber->getComponentRegistry() : nullptr;
  return registry != nullptr ? registry->getPerfMon() : nullptr;
}

MBasicString MConsumer::getDestinationName() const { return m_pEndpointSpec->getDestinationName(); }

unsigned long MConsumer::getTimeout() const { return m_pEndpointSpec->getTimeout(); }

MBasicString MConsumer::getSessionName() const { return m_pSession->getSessionName(); }

int MConsumer::getDeliveryMode() const { return m_pEndpointSpec->getDeliveryMode(); }

int MConsumer::getNumMessagesReceived() const {
  MScopedReadLockGuard guard(*m_pCounterLock);
  return m_iReceived.load();
}

// The registry's total and the own count rise under one hold of the counter lock. Without a
// subscriber or registry only the own count moves.
int MConsumer::incrementMessagesReceivedCount() {
  MScopedWriteLockGuard guard(*m_pCounterLock);
  if (m_pSubscriber != nullptr && m_pSubscriber->getComponentRegistry() != nullptr) {
    m_pSubscriber->getComponentRegistry()->incrementTotalNumMessagesReceived();
  }
  return ++m_iReceived;
}

int MConsumer::incrementOwnReceivedCount() {
  MScopedWriteLockGuard guard(*m_pCounterLock);
  return ++m_iReceived;
}

int MConsumer::incrementInvalidMessagesReceivedCount() {
  MScopedWriteLockGuard guard(*m_pCounterLock);
  return ++m_iInvalidReceived;
}

// The prefixes "non" and "in" join the words that follow: a validating, inactive consumer with 4
// received and 0 invalid messages ends in ", validating, #received:4, inactive, #invalid
// messages:0".
MBasicString MConsumer::getDescription(unsigned char active) const {
  MBasicString text("qos:");
  text += MUtilities::DeliveryModeToString(getDeliveryMode());
  text += ", subject:";
  text += getDestinationName();
  text += isValidating() ? ", " : ", non";
  text += "validating, #received:";
  text += MBasicString(std::to_string(m_iReceived.load()).c_str());
  text += active != 0 ? ", " : ", in";
  text += "active, #invalid messages:";
  text += MBasicString(std::to_string(m_iInvalidReceived.load()).c_str());
  return text;
}

// Reading and zeroing under one write lock gives the handle to a single caller; a later one gets 0
// and must destroy nothing.
kovqvEvent MConsumer::takeTimeoutTimer() {
  MScopedWriteLockGuard guard(*m_pCounterLock);
  const kovqvEvent timer = m_timer;
  m_timer = 0;
  return timer;
}

void MConsumer::processTimeoutEvent() {
  const kovqvEvent timer = takeTimeoutTimer();
  if (timer != 0) kovqvEvent_DestroyEx(timer, nullptr);
  // Comes after the destroy, so that the timer is released even when nobody is there to notify.
  if (m_pSubscriber == nullptr) return;
  MTimeoutEvent event(m_pSubscriber);
  m_pSubscriber->notify(event);
}

void MConsumer::eventEnded(unsigned int /*event*/, void* closure) { static_cast<MConsumer*>(closure)->eventDrain().ended(); }

unsigned char MConsumer::getInboxTimeOut() const { return readFlag(m_ucInboxTimeOut); }
void MConsumer::setInboxTimeOut(unsigned char value) { writeFlag(m_ucInboxTimeOut, value); }
unsigned long MConsumer::getInboxTimeOutTime() const { return readFlag(m_ulInboxTimeOutTime); }
void MConsumer::setInboxTimeOutTime(unsigned long seconds) { writeFlag(m_ulInboxTimeOutTime, seconds); }
unsigned char MConsumer::getSessOK() const { return readFlag(m_ucSessOK); }
void MConsumer::setSessOK(unsigned char value) { writeFlag(m_ucSessOK, value); }
unsigned char MConsumer::getTimerOK() const { return readFlag(m_ucTimerOK); }
void MConsumer::setTimerOK(unsigned char value) { writeFlag(m_ucTimerOK, value); }
unsigned char MConsumer::getEvent() const { return readFlag(m_ucEvent); }
void MConsumer::setEvent(unsigned char value) { writeFlag(m_ucEvent, value); }

// Test and set share one write lock; with getEvent followed by setEvent, two threads could both
// read 0 and both go on. Calling setEvent(0) would let a further caller win.
bool MConsumer::testandset() {
  MScopedWriteLockGuard guard(m_flagLock);
  if (m_ucEvent == 1) return false;
  m_ucEvent = 1;
  return true;
}

extern "C" void MKovqvListenerTimerCallback(kovqvEvent /*event*/, kovqvMsg* /*message*/, void* closure) {
  // The closure passes through void*, so it must have been registered as an MConsumer pointer for
  // this cast to be valid.
  MConsumer* consumer = static_cast<MConsumer*>(closure);
  // The time-out destroys its own timer: counted, so that a destroy on another thread
  // still waits for it.
  const MEventDrain::Scope scope(consumer->drainOwner(), &consumer->eventDrain());
  // The bus library's dispatch must not be unwound by an exception.
  try {
    // A virtual call: a reply inbox runs its own override, which first settles whether the reply
    // has already won.
    consumer->processTimeoutEvent();
  } catch (const MException& e) {
    std::cerr << "listen time-out listener failed: " << e.toString().c_str() << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "listen time-out listener failed: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "listen time-out listener failed" << std::endl;
  }
}
