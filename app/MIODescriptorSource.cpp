/*
 * Turns readiness reports from the bus library into notifications of this source's listeners.
 * Construction picks the queue and then registers a bus I/O event whose closure is the source.
 * Each report comes in through the callback, which holds a drain scope while processIOEvent()
 * fills the one shared event and notifies. Destruction waits on that same drain before the event
 * is deleted.
 */
#include "app/MIODescriptorSource.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "app/MApp.h"
#include "message/MMessageRaise.h"
#include "transport/MBusCallback.h"
#include "transport/MQvSession.h"

#include <memory>

const char* const MIODescriptorSource::s_pcClassName = "MIODescriptorSource";

void MKovqvIODescriptorCallback(kovqvEvent /*event*/, kovqvMsg* /*message*/, void* closure) {
  MIODescriptorSource* source = static_cast<MIODescriptorSource*>(closure);
  const MEventDrain::Scope scope(source);
  MRunListeners([source] { source->processIOEvent(); });
}

MIODescriptorSource::MIODescriptorSource(MApp* app, const MBasicString& name, int descriptor, MIOEventType kind)
    : MEventSource(app, name),
      m_iDescriptor(descriptor),
      m_kind(kind),
      m_busEvent(0),
      m_pIOEvent(new MIOEvent(this)),
      m_queue(KOVQV_DEFAULT_QUEUE) {
  // The destructor will not run if this constructor throws, so the raw event pointer has to be
  // deleted here.
  try {
    createIOListener();
  } catch (...) {
    delete m_pIOEvent;
    throw;
  }
}

MIODescriptorSource::MIODescriptorSource(MApp* app, const MBasicString& name, const MBasicString& sessionName,
                                         int descriptor, MIOEventType kind)
    : MEventSource(app, name),
      m_iDescriptor(descriptor),
      m_kind(kind),
      m_busEvent(0),
      m_pIOEvent(new MIOEvent(this)),
      m_queue(0),
      m_sessionName(sessionName) {
  try {
    // A null app takes the same path as a name that is no session: the usage error below.
    const MQvSession* session = MQvSession::downCast(app != nullptr ? app->getComponentByName(sessionName) : nullptr);
    if (session == nullptr) M_THROW(M_ERR_USAGE_NOT_A_SESSION, sessionName);
    // Must be set before createIOListener(), which registers on m_queue.
    m_queue = session->getKovqvQueue();
    createIOListener();
  } catch (...) {
    delete m_pIOEvent;
    throw;
  }
}

MIODescriptorSource::~MIODescriptorSource() {
  // A readiness a dispatcher on another thread took already is still delivered: the
  // source and its event must outlive it.
  m_drain.destroyAndAwait(m_busEvent, this, &busEventEnded);
  m_busEvent = 0;
  delete m_pIOEvent;
}

// Handed to destroyAndAwait() with the source as closure, so the end of the bus event is reported
// to the drain the destructor waits on.
void MIODescriptorSource::busEventEnded(unsigned int /*event*/, void* closure) {
  static_cast<MIODescriptorSource*>(closure)->m_drain.ended();
}

void MIODescriptorSource::createIOListener() {
  const kovqv_status status = kovqvEvent_CreateIO(&m_busEvent, m_queue, &MKovqvIODescriptorCallback, m_iDescriptor,
                                                  static_cast<kovqvIOType>(m_kind), this);
  if (status != KOVQV_OK) {
    // Back to the value for "not created", whatever the failed call left there.
    m_busEvent = 0;
    M_THROW_QV(status);
  }
}

void MIODescriptorSource::processIOEvent() {
  m_pIOEvent->setDescriptor(m_iDescriptor);
  notify(*m_pIOEvent);
}
