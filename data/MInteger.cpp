/*
 * Holds an integer as 64 raw bits beside a primitive class description that decides how many of
 * those bits count and whether they are signed. The public constructors widen their argument and
 * pass through initialize, which picks the shared description by size and signedness; the copy
 * constructor takes over the source's description instead. Assignment replaces only the bits and
 * conformType only the interpretation, so either may leave bits set above the current size.
 * Comparison and printing therefore cut the value to that size first.
 */
#include "data/MInteger.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MPrimitiveClassDescription.h"

#include <cstdio>

// The downCast functions hand this very pointer to instanceOf, which compares addresses before
// asking the base class.
const char* const MInteger::s_pcClassName = "MInteger";

namespace {

typedef unsigned long long u64;

// The conversion to long long extends the sign before the bits become unsigned: a short of -1
// gives 64 one bits.
u64 widen(long long value) { return static_cast<u64>(value); }

const char* dataTypeName(MDataType type) {
  switch (type) {
    case M_BADDATA: return "M_BADDATA";
    case M_TREE: return "M_TREE";
    case M_DATETIME: return "M_DATETIME";
    case M_OPAQUE: return "M_OPAQUE";
    case M_STRING: return "M_STRING";
    case M_BOOLEAN: return "M_BOOLEAN";
    case M_INT: return "M_INT";
    case M_UINT: return "M_UINT";
    case M_REAL: return "M_REAL";
  }
  return "";
}

}  // namespace

// Whether plain char is signed depends on the platform; the cast to signed char makes the byte
// 0xC8 into -56 everywhere.
MInteger::MInteger(char value)
    : m_eDataType(M_INT), m_uiDataSize(0), m_pClassDescription(nullptr),
      m_value(widen(static_cast<signed char>(value))) {
  initialize(1, M_INT);
}

MInteger::MInteger(short value)
    : m_eDataType(M_INT), m_uiDataSize(0), m_pClassDescription(nullptr), m_value(widen(value)) {
  initialize(2, M_INT);
}

MInteger::MInteger(int value)
    : m_eDataType(M_INT), m_uiDataSize(0), m_pClassDescription(nullptr), m_value(widen(value)) {
  initialize(4, M_INT);
}

MInteger::MInteger(long long value)
    : m_eDataType(M_INT), m_uiDataSize(0), m_pClassDescription(nullptr), m_value(widen(value)) {
  initialize(8, M_INT);
}

MInteger::MInteger(unsigned char value)
    : m_eDataType(M_UINT), m_uiDataSize(0), m_pClassDescription(nullptr), m_value(value) {
  initialize(1, M_UINT);
}

MInteger::MInteger(unsigned short value)
    : m_eDataType(M_UINT), m_uiDataSize(0), m_pClassDescription(nullptr), m_value(value) {
  initialize(2, M_UINT);
}

MInteger::MInteger(unsigned int value)
    : m_eDataType(M_UINT), m_uiDataSize(0), m_pClassDescription(nullptr), m_value(value) {
  initialize(4, M_UINT);
}

MInteger::MInteger(unsigned long long value)
    : m_eDataType(M_UINT), m_uiDataSize(0), m_pClassDescription(nullptr), m_value(value) {
  initialize(8, M_UINT);
}

// The base is built afresh, so the class id has to be set again. Going through initialize would
// choose the class by size and lose a description such as "byte".
MInteger::MInteger(const MInteger& other)
    : MData(),
      m_eDataType(other.m_eDataType),
      m_uiDataSize(other.m_uiDataSize),
      m_pClassDescription(other.m_pClassDescription),
      m_value(other.m_value) {
  setClassID(M_CLASSID_INTEGER);
}

MInteger::~MInteger() {}

namespace {

// createPCD's answer, inlined where the values are made: a call to the exported
// function goes through the library's symbol table.
MPrimitiveClassDescription* integerClass(unsigned int size, MDataType type) {
  typedef MPrimitiveClassDescription P;
  // Every type other than M_INT selects the unsigned class.
  const bool isSigned = type == M_INT;
  switch (size) {
    case 1: return isSigned ? P::m_i1 : P::m_ui1;
    case 2: return isSigned ? P::m_i2 : P::m_ui2;
    case 4: return isSigned ? P::m_i4 : P::m_ui4;
    case 8: return isSigned ? P::m_i8 : P::m_ui8;
    default: return nullptr;
  }
}

}  // namespace

MPrimitiveClassDescription* MInteger::createPCD(unsigned int size, MDataType type) { return integerClass(size, type); }

void MInteger::initialize(unsigned int size, MDataType type) {
  setClassID(M_CLASSID_INTEGER);
  m_eDataType = type;
  MPrimitiveClassDescription* description = integerClass(size, type);
  // Reached for a size other than 1, 2, 4 or 8, and equally when the selected static description
  // is null.
  if (description == nullptr) {
    M_THROW(M_ERR_INTERNAL_UNEXPECTED_DATA_TYPE, dataTypeName(type));
  }
  m_pClassDescription = description;
  m_uiDataSize = description->getMaximumSize();
}

bool MInteger::operator==(const MInteger& other) const {
  if (m_pClassDescription != other.m_pClassDescription) return false;
  const unsigned int size = m_uiDataSize > other.m_uiDataSize ? m_uiDataSize : other.m_uiDataSize;
  u64 mask = ~0ull;
  // A size of 8 keeps the full mask, since shifting a 64-bit value by 64 is undefined. With size 1
  // the mask is 0xFF, so an "i1" made from -56 equals an int 200 conformed to "i1": both end in
  // 0xC8.
  if (size == 1 || size == 2 || size == 4) mask = (1ull << (size * 8)) - 1;
  return (m_value & mask) == (other.m_value & mask);
}

bool MInteger::isEqual(const MData* other) const {
  const MInteger* that = downCast(other);
  return that != nullptr && *this == *that;
}

MBasicString MInteger::toString() const {
  // The longest text, "-9223372036854775808I8", takes 22 characters and the terminator.
  char text[48];
  const unsigned int size = m_uiDataSize;
  if (isSigned()) {
    switch (size) {
      case 1: std::snprintf(text, sizeof text, "%dI%u", static_cast<int>(static_cast<signed char>(m_value)), size); break;
      case 2: std::snprintf(text, sizeof text, "%dI%u", static_cast<int>(getAsShort()), size); break;
      case 4: std::snprintf(text, sizeof text, "%dI%u", getAsInt(), size); break;
      default: std::snprintf(text, sizeof text, "%lldI%u", getMi8(), size); break;
    }
  } else {
    switch (size) {
      case 1: std::snprintf(text, sizeof text, "%uU%u", static_cast<unsigned int>(getAsUChar()), size); break;
      case 2: std::snprintf(text, sizeof text, "%uU%u", static_cast<unsigned int>(getAsUShort()), size); break;
      case 4: std::snprintf(text, sizeof text, "%uU%u", getAsUInt(), size); break;
      default: std::snprintf(text, sizeof text, "%lluU%u", getMu8(), size); break;
    }
  }
  return MBasicString(text);
}

// The flag makes no difference: there is no nested data to copy, and the description is shared
// either way.
MData* MInteger::clone(unsigned char /*deep*/) const { return MHeapNew<MInteger>(*this); }

bool MInteger::conformType(const MBaseClassDescription* target) {
  // Conforming to the any class succeeds but keeps the present size and signedness.
  if (target == MPrimitiveClassDescription::m_any || target == m_pClassDescription) return true;
  const MPrimitiveClassDescription* primitive = MPrimitiveClassDescription::downCast(target);
  if (primitive == nullptr) return false;
  const unsigned int id = primitive->getClassID();
  // The range test and the one below rely on the signed ids preceding the unsigned ones. Since the
  // bits stay, an int -1 conformed to "ui1" prints "255U1" and, conformed on to "i8", "-1I8"
  // again.
  if (id < M_CLASSID_PRIMITIVE_I1 || id > M_CLASSID_PRIMITIVE_UI8) return false;
  m_eDataType = id <= M_CLASSID_PRIMITIVE_I8 ? M_INT : M_UINT;
  m_uiDataSize = primitive->getMaximumSize();
  m_pClassDescription = const_cast<MPrimitiveClassDescription*>(primitive);
  return true;
}

// An "i1" integer assigned the int 300 prints "44I1", the low byte of 0x12C, while getAsInt still
// gives 300.
MInteger& MInteger::operator=(char value) {
  m_value = widen(static_cast<signed char>(value));
  return *this;
}
MInteger& MInteger::operator=(short value) {
  m_value = widen(value);
  return *this;
}
MInteger& MInteger::operator=(int value) {
  m_value = widen(value);
  return *this;
}
MInteger& MInteger::operator=(long value) {
  m_value = widen(value);
  return *this;
}
// Unsigned sources are zero-extended even when the class is signed: 255 stored in an "i1" prints
// "-1I1", yet getAsInt gives 255.
MInteger& MInteger::operator=(unsigned char value) {
  m_value = value;
  return *this;
}
MInteger& MInteger::operator=(unsigned short value) {
  m_value = value;
  return *this;
}
MInteger& MInteger::operator=(unsigned int value) {
  m_value = value;
  return *this;
}
MInteger& MInteger::operator=(unsigned long value) {
  m_value = value;
  return *this;
}
