/*
 * Holds one byte as a boolean together with its class description. Equality compares the raw bytes
 * while the text form tests for 1, so the bytes 2 and 0 both print as false and yet are not equal.
 */
#include "data/MBool.h"

#include "KovUtil/MHeap.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MPrimitiveClassDescription.h"

const char* const MBool::s_pcClassName = "MBool";

MBool::MBool(unsigned char value) : m_bValue(value), m_pClassDescription(MPrimitiveClassDescription::m_boolean) {
  setClassID(M_CLASSID_BOOL);
}

MBool::MBool(const MBool& other) : MData(), m_bValue(other.m_bValue), m_pClassDescription(other.m_pClassDescription) {
  setClassID(M_CLASSID_BOOL);
}

MBool::~MBool() {}

bool MBool::isEqual(const MData* other) const {
  const MBool* that = downCast(other);
  return that != nullptr && *this == *that;
}

MBasicString MBool::toString() const { return MBasicString(m_bValue == 1 ? "true" : "false"); }

MData* MBool::clone(unsigned char /*deep*/) const { return MHeapNew<MBool>(*this); }

// Compares descriptions by address and leaves the value's class as it is, even for the any class.
bool MBool::conformType(const MBaseClassDescription* target) {
  return target == MPrimitiveClassDescription::m_any || target == m_pClassDescription;
}

MBool& MBool::operator=(unsigned char value) {
  m_bValue = value;
  return *this;
}
