/*
 * Describes fixed-point classes whose length and precision are written in the class name. The
 * constructor and the one-argument name check share one parser, so they agree on which names have
 * the form. The limits it stores are what isValidData compares with those of a value's class.
 */
#include "metadata/MRestrictedFixedClassDescription.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "data/MData.h"
#include "metadata/MClassIdentifiers.h"

// The restricted classes are primitive classes to whoever reads an error: they report
// under the primitive classes' module.
const char* const kPrimitiveModule = "MPrimitiveClassDescription";

const char* const MRestrictedFixedClassDescription::s_pcClassName = "MRestrictedFixedClassDescription";

MRestrictedFixedClassDescription::MRestrictedFixedClassDescription(const MBasicString& name, MClassRegistry* registry,
                                                                   MMetaDescription* owner)
    : MPrimitiveClassDescription(name, registry, owner, unlimited), m_uiLength(0), m_uiPrecision(0) {
  setClassID(M_CLASSID_RESTRICTED_FIXED_CLASS_DESCRIPTION);
  // The parser writes straight into the members. On refusal the registration is abandoned before
  // the throw, since the base constructor has already received the registry and this class's
  // destructor will not run.
  if (isRestrictedFixedClass(name, m_uiLength, m_uiPrecision)) return;
  abandonRegistration();
  M_THROW_FROM(kPrimitiveModule, M_ERR_CONFIG_INCORRECT_ATTRIBUTE_CLASS, name);
}

MRestrictedFixedClassDescription::~MRestrictedFixedClassDescription() {}

bool MRestrictedFixedClassDescription::isValidData(const MData* data) const {
  // Fixed-point values keep this identifier for good; a value of the unrestricted
  // class never fits a restricted one.
  if (data == nullptr || data->getClassID() != M_CLASSID_FIXED) return false;
  // Null for an unrestricted class. The limits are compared separately: "fixed.10.2" takes a value
  // of "fixed.8.2" but refuses "fixed.8.3".
  const MRestrictedFixedClassDescription* valueClass = downCast(data->getClassDescription());
  return valueClass != nullptr && valueClass->getLength() <= m_uiLength &&
         valueClass->getPrecision() <= m_uiPrecision;
}

bool MRestrictedFixedClassDescription::isRestrictedFixedClass(const MBasicString& name) {
  unsigned int length = 0;
  unsigned int precision = 0;
  return isRestrictedFixedClass(name, length, precision);
}

bool MRestrictedFixedClassDescription::isRestrictedFixedClass(const MBasicString& name, unsigned int& length,
                                                              unsigned int& precision) {
  const MBasicString shortName = MStrUtil::getShortName(name);
  if (shortName.compare(0, 6, "fixed.") != 0) return false;
  // In "fixed.12.3" the dots are at 5 and 8, so the length is read from "12" and the precision
  // from offset 9.
  const unsigned int first = shortName.find('.');
  const unsigned int second = shortName.find('.', first + 1);
  if (second == MBasicString::npos) return false;
  try {
    length = static_cast<unsigned int>(MStrUtil::string2int(shortName.substr(first + 1, second - first - 1), 0));
  } catch (...) {
    return false;
  }
  // The length is already overwritten here, so the outputs count only after true: "fixed.0.2"
  // leaves length 0 and precision unchanged.
  if (length == 0) return false;
  try {
    precision = static_cast<unsigned int>(MStrUtil::string2int(shortName, second + 1));
  } catch (...) {
    return false;
  }
  return true;
}
