// An instant as 64-bit seconds since 1970-01-01 00:00:00 plus microseconds, with no
// time zone. It brings its own proleptic-Gregorian conversions so that instants the
// C library's time_t cannot hold (year 0 to 9999 and beyond) convert the same way.
//
// The broken-down form is a struct tm whose tm_year is the full year (0 and negative
// years allowed) and whose tm_mon is 1 to 12; only year, month, day, hour, minute and
// second are read or written.
#ifndef KOVUTIL_MDATETIMESTRUCT_H
#define KOVUTIL_MDATETIMESTRUCT_H

#include <ctime>

class MDateTimeStruct {
 public:
  MDateTimeStruct() : m_seconds(0), m_microseconds(0) {}

  long long getTime_t() const { return m_seconds; }
  void setTime_t(long long seconds) { m_seconds = seconds; }
  unsigned long getMicroSeconds() const { return m_microseconds; }
  void setMicroSeconds(unsigned long microseconds) { m_microseconds = microseconds; }

  // Whole seconds of the system clock; the microseconds stay.
  void setCurrent();
  // No time-zone conversion: the broken-down fields are counted as they stand.
  void updateLocalTime(tm& brokenDown);
  bool operator==(const MDateTimeStruct& other) const {
    return m_seconds == other.m_seconds && m_microseconds == other.m_microseconds;
  }

  // Fields outside their usual ranges enter the count as they are (hour 24 is the next
  // midnight). Years before 0 count on in the same calendar.
  static long long mk_time(tm& brokenDown);
  static void to_tm(long long seconds, tm* brokenDown);

 private:
  long long m_seconds;
  unsigned long m_microseconds;
};

#endif
