// One role of a trace facade: its name, its enabled flag and the sinks mapped to it
// (keyed by sink name, not owned).
#ifndef TRACE_MMAPPINGELEMENT_H
#define TRACE_MMAPPINGELEMENT_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MMap.h"

class MSink;
class MTree;

class MMappingElement {
 public:
  typedef MMap<MBasicString, MSink*> SinkTable;

  explicit MMappingElement(const MBasicString& role);
  MMappingElement(const MBasicString& role, const MSink& sink);
  MMappingElement(const MBasicString& role, const SinkTable& sinks);
  MMappingElement(const MMappingElement& other);
  MMappingElement& operator=(const MMappingElement& other);
  virtual ~MMappingElement();

  MBasicString getType() const { return m_role; }
  // Stores the sink under its sink name, replacing one of the same name.
  bool addMapping(const MSink& sink);
  bool removeSink(const MBasicString& sinkName);
  const SinkTable& getSinkList() const { return m_sinks; }
  unsigned char enableDisableType(unsigned char enabled);
  unsigned char enableDisableTypeInfo() const { return m_ucEnabled; }

  // Hands the line to every sink of the role. A sink that throws MException is
  // reported on standard error and the next one is served.
  void trace(const MBasicString& line, int unused);
  void trace(const MBasicString& line, const MTree& tree);

  virtual const char* getClassName() const { return "MMappingElement"; }

 private:
  template <class Write>
  void serve(Write write);

  unsigned char m_ucEnabled;
  MBasicString m_role;
  SinkTable m_sinks;  // 101 buckets
};

#endif
