#include "data/MAbstractDateTime.h"

#include "KovUtil/MCalendarUtil.h"
#include "KovUtil/sii_Platform.h"

#include <climits>
#include <cstdio>
#include <utility>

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

// The local hours of the last instants this thread converted, so that values of the
// same hours (a message's date-times mostly are) skip the C library, whose conversion
// takes a process-wide lock. An hour is kept only once the C library gave it whole: its
// first second at :00:00 and its last at :59:59 in the same hour, day and zone state,
// which no offset change nor leap second within it allows (zones never change twice
// within an hour). Two are kept, so that records holding two instants hours apart do
// not make each other's checked again. All of it for the zone rules that sii_tzset
// found, by its number. Trivial, so the thread pays nothing to make or end it.
const int kKeptHours = 2;
struct KeptHour {
  long long start;  // the hour's first second
  tm fields;        // at that second, in the C library's conventions
};
struct LocalHours {
  unsigned long long generation;  // the zone state of all below; 0: nothing kept
  int kept;                       // hours in `hours`, the last used first
  KeptHour hours[kKeptHours];
  // The hour of the last instant converted outside the kept ones: an hour is checked
  // (two more conversions) only when a second instant falls in it, and once refused
  // it is not checked again.
  bool hasCandidate;
  long long candidate;
  bool hasRefused;
  long long refused;
};
thread_local LocalHours t_hours;

const long long kHour = 3600;

bool sameHour(const tm& a, const tm& b) {
  return a.tm_hour == b.tm_hour && a.tm_mday == b.tm_mday && a.tm_mon == b.tm_mon && a.tm_year == b.tm_year &&
         a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday && a.tm_isdst == b.tm_isdst &&
         a.tm_gmtoff == b.tm_gmtoff && a.tm_zone == b.tm_zone;
}

// Whether the C library gives the hour that starts at `start` whole, with `inside` (the
// fields of an instant in it); its first second's fields in `first`.
bool wholeHour(long long start, const tm& inside, tm& first) {
  if (start < 1 || start > static_cast<long long>(INT_MAX) - (kHour - 1)) return false;
  const time_t begin = static_cast<time_t>(start);
  const time_t end = static_cast<time_t>(start + kHour - 1);
  tm last{};
  if (localtime_r(&begin, &first) == nullptr || localtime_r(&end, &last) == nullptr) return false;
  return first.tm_min == 0 && first.tm_sec == 0 && last.tm_min == 59 && last.tm_sec == 59 &&
         sameHour(first, last) && sameHour(first, inside);
}

// localtime_r of `t` (1 to INT_MAX) with the rules sii_tzset just set up.
bool localFields(long long t, tm& out) {
  LocalHours& local = t_hours;
  const unsigned long long generation = sii_tzsetGeneration();
  if (generation != local.generation) {
    local.generation = generation;
    local.kept = 0;
    local.hasCandidate = false;
    local.hasRefused = false;
  }
  if (generation != 0) {
    for (int i = 0; i < local.kept; ++i) {
      const KeptHour& hour = local.hours[i];
      if (t < hour.start || t - hour.start >= kHour) continue;
      const long long into = t - hour.start;
      out = hour.fields;
      out.tm_min = static_cast<int>(into / 60);
      out.tm_sec = static_cast<int>(into % 60);
      if (i != 0) std::swap(local.hours[0], local.hours[i]);
      return true;
    }
  }
  const time_t when = static_cast<time_t>(t);
  if (localtime_r(&when, &out) == nullptr) return false;
  if (generation == 0 || out.tm_sec > 59) return true;
  const long long start = t - (static_cast<long long>(out.tm_min) * 60 + out.tm_sec);
  if (local.hasRefused && local.refused == start) return true;
  if (!local.hasCandidate || local.candidate != start) {
    local.hasCandidate = true;
    local.candidate = start;
    return true;
  }
  local.hasCandidate = false;
  tm first{};
  if (!wholeHour(start, out, first)) {
    local.hasRefused = true;
    local.refused = start;
    return true;
  }
  for (int i = (local.kept < kKeptHours ? local.kept : kKeptHours - 1); i > 0; --i) local.hours[i] = local.hours[i - 1];
  if (local.kept < kKeptHours) ++local.kept;
  local.hours[0].start = start;
  local.hours[0].fields = first;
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
