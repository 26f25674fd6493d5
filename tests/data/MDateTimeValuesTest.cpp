// Dates, times and date-times: text forms, "current", the two calendars of a
// date-time, comparison and the errors of their parsers. Local time is pinned to US
// Eastern with daylight saving.
#include "data/MDate.h"
#include "data/MDateTime.h"
#include "data/MInterval.h"
#include "data/MTime.h"
#include "metadata/MPrimitiveClassDescription.h"
#include "ScalarTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using scalar_test::str;
typedef MPrimitiveClassDescription P;
const char* const kBad = "YXSDKC-0125";
const char* const kBadText = "The parameter value supplied is invalid:";
const char* const kDateTimeFormat =
    "The parameter value supplied is invalid: Date must be in YYYY-MM-DDTHH:MM:SS or YYYY-MM-DDTHH:MM:SS.SSSSSS "
    "format: ";

class DateTimeTest : public scalar_test::InZone {};

TEST_F(DateTimeTest, CurrentInAnyCaseButNotWithABlank) {
  for (const char* text : {"current", "CURRENT", "Current", "cUrReNt"}) {
    const long long before = static_cast<long long>(time(nullptr));
    MDateTime now{MBasicString(text)};
    EXPECT_GE(now.getTime(), before) << text;
    EXPECT_LE(now.getTime(), before + 2) << text;
    EXPECT_EQ(0u, now.getMicroSeconds()) << text;
    EXPECT_EQ(std::string::npos, str(now.toString()).find('.')) << text;
    EXPECT_EQ(10u, MDate(MBasicString(text)).toString().length()) << text;
    EXPECT_EQ(8u, MTime(MBasicString(text)).toString().length()) << text;
  }
  EXPECT_RAISES(MDateTime(MBasicString(" current")), kBad, std::string(kDateTimeFormat) + " current");
  EXPECT_EQ(kBad, str(scalar_test::raised([] { MDate(MBasicString(" current")); }).getErrorCode()));
  EXPECT_EQ(kBad, str(scalar_test::raised([] { MTime(MBasicString(" current")); }).getErrorCode()));
  EXPECT_EQ(0u, MDateTime().getMicroSeconds());
}

TEST_F(DateTimeTest, TextIsLocalTimeWithDaylightSaving) {
  MDateTime summer(MBasicString("2024-05-01T10:00:00"));
  EXPECT_EQ(1714572000LL, summer.getTime());  // 14:00 UTC
  EXPECT_EQ("2024-05-01T10:00:00", str(summer.toString()));
  EXPECT_EQ("2024-05-01", str(summer.toDateString()));
  EXPECT_EQ("10:00:00", str(summer.toTimeString()));
  EXPECT_EQ(2024, summer.getYear());
  EXPECT_EQ(5, summer.getMonth());
  EXPECT_EQ("Wed May  1 10:00:00 2024\n", str(summer.toLocalAsciiTime()));
  EXPECT_EQ("Wed May  1 14:00:00 2024\n", str(summer.toUTCAsciiTime()));

  MDateTime fraction(MBasicString("2024-05-01T10:00:00.5"));
  EXPECT_EQ(500000u, fraction.getMicroSeconds());
  EXPECT_EQ("2024-05-01T10:00:00.500000", str(fraction.toString()));
  EXPECT_FALSE(fraction.isEqual(&summer));

  // A zone suffix is not read: after whole seconds it is ignored, after a fraction the
  // fraction no longer reads as digits.
  MDateTime zulu(MBasicString("2024-05-01T10:00:00Z"));
  EXPECT_TRUE(zulu.isEqual(&summer));
  EXPECT_RAISES(MDateTime(MBasicString("2024-05-01T10:00:00.5Z")), kBad, kBadText);
}

TEST_F(DateTimeTest, RejectsImpossibleDatesAndLongTexts) {
  EXPECT_RAISES(MDateTime(MBasicString("2023-02-29T00:00:00")), kBad,
                std::string(kDateTimeFormat) + "2023-02-29T00:00:00 Make sure the day is in range (1..28)");
  EXPECT_EQ(2024 * 0 + 29, MDateTime(MBasicString("2024-02-29T00:00:00")).getDay());
  EXPECT_RAISES(MDateTime(MBasicString("2024-13-01T00:00:00")), kBad,
                std::string(kDateTimeFormat) + "2024-13-01T00:00:00 Make sure the month is in range (1..12)");
  const char* const tooLong = "2024-05-01T10:00:00.1234567";  // 27 characters
  EXPECT_RAISES(MDateTime(MBasicString(tooLong)), kBad, std::string(kDateTimeFormat) + tooLong);
}

TEST_F(DateTimeTest, YearsOutsideTheCLibraryRangeUseStandardTime) {
  // 1969-07-20T20:17:40 UTC is -14182940; read as local standard time (UTC-5).
  MDateTime landing(MBasicString("1969-07-20T20:17:40"));
  EXPECT_EQ(-14182940LL + 18000, landing.getTime());
  EXPECT_EQ("1969-07-20T20:17:40", str(landing.toString()));

  // July 2040 would be daylight time, but beyond 2037 the text is standard time.
  MDateTime later(MBasicString("2040-07-01T12:00:00"));
  EXPECT_EQ(2224756800LL + 18000, later.getTime());
  EXPECT_EQ("2040-07-01T12:00:00", str(later.toString()));

  // Instants outside 1..2^31-1 get standard-time fields even in summer.
  MDateTimeStruct summer2040;
  summer2040.setTime_t(2224756800LL);
  MDateTime fromInstant(summer2040);
  EXPECT_EQ("2040-07-01T07:00:00", str(fromInstant.toString()));
  MDateTime epoch(0L, 0);
  EXPECT_EQ("1969-12-31T19:00:00", str(epoch.toString()));

  // Microseconds are kept as given, however many.
  MDateTime wide(1714572000L, 1234567);
  EXPECT_EQ("2024-05-01T10:00:00.1234567", str(wide.toString()));
}

TEST_F(DateTimeTest, AsciiTimesOfWideYearsAreNotCut) {
  MDateTimeStruct far;
  far.setTime_t(316516204800LL);  // 12000-01-01T00:00:00 UTC
  MDateTime value(far);
  EXPECT_EQ("Sat Jan  1 00:00:00 12000\n", str(value.toUTCAsciiTime()));
  EXPECT_EQ("Fri Dec 31 19:00:00 11999\n", str(value.toLocalAsciiTime()));
  EXPECT_EQ("11999-12-31T19:00:00", str(value.toString()));
}

TEST_F(DateTimeTest, ConversionsOnTwoThreadsKeepTheirOwnResults) {
  // Two instants whose local hours differ; a shared conversion buffer would mix them.
  std::atomic<int> wrong(0);
  auto convert = [&wrong](long seconds, int hour) {
    for (int i = 0; i < 3000; ++i) {
      MDateTime value(seconds, 0);
      if (value.getHour() != hour) ++wrong;
    }
  };
  std::thread a(convert, 1714572000L, 10);          // 10:00 EDT
  std::thread b(convert, 1714572000L + 7 * 3600L, 17);  // 17:00 EDT
  a.join();
  b.join();
  EXPECT_EQ(0, wrong.load());
}

// The local fields a value keeps, all of them, for comparison with the C library's.
class LocalFields : public MDateTime {
 public:
  LocalFields(long seconds) : MDateTime(seconds, 0) {}
  const tm& fields() const { return m_tm; }
};

// Empty when the value's fields are the C library's conversion of the same instant.
std::string fieldsDiffer(long seconds) {
  const LocalFields value(seconds);
  const time_t t = static_cast<time_t>(seconds);
  tm expected{};
  localtime_r(&t, &expected);
  const tm& got = value.fields();
  const bool same = got.tm_year == expected.tm_year + 1900 && got.tm_mon == expected.tm_mon + 1 &&
                    got.tm_mday == expected.tm_mday && got.tm_hour == expected.tm_hour &&
                    got.tm_min == expected.tm_min && got.tm_sec == expected.tm_sec &&
                    got.tm_wday == expected.tm_wday && got.tm_yday == expected.tm_yday &&
                    got.tm_isdst == expected.tm_isdst && got.tm_gmtoff == expected.tm_gmtoff &&
                    got.tm_zone == expected.tm_zone;
  if (same) return std::string();
  char text[160];
  std::snprintf(text, sizeof text, "at %ld: %d-%d-%d %d:%d:%d dst %d off %ld, expected %d:%d:%d dst %d off %ld",
                seconds, got.tm_year, got.tm_mon, got.tm_mday, got.tm_hour, got.tm_min, got.tm_sec, got.tm_isdst,
                static_cast<long>(got.tm_gmtoff), expected.tm_hour, expected.tm_min, expected.tm_sec,
                expected.tm_isdst, static_cast<long>(expected.tm_gmtoff));
  return text;
}

// Values made one after the other mostly fall in the same local hour, which a thread may
// keep; across every change of offset (daylight saving both ways, a half-hour change,
// a leap second) each value must still have exactly the fields of its own instant.
TEST_F(DateTimeTest, FieldsAcrossOffsetChangesAreThoseOfEachInstant) {
  const char* const zones[] = {"EST5EDT,M3.2.0,M11.1.0", "LHST-10:30LHDT-11,M10.1.0,M4.1.0", "NPT-5:45",
                               "Europe/Berlin", "right/UTC"};
  const long kYear2016 = 1451606400L;
  for (const char* zone : zones) {
    setZone(zone);
    // Every change of offset in 2016 and the end of that year (a leap second), found by
    // the C library itself.
    std::vector<long> edges;
    tm before{};
    for (long t = kYear2016; t < kYear2016 + 367L * 86400; t += 600) {
      const time_t when = static_cast<time_t>(t);
      tm now{};
      localtime_r(&when, &now);
      if (t != kYear2016 && (now.tm_gmtoff != before.tm_gmtoff || now.tm_isdst != before.tm_isdst)) {
        edges.push_back(t);
      }
      before = now;
    }
    edges.push_back(kYear2016 + 366L * 86400 + 27);
    int wrong = 0;
    std::string first;
    auto check = [&](long t) {
      const std::string differ = fieldsDiffer(t);
      if (!differ.empty() && wrong++ == 0) first = differ;
    };
    for (long edge : edges) {
      // Forwards second by second, backwards, and back and forth between two hours.
      for (long t = edge - 4000; t < edge + 4000; ++t) check(t);
      for (long t = edge + 4000; t > edge - 4000; t -= 7) check(t);
      for (long d = 0; d < 3600; d += 11) {
        check(edge - 3600 + d);
        check(edge + d);
      }
    }
    EXPECT_EQ(0, wrong) << zone << " " << first;
  }
}

// A kept hour belongs to the zone it was found in: a change of TZ, also back to a zone
// seen before, gives the new zone's fields at the next value.
TEST_F(DateTimeTest, KeptHourFollowsAChangeOfZone) {
  const long instant = 1714572000L;  // 2024-05-01 14:00 UTC
  const struct {
    const char* zone;
    int hour;
  } steps[] = {{"EST5EDT,M3.2.0,M11.1.0", 10}, {"UTC0", 14}, {"EST5EDT,M3.2.0,M11.1.0", 10}, {"JST-9", 23}};
  for (const auto& step : steps) {
    // Only the environment changes: the value must find the change itself.
    setenv("TZ", step.zone, 1);
    for (long d = 0; d < 5; ++d) {
      MDateTime value(instant + d, 0);
      EXPECT_EQ(step.hour, value.getHour()) << step.zone;
      EXPECT_EQ(static_cast<int>(d), value.getSecond()) << step.zone;
    }
  }
}

TEST_F(DateTimeTest, EqualityCloneAndConformance) {
  MDateTime a(MBasicString("2024-05-01T10:00:00"));
  std::unique_ptr<MData> copy(a.clone(1));
  EXPECT_TRUE(a.isEqual(copy.get()));
  EXPECT_FALSE(a.isEqual(nullptr));
  MDate date(2024, 5, 1);
  EXPECT_FALSE(a.isEqual(&date));
  EXPECT_TRUE(MAbstractDateTime::downCast(static_cast<MData*>(&a)) != nullptr);
  EXPECT_TRUE(MAbstractDateTime::downCast(static_cast<MData*>(&date)) == nullptr);
  EXPECT_EQ(6u, a.getClassID());
  EXPECT_EQ(P::m_dateTime, a.getClassDescription());
  EXPECT_TRUE(a.conformType(P::m_any));
  EXPECT_TRUE(a.conformType(P::m_dateTime));
  EXPECT_FALSE(a.conformType(P::m_date));
  EXPECT_EQ(str(a.toString()), str(a.getAsString()));
}

TEST(MDate, TextsNumbersAndEquality) {
  struct Row {
    const char* text;
    const char* description;  // null: accepted
  } rows[] = {
      {"2024-02-30", nullptr},  // the day is only checked against 31
      {"2024-1-01x", "Date must be in YYYY-MM-DD format: 2024-1-01x"},
      {"-024-01-01", "Date must be in YYYY-MM-DD format: -024-01-01"},
      {"2024-05-01T", "Date must be in YYYY-MM-DD format: 2024-05-01T"},
      {"2024-13-01", "Date must be in YYYY-MM-DD format: 2024-13-01 Make sure the month in range (1..12)"},
      {"2024-01-32", "Date must be in YYYY-MM-DD format: 2024-01-32 Make sure the day is in range (1..31)"},
      {"2024-0x-01", ""},
  };
  for (const Row& row : rows) {
    if (row.description == nullptr) {
      EXPECT_EQ(row.text, str(MDate(MBasicString(row.text)).toString()));
    } else {
      const std::string expected = *row.description ? std::string(kBadText) + " " + row.description : kBadText;
      EXPECT_RAISES(MDate(MBasicString(row.text)), kBad, expected);
    }
  }
  EXPECT_EQ("2024-02-30", str(MDate(2024, 2, 30).toString()));
  EXPECT_RAISES(MDate(2024, 0, 1), kBad, std::string(kBadText) + "  Please only use months between 1 and 12");
  EXPECT_RAISES(MDate(2024, 1, 32), kBad, std::string(kBadText) + "  Please only use days between 1 and 31");

  // Dates compare by their texts.
  MDate fromText(MBasicString("2024-05-01"));
  MDate fromNumbers(2024, 5, 1);
  EXPECT_TRUE(fromText.isEqual(&fromNumbers));
  MDate blanks(MBasicString("2024- 5-01"));
  EXPECT_FALSE(blanks.isEqual(&fromNumbers));
  std::unique_ptr<MData> copy(blanks.clone(0));
  EXPECT_TRUE(blanks.isEqual(copy.get()));
  EXPECT_EQ(5u, blanks.getClassID());
  EXPECT_EQ(P::m_date, blanks.getClassDescription());
}

TEST(MTime, TextsNumbersAndEquality) {
  // Times compare by their numbers: the text is kept as given.
  MTime zulu(MBasicString("10:00:00Z"));
  EXPECT_EQ("10:00:00Z", str(zulu.toString()));
  MTime ten(10, 0, 0.0f);
  EXPECT_EQ("10:00:00", str(ten.toString()));
  EXPECT_TRUE(zulu.isEqual(&ten));

  EXPECT_EQ("24:00:00", str(MTime(MBasicString("24:00:00")).toString()));
  EXPECT_EQ("10:60:60", str(MTime(MBasicString("10:60:60")).toString()));
  const std::string range = std::string(kBadText) + "  hour/minute/second has out of range value(s)";
  EXPECT_RAISES(MTime(24, 0, 0.0f), kBad, range);
  EXPECT_RAISES(MTime(10, 0, 60.0f), kBad, range);
  EXPECT_RAISES(MTime(10, 0, -0.5f), kBad, range);
  EXPECT_EQ("10:60:00", str(MTime(10, 60, 0.0f).toString()));
  EXPECT_RAISES(MTime(10, 0, std::nanf("")), kBad, kBadText);
  EXPECT_RAISES(MTime(MBasicString("25:00:00")), kBad, std::string(kBadText) + " Date be in HH:MM:SS or HH:MM:SS.S format: 25:00:00");
  EXPECT_RAISES(MTime(MBasicString("10-00:00")), kBad, std::string(kBadText) + " Date be in HH:MM:SS or HH:MM:SS.S format: 10-00:00");

  MTime quarter(12, 30, 15.25f);
  EXPECT_EQ("12:30:15.250000", str(quarter.toString()));
  EXPECT_TRUE(quarter.isEqual(&static_cast<const MTime&>(MTime(MBasicString("12:30:15.25")))));
  EXPECT_EQ("12:30:15", str(MTime(12, 30, 15.0f).toString()));
  // Six decimals of the value just below 1.0 round up to the next second's text.
  EXPECT_TRUE(MTime(0, 0, std::nextafter(1.0f, 0.0f)).isEqual(&static_cast<const MTime&>(MTime(0, 0, 0.0f))));

  std::unique_ptr<MData> copy(quarter.clone(1));
  EXPECT_TRUE(quarter.isEqual(copy.get()));
  EXPECT_FALSE(quarter.isEqual(nullptr));
  EXPECT_EQ(14u, quarter.getClassID());
  EXPECT_FALSE(quarter.conformType(P::m_dateTime));
  EXPECT_TRUE(quarter.conformType(P::m_time));
}

}  // namespace
