/*
 * Holds a block of bytes as a data value together with the class description it is typed by. The
 * constructors that take a pointer borrow the caller's bytes, which must then outlive the object;
 * the copy constructor, and clone through it, make a copy that the destructor frees. A class name
 * is resolved and the size checked against that class before anything is stored. Later,
 * conformType may move the value to another class without touching its bytes.
 */
#include "data/MBinary.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "data/MRegistryOf.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MPrimitiveClassDescription.h"
#include "metadata/MRestrictedSizeClassDescription.h"

#include <cstdio>
#include <cstring>
#include <new>

const char* const MBinary::s_pcClassName = "MBinary";

namespace {

// A borrowed value must point at the bytes it claims to have.
void checkBorrowed(const void* data, unsigned int size) {
  // Null with size 0 passes: it is an empty value.
  if (data == nullptr && size != 0) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "pBinaryValue");
}

}  // namespace

MBinary::MBinary(const void* data, unsigned int size)
    : m_pData(nullptr), m_uiSize(0), m_bOwnsData(0), m_pClassDescription(MPrimitiveClassDescription::m_binary) {
  checkBorrowed(data, size);
  initialize(0, data, size);
}

MBinary::MBinary(const MBinary& other)
    : MData(), m_pData(nullptr), m_uiSize(0), m_bOwnsData(0), m_pClassDescription(other.m_pClassDescription) {
  // At least one byte is allocated, so an empty copy still has a non-null pointer of its own.
  unsigned char* copy = new (std::nothrow) unsigned char[other.m_uiSize > 0 ? other.m_uiSize : 1];
  if (copy == nullptr) MThrowOutOfMemory();
  // Skipped for an empty source, whose pointer may be null.
  if (other.m_uiSize > 0) std::memcpy(copy, other.m_pData, other.m_uiSize);
  initialize(1, copy, other.m_uiSize);
}

MBinary::MBinary(MApp* app, const MBasicString& className, const void* data, unsigned int size)
    : m_pData(nullptr), m_uiSize(0), m_bOwnsData(0), m_pClassDescription(nullptr) {
  initialize(registryOf(app), className, data, size);
}

MBinary::MBinary(MClassRegistry* registry, const MBasicString& className, const void* data, unsigned int size)
    : m_pData(nullptr), m_uiSize(0), m_bOwnsData(0), m_pClassDescription(nullptr) {
  initialize(registry, className, data, size);
}

MBinary::~MBinary() {
  // The array form and the cast match the allocation in the copy constructor, the one place that
  // sets the flag.
  if (m_bOwnsData && m_pData != nullptr) delete[] static_cast<const unsigned char*>(m_pData);
  m_pData = nullptr;
  m_uiSize = 0;
}

void MBinary::initialize(unsigned char ownsData, const void* data, unsigned int size) {
  m_bOwnsData = ownsData;
  m_pData = data;
  m_uiSize = size;
  setClassID(M_CLASSID_BINARY);
}

void MBinary::initialize(MClassRegistry* registry, const MBasicString& className, const void* data,
                         unsigned int size) {
  if (registry == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MClassRegistry instance");
  checkBorrowed(data, size);
  const MPrimitiveClassDescription* description = nullptr;
  // The plain class needs no lookup, yet a null registry has been refused by then even for it.
  if (className == "binary") {
    description = MPrimitiveClassDescription::m_binary;
  } else {
    const MRestrictedSizeClassDescription* restricted =
        MRestrictedSizeClassDescription::downCast(registry->getClassDescription(className));
    if (restricted == nullptr || !restricted->isBinary()) {
      M_THROW(M_ERR_USAGE_CLASS_DESCRIPTION_NOT_AVAILABLE, "Not a MBinary type");
    }
    description = restricted;
  }
  // The limit is inclusive: with a maximum of 16, 16 bytes pass and 17 throw.
  if (size > description->getMaximumSize()) {
    M_THROW(M_ERR_USAGE_CLASS_DESCRIPTION_VALIDATION_FAILED, className + ": size mismatch");
  }
  m_pClassDescription = description;
  initialize(0, data, size);
}

bool MBinary::operator==(const MBinary& other) const {
  if (m_uiSize != other.m_uiSize) return false;
  // The class descriptions are not compared, so equal bytes of different classes are equal. Size 0
  // is settled first, as either pointer may then be null.
  return m_uiSize == 0 || std::memcmp(m_pData, other.m_pData, m_uiSize) == 0;
}

bool MBinary::isEqual(const MData* other) const {
  const MBinary* binary = downCast(other);
  return binary != nullptr && *this == *binary;
}

MBasicString MBinary::toString() const {
  char text[48];
  std::snprintf(text, sizeof text, "[binary, size=%d]", static_cast<int>(m_uiSize));
  return MBasicString(text);
}

MBaseClassDescription* MBinary::getClassDescription() const {
  return const_cast<MBaseClassDescription*>(m_pClassDescription);
}

// The depth flag makes no difference: the bytes are copied either way.
MData* MBinary::clone(unsigned char /*deep*/) const { return MHeapNew<MBinary>(*this); }

bool MBinary::conformType(const MBaseClassDescription* target) {
  if (target == MPrimitiveClassDescription::m_any || target == m_pClassDescription) return true;
  const MRestrictedSizeClassDescription* restricted = MRestrictedSizeClassDescription::downCast(target);
  if (restricted == nullptr || !restricted->isBinary()) return false;
  const MPrimitiveClassDescription* own = MPrimitiveClassDescription::downCast(m_pClassDescription);
  // Compares the class maximums, not the actual size: 10 bytes typed with maximum 32 conform to a
  // class of 64, but not to one of 16.
  if (own == nullptr || own->getMaximumSize() > restricted->getMaximumSize()) return false;
  m_pClassDescription = restricted;
  return true;
}
