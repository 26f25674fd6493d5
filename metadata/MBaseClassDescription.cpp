/*
 * Splits a class's full name into short and path names at construction, and keeps the
 * system-defined flag as a property of the description rather than in a field.
 */
#include "metadata/MBaseClassDescription.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"

const char* const MBaseClassDescription::s_pcClassName = "MBaseClassDescription";

MBaseClassDescription::MBaseClassDescription(const MBasicString& fullName, MClassRegistry* registry,
                                             MMetaDescription* owner)
    : MMetaDescription(fullName, registry, owner) {
  // The base constructor has already run with the registry, and this destructor never runs after a
  // throw, so each failure path must abandon the registration itself.
  if (fullName.empty() || (fullName[0u] != '/' && fullName[0u] != '^')) {
    abandonRegistration();
    M_THROW(M_ERROR_DATA_INVALID_PARAMETER_VALUE, ": " + fullName + " is not a valid global name");
  }
  try {
    // "/a/b/C" gives short name "C" and path "/a/b"; "^x" has no slash and leaves the path empty.
    const unsigned int slash = fullName.rfind('/');
    if (slash == MBasicString::npos) {
      m_shortName = fullName;
    } else {
      m_shortName = fullName.substr(slash + 1);
      m_pathName = fullName.substr(0, slash);
    }
    m_fullName = fullName;
  } catch (...) {
    abandonRegistration();
    throw;
  }
}

MBaseClassDescription::~MBaseClassDescription() {}

bool MBaseClassDescription::isSystemDefined() const { return getProperty("IsSystemDefined") == "true"; }

void MBaseClassDescription::setSystemDefined(unsigned char flag) {
  if (flag) setProperty("IsSystemDefined", "true");
}

void MBaseClassDescription::setXsiTypeInfo(const MBasicString& typeName, const MBasicString& relPath) {
  m_xsiTypeName = typeName;
  m_xsiTypeRelPath = relPath;
}
