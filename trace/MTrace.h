// The trace facade: one per application (MApp::getTrace). Every trace call names a
// role; the facade composes the line, stamps it and hands it to the sinks mapped to
// that role. Roles exist while a sink is mapped to them; "errorRole" calls are counted
// whether or not anything is written.
//
// Line forms:
//   composed (catalogue code, exception, debug):
//     <stamp><trace name> <label> [<category>] <code> <text> <tracking part>
//   printf-style and text: <stamp><text>
//   tree: <stamp>, and each sink renders the tree behind it.
// The stamp is "%4s %15s:%03u %s ": year, month day time, milliseconds, "GMT +1"-style
// zone, a final blank.
//
// No trace call throws: usage errors (an empty role, a null format, an empty text) and
// failing sinks are reported on standard error. Only the mapping operations let an
// out-of-memory error through.
#ifndef TRACE_MTRACE_H
#define TRACE_MTRACE_H

#include "KovUtil/MBasicString.h"

#include <cstdarg>

class MData;
class MException;
class MSink;
class MTraceImpl;
class MTraceRoleEnumerator;
class MTraceSinkEnumerator;
class MTrackingInfo;
class MTree;

class MTrace {
 public:
  typedef const MBasicString& Str;

  explicit MTrace(const MBasicString& traceName);
  virtual ~MTrace();

  virtual const char* getClassName() const { return "MTrace"; }
  virtual void trace(const MException& error, const MTrackingInfo* tracking, const MData* data);
  virtual void trace(Str code, const MTrackingInfo* tracking, const MData* data);
  virtual void debug(Str text, const MTrackingInfo* tracking, const MData* data);
  virtual void debug(Str role, Str text, const MTrackingInfo* tracking, const MData* data);
  // The catalogue text of `code`, "%1".. filled in order.
  virtual void trace(Str code, const MTrackingInfo* tracking, const MData* data, Str s1);
  virtual void trace(Str code, const MTrackingInfo* tracking, const MData* data, Str s1, Str s2);
  virtual void trace(Str code, const MTrackingInfo* tracking, const MData* data, Str s1, Str s2, Str s3);
  virtual void trace(Str code, const MTrackingInfo* tracking, const MData* data, Str s1, Str s2, Str s3, Str s4);
  virtual void trace(Str code, const MTrackingInfo* tracking, const MData* data, Str s1, Str s2, Str s3, Str s4,
                     Str s5);
  virtual void trace(Str code, const MTrackingInfo* tracking, const MData* data, Str s1, Str s2, Str s3, Str s4,
                     Str s5, Str s6);
  virtual void debug(Str text, const MTrackingInfo* tracking, const MData* data, Str s1);
  virtual void debug(Str text, const MTrackingInfo* tracking, const MData* data, Str s1, Str s2);
  virtual void debug(Str text, const MTrackingInfo* tracking, const MData* data, Str s1, Str s2, Str s3);
  virtual void debug(Str text, const MTrackingInfo* tracking, const MData* data, Str s1, Str s2, Str s3, Str s4);
  virtual void debug(Str text, const MTrackingInfo* tracking, const MData* data, Str s1, Str s2, Str s3, Str s4,
                     Str s5);
  virtual void debug(Str text, const MTrackingInfo* tracking, const MData* data, Str s1, Str s2, Str s3, Str s4,
                     Str s5, Str s6);
  virtual void debug(Str role, Str text, const MTrackingInfo* tracking, const MData* data, Str s1);
  virtual void debug(Str role, Str text, const MTrackingInfo* tracking, const MData* data, Str s1, Str s2);
  virtual void debug(Str role, Str text, const MTrackingInfo* tracking, const MData* data, Str s1, Str s2, Str s3);
  virtual void debug(Str role, Str text, const MTrackingInfo* tracking, const MData* data, Str s1, Str s2, Str s3,
                     Str s4);
  virtual void debug(Str role, Str text, const MTrackingInfo* tracking, const MData* data, Str s1, Str s2, Str s3,
                     Str s4, Str s5);
  virtual void debug(Str role, Str text, const MTrackingInfo* tracking, const MData* data, Str s1, Str s2, Str s3,
                     Str s4, Str s5, Str s6);
  // Maps the sink (by its sink name) to the role; mapping it again changes nothing.
  virtual void addMapping(Str role, MSink& sink);
  // The sink object itself is never deleted here.
  virtual void removeMapping(Str role, Str sinkName);
  virtual bool isRoleActive(Str role);
  virtual MSink* getSinkByName(Str name);
  virtual void setClassID(unsigned int id) { m_uiClassID = id; }
  virtual unsigned int getClassID() const { return m_uiClassID; }
  virtual void trace(Str role, const char* format, ...) __attribute__((format(printf, 3, 4)));
  virtual void trace(Str role, Str text);
  virtual void trace(Str role, const MTree& tree);
  virtual void vtrace(Str role, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

  // The errors counted so far, and those since the previous call.
  void getErrorStatistics(unsigned long& total, unsigned long& fresh);
  // Snapshots the caller deletes; the empty role gives the sinks of every role, once each.
  MTraceSinkEnumerator* newSinkEnumerator(Str role);
  MTraceRoleEnumerator* newRoleEnumerator();

  void debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void debug(Str text);
  void debug(const MTree& tree);
  void info(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void info(Str text);
  void info(const MTree& tree);
  void warn(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void warn(Str text);
  void warn(const MTree& tree);
  void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void error(Str text);
  void error(const MTree& tree);

  // The implementation, for the library's own sources and white-box tests.
  MTraceImpl* getImpl() const { return m_pImpl; }

 private:
  MTrace(const MTrace&) = delete;
  MTrace& operator=(const MTrace&) = delete;

  MTraceImpl* m_pImpl;  // owned
  unsigned int m_uiClassID;
};

#endif
