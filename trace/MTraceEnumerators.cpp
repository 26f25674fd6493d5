/*
 * Copies a facade's sink or role table at construction and then walks the copy with one cursor,
 * which reset() returns to the start. A null facade gives an empty walk. Sink pointers are not
 * owned, so a snapshot does not keep a sink alive.
 */
#include "trace/MTraceEnumerators.h"

#include "trace/MTraceImpl.h"

namespace {
const int kBuckets = 101;
}

MTraceSinkEnumerator::MTraceSinkEnumerator(const MTraceImpl* facade, const MBasicString& role) : m_sinks(kBuckets) {
  if (facade != nullptr) facade->copySinks(role, m_sinks);
  // Set after the copy, since a cursor taken from the still empty table would not stand on the
  // first entry.
  m_cursor = m_sinks.begin();
}

MTraceSinkEnumerator::~MTraceSinkEnumerator() {}

MSink* MTraceSinkEnumerator::next() {
  if (m_cursor == m_sinks.end()) return nullptr;
  MSink* sink = *m_cursor->second();
  ++m_cursor;
  return sink;
}

MSink* MTraceSinkEnumerator::find(const MBasicString& name) const {
  MSink** sink = m_sinks.get(name);
  return sink != nullptr ? *sink : nullptr;
}

void MTraceSinkEnumerator::reset() { m_cursor = m_sinks.begin(); }

MTraceRoleEnumerator::MTraceRoleEnumerator(const MTraceImpl* facade) : m_roles(kBuckets) {
  if (facade != nullptr) facade->copyRoles(m_roles);
  m_cursor = m_roles.begin();
}

MTraceRoleEnumerator::~MTraceRoleEnumerator() {}

const char* MTraceRoleEnumerator::next() {
  if (m_cursor == m_roles.end()) return nullptr;
  const char* name = m_cursor->first().c_str();
  ++m_cursor;
  return name;
}

void MTraceRoleEnumerator::reset() { m_cursor = m_roles.begin(); }
