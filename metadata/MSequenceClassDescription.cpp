#include "metadata/MSequenceClassDescription.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "data/MData.h"
#include "data/MSequence.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MClassRegistry.h"

#include <cstring>

const char* const MSequenceClassDescription::s_pcClassName = "MSequenceClassDescription";

namespace {
const char kOpen[] = "sequence[";
const unsigned int kOpenLength = 9;
// "/kovra/public/" comes before the folder word of a full name; "sequence/yx/" is what
// a sequence's folder adds in front of its innermost element's folder.
const unsigned int kPublicPrefixLength = 14;
const char kSequenceFolder[] = "sequence/yx/";
const unsigned int kSequenceFolderLength = 12;
const char kSequencePrefix[] = "/kovra/public/sequence/yx/";

bool beginsWith(const MBasicString& text, const char* prefix) {
  return std::strncmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

bool endsWith(const MBasicString& text, char c) { return !text.empty() && text[text.length() - 1] == c; }

// Parses a short form, canonicalising every level; `canonical` may be the very
// string given as `shortName`.
bool isSimpleSequenceClass(const MBasicString& shortNameArgument, MBasicString& canonical, MBasicString& contained,
                           unsigned int& maxLength) {
  const MBasicString shortName(shortNameArgument);
  canonical = shortName;
  if (!beginsWith(shortName, kOpen) || !endsWith(shortName, ']')) return false;
  const unsigned int last = shortName.length() - 1;
  const unsigned int comma = shortName.rfind(',');
  MBasicString suffix("]");
  const unsigned int innerClose = last > 0 ? shortName.rfind(']', last - 1) : MBasicString::npos;
  if (comma != MBasicString::npos && (innerClose == MBasicString::npos || comma > innerClose)) {
    // The comma belongs to this level: it carries the bound.
    try {
      maxLength = static_cast<unsigned int>(MStrUtil::string2int(shortName.substr(comma + 1, last - comma - 1), 0));
    } catch (...) {
      return false;
    }
    contained = shortName.substr(kOpenLength, comma - kOpenLength);
    if (maxLength != 0 && maxLength != 0xFFFFFFFFu) {
      suffix = shortName.substr(comma);
    } else {
      canonical.erase(comma, last - comma);
    }
  } else {
    contained = shortName.substr(kOpenLength, last - kOpenLength);
    maxLength = 0;
  }
  MBasicString innerContained;
  unsigned int innerLength = 0;
  MBasicString element(contained);
  if (isSimpleSequenceClass(element, element, innerContained, innerLength)) {
    contained = element;
    canonical = MBasicString(kOpen) + contained + suffix;
  }
  return true;
}
}  // namespace

MSequenceClassDescription::MSequenceClassDescription(const MBasicString& name, MClassRegistry* registry,
                                                     MMetaDescription* owner)
    : MBaseClassDescription(name, registry, owner), m_pContainedClassDescription(nullptr), m_uiMaxLength(0) {
  setClassID(M_CLASSID_SEQUENCE_CLASS_DESCRIPTION);
  bool ok = false;
  try {
    MBasicString canonical;
    ok = isSequenceClass(name, canonical, m_containedClassName, m_uiMaxLength);
  } catch (...) {
    abandonRegistration();
    throw;
  }
  if (!ok) {
    abandonRegistration();
    M_THROW(M_ERR_CONFIG_INCORRECT_ATTRIBUTE_CLASS, name);
  }
}

MSequenceClassDescription::MSequenceClassDescription(const MBasicString& name, const MBasicString& containedClassName,
                                                     unsigned int maxLength, MClassRegistry* registry,
                                                     MMetaDescription* owner)
    : MBaseClassDescription(name, registry, owner),
      m_containedClassName(containedClassName),
      m_pContainedClassDescription(nullptr),
      m_uiMaxLength(maxLength) {
  setClassID(M_CLASSID_SEQUENCE_CLASS_DESCRIPTION);
  if (containedClassName.empty() || containedClassName[0u] != '/') {
    abandonRegistration();
    M_THROW(M_ERROR_DATA_INVALID_PARAMETER_VALUE, ": " + containedClassName + " is not a valid global name");
  }
}

MSequenceClassDescription::~MSequenceClassDescription() {}

void MSequenceClassDescription::sync() {
  if (m_pContainedClassDescription != nullptr || getClassRegistry() == nullptr) return;
  m_pContainedClassDescription = getClassRegistry()->getClassDescription(m_containedClassName);
}

MBaseClassDescription* MSequenceClassDescription::getContainedClassDescription() const {
  if (m_pContainedClassDescription == nullptr) const_cast<MSequenceClassDescription*>(this)->sync();
  return m_pContainedClassDescription;
}

bool MSequenceClassDescription::isValidData(const MData* data) const {
  // Every element must conform to the element class; the maximum length is the
  // sequence's own business.
  const MSequence* sequence = MSequence::downCast(data);
  if (sequence == nullptr) return false;
  const MBaseClassDescription* contained = getContainedClassDescription();
  if (contained == nullptr) return false;
  for (unsigned long i = 0; i < sequence->size(); ++i) {
    if (!contained->isValidData((*sequence)[i])) return false;
  }
  return true;
}

bool MSequenceClassDescription::isSequenceClass(const MBasicString& fullName, MBasicString& canonicalFullName,
                                                MBasicString& containedFullName, unsigned int& maxLength) {
  const unsigned int slash = fullName.rfind('/');
  MBasicString parent = slash == MBasicString::npos ? MBasicString() : fullName.substr(0, slash);
  const MBasicString shortName = slash == MBasicString::npos ? fullName : fullName.substr(slash + 1);
  const bool ok = isSimpleSequenceClass(shortName, canonicalFullName, containedFullName, maxLength);
  canonicalFullName = parent + "/" + canonicalFullName;
  // A scalar or class element lives in its own folder; a sequence element in this one.
  if (!beginsWith(containedFullName, kOpen)) parent.erase(kPublicPrefixLength, kSequenceFolderLength);
  containedFullName = parent + "/" + containedFullName;
  return ok;
}

bool MSequenceClassDescription::checkBoundedSequence(MClassRegistry* registry, const MBasicString& name,
                                                     MBasicString& fullName) {
  if (registry == nullptr) return false;
  try {
    return checkBoundedSequenceName(registry, name, fullName);
  } catch (const MException&) {
    return false;
  }
}

bool MSequenceClassDescription::checkBoundedSequenceName(MClassRegistry* registry, const MBasicString& name,
                                                         MBasicString& fullName) {
  MBasicString workingName;
  if (!name.empty() && name[0u] == '/') {
    if (!beginsWith(name, kSequencePrefix) || !endsWith(name, ']') ||
        name.find_cstr("/sequence[") == MBasicString::npos) {
      return false;
    }
    workingName = name;
  } else {
    if (!beginsWith(name, kOpen) || !endsWith(name, ']')) return false;
    // The innermost element: after the last "[", up to its "]" or an earlier ",".
    const MBasicString tail = name.substr(name.rfind('[') + 1);
    unsigned int end = tail.find(']');
    const unsigned int comma = tail.find(',');
    if (comma != MBasicString::npos && comma <= end) end = comma;
    const MBaseClassDescription* element = registry->getClassDescription(tail.substr(0, end));
    if (element == nullptr) return false;
    workingName = element->getPathName();
    workingName.insert(kPublicPrefixLength, kSequenceFolder);
    workingName += "/";
    workingName += name;
  }
  MBasicString contained;
  unsigned int maxLength = 0;
  if (!isSequenceClass(workingName, fullName, contained, maxLength)) return false;
  // Looking a contained sequence up makes it, so nested sequences come inner first.
  return registry->getClassDescription(contained) != nullptr;
}

bool MSequenceClassDescription::isSequenceClass(MClassRegistry* registry, const MBasicString& name,
                                                MBasicString& fullName) {
  if (registry == nullptr) return false;
  const MBaseClassDescription* known = registry->getClassDescription(name);
  if (known != nullptr) {
    fullName = name;
    if (known->getClassID() == M_CLASSID_SEQUENCE_CLASS_DESCRIPTION) return true;
  }
  return checkBoundedSequence(registry, name, fullName);
}
