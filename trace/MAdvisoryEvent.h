// The event that carries one received advisory to the advisory listeners: the tree, the
// subject as destination and the received bus message, as any bus data event does. The
// trace role of the advisory follows from its subject.
#ifndef TRACE_MADVISORYEVENT_H
#define TRACE_MADVISORYEVENT_H

#include "transport/MQvDataEvent.h"

class MAdvisoryEvent : public MQvDataEvent {
 public:
  static const char* const s_pcClassName;  // "MAdvisoryEvent"

  // Refers to the tree and the message; owns neither.
  MAdvisoryEvent(MEventSource* source, MTree* tree, const MBasicString& subject, __kovqvMsg* message,
                 unsigned int listenerId);

  MBasicString getType() const override { return s_pcClassName; }
  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MQvDataEvent::instanceOf(name); }

  // Of a subject "_SDK." + class + "." + category + "." + name: the role of the name
  // when the name is a severity word, else that of the class, else empty.
  MBasicString getRoleName() const;
  // "errorRole", "warnRole", "infoRole" or "debugRole" for "ERROR", "WARN", "INFO" or
  // "DEBUG" exactly; empty for any other word.
  MBasicString check_Role(const MBasicString& word) const;

  static MAdvisoryEvent* downCast(MDataEvent* event) {
    return event != nullptr && event->instanceOf(s_pcClassName) ? static_cast<MAdvisoryEvent*>(event) : nullptr;
  }
  static const MAdvisoryEvent* downCast(const MDataEvent* event) {
    return event != nullptr && event->instanceOf(s_pcClassName) ? static_cast<const MAdvisoryEvent*>(event)
                                                                : nullptr;
  }
};

#endif
