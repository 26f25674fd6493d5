#include "app/MEventSourceNotifier.h"

#include "KovUtil/MException.h"
#include "app/MEvent.h"

#include <algorithm>

bool MEventSourceNotifier::leave(unsigned int* next) {
  bool last;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_walks.erase(std::find(m_walks.begin(), m_walks.end(), next));
    --m_uiDepth;
    last = m_bDestroyed && m_uiDepth == 0;
  }
  if (last) delete this;
  return last;
}

bool MEventSourceNotifier::notify(MEventSource* /*source*/, MList<MEventListener*>* listeners,
                                  const MEvent& event) {
  unsigned int next = 0;
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_walks.push_back(&next);  // first: when it cannot grow, no walk was counted
    ++m_uiDepth;
  }
  for (;;) {
    MEventListener* listener;
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      // Once the source is gone, its list is too: touch it no more.
      if (m_bDestroyed || listeners == nullptr || next >= listeners->size()) break;
      listener = (*listeners)[next];
      ++next;
    }
    try {
      listener->onEvent(event);
    } catch (const MException& error) {
      const MException copy(error);
      leave(&next);
      throw copy;
    } catch (...) {
      leave(&next);
      throw;
    }
  }
  leave(&next);
  return true;
}

void MEventSourceNotifier::listenerRemoved(unsigned int index) {
  for (unsigned int* next : m_walks) {
    if (index < *next) --*next;
  }
}

void MEventSourceNotifier::listenerInserted(unsigned int index) {
  // A walk that has passed the place keeps to the listener it was about to call.
  for (unsigned int* next : m_walks) {
    if (index < *next) ++*next;
  }
}

void MEventSourceNotifier::destroy() {
  {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_uiDepth > 0) {
      m_bDestroyed = true;
      return;
    }
  }
  delete this;
}
