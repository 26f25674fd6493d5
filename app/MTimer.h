// A named event source that raises its one MTimerEvent at a fixed interval, or once. It
// rides on a bus timer on the bus library's default queue or on a bus session's queue,
// so it fires on whichever thread dispatches that queue. Active means a bus timer
// exists. A one-shot timer deactivates itself on the dispatching thread, so the bus
// timer changes hands under a lock; otherwise activate, deactivate, setTimerInterval
// and the destructor must not overlap. Deleting a timer or giving it a new interval
// waits for every firing still delivering on another thread, also from a listener in a
// firing of its own; deactivating it from such a listener waits for none. Two firings
// whose listeners both delete the timer do not wait for each other: that is two
// deletes of one object.
#ifndef APP_MTIMER_H
#define APP_MTIMER_H

#include "app/MEvent.h"
#include "app/MEventDrain.h"
#include "app/MEventSource.h"
#include "kovqvEvents.h"

#include <atomic>
#include <mutex>

class MQvSession;

class MTimer : public MEventSource {
 public:
  static const char* const s_pcClassName;  // "MTimer"

  // Inactive after construction; `activate` 1 starts it with the first addListener. An
  // interval of 0 raises M_ERR_TIMER_BAD_INTERVAL.
  MTimer(MApp* app, const MBasicString& name, unsigned long intervalMs, unsigned char repeating,
         unsigned char activate);
  // On the session's queue; a null session raises M_ERR_USAGE_NULL_PARAMETER.
  MTimer(MApp* app, const MBasicString& name, const MQvSession* session, unsigned long intervalMs,
         unsigned char repeating, unsigned char activate);
  // On the queue of the bus session registered under sessionName; M_ERR_USAGE_NOT_A_SESSION
  // when there is none.
  MTimer(MApp* app, const MBasicString& name, const MBasicString& sessionName, unsigned long intervalMs,
         unsigned char repeating, unsigned char activate);
  // Deactivates (a failure to destroy the bus timer is ignored) and deletes the event.
  ~MTimer() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MEventSource::instanceOf(name); }
  // "interval:5000, repeating, active", "interval:250, non-repeating, inactive".
  MBasicString getDescription() const override;
  MBasicString getSessionName() const override { return m_sessionName; }
  bool addListener(MEventListener* listener) override;
  // Creates the bus timer unless one exists; M_ERR_QV when it cannot.
  virtual void activate();
  // Destroys the bus timer if there is one; M_ERR_QV (and still active) when it cannot.
  virtual void deactivate();
  // A new interval and a new event object, once the firings delivering the old one on
  // other threads have ended; the timer is active afterwards.
  void setTimerInterval(unsigned long intervalMs);
  // One firing: a one-shot timer deactivates first, then the listeners run in order.
  void processTimerEvent();

  static MTimer* downCast(MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName) ? static_cast<MTimer*>(component) : nullptr;
  }
  static const MTimer* downCast(const MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName) ? static_cast<const MTimer*>(component)
                                                                        : nullptr;
  }

 private:
  MTimer(MApp* app, const MBasicString& name, const MBasicString& sessionName, unsigned int queue,
         unsigned long intervalMs, unsigned char repeating, unsigned char activate);
  void setUp(unsigned long intervalMs, unsigned char repeating);
  // Takes the bus timer (0: none) out of m_busTimer: of a one-shot firing ending it and
  // the owner deactivating or deleting the timer at once, one destroys it.
  unsigned int takeBusTimer();
  // Destroys `busTimer` (0: none), waiting for the firings running on other threads;
  // the layer's answer.
  kovqv_status destroyBusTimer(unsigned int busTimer);
  // destroyBusTimer(), but within a firing of this timer without waiting for the others.
  kovqv_status endBusTimer(unsigned int busTimer);
  static void busTimerEnded(unsigned int event, void* closure);
  friend void MKovqvTimerCb(kovqvEvent event, kovqvMsg* message, void* closure);

  unsigned long m_ulInterval;
  bool m_bRepeating;
  mutable std::mutex m_busTimerMutex;  // guards m_busTimer
  unsigned int m_busTimer;             // 0 while inactive
  unsigned int m_queue;
  MTimerEvent* m_pTimerEvent;  // owned
  std::atomic<bool> m_bActivateWithFirstListener;
  MBasicString m_sessionName;
  MEventDrain m_drain;
};

// The bus callback of every timer; the closure is the timer.
void MKovqvTimerCb(kovqvEvent event, kovqvMsg* message, void* closure);

#endif
