/*
 * Derives the trace role of an advisory by cutting its subject at the dots and matching single
 * components against the severity words.
 */
#include "trace/MAdvisoryEvent.h"

const char* const MAdvisoryEvent::s_pcClassName = "MAdvisoryEvent";

namespace {

// The component of a "."-separated subject at `index` (from 0); empty when the subject
// has too few ".".
MBasicString componentAt(const MBasicString& subject, unsigned int index) {
  // For "_SDK.WARN.USER.disk" and index 1 the first dot is at 4, so start becomes 5; the next dot
  // is at 9, which leaves 4 characters, "WARN".
  unsigned int start = 0;
  for (unsigned int i = 0; i < index; ++i) {
    const unsigned int dot = subject.find('.', start);
    if (dot == MBasicString::npos) return MBasicString();
    start = dot + 1;
  }
  const unsigned int end = subject.find('.', start);
  return subject.substr(start, end == MBasicString::npos ? MBasicString::npos : end - start);
}

}  // namespace

MAdvisoryEvent::MAdvisoryEvent(MEventSource* source, MTree* tree, const MBasicString& subject, __kovqvMsg* message,
                               unsigned int listenerId)
    : MQvDataEvent(source, tree, subject, message, listenerId) {}

MBasicString MAdvisoryEvent::getRoleName() const {
  const MBasicString& subject = getDestinationName();
  // "_SDK.INFO.USER.ERROR" gives "errorRole" from its name, while "_SDK.WARN.USER.disk" falls back
  // to its class and gives "warnRole".
  const MBasicString byName = check_Role(componentAt(subject, 3));
  return byName.empty() ? check_Role(componentAt(subject, 1)) : byName;
}

MBasicString MAdvisoryEvent::check_Role(const MBasicString& word) const {
  if (word == "ERROR") return "errorRole";
  if (word == "DEBUG") return "debugRole";
  if (word == "WARN") return "warnRole";
  if (word == "INFO") return "infoRole";
  return MBasicString();
}
