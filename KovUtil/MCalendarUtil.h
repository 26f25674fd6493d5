// Calendar texts: the date "YYYY-MM-DD", the date-time "YYYY-MM-DDTHH:MM:SS[.ffffff]",
// the same followed by a zone ("Z", "+HH[:MM]", "-HH[:MM]"), the zone alone, and the
// 24-character calendar text of an instant, also for instants the C library's time
// functions cannot represent. Proleptic Gregorian calendar throughout; broken-down
// times carry the full year and the month 1 to 12, as MDateTimeStruct's do.
//
// Rejections raise M_ERR_DATA_BAD_VALUE with the operation's format sentence and the
// input; a field that is not a number raises the number parser's own error.
#ifndef KOVUTIL_MCALENDARUTIL_H
#define KOVUTIL_MCALENDARUTIL_H

#include "KovUtil/MBasicString.h"

#include <ctime>

class MDateTimeStruct;

class MCalendarUtil {
 public:
  // The day is only checked against 1..31.
  static void string2date(const MBasicString& text, int& year, int& month, int& day);
  static void string2datetime(const MBasicString& text, int& year, int& month, int& day, int& hour, int& minute,
                              int& second, unsigned long& microseconds);
  // Without a zone, zoneHours and zoneMinutes are 99 and zoneSign is left alone.
  static void string2datetimetz(const MBasicString& text, int& year, int& month, int& day, int& hour,
                                int& minute, int& second, unsigned long& microseconds, int& zoneSign,
                                int& zoneHours, int& zoneMinutes);
  // zoneSign: 0 for "Z", 1 for "+", -1 for "-".
  static void string2tz(const MBasicString& text, int& zoneSign, int& zoneHours, int& zoneMinutes);

  // 0 for a month outside 1..12.
  static int daysinmonth(int year, int month);
  // Leap days before `year`, counted from year 0.
  static int countOfFeb29(int year);
  // 0 (Sunday) to 6; -1 for a month outside 1..12.
  static int dayOfWeek(int year, int month, int day);
  // "Www Mmm DD HH:MM:SS YYYY" without a line feed into a buffer of at least 26 bytes;
  // a longer text (a year beyond four digits) is cut to 25 characters. Answers the
  // number of characters written.
  static int custom_ctime_r(tm* brokenDown, char* buffer);
  // Whether the C library's mktime can represent the broken-down time. mktime may
  // normalise the other members.
  static bool shouldUseStdCFunction(tm* brokenDown);
  // The calendar text of the instant into a buffer of at least 26 bytes: the C
  // library's local-time text (with its line feed) where it can, otherwise the
  // instant shifted by the standard-time offset in the form of custom_ctime_r.
  static int mdatetimestruct2string(MDateTimeStruct* value, char* buffer);
};

#endif
