#include "data/MAbstractDateTime.h"

#include "KovUtil/MCalendarUtil.h"
#include "KovUtil/sii_Platform.h"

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

}  // namespace

void UPDATE_TM_FROM_SECONDS_IN_UTC(const MDateTimeStruct& instant, tm& fields) {
  const long long seconds = instant.getTime_t();
  tm local{};
  // timezone and the zone rules are only current once tzset has read TZ: sii_localtime
  // brings them up to it also when it gives no fields.
  if (sii_localtime(seconds, local)) {
    fields = local;
    fields.tm_year += 1900;
    fields.tm_mon += 1;
    return;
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
