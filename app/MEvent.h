// Events and listeners. An event is owned by the code that raises it and lent to each
// listener for one onEvent call; a listener that keeps one keeps a clone.
#ifndef APP_MEVENT_H
#define APP_MEVENT_H

#include "KovUtil/MBasicString.h"

class MEventSource;

class MEvent {
 public:
  static const char* const s_pcClassName;  // "MEvent"

  explicit MEvent(MEventSource* source) : m_pSource(source) {}
  virtual ~MEvent() { m_pSource = nullptr; }
  virtual MBasicString getType() const = 0;
  virtual MEventSource* getSource() const { return m_pSource; }
  // A new event of the same class owned by the caller; null for this base.
  virtual MEvent* clone() const { return nullptr; }
  virtual const char* getClassName() const { return s_pcClassName; }
  virtual bool instanceOf(const char* name) const { return name == s_pcClassName; }

  static MEvent* downCast(MEvent* event) {
    return event != nullptr && event->instanceOf(s_pcClassName) ? event : nullptr;
  }
  static const MEvent* downCast(const MEvent* event) {
    return event != nullptr && event->instanceOf(s_pcClassName) ? event : nullptr;
  }

 protected:
  MEvent(const MEvent&) = default;

 private:
  MEvent& operator=(const MEvent&) = delete;
  MEventSource* m_pSource;  // not owned
};

class MEventListener {
 public:
  static const char* const s_pcClassName;  // "MEventListener"

  MEventListener() {}
  virtual ~MEventListener() {}
  virtual void onEvent(const MEvent& event) = 0;
  virtual const char* getClassName() const { return s_pcClassName; }
  virtual const char* getType() const { return s_pcClassName; }
  virtual bool instanceOf(const char* name) const { return name == s_pcClassName; }
};

// Declares an event class without fields of its own: its type and class name are its
// class name, and its downCast accepts it and its subclasses.
#define M_DECLARE_SIMPLE_EVENT(Name)                                                       \
  class Name : public MEvent {                                                             \
   public:                                                                                 \
    static const char* const s_pcClassName;                                                \
    explicit Name(MEventSource* source) : MEvent(source) {}                                \
    MBasicString getType() const override { return s_pcClassName; }                       \
    MEvent* clone() const override { return new Name(*this); }                             \
    const char* getClassName() const override { return s_pcClassName; }                    \
    bool instanceOf(const char* name) const override {                                     \
      return name == s_pcClassName || MEvent::instanceOf(name);                            \
    }                                                                                      \
    static Name* downCast(MEvent* event) {                                                 \
      return event != nullptr && event->instanceOf(s_pcClassName) ? static_cast<Name*>(event) : nullptr; \
    }                                                                                      \
    static const Name* downCast(const MEvent* event) {                                     \
      return event != nullptr && event->instanceOf(s_pcClassName) ? static_cast<const Name*>(event) : nullptr; \
    }                                                                                      \
                                                                                           \
   protected:                                                                              \
    Name(const Name&) = default;                                                           \
  }

// A timer fired (the timer reuses one event for every firing).
M_DECLARE_SIMPLE_EVENT(MTimerEvent);
// A consumer's listen time-out passed without a message.
M_DECLARE_SIMPLE_EVENT(MTimeoutEvent);

#undef M_DECLARE_SIMPLE_EVENT

// A watched file descriptor became ready; the watch sets the descriptor before each
// notification.
class MIOEvent : public MEvent {
 public:
  static const char* const s_pcClassName;  // "MIOEvent"

  explicit MIOEvent(MEventSource* source) : MEvent(source), m_iDescriptor(-1) {}
  MBasicString getType() const override { return s_pcClassName; }
  MEvent* clone() const override { return new MIOEvent(*this); }
  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MEvent::instanceOf(name); }
  void setDescriptor(int descriptor) { m_iDescriptor = descriptor; }
  int getDescriptor() const { return m_iDescriptor; }

  static MIOEvent* downCast(MEvent* event) {
    return event != nullptr && event->instanceOf(s_pcClassName) ? static_cast<MIOEvent*>(event) : nullptr;
  }
  static const MIOEvent* downCast(const MEvent* event) {
    return event != nullptr && event->instanceOf(s_pcClassName) ? static_cast<const MIOEvent*>(event) : nullptr;
  }

 protected:
  MIOEvent(const MIOEvent&) = default;

 private:
  int m_iDescriptor;
};

#endif
