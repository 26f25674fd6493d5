// Snapshots of a trace facade's sinks and roles, made when they are asked for; later
// mapping changes do not reach them. They belong to the caller and take no lock.
#ifndef TRACE_MTRACEENUMERATORS_H
#define TRACE_MTRACEENUMERATORS_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MMap.h"

class MMappingElement;
class MSink;
class MTraceImpl;

class MTraceSinkEnumerator {
 public:
  // The sinks of `role`, or of every role (each once) when it is empty.
  MTraceSinkEnumerator(const MTraceImpl* facade, const MBasicString& role);
  virtual ~MTraceSinkEnumerator();

  // The sink under the cursor, moving on; null at the end.
  MSink* next();
  // The snapshot's sink of that name, or null; the cursor stays.
  MSink* find(const MBasicString& name) const;
  void reset();

 private:
  MTraceSinkEnumerator(const MTraceSinkEnumerator&) = delete;
  MTraceSinkEnumerator& operator=(const MTraceSinkEnumerator&) = delete;

  MMap<MBasicString, MSink*> m_sinks;
  MMap<MBasicString, MSink*>::iterator m_cursor;
};

class MTraceRoleEnumerator {
 public:
  explicit MTraceRoleEnumerator(const MTraceImpl* facade);
  virtual ~MTraceRoleEnumerator();

  // The role name under the cursor (valid while the enumerator lives), moving on; null
  // at the end.
  const char* next();
  void reset();

 private:
  MTraceRoleEnumerator(const MTraceRoleEnumerator&) = delete;
  MTraceRoleEnumerator& operator=(const MTraceRoleEnumerator&) = delete;

  MMap<MBasicString, MMappingElement*> m_roles;  // keys only are read; values not owned
  MMap<MBasicString, MMappingElement*>::iterator m_cursor;
};

#endif
