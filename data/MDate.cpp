/*
 * Holds a calendar date twice over, as text and as year, month and day numbers, and each way of
 * making one fills both. The number form checks its ranges and formats the text; the text form
 * keeps the text and parses the numbers from it; the default form and "current" take both from the
 * clock through setToday. Equality looks at the text and class alone, so the numbers play no part
 * in it.
 */
#include "data/MDate.h"

#include "KovUtil/MCalendarUtil.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "data/MDateTime.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MPrimitiveClassDescription.h"

#include <cstdio>

const char* const MDate::s_pcClassName = "MDate";

MDate::MDate() : m_pClassDescription(MPrimitiveClassDescription::m_date), m_iYear(0), m_iMonth(0), m_iDay(0) {
  setClassID(M_CLASSID_DATE);
  setToday();
}

// The checks are made one field at a time, so MDate(2024, 2, 31) is accepted and gets the text
// "2024-02-31".
MDate::MDate(int year, int month, int day)
    : m_pClassDescription(MPrimitiveClassDescription::m_date), m_iYear(0), m_iMonth(0), m_iDay(0) {
  setClassID(M_CLASSID_DATE);
  if (month < 1 || month > 12) M_THROW(M_ERR_DATA_BAD_VALUE, " Please only use months between 1 and 12");
  if (day < 1 || day > 31) M_THROW(M_ERR_DATA_BAD_VALUE, " Please only use days between 1 and 31");
  m_iYear = year;
  m_iMonth = month;
  m_iDay = day;
  // Three ints of at most 11 characters each, two dashes and the terminator need 36 bytes, so any
  // year fits.
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  m_sValue = text;
}

MDate::MDate(const MBasicString& text)
    : m_sValue(text), m_pClassDescription(MPrimitiveClassDescription::m_date), m_iYear(0), m_iMonth(0), m_iDay(0) {
  setClassID(M_CLASSID_DATE);
  if (MStrUtil::equalsIgnoreCase(text.c_str(), "current")) {
    setToday();
    return;
  }
  // The text was already stored as given; parsing fills only the three numbers and does not
  // rewrite it.
  MCalendarUtil::string2date(text, m_iYear, m_iMonth, m_iDay);
}

// The base is default-constructed, not copied, so the class ID has to be set again in the body.
MDate::MDate(const MDate& other)
    : MData(),
      m_sValue(other.m_sValue),
      m_pClassDescription(other.m_pClassDescription),
      m_iYear(other.m_iYear),
      m_iMonth(other.m_iMonth),
      m_iDay(other.m_iDay) {
  setClassID(M_CLASSID_DATE);
}

MDate& MDate::operator=(const MDate& other) {
  if (this != &other) {
    m_sValue = other.m_sValue;
    m_pClassDescription = other.m_pClassDescription;
    m_iYear = other.m_iYear;
    m_iMonth = other.m_iMonth;
    m_iDay = other.m_iDay;
  }
  return *this;
}

MDate::~MDate() {}

// Text and numbers come from one MDateTime, so they cannot fall on different days when midnight
// passes between the reads.
void MDate::setToday() {
  const MDateTime now;
  m_sValue = now.toDateString();
  m_iYear = now.getYear();
  m_iMonth = now.getMonth();
  m_iDay = now.getDay();
}

bool MDate::operator==(const MDate& other) const {
  return m_pClassDescription == other.m_pClassDescription && m_sValue == other.m_sValue;
}

bool MDate::isEqual(const MData* other) const {
  const MDate* date = downCast(other);
  return date != nullptr && *this == *date;
}

MBaseClassDescription* MDate::getClassDescription() const {
  return const_cast<MBaseClassDescription*>(m_pClassDescription);
}

MData* MDate::clone(unsigned char /*deep*/) const { return MHeapNew<MDate>(*this); }

bool MDate::conformType(const MBaseClassDescription* target) {
  return target == MPrimitiveClassDescription::m_any || target == m_pClassDescription;
}
