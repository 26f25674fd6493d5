/*
 * Keeps a time of day as numbers and as text side by side; equality goes by the numbers and the
 * class, while toString returns the text. Each constructor fills both forms: from the clock
 * through setNow, by formatting the given numbers, by parsing the given text, or by copying
 * another time. Neither form is recomputed from the other later, so code that changes a number
 * must also change m_sValue.
 */
#include "data/MTime.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "data/MDateTime.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MPrimitiveClassDescription.h"

#include <cmath>
#include <cstdio>

// For this class instanceOf compares the address, not the characters, so callers must pass this
// very constant.
const char* const MTime::s_pcClassName = "MTime";

MTime::MTime()
    : m_pClassDescription(MPrimitiveClassDescription::m_time),
      m_iHour(0),
      m_iMinute(0),
      m_iSecond(0),
      m_ulMicroSeconds(0) {
  setClassID(M_CLASSID_TIME);
  setNow();
}

MTime::MTime(int hour, int minute, float second)
    : m_pClassDescription(MPrimitiveClassDescription::m_time),
      m_iHour(0),
      m_iMinute(0),
      m_iSecond(0),
      m_ulMicroSeconds(0) {
  setClassID(M_CLASSID_TIME);
  if (hour < 0 || hour > 23 || minute < 0 || minute > 60 || second < 0.0f || second >= 60.0f) {
    M_THROW(M_ERR_DATA_BAD_VALUE, " hour/minute/second has out of range value(s)");
  }
  // The fraction is read from the six-decimal text of the single-precision value, as
  // the text constructor reads it, so both forms of one time agree. A second that is
  // not a number has no point in that text and is refused by the reader.
  const MBasicString sixDecimals = MStrUtil::float2string(second, 0, 0);
  // For 5.25 the text is "5.250000", the point is at index 1, and reading from index 2 gives
  // 250000 microseconds.
  const unsigned int point = sixDecimals.find('.');
  const unsigned long microseconds = static_cast<unsigned long>(
      MStrUtil::string2int(sixDecimals, point == MBasicString::npos ? 0 : point + 1));
  m_iHour = hour;
  m_iMinute = minute;
  m_iSecond = static_cast<int>(std::trunc(second));
  m_ulMicroSeconds = microseconds;

  char text[96];
  // The six-digit padding keeps the fraction's place value: 62500 microseconds are written
  // .062500, not .62500. A zero fraction is left out, so 9, 5 and 7.0 give 09:05:07.
  if (microseconds != 0) {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%06lu", m_iHour, m_iMinute, m_iSecond, microseconds);
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", m_iHour, m_iMinute, m_iSecond);
  }
  m_sValue = text;
}

MTime::MTime(const MBasicString& text)
    : m_sValue(text),
      m_pClassDescription(MPrimitiveClassDescription::m_time),
      m_iHour(0),
      m_iMinute(0),
      m_iSecond(0),
      m_ulMicroSeconds(0) {
  setClassID(M_CLASSID_TIME);
  if (MStrUtil::equalsIgnoreCase(text.c_str(), "current")) {
    // setNow replaces m_sValue as well, so the word given is not kept and toString returns the
    // clock's time.
    setNow();
    return;
  }
  MStrUtil::string2time(text, m_iHour, m_iMinute, m_iSecond, m_ulMicroSeconds);
}

MTime::MTime(const MTime& other)
    : MData(),
      m_sValue(other.m_sValue),
      m_pClassDescription(other.m_pClassDescription),
      m_iHour(other.m_iHour),
      m_iMinute(other.m_iMinute),
      m_iSecond(other.m_iSecond),
      m_ulMicroSeconds(other.m_ulMicroSeconds) {
  setClassID(M_CLASSID_TIME);
}

MTime& MTime::operator=(const MTime& other) {
  if (this != &other) {
    m_sValue = other.m_sValue;
    m_pClassDescription = other.m_pClassDescription;
    m_iHour = other.m_iHour;
    m_iMinute = other.m_iMinute;
    m_iSecond = other.m_iSecond;
    m_ulMicroSeconds = other.m_ulMicroSeconds;
  }
  return *this;
}

MTime::~MTime() {}

void MTime::setNow() {
  // One clock reading supplies the text and all four numbers; separate readings could fall on
  // either side of a second and disagree.
  const MDateTime now;
  m_sValue = now.toTimeString();
  m_iHour = now.getHour();
  m_iMinute = now.getMinute();
  m_iSecond = now.getSecond();
  m_ulMicroSeconds = now.getMicroSeconds();
}

bool MTime::operator==(const MTime& other) const {
  return m_pClassDescription == other.m_pClassDescription && m_iHour == other.m_iHour &&
         m_iMinute == other.m_iMinute && m_iSecond == other.m_iSecond && m_ulMicroSeconds == other.m_ulMicroSeconds;
}

bool MTime::isEqual(const MData* other) const {
  // downCast yields null for a null argument or an object of another class, so both compare
  // unequal.
  const MTime* time = downCast(other);
  return time != nullptr && *this == *time;
}

MBaseClassDescription* MTime::getClassDescription() const {
  return const_cast<MBaseClassDescription*>(m_pClassDescription);
}

MData* MTime::clone(unsigned char /*deep*/) const { return MHeapNew<MTime>(*this); }

bool MTime::conformType(const MBaseClassDescription* target) {
  return target == MPrimitiveClassDescription::m_any || target == m_pClassDescription;
}
