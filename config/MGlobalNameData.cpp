/*
 * Implements a link value that holds its path as text and borrows the shared string description,
 * which it compares by address and never deletes.
 */
#include "config/MGlobalNameData.h"

#include "KovUtil/MHeap.h"
#include "metadata/MPrimitiveClassDescription.h"

const char* const MGlobalNameData::s_pcClassName = "MGlobalNameData";

MGlobalNameData::MGlobalNameData(const MBasicString& path)
    : m_path(path), m_pClassDescription(MPrimitiveClassDescription::m_string) {}

MGlobalNameData::~MGlobalNameData() = default;

bool MGlobalNameData::isEqual(const MData* other) const {
  // The downcast gives null for a null argument as well as for another class, so both compare
  // unequal.
  const MGlobalNameData* link = downCast(other);
  return link != nullptr && link->toString() == toString();
}

MBaseClassDescription* MGlobalNameData::getClassDescription() const {
  return const_cast<MBaseClassDescription*>(m_pClassDescription);
}

MData* MGlobalNameData::clone(unsigned char /*deep*/) const { return MHeapNew<MGlobalNameData>(m_path); }

// Only these two addresses match; no related description is searched.
bool MGlobalNameData::conformType(const MBaseClassDescription* target) {
  return target == MPrimitiveClassDescription::m_any || target == m_pClassDescription;
}
