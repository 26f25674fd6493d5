// Runs the notifications of one event source. A listener may destroy the source while
// it is being notified: the source then only marks the notifier, and the running
// notification stops after that listener and frees the notifier as it ends (the
// outermost one, when a listener notified the same source again).
//
// Every running walk keeps the position of its next listener here, so a listener that
// removes itself or another one moves the walks with the list instead of leaving them
// on a freed element.
#ifndef APP_MEVENTSOURCENOTIFIER_H
#define APP_MEVENTSOURCENOTIFIER_H

#include "KovUtil/MList.h"

#include <vector>

class MEvent;
class MEventListener;
class MEventSource;

class MEventSourceNotifier {
 public:
  MEventSourceNotifier() : m_bDestroyed(false), m_uiDepth(0) {}

  // Calls each listener of `listeners` in order with `event`. True when the walk ended
  // or stopped because the source was destroyed. A listener's MException is raised
  // again as a copy, anything else passes unchanged; the later listeners are skipped.
  bool notify(MEventSource* source, MList<MEventListener*>* listeners, const MEvent& event);
  // Frees the notifier now, or at the end of the running notification.
  void destroy();
  bool isNotifying() const { return m_uiDepth > 0; }
  // The listener at `index` has just left the list.
  void listenerRemoved(unsigned int index);

 private:
  ~MEventSourceNotifier() {}
  MEventSourceNotifier(const MEventSourceNotifier&) = delete;
  MEventSourceNotifier& operator=(const MEventSourceNotifier&) = delete;
  // Ends one notification level; true when the notifier freed itself.
  bool leave();

  bool m_bDestroyed;
  unsigned int m_uiDepth;              // running notifications (nested ones included)
  std::vector<unsigned int*> m_walks;  // the next position of each running walk
};

#endif
