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

const unsigned int kAbsent = 0xFFFFFFFFu;  // a bound written -1

// A full-form name taken apart in one pass over its text. Nothing here recurses on the
// name: names come from repository files and received messages, and nesting beyond
// maxNesting is refused at the opening bracket that passes it.
struct ParsedName {
  MBasicString parent;   // the path in front of the short form, without its "/"
  MBasicString element;  // the innermost element's short name
  unsigned int depth = 0;
  // Per level, the innermost first: its bound, and where its closing text (",N]" or
  // "]") lies in the short form; a bound of 0 or -1 is dropped from the canonical name.
  unsigned int bounds[MSequenceClassDescription::maxNesting];
  unsigned int closeFrom[MSequenceClassDescription::maxNesting];
  unsigned int closeTo[MSequenceClassDescription::maxNesting];
  MBasicString shortName;

  // The canonical short form of level `level` (1 is the innermost).
  MBasicString canonicalShortName(unsigned int level) const {
    MBasicString text;
    for (unsigned int i = 0; i < level; ++i) text += kOpen;
    text += element;
    for (unsigned int i = 0; i < level; ++i) {
      if (bounds[i] != 0 && bounds[i] != kAbsent) {
        text += shortName.substr(closeFrom[i], closeTo[i] - closeFrom[i]);
      } else {
        text += "]";
      }
    }
    return text;
  }
  MBasicString fullName(unsigned int level) const { return parent + "/" + canonicalShortName(level); }
  // The class level `level` holds: the level inside it, or the element, which lives in
  // its own folder rather than in the sequence folder.
  MBasicString containedName(unsigned int level) const {
    if (level > 1) return fullName(level - 1);
    MBasicString folder(parent);
    folder.erase(kPublicPrefixLength, kSequenceFolderLength);
    return folder + "/" + element;
  }
};

// "sequence[" repeated, the element (up to the first "," or "]"), then per level an
// optional "," and decimal, and "]", ending the text.
bool parseShortForm(const MBasicString& text, ParsedName& parsed) {
  const char* p = text.c_str();
  const unsigned int n = text.length();
  unsigned int pos = 0;
  unsigned int depth = 0;
  while (n - pos >= kOpenLength && std::strncmp(p + pos, kOpen, kOpenLength) == 0) {
    if (++depth > MSequenceClassDescription::maxNesting) return false;
    pos += kOpenLength;
  }
  if (depth == 0) return false;
  const unsigned int elementStart = pos;
  while (pos < n && p[pos] != ',' && p[pos] != ']') ++pos;
  if (pos == elementStart) return false;
  parsed.element = text.substr(elementStart, pos - elementStart);
  for (unsigned int level = 0; level < depth; ++level) {
    const unsigned int closeFrom = pos;
    unsigned int bound = 0;
    if (pos < n && p[pos] == ',') {
      const unsigned int digits = pos + 1;
      while (pos < n && p[pos] != ']') ++pos;
      if (pos == n) return false;
      try {
        bound = static_cast<unsigned int>(MStrUtil::string2int(text.substr(digits, pos - digits), 0));
      } catch (...) {
        return false;
      }
    }
    if (pos == n || p[pos] != ']') return false;
    ++pos;
    parsed.bounds[level] = bound;
    parsed.closeFrom[level] = closeFrom;
    parsed.closeTo[level] = pos;
  }
  if (pos != n) return false;
  parsed.depth = depth;
  parsed.shortName = text;
  return true;
}

bool parseFullName(const MBasicString& fullName, ParsedName& parsed) {
  const unsigned int slash = fullName.rfind('/');
  if (slash != MBasicString::npos) parsed.parent = fullName.substr(0, slash);
  return parseShortForm(slash == MBasicString::npos ? fullName : fullName.substr(slash + 1), parsed);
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
  ParsedName parsed;
  if (!parseFullName(fullName, parsed)) return false;
  canonicalFullName = parsed.fullName(parsed.depth);
  containedFullName = parsed.containedName(parsed.depth);
  maxLength = parsed.bounds[parsed.depth - 1];
  return true;
}

bool MSequenceClassDescription::parseLevels(const MBasicString& fullName, MList<Level>& levels) {
  ParsedName parsed;
  if (!parseFullName(fullName, parsed)) return false;
  for (unsigned int level = 1; level <= parsed.depth; ++level) {
    Level entry;
    entry.fullName = parsed.fullName(level);
    entry.containedName = parsed.containedName(level);
    entry.maxLength = parsed.bounds[level - 1];
    levels.append(entry);
  }
  return true;
}

bool MSequenceClassDescription::checkBoundedSequence(MClassRegistry* registry, const MBasicString& name,
                                                     MBasicString& fullName) {
  MList<Level> levels;
  if (!resolveLevels(registry, name, levels)) return false;
  fullName = levels[levels.size() - 1].fullName;
  if (levels.size() == 1) return true;
  // Looking the contained sequence up makes it, and every level inside it.
  try {
    return registry->getClassDescription(levels[levels.size() - 2].fullName) != nullptr;
  } catch (const MException&) {
    return false;
  }
}

bool MSequenceClassDescription::resolveLevels(MClassRegistry* registry, const MBasicString& name,
                                              MList<Level>& levels) {
  if (registry == nullptr) return false;
  try {
    return resolveLevelsOf(registry, name, levels);
  } catch (const MException&) {
    return false;
  }
}

bool MSequenceClassDescription::resolveLevelsOf(MClassRegistry* registry, const MBasicString& name,
                                                MList<Level>& levels) {
  MBasicString workingName;
  if (!name.empty() && name[0u] == '/') {
    if (!beginsWith(name, kSequencePrefix) || !endsWith(name, ']') ||
        name.find_cstr("/sequence[") == MBasicString::npos) {
      return false;
    }
    workingName = name;
  } else {
    // The short form is checked before its element is looked up, so that a name that
    // nests too deep or is malformed costs no lookup.
    ParsedName parsed;
    if (!parseShortForm(name, parsed)) return false;
    const MBaseClassDescription* element = registry->getClassDescription(parsed.element);
    if (element == nullptr) return false;
    workingName = element->getPathName();
    workingName.insert(kPublicPrefixLength, kSequenceFolder);
    workingName += "/";
    workingName += name;
  }
  if (!parseLevels(workingName, levels)) return false;
  // The innermost element must be known (looking it up may make it).
  return registry->getClassDescription(levels[0].containedName) != nullptr;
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
