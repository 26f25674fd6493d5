// A component that delivers events to an ordered list of listeners, synchronously, on
// the thread that raises the event. Listeners are not owned. Several threads may notify
// a source and change its listeners at once (its notifier guards the list); a listener
// removed on another thread may still be in a call a running walk had begun.
#ifndef APP_MEVENTSOURCE_H
#define APP_MEVENTSOURCE_H

#include "KovUtil/MList.h"
#include "app/MComponent.h"

class MEvent;
class MEventListener;
class MEventSourceNotifier;

class MEventSource : public MComponent {
 public:
  static const char* const s_pcClassName;  // "MEventSource"

  MEventSource(MApp* app, const MBasicString& name);
  MEventSource(MComponentRegistry* registry, const MBasicString& name);
  // May run inside one of its own listeners: the running notification then stops after
  // that listener.
  ~MEventSource() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MComponent::instanceOf(name); }
  // False when the listener is already in the list.
  virtual bool addListener(MEventListener* listener);
  // True also when the listener was not in the list.
  virtual bool removeListener(MEventListener* listener);
  virtual bool notify(const MEvent& event);

  static MEventSource* downCast(MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName) ? static_cast<MEventSource*>(component)
                                                                         : nullptr;
  }
  static const MEventSource* downCast(const MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName)
               ? static_cast<const MEventSource*>(component)
               : nullptr;
  }

 protected:
  // Adds the listener just ahead of `before` (at the end when `before` is null or not
  // in the list), in one step: a notification running on another thread meanwhile
  // keeps its place, so it neither calls a listener twice nor skips one it had not
  // reached. False when the listener is already in the list.
  bool addListenerBefore(MEventListener* listener, MEventListener* before);

 private:
  void createParts();

  MList<MEventListener*>* m_pListeners;  // owned; not the listeners
  MEventSourceNotifier* m_pNotifier;     // owned; freed late when destroyed while notifying
};

#endif
