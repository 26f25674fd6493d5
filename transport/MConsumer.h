// The transport-neutral half of every receiving side: counts, description, the listen
// time-out timer and the flags by which an RPC reply and its time-out decide which comes
// first and when the reply receiver may go. The bus and JMS consumers derive from it.
//
// Locks: the counter lock guards the counts' updates, and the registry's total is raised
// while it is held (counter lock, then the registry's). The counts are atomics so that the
// description may read them without a lock. The flag lock guards the five reply fields.
#ifndef TRANSPORT_MCONSUMER_H
#define TRANSPORT_MCONSUMER_H

#include <atomic>

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "KovUtil/MMutex.h"
#include "KovUtil/MObject.h"
#include "app/MEventDrain.h"
#include "kovqvEvents.h"

class MEndpointSpec;
class MPerformanceMonitor;
class MQvSession;
class MSession;
class MSubscriber;

// The bus library's timer callback for a consumer's listen time-out; the closure is the
// consumer. No exception leaves it: one raised by a listener is written to standard error.
extern "C" void MKovqvListenerTimerCallback(kovqvEvent event, kovqvMsg* message, void* closure);

class MConsumer : public MObject {
 public:
  static const char* const s_pcClassName;  // "MConsumer"
  static const unsigned int CLASS_ID = 137;

  ~MConsumer() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName; }
  virtual MBasicString getDestinationName() const;
  virtual void activate() = 0;
  virtual void deactivate() = 0;
  virtual void suspend() = 0;
  // Clears the auto-confirm mark; the bindings also switch their transport over.
  virtual void noAutoConfirm() { m_ucAutoConfirm = 0; }
  virtual unsigned long getTimeout() const;
  virtual MBasicString getSessionName() const;
  virtual MQvSession* getMQvSession() const { return nullptr; }
  virtual void validateMessage(unsigned char validating) { m_ucValidating = validating; }
  virtual bool isValidating() const { return m_ucValidating != 0; }
  virtual int getNumMessagesReceived() const;
  virtual void setTransformPlugin(MList<MBasicString>* plugins) { m_pTransformPlugins = plugins; }
  virtual MList<MBasicString>* getTransformPlugin() const { return m_pTransformPlugins; }
  // Counts in the subscriber's registry too; the new count.
  virtual int incrementMessagesReceivedCount();
  // Destroys the listen timer (so it fires once) and notifies the subscriber's listeners
  // of a time-out; a listener's MException passes.
  virtual void processTimeoutEvent();

  int getDeliveryMode() const;
  MSession* getSession() const { return m_pSession; }
  MSubscriber* getSubscriber() const { return m_pSubscriber; }
  // The subscriber's registry's performance monitor; null without one.
  MPerformanceMonitor* getPerfMon() const;
  MEndpointSpec* getEndpointSpec() const { return m_pEndpointSpec; }
  int incrementInvalidMessagesReceivedCount();
  int getNumInvalidMessagesReceived() const { return m_iInvalidReceived.load(); }
  // The bad-value data error for a delivery mode outside 1 to 3.
  MBasicString getDescription(unsigned char active) const;
  bool isInboxListener() const { return m_ucInboxListener != 0; }
  bool doesExplicitConfirmation() const { return m_ucAutoConfirm == 0; }
  kovqvEvent getTimeoutTimer() const { return m_timer; }
  void setTimeoutTimer(kovqvEvent timer) { m_timer = timer; }
  // The listen timer, cleared under the counter lock: the timer's callback and a
  // received message may race for it on different threads (JMS), and only one of
  // them may destroy it.
  kovqvEvent takeTimeoutTimer();
  // What the consumer's bus callbacks mark their thread with (see MEventDrain::Scope).
  const void* drainOwner() const { return this; }
  bool isSuspended() const { return m_ucSuspended != 0; }
  void setSuspended(unsigned char suspended) { m_ucSuspended = suspended; }

  unsigned char getInboxTimeOut() const;
  void setInboxTimeOut(unsigned char value);
  unsigned long getInboxTimeOutTime() const;
  void setInboxTimeOutTime(unsigned long seconds);
  unsigned char getSessOK() const;
  void setSessOK(unsigned char value);
  unsigned char getTimerOK() const;
  void setTimerOK(unsigned char value);
  unsigned char getEvent() const;
  void setEvent(unsigned char value);
  // True for the first caller only: the arbitration between a reply and its time-out.
  bool testandset();

  static MConsumer* downCast(MConsumer* consumer) {
    return consumer != nullptr && consumer->instanceOf(s_pcClassName) ? consumer : nullptr;
  }
  static const MConsumer* downCast(const MConsumer* consumer) {
    return consumer != nullptr && consumer->instanceOf(s_pcClassName) ? consumer : nullptr;
  }

 protected:
  MConsumer(MSubscriber* subscriber, MSession* session, MEndpointSpec* spec, unsigned char autoConfirm);
  // The received count alone, leaving the registry's total as it is; the new count.
  int incrementOwnReceivedCount();
  // Through which the derived consumers destroy their listeners and timers, keyed by
  // drainOwner(), so that a deactivation waits for their callbacks on other threads.
  MEventDrain& eventDrain() { return m_eventDrain; }
  // The completion for those destroys; the closure is the consumer.
  static void eventEnded(unsigned int event, void* closure);
  friend void ::MKovqvListenerTimerCallback(kovqvEvent event, kovqvMsg* message, void* closure);

  // Fields of the derived consumers that the flag lock guards too.
  template <class T>
  T readFlag(const T& field) const {
    MScopedReadLockGuard guard(m_flagLock);
    return field;
  }
  template <class T>
  void writeFlag(T& field, T value) {
    MScopedWriteLockGuard guard(m_flagLock);
    field = value;
  }

 private:
  MConsumer(const MConsumer&) = delete;
  MConsumer& operator=(const MConsumer&) = delete;

  MMutex* m_pCounterLock;          // owned
  MEndpointSpec* m_pEndpointSpec;  // not owned
  MSession* m_pSession;            // not owned
  unsigned char m_ucValidating;
  unsigned char m_ucInboxListener;
  unsigned char m_ucAutoConfirm;
  std::atomic<int> m_iReceived;
  std::atomic<int> m_iInvalidReceived;
  MList<MBasicString>* m_pTransformPlugins;  // not owned
  kovqvEvent m_timer;
  unsigned char m_ucSuspended;
  unsigned char m_ucInboxTimeOut;
  unsigned long m_ulInboxTimeOutTime;  // seconds since 1970
  unsigned char m_ucSessOK;
  unsigned char m_ucTimerOK;
  unsigned char m_ucEvent;
  mutable MMutex m_flagLock;
  MSubscriber* m_pSubscriber;  // not owned
  MEventDrain m_eventDrain;
};


#endif
