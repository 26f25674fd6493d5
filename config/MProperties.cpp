/*
 * Supplies what a properties store inherits when it does not override an operation: writes,
 * locking and the MData form of getValue raise the unsupported-operation error, while toString
 * returns a fixed text. The path helper at the end is static and works on a copy, so stores can
 * normalize a path before they resolve it.
 */
#include "config/MProperties.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"

const char* const MProperties::s_pcClassName = "MProperties";

// A new object belongs to no registry and substitutes no parameters until the pointers are set.
MProperties::MProperties() : m_pRegistry(nullptr), m_pSubstitution(nullptr) {}

MProperties::MProperties(MPropertyParameterSubstitution* substitution)
    : m_pRegistry(nullptr), m_pSubstitution(substitution) {}

MProperties::~MProperties() = default;

MData* MProperties::getValue(const MBasicString& /*path*/) const {
  M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION, "MProperties::getValue() not implemmented");
}

namespace {

// Being marked as not returning lets the bool operations below call it without a return statement
// of their own.
[[noreturn]] void unsupportedSet() {
  M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION, "MProperties::setValue() not implemmented");
}

[[noreturn]] void unsupportedAppend() {
  M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION, "MProperties::appendValue() not implemmented");
}

}  // namespace

bool MProperties::appendValue(const MBasicString&, const MBasicString&) { unsupportedAppend(); }
bool MProperties::appendValue(const MBasicString&, const char*) { unsupportedAppend(); }
bool MProperties::appendValue(const MBasicString&, const MGlobalNameData&) { unsupportedAppend(); }
bool MProperties::appendValue(const MBasicString&, const MBinary&) { unsupportedAppend(); }
bool MProperties::setValue(const MBasicString&, const MBasicString&) { unsupportedSet(); }
bool MProperties::setValue(const MBasicString&, const char*) { unsupportedSet(); }
bool MProperties::setValue(const MBasicString&, const MGlobalNameData&) { unsupportedSet(); }
bool MProperties::setValue(const MBasicString&, const MBinary&) { unsupportedSet(); }

bool MProperties::deleteValue(const MBasicString& /*path*/) {
  M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION, "MProperties::deleteValue() not implemmented");
}

bool MProperties::lock() { M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION, "MProperties::lock() not implemmented"); }

MBasicString MProperties::toString() const { return MBasicString("NOT IMPLEMENTED"); }

MBasicString MProperties::ErasePositionZero(const MBasicString& path) {
  MBasicString result(path);
  // The search resumes where the last pair was cut out: "a|0/b|0" is cut at 1 to "a/b|0", then at
  // 3 to "a/b". A position such as "|10" stays, since its bar is followed by 1.
  unsigned int at = 0;
  while ((at = result.find_cstr("|0", at)) != MBasicString::npos) result.erase(at, 2);
  return result;
}
