/*
 * Keeps an instant in two forms that must agree: seconds with microseconds in m_dateTimeStruct,
 * and calendar fields in m_tm. Construction from the clock, from seconds or from a structure sets
 * the instant first and derives the fields from it. Construction from text goes the other way,
 * parsing the fields and working out the seconds by one of two routes chosen by year.
 */
#include "data/MDateTime.h"

#include "KovUtil/MCalendarUtil.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MStrUtil.h"
#include "KovUtil/sii_Platform.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MPrimitiveClassDescription.h"

const char* const MDateTime::s_pcClassName = "MDateTime";

MDateTime::MDateTime() : MAbstractDateTime(MPrimitiveClassDescription::m_dateTime) {
  setClassID(M_CLASSID_DATE_TIME);
  setNow();
}

MDateTime::MDateTime(MDateTimeStruct instant) : MAbstractDateTime(MPrimitiveClassDescription::m_dateTime) {
  setClassID(M_CLASSID_DATE_TIME);
  m_dateTimeStruct = instant;
  // The fields are computed from the instant, so the instant has to be assigned before this.
  UPDATE_TM_FROM_SECONDS_IN_UTC(m_dateTimeStruct, m_tm);
}

MDateTime::MDateTime(const long& seconds, unsigned long microseconds)
    : MAbstractDateTime(MPrimitiveClassDescription::m_dateTime) {
  setClassID(M_CLASSID_DATE_TIME);
  m_dateTimeStruct.setTime_t(static_cast<long long>(seconds));
  m_dateTimeStruct.setMicroSeconds(microseconds);
  UPDATE_TM_FROM_SECONDS_IN_UTC(m_dateTimeStruct, m_tm);
}

MDateTime::MDateTime(const MBasicString& text) : MAbstractDateTime(MPrimitiveClassDescription::m_dateTime) {
  setClassID(M_CLASSID_DATE_TIME);
  if (MStrUtil::equalsIgnoreCase(text.c_str(), "current")) {
    setNow();
    return;
  }
  // A negative flag makes mktime decide for itself whether daylight-saving time applies at that
  // local time.
  m_tm.tm_isdst = -1;
  unsigned long microseconds = 0;
  MCalendarUtil::string2datetime(text, m_tm.tm_year, m_tm.tm_mon, m_tm.tm_mday, m_tm.tm_hour, m_tm.tm_min,
                                 m_tm.tm_sec, microseconds);
  // timezone and the zone rules are only current once tzset has read TZ.
  sii_tzset();
  long long seconds;
  if (m_tm.tm_year < 1970 || m_tm.tm_year > 2037) {
    // The fields still hold the full year and a month counted from 1 here. Working on a copy
    // leaves m_tm as parsed. timezone is the number of seconds local standard time lies west of
    // UTC, so adding it turns local time into UTC: at five hours west it adds 18000.
    tm fields = m_tm;
    seconds = MDateTimeStruct::mk_time(fields) + static_cast<long long>(timezone);
  } else {
    // mktime counts years from 1900 and months from 0, so July 2024 goes in as 124 and 6. The call
    // may also normalise the fields and sets tm_isdst, so the offsets are put back afterwards on
    // what it left, and m_tm again holds 2024 and 7.
    m_tm.tm_year -= 1900;
    m_tm.tm_mon -= 1;
    const time_t result = mktime(&m_tm);
    m_tm.tm_year += 1900;
    m_tm.tm_mon += 1;
    seconds = static_cast<long long>(result);
  }
  m_dateTimeStruct.setTime_t(seconds);
  m_dateTimeStruct.setMicroSeconds(microseconds);
}

MDateTime::MDateTime(const MDateTime& other) : MAbstractDateTime(other.m_pClassDescription) {
  setClassID(M_CLASSID_DATE_TIME);
  m_dateTimeStruct = other.m_dateTimeStruct;
  m_tm = other.m_tm;
}

MDateTime& MDateTime::operator=(const MDateTime& other) {
  if (this != &other) {
    m_pClassDescription = other.m_pClassDescription;
    m_dateTimeStruct = other.m_dateTimeStruct;
    m_tm = other.m_tm;
  }
  return *this;
}

MDateTime::~MDateTime() {}

void MDateTime::setNow() {
  m_dateTimeStruct.setTime_t(static_cast<long long>(time(nullptr)));
  m_dateTimeStruct.setMicroSeconds(0);
  UPDATE_TM_FROM_SECONDS_IN_UTC(m_dateTimeStruct, m_tm);
}

bool MDateTime::isEqual(const MData* other) const {
  const MDateTime* dateTime = downCast(other);
  return dateTime != nullptr && *this == *dateTime;
}

// The copy shares the class description pointer; the deep flag makes no difference.
MData* MDateTime::clone(unsigned char /*deep*/) const { return MHeapNew<MDateTime>(*this); }

bool MDateTime::conformType(const MBaseClassDescription* target) {
  return target == MPrimitiveClassDescription::m_any || target == m_pClassDescription;
}
