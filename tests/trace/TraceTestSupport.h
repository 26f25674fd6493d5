// A sink that keeps what it is given, a fixed clock and time zone for the stamps, and
// a registry for the sinks of one test.
#ifndef TESTS_TRACE_TRACETESTSUPPORT_H
#define TESTS_TRACE_TRACETESTSUPPORT_H

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "app/MComponentRegistry.h"
#include "message/MTree.h"
#include "trace/MSink.h"
#include "trace/MTraceImpl.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace tracetest {

// Gives trace tests a sink and a clock whose results can be compared exactly. A RecordingSink is
// registered and mapped like another sink; each write adds one string to lines or, if built as
// failing, raises before anything is stored. FixedTime sets the TZ variable and hands MTraceImpl a
// static function that reads two static values. That state belongs to the whole process, so let
// one FixedTime end before the next begins.
class RecordingSink : public MSink {
 public:
  RecordingSink(MComponentRegistry* registry, const char* name, bool failing = false)
      : MSink(registry, name), m_bFailing(failing) {}
  MBasicString getDescription() const override { return "recording"; }
  void write(const MBasicString& line) override {
    if (m_bFailing) M_THROW_FROM("S/RecordingSink", M_ERR_TRACE_SINK_FILE_WRITE_ERROR, "");
    lines.push_back(line.c_str());
  }
  void write(const MBasicString& line, const MTree& tree) override {
    if (m_bFailing) M_THROW_FROM("S/RecordingSink", M_ERR_TRACE_SINK_FILE_WRITE_ERROR, "");
    lines.push_back(std::string(line.c_str()) + "|" + tree.toString().c_str());
  }
  std::vector<std::string> lines;

 private:
  bool m_bFailing;
};

// The moment every stamp shows while a FixedTime lives, in the time zone it sets.
class FixedTime {
 public:
  FixedTime(const char* zone, int year, int month, int day, int hour, int minute, int second, unsigned ms) {
    const char* previous = getenv("TZ");
    m_hadZone = previous != nullptr;
    // Copied at once, because setenv below may invalidate the pointer that getenv returned.
    if (m_hadZone) m_previousZone = previous;
    setenv("TZ", zone, 1);
    tzset();
    struct tm utc = {};
    // struct tm counts years from 1900 and months from 0, so 2026 and 12 are stored as 126 and 11.
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = second;
    // timegm reads the fields as UTC, so the zone changes how the moment is shown, not the moment
    // itself.
    s_seconds = timegm(&utc);
    s_milliseconds = ms;
    MTraceImpl::setClock(&clock);
  }
  ~FixedTime() {
    MTraceImpl::setClock(nullptr);
    if (m_hadZone) {
      setenv("TZ", m_previousZone.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  FixedTime(const FixedTime&) = delete;
  FixedTime& operator=(const FixedTime&) = delete;

 private:
  static void clock(time_t& seconds, unsigned& milliseconds) {
    seconds = s_seconds;
    milliseconds = s_milliseconds;
  }
  static time_t s_seconds;
  static unsigned s_milliseconds;
  bool m_hadZone;
  std::string m_previousZone;
};

inline time_t FixedTime::s_seconds = 0;
inline unsigned FixedTime::s_milliseconds = 0;

}  // namespace tracetest

#endif
