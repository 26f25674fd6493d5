// Runs the notifications of one event source. A listener may destroy the source while
// it is being notified: the source then only marks the notifier, and the running
// notification stops after that listener and frees the notifier as it ends (the
// outermost one, when a listener notified the same source again).
//
// Every running walk keeps the position of its next listener here, so a listener that
// removes itself or another one moves the walks with the list instead of leaving them
// on a freed element.
//
// Dispatcher threads may notify one source at once: the walks' bookkeeping and the
// source's listener list are read and changed under the notifier's mutex, which no
// listener call holds. The interleavings this closes:
// - two walks starting or ending at once (a timer fired by the main loop and by a
//   dispatcher thread): unguarded, the list of positions loses one, and that walk
//   then erases a position that is not there;
// - a listener removed on one thread while walks run on others: the removal moves every
//   walk's position in the same locked step that changes the list;
// - the source deleted on one thread while walks run on others: destroy() marks the
//   notifier under the mutex before the source frees its list, and each walk looks at
//   that mark under the mutex before it reads the list again; the walk that leaves
//   last frees the notifier.
// Keeping the source itself alive until a walk starts is its owner's part: a source
// deleted before the walk has counted itself frees the notifier at once (the timer's
// drain waits for its firings for this).
#ifndef APP_MEVENTSOURCENOTIFIER_H
#define APP_MEVENTSOURCENOTIFIER_H

#include "KovUtil/MList.h"

#include <mutex>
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
  bool isNotifying() const {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_uiDepth > 0;
  }
  // Guards the source's listener list; taken by the source to change it.
  std::mutex& listMutex() { return m_mutex; }
  // The listener at `index` has just left the list. Under listMutex().
  void listenerRemoved(unsigned int index);
  // A listener has just been put in the list at `index`. Under listMutex().
  void listenerInserted(unsigned int index);

 private:
  ~MEventSourceNotifier() {}
  MEventSourceNotifier(const MEventSourceNotifier&) = delete;
  MEventSourceNotifier& operator=(const MEventSourceNotifier&) = delete;
  // Ends the walk of `next`; true when the notifier freed itself.
  bool leave(unsigned int* next);

  mutable std::mutex m_mutex;
  bool m_bDestroyed;
  unsigned int m_uiDepth;              // running notifications (nested ones included)
  std::vector<unsigned int*> m_walks;  // the next position of each running walk
};

#endif
