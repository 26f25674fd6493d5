/*
 * Parses fixed-layout date, time and zone texts into separate numbers and writes instants as
 * calendar text. The parsers check the separators by position, then read each field and test its
 * range; a zoned text is split first and its two parts go to string2tz and string2datetime. In the
 * other direction, mdatetimestruct2string tries the C library and falls back on custom_ctime_r,
 * which relies on dayOfWeek and the leap-day count. No state is kept between calls.
 */
#include "KovUtil/MCalendarUtil.h"

#include "KovUtil/MDateTimeStruct.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "KovUtil/MStringTokenizer.h"
#include "KovUtil/sii_Platform.h"

#include <climits>
#include <cmath>
#include <cstdio>

namespace {

const char* const kDateFormat = "Date must be in YYYY-MM-DD format: ";
const char* const kDateTimeFormat = "Date must be in YYYY-MM-DDTHH:MM:SS or YYYY-MM-DDTHH:MM:SS.SSSSSS format: ";
const char* const kZoneFormat = "TimeZone must be in +HH[:MM] or -HH[:MM] or Z format: ";

const char* const kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// The empty entry at 0 lets a month from 1 to 12 index the table directly.
const char* const kMonths[13] = {"", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

[[noreturn]] void reject(const char* sentence, const MBasicString& text, const MBasicString& more = MBasicString()) {
  M_THROW(M_ERR_DATA_BAD_VALUE, MBasicString(sentence) + text + more);
}

// 2000 is a leap year and 1900 is not. The remainder tests hold for 0 and negative years too, so
// -4 is a leap year.
bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int field(const MBasicString& text, unsigned int pos, unsigned int count) {
  return MStrUtil::char2int(text.substr(pos, count));
}

}  // namespace

// The results are stored as they are read, so a rejected text can leave some of the caller's
// variables already changed. A leading sign is refused because "-123" would otherwise fill the
// four places of the year.
void MCalendarUtil::string2date(const MBasicString& text, int& year, int& month, int& day) {
  if (text.length() != 10 || text[4] != '-' || text[7] != '-' || text[0] == '-' || text[0] == '+') {
    reject(kDateFormat, text);
  }
  year = field(text, 0, 4);
  month = field(text, 5, 2);
  if (month < 1 || month > 12) reject(kDateFormat, text, " Make sure the month in range (1..12)");
  day = field(text, 8, 2);
  if (day < 1 || day > 31) reject(kDateFormat, text, " Make sure the day is in range (1..31)");
}

void MCalendarUtil::string2datetime(const MBasicString& text, int& year, int& month, int& day, int& hour,
                                    int& minute, int& second, unsigned long& microseconds) {
  // The length is tested first, so the positions up to 16 exist when they are read. The upper
  // limit of 26 is the 19 characters up to the seconds, a point and six digits.
  if (text.length() < 17 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text.length() > 26) {
    reject(kDateTimeFormat, text);
  }
  year = field(text, 0, 4);
  month = field(text, 5, 2);
  if (month < 1 || month > 12) reject(kDateTimeFormat, text, " Make sure the month is in range (1..12)");
  day = field(text, 8, 2);
  // The month has already been checked, so this is never the 0 that daysinmonth gives for a bad
  // month.
  const int length = daysinmonth(year, month);
  if (day < 1 || day > length) {
    reject(kDateTimeFormat, text, MBasicString(" Make sure the day is in range (1..") +
                                      MStrUtil::int2string(length, 0) + ")");
  }
  hour = field(text, 11, 2);
  if (hour < 0 || hour > 23) reject(kDateTimeFormat, text);
  minute = field(text, 14, 2);
  if (minute < 0 || minute > 59) reject(kDateTimeFormat, text);

  // Double precision: in single precision 45.999999 reads as 46, and the fraction,
  // taken from the digits below, would then put the instant almost a second late.
  const double whole = std::trunc(MStrUtil::char2double(text.substr(17)));

  microseconds = 0;
  const unsigned int point = text.find('.', 17);
  // A point directly after the last colon, or one with nothing behind it, gives no fraction, and
  // microseconds stays 0.
  if (point != MBasicString::npos && point > 17 && point + 1 < text.length()) {
    const MBasicString digits = text.substr(point + 1);
    // A sign would make the fraction negative: only digits are a fraction.
    if (digits[0] == '-' || digits[0] == '+') M_THROW(M_ERR_DATA_BAD_VALUE, MBasicString());
    const int f = MStrUtil::string2int(digits, 0);
    // Scaled by the number of digits, so leading zeros count: ".5" gives 5 * 10^5 = 500000 and
    // ".000123" gives 123 * 10^0 = 123.
    microseconds = static_cast<unsigned long>(f * std::pow(10.0, 6 - static_cast<int>(digits.length())));
  }
  // Written as a negated range so that a value that is not a number fails as well. A leap second,
  // 60, is rejected.
  if (!(whole >= 0 && whole <= 59)) reject(kDateTimeFormat, text);
  second = static_cast<int>(whole);
}

void MCalendarUtil::string2datetimetz(const MBasicString& text, int& year, int& month, int& day, int& hour,
                                      int& minute, int& second, unsigned long& microseconds, int& zoneSign,
                                      int& zoneHours, int& zoneMinutes) {
  // A negative offset's "-" would be taken for a date separator: mark it first.
  MBasicString copy(text);
  const unsigned int colon = copy.find(':');
  const unsigned int dash = copy.find_last_of('-');
  // Only a dash after the first colon can belong to the zone. In "2024-01-02T03:04:05-05:30" the
  // last dash is at 19 and the first colon at 13, so that dash is marked and the date's own stay.
  if (colon != MBasicString::npos && dash != MBasicString::npos && dash > colon) copy[dash] = '*';

  MStringTokenizer tokens(copy, "Z+*", 1);
  if (tokens.countTokens() > 3) M_THROW(M_ERR_DATA_BAD_VALUE, "Bad format for date/datetime");
  const MBasicString dateTime = tokens.nextToken();
  if (tokens.hasMoreTokens()) {
    MBasicString zone = tokens.nextToken();
    // The delimiters come back as tokens of their own, so the mark is turned back into the sign
    // and the offset joined to it: "*" and "05:30" become "-05:30".
    if (zone == "*") zone = "-";
    zone += tokens.nextToken();
    string2tz(zone, zoneSign, zoneHours, zoneMinutes);
  } else {
    zoneHours = 99;
    zoneMinutes = 99;
  }
  string2datetime(dateTime, year, month, day, hour, minute, second, microseconds);
}

// The hours-only form, such as "+05", returns early and keeps the 0 minutes set at the start.
void MCalendarUtil::string2tz(const MBasicString& text, int& zoneSign, int& zoneHours, int& zoneMinutes) {
  zoneSign = 1;
  zoneHours = 0;
  zoneMinutes = 0;
  if (text == "Z") {
    zoneSign = 0;
    return;
  }
  if ((text[0] != '+' && text[0] != '-') || (text.length() != 3 && text.length() != 6)) {
    reject(kZoneFormat, text);
  }
  zoneHours = field(text, 1, 2);
  if (zoneHours < 0 || zoneHours > 24) reject(kZoneFormat, text);
  if (text[0] == '-') zoneSign = -1;
  if (text.length() == 3) return;
  if (text[3] != ':') reject(kZoneFormat, text);
  zoneMinutes = field(text, 4, 2);
  if (zoneMinutes < 0 || zoneMinutes > 60) reject(kZoneFormat, text);
}

int MCalendarUtil::daysinmonth(int year, int month) {
  static const int kMonthLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2 && isLeap(year)) return 29;
  return kMonthLength[month - 1];
}

// For positive years the count runs over years 1 to year - 1, and the added 1 is year 0, itself a
// leap year: 2024 gives 505 - 20 + 5 + 1 = 491. For earlier years the result is zero or negative:
// -4 gives -1.
int MCalendarUtil::countOfFeb29(int year) {
  const long long b = year > 0 ? static_cast<long long>(year) - 1 : year;
  return static_cast<int>(b / 4 - b / 100 + b / 400 + (year > 0 ? 1 : 0));
}

// Each year moves the weekday on by one and each leap day by one more. For 2024-03-01 the sum is
// 59 + 1 + 1 + 20, plus 1 for this year's leap day, 82; with day 1 that leaves 82 % 7 = 5, a
// Friday.
int MCalendarUtil::dayOfWeek(int year, int month, int day) {
  static const int pnDaysBeforeMonth[14] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
  if (month < 1 || month > 12) return -1;
  // The 20 makes 0000-01-01 a Saturday.
  long long c = pnDaysBeforeMonth[month] + year % 7 + countOfFeb29(year) % 7 + 20;
  if (month > 2 && isLeap(year)) c += 1;
  long long result = (static_cast<long long>(day) + c - 1) % 7;
  // The remainder takes the sign of the dividend, so years before 0 can give a negative one.
  if (result < 0) result += 7;
  return static_cast<int>(result);
}

int MCalendarUtil::custom_ctime_r(tm* brokenDown, char* buffer) {
  // Callers hand 26-byte buffers; a longer text is cut rather than written past them.
  const size_t size = 26;
  const int weekday = dayOfWeek(brokenDown->tm_year, brokenDown->tm_mon, brokenDown->tm_mday);
  const int month = brokenDown->tm_mon;
  const int n = std::snprintf(buffer, size, "%s %s %02d %02d:%02d:%02d %d", weekday >= 0 ? kWeekdays[weekday] : "",
                              (month >= 1 && month <= 12) ? kMonths[month] : "", brokenDown->tm_mday,
                              brokenDown->tm_hour, brokenDown->tm_min, brokenDown->tm_sec, brokenDown->tm_year);
  if (n < 0) {
    buffer[0] = '\0';
    return 0;
  }
  // snprintf answers the length the full text would have had. A six-digit year makes 26
  // characters, of which 25 are in the buffer.
  return n < static_cast<int>(size) ? n : static_cast<int>(size) - 1;
}

bool MCalendarUtil::shouldUseStdCFunction(tm* brokenDown) {
  // A year the C conventions cannot even express is certainly beyond mktime.
  if (brokenDown->tm_year < INT_MIN + 1900) return false;
  // mktime expects years since 1900 and months from 0. Both are shifted back afterwards, because
  // callers go on using the full year and months from 1.
  brokenDown->tm_year -= 1900;
  brokenDown->tm_mon -= 1;
  // Let the library decide whether daylight saving applies.
  brokenDown->tm_isdst = -1;
  const time_t result = std::mktime(brokenDown);
  brokenDown->tm_year += 1900;
  brokenDown->tm_mon += 1;
  return result != static_cast<time_t>(-1);
}

int MCalendarUtil::mdatetimestruct2string(MDateTimeStruct* value, char* buffer) {
  tm brokenDown{};
  MDateTimeStruct::to_tm(value->getTime_t(), &brokenDown);
  if (shouldUseStdCFunction(&brokenDown)) {
    const time_t seconds = static_cast<time_t>(value->getTime_t());
    // A wide time_t lets mktime take years (beyond 9999, or far before 0) whose C text
    // does not fit 26 bytes; the own text below writes those instead of leaving the
    // caller's buffer unwritten.
    const int written = sii_ctime_r(&seconds, buffer, 26);
    if (written != -1) return written;
  }
  // timezone is only meaningful once tzset has read TZ.
  sii_tzset();
  // Shifted in unsigned arithmetic: an instant at the edge of the range wraps instead
  // of overflowing.
  const unsigned long long shifted =
      static_cast<unsigned long long>(value->getTime_t()) - static_cast<unsigned long long>(timezone);
  // Filled afresh, since mktime may have altered the fields. timezone counts seconds west of UTC,
  // so with 18000 an instant at 12:00 is written as 07:00.
  MDateTimeStruct::to_tm(static_cast<long long>(shifted), &brokenDown);
  return custom_ctime_r(&brokenDown, buffer);
}
