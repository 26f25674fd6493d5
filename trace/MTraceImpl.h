// The state behind a trace facade (MTrace): the role table, the table of mapped sinks,
// the line buffer, the error counters and the trace mutex. Only the library's sources
// (and white-box tests) include this header.
//
// Locking: m_mutex (the trace mutex, built under the locking strategy in force at
// construction; recursive whenever it locks) guards everything here and is held while
// the sinks are called. A sink's own facade list is taken after it, never before.
#ifndef TRACE_MTRACEIMPL_H
#define TRACE_MTRACEIMPL_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MMap.h"
#include "KovUtil/MMutex.h"

#include <cstdarg>
#include <ctime>

class MData;
class MException;
class MMappingElement;
class MSink;
class MTrackingInfo;
class MTraceRoleEnumerator;
class MTraceSinkEnumerator;
class MTree;

// Writes an exception's full text form and a line end to standard error and flushes
// it: how the facade reports what it must not throw.
void MTraceReportToStandardError(const MException& error);

class MTraceImpl {
 public:
  typedef MMap<MBasicString, MSink*> SinkTable;
  typedef MMap<MBasicString, MMappingElement*> RoleTable;

  // Where the stamp takes the time from: seconds since 1970 and milliseconds.
  typedef void (*Clock)(time_t& seconds, unsigned& milliseconds);
  // Replaces the clock of every facade of the process (null restores the system clock);
  // for tests, which need fixed stamps.
  static void setClock(Clock clock);

  explicit MTraceImpl(const MBasicString& traceName);
  virtual ~MTraceImpl();

  virtual const char* getClassName() const { return "MTraceImpl"; }
  virtual void trace(const MException& error, const MTrackingInfo* tracking, const MData* data);
  // The strings that fill "%1".. end with a null pointer.
  virtual void trace(const MBasicString& code, const MTrackingInfo* tracking, const MData* data, ...);
  virtual void debug(const MBasicString& text, const MTrackingInfo* tracking, const MData* data, ...);
  virtual void debug(const MBasicString& role, const MBasicString& text, const MTrackingInfo* tracking,
                     const MData* data, ...);

  void addMapping(const MBasicString& role, MSink& sink);
  void removeMapping(const MBasicString& role, const MBasicString& sinkName);
  MSink* getSinkByName(const MBasicString& name) const;
  bool isRoleActive(const MBasicString& role) const;
  void getErrorStatistics(unsigned long& total, unsigned long& fresh);
  MTraceSinkEnumerator* newSinkEnumerator(const MBasicString& role) const;
  MTraceRoleEnumerator* newRoleEnumerator() const;

  void trace(const MBasicString& role, const MBasicString& text);
  void trace(const MBasicString& role, const char* format, ...);
  void trace(const MBasicString& role, const MTree& tree);
  void vtrace(const MBasicString& role, const char* format, va_list args);

  // Takes a deleted sink out of both tables (roles left without a sink go).
  void forgetSink(MSink* sink);

  // Snapshots for the enumerators, made under the trace mutex.
  void copySinks(const MBasicString& role, SinkTable& into) const;
  void copyRoles(RoleTable& into) const;

  // The size of the line buffer of the printf-style and text forms.
  unsigned getLineBufferSize() const;

  // Writes the stamp ("%4s %15s:%03u %s ") into `buffer` (at least 200 bytes); returns
  // its length.
  unsigned getTimeStamp(char* buffer) const;

 private:
  void trace(const MBasicString& role, const MBasicString& category, const MBasicString& code,
             const MBasicString& text, const MTrackingInfo* tracking, const MData* data);
  void formatTraceMessage(const char* stamp, const MBasicString& role, const MBasicString& category,
                          const MBasicString& code, const MBasicString& text, const MTrackingInfo* tracking,
                          const MData* data, MBasicString& line) const;
  void composeFromCatalogue(const MBasicString& code, const MTrackingInfo* tracking, const MData* data,
                            va_list strings);
  void composeDebug(const MBasicString& role, const MBasicString& text, const MTrackingInfo* tracking,
                    const MData* data, va_list strings);
  void countError(const MBasicString& role);
  MMappingElement* findRole(const MBasicString& role) const;
  void dropSinkIfUnmapped(const MBasicString& sinkName);

  MTraceImpl(const MTraceImpl&) = delete;
  MTraceImpl& operator=(const MTraceImpl&) = delete;

  RoleTable m_roles;  // owns the elements
  SinkTable m_sinks;  // every sink some role holds; not owned
  MBasicString m_traceName;
  char* m_pLineBuffer;
  unsigned m_uiLineBufferSize;
  unsigned long m_ulErrorTotal;
  unsigned long m_ulErrorTotalAtLastRead;
  MMutex m_mutex;
};

#endif
