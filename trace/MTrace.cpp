/*
 * Forwards each trace call to the MTraceImpl that the MTrace object owns. Catalogue and debug
 * calls take up to six strings, which are handed on as C strings closed by a null pointer.
 * Printf-style calls pack their arguments into a va_list and pass it to the virtual vtrace. The
 * shortcuts debug, info, warn and error build on those same virtual operations, while mapping,
 * lookup and statistics calls go straight through. Locking and composing are left to the
 * implementation object.
 */
#include "trace/MTrace.h"

#include "KovUtil/MException.h"
#include "KovUtil/MHeap.h"
#include "trace/MTraceImpl.h"

namespace {
// The library-wide class identifier of the trace facade.
const unsigned int kTraceClassId = 22;
}  // namespace

MTrace::MTrace(const MBasicString& traceName)
    : m_pImpl(MHeapNew<MTraceImpl>(traceName)), m_uiClassID(kTraceClassId) {}

// Deleting the implementation detaches the mapped sinks and frees the role elements; the sinks
// themselves stay with their owners.
MTrace::~MTrace() { delete m_pImpl; }

void MTrace::trace(const MException& error, const MTrackingInfo* tracking, const MData* data) {
  m_pImpl->trace(error, tracking, data);
}

// With no strings to fill in, the list holds just its terminator. The cast matters: an ellipsis
// converts nothing to a parameter type, so the null must already be a const char pointer when it
// is fetched as one.
void MTrace::trace(Str code, const MTrackingInfo* tracking, const MData* data) {
  m_pImpl->trace(code, tracking, data, static_cast<const char*>(nullptr));
}

void MTrace::debug(Str text, const MTrackingInfo* tracking, const MData* data) {
  m_pImpl->debug(text, tracking, data, static_cast<const char*>(nullptr));
}

void MTrace::debug(Str role, Str text, const MTrackingInfo* tracking, const MData* data) {
  m_pImpl->debug(role, text, tracking, data, static_cast<const char*>(nullptr));
}

#define M_TRACE_NULL static_cast<const char*>(nullptr)

// The list carries no count, so the closing null is what stops the reader after the last string.
void MTrace::trace(Str code, const MTrackingInfo* t, const MData* d, Str s1) {
  m_pImpl->trace(code, t, d, s1.c_str(), M_TRACE_NULL);
}
void MTrace::trace(Str code, const MTrackingInfo* t, const MData* d, Str s1, Str s2) {
  m_pImpl->trace(code, t, d, s1.c_str(), s2.c_str(), M_TRACE_NULL);
}
void MTrace::trace(Str code, const MTrackingInfo* t, const MData* d, Str s1, Str s2, Str s3) {
  m_pImpl->trace(code, t, d, s1.c_str(), s2.c_str(), s3.c_str(), M_TRACE_NULL);
}
void MTrace::trace(Str code, const MTrackingInfo* t, const MData* d, Str s1, Str s2, Str s3, Str s4) {
  m_pImpl->trace(code, t, d, s1.c_str(), s2.c_str(), s3.c_str(), s4.c_str(), M_TRACE_NULL);
}
void MTrace::trace(Str code, const MTrackingInfo* t, const MData* d, Str s1, Str s2, Str s3, Str s4, Str s5) {
  m_pImpl->trace(code, t, d, s1.c_str(), s2.c_str(), s3.c_str(), s4.c_str(), s5.c_str(), M_TRACE_NULL);
}
void MTrace::trace(Str code, const MTrackingInfo* t, const MData* d, Str s1, Str s2, Str s3, Str s4, Str s5,
                   Str s6) {
  m_pImpl->trace(code, t, d, s1.c_str(), s2.c_str(), s3.c_str(), s4.c_str(), s5.c_str(), s6.c_str(),
                 M_TRACE_NULL);
}

// In the debug forms the text is the message itself and not a catalogue code: "%1 of %2" with "3"
// and "7" gives "3 of 7".
void MTrace::debug(Str text, const MTrackingInfo* t, const MData* d, Str s1) {
  m_pImpl->debug(text, t, d, s1.c_str(), M_TRACE_NULL);
}
void MTrace::debug(Str text, const MTrackingInfo* t, const MData* d, Str s1, Str s2) {
  m_pImpl->debug(text, t, d, s1.c_str(), s2.c_str(), M_TRACE_NULL);
}
void MTrace::debug(Str text, const MTrackingInfo* t, const MData* d, Str s1, Str s2, Str s3) {
  m_pImpl->debug(text, t, d, s1.c_str(), s2.c_str(), s3.c_str(), M_TRACE_NULL);
}
void MTrace::debug(Str text, const MTrackingInfo* t, const MData* d, Str s1, Str s2, Str s3, Str s4) {
  m_pImpl->debug(text, t, d, s1.c_str(), s2.c_str(), s3.c_str(), s4.c_str(), M_TRACE_NULL);
}
void MTrace::debug(Str text, const MTrackingInfo* t, const MData* d, Str s1, Str s2, Str s3, Str s4, Str s5) {
  m_pImpl->debug(text, t, d, s1.c_str(), s2.c_str(), s3.c_str(), s4.c_str(), s5.c_str(), M_TRACE_NULL);
}
void MTrace::debug(Str text, const MTrackingInfo* t, const MData* d, Str s1, Str s2, Str s3, Str s4, Str s5,
                   Str s6) {
  m_pImpl->debug(text, t, d, s1.c_str(), s2.c_str(), s3.c_str(), s4.c_str(), s5.c_str(), s6.c_str(),
                 M_TRACE_NULL);
}

// A second string in place of the tracking pointer selects these overloads, which let the caller
// name the role.
void MTrace::debug(Str role, Str text, const MTrackingInfo* t, const MData* d, Str s1) {
  m_pImpl->debug(role, text, t, d, s1.c_str(), M_TRACE_NULL);
}
void MTrace::debug(Str role, Str text, const MTrackingInfo* t, const MData* d, Str s1, Str s2) {
  m_pImpl->debug(role, text, t, d, s1.c_str(), s2.c_str(), M_TRACE_NULL);
}
void MTrace::debug(Str role, Str text, const MTrackingInfo* t, const MData* d, Str s1, Str s2, Str s3) {
  m_pImpl->debug(role, text, t, d, s1.c_str(), s2.c_str(), s3.c_str(), M_TRACE_NULL);
}
void MTrace::debug(Str role, Str text, const MTrackingInfo* t, const MData* d, Str s1, Str s2, Str s3, Str s4) {
  m_pImpl->debug(role, text, t, d, s1.c_str(), s2.c_str(), s3.c_str(), s4.c_str(), M_TRACE_NULL);
}
void MTrace::debug(Str role, Str text, const MTrackingInfo* t, const MData* d, Str s1, Str s2, Str s3, Str s4,
                   Str s5) {
  m_pImpl->debug(role, text, t, d, s1.c_str(), s2.c_str(), s3.c_str(), s4.c_str(), s5.c_str(), M_TRACE_NULL);
}
void MTrace::debug(Str role, Str text, const MTrackingInfo* t, const MData* d, Str s1, Str s2, Str s3, Str s4,
                   Str s5, Str s6) {
  m_pImpl->debug(role, text, t, d, s1.c_str(), s2.c_str(), s3.c_str(), s4.c_str(), s5.c_str(), s6.c_str(),
                 M_TRACE_NULL);
}

#undef M_TRACE_NULL

// Only the sink's address is kept, so the sink must outlive its mappings or be taken out through
// MTraceImpl::forgetSink.
void MTrace::addMapping(Str role, MSink& sink) { m_pImpl->addMapping(role, sink); }
void MTrace::removeMapping(Str role, Str sinkName) { m_pImpl->removeMapping(role, sinkName); }
bool MTrace::isRoleActive(Str role) { return m_pImpl->isRoleActive(role); }
MSink* MTrace::getSinkByName(Str name) { return m_pImpl->getSinkByName(name); }

// Goes through the virtual vtrace, so a subclass that overrides vtrace also receives these calls.
// A literal second argument selects this form over the Str one, so a percent sign in it is read as
// a conversion.
void MTrace::trace(Str role, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vtrace(role, format, args);
  va_end(args);
}

// The text is not read as a format here; "100% done" is written as it stands.
void MTrace::trace(Str role, Str text) { m_pImpl->trace(role, text); }
void MTrace::trace(Str role, const MTree& tree) { m_pImpl->trace(role, tree); }
void MTrace::vtrace(Str role, const char* format, va_list args) { m_pImpl->vtrace(role, format, args); }

// The fresh count is shared by all callers: each call resets it for the next, whoever makes it.
void MTrace::getErrorStatistics(unsigned long& total, unsigned long& fresh) {
  m_pImpl->getErrorStatistics(total, fresh);
}
MTraceSinkEnumerator* MTrace::newSinkEnumerator(Str role) { return m_pImpl->newSinkEnumerator(role); }
MTraceRoleEnumerator* MTrace::newRoleEnumerator() { return m_pImpl->newRoleEnumerator(); }

// The fixed-role forms go through the virtual operations, so that a subclass sees them.
#define M_TRACE_FIXED_ROLE(name, role)                  \
  void MTrace::name(const char* format, ...) {          \
    va_list args;                                       \
    va_start(args, format);                             \
    vtrace(MBasicString(role), format, args);           \
    va_end(args);                                       \
  }                                                     \
  void MTrace::name(Str text) { trace(MBasicString(role), text); } \
  void MTrace::name(const MTree& tree) { trace(MBasicString(role), tree); }

// Each line defines a printf-style, a text and a tree method. The role strings must match those
// MTraceImpl compares with: "errorRole" drives the error count, and all four choose the label in
// composed lines.
M_TRACE_FIXED_ROLE(debug, "debugRole")
M_TRACE_FIXED_ROLE(info, "infoRole")
M_TRACE_FIXED_ROLE(warn, "warnRole")
M_TRACE_FIXED_ROLE(error, "errorRole")

#undef M_TRACE_FIXED_ROLE
