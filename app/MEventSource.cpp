/*
 * Keeps an ordered list of listener pointers and leaves delivery to a separately allocated
 * notifier. Adding and removing lock the notifier's mutex, change the list and report the changed
 * index under that same lock, so running walks shift together with the list. Delivery just passes
 * the list on, and the notifier does its own locking.
 */
#include "app/MEventSource.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "app/MEventSourceNotifier.h"

const char* const MEventSource::s_pcClassName = "MEventSource";

MEventSource::MEventSource(MApp* app, const MBasicString& name)
    : MComponent(app, name), m_pListeners(nullptr), m_pNotifier(nullptr) {
  createParts();
}

MEventSource::MEventSource(MComponentRegistry* registry, const MBasicString& name)
    : MComponent(registry, name), m_pListeners(nullptr), m_pNotifier(nullptr) {
  createParts();
}

void MEventSource::createParts() {
  m_pListeners = MHeapNew<MList<MEventListener*>>();
  // The destructor does not run for a constructor that throws, so the list must be freed here.
  try {
    m_pNotifier = MHeapNew<MEventSourceNotifier>();
  } catch (...) {
    delete m_pListeners;
    throw;
  }
}

MEventSource::~MEventSource() {
  // The notifier first: a walk on another thread then no longer reads the list.
  m_pNotifier->destroy();
  delete m_pListeners;
  m_pListeners = nullptr;
}

bool MEventSource::addListener(MEventListener* listener) { return addListenerBefore(listener, nullptr); }

bool MEventSource::addListenerBefore(MEventListener* listener, MEventListener* before) {
  if (listener == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "Event Listener");
  std::lock_guard<std::mutex> hold(m_pNotifier->listMutex());
  unsigned int at = m_pListeners->size();
  unsigned int index = 0;
  // The scan goes on after `before` is found, because a duplicate may stand later. With [A, B, C]
  // and `before` = B, `at` drops from 3 to 1.
  for (MEventListener* present : *m_pListeners) {
    if (present == listener) return false;
    if (present == before && at == m_pListeners->size()) at = index;
    ++index;
  }
  m_pListeners->insert(at, listener);
  m_pNotifier->listenerInserted(at);
  return true;
}

bool MEventSource::removeListener(MEventListener* listener) {
  if (listener == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "Event listener");
  std::lock_guard<std::mutex> hold(m_pNotifier->listMutex());
  unsigned int index = 0;
  for (MEventListener* present : *m_pListeners) {
    if (present == listener) {
      m_pListeners->remove(index);
      m_pNotifier->listenerRemoved(index);
      // Leaving at once keeps the loop from iterating over the list it has just changed.
      break;
    }
    ++index;
  }
  return true;
}

bool MEventSource::notify(const MEvent& event) { return m_pNotifier->notify(this, m_pListeners, event); }
