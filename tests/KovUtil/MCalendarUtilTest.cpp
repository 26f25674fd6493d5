/*
 * Checks the parsing of dates, date-times and time zones, the calendar arithmetic and the writing
 * of instants as calendar text. Rejected input is passed as a lambda to one helper, which returns
 * the exception's description, so tests compare whole messages. Calendar fields in a tm use the
 * full year and months 1 to 12, not the C library's offsets. The writing tests depend on the
 * process-wide TZ variable, which a scope object sets and puts back.
 */
#include "KovUtil/MCalendarUtil.h"
#include "KovUtil/MDateTimeStruct.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Common start of the expected messages. A format error adds the expected format and the rejected
// input, and some range errors add a hint after that; a failure inside a number parser shows this
// text alone.
const std::string kBadValueText = "The parameter value supplied is invalid:";
const std::string kDate = kBadValueText + " Date must be in YYYY-MM-DD format: ";
const std::string kDateTime =
    kBadValueText + " Date must be in YYYY-MM-DDTHH:MM:SS or YYYY-MM-DDTHH:MM:SS.SSSSSS format: ";
const std::string kZone = kBadValueText + " TimeZone must be in +HH[:MM] or -HH[:MM] or Z format: ";

template <class F>
std::string badValueDescription(F f) {
  // Runs f, which is expected to throw, and checks the error code here so that callers need to
  // compare just the text.
  try {
    f();
  } catch (const MException& e) {
    EXPECT_STREQ(M_ERR_DATA_BAD_VALUE, e.getErrorCode().c_str());
    return e.getDescription(0).c_str();
  }
  // ADD_FAILURE records the failure and goes on, which a function with a return value needs: FAIL
  // would return without one.
  ADD_FAILURE() << "no exception";
  return std::string();
}

// Output fields for one parse. They start with values the tests do not expect from a parse, such
// as -1, 77 and 42, so a field the parser leaves alone can be told from one it set to 0.
struct DateTime {
  int year = -1, month = -1, day = -1, hour = -1, minute = -1, second = -1;
  unsigned long micro = 77;
  int zoneSign = 42, zoneHours = -1, zoneMinutes = -1;

  void parse(const char* text) {
    MCalendarUtil::string2datetime(text, year, month, day, hour, minute, second, micro);
  }
  void parseTz(const char* text) {
    MCalendarUtil::string2datetimetz(text, year, month, day, hour, minute, second, micro, zoneSign, zoneHours,
                                     zoneMinutes);
  }
};

// string2date wants exactly ten characters, which is why "2024-1-01" and "2024-01-011" fail. A
// year may be padded with a space, as in " 999", but not carry a sign. The day is checked without
// regard to the month.
TEST(MCalendarUtil, Dates) {
  int y = 0, m = 0, d = 0;
  MCalendarUtil::string2date("2024-02-29", y, m, d);
  EXPECT_EQ(2024, y);
  EXPECT_EQ(2, m);
  EXPECT_EQ(29, d);
  MCalendarUtil::string2date("2023-02-30", y, m, d);  // only 1..31 is checked
  EXPECT_EQ(30, d);
  MCalendarUtil::string2date(" 999-01-01", y, m, d);
  EXPECT_EQ(999, y);

  struct Row {
    const char* text;
    std::string want;
  };
  const Row rows[] = {
      {"2024-13-01", kDate + "2024-13-01 Make sure the month in range (1..12)"},
      {"2024-00-01", kDate + "2024-00-01 Make sure the month in range (1..12)"},
      {"2024-01-32", kDate + "2024-01-32 Make sure the day is in range (1..31)"},
      {"2024-1-01", kDate + "2024-1-01"},
      {"-024-01-01", kDate + "-024-01-01"},
      {"+024-01-01", kDate + "+024-01-01"},
      {"2024-01-011", kDate + "2024-01-011"},
      {"2024/01/01", kDate + "2024/01/01"},
      {"", kDate},
  };
  for (const Row& row : rows) {
    // The outputs y, m and d are shared by all rows; after a rejection their values are not looked
    // at.
    EXPECT_EQ(row.want, badValueDescription([&] { MCalendarUtil::string2date(row.text, y, m, d); })) << row.text;
  }
  // A field that is no number is the integer parser's own, plain error.
  EXPECT_EQ(kBadValueText, badValueDescription([&] { MCalendarUtil::string2date("20x4-01-01", y, m, d); }));
}

// The fraction is scaled to microseconds by its digits: ".5" gives 500000 and ".000001" gives 1. A
// dot without digits counts as 0, and letters straight after the seconds are ignored. Year 0 is a
// leap year, so its February 29 is accepted.
TEST(MCalendarUtil, DateTimes) {
  struct Row {
    const char* text;
    int year, month, day, hour, minute, second;
    unsigned long micro;
  };
  const Row rows[] = {
      {"2024-02-29T23:59:59", 2024, 2, 29, 23, 59, 59, 0},
      {"2024-01-01T12:00:00.5", 2024, 1, 1, 12, 0, 0, 500000},
      {"2024-01-01T12:00:00.000001", 2024, 1, 1, 12, 0, 0, 1},
      {"2024-01-01T12:00:00.123456", 2024, 1, 1, 12, 0, 0, 123456},
      {"2024-01-01T12:00:1.1234567", 2024, 1, 1, 12, 0, 1, 123456},  // a seventh digit is dropped
      {"2024-01-01T12:00:00.", 2024, 1, 1, 12, 0, 0, 0},
      {"2024-01-01T12:00:00abc", 2024, 1, 1, 12, 0, 0, 0},
      {"0000-02-29T00:00:00", 0, 2, 29, 0, 0, 0, 0},
      // The whole seconds must not round up past the fraction read from the digits.
      {"2024-01-01T12:00:45.999999", 2024, 1, 1, 12, 0, 45, 999999},
      {"2024-12-31T23:59:59.999999", 2024, 12, 31, 23, 59, 59, 999999},
  };
  for (const Row& row : rows) {
    // A fresh object for each row, so that values from an earlier row cannot hide a field that was
    // not written.
    DateTime t;
    t.parse(row.text);
    EXPECT_EQ(row.year, t.year) << row.text;
    EXPECT_EQ(row.month, t.month) << row.text;
    EXPECT_EQ(row.day, t.day) << row.text;
    EXPECT_EQ(row.hour, t.hour) << row.text;
    EXPECT_EQ(row.minute, t.minute) << row.text;
    EXPECT_EQ(row.second, t.second) << row.text;
    EXPECT_EQ(row.micro, t.micro) << row.text;
  }
}

// Here the day is checked against its month and year: February 2023 ends at 28 and April at 30.
// Hour 24 and second 60 are refused. The length limit is on the whole text: a seven-digit fraction
// passes after a one-digit second, at 26 characters, but not after two digits, at 27.
TEST(MCalendarUtil, DateTimeRejections) {
  struct Row {
    const char* text;
    std::string want;
  };
  const Row rows[] = {
      {"2023-02-29T00:00:00", kDateTime + "2023-02-29T00:00:00 Make sure the day is in range (1..28)"},
      {"2024-04-31T00:00:00", kDateTime + "2024-04-31T00:00:00 Make sure the day is in range (1..30)"},
      {"2024-13-01T00:00:00", kDateTime + "2024-13-01T00:00:00 Make sure the month is in range (1..12)"},
      {"2024-01-01T24:00:00", kDateTime + "2024-01-01T24:00:00"},
      {"2024-01-01T12:60:00", kDateTime + "2024-01-01T12:60:00"},
      {"2024-01-01T12:00:60", kDateTime + "2024-01-01T12:00:60"},
      {"2024-01-01T12:00:-1", kDateTime + "2024-01-01T12:00:-1"},
      {"2024-01-01T12:00:1e30", kDateTime + "2024-01-01T12:00:1e30"},
      {"2024-01-01T12:00:00.1234567", kDateTime + "2024-01-01T12:00:00.1234567"},  // 27 characters
      {"2024-01-01 12:00:00", kDateTime + "2024-01-01 12:00:00"},
      {"2024-01-01T12:00", kDateTime + "2024-01-01T12:00"},
  };
  for (const Row& row : rows) {
    DateTime t;
    EXPECT_EQ(row.want, badValueDescription([&] { t.parse(row.text); })) << row.text;
  }
  // Seconds or fraction that are no number: the number parsers' plain errors.
  const char* const plain[] = {"2024-01-01T12:00:", "2024-01-01T12:00:00.5Z", "2024-01-01T12:00:00.-5",
                               "2024-01-01Tab:00:00"};
  // These fail in the conversion of a single field, so the message carries neither the format nor
  // the input.
  for (const char* text : plain) {
    DateTime t;
    EXPECT_EQ(kBadValueText, badValueDescription([&] { t.parse(text); })) << text;
  }
}

// The zone is split off the end and the rest goes through the date-time rules. A sign of 0 stands
// for Z, and 1 or -1 for an offset. Without a zone, hours and minutes become 99 and the sign keeps
// its old value, here 42, so callers must look at the hours, not the sign.
TEST(MCalendarUtil, DateTimesWithZones) {
  struct Row {
    const char* text;
    int sign, hours, minutes;
    unsigned long micro;
  };
  const Row rows[] = {
      {"2024-01-01T12:00:00Z", 0, 0, 0, 0},
      {"2024-01-01T12:00:00-05:00", -1, 5, 0, 0},
      {"2024-01-01T12:00:00+05", 1, 5, 0, 0},
      {"2024-01-01T12:00:00.25+01:30", 1, 1, 30, 250000},
      {"2024-01-01T12:00:00", 42, 99, 99, 0},  // no zone: the sign is left alone
  };
  for (const Row& row : rows) {
    DateTime t;
    t.parseTz(row.text);
    EXPECT_EQ(2024, t.year) << row.text;
    EXPECT_EQ(12, t.hour) << row.text;
    EXPECT_EQ(row.sign, t.zoneSign) << row.text;
    EXPECT_EQ(row.hours, t.zoneHours) << row.text;
    EXPECT_EQ(row.minutes, t.zoneMinutes) << row.text;
    EXPECT_EQ(row.micro, t.micro) << row.text;
  }

  DateTime t;
  // Two zones in one text are neither a zone error nor a date error but a message of their own.
  EXPECT_EQ(kBadValueText + " Bad format for date/datetime",
            badValueDescription([&] { t.parseTz("2024-01-01T12:00:00Z+01:00"); }));
  // The zone is read before the date-time.
  EXPECT_EQ(kZone + "+5", badValueDescription([&] { t.parseTz("2024-13-01T12:00:00+5"); }));
  // The zone is valid, so the date-time part is read next, and the message shows that part without
  // its Z.
  EXPECT_EQ(kDateTime + "2024-13-01T12:00:00 Make sure the month is in range (1..12)",
            badValueDescription([&] { t.parseTz("2024-13-01T12:00:00Z"); }));
}

// The limits are inclusive: 24 hours and 60 minutes pass, 25 and 61 do not. "-00:00" keeps its
// sign of -1, so it stays distinct from Z. Hours and minutes need two digits each and a colon
// between them.
TEST(MCalendarUtil, Zones) {
  struct Row {
    const char* text;
    int sign, hours, minutes;
  };
  const Row rows[] = {{"+05:30", 1, 5, 30}, {"-00:00", -1, 0, 0}, {"Z", 0, 0, 0}, {"+24:60", 1, 24, 60},
                      {"-11", -1, 11, 0}};
  for (const Row& row : rows) {
    int s = 9, h = 9, m = 9;
    MCalendarUtil::string2tz(row.text, s, h, m);
    EXPECT_EQ(row.sign, s) << row.text;
    EXPECT_EQ(row.hours, h) << row.text;
    EXPECT_EQ(row.minutes, m) << row.text;
  }
  const char* const rejects[] = {"+5", "+0530", "105", "Z05:00", "+25", "+05:61", "+05-30", "", "+05:3"};
  for (const char* text : rejects) {
    int s, h, m;
    EXPECT_EQ(kZone + text, badValueDescription([&] { MCalendarUtil::string2tz(text, s, h, m); })) << text;
  }
}

TEST(MCalendarUtil, CalendarArithmetic) {
  // 1900 is divisible by 100 but not by 400, so it has no February 29; 2000 and 0 do. A month
  // outside 1 to 12 gives 0 days.
  EXPECT_EQ(28, MCalendarUtil::daysinmonth(1900, 2));
  EXPECT_EQ(29, MCalendarUtil::daysinmonth(2000, 2));
  EXPECT_EQ(29, MCalendarUtil::daysinmonth(0, 2));
  EXPECT_EQ(31, MCalendarUtil::daysinmonth(2023, 12));
  EXPECT_EQ(30, MCalendarUtil::daysinmonth(2023, 11));
  EXPECT_EQ(0, MCalendarUtil::daysinmonth(2023, 13));
  EXPECT_EQ(0, MCalendarUtil::daysinmonth(2023, 0));

  // Counts the leap days before the start of the given year, from year 0 on. For 2024 the years 1
  // to 2023 give 505 - 20 + 5 = 490, and year 0 adds one.
  EXPECT_EQ(0, MCalendarUtil::countOfFeb29(0));
  EXPECT_EQ(1, MCalendarUtil::countOfFeb29(1));
  EXPECT_EQ(491, MCalendarUtil::countOfFeb29(2024));

  // Sunday is 0 and Saturday is 6; an invalid month gives -1.
  EXPECT_EQ(1, MCalendarUtil::dayOfWeek(2024, 1, 1));
  EXPECT_EQ(4, MCalendarUtil::dayOfWeek(1970, 1, 1));
  EXPECT_EQ(6, MCalendarUtil::dayOfWeek(0, 1, 1));
  EXPECT_EQ(2, MCalendarUtil::dayOfWeek(2000, 2, 29));
  EXPECT_EQ(-1, MCalendarUtil::dayOfWeek(2000, 13, 1));

  // Against an independent count of days for every first of the month over four
  // centuries, and in range for negative years.
  for (int year = 1600; year < 2400; year += 3) {
    for (int month = 1; month <= 12; ++month) {
      tm t{};
      t.tm_year = year;
      t.tm_mon = month;
      t.tm_mday = 1;
      // The instant is a midnight, so the division is exact for dates before 1970 too.
      const long long days = MDateTimeStruct::mk_time(t) / 86400;  // 1970-01-01 was a Thursday
      // Thursday is 4, hence the offset. The remainder can be negative before 1970, so 7 is added
      // and it is reduced again: day -5 gives -1, then 6, a Saturday.
      const int want = static_cast<int>(((days + 4) % 7 + 7) % 7);
      ASSERT_EQ(want, MCalendarUtil::dayOfWeek(year, month, 1)) << year << "-" << month;
    }
  }
  // Just the range is checked here, since a plain remainder could turn negative for such years.
  for (int year = -40; year < 0; ++year) {
    const int w = MCalendarUtil::dayOfWeek(year, 3, 1);
    EXPECT_GE(w, 0);
    EXPECT_LE(w, 6);
  }
}

TEST(MCalendarUtil, CustomCalendarText) {
  char buffer[26];
  // Filled with 'x' so that a missing terminator would show in the comparison.
  std::memset(buffer, 'x', sizeof buffer);
  tm t{};
  t.tm_year = 9999;
  t.tm_mon = 12;
  t.tm_mday = 31;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 59;
  // Returns the text length without the terminator. The tm's own weekday is still 0, so "Fri" has
  // to come from the date.
  EXPECT_EQ(24, MCalendarUtil::custom_ctime_r(&t, buffer));
  EXPECT_STREQ("Fri Dec 31 23:59:59 9999", buffer);

  t.tm_year = 2024;
  t.tm_mon = 1;
  t.tm_mday = 5;
  t.tm_hour = 1;
  t.tm_min = 2;
  t.tm_sec = 3;
  EXPECT_EQ(24, MCalendarUtil::custom_ctime_r(&t, buffer));
  EXPECT_STREQ("Fri Jan 05 01:02:03 2024", buffer);

  // A longer year is cut to what a 26-byte buffer holds, never written past it.
  char guarded[40];
  std::memset(guarded, 'x', sizeof guarded);
  t.tm_year = 123456;
  // The year loses its last digit: 20 characters up to the blank before it, plus "12345", make 25,
  // and the terminator takes the 26th byte.
  EXPECT_EQ(25, MCalendarUtil::custom_ctime_r(&t, guarded));
  EXPECT_EQ('\0', guarded[25]);
  EXPECT_EQ('x', guarded[26]);
  // Skips the weekday and checks the rest.
  EXPECT_STREQ(" Jan 05 01:02:03 12345", guarded + 3);
}

// Runs the calendar text under the given TZ and gives the previous zone back.
class ZoneScope {
 public:
  // Copies the old value before setenv, which may invalidate the pointer from getenv, then calls
  // tzset so the C library picks up the new zone.
  explicit ZoneScope(const char* zone) {
    const char* old = std::getenv("TZ");
    m_hadOld = old != nullptr;
    if (m_hadOld) m_old = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  // Runs on an early return from a test too. A TZ that was not set is removed again, because an
  // empty TZ is not the same as none.
  ~ZoneScope() {
    if (m_hadOld) {
      setenv("TZ", m_old.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Tells an empty TZ from a missing one, which m_old alone cannot.
  bool m_hadOld = false;
  std::string m_old;
};

TEST(MCalendarUtil, InstantToCalendarText) {
  ZoneScope utc("UTC");
  char buffer[26];
  MDateTimeStruct epoch;
  // A result of 1 marks the C library's text, with its space-padded day and line feed: 25
  // characters and the terminator fill the buffer exactly. A larger result is the length of the
  // library's own text.
  EXPECT_EQ(1, MCalendarUtil::mdatetimestruct2string(&epoch, buffer));
  EXPECT_STREQ("Thu Jan  1 00:00:00 1970\n", buffer);

  MDateTimeStruct far;
  far.setTime_t(253402300799LL);
  const int r = MCalendarUtil::mdatetimestruct2string(&far, buffer);
  // A 32-bit time_t cannot hold the year 9999, so the own text is expected there.
  if (sizeof(time_t) > 4) {
    EXPECT_EQ(1, r);
    EXPECT_STREQ("Fri Dec 31 23:59:59 9999\n", buffer);
  } else {
    EXPECT_EQ(24, r);
    EXPECT_STREQ("Fri Dec 31 23:59:59 9999", buffer);
  }

  // mktime answers -1 for the last second of 1969, so the library's own text takes
  // over there: zero-padded day, no line feed.
  MDateTimeStruct lastOf1969;
  lastOf1969.setTime_t(-1);
  EXPECT_EQ(24, MCalendarUtil::mdatetimestruct2string(&lastOf1969, buffer));
  EXPECT_STREQ("Wed Dec 31 23:59:59 1969", buffer);
}

// Where time_t is wide, mktime takes years the C library's 26-byte text cannot
// hold; such instants must still be written, by the library's own text.
TEST(MCalendarUtil, InstantsBeyondTheCTextAreStillWritten) {
  ZoneScope utc("UTC");
  struct Row {
    long long seconds;
    const char* want;
  } rows[] = {
      {253402300800LL, "Sat Jan 01 00:00:00 10000"},     // 10000-01-01
      {-93724128000LL, "Wed Jan 01 00:00:00 -1000"},     // year -1000, January 1
  };
  for (const Row& row : rows) {
    char buffer[26];
    std::memset(buffer, 'x', sizeof buffer);
    MDateTimeStruct value;
    value.setTime_t(row.seconds);
    // A five-character year such as 10000 or -1000 makes 25 characters, which just fits with the
    // terminator.
    EXPECT_EQ(25, MCalendarUtil::mdatetimestruct2string(&value, buffer)) << row.want;
    // strnlen keeps the read inside the buffer even if the terminator were missing.
    EXPECT_EQ(row.want, std::string(buffer, strnlen(buffer, sizeof buffer)));
  }
}

TEST(MCalendarUtil, StandardOffsetShiftsTheOwnText) {
  // Five hours west of universal time, without daylight saving.
  ZoneScope west("EST5");
  char buffer[26];
  MDateTimeStruct value;
  // Instant 0 is 19:00 of the day before in this zone, written by the C library.
  value.setTime_t(0);
  EXPECT_EQ(1, MCalendarUtil::mdatetimestruct2string(&value, buffer));
  EXPECT_STREQ("Wed Dec 31 19:00:00 1969\n", buffer);

  // The own text is shifted by the standard offset: the instant whose universal
  // broken-down time reads as local 1969-12-31 23:59:59 is written 5 hours earlier.
  value.setTime_t(-18001);
  // -18001 is 18:59:59 universal time. Read as local time that is 23:59:59 universal, the instant
  // -1, which mktime also uses for failure, so the own text is used: 18:59:59 less 5 hours is
  // 13:59:59.
  EXPECT_EQ(24, MCalendarUtil::mdatetimestruct2string(&value, buffer));
  EXPECT_STREQ("Wed Dec 31 13:59:59 1969", buffer);

  tm t{};
  t.tm_year = 2024;
  t.tm_mon = 7;
  t.tm_mday = 1;
  // A usable date must come back with the caller's year and month, because the check works on the
  // tm it is given.
  EXPECT_TRUE(MCalendarUtil::shouldUseStdCFunction(&t));
  EXPECT_EQ(2024, t.tm_year);  // back in the library's conventions
  EXPECT_EQ(7, t.tm_mon);
  // Subtracting 1900 from INT_MIN would overflow, so such a year has to be refused before any
  // conversion.
  t.tm_year = INT_MIN;  // not even expressible in the C library's conventions
  EXPECT_FALSE(MCalendarUtil::shouldUseStdCFunction(&t));
}

}  // namespace
