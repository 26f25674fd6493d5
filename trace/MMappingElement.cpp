/*
 * Hands one role's trace lines to the sinks in its table. Both trace overloads wrap the write in a
 * lambda and pass it to serve, which checks the enabled flag, walks the table and catches what a
 * sink throws as MException. Nothing here locks, and the table holds bare pointers, so a sink must
 * be removed before it is deleted.
 */
#include "trace/MMappingElement.h"

#include "KovUtil/MException.h"
#include "trace/MSink.h"
#include "trace/MTraceImpl.h"
#include "trace/MVrekSink.h"

#include <cstdio>

namespace {
const int kBuckets = 101;
}

void MTraceReportToStandardError(const MException& error) {
  fprintf(stderr, "%s\n", error.getDescription(1).c_str());
  fflush(stderr);
}

MMappingElement::MMappingElement(const MBasicString& role) : m_ucEnabled(1), m_role(role), m_sinks(kBuckets) {}

MMappingElement::MMappingElement(const MBasicString& role, const MSink& sink)
    : m_ucEnabled(1), m_role(role), m_sinks(kBuckets) {
  addMapping(sink);
}

MMappingElement::MMappingElement(const MBasicString& role, const SinkTable& sinks)
    : m_ucEnabled(1), m_role(role), m_sinks(sinks) {}

MMappingElement::MMappingElement(const MMappingElement& other)
    : m_ucEnabled(other.m_ucEnabled), m_role(other.m_role), m_sinks(other.m_sinks) {}

MMappingElement& MMappingElement::operator=(const MMappingElement& other) {
  if (&other != this) {
    m_role = other.m_role;
    m_sinks = other.m_sinks;
    m_ucEnabled = other.m_ucEnabled;
  }
  return *this;
}

MMappingElement::~MMappingElement() {}

bool MMappingElement::addMapping(const MSink& sink) {
  // The cast is needed because a sink's write is not const.
  m_sinks.put(sink.getSinkName(), const_cast<MSink*>(&sink), 1);
  return true;
}

bool MMappingElement::removeSink(const MBasicString& sinkName) {
  // True comes back even when no sink had this name.
  m_sinks.remove(sinkName);
  return true;
}

unsigned char MMappingElement::enableDisableType(unsigned char enabled) {
  m_ucEnabled = enabled;
  return m_ucEnabled;
}

template <class Write>
void MMappingElement::serve(Write write) {
  if (!m_ucEnabled) return;
  for (SinkTable::iterator it = m_sinks.begin(); it != m_sinks.end(); ++it) {
    // The try sits inside the loop: of sinks A, B and C, a throw from B still leaves C served. An
    // exception of another type ends the loop and reaches the caller.
    try {
      write(**it->second());
    } catch (const MException& error) {
      MTraceReportToStandardError(error);
    }
  }
}

// A micro-agent sink is given the role, which types its notification.
void MMappingElement::trace(const MBasicString& line, int /*unused*/) {
  serve([this, &line](MSink& sink) {
    // The cast comes first because MSink's own write takes no role.
    if (MVrekSink* agentSink = MVrekSink::downCast(&sink)) {
      agentSink->write(line, m_role);
    } else {
      sink.write(line);
    }
  });
}

void MMappingElement::trace(const MBasicString& line, const MTree& tree) {
  serve([this, &line, &tree](MSink& sink) {
    if (MVrekSink* agentSink = MVrekSink::downCast(&sink)) {
      agentSink->write(line, tree, m_role);
    } else {
      sink.write(line, tree);
    }
  });
}
