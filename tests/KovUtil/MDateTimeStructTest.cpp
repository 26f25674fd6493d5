/*
 * Checks the conversion between seconds since 1970 and broken-down universal time, in both
 * directions and far outside four-digit years. to_tm and mk_time are tested against fixed
 * instants, against the C library and against each other, since a round trip alone would not show
 * an error both share. The last test covers the value object, which keeps seconds and microseconds
 * separately.
 */
#include "KovUtil/MDateTimeStruct.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

// Takes the full year and months 1 to 12, as mk_time expects, not the C library's years since 1900
// and months from 0.
tm brokenDown(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  tm t{};
  t.tm_year = year;
  t.tm_mon = month;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// A calendar time and its seconds. In the last row of the table, year -4 is a leap year: 366 + 3 *
// 365 days lead from its start to year 0, and February 29 comes 59 days into it.
struct Row {
  int year, month, day, hour, minute, second;
  long long seconds;
};

// Instants on both sides of 1970 and of the 32-bit time_t range, and the limits of
// four-digit years.
const Row kRows[] = {
    {1970, 1, 1, 0, 0, 0, 0},
    {1969, 12, 31, 0, 0, 0, -86400},
    {1969, 12, 31, 23, 59, 59, -1},
    {2000, 3, 1, 0, 0, 0, 951868800},
    {2000, 2, 29, 0, 0, 0, 951782400},
    {2038, 1, 19, 3, 14, 8, 2147483648LL},
    {1901, 12, 13, 20, 45, 52, -2147483648LL},
    {1900, 3, 1, 0, 0, 0, -2203891200LL},
    {1900, 2, 28, 0, 0, 0, -2203977600LL},
    {0, 1, 1, 0, 0, 0, -62167219200LL},
    {0, 3, 1, 0, 0, 0, -62162035200LL},
    {9999, 12, 31, 23, 59, 59, 253402300799LL},
    {2024, 2, 29, 12, 0, 0, 1709208000},
    {-1, 12, 31, 23, 59, 59, -62167219201LL},
    {-4, 2, 29, 0, 0, 0, -62167219200LL - 86400LL * (366 + 3 * 365 - 59)},
};

TEST(MDateTimeStruct, BrokenDownToSecondsAndBack) {
  for (const Row& row : kRows) {
    tm out{};
    MDateTimeStruct::to_tm(row.seconds, &out);
    EXPECT_EQ(row.year, out.tm_year) << row.seconds;
    EXPECT_EQ(row.month, out.tm_mon) << row.seconds;
    EXPECT_EQ(row.day, out.tm_mday) << row.seconds;
    EXPECT_EQ(row.hour, out.tm_hour) << row.seconds;
    EXPECT_EQ(row.minute, out.tm_min) << row.seconds;
    EXPECT_EQ(row.second, out.tm_sec) << row.seconds;
    tm in = brokenDown(row.year, row.month, row.day, row.hour, row.minute, row.second);
    EXPECT_EQ(row.seconds, MDateTimeStruct::mk_time(in)) << row.seconds;
  }
}

TEST(MDateTimeStruct, AgreesWithTheCLibraryWhereBothWork) {
  // timegm serves only as an independent reference here.
  for (long long s = -4000000000LL; s < 4000000000LL; s += 7777777) {
    const time_t t = static_cast<time_t>(s);
    tm ref{};
    ASSERT_NE(nullptr, gmtime_r(&t, &ref));
    tm out{};
    MDateTimeStruct::to_tm(s, &out);
    // The C library counts years from 1900 and months from 0, hence the offsets.
    EXPECT_EQ(ref.tm_year + 1900, out.tm_year) << s;
    EXPECT_EQ(ref.tm_mon + 1, out.tm_mon) << s;
    EXPECT_EQ(ref.tm_mday, out.tm_mday) << s;
    // Compares the time of day as one number of seconds.
    EXPECT_EQ(ref.tm_hour * 3600 + ref.tm_min * 60 + ref.tm_sec, out.tm_hour * 3600 + out.tm_min * 60 + out.tm_sec)
        << s;
  }
}

TEST(MDateTimeStruct, RoundTripOverTheWholeRange) {
  const long long first = -62167219200LL * 3;  // about 4000 years before year 0
  // 97 days plus 1:01:01 per step, so that hour, minute and second change along with the date.
  for (long long s = first; s <= 253402300799LL; s += 86400LL * 97 + 3661) {
    tm out{};
    MDateTimeStruct::to_tm(s, &out);
    EXPECT_EQ(s, MDateTimeStruct::mk_time(out)) << s;
  }
  // Far beyond four-digit years in both directions; negative years too.
  for (long long s : {-62162035200LL * 50, 253402300799LL * 40, -1LL, 1LL}) {
    tm out{};
    MDateTimeStruct::to_tm(s, &out);
    EXPECT_EQ(s, MDateTimeStruct::mk_time(out)) << s;
  }
}

TEST(MDateTimeStruct, FieldsOutOfRangeEnterAsTheyAre) {
  // 24:00 is counted as it stands and gives the next midnight, 86400.
  tm midnight = brokenDown(1970, 1, 1, 24, 0, 0);
  EXPECT_EQ(86400, MDateTimeStruct::mk_time(midnight));
  tm t = brokenDown(2000, 3, 1);
  const tm before = t;
  MDateTimeStruct::mk_time(t);
  // Unlike mktime, mk_time leaves its argument unchanged, although it takes it by non-const
  // reference.
  EXPECT_EQ(before.tm_year, t.tm_year);
  EXPECT_EQ(before.tm_mon, t.tm_mon);
}

TEST(MDateTimeStruct, ValueOperations) {
  MDateTimeStruct a;
  EXPECT_EQ(0, a.getTime_t());
  EXPECT_EQ(0ul, a.getMicroSeconds());
  a.setMicroSeconds(5);
  const time_t before = std::time(nullptr);
  a.setCurrent();
  // The clock is read before and after, so the result may fall on either second. setCurrent leaves
  // the microseconds at 5.
  EXPECT_GE(a.getTime_t(), static_cast<long long>(before));
  EXPECT_LE(a.getTime_t(), static_cast<long long>(std::time(nullptr)));
  EXPECT_EQ(5ul, a.getMicroSeconds());

  MDateTimeStruct b;
  b.setTime_t(a.getTime_t());
  EXPECT_FALSE(a == b);  // microseconds differ
  b.setMicroSeconds(5);
  EXPECT_TRUE(a == b);

  tm t = brokenDown(2038, 1, 19, 3, 14, 8);
  // Replaces the seconds and keeps the microseconds. The fields are taken as universal time
  // whatever the local zone: this one is 2147483648, one past the largest 32-bit signed value.
  b.updateLocalTime(t);
  EXPECT_EQ(2147483648LL, b.getTime_t());
  EXPECT_EQ(5ul, b.getMicroSeconds());
}

}  // namespace
