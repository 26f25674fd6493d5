#include "message/MXmlToYxHandler.h"

#include "KovUtil/MBase64.h"
#include "KovUtil/MEncoding.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "KovUtil/MXmlPlatform.h"
#include "data/MAssocList.h"
#include "data/MBinary.h"
#include "data/MBool.h"
#include "data/MChar.h"
#include "data/MDate.h"
#include "data/MDateTime.h"
#include "data/MFixed.h"
#include "data/MAttributeMap.h"
#include "data/MInstance.h"
#include "data/MInstanceImpl.h"
#include "data/MInteger.h"
#include "data/MInterval.h"
#include "data/MReal.h"
#include "data/MSequence.h"
#include "data/MStringData.h"
#include "data/MTime.h"
#include "data/MUnion.h"
#include "message/MDataDeserializer.h"
#include "metadata/MAttributeDescription.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MMemberDescription.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MPrimitiveClassDescription.h"
#include "metadata/MRestrictedSizeClassDescription.h"
#include "metadata/MSequenceClassDescription.h"
#include "metadata/MUnionDescription.h"
#include "metadata/MXmlSchemaUtil.h"
#include "metadata/MXsdRegistry.h"
#include "message/MUnicodeMode.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/XMLString.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace xercesc;

namespace {

const char* const kKovraChar = "kovra-char";

// Open elements a document may nest. Far beyond any value the bus can carry (64 levels),
// and well short of what copying or freeing a value, both recursive, can take.
const unsigned int kMaxOpenElements = 256;

// Splits "prefix:local" at its first ':'; without one the prefix is the default
// namespace's key "xmlns".
void splitQualified(const MBasicString& qualified, MBasicString& prefix, MBasicString& local) {
  const unsigned int colon = qualified.find(':');
  if (colon == MBasicString::npos) {
    prefix = "xmlns";
    local = qualified;
  } else {
    prefix = MBasicString(qualified, 0, colon);
    local = MBasicString(qualified, colon + 1, MBasicString::npos);
  }
}

// The element's name without its prefix. The parser gives the local name only with
// namespace processing on; the qualified name serves either way.
MBasicString localNameOf(const XMLCh* localName, const XMLCh* qualifiedName) {
  if (localName != nullptr && *localName != 0) return MXmlToYxHandler::transcode(localName);
  MBasicString prefix;
  MBasicString local;
  splitQualified(MXmlToYxHandler::transcode(qualifiedName), prefix, local);
  return local;
}

// Where the name localNameOf gives starts in the parser's text.
const XMLCh* localPartOf(const XMLCh* localName, const XMLCh* qualifiedName) {
  if (localName != nullptr && *localName != 0) return localName;
  if (qualifiedName == nullptr) return u"";
  for (const XMLCh* c = qualifiedName; *c != 0; ++c) {
    if (*c == u':') return c + 1;
  }
  return qualifiedName;
}

// The local name as localNameOf gives it, into `out`: ASCII names are copied without the
// converter's temporary.
void localNameInto(MBasicString& out, const XMLCh* localName, const XMLCh* qualifiedName) {
  const XMLCh* local = localPartOf(localName, qualifiedName);
  char ascii[64];
  size_t n = 0;
  for (; local[n] != 0; ++n) {
    if (local[n] >= 0x80 || n + 1 >= sizeof ascii) {
      out = localNameOf(localName, qualifiedName);
      return;
    }
    ascii[n] = static_cast<char>(local[n]);
  }
  ascii[n] = 0;
  out = ascii;
}

// The class name of an element that names none.
const MBasicString kNoClassName;

// Which of the instance attributes the reader reads a name is, in one pass over it.
enum class XsiAttribute { kNone, kNil, kType };
XsiAttribute xsiAttributeOf(const XMLCh* name) {
  if (name == nullptr || name[0] != u'x' || name[1] != u's' || name[2] != u'i' || name[3] != u':') {
    return XsiAttribute::kNone;
  }
  const XMLCh* local = name + 4;
  if (local[0] == u'n' && local[1] == u'i' && local[2] == u'l' && local[3] == 0) return XsiAttribute::kNil;
  if (local[0] == u't' && local[1] == u'y' && local[2] == u'p' && local[3] == u'e' && local[4] == 0) {
    return XsiAttribute::kType;
  }
  return XsiAttribute::kNone;
}

// Raises the converter's own error for a name Latin-1 cannot hold, as converting it would.
void checkLatin1(const XMLCh* text) {
  if (MUnicodeMode::isOn() || text == nullptr) return;
  for (const XMLCh* c = text; *c != 0; ++c) {
    if (*c > 0xFF) {
      MXmlToYxHandler::transcode(text);
      return;
    }
  }
}

// Contexts kept for the next documents: deeper than any real value nests.
const size_t kKeptLevels = 64;

// Room for the items held back of this many stays for the next document; more goes.
const size_t kKeptItems = 65536;

// Per document at most this many distinct xsi:type values are remembered; while the
// registry changes nothing, at most this many classes and element names of parent
// classes.
const size_t kMaxRemembered = 32;
const size_t kMaxSlots = 1024;

// The declared form of a mangled name. Classes defined without schemas know no mangled
// names of their own: their elements carry the names schema generation would have given.
MBasicString unmangled(const MBasicString& name) {
  MBasicString declared;
  MXmlSchemaUtil::unmangle(name, declared);
  return declared;
}

// Whether `text` is a plain decimal number (blanks, an optional sign, digits with an
// optional fraction and exponent, blanks), and then its value. Such text converts to the
// same value as the scan the general conversion makes, without the scan's cost; any other
// text is left to the general conversion, which also raises its error.
// The blanks MStrUtil::stripWhiteSpaces takes off either end.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isPlainReal(const char* text) {
  const char* c = text;
  while (isBlank(*c)) ++c;
  if (*c == '+' || *c == '-') ++c;
  const char* digits = c;
  while (isDigit(*c)) ++c;
  bool any = c != digits;
  if (*c == '.') {
    const char* fraction = ++c;
    while (isDigit(*c)) ++c;
    any = any || c != fraction;
  }
  if (!any) return false;
  if (*c == 'e' || *c == 'E') {
    ++c;
    if (*c == '+' || *c == '-') ++c;
    const char* exponent = c;
    while (isDigit(*c)) ++c;
    if (c == exponent) return false;
  }
  while (isBlank(*c)) ++c;
  return *c == 0;
}
// A plain decimal number (as isPlainReal) of few digits, as most texts are: its digits as
// an integer, the power of ten that scales them, and its sign. False for any other.
bool shortDecimal(const char* text, uint64_t& digits, int& power, bool& negative) {
  const char* c = text;
  // Writers pad numbers with spaces: those are passed first, a test each.
  while (*c == ' ') ++c;
  while (isBlank(*c)) ++c;
  negative = *c == '-';
  if (*c == '+' || *c == '-') ++c;
  // Beyond this the digits may no longer be exact in a double.
  const uint64_t kMaxDigits = uint64_t(1) << 53;
  digits = 0;
  power = 0;
  bool any = false;
  for (; isDigit(*c); ++c, any = true) {
    digits = digits * 10 + static_cast<uint64_t>(*c - '0');
    if (digits > kMaxDigits) return false;
  }
  if (*c == '.') {
    for (++c; isDigit(*c); ++c, any = true) {
      digits = digits * 10 + static_cast<uint64_t>(*c - '0');
      if (digits > kMaxDigits) return false;
      --power;
    }
  }
  if (!any) return false;
  if (*c == 'e' || *c == 'E') {
    ++c;
    const bool down = *c == '-';
    if (*c == '+' || *c == '-') ++c;
    if (!isDigit(*c)) return false;
    int exponent = 0;
    for (; isDigit(*c); ++c) {
      exponent = exponent * 10 + (*c - '0');
      if (exponent > 1000) return false;
    }
    power += down ? -exponent : exponent;
  }
  while (isBlank(*c)) ++c;
  return *c == 0;
}

// Powers of ten a double holds exactly.
const double kExactTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// And those a float holds exactly.
const float kExactTensF[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// The double of short digits and a power of ten within kExactTens.
double exactDouble(uint64_t digits, int power, bool negative) {
  const double exact = static_cast<double>(digits);
  const double value = power < 0 ? exact / kExactTens[-power] : exact * kExactTens[power];
  return negative ? -value : value;
}
// Digits and a power of ten that are both exact in the type give the correctly rounded
// value in one multiplication or division, the value the conversion functions give.
bool plainReal(const char* text, double& value) {
  uint64_t digits = 0;
  int power = 0;
  bool negative = false;
  if (shortDecimal(text, digits, power, negative) && power >= -22 && power <= 22) {
    value = exactDouble(digits, power, negative);
    return true;
  }
  if (!isPlainReal(text)) return false;
  value = std::strtod(text, nullptr);
  return true;
}
bool plainReal(const char* text, float& value) {
  uint64_t digits = 0;
  int power = 0;
  bool negative = false;
  if (shortDecimal(text, digits, power, negative) && digits <= (uint64_t(1) << 24) && power >= -10 &&
      power <= 10) {
    const float exact = static_cast<float>(digits);
    value = power < 0 ? exact / kExactTensF[-power] : exact * kExactTensF[power];
    if (negative) value = -value;
    return true;
  }
  if (!isPlainReal(text)) return false;
  value = std::strtof(text, nullptr);
  return true;
}

// The encoding of the parser's 16-bit units, named explicitly: an application's default
// string encoding, which values take when given none, may be a byte encoding.
const char* parserUnits() {
  return MEncoding::M_PLATFORM_UNICODE != nullptr ? MEncoding::M_PLATFORM_UNICODE : MEncoding::M_UTF16LE;
}

}  // namespace

// ---- Prefix list --------------------------------------------------------------------------

MDataXmlDeserializerIdxList::MDataXmlDeserializerIdxList()
    : m_pMap(MHeapNew<MMap<MBasicString, MBasicString>>(101)) {}

MDataXmlDeserializerIdxList::~MDataXmlDeserializerIdxList() { delete m_pMap; }

namespace {

// Whether the parser's text is `kept`, in one pass. A kept text holds no NUL, so a
// shorter text differs at its own NUL, which ends the pass within it.
bool sameText(const std::u16string& kept, const XMLCh* text) {
  const char16_t* k = kept.data();
  const size_t length = kept.size();
  size_t i = 0;
  while (i < length && k[i] == text[i]) ++i;
  return i == length && text[length] == 0;
}

// Whether an attribute's name is a namespace declaration's: it starts with "xmlns".
bool isXmlnsName(const XMLCh* name) {
  return name[0] == u'x' && name[1] == u'm' && name[2] == u'l' && name[3] == u'n' && name[4] == u's';
}

}  // namespace

bool MDataXmlDeserializerIdxList::isRecorded(const Attributes& attributes) const {
  if (!m_bRecorded || m_bUnicode != MUnicodeMode::isOn()) return false;
  size_t next = 0;
  const XMLSize_t count = attributes.getLength();
  for (XMLSize_t i = 0; i < count; ++i) {
    const XMLCh* qualified = attributes.getQName(i);
    if (!isXmlnsName(qualified)) continue;
    const XMLCh* url = attributes.getValue(i);
    if (next + 2 > m_declared.size() || !sameText(m_declared[next], qualified) ||
        !sameText(m_declared[next + 1], url != nullptr ? url : u"")) {
      return false;
    }
    next += 2;
  }
  return next == m_declared.size();
}

bool MDataXmlDeserializerIdxList::setFromAttributes(const Attributes& attributes) {
  const XMLSize_t count = attributes.getLength();
  if (isRecorded(attributes)) {
    // The declarations converted before, in this mode; the other names are checked.
    for (XMLSize_t i = 0; i < count; ++i) {
      const XMLCh* qualified = attributes.getQName(i);
      if (!isXmlnsName(qualified)) checkLatin1(qualified);
    }
    return true;
  }
  clear();
  for (XMLSize_t i = 0; i < count; ++i) {
    const XMLCh* qualified = attributes.getQName(i);
    if (!isXmlnsName(qualified)) {
      // Raises for a name Latin-1 cannot hold, as converting it would.
      checkLatin1(qualified);
      continue;
    }
    const MBasicString name = MXmlToYxHandler::transcode(qualified);
    if (name == "xmlns") {
      m_pMap->put(name, MXmlToYxHandler::transcode(attributes.getValue(i)), 1);
    } else if (name.length() > 6 && std::strncmp(name.c_str(), "xmlns:", 6) == 0) {
      const MBasicString prefix(name, 6, MBasicString::npos);
      // "yx" is the base namespace whatever a document binds it to.
      if (prefix != "yx") m_pMap->put(prefix, MXmlToYxHandler::transcode(attributes.getValue(i)), 1);
    }
  }
  for (XMLSize_t i = 0; i < count; ++i) {
    const XMLCh* qualified = attributes.getQName(i);
    if (!isXmlnsName(qualified)) continue;
    const XMLCh* url = attributes.getValue(i);
    m_declared.emplace_back(qualified);
    m_declared.emplace_back(url != nullptr ? url : u"");
  }
  m_bUnicode = MUnicodeMode::isOn();
  m_bRecorded = true;
  return false;
}

void MDataXmlDeserializerIdxList::clear() {
  m_pMap->clear();
  m_declared.clear();
  m_bRecorded = false;
}

const MBasicString& MDataXmlDeserializerIdxList::getPrefix(const MBasicString& prefix) const {
  const MBasicString* url = m_pMap->get(prefix);
  if (url == nullptr) M_THROW_FROM("MIdxList", M_ERR_CANNOT_FIND_PREFIX, prefix);
  return *url;
}

// ---- Element text ---------------------------------------------------------------------------

void MXmlElementText::grow(size_t needed) {
  const size_t capacity = std::max(needed, 2 * m_capacity);
  char* grown = new char[capacity];
  if (m_size > 0) std::memcpy(grown, m_pBytes, m_size);
  grown[m_size] = 0;
  delete[] m_pBytes;
  m_pBytes = grown;
  m_capacity = capacity;
}

// ---- Context ------------------------------------------------------------------------------

MDataXmlDeserializerContext::MDataXmlDeserializerContext()
    : m_pName(&m_ownName),
      m_pXmlName(&m_ownXmlName),
      m_pParsed(u""),
      m_parsedLength(0),
      m_pParserName(nullptr),
      m_pData(nullptr),
      m_nextEntry(0),
      m_childHint(0),
      m_pChildClass(nullptr),
      m_itemMark(0),
      m_pItemClass(nullptr),
      m_itemLimit(0),
      m_pEntryHint(nullptr) {}

MDataXmlDeserializerContext::~MDataXmlDeserializerContext() {}

void MDataXmlDeserializerContext::copyNames(const MBasicString& name, const MBasicString& xmlName,
                                            const XMLCh* parsed, size_t parsedLength) {
  m_ownName = name;
  m_ownXmlName = xmlName;
  m_ownParsed.assign(parsed, parsedLength);
  m_pName = &m_ownName;
  m_pXmlName = &m_ownXmlName;
  m_pParsed = m_ownParsed.c_str();
}

MBasicString MDataXmlDeserializerContext::toString() const {
  return m_pData != nullptr ? m_pData->toString() : *m_pName;
}

void MDataXmlDeserializerContext::setNullData(const MBasicString& name) {
  switch (getCategory()) {
    case M_CLASSID_ASSOC_LIST: static_cast<MAssocList*>(m_pData)->setNullData(name); break;
    case M_CLASSID_INSTANCE: static_cast<MInstance*>(m_pData)->setNullData(name); break;
    default: break;
  }
}

void MDataXmlDeserializerContext::appendData(const MBasicString& name, std::unique_ptr<MData> value,
                                             EntryHint* hint, bool checkedSequence) {
  // The value was made for this slot alone: it is handed over rather than copied. On a
  // refusal the record and the sequence leave it with the caller; the list deletes it.
  switch (getCategory()) {
    case M_CLASSID_ASSOC_LIST: static_cast<MAssocList*>(m_pData)->appendWithoutCopy(name, value.release()); break;
    case M_CLASSID_INSTANCE: {
      MInstance* record = static_cast<MInstance*>(m_pData);
      // The record was built from the class the name was checked against: its entries
      // are the class's attributes, in the order writers write them.
      AttributeInfo* entry = nullptr;
      if (value != nullptr) {
        const MAttributeMap& entries = record->getInstanceImpl()->getAttributes();
        // Records of one class lay their entries out alike: the entry at the hinted
        // position that borrows the very name object found there before is the one of
        // that name when no two entries share a name.
        if (hint != nullptr && hint->name != nullptr && entries.hasDistinctNames()) {
          AttributeInfo* known = entries.hashedAt(hint->index);
          if (known != nullptr && &known->getName() == hint->name) {
            entry = known;
            m_nextEntry = hint->index + 1;
          }
        }
        if (entry == nullptr) {
          entry = entries.get(name.c_str(), m_nextEntry);
          if (hint != nullptr) {
            *hint = entry != nullptr && !entry->ownsName() ? EntryHint{m_nextEntry - 1, &entry->getName()} : EntryHint();
          }
        }
      }
      if (entry != nullptr && checkedSequence) {
        record->getInstanceImpl()->setCheckedSequenceWithoutCopyAndTakeOwnership(
            *entry, static_cast<MSequence*>(value.get()));
      } else if (entry != nullptr) {
        record->getInstanceImpl()->setWithoutCopyAndTakeOwnership(*entry, value.get());
      } else {
        record->setWithoutCopyAndTakeOwnership(name, value.get());
      }
      value.release();
      break;
    }
    case M_CLASSID_SEQUENCE:
      static_cast<MSequence*>(m_pData)->appendWithoutCopy(value.get());
      value.release();
      break;
    case M_CLASSID_UNION: static_cast<MUnion*>(m_pData)->set(name, value.get()); break;
    default: break;
  }
}

MBasicString MDataXmlDeserializerContext::getOriginalAttributeName(const MBasicString& name) const {
  switch (getCategory()) {
    case M_CLASSID_ASSOC_LIST: return unmangled(name);
    case M_CLASSID_INSTANCE: {
      const MModeledClassDescription* description = getMCD();
      const MBasicString& declared = description->getOriginalAttributeName(name);
      return declared != name || description->getAttribute(name) != nullptr ? declared : unmangled(name);
    }
    case M_CLASSID_UNION: {
      const MUnionDescription* description = getUCD();
      const MBasicString& declared = description->getOriginalMemberName(name);
      return declared != name || description->getMember(name) != nullptr ? declared : unmangled(name);
    }
    default: return name;
  }
}

const MBaseClassDescription* MDataXmlDeserializerContext::getElementClassDescription(const MBasicString& name) const {
  switch (getCategory()) {
    case M_CLASSID_ASSOC_LIST: return MPrimitiveClassDescription::m_any;
    case M_CLASSID_INSTANCE: {
      const MModeledClassDescription* description = getMCD();
      const MAttributeDescription* attribute = description->getAttribute(name);
      if (attribute == nullptr) M_THROW(M_ERR_USAGE_MISSING_CLASS_ATTRIBUTE, description->getFullName() + "." + name);
      const MBaseClassDescription* declared = attribute->getAttributeClassDescription();
      if (declared == nullptr) M_THROW(M_ERR_USAGE_CLASS_DESCRIPTION_NOT_AVAILABLE, attribute->getAttributeClassName());
      return declared;
    }
    case M_CLASSID_SEQUENCE: {
      const MSequenceClassDescription* description = getSCD();
      const MBaseClassDescription* declared = description->getContainedClassDescription();
      if (declared == nullptr) {
        M_THROW(M_ERR_USAGE_CLASS_DESCRIPTION_NOT_AVAILABLE, description->getContainedClassName());
      }
      return declared;
    }
    case M_CLASSID_UNION: {
      const MUnionDescription* description = getUCD();
      const MMemberDescription* member = description->getMember(name);
      if (member == nullptr) M_THROW(M_ERR_USAGE_MISSING_CLASS_ATTRIBUTE, description->getFullName() + "." + name);
      const MBaseClassDescription* declared = member->getMemberClassDescription();
      if (declared == nullptr) M_THROW(M_ERR_USAGE_CLASS_DESCRIPTION_NOT_AVAILABLE, member->getMemberClassName());
      return declared;
    }
    default: return nullptr;
  }
}

// ---- Handler --------------------------------------------------------------------------------

MXmlToYxHandler::MXmlToYxHandler(MClassRegistry* registry)
    : m_pClassRegistry(registry),
      m_pXsdRegistry(registry != nullptr ? registry->getXsdRegistry() : nullptr),
      m_pResult(nullptr),
      m_bUnicode(MUnicodeMode::isOn()),
      m_bNil(0),
      m_bCharString(0),
      m_pUnicodeText(nullptr),
      m_uiUnicodeCount(0),
      m_uiUnicodeCapacity(0),
      m_bUnicodeText(false),
      m_pPrefixList(nullptr) {
  MXmlPlatform::initialize();
  m_pPrefixList = MHeapNew<MDataXmlDeserializerIdxList>();
}

MXmlToYxHandler::~MXmlToYxHandler() {
  delete m_pResult;
  delete m_pPrefixList;
  delete[] m_pUnicodeText;
  clearStack();
}

void MXmlToYxHandler::addLevel() { m_levels.emplace_back(MHeapNew<MDataXmlDeserializerContext>()); }

void MXmlToYxHandler::clearStack() {
  while (m_depth > 0) {
    MDataXmlDeserializerContext& context = *m_levels[--m_depth];
    delete context.getData();
    context.setData(nullptr);
  }
  if (m_levels.size() > kKeptLevels) m_levels.resize(kKeptLevels);
  for (MData* item : m_items) delete item;
  m_items.clear();
  if (m_items.capacity() > kKeptItems) std::vector<MData*>().swap(m_items);
}

void MXmlToYxHandler::holdItem(MDataXmlDeserializerContext& sequence, std::unique_ptr<MData> item) {
  // Nothing ever makes a missing value: the sequence would skip it.
  if (item == nullptr) return;
  MSequence* value = static_cast<MSequence*>(sequence.getData());
  const MBaseClassDescription* contained = sequence.getItemClass();
  // Asked for at the first item, and again for each while it is not found, as the
  // sequence's own append would.
  if (contained == nullptr) {
    contained = sequence.getSCD()->getContainedClassDescription();
    if (contained != nullptr) sequence.setItemBounds(contained, sequence.getItemLimit());
  }
  const unsigned int maxLength = sequence.getItemLimit();
  const bool refused = contained == nullptr || !contained->isValidData(item.get());
  if (refused || (maxLength != MSequenceClassDescription::unlimited &&
                  value->size() + (m_items.size() - sequence.getItemMark()) >= maxLength)) {
    // The sequence raises its own refusal, holding what it held when it refused.
    if (!refused) giveItems(sequence);
    value->appendWithoutCopy(item.get());
    item.release();
    return;
  }
  // As the sequence's own append would, while the item is still in the caches: the
  // sequence then takes the items held back without looking at them again.
  item->conformType(contained);
  m_items.push_back(item.get());
  item.release();
}

void MXmlToYxHandler::giveItems(MDataXmlDeserializerContext& sequence) {
  MSequence* value = static_cast<MSequence*>(sequence.getData());
  const size_t mark = sequence.getItemMark();
  // Each was checked as it was held back (see holdItem). They stay the handler's until
  // the sequence has taken them all.
  if (m_items.size() > mark) value->appendChecked(m_items.data() + mark, m_items.size() - mark);
  m_items.resize(mark);
}

void MXmlToYxHandler::startDocument() { reset(); }

void MXmlToYxHandler::reset() {
  // The types were named through the XSD registry's map as it was.
  const unsigned long typeMap = m_pXsdRegistry != nullptr ? m_pXsdRegistry->getTypeMapVersion() : 0;
  if (typeMap != m_typeMapVersion) {
    m_types.clear();
    m_typeMapVersion = typeMap;
  }
  // The open contexts borrow the slots' names: they go first.
  clearStack();
  // The classes and slots looked up hold the registry's descriptions: they stay for the
  // next document only while the registry has changed nothing since they were looked
  // up (the count is taken before, so a change during a document drops them at the
  // next one), and go when the slots have run out of room.
  const unsigned long changes = m_pClassRegistry != nullptr ? m_pClassRegistry->getChangeCount() : 0;
  if (!m_bLookupsKept || changes != m_lookupChanges || m_slotCount >= kRecentSlots + kMaxSlots) {
    dropLookups();
    m_lookupChanges = changes;
    m_bLookupsKept = m_pClassRegistry != nullptr;
  }
  delete m_pResult;
  m_pResult = nullptr;
  m_bNil = 0;
  m_bCharString = 0;
  m_bUnicode = MUnicodeMode::isOn();
  clearData();
}

void MXmlToYxHandler::dropLookups() {
  m_types.clear();
  m_classes.clear();
  m_slotIndex.clear();
  m_slotCount = 0;
  m_bLookupsKept = false;
}

void MXmlToYxHandler::setClassRegistry(MClassRegistry* registry) {
  // What was looked up belongs to the registry it was looked up in.
  dropLookups();
  m_pClassRegistry = registry;
  m_pXsdRegistry = registry != nullptr ? registry->getXsdRegistry() : nullptr;
}

// ---- Text -----------------------------------------------------------------------------------

MBasicString MXmlToYxHandler::transcode(const XMLCh* text) {
  return text != nullptr ? transcode(text, XMLString::stringLen(text)) : MBasicString();
}

MBasicString MXmlToYxHandler::transcode(const XMLCh* text, XMLSize_t count) {
  // ASCII text, most of what a document holds, reads the same in both forms.
  char ascii[128];
  if (count < sizeof ascii) {
    XMLSize_t i = 0;
    for (; i < count && text[i] != 0 && text[i] < 0x80; ++i) ascii[i] = static_cast<char>(text[i]);
    if (i == count) {
      ascii[i] = 0;
      return MBasicString(ascii);
    }
  }
  return MStrUtil::fromUtf16(text, static_cast<size_t>(count), MUnicodeMode::isOn());
}

namespace {

// Copies units of Latin-1 as its bytes, eight at a time where the processor can, and
// stops at the first unit beyond Latin-1: the number of units copied. The loops are
// written out rather than left to the compiler, whose wide copy of a loop without an
// exit takes several times the code, to bring into the caches for every element.
size_t narrowLatin1(const XMLCh* in, size_t count, char* out) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF00));
  for (; i + 8 <= count; i += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(units, high), _mm_setzero_si128())) != 0xFFFF) break;
    // Units below 0x100 pack to their own bytes.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(units, units));
  }
#endif
  for (; i < count && in[i] <= 0xFF; ++i) out[i] = static_cast<char>(in[i]);
  return i;
}

}  // namespace

void MXmlToYxHandler::appendTranscoded(const XMLCh* text, XMLSize_t count) {
  if (m_bUnicode) {
    const MBasicString converted = transcode(text, count);
    m_text.append(converted.c_str(), converted.length());
    return;
  }
  // Latin-1: one unit a character, written straight into the text.
  const size_t start = m_text.size();
  if (narrowLatin1(text, count, m_text.extend(count)) != count) {
    m_text.resize(start);
    transcode(text, count);  // raises the conversion's error
  }
}

void MXmlToYxHandler::appendElementData(const char* text, unsigned int length) {
  if (length == 1) {
    m_text += *text;
  } else {
    m_text += text;
  }
}

MBasicString MXmlToYxHandler::strippedText() const {
  const char* text = m_text.data();
  size_t first = 0;
  size_t end = m_text.size();
  MStrUtil::stripWhiteSpaceBounds(text, first, end);
  const size_t length = end - first;
  // Made once, from the text itself: the bytes after it are blanks, never a NUL.
  if (std::memchr(text + first, 0, length) == nullptr) {
    return MBasicString(text + first, 0, static_cast<unsigned int>(length));
  }
  // Byte by byte, each NUL kept as the character it is.
  MBasicString out(static_cast<unsigned int>(length) + 1);
  for (size_t i = first; i < end; ++i) out += text[i];
  return out;
}

void MXmlToYxHandler::appendUnicodeData(const XMLCh* text, unsigned int count) {
  const size_t needed = static_cast<size_t>(m_uiUnicodeCount) + count + 1;
  // Text comes in as many pieces as it has entity references and kovra-chars: the buffer
  // grows by doubling, so gathering it stays linear in its length.
  if (needed > m_uiUnicodeCapacity) {
    const size_t capacity = std::max(needed, 2 * static_cast<size_t>(m_uiUnicodeCapacity));
    XMLCh* grown = new XMLCh[capacity];
    if (m_uiUnicodeCount > 0) std::memcpy(grown, m_pUnicodeText, sizeof(XMLCh) * m_uiUnicodeCount);
    delete[] m_pUnicodeText;
    m_pUnicodeText = grown;
    m_uiUnicodeCapacity = static_cast<unsigned int>(capacity);
  }
  std::memcpy(m_pUnicodeText + m_uiUnicodeCount, text, sizeof(XMLCh) * count);
  m_pUnicodeText[m_uiUnicodeCount + count] = 0;
  m_uiUnicodeCount += count;
  m_bUnicodeText = true;
}

void MXmlToYxHandler::clearGathered() {
  if (m_text.capacity() > kKeptTextBytes) {
    m_text.release();
  } else {
    m_text.clear();
  }
  // The buffer stays for the next element; only its text goes.
  if (m_uiUnicodeCapacity > kKeptTextUnits) {
    delete[] m_pUnicodeText;
    m_pUnicodeText = nullptr;
    m_uiUnicodeCapacity = 0;
  } else if (m_pUnicodeText != nullptr) {
    m_pUnicodeText[0] = 0;
  }
  m_uiUnicodeCount = 0;
  m_bUnicodeText = false;
}

void MXmlToYxHandler::characters(const XMLCh* const text, const XMLSize_t count) {
  appendTranscoded(text, count);
  if (m_bUnicode) appendUnicodeData(text, static_cast<unsigned int>(count));
}

void MXmlToYxHandler::processingInstruction(const XMLCh* const target, const XMLCh* const data) {
  if (transcode(target) != kKovraChar) return;
  unsigned int number = 0;
  // Data that is no hexadecimal number stands for the byte 0, as the scan leaves it.
  if (std::sscanf(transcode(data).c_str(), "%x", &number) != 1) number = 0;
  const char byte = static_cast<char>(number & 0xFF);
  appendElementData(&byte, 1);
  if (m_bUnicode) {
    const XMLCh unit = static_cast<unsigned char>(byte);
    appendUnicodeData(&unit, 1);
  }
}

void MXmlToYxHandler::startDTD(const XMLCh* const /*name*/, const XMLCh* const /*publicId*/,
                               const XMLCh* const /*systemId*/) {
  refuseDoctype();
}

void MXmlToYxHandler::refuseDoctype() {
  // The data form never carries one, and a DOCTYPE is how entities reach local files.
  M_THROW(M_ERR_XML_PARSING_ERROR, "a document type declaration is not accepted");
}

// ---- Parser messages and schemas ---------------------------------------------------------------

namespace {

void report(const char* opening, const SAXParseException& e) {
  std::fprintf(stderr, "%s%s, line %llu, char %llu\n  Message: %s\n", opening,
               MXmlToYxHandler::transcode(e.getSystemId()).c_str(),
               static_cast<unsigned long long>(e.getLineNumber()),
               static_cast<unsigned long long>(e.getColumnNumber()),
               MXmlToYxHandler::transcode(e.getMessage()).c_str());
}

}  // namespace

void MXmlToYxHandler::warning(const SAXParseException& e) { report("\nWarning at file ", e); }

void MXmlToYxHandler::error(const SAXParseException& e) {
  report("\nError at file ", e);
  throw SAXParseException(e);
}

void MXmlToYxHandler::fatalError(const SAXParseException& e) {
  report("\nFatal Error at file ", e);
  throw SAXParseException(e);
}

InputSource* MXmlToYxHandler::resolveEntity(const XMLCh* const /*publicId*/, const XMLCh* const systemId) {
  const char* text = nullptr;
  if (m_pXsdRegistry != nullptr && systemId != nullptr) text = m_pXsdRegistry->get(transcode(systemId));
  const size_t length = text != nullptr ? std::strlen(text) : 0;
  // The source owns its copy of the text; the parser owns the source.
  XMLByte* copy = new XMLByte[length + 1];
  if (length > 0) std::memcpy(copy, text, length);
  copy[length] = 0;
  return new MemBufInputSource(copy, length, systemId != nullptr ? systemId : u"", true);
}

// ---- Elements -------------------------------------------------------------------------------

// Class names read here come from the document, that is from the peer: the guarded lookup.
const MBaseClassDescription* MXmlToYxHandler::requireClass(const MBasicString& className) {
  const MBaseClassDescription* description = inboundClass(className);
  if (description == nullptr) M_THROW(M_ERR_USAGE_CLASS_DESCRIPTION_NOT_AVAILABLE, className);
  return description;
}

MBasicString MXmlToYxHandler::classNameOf(const MBasicString& qualifiedType) {
  MBasicString prefix;
  MBasicString local;
  splitQualified(qualifiedType, prefix, local);
  const MBasicString& url = m_pPrefixList->getPrefix(prefix);
  if (m_pXsdRegistry != nullptr) return m_pXsdRegistry->getYxTypeForXsiType(url, local, m_pClassRegistry);
  // Without a schema registry the writer names a class by its own folder and short name.
  MBasicString folder;
  const unsigned int base = MXsdRegistry::getBaseUriLength();
  MXmlSchemaUtil::unmangleNamespace(url.length() > base ? MBasicString(url, base, MBasicString::npos) : MBasicString(),
                                    folder);
  MBasicString shortName;
  MXmlSchemaUtil::unmangle(local, shortName);
  const MBasicString fullName = folder + "/" + shortName;
  return m_pClassRegistry->getInboundClassDescription(fullName) != nullptr ? fullName : shortName;
}

void MXmlToYxHandler::handleAttributes(const MBasicString*& className, TypeName*& type,
                                       const Attributes& attributes, const XMLCh* qualifiedName) {
  type = nullptr;
  const XMLSize_t count = attributes.getLength();
  for (XMLSize_t i = 0; i < count; ++i) {
    const XMLCh* name = attributes.getQName(i);
    const XsiAttribute which = xsiAttributeOf(name);
    if (which == XsiAttribute::kNil) {
      if (transcode(attributes.getValue(i)) == "true") {
        m_bNil = 1;
        return;
      }
    } else if (which == XsiAttribute::kType) {
      type = &typeNameOf(attributes.getValue(i));
      className = &type->className;
      if (type->charString) m_bCharString = 1;
    } else {
      checkLatin1(name);
    }
  }
  if (type == nullptr && isTopElement()) {
    m_topClassName = classNameOf(transcode(qualifiedName));
    className = &m_topClassName;
  }
}

MXmlToYxHandler::TypeName& MXmlToYxHandler::typeNameOf(const XMLCh* value) {
  // Documents name the same few types over and over; their class names are worked out
  // once while the prefixes they are named through stay the same (see m_types).
  for (TypeName& known : m_types) {
    if (sameText(known.value, value != nullptr ? value : u"")) return known;
  }
  TypeName made;
  made.value = value != nullptr ? value : u"";
  const MBasicString type = transcode(value);
  MBasicString prefix;
  MBasicString local;
  splitQualified(type, prefix, local);
  if (prefix != "yx") {
    made.className = classNameOf(type);
  } else if (local == "charString") {
    made.className = "char.2";
    made.charString = true;
  } else {
    made.className = local;
  }
  if (m_types.size() >= kMaxRemembered) m_types.erase(m_types.begin());
  m_types.push_back(made);
  return m_types.back();
}

const MBaseClassDescription* MXmlToYxHandler::inboundClass(const MBasicString& className) {
  for (const std::pair<MBasicString, const MBaseClassDescription*>& known : m_classes) {
    if (known.first == className) return known.second;
  }
  const MBaseClassDescription* description = m_pClassRegistry->getInboundClassDescription(className);
  // A class not found is asked for again, as the registry answers it.
  if (description != nullptr) {
    if (m_classes.size() >= kMaxRemembered) m_classes.erase(m_classes.begin());
    m_classes.emplace_back(className, description);
  }
  return description;
}

const MBaseClassDescription* MXmlToYxHandler::classOf(const MBasicString& className, TypeName* type,
                                                     bool required) {
  // A type's class stays as long as the type is remembered: the types go whenever the
  // classes looked up do (see dropLookups).
  if (type != nullptr && type->description != nullptr) return type->description;
  const MBaseClassDescription* description = required ? requireClass(className) : inboundClass(className);
  if (type != nullptr) type->description = description;
  return description;
}

namespace {

// The class a parent's children are worked out from.
const void* parentClassOf(unsigned int category, const MBaseClassDescription* description) {
  switch (category) {
    case M_CLASSID_INSTANCE: return MModeledClassDescription::downCast(description);
    case M_CLASSID_UNION: return MUnionDescription::downCast(description);
    case M_CLASSID_SEQUENCE: return MSequenceClassDescription::downCast(description);
    default: return nullptr;
  }
}

// What an element of `description`'s class is.
MDataXmlDeserializerContext::ValueKind valueKindOf(const MBaseClassDescription* description) {
  MDataXmlDeserializerContext::ValueKind kind;
  kind.category = MXmlToYxHandler::getCategoryByClassDescription(description);
  kind.childClass = parentClassOf(kind.category, description);
  kind.classId = description->getClassID();
  return kind;
}

// The name the parser gives an element in, as parsedName reads it: its local name with
// namespace processing on, else its qualified name.
const XMLCh* parserNameOf(const XMLCh* localName, const XMLCh* qualifiedName) {
  return localName != nullptr && *localName != 0 ? localName : qualifiedName;
}

// The parser's local name (as localPartOf gives it): where it starts and its length, in
// one pass over the qualified name.
const XMLCh* parsedName(const XMLCh* localName, const XMLCh* qualifiedName, size_t& length) {
  const XMLCh* start = parserNameOf(localName, qualifiedName);
  if (start == nullptr) {
    length = 0;
    return u"";
  }
  const XMLCh* local = start;
  const XMLCh* c = start;
  if (start == qualifiedName) {
    for (; *c != 0; ++c) {
      if (*c == u':') {
        local = ++c;
        break;
      }
    }
  }
  while (*c != 0) ++c;
  length = static_cast<size_t>(c - local);
  return local;
}

}  // namespace

const MXmlToYxHandler::ChildSlot* MXmlToYxHandler::findSlot(MDataXmlDeserializerContext& parent,
                                                            const XMLCh* parsed, size_t length) {
  // What an element name stands for within a parent depends on the parent's class alone
  // (and the text mode its names are converted in): worked out once for each parent
  // class and name while the registry changes nothing.
  // The few slots a document commonly meets are looked through in a list (knownSlot
  // tried the likeliest two).
  const size_t listed = std::min(m_slotCount, kRecentSlots);
  for (size_t i = 0; i < listed; ++i) {
    if (slotMatches(*m_slotPool[i], parent, parsed, length)) {
      parent.setChildHint(i + 1);
      return m_slotPool[i].get();
    }
  }
  if (m_slotCount <= kRecentSlots) return nullptr;
  // Beyond those, a map keeps them.
  const auto known = m_slotIndex.find(slotKey(parent.getChildClass(), parent.getCategory(), m_bUnicode, parsed, length));
  return known != m_slotIndex.end() ? known->second : nullptr;
}

const std::string& MXmlToYxHandler::slotKey(const void* parentClass, unsigned int category, bool unicode,
                                            const XMLCh* parsed, size_t length) {
  std::string& key = m_slotKey;
  key.assign(reinterpret_cast<const char*>(&parentClass), sizeof parentClass);
  key += static_cast<char>(category);
  key += unicode ? '1' : '0';
  key.append(reinterpret_cast<const char*>(parsed), length * sizeof(XMLCh));
  return key;
}

const MXmlToYxHandler::ChildSlot& MXmlToYxHandler::newSlot(MDataXmlDeserializerContext& parent,
                                                           const MBasicString& name, const XMLCh* parsed,
                                                           size_t length, const XMLCh* parserName) {
  const bool kept = m_slotCount < kRecentSlots + kMaxSlots;
  if (kept && m_slotCount == m_slotPool.size()) m_slotPool.emplace_back(new ChildSlot());
  ChildSlot& slot = kept ? *m_slotPool[m_slotCount] : m_spareSlot;
  slot.declared = parent.getOriginalAttributeName(name);
  slot.description = parent.getElementClassDescription(slot.declared);
  // What an element of the slot's own class is, worked out once.
  slot.kindKnown = slot.description != nullptr && slot.description != MPrimitiveClassDescription::m_any;
  if (slot.kindKnown) slot.kind = valueKindOf(slot.description);
  slot.parentClass = parent.getChildClass();
  slot.category = parent.getCategory();
  slot.unicode = m_bUnicode;
  slot.parsed.assign(parsed, length);
  slot.parserName.assign(parserName != nullptr ? parserName : u"");
  slot.name = name;
  slot.index = m_slotCount;
  slot.entry = MDataXmlDeserializerContext::EntryHint();
  if (!kept) return slot;
  if (m_slotCount >= kRecentSlots) {
    m_slotIndex.emplace(slotKey(slot.parentClass, slot.category, slot.unicode, parsed, length), &slot);
  } else {
    parent.setChildHint(m_slotCount + 1);
  }
  ++m_slotCount;
  return slot;
}

void MXmlToYxHandler::startElement(const XMLCh* const /*uri*/, const XMLCh* const localName,
                                   const XMLCh* const qualifiedName, const Attributes& attributes) {
  clearData();
  const XMLCh* const parserName = parserNameOf(localName, qualifiedName);
  const bool topElement = isTopElement();
  // A child named as the one before it or its likeliest successor was: its slot tells
  // its local name, which then is not looked for in the parser's name.
  const ChildSlot* slot = topElement ? nullptr : knownSlotOfParserName(top(), parserName);
  size_t length = slot != nullptr ? slot->parsed.size() : 0;
  const XMLCh* parsed = slot != nullptr ? slot->parsed.c_str() : parsedName(localName, qualifiedName, length);
  if (topElement) {
    localNameInto(m_topName, localName, qualifiedName);
    m_topParsed.assign(parsed, length);
    // The types met are named through the prefixes: they stay while those do.
    if (!m_pPrefixList->setFromAttributes(attributes)) m_types.clear();
  } else if (slot == nullptr) {
    slot = knownSlot(top(), parsed, length);
    // A name met before converted then; any other is converted now, its errors first.
    if (slot == nullptr) localNameInto(m_name, localName, qualifiedName);
  }
  const MBasicString* className = &kNoClassName;
  TypeName* type = nullptr;
  // Most elements carry no attribute: a child without one names no class.
  if (topElement || attributes.getLength() != 0) handleAttributes(className, type, attributes, qualifiedName);
  if (m_bNil) return;

  const MBaseClassDescription* description = nullptr;
  if (topElement) {
    description = classOf(*className, type, true);
  } else {
    if (slot == nullptr) slot = &newSlot(top(), m_name, parsed, length, parserName);
    description = slot->description;
    if (description != MPrimitiveClassDescription::m_any && !className->empty()) {
      description = classOf(*className, type, true);
    }
  }
  // A slot declared `any` takes its class from the element's xsi:type alone.
  if (description == MPrimitiveClassDescription::m_any) description = classOf(*className, type, false);

  if (m_depth >= kMaxOpenElements) {
    M_THROW(M_ERR_XML_PARSING_ERROR, MBasicString("elements nested deeper than ") +
                                         MStrUtil::int2string(static_cast<int>(kMaxOpenElements), 0) + " levels");
  }
  // The context borrows the names of a slot the document keeps, and of the top element.
  MDataXmlDeserializerContext* context =
      topElement ? newContext(m_topName, m_topName, m_topParsed.c_str(), length, true)
                 : newContext(slot->declared, slot->name, slot->parsed.c_str(), length, slot != &m_spareSlot);
  context->setParserName(parserName);
  // The children's slots are looked for first where they mostly are.
  if (slot != nullptr && slot != &m_spareSlot) {
    context->setChildHint(slot->index + 1);
    context->setEntryHint(&slot->entry);
  }
  context->setBCD(description);
  if (slot != nullptr && slot->kindKnown && description == slot->description) {
    context->setValueKind(slot->kind);
  } else if (type != nullptr && type->kindKnown && description == type->description) {
    context->setValueKind(type->kind);
  } else {
    const MDataXmlDeserializerContext::ValueKind kind = valueKindOf(description);
    context->setValueKind(kind);
    if (type != nullptr && description == type->description) {
      type->kind = kind;
      type->kindKnown = true;
    }
  }
  MData* value = nullptr;
  switch (context->getCategory()) {
    case M_CLASSID_INSTANCE: value = readInstance(context); break;
    case M_CLASSID_SEQUENCE: value = readSequence(context); break;
    case M_CLASSID_UNION: value = readUnion(context); break;
    case M_CLASSID_ASSOC_LIST: value = readAssocList(context); break;
    default: break;
  }
  // Nothing raises from here on: the open context owns the value.
  context->setData(value);
  context->setItemMark(m_items.size());
  ++m_depth;
  if (value != nullptr && context->getCategory() == M_CLASSID_SEQUENCE) {
    // The item class is looked up at the first item, as the sequence's own append would:
    // an empty sequence asks for none.
    context->setItemBounds(nullptr, context->getSCD()->getMaxLength());
  }
}

void MXmlToYxHandler::endElement(const XMLCh* const /*uri*/, const XMLCh* const localName,
                                 const XMLCh* const qualifiedName) {
  if (m_bNil) {
    // A nil element has no context of its own: the one on top is its parent's.
    const MBasicString name = localNameOf(localName, qualifiedName);
    MDataXmlDeserializerContext* parent = &top();
    const MBasicString declared = !isTopElement() ? top().getOriginalAttributeName(name) : name;
    parent->setNullData(declared);
    m_bNil = 0;
    return;
  }
  // The ended element's context stays as it is until the next element at its level.
  MDataXmlDeserializerContext* context = &top();
  --m_depth;
  std::unique_ptr<MData> value(context->getData());
  // The end tag names the element its start tag did, whose declared name the context
  // keeps; only a tag that is not the context's (after a nil element's children) is
  // worked out again, and then refused. The parser's own buffer of the start's name
  // tells it without reading the name.
  const XMLCh* parserName = parserNameOf(localName, qualifiedName);
  if (parserName == nullptr || parserName != context->getParserName()) {
    size_t length = 0;
    const XMLCh* parsed = parsedName(localName, qualifiedName, length);
    if (!context->isParsedName(parsed, length)) {
      const MBasicString name = localNameOf(localName, qualifiedName);
      const MBasicString declared = isTopElement() ? name : top().getOriginalAttributeName(name);
      if (context->getNodeName() != declared) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "Element Matching");
    }
  }
  switch (context->getCategory()) {
    case M_CLASSID_ASSOC_LIST:
    case M_CLASSID_INSTANCE:
    case M_CLASSID_UNION: break;
    case M_CLASSID_SEQUENCE:
      if (value != nullptr) giveItems(*context);
      break;
    default: value.reset(readAny(context)); break;
  }
  if (isTopElement()) {
    // Nothing ever makes a missing value: a top element of no value kind gives none.
    delete m_pResult;
    m_pResult = value.release();
  } else if (top().getCategory() == M_CLASSID_SEQUENCE && top().getData() != nullptr) {
    holdItem(top(), std::move(value));
  } else {
    // A sequence's items were each checked as it took them (see holdItem).
    const bool checkedSequence = context->getCategory() == M_CLASSID_SEQUENCE && value != nullptr;
    top().appendData(context->getDeclaredName(), std::move(value), context->getEntryHint(), checkedSequence);
  }
  m_bCharString = 0;
  clearData();
}

unsigned int MXmlToYxHandler::getCategoryByClassDescription(const MBaseClassDescription* description) {
  if (description == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, " pBCD");
  switch (description->getClassID()) {
    case M_CLASSID_MODELED_CLASS_DESCRIPTION: return M_CLASSID_INSTANCE;
    case M_CLASSID_RESTRICTED_FIXED_CLASS_DESCRIPTION: return M_CLASSID_FIXED;
    case M_CLASSID_RESTRICTED_SIZE_CLASS_DESCRIPTION: {
      const MRestrictedSizeClassDescription* restricted = MRestrictedSizeClassDescription::downCast(description);
      if (restricted == nullptr) return 0;
      if (restricted->isChar()) return M_CLASSID_CHAR;
      return restricted->isBinary() ? static_cast<unsigned int>(M_CLASSID_BINARY) : 0u;
    }
    case M_CLASSID_SEQUENCE_CLASS_DESCRIPTION: return M_CLASSID_SEQUENCE;
    case M_CLASSID_UNION_DESCRIPTION: return M_CLASSID_UNION;
    case M_CLASSID_PRIMITIVE_I1:
    case M_CLASSID_PRIMITIVE_I2:
    case M_CLASSID_PRIMITIVE_I4:
    case M_CLASSID_PRIMITIVE_I8:
    case M_CLASSID_PRIMITIVE_UI1:
    case M_CLASSID_PRIMITIVE_UI2:
    case M_CLASSID_PRIMITIVE_UI4:
    case M_CLASSID_PRIMITIVE_UI8: return M_CLASSID_INTEGER;
    case M_CLASSID_PRIMITIVE_R4:
    case M_CLASSID_PRIMITIVE_R8: return M_CLASSID_REAL;
    case M_CLASSID_PRIMITIVE_STRING: return M_CLASSID_STRING_DATA;
    case M_CLASSID_PRIMITIVE_BOOLEAN: return M_CLASSID_BOOL;
    case M_CLASSID_PRIMITIVE_BYTE:
    case M_CLASSID_PRIMITIVE_BINARY: return M_CLASSID_BINARY;
    case M_CLASSID_PRIMITIVE_FIXED: return M_CLASSID_FIXED;
    case M_CLASSID_PRIMITIVE_DATE_TIME: return M_CLASSID_DATE_TIME;
    case M_CLASSID_PRIMITIVE_DATE: return M_CLASSID_DATE;
    case M_CLASSID_PRIMITIVE_TIME: return M_CLASSID_TIME;
    case M_CLASSID_PRIMITIVE_INTERVAL: return M_CLASSID_INTERVAL;
    case M_CLASSID_PRIMITIVE_CHAR: return M_CLASSID_CHAR;
    case M_CLASSID_PRIMITIVE_ASSOC_LIST: return M_CLASSID_ASSOC_LIST;
    default: return 0;
  }
}

void MXmlToYxHandler::raiseException(MDataDeserializerContext* context, const char* code, const char* text) {
  M_THROW(code, MBasicString(text) + "while deserializing: " + context->toString() + ">>> Context: " +
                    context->toString());
}

// ---- Reads ------------------------------------------------------------------------------------

MData* MXmlToYxHandler::readAny(MDataDeserializerContext* context) {
  return readByCategory(*this, context);
}

namespace {

// The context of an element of this handler's: every read is handed one.
const MDataXmlDeserializerContext& xmlContext(const MDataDeserializerContext* context) {
  return *static_cast<const MDataXmlDeserializerContext*>(context);
}

}  // namespace

MData* MXmlToYxHandler::readInstance(MDataDeserializerContext* context) {
  // The constructor already lays the record out from the class, with the key check on.
  // A record's children are worked out from its class, which the context keeps cast.
  return MHeapNew<MInstance>(m_pClassRegistry,
                             static_cast<const MModeledClassDescription*>(xmlContext(context).getChildClass()));
}

MData* MXmlToYxHandler::readSequence(MDataDeserializerContext* context) {
  // The class was just resolved: it is not looked up again by its name.
  return MHeapNew<MSequence>(m_pClassRegistry,
                             static_cast<const MSequenceClassDescription*>(xmlContext(context).getChildClass()));
}

MData* MXmlToYxHandler::readUnion(MDataDeserializerContext* context) {
  return MHeapNew<MUnion>(m_pClassRegistry, context->getUCD()->getFullName());
}

MData* MXmlToYxHandler::readAssocList(MDataDeserializerContext* /*context*/) {
  return MHeapNew<MAssocList>(m_pClassRegistry);
}

MData* MXmlToYxHandler::readBinary(MDataDeserializerContext* context) {
  const MPrimitiveClassDescription* description = context->getPCD();
  unsigned char* decoded = nullptr;
  int decodedLength = 0;
  MBase64::decode(reinterpret_cast<const unsigned char*>(m_text.c_str()), static_cast<int>(m_text.size()),
                  &decoded, decodedLength);
  std::unique_ptr<unsigned char[]> bytes(decoded);
  const unsigned int size = static_cast<unsigned int>(decodedLength);
  if (description == MPrimitiveClassDescription::m_binary) return MBinary(bytes.get(), size).clone(0);
  if (description->getMaximumSize() < size) {
    M_THROW(M_ERR_USAGE_CLASS_DESCRIPTION_VALIDATION_FAILED, description->getName() + ": size mismatch");
  }
  // The borrowed value's clone owns a copy, so the decoded bytes go with this read.
  return MBinary(m_pClassRegistry, description->getName(), bytes.get(), size).clone(0);
}

MData* MXmlToYxHandler::readBool(MDataDeserializerContext* /*context*/) {
  const MBasicString text = strippedText();
  return MHeapNew<MBool>(static_cast<unsigned char>(MStrUtil::string2int(text, 0) != 0 ? 1 : 0));
}

MData* MXmlToYxHandler::readChar(MDataDeserializerContext* context) {
  const char* text = m_text.c_str();
  unsigned int length = static_cast<unsigned int>(m_text.size());
  static const char kZero = 0;
  if (length == 0) {
    text = &kZero;
    length = 1;
  }
  MBasicString className = context->getPCD()->getShortName();
  if (m_bCharString) {
    className = MBasicString("char.") + MStrUtil::int2string(static_cast<int>(m_text.size()), 0);
    m_bCharString = 0;
  }
  if (!m_bUnicode) {
    return MHeapNew<MChar>(m_pClassRegistry, className, text, length, MEncoding::M_LATIN_1);
  }
  if (!m_bUnicodeText) return MHeapNew<MChar>(m_pClassRegistry, className, "", 1, nullptr);
  return MHeapNew<MChar>(m_pClassRegistry, className, reinterpret_cast<const unsigned short*>(m_pUnicodeText),
                         2 * m_uiUnicodeCount, parserUnits());
}

MData* MXmlToYxHandler::readDate(MDataDeserializerContext* context) {
  const MBasicString text = strippedText();
  if (text.empty()) raiseException(context, M_ERR_DATA_BAD_VALUE, "Reading date field failed");
  return MHeapNew<MDate>(text);
}

MData* MXmlToYxHandler::readDateTime(MDataDeserializerContext* /*context*/) {
  return MHeapNew<MDateTime>(strippedText());
}

MData* MXmlToYxHandler::readFixed(MDataDeserializerContext* context) {
  const MBasicString text = strippedText();
  if (text.empty()) raiseException(context, M_ERR_DATA_BAD_VALUE, "Reading fixed field failed");
  return MHeapNew<MFixed>(m_pClassRegistry, context->getPCD()->getName(), text);
}

MData* MXmlToYxHandler::readInteger(MDataDeserializerContext* context) {
  // Text that starts and ends with no blank is its own stripped form: no copy is made.
  const char* text = m_text.c_str();
  const size_t length = m_text.size();
  if (length == 0 || MStrUtil::isStrippedWhiteSpace(text[0]) || MStrUtil::isStrippedWhiteSpace(text[length - 1])) {
    // Stripped where it stands: the element's text is not read again.
    size_t first = 0;
    size_t end = length;
    MStrUtil::stripWhiteSpaceBounds(text, first, end);
    m_text.resize(end);
    return integerOf(context, m_text.c_str() + first);
  }
  return integerOf(context, text);
}

namespace {

// A decimal of up to nine digits with an optional sign and nothing else, as most integer
// texts are: its value, which every integer width reads the same way (see
// MStrUtil::char2int). False for any other text, which the general conversion reads.
bool shortInteger(const char* text, int& value) {
  const char* c = text;
  const bool negative = *c == '-';
  if (negative || *c == '+') ++c;
  const char* digits = c;
  // Unsigned, so that a longer number refused below wraps harmlessly on the way.
  unsigned int magnitude = 0;
  for (; *c >= '0' && *c <= '9'; ++c) magnitude = magnitude * 10 + static_cast<unsigned int>(*c - '0');
  if (*c != 0 || c == digits || c - digits > 9) return false;
  value = negative ? -static_cast<int>(magnitude) : static_cast<int>(magnitude);
  return true;
}

}  // namespace

namespace {

// The integer of `kind` (a primitive integer class's id) that the text reads as: the
// widths apart from the common one, and texts other than short decimals. Out of line:
// most integers take the short way in integerOf.
__attribute__((noinline)) MData* integerOfKind(unsigned int kind, const char* text) {
  int plain = 0;
  if (shortInteger(text, plain)) {
    switch (kind) {
      case M_CLASSID_PRIMITIVE_I1:
      case M_CLASSID_PRIMITIVE_UI1: return MHeapNew<MInteger>(static_cast<char>(plain));
      case M_CLASSID_PRIMITIVE_I2:
      case M_CLASSID_PRIMITIVE_UI2: return MHeapNew<MInteger>(static_cast<short>(plain));
      case M_CLASSID_PRIMITIVE_I4:
      case M_CLASSID_PRIMITIVE_UI4: return MHeapNew<MInteger>(plain);
      case M_CLASSID_PRIMITIVE_I8:
      case M_CLASSID_PRIMITIVE_UI8: return MHeapNew<MInteger>(static_cast<long long>(plain));
      default: return nullptr;
    }
  }
  switch (kind) {
    case M_CLASSID_PRIMITIVE_I1:
    case M_CLASSID_PRIMITIVE_UI1: return MHeapNew<MInteger>(static_cast<char>(MStrUtil::char2int(text)));
    case M_CLASSID_PRIMITIVE_I2:
    case M_CLASSID_PRIMITIVE_UI2: return MHeapNew<MInteger>(static_cast<short>(MStrUtil::char2int(text)));
    case M_CLASSID_PRIMITIVE_I4:
    case M_CLASSID_PRIMITIVE_UI4: return MHeapNew<MInteger>(MStrUtil::char2int(text));
    case M_CLASSID_PRIMITIVE_I8:
    case M_CLASSID_PRIMITIVE_UI8: return MHeapNew<MInteger>(MStrUtil::char2mi8(text));
    default: return nullptr;
  }
}

}  // namespace

MData* MXmlToYxHandler::integerOf(MDataDeserializerContext* context, const char* text) {
  // The integer kinds are primitive classes': their id is the one the context keeps.
  const unsigned int kind = xmlContext(context).getValueClassId();
  int plain = 0;
  if ((kind == M_CLASSID_PRIMITIVE_I4 || kind == M_CLASSID_PRIMITIVE_UI4) && shortInteger(text, plain)) {
    return MHeapNew<MInteger>(plain);
  }
  return integerOfKind(kind, text);
}

MData* MXmlToYxHandler::readInterval(MDataDeserializerContext* context) {
  const MBasicString text = strippedText();
  if (text.empty()) raiseException(context, M_ERR_DATA_BAD_VALUE, "Reading interval field failed");
  return MHeapNew<MInterval>(text);
}

namespace {

// The real of `kind` (a primitive real class's id other than the double's) that the
// text reads as. Out of line: most reals are doubles, which readReal reads itself.
__attribute__((noinline)) MData* realOfKind(unsigned int kind, const char* text) {
  switch (kind) {
    case M_CLASSID_PRIMITIVE_R4: {
      float value = 0;
      if (!plainReal(text, value)) value = MStrUtil::char2float(text);
      return MHeapNew<MReal>(value);
    }
    default: return nullptr;
  }
}

}  // namespace

MData* MXmlToYxHandler::readReal(MDataDeserializerContext* context) {
  const unsigned int kind = xmlContext(context).getValueClassId();
  const char* text = m_text.c_str();
  if (kind == M_CLASSID_PRIMITIVE_R8) {
    double value = 0;
    if (!plainReal(text, value)) value = MStrUtil::char2double(text);
    return MHeapNew<MReal>(value);
  }
  return realOfKind(kind, text);
}

MData* MXmlToYxHandler::readStringData(MDataDeserializerContext* /*context*/) {
  if (!m_bUnicode) return MHeapNew<MStringData>(m_text.c_str(), MEncoding::M_ASCII);
  static const unsigned short kEmpty[1] = {0};
  const unsigned short* units = m_bUnicodeText ? reinterpret_cast<const unsigned short*>(m_pUnicodeText) : kEmpty;
  return MHeapNew<MStringData>(units, parserUnits());
}

MData* MXmlToYxHandler::readTime(MDataDeserializerContext* context) {
  const MBasicString text = strippedText();
  if (text.empty()) raiseException(context, M_ERR_DATA_BAD_VALUE, "Reading time field failed");
  return MHeapNew<MTime>(text);
}

namespace MXmlToYxText {

MBasicString messageOf(const XMLCh* message) {
  try {
    return MXmlToYxHandler::transcode(message);
  } catch (const MException&) {
    return "(a message Latin-1 cannot show)";
  }
}

}  // namespace MXmlToYxText
