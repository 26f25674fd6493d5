/*
 * Composes trace lines, stamps them and hands them to the sinks mapped to a role, under one
 * recursive mutex. Catalogue, exception and debug calls meet in the private six-argument trace,
 * which builds its line in local storage; printf-style and text calls meet in vtrace, which uses
 * the shared line buffer. Both count an "errorRole" call, look the role up and stop early if no
 * sink is mapped. An MException raised on the way goes to standard error. The mapping methods keep
 * the role and sink tables in step.
 */
#include "trace/MTraceImpl.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MMessageBundle.h"
#include "KovUtil/MRaise.h"
#include "message/MTrackingInfo.h"
#include "trace/MMappingElement.h"
#include "trace/MSink.h"
#include "trace/MTraceEnumerators.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>

namespace {

const int kBuckets = 101;
// getTimeStamp uses this as its write limit whatever buffer it is given, so a buffer passed to it
// must not be smaller.
const unsigned kInitialLineBuffer = 200;
// Room for the stamp in front of a printf-style text, and for its terminating zero.
const unsigned kStampRoom = 201;

const char* const kErrorRole = "errorRole";

void systemClock(time_t& seconds, unsigned& milliseconds) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  seconds = now.tv_sec;
  milliseconds = static_cast<unsigned>(now.tv_usec / 1000);
}

// Atomic because setClock can run while other threads take a stamp; no facade's own mutex could
// cover a process-wide clock.
std::atomic<MTraceImpl::Clock> g_clock{nullptr};

const char* labelOf(const MBasicString& role) {
  if (role == kErrorRole) return "Error";
  if (role == "infoRole") return "Info";
  if (role == "warnRole") return "Warn";
  if (role == "debugRole") return "Debug";
  return role.c_str();
}

}  // namespace

void MTraceImpl::setClock(Clock clock) { g_clock.store(clock); }

MTraceImpl::MTraceImpl(const MBasicString& traceName)
    : m_roles(kBuckets),
      m_sinks(kBuckets),
      m_traceName(traceName),
      m_pLineBuffer(static_cast<char*>(malloc(kInitialLineBuffer))),
      m_uiLineBufferSize(kInitialLineBuffer),
      m_ulErrorTotal(0),
      m_ulErrorTotalAtLastRead(0) {
  if (m_pLineBuffer == nullptr) throw MException::getDefaultMemoryException();
}

// Sinks are detached first so that none keeps a pointer to this facade; they are not deleted, the
// role elements are. The guard is released at the end of the body, before the mutex member is
// destroyed.
MTraceImpl::~MTraceImpl() {
  MScopedLockGuard guard(m_mutex);
  for (SinkTable::iterator it = m_sinks.begin(); it != m_sinks.end(); ++it) (*it->second())->detachFacade(this);
  for (RoleTable::iterator it = m_roles.begin(); it != m_roles.end(); ++it) delete *it->second();
  free(m_pLineBuffer);
}

unsigned MTraceImpl::getTimeStamp(char* buffer) const {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  MScopedLockGuard guard(m_mutex);
  time_t seconds = 0;
  unsigned milliseconds = 0;
  Clock clock = g_clock.load();
  (clock != nullptr ? clock : systemClock)(seconds, milliseconds);
  if (milliseconds > 999) milliseconds = 999;
  struct tm local;
  if (localtime_r(&seconds, &local) == nullptr) memset(&local, 0, sizeof local);
  // The ctime form, written with English names whatever the locale.
  char ctimeForm[64];
  // The layout is fixed, as in "Thu Jan  1 00:00:00 1970": month to seconds fill offsets 4 to 18
  // and the year starts at 20, which the two copies below rely on. The double remainder keeps the
  // name indexes in range even for negative fields.
  snprintf(ctimeForm, sizeof ctimeForm, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", kDays[(local.tm_wday % 7 + 7) % 7],
           kMonths[(local.tm_mon % 12 + 12) % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
           1900 + local.tm_year);
  char monthDayTime[16];
  memcpy(monthDayTime, ctimeForm + 4, 15);
  monthDayTime[15] = '\0';
  char year[5];
  memcpy(year, ctimeForm + 20, 4);
  year[4] = '\0';
  // Hours west of Greenwich in standard time, truncated, less one in daylight saving;
  // taken from the converted time itself so that no process-wide zone variable is read.
  const bool daylight = local.tm_isdst > 0;
  // tm_gmtoff counts seconds east. Summer time at 7200 gives standardWest -3600 and hours -2,
  // printed as "GMT +2"; 19800 without daylight saving gives -19800, truncated to -5 and printed
  // as "GMT +5"; -18000 gives 5, printed as "GMT -5".
  const long standardWest = -(local.tm_gmtoff - (daylight ? 3600L : 0L));
  const long hours = standardWest / 3600 - (daylight ? 1 : 0);
  char zone[32];
  snprintf(zone, sizeof zone, "GMT %s%ld", hours <= 0 ? "+" : "", -hours);
  const int length = snprintf(buffer, kInitialLineBuffer, "%4s %15s:%03u %s ", year, monthDayTime, milliseconds, zone);
  return length < 0 ? 0u : static_cast<unsigned>(length);
}

// Called with the mutex held, and before the role lookup, so errors count even when no sink is
// mapped. Each call path must reach it just once.
void MTraceImpl::countError(const MBasicString& role) {
  if (role == kErrorRole) ++m_ulErrorTotal;
}

MMappingElement* MTraceImpl::findRole(const MBasicString& role) const {
  MMappingElement** element = m_roles.get(role);
  return element != nullptr ? *element : nullptr;
}

void MTraceImpl::formatTraceMessage(const char* stamp, const MBasicString& role, const MBasicString& category,
                                    const MBasicString& code, const MBasicString& text,
                                    const MTrackingInfo* tracking, const MData* /*data*/, MBasicString& line) const {
  // Error lines carry the full tracking text, others only the identifier, such as "tracking=#42#".
  // Without tracking information this part is a single blank, so the line ends in two.
  MBasicString trackingPart(" ");
  if (tracking != nullptr) {
    trackingPart = role == kErrorRole ? "tracking=" + tracking->toString()
                                      : "tracking=#" + tracking->getTrackingId() + "#";
  }
  line = stamp;
  line += m_traceName;
  line += " ";
  line += labelOf(role);
  line += " [";
  line += category;
  line += "] ";
  line += code;
  line += " ";
  line += text;
  line += " ";
  line += trackingPart;
}

void MTraceImpl::trace(const MBasicString& role, const MBasicString& category, const MBasicString& code,
                       const MBasicString& text, const MTrackingInfo* tracking, const MData* data) {
  MScopedLockGuard guard(m_mutex);
  countError(role);
  try {
    MMappingElement* element = findRole(role);
    if (element == nullptr) return;
    char stamp[kInitialLineBuffer];
    getTimeStamp(stamp);
    MBasicString line;
    formatTraceMessage(stamp, role, category, code, text, tracking, data, line);
    element->trace(line, 0);
  } catch (const MException& error) {
    MTraceReportToStandardError(error);
  }
}

void MTraceImpl::trace(const MException& error, const MTrackingInfo* tracking, const MData* data) {
  // The arguments are built here, outside the inner trace's own handler, so a failure while
  // reading the exception needs this one.
  try {
    trace(error.getRole(), error.getCategory(), error.getErrorCode(), error.getDescription(1), tracking, data);
  } catch (const MException& failure) {
    MTraceReportToStandardError(failure);
  }
}

void MTraceImpl::composeFromCatalogue(const MBasicString& code, const MTrackingInfo* tracking, const MData* data,
                                      va_list strings) {
  try {
    MBasicString role;
    MBasicString category;
    MBasicString text;
    if (MMessageBundle::getMessageElements(code, role, category, text)) {
      text = MMessageBundle::performSubstitutionV(&text, strings);
    } else {
      // A code the catalogue lacks becomes its own text under an empty role, so it reaches a sink
      // only if one is mapped to the empty role.
      text = code;
      role = MBasicString();
      category = MBasicString();
    }
    trace(role, category, code, text, tracking, data);
  } catch (const MException& failure) {
    MTraceReportToStandardError(failure);
  }
}

void MTraceImpl::trace(const MBasicString& code, const MTrackingInfo* tracking, const MData* data, ...) {
  va_list strings;
  va_start(strings, data);
  composeFromCatalogue(code, tracking, data, strings);
  va_end(strings);
}

void MTraceImpl::composeDebug(const MBasicString& role, const MBasicString& text, const MTrackingInfo* tracking,
                              const MData* data, va_list strings) {
  try {
    const MBasicString filled = MMessageBundle::performSubstitutionV(&text, strings);
    trace(role, MBasicString("Application"), MBasicString("YXSDKC-0000"), filled, tracking, data);
  } catch (const MException& failure) {
    MTraceReportToStandardError(failure);
  }
}

void MTraceImpl::debug(const MBasicString& text, const MTrackingInfo* tracking, const MData* data, ...) {
  va_list strings;
  va_start(strings, data);
  composeDebug(MBasicString("debugRole"), text, tracking, data, strings);
  va_end(strings);
}

void MTraceImpl::debug(const MBasicString& role, const MBasicString& text, const MTrackingInfo* tracking,
                       const MData* data, ...) {
  va_list strings;
  va_start(strings, data);
  composeDebug(role, text, tracking, data, strings);
  va_end(strings);
}

void MTraceImpl::vtrace(const MBasicString& role, const char* format, va_list args) {
  MScopedLockGuard guard(m_mutex);
  try {
    // These usage errors are thrown only to be caught below and reported. They leave before
    // countError, so a rejected "errorRole" call is not counted.
    if (role.empty()) M_THROW(M_ERR_USAGE_UNSPECIFIED_PARAMETER, "Role");
    if (format == nullptr) M_THROW(M_ERR_USAGE_UNSPECIFIED_PARAMETER, "MessageFormatString");
    countError(role);
    MMappingElement* element = findRole(role);
    if (element == nullptr) return;
    // vsnprintf consumes the list it is given, so measuring and filling each work on a copy of
    // `args`.
    va_list measure;
    va_copy(measure, args);
    const int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) return;
    // A 12-character text asks for 12 + 201 = 213 bytes. The buffer only grows, and the old one is
    // freed only once the new one exists, so a failed allocation leaves it usable. Nothing is
    // copied over, since stamp and text are written afresh.
    const unsigned needed = static_cast<unsigned>(length) + kStampRoom;
    if (needed > m_uiLineBufferSize) {
      char* grown = static_cast<char*>(malloc(needed));
      if (grown == nullptr) throw MException::getDefaultMemoryException();
      free(m_pLineBuffer);
      m_pLineBuffer = grown;
      m_uiLineBufferSize = needed;
    }
    const unsigned stampLength = getTimeStamp(m_pLineBuffer);
    va_list fill;
    va_copy(fill, args);
    vsnprintf(m_pLineBuffer + stampLength, m_uiLineBufferSize - stampLength, format, fill);
    va_end(fill);
    element->trace(MBasicString(m_pLineBuffer), 0);
  } catch (const MException& error) {
    MTraceReportToStandardError(error);
  }
}

void MTraceImpl::trace(const MBasicString& role, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vtrace(role, format, args);
  va_end(args);
}

namespace {
// vtrace over a fixed "%s" with the text; a va_list cannot be built by hand.
void traceText(MTraceImpl& facade, const MBasicString& role, const char* format, ...) {
  va_list args;
  va_start(args, format);
  facade.vtrace(role, format, args);
  va_end(args);
}
}  // namespace

void MTraceImpl::trace(const MBasicString& role, const MBasicString& text) {
  MScopedLockGuard guard(m_mutex);
  try {
    if (role.empty()) M_THROW(M_ERR_USAGE_UNSPECIFIED_PARAMETER, "Role");
    if (text.empty()) M_THROW(M_ERR_USAGE_UNSPECIFIED_PARAMETER, "Message");
    // Passing the text as the argument of "%s" keeps its percent signs literal. vtrace locks
    // again, which the recursive mutex allows, and does the error counting, so it is not done
    // here.
    traceText(*this, role, "%s", text.c_str());
  } catch (const MException& error) {
    MTraceReportToStandardError(error);
  }
}

void MTraceImpl::trace(const MBasicString& role, const MTree& tree) {
  MScopedLockGuard guard(m_mutex);
  try {
    if (role.empty()) M_THROW(M_ERR_USAGE_UNSPECIFIED_PARAMETER, "Role");
    countError(role);
    MMappingElement* element = findRole(role);
    if (element == nullptr) return;
    getTimeStamp(m_pLineBuffer);
    element->trace(MBasicString(m_pLineBuffer), tree);
  } catch (const MException& error) {
    MTraceReportToStandardError(error);
  }
}

void MTraceImpl::addMapping(const MBasicString& role, MSink& sink) {
  MScopedLockGuard guard(m_mutex);
  MMappingElement* element = findRole(role);
  if (element == nullptr) {
    // The new element already holds the sink. Until the role table takes it, nothing else owns it,
    // hence the delete on failure.
    element = MHeapNew<MMappingElement>(role, sink);
    try {
      m_roles.put(role, element, 1);
    } catch (...) {
      delete element;
      throw;
    }
  } else {
    element->addMapping(sink);
  }
  m_sinks.put(sink.getSinkName(), &sink, 1);
  sink.attachFacade(this);
}

// Runs with the mutex held after a mapping is removed. The empty role collects the sinks of all
// remaining roles: a sink mapped to "infoRole" and "errorRole" survives losing the first and is
// dropped with the second.
void MTraceImpl::dropSinkIfUnmapped(const MBasicString& sinkName) {
  SinkTable everywhere(kBuckets);
  copySinks(MBasicString(), everywhere);
  if (everywhere.get(sinkName) != nullptr) return;
  MSink** sink = m_sinks.get(sinkName);
  if (sink == nullptr) return;
  (*sink)->detachFacade(this);
  // Done after the detach because `sink` points at this table's own slot.
  m_sinks.remove(sinkName);
}

void MTraceImpl::removeMapping(const MBasicString& role, const MBasicString& sinkName) {
  MScopedLockGuard guard(m_mutex);
  MMappingElement* element = findRole(role);
  if (element == nullptr) return;
  element->removeSink(sinkName);
  // A role must not stay without sinks, since isRoleActive takes its mere presence as active. The
  // element leaves the table before it is deleted, so no entry points to freed memory.
  if (element->getSinkList().size() == 0) {
    m_roles.remove(role);
    delete element;
  }
  dropSinkIfUnmapped(sinkName);
}

void MTraceImpl::forgetSink(MSink* sink) {
  MScopedLockGuard guard(m_mutex);
  const MBasicString name = sink->getSinkName();
  MSink** held = m_sinks.get(name);
  // Another sink may hold the same name by now; comparing addresses leaves its mappings untouched.
  if (held == nullptr || *held != sink) return;
  // Roles are collected first: removing while walking the role table would end the walk.
  MMap<MBasicString, MMappingElement*> emptied(kBuckets);
  for (RoleTable::iterator it = m_roles.begin(); it != m_roles.end(); ++it) {
    MMappingElement* element = *it->second();
    element->removeSink(name);
    if (element->getSinkList().size() == 0) emptied.put(it->first(), element, 1);
  }
  for (RoleTable::iterator it = emptied.begin(); it != emptied.end(); ++it) {
    m_roles.remove(it->first());
    delete *it->second();
  }
  m_sinks.remove(name);
}

MSink* MTraceImpl::getSinkByName(const MBasicString& name) const {
  MScopedLockGuard guard(m_mutex);
  MSink** sink = m_sinks.get(name);
  return sink != nullptr ? *sink : nullptr;
}

bool MTraceImpl::isRoleActive(const MBasicString& role) const {
  MScopedLockGuard guard(m_mutex);
  return findRole(role) != nullptr;
}

void MTraceImpl::getErrorStatistics(unsigned long& total, unsigned long& fresh) {
  MScopedLockGuard guard(m_mutex);
  total = m_ulErrorTotal;
  // With a total of 5 and 3 at the previous read, fresh is 2; a second call right away gives 0.
  fresh = m_ulErrorTotal - m_ulErrorTotalAtLastRead;
  m_ulErrorTotalAtLastRead = m_ulErrorTotal;
}

void MTraceImpl::copySinks(const MBasicString& role, SinkTable& into) const {
  MScopedLockGuard guard(m_mutex);
  if (!role.empty()) {
    MMappingElement* element = findRole(role);
    if (element != nullptr) into = element->getSinkList();
    return;
  }
  // The result is keyed by sink name, so a sink mapped to several roles appears once.
  for (RoleTable::iterator it = m_roles.begin(); it != m_roles.end(); ++it) {
    const SinkTable& sinks = (*it->second())->getSinkList();
    for (SinkTable::iterator s = sinks.begin(); s != sinks.end(); ++s) into.put(s->first(), *s->second(), 1);
  }
}

void MTraceImpl::copyRoles(RoleTable& into) const {
  MScopedLockGuard guard(m_mutex);
  into = m_roles;
}

MTraceSinkEnumerator* MTraceImpl::newSinkEnumerator(const MBasicString& role) const {
  return MHeapNew<MTraceSinkEnumerator>(this, role);
}

MTraceRoleEnumerator* MTraceImpl::newRoleEnumerator() const {
  return MHeapNew<MTraceRoleEnumerator>(this);
}

unsigned MTraceImpl::getLineBufferSize() const {
  MScopedLockGuard guard(m_mutex);
  return m_uiLineBufferSize;
}
