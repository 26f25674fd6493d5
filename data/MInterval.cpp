/*
 * Builds, copies, compares and prints a duration held as whole seconds plus microseconds. Both
 * value constructors reduce their input to these two numbers, refuse a total that does not fit 32
 * bits, and end with updateStr, which derives the text toString hands out. Copying and assignment
 * carry the finished text along with the numbers, so code that changes the numbers must call
 * updateStr afterwards.
 */
#include "data/MInterval.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MPrimitiveClassDescription.h"

#include <climits>
#include <cmath>

const char* const MInterval::s_pcClassName = "MInterval";

namespace {

// The seconds are a signed 32-bit count on the wire and in every peer; a total beyond
// it would silently wrap into a different duration.
bool fitsSeconds(long long total) { return total >= INT_MIN && total <= INT_MAX; }

}  // namespace

MInterval::MInterval(int days, int hours, int minutes, float seconds)
    : m_pClassDescription(MPrimitiveClassDescription::m_interval), m_lSeconds(0), m_ulMicroSeconds(0) {
  setClassID(M_CLASSID_INTERVAL);
  if (days < 0 || hours < 0 || minutes < 0 || seconds < 0.0f) {
    M_THROW(M_ERR_DATA_BAD_VALUE, " Cannot have negative value(s)");
  }
  const double value = static_cast<double>(seconds);
  // A NaN gets past the sign test above, since comparing it with zero is false.
  if (std::isnan(value)) M_THROW(M_ERR_DATA_BAD_VALUE, " Seconds value is not a number");
  const double whole = std::trunc(value);
  // Summed in double, where these products are exact; in int, 24,856 days would already overflow.
  // 1 hour, 1 minute and 1.5 seconds give 3600 + 60 + 1 = 3661.
  const double total = static_cast<double>(days) * 86400.0 + static_cast<double>(hours) * 3600.0 +
                       static_cast<double>(minutes) * 60.0 + whole;
  // An infinite seconds argument is refused here too, before the cast to int, which is undefined
  // for a value that does not fit.
  if (!(total <= static_cast<double>(INT_MAX))) M_THROW(M_ERR_DATA_BAD_VALUE, " Interval out of range");
  m_lSeconds = static_cast<int>(total);
  // The fraction is cut, not rounded: 1.5 leaves 0.5, which gives 500000.
  m_ulMicroSeconds = static_cast<unsigned int>((value - whole) * 1000000.0);
  updateStr();
}

MInterval::MInterval(const MBasicString& text)
    : m_pClassDescription(MPrimitiveClassDescription::m_interval), m_lSeconds(0), m_ulMicroSeconds(0) {
  setClassID(M_CLASSID_INTERVAL);
  if (!text.empty()) {
    long seconds = 0;
    unsigned long microseconds = 0;
    MStrUtil::string2interval(text, seconds, microseconds);
    if (!fitsSeconds(seconds)) M_THROW(M_ERR_DATA_BAD_VALUE, MBasicString("Interval out of range: ") + text);
    m_lSeconds = static_cast<int>(seconds);
    m_ulMicroSeconds = static_cast<unsigned int>(microseconds);
  }
  updateStr();
}

MInterval::MInterval(const MInterval& other)
    : MData(),
      m_pClassDescription(other.m_pClassDescription),
      m_sValue(other.m_sValue),
      m_lSeconds(other.m_lSeconds),
      m_ulMicroSeconds(other.m_ulMicroSeconds) {
  // The base is default-built rather than copied, so the kind has to be set again.
  setClassID(M_CLASSID_INTERVAL);
}

MInterval& MInterval::operator=(const MInterval& other) {
  if (this != &other) {
    m_sValue = other.m_sValue;
    m_pClassDescription = other.m_pClassDescription;
    m_lSeconds = other.m_lSeconds;
    m_ulMicroSeconds = other.m_ulMicroSeconds;
  }
  return *this;
}

MInterval::~MInterval() {}

bool MInterval::operator==(const MInterval& other) const {
  return m_pClassDescription == other.m_pClassDescription && m_lSeconds == other.m_lSeconds &&
         m_ulMicroSeconds == other.m_ulMicroSeconds;
}

bool MInterval::isEqual(const MData* other) const {
  const MInterval* interval = downCast(other);
  return interval != nullptr && *this == *interval;
}

MBaseClassDescription* MInterval::getClassDescription() const {
  return const_cast<MBaseClassDescription*>(m_pClassDescription);
}

MData* MInterval::clone(unsigned char /*deep*/) const { return MHeapNew<MInterval>(*this); }

// Compares description pointers and converts nothing.
bool MInterval::conformType(const MBaseClassDescription* target) {
  return target == MPrimitiveClassDescription::m_any || target == m_pClassDescription;
}

void MInterval::updateStr() {
  MBasicString text("PT");
  text += MStrUtil::int2string(m_lSeconds, 0);
  if (m_ulMicroSeconds != 0) {
    text += ".";
    // The 6 asks for six digits: 5 microseconds must read ".000005", since ".5" would be half a
    // second.
    text += MStrUtil::int2string(static_cast<int>(m_ulMicroSeconds), 6);
  }
  text += "S";
  m_sValue = text;
}
