#include "app/MTimer.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "app/MApp.h"
#include "message/MMessageRaise.h"
#include "transport/MBusCallback.h"
#include "transport/MQvSession.h"

#include <string>

const char* const MTimer::s_pcClassName = "MTimer";

void MKovqvTimerCb(kovqvEvent /*event*/, kovqvMsg* /*message*/, void* closure) {
  MTimer* timer = static_cast<MTimer*>(closure);
  // Every firing counts itself in the drain. A one-shot firing destroys its bus timer
  // before its listeners run, which would leave a deletion on another thread nothing to
  // wait on; and a deletion inside one firing cannot wait on the bus timer's destroy,
  // which waits for that firing too, while another dispatcher may still be delivering
  // a firing before it. Uncounted, either would free the timer, its event and its
  // notifier under the running walk.
  const MEventDrain::Scope scope(timer, &timer->m_drain);
  MRunListeners([timer] { timer->processTimerEvent(); });
}

namespace {
// The queue of the bus session registered under `name`.
unsigned int sessionQueue(MApp* app, const MBasicString& name) {
  const MQvSession* session = MQvSession::downCast(app != nullptr ? app->getComponentByName(name) : nullptr);
  if (session == nullptr) M_THROW(M_ERR_USAGE_NOT_A_SESSION, name);
  return session->getKovqvQueue();
}
}  // namespace

MTimer::MTimer(MApp* app, const MBasicString& name, const MBasicString& sessionName, unsigned int queue,
               unsigned long intervalMs, unsigned char repeating, unsigned char activate)
    : MEventSource(app, name),
      m_ulInterval(0),
      m_bRepeating(false),
      m_busTimer(0),
      m_queue(queue),
      m_pTimerEvent(nullptr),
      m_bActivateWithFirstListener(activate != 0),
      m_sessionName(sessionName) {
  setUp(intervalMs, repeating);
}

MTimer::MTimer(MApp* app, const MBasicString& name, unsigned long intervalMs, unsigned char repeating,
               unsigned char activate)
    : MTimer(app, name, MBasicString(), KOVQV_DEFAULT_QUEUE, intervalMs, repeating, activate) {}

// Past the delegation the timer is whole: a raise below runs its destructor.
MTimer::MTimer(MApp* app, const MBasicString& name, const MQvSession* session, unsigned long intervalMs,
               unsigned char repeating, unsigned char activate)
    : MTimer(app, name, MBasicString(), 0, intervalMs, repeating, activate) {
  if (session == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "pQvSession");
  m_queue = session->getKovqvQueue();
}

MTimer::MTimer(MApp* app, const MBasicString& name, const MBasicString& sessionName, unsigned long intervalMs,
               unsigned char repeating, unsigned char activate)
    : MTimer(app, name, sessionName, 0, intervalMs, repeating, activate) {
  m_queue = sessionQueue(app, sessionName);
}

void MTimer::setUp(unsigned long intervalMs, unsigned char repeating) {
  setClassID(21);
  if (intervalMs == 0) M_THROW(M_ERR_TIMER_BAD_INTERVAL, "");
  m_ulInterval = intervalMs;
  m_bRepeating = repeating != 0;
  m_pTimerEvent = new MTimerEvent(this);
}

MTimer::~MTimer() {
  // Whatever the layer answers, the timer and its event go with the component. A
  // one-shot firing that has ended its bus timer already is still waited for.
  destroyBusTimer(takeBusTimer());
  delete m_pTimerEvent;
}

unsigned int MTimer::takeBusTimer() {
  std::lock_guard<std::mutex> hold(m_busTimerMutex);
  const unsigned int taken = m_busTimer;
  m_busTimer = 0;
  return taken;
}

kovqv_status MTimer::destroyBusTimer(unsigned int busTimer) {
  // A firing a dispatcher on another thread took already still runs: the timer and its
  // event must outlive it.
  return m_drain.destroyAndAwait(busTimer, this, &busTimerEnded);
}

kovqv_status MTimer::endBusTimer(unsigned int busTimer) {
  // Inside a firing nothing is freed, so the other firings need not have ended: waiting
  // for them would make two firings that each end the timer wait for one another.
  if (MEventDrain::Scope::within(this)) return m_drain.destroyEvent(busTimer, this, &busTimerEnded);
  return destroyBusTimer(busTimer);
}

void MTimer::busTimerEnded(unsigned int /*event*/, void* closure) { static_cast<MTimer*>(closure)->m_drain.ended(); }

bool MTimer::addListener(MEventListener* listener) {
  const bool added = MEventSource::addListener(listener);
  if (m_bActivateWithFirstListener) activate();
  return added;
}

void MTimer::activate() {
  // Held while the bus timer is made: its first firing, on another thread, finds it.
  std::lock_guard<std::mutex> hold(m_busTimerMutex);
  if (m_busTimer != 0) return;
  const kovqv_status status = kovqvEvent_CreateTimer(&m_busTimer, m_queue, &MKovqvTimerCb,
                                                     static_cast<double>(m_ulInterval) / 1000.0, this);
  if (status != KOVQV_OK) {
    m_busTimer = 0;
    M_THROW_QV_AFTER(MBasicString("Failed to create timer ") + getName() + " : ", status);
  }
  m_bActivateWithFirstListener = false;
}

void MTimer::deactivate() {
  // None left when a one-shot firing took it first (or a deletion, which waits for
  // that firing): nothing to destroy or to wait for here.
  const unsigned int busTimer = takeBusTimer();
  if (busTimer == 0) return;
  const kovqv_status status = endBusTimer(busTimer);
  if (status != KOVQV_OK) {
    {
      std::lock_guard<std::mutex> hold(m_busTimerMutex);
      m_busTimer = busTimer;  // still active
    }
    M_THROW_QV_AFTER(MBasicString("Failed to destroy timer ") + getName() + " : ", status);
  }
  m_bActivateWithFirstListener = false;
}

void MTimer::setTimerInterval(unsigned long intervalMs) {
  if (intervalMs == 0) M_THROW(M_ERR_TIMER_BAD_INTERVAL, "");
  deactivate();
  // Firings still delivering the old event on other threads end first, also when this
  // runs inside a firing (or the timer was inactive already).
  m_drain.await();
  MTimerEvent* fresh = new MTimerEvent(this);
  delete m_pTimerEvent;
  m_pTimerEvent = fresh;
  m_bActivateWithFirstListener = true;
  m_ulInterval = intervalMs;
  activate();
}

void MTimer::processTimerEvent() {
  if (!m_bRepeating) deactivate();
  notify(*m_pTimerEvent);
}

MBasicString MTimer::getDescription() const {
  bool active;
  {
    std::lock_guard<std::mutex> hold(m_busTimerMutex);
    active = m_busTimer != 0;
  }
  return MBasicString("interval:") + std::to_string(m_ulInterval).c_str() +
         (m_bRepeating ? ", repeating" : ", non-repeating") + (active ? ", active" : ", inactive");
}
