/*
 * Holds a float or a double in one union and converts between the two. The class description
 * doubles as the union's tag: isFloat compares it with the "r4" description, and the getters,
 * equality, printing and assignment pick the member by that answer. The number and the description
 * therefore have to change together, as they do in conformType.
 */
#include "data/MReal.h"

#include "KovUtil/MHeap.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MPrimitiveClassDescription.h"

#include <cstdio>

const char* const MReal::s_pcClassName = "MReal";

MReal::MReal(float value) : m_value(), m_eDataType(M_REAL), m_pClassDescription(nullptr) {
  m_value.f = value;
  initialize(4, M_REAL);
}

MReal::MReal(double value) : m_value(), m_eDataType(M_REAL), m_pClassDescription(nullptr) {
  m_value.d = value;
  initialize(8, M_REAL);
}

MReal::MReal(const MReal& other)
    : MData(), m_value(), m_eDataType(other.m_eDataType), m_pClassDescription(other.m_pClassDescription) {
  // The initializer list has already copied the description, so isFloat answers for the source's
  // class here.
  if (isFloat()) {
    m_value.f = other.m_value.f;
  } else {
    m_value.d = other.m_value.d;
  }
  setClassID(M_CLASSID_REAL);
}

MReal::~MReal() {}

// A value without a description counts as a double, even while m_r4 itself is still null.
bool MReal::isFloat() const {
  return m_pClassDescription != nullptr && m_pClassDescription == MPrimitiveClassDescription::m_r4;
}

MPrimitiveClassDescription* MReal::createPCDFromSize(long size) {
  if (size == 4) return MPrimitiveClassDescription::m_r4;
  if (size == 8) return MPrimitiveClassDescription::m_r8;
  return nullptr;
}

void MReal::initialize(long size, MDataType type) {
  setClassID(M_CLASSID_REAL);
  m_eDataType = type;
  m_pClassDescription = createPCDFromSize(size);
}

float MReal::getAsFloat() const { return isFloat() ? m_value.f : static_cast<float>(m_value.d); }

double MReal::getAsDouble() const { return isFloat() ? static_cast<double>(m_value.f) : m_value.d; }

// The class is compared first, so both sides hold the same member: 0.5 as r4 and 0.5 as r8 are
// unequal.
bool MReal::operator==(const MReal& other) const {
  if (m_pClassDescription != other.m_pClassDescription) return false;
  if (isFloat()) return m_value.f == other.m_value.f;
  return m_value.d == other.m_value.d;
}

bool MReal::isEqual(const MData* other) const {
  const MReal* that = downCast(other);
  return that != nullptr && *this == *that;
}

// The width pads on the left: 1.5 as r4 gives nine spaces, "1.5" and "F".
MBasicString MReal::toString() const {
  char text[64];
  if (isFloat()) {
    std::snprintf(text, sizeof text, "%12.12GF", static_cast<double>(m_value.f));
  } else {
    std::snprintf(text, sizeof text, "%20.20GD", m_value.d);
  }
  return MBasicString(text);
}

MData* MReal::clone(unsigned char /*deep*/) const { return MHeapNew<MReal>(*this); }

bool MReal::conformType(const MBaseClassDescription* target) {
  if (target == MPrimitiveClassDescription::m_any || target == m_pClassDescription) return true;
  if (target == nullptr) return false;
  if (target == MPrimitiveClassDescription::m_r4) {
    // A value already of class r4 returned above, so the number is in d.
    const float narrowed = static_cast<float>(m_value.d);
    m_value.f = narrowed;
  } else if (target == MPrimitiveClassDescription::m_r8) {
    const double widened = static_cast<double>(m_value.f);
    m_value.d = widened;
  } else {
    return false;
  }
  // From here on isFloat selects the member just written.
  m_pClassDescription = const_cast<MBaseClassDescription*>(target);
  return true;
}

MReal& MReal::operator=(float value) {
  if (isFloat()) {
    m_value.f = value;
  } else {
    // Widening restores no digits: 0.1f is stored as about 0.1000000015.
    m_value.d = static_cast<double>(value);
  }
  return *this;
}

MReal& MReal::operator=(double value) {
  if (isFloat()) {
    m_value.f = static_cast<float>(value);
  } else {
    m_value.d = value;
  }
  return *this;
}
