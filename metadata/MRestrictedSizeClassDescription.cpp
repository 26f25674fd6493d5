/*
 * Describes character and binary classes whose maximum length is written in the class name. The
 * constructor parses the name and hands the number to the base class as its maximum size, which
 * isValidData later compares with that of a value's class. The static name checks share one
 * helper, which turns the errors thrown by parseMaxSizeInformation into a plain false.
 */
#include "metadata/MRestrictedSizeClassDescription.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "data/MData.h"
#include "metadata/MClassIdentifiers.h"

// The restricted classes are primitive classes to whoever reads an error: they report
// under the primitive classes' module.
const char* const kPrimitiveModule = "MPrimitiveClassDescription";

const char* const MRestrictedSizeClassDescription::s_pcClassName = "MRestrictedSizeClassDescription";

namespace {
// "<prefix>N" as a short name; the path in front is not examined.
bool isSizeForm(const MBasicString& name, const char* prefix, unsigned int prefixLength, unsigned int& size) {
  const MBasicString shortName = MStrUtil::getShortName(name);
  if (shortName.compare(0, prefixLength, prefix) != 0 || shortName.length() < prefixLength) return false;
  try {
    // The parser returns nothing below 1, so the cast cannot wrap a negative number. When it
    // throws, the assignment does not happen and the caller's size keeps its value.
    size = static_cast<unsigned int>(MRestrictedSizeClassDescription::parseMaxSizeInformation(shortName));
    return true;
  } catch (...) {
    return false;
  }
}
}  // namespace

MRestrictedSizeClassDescription::MRestrictedSizeClassDescription(const MBasicString& name, MClassRegistry* registry,
                                                                 MMetaDescription* owner)
    : MPrimitiveClassDescription(name, registry, owner, unlimited) {
  setClassID(M_CLASSID_RESTRICTED_SIZE_CLASS_DESCRIPTION);
  unsigned int size = 0;
  // For "char.20" the binary check fails and leaves size at 0, then the character check sets it to
  // 20. The ceiling is applied here and not in the name checks: "char.16777217" passes isChar but
  // is refused by this constructor.
  if ((isBinary(name, size) || isChar(name, size)) && size <= maxSize) {
    setMaximumSize(size);
    return;
  }
  abandonRegistration();
  M_THROW_FROM(kPrimitiveModule, M_ERR_CONFIG_INCORRECT_ATTRIBUTE_CLASS, name);
}

MRestrictedSizeClassDescription::~MRestrictedSizeClassDescription() {}

bool MRestrictedSizeClassDescription::isValidData(const MData* data) const {
  if (data == nullptr) return false;
  unsigned int kind;
  // Remembers which kind this class is, so that the same test can be put to the value's class
  // below.
  bool (MRestrictedSizeClassDescription::*sameKind)() const;
  if (isBinary()) {
    kind = M_CLASSID_BINARY;
    sameKind = &MRestrictedSizeClassDescription::isBinary;
  } else if (isChar()) {
    kind = M_CLASSID_CHAR;
    sameKind = &MRestrictedSizeClassDescription::isChar;
  } else {
    return false;
  }
  // The value classes keep these identifiers for good; a value of an unrestricted
  // class of the kind never fits a restricted one.
  if (data->getClassID() != kind) return false;
  const MRestrictedSizeClassDescription* valueClass = downCast(data->getClassDescription());
  // "char.10" takes a value of "char.4" or "char.10" and refuses one of "char.11".
  return valueClass != nullptr && (valueClass->*sameKind)() && valueClass->getMaximumSize() <= getMaximumSize();
}

// Tests the prefix alone; the constructor has already refused names without a usable number.
bool MRestrictedSizeClassDescription::isChar() const { return getShortName().compare(0, 5, "char.") == 0; }

bool MRestrictedSizeClassDescription::isBinary() const { return getShortName().compare(0, 7, "binary.") == 0; }

bool MRestrictedSizeClassDescription::isRestrictedSizeClass(const MBasicString& name) {
  unsigned int size = 0;
  return isBinary(name, size) || isChar(name, size);
}

bool MRestrictedSizeClassDescription::isBinary(const MBasicString& name, unsigned int& size) {
  return isSizeForm(name, "binary.", 7, size);
}

bool MRestrictedSizeClassDescription::isChar(const MBasicString& name, unsigned int& size) {
  return isSizeForm(name, "char.", 5, size);
}

// For "binary.256" the dot is at 6 and reading from offset 7 gives 256. The word before the dot is
// not checked, so callers must test the kind themselves.
int MRestrictedSizeClassDescription::parseMaxSizeInformation(const MBasicString& shortName) {
  const MBasicString name = MStrUtil::getShortName(shortName);
  const unsigned int dot = name.find('.');
  if (dot == MBasicString::npos) M_THROW_FROM(kPrimitiveModule, M_ERR_DATA_BAD_VALUE, "");
  const int size = MStrUtil::string2int(name, dot + 1);
  if (size <= 0) M_THROW_FROM(kPrimitiveModule, M_ERR_DATA_BAD_VALUE, "");
  return size;
}
