#include "app/MEventSourceNotifier.h"

#include "KovUtil/MException.h"
#include "app/MEvent.h"

#include <algorithm>

bool MEventSourceNotifier::leave() {
  --m_uiDepth;
  if (m_bDestroyed && m_uiDepth == 0) {
    delete this;
    return true;
  }
  return false;
}

bool MEventSourceNotifier::notify(MEventSource* /*source*/, MList<MEventListener*>* listeners,
                                  const MEvent& event) {
  ++m_uiDepth;
  unsigned int next = 0;
  m_walks.push_back(&next);
  while (listeners != nullptr && next < listeners->size()) {
    MEventListener* listener = (*listeners)[next];
    ++next;
    try {
      listener->onEvent(event);
    } catch (const MException& error) {
      const MException copy(error);
      if (!m_bDestroyed) m_walks.erase(std::find(m_walks.begin(), m_walks.end(), &next));
      leave();
      throw copy;
    } catch (...) {
      if (!m_bDestroyed) m_walks.erase(std::find(m_walks.begin(), m_walks.end(), &next));
      leave();
      throw;
    }
    if (m_bDestroyed) {
      // The source and its list are gone: touch neither.
      leave();
      return true;
    }
  }
  m_walks.erase(std::find(m_walks.begin(), m_walks.end(), &next));
  leave();
  return true;
}

void MEventSourceNotifier::listenerRemoved(unsigned int index) {
  for (unsigned int* next : m_walks) {
    if (index < *next) --*next;
  }
}

void MEventSourceNotifier::destroy() {
  if (m_uiDepth > 0) {
    m_bDestroyed = true;
    return;
  }
  delete this;
}
