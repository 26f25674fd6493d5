#include "data/MAbstractDateTime.h"

#include "KovUtil/MCalendarUtil.h"
#include "KovUtil/sii_Platform.h"

#include <climits>
#include <cstdio>

const char* const MAbstractDateTime::s_pcClassName = "MAbstractDateTime";

namespace {

const char* const kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Room for the widest text any of the formats below can make from int fields.
const int kTextRoom = 160;

// The layout of the C library's asctime, but bounded: a year of more than four digits
// is printed in full instead of overrunning a fixed buffer. `fields` uses the C
// library's conventions (month 0 to 11, year since 1900).
MBasicString asciiTime(const tm& fields) {
  const char* weekday = fields.tm_wday >= 0 && fields.tm_wday <= 6 ? kWeekdays[fields.tm_wday] : "???";
  const char* month = fields.tm_mon >= 0 && fields.tm_mon <= 11 ? kMonths[fields.tm_mon] : "???";
  char text[kTextRoom];
  std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %lld\n", weekday, month, fields.tm_mday,
                fields.tm_hour, fields.tm_min, fields.tm_sec, static_cast<long long>(fields.tm_year) + 1900);
  return MBasicString(text);
}

// The C library's conventions from the library's own calendar, for instants its time
// type or its conversion cannot represent.
tm ownCalendar(long long seconds) {
  tm fields{};
  MDateTimeStruct::to_tm(seconds, &fields);
  fields.tm_wday = MCalendarUtil::dayOfWeek(fields.tm_year, fields.tm_mon, fields.tm_mday);
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  return fields;
}

// The local hour of the last instants this thread converted, so that values of the same
// hour (a message's date-times mostly are) skip the C library, whose conversion takes a
// process-wide lock. The hour is kept only once the C library gave it whole: its first
// second at :00:00 and its last at :59:59 in the same hour, day and zone state, which
// no offset change nor leap second within it allows (zones never change twice within
// an hour). Only for the zone rules that sii_tzset found, by its number. Trivial, so
// the thread pays nothing to make or end it.
struct LocalHour {
  unsigned long long generation;  // 0: no hour kept
  long long start;                // the hour's first second
  tm fields;                      // at that second, in the C library's conventions
  // The hour of the last instant converted outside the kept one: an hour is checked
  // (two more conversions) only when a second instant falls in it.
  unsigned long long candidateGeneration;
  long long candidate;
};
thread_local LocalHour t_hour;

const long long kHour = 3600;

bool sameHour(const tm& a, const tm& b) {
  return a.tm_hour == b.tm_hour && a.tm_mday == b.tm_mday && a.tm_mon == b.tm_mon && a.tm_year == b.tm_year &&
         a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday && a.tm_isdst == b.tm_isdst &&
         a.tm_gmtoff == b.tm_gmtoff && a.tm_zone == b.tm_zone;
}

// localtime_r of `t` (1 to INT_MAX) with the rules sii_tzset just set up.
bool localFields(long long t, tm& out) {
  LocalHour& hour = t_hour;
  const unsigned long long generation = sii_tzsetGeneration();
  if (generation != 0 && hour.generation == generation && t >= hour.start && t - hour.start < kHour) {
    const long long into = t - hour.start;
    out = hour.fields;
    out.tm_min = static_cast<int>(into / 60);
    out.tm_sec = static_cast<int>(into % 60);
    return true;
  }
  const time_t when = static_cast<time_t>(t);
  if (localtime_r(&when, &out) == nullptr) return false;
  if (generation == 0 || out.tm_sec > 59) return true;
  const long long start = t - (static_cast<long long>(out.tm_min) * 60 + out.tm_sec);
  if (hour.candidateGeneration != generation || hour.candidate != start) {
    hour.candidateGeneration = generation;
    hour.candidate = start;
    return true;
  }
  if (start < 1 || start > static_cast<long long>(INT_MAX) - (kHour - 1)) return true;
  const time_t first = static_cast<time_t>(start);
  const time_t last = static_cast<time_t>(start + kHour - 1);
  tm atFirst{};
  tm atLast{};
  if (localtime_r(&first, &atFirst) == nullptr || localtime_r(&last, &atLast) == nullptr) return true;
  if (atFirst.tm_min != 0 || atFirst.tm_sec != 0 || atLast.tm_min != 59 || atLast.tm_sec != 59 ||
      !sameHour(atFirst, atLast) || !sameHour(atFirst, out)) {
    return true;
  }
  hour.generation = generation;
  hour.start = start;
  hour.fields = atFirst;
  return true;
}

}  // namespace

void UPDATE_TM_FROM_SECONDS_IN_UTC(const MDateTimeStruct& instant, tm& fields) {
  // timezone and the zone rules are only current once tzset has read TZ.
  sii_tzset();
  const long long seconds = instant.getTime_t();
  if (seconds >= 1 && seconds <= INT_MAX) {
    tm local{};
    if (localFields(seconds, local)) {
      fields = local;
      fields.tm_year += 1900;
      fields.tm_mon += 1;
      return;
    }
  }
  // Shifted in unsigned arithmetic: an instant at the edge of the range wraps instead of
  // overflowing.
  const unsigned long long shifted =
      static_cast<unsigned long long>(seconds) - static_cast<unsigned long long>(timezone);
  MDateTimeStruct::to_tm(static_cast<long long>(shifted), &fields);
}

MAbstractDateTime::MAbstractDateTime(const MBaseClassDescription* description)
    : m_tm(), m_pClassDescription(description) {}

MAbstractDateTime::~MAbstractDateTime() {}

MBaseClassDescription* MAbstractDateTime::getClassDescription() const {
  return const_cast<MBaseClassDescription*>(m_pClassDescription);
}

MBasicString MAbstractDateTime::toString() const { return toDateString() + "T" + toTimeString(); }

MBasicString MAbstractDateTime::toDateString() const {
  char text[kTextRoom];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", m_tm.tm_year, m_tm.tm_mon, m_tm.tm_mday);
  return MBasicString(text);
}

MBasicString MAbstractDateTime::toTimeString() const {
  char text[kTextRoom];
  const unsigned long microseconds = m_dateTimeStruct.getMicroSeconds();
  if (microseconds != 0) {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06lu", m_tm.tm_hour, m_tm.tm_min, m_tm.tm_sec, microseconds);
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", m_tm.tm_hour, m_tm.tm_min, m_tm.tm_sec);
  }
  return MBasicString(text);
}

MBasicString MAbstractDateTime::toLocalAsciiTime() const {
  sii_tzset();
  const long long seconds = m_dateTimeStruct.getTime_t();
  const time_t t = static_cast<time_t>(seconds);
  tm fields{};
  if (static_cast<long long>(t) == seconds && localtime_r(&t, &fields) != nullptr) return asciiTime(fields);
  const unsigned long long shifted =
      static_cast<unsigned long long>(seconds) - static_cast<unsigned long long>(timezone);
  return asciiTime(ownCalendar(static_cast<long long>(shifted)));
}

MBasicString MAbstractDateTime::toUTCAsciiTime() const {
  sii_tzset();
  const long long seconds = m_dateTimeStruct.getTime_t();
  const time_t t = static_cast<time_t>(seconds);
  tm fields{};
  if (static_cast<long long>(t) == seconds && gmtime_r(&t, &fields) != nullptr) return asciiTime(fields);
  return asciiTime(ownCalendar(seconds));
}

bool MAbstractDateTime::operator==(const MAbstractDateTime& other) const {
  return m_pClassDescription == other.m_pClassDescription && m_dateTimeStruct == other.m_dateTimeStruct;
}
