#include "data/MFixed.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "data/MRegistryOf.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MPrimitiveClassDescription.h"
#include "metadata/MRestrictedFixedClassDescription.h"

#include <cstdlib>

const char* const MFixed::s_pcClassName = "MFixed";

namespace {

// The "XXX.XXX" grammar: an optional leading sign, then only digits and at most one
// point. `point` is the point's index (-1 without one), `fraction` the digits after it
// (-1 without a point), `digits` the number of digits. The empty text, a lone sign and
// a lone point pass with no digits.
bool parseFixed(const MBasicString& text, int& point, int& fraction, int& digits) {
  point = -1;
  fraction = -1;
  const unsigned int length = text.length();
  digits = static_cast<int>(length);
  unsigned int i = 0;
  const bool sign = length > 0 && (text[0] == '+' || text[0] == '-');
  if (sign) i = 1;
  for (; i < length; ++i) {
    const char c = text[i];
    if (c == '.') {
      if (point != -1) return false;
      point = static_cast<int>(i);
    } else if (c < '0' || c > '9') {
      return false;
    }
    if (point != -1) ++fraction;
  }
  if (point != -1) --digits;
  if (sign) --digits;
  return true;
}

const MRestrictedFixedClassDescription* restrictedClass(MClassRegistry* registry, const MBasicString& className) {
  if (registry == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MClassRegistry instance");
  const MRestrictedFixedClassDescription* description =
      MRestrictedFixedClassDescription::downCast(registry->getClassDescription(className));
  if (description == nullptr) M_THROW(M_ERR_USAGE_CLASS_DESCRIPTION_NOT_AVAILABLE, className);
  return description;
}

}  // namespace

MFixed::MFixed(MApp* app, const MBasicString& className, const MBasicString& text)
    : m_pClassRegistry(nullptr), m_pClassDescription(nullptr), m_pConformedClassDescription(nullptr) {
  setClassID(M_CLASSID_FIXED);
  initialize(registryOf(app), className, text);
}

MFixed::MFixed(MApp* app, const MBasicString& className, double value)
    : m_pClassRegistry(nullptr), m_pClassDescription(nullptr), m_pConformedClassDescription(nullptr) {
  setClassID(M_CLASSID_FIXED);
  initialize(registryOf(app), className, value);
}

MFixed::MFixed(MClassRegistry* registry, const MBasicString& className, const MBasicString& text)
    : m_pClassRegistry(nullptr), m_pClassDescription(nullptr), m_pConformedClassDescription(nullptr) {
  initialize(registry, className, text);
}

MFixed::MFixed(MClassRegistry* registry, const MBasicString& className, double value)
    : m_pClassRegistry(nullptr), m_pClassDescription(nullptr), m_pConformedClassDescription(nullptr) {
  initialize(registry, className, value);
}

MFixed::MFixed(const MFixed& other)
    : MData(),
      m_pClassRegistry(other.m_pClassRegistry),
      m_sValue(other.m_sValue),
      m_pClassDescription(other.m_pClassDescription),
      m_pConformedClassDescription(other.m_pConformedClassDescription) {
  setClassID(M_CLASSID_FIXED);
}

MFixed& MFixed::operator=(const MFixed& other) {
  if (this != &other) {
    m_pClassRegistry = other.m_pClassRegistry;
    m_sValue = other.m_sValue;
    m_pClassDescription = other.m_pClassDescription;
    m_pConformedClassDescription = other.m_pConformedClassDescription;
  }
  return *this;
}

MFixed::~MFixed() {}

void MFixed::initialize(MClassRegistry* registry, const MBasicString& className, const MBasicString& text) {
  setClassID(M_CLASSID_FIXED);
  int point = 0;
  int fraction = 0;
  int digits = 0;
  // The grammar comes first, so a malformed text reports its format even for a class
  // the registry does not hold.
  if (!parseFixed(text, point, fraction, digits)) M_THROW(M_ERR_DATA_BAD_VALUE, text + ": not in XXX.XXX format");
  m_pClassRegistry = registry;
  m_sValue = text;
  if (MStrUtil::getShortName(className) == "fixed") {
    m_pClassDescription = MPrimitiveClassDescription::m_fixed;
    return;
  }
  const MRestrictedFixedClassDescription* description = restrictedClass(registry, className);
  m_pClassDescription = description;
  // Unsigned class limits against signed counts: compare in 64 bits.
  const long long length = description->getLength();
  const long long precision = description->getPrecision();
  const long long n = digits;
  const bool hasPoint = point != -1;

  if (n > length + 1 || (n == length + 1 && !(precision == 0 && hasPoint))) {
    M_THROW(M_ERR_DATA_BAD_VALUE, text + ": too long");
  }
  if (precision > 0) {
    if ((hasPoint ? fraction : 0) > precision) {
      M_THROW(M_ERR_DATA_BAD_VALUE, text + ": too many digits after the decimal point for this precision");
    }
    return;
  }
  if (!hasPoint) return;
  // Precision 0: at most L digits, optionally followed by ".0", which is dropped.
  const MBasicString afterPoint = text.substr(static_cast<unsigned int>(point) + 1);
  if (n == length + 1 && afterPoint != "0") M_THROW(M_ERR_DATA_BAD_VALUE, text + ": too long");
  if (fraction >= 1) {
    if (afterPoint != "0") {
      M_THROW(M_ERR_DATA_BAD_VALUE, text + ": no digits are allowed after the decimal point with a precision of 0");
    }
    m_sValue = text.substr(0, static_cast<unsigned int>(point));
  }
}

void MFixed::initialize(MClassRegistry* registry, const MBasicString& className, double value) {
  setClassID(M_CLASSID_FIXED);
  m_pClassRegistry = registry;
  if (MStrUtil::getShortName(className) == "fixed") {
    m_pClassDescription = MPrimitiveClassDescription::m_fixed;
    m_sValue = MStrUtil::double2string(value, 0, 0);
    return;
  }
  const MRestrictedFixedClassDescription* description = restrictedClass(registry, className);
  m_pClassDescription = description;
  // Zero-padded on the left to L + 1 characters with P decimals. The text is measured
  // before it is formatted, so a class of any length or precision gets its whole text.
  m_sValue = MStrUtil::double2string(value, static_cast<int>(description->getLength() + 1),
                                     static_cast<int>(description->getPrecision()));
}

bool MFixed::operator==(const MFixed& other) const {
  return m_sValue == other.m_sValue && m_pClassDescription == other.m_pClassDescription;
}

bool MFixed::isEqual(const MData* other) const {
  const MFixed* fixed = downCast(other);
  return fixed != nullptr && *this == *fixed;
}

MBaseClassDescription* MFixed::getClassDescription() const {
  const MBaseClassDescription* effective =
      m_pConformedClassDescription != nullptr ? m_pConformedClassDescription : m_pClassDescription;
  return const_cast<MBaseClassDescription*>(effective);
}

double MFixed::getAsDouble() const { return std::atof(m_sValue.c_str()); }

MData* MFixed::clone(unsigned char /*deep*/) const { return MHeapNew<MFixed>(*this); }

bool MFixed::conformType(const MBaseClassDescription* target) {
  if (target != m_pClassDescription) m_pConformedClassDescription = MPrimitiveClassDescription::downCast(target);
  return target == MPrimitiveClassDescription::m_any || target == m_pClassDescription;
}

MBasicString MFixed::getPadded() const {
  const MRestrictedFixedClassDescription* description =
      MRestrictedFixedClassDescription::downCast(getClassDescription());
  // The writers send what this returns for every fixed-point value; a class without a
  // precision has nothing to pad to.
  if (description == nullptr) return m_sValue;
  const long long precision = description->getPrecision();
  int point = 0;
  int fraction = 0;
  int digits = 0;
  if (!parseFixed(m_sValue, point, fraction, digits)) M_THROW(M_ERR_DATA_BAD_VALUE, ": not in XXX.XXX format");
  if (point == -1 || fraction >= precision) return m_sValue;
  MBasicString padded(m_sValue);
  for (long long i = fraction; i < precision; ++i) padded += "0";
  return padded;
}
