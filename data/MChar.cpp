/*
 * Keeps a text value in one of two bodies: bytes for ASCII and Latin-1, or 16-bit units for
 * everything else. Constructors choose the form from the encoding, convert foreign encodings to
 * units, check the count against the class where one is named, and let initializeImpl() copy the
 * text into a new body. Reading returns the stored bytes directly when the form fits, and
 * otherwise converts into a buffer kept by the value. That buffer is shared by reading and
 * construction, so each new conversion ends the life of the previous result.
 */
#include "data/MChar.h"

#include "KovUtil/MEncoding.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "KovUtil/MUConverter.h"
#include "data/MCharImpl.h"
#include "data/MDefaultEncoding.h"
#include "data/MRegistryOf.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MPrimitiveClassDescription.h"
#include "metadata/MRestrictedSizeClassDescription.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

const char* const MChar::s_pcClassName = "MChar";

namespace {

const unsigned int kShownCharacters = 1024;

MBasicString charClassName(unsigned int n) {
  return MBasicString("char.") + MStrUtil::int2string(static_cast<int>(n), 0);
}

// Filled in index order when the library is loaded.
struct CharTypeTable {
  // Entry i holds the name for i characters, so entry 5 is "char.5". Indexes run from 0 to 1023;
  // larger sizes have no entry and must be built with charClassName().
  MBasicString names[1024];
  CharTypeTable() {
    for (unsigned int i = 0; i < 1024; ++i) names[i] = charClassName(i);
  }
};
const CharTypeTable kCharTypeTable;

// Compares addresses, not letters: callers must pass the MEncoding constants themselves, since an
// equal name stored elsewhere does not match.
bool isLatin1(const char* encoding) { return encoding == MEncoding::M_ASCII || encoding == MEncoding::M_LATIN_1; }

// The 16-bit form values hold. Until the application runtime names it, 16-bit values
// are little-endian UTF-16, the form the runtime then names.
const char* platformUnicode() {
  return MEncoding::M_PLATFORM_UNICODE != nullptr ? MEncoding::M_PLATFORM_UNICODE : MEncoding::M_UTF16LE;
}

bool isPlatformUnicode(const char* encoding) { return encoding != nullptr && encoding == platformUnicode(); }

const char* orDefault(const char* encoding, const char* fallback) {
  return encoding != nullptr ? encoding : MDefaultEncodingOr(fallback);
}

template <class T>
T* newArray(unsigned long long count) {
  // The non-throwing form lets a failed allocation end in the library's own out-of-memory error.
  // The elements are not initialized, so callers must fill what they read.
  T* array = new (std::nothrow) T[count];
  if (array == nullptr) MThrowOutOfMemory();
  return array;
}

// The count after dropping trailing zero units, keeping at least one unit of a text
// that is all zeros.
unsigned int withoutTrailingZeros(const char* text, unsigned int count) {
  while (count > 1 && text[count - 1] == 0) --count;
  // The units 'a', 'b', 0, 0 go from 4 to 2, while 0, 0 stops at 1. A count of 0 stays 0.
  return count;
}

// The same for 16-bit text held in bytes: readers hand over field bytes wherever they
// lie in their buffers, so a unit may start at an odd address and is read bytewise.
unsigned int withoutTrailingZeroUnits(const char* text, unsigned int count) {
  while (count > 1 && text[2 * (count - 1)] == 0 && text[2 * (count - 1) + 1] == 0) --count;
  // Unit i lies at bytes 2i and 2i+1, so a count of 3 tests bytes 4 and 5. Both must be zero,
  // which makes the test independent of byte order.
  return count;
}

}  // namespace

const MBasicString* const MChar::m_charTypeLookup = kCharTypeTable.names;

// ---- storage bodies ----------------------------------------------------------------

MCharImpl_Latin1::MCharImpl_Latin1(const char* text, unsigned int count,
                                   const MPrimitiveClassDescription* description, unsigned char copy)
    : MCharImpl(description, MEncoding::M_ASCII),
      m_pText(nullptr),
      m_uiNumChars(0),
      m_uiAllocatedBytes(description->getMaximumSize()),
      m_bOwnsText(copy != 0 ? 1 : 0) {
  // Longer text is cut silently to the class: 7 characters for a maximum of 5 keep 5. Callers that
  // want an error must check first, as validatePCD() does.
  m_uiNumChars = count < m_uiAllocatedBytes ? count : m_uiAllocatedBytes;
  if (!m_bOwnsText) {
    // A borrowed text must outlive this body; the cast only lets one member serve both cases and
    // the destructor leaves the text alone.
    m_pText = const_cast<char*>(text);
    return;
  }
  // One byte more than the class allows, for a terminating zero. The sum is made in 64 bits so
  // that the largest maximum does not wrap to 0.
  m_pText = newArray<char>(static_cast<unsigned long long>(m_uiAllocatedBytes) + 1);
  if (m_uiNumChars > 0) std::memcpy(m_pText, text, m_uiNumChars);
  // Clears the unused part and the terminator: with a maximum of 5 and 3 characters, bytes 3, 4
  // and 5.
  std::memset(m_pText + m_uiNumChars, 0, static_cast<size_t>(m_uiAllocatedBytes - m_uiNumChars) + 1);
}

MCharImpl_Latin1::~MCharImpl_Latin1() {
  if (m_bOwnsText) delete[] m_pText;
}

bool MCharImpl_Latin1::operator==(const MCharImpl_Latin1& other) const {
  // Class and buffer width do not count, so the same text in char.2 and char.10 is equal. The zero
  // test keeps memcmp away from a borrowed pointer that may be null.
  return m_uiNumChars == other.m_uiNumChars &&
         (m_uiNumChars == 0 || std::memcmp(m_pText, other.m_pText, m_uiNumChars) == 0);
}

MCharImpl_Unicode::MCharImpl_Unicode(const unsigned short* text, unsigned int count,
                                     const MPrimitiveClassDescription* description, unsigned char copy)
    : MCharImpl(description, platformUnicode()),
      m_pText(nullptr),
      m_uiNumChars(0),
      m_uiAllocatedBytes(0),
      m_bOwnsText(copy != 0 ? 1 : 0) {
  // The class maximum counts units, not bytes, so the same limit applies to both storage forms.
  const unsigned int units = description->getMaximumSize();
  m_uiAllocatedBytes = 2 * units;
  m_uiNumChars = count < units ? count : units;
  if (!m_bOwnsText) {
    m_pText = const_cast<unsigned short*>(text);
    return;
  }
  m_pText = newArray<unsigned short>(static_cast<unsigned long long>(units) + 1);
  // Copied as bytes, because the source may start at an odd address where reading whole units is
  // not allowed.
  if (m_uiNumChars > 0) std::memcpy(m_pText, text, 2 * static_cast<size_t>(m_uiNumChars));
  // With a maximum of 4 and 3 units stored this clears 4 bytes: the unused unit 3 and the
  // terminating unit 4.
  std::memset(m_pText + m_uiNumChars, 0, 2 * (static_cast<size_t>(units - m_uiNumChars) + 1));
}

MCharImpl_Unicode::~MCharImpl_Unicode() {
  if (m_bOwnsText) delete[] m_pText;
}

bool MCharImpl_Unicode::operator==(const MCharImpl_Unicode& other) const {
  return m_uiNumChars == other.m_uiNumChars &&
         (m_uiNumChars == 0 || std::memcmp(m_pText, other.m_pText, 2 * static_cast<size_t>(m_uiNumChars)) == 0);
}

// ---- the value ---------------------------------------------------------------------

MChar::MChar(char character, const char* encoding) {
  setClassID(M_CLASSID_CHAR);
  // The step through unsigned char prevents sign extension: the byte 0xE9 must become the unit
  // 0x00E9, not 0xFFE9.
  singleCharacter(&character, 1, orDefault(encoding, MEncoding::M_ASCII),
                  static_cast<unsigned short>(static_cast<unsigned char>(character)));
}

MChar::MChar(unsigned short character, const char* encoding) {
  setClassID(M_CLASSID_CHAR);
  singleCharacter(reinterpret_cast<const char*>(&character), 2, orDefault(encoding, platformUnicode()), character);
}

MChar::MChar(MClassRegistry* registry, const MBasicString& className, const char* text, unsigned int length,
             const char* encoding) {
  setClassID(M_CLASSID_CHAR);
  // A null text is refused even with length 0, before the registry or the class is looked at.
  if (text == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "pCharValue");
  construct_Impl(registry, className, text, length, orDefault(encoding, MEncoding::M_ASCII));
}

MChar::MChar(MClassRegistry* registry, const MBasicString& className, const unsigned short* text,
             unsigned int length, const char* encoding) {
  setClassID(M_CLASSID_CHAR);
  if (text == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "pUCharValue");
  // The length is a count of bytes here too, although the text is given as units: construct_Impl()
  // halves it, so 5 units need a length of 10.
  construct_Impl(registry, className, reinterpret_cast<const char*>(text), length,
                 orDefault(encoding, platformUnicode()));
}

MChar::MChar(MApp* app, const MBasicString& className, const char* text, unsigned int length,
             const char* encoding) {
  setClassID(M_CLASSID_CHAR);
  MClassRegistry* registry = registryOf(app);
  if (text == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "pCharValue");
  construct_Impl(registry, className, text, length, orDefault(encoding, MEncoding::M_ASCII));
}

MChar::MChar(MClassRegistry* registry, const char* bytes, unsigned int length, const char* encoding) {
  setClassID(M_CLASSID_CHAR);
  // Takes only encodings that need the converter. This constructor derives the class from the
  // converted length, so the two forms stored without conversion are turned away.
  if (encoding == nullptr || isLatin1(encoding) || encoding == MEncoding::M_PLATFORM_UNICODE ||
      isPlatformUnicode(encoding)) {
    M_THROW(M_ERROR_UNSUPPORTED, " Unsupported use of internal SDK methods");
  }
  if (registry == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MClassRegistry instance");
  if (bytes == nullptr && length != 0) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "pCharValue");
  const char* converted = nullptr;
  const char* convertedEnd = nullptr;
  unsigned int units = 0;
  convertSource(bytes != nullptr ? bytes : "", length, encoding, converted, convertedEnd, units);
  // An empty text is one zero unit, so that it still has a class.
  if (units == 0) units = 1;
  // The class follows from the text itself: 5 units ask the registry for "char.5", and an error
  // names that class if it is not known.
  const MBasicString className = charClassName(units);
  const MRestrictedSizeClassDescription* description =
      MRestrictedSizeClassDescription::downCast(registry->getClassDescription(className));
  if (description == nullptr || !description->isChar()) {
    M_THROW(M_ERR_USAGE_CLASS_DESCRIPTION_NOT_AVAILABLE, className);
  }
  initializeImpl(converted, units, description, platformUnicode());
}

MChar::MChar(const MChar& other) : MData() {
  setClassID(M_CLASSID_CHAR);
  // Only the body is copied. The conversion buffer stays with the other value, so pointers
  // obtained from it do not refer to this one.
  storeCopyOf(other);
}

MChar& MChar::operator=(const MChar& other) {
  if (this != &other) storeCopyOf(other);
  return *this;
}

MChar::~MChar() {}

void MChar::storeCopyOf(const MChar& other) {
  // The body's encoding selects the same storage form again and its class fixes the new buffer's
  // width, so the copy owns its text in full.
  initializeImpl(static_cast<const char*>(other.m_pImpl->data()), other.m_pImpl->numChars(),
                 other.m_pImpl->getClassDescription(), other.m_pImpl->getEncoding());
}

void MChar::singleCharacter(const char* bytes, unsigned int length, const char* encoding, unsigned short unit) {
  const MPrimitiveClassDescription* description = MPrimitiveClassDescription::m_char;
  if (isLatin1(encoding)) {
    // From the 16-bit form, the first byte of the unit as it lies in memory.
    initializeImpl(bytes, 1, description, MEncoding::M_ASCII);
  } else if (isPlatformUnicode(encoding)) {
    // Uses the unit prepared by the caller instead of the raw bytes, since a single char supplies
    // only one byte of it.
    initializeImpl(reinterpret_cast<const char*>(&unit), 1, description, platformUnicode());
  } else {
    const char* converted = nullptr;
    const char* convertedEnd = nullptr;
    unsigned int units = 0;
    convertSource(bytes, length, encoding, converted, convertedEnd, units);
    // Not checked against the class: a longer conversion is cut to its one unit.
    initializeImpl(converted, units, description, platformUnicode());
  }
}

char* MChar::newConvertedBuffer(unsigned int size) const {
  // The old buffer is freed before the new one is requested, so both never exist at once. Pointers
  // into it end here, and a failed allocation leaves no buffer behind.
  m_pConvertedText.reset();
  m_pConvertedText.reset(newArray<char>(size));
  return m_pConvertedText.get();
}

void MChar::convertSource(const char* text, unsigned int length, const char* encoding, const char*& converted,
                          const char*& convertedEnd, unsigned int& unitCount) {
  // Room for one unit per source byte and one more: 10 bytes give 22.
  const unsigned long long size = 2ull * length + 2;
  char* buffer = newConvertedBuffer(static_cast<unsigned int>(size));
  int produced = 0;
  const int status = MUConverter::convert_toUnicode(encoding, text, text + length, buffer, buffer + size, &produced);
  // Only a status above 0 counts as failure; zero and negative values go on.
  if (status > 0) M_THROW(M_ERR_UNICODE_CONVERSION_TO_UNICODE, "Unsupported conversion");
  const unsigned short* units = reinterpret_cast<const unsigned short*>(buffer);
  // The converter reports bytes. With 12 produced there are 6 units, and if unit 4 is the first
  // zero the text counts 4.
  const unsigned int produceUnits = static_cast<unsigned int>(produced) / 2;
  unsigned int count = 0;
  while (count < produceUnits && units[count] != 0) ++count;
  converted = buffer;
  // This is the end of the buffer, not of the text; use unitCount for the length. The result lives
  // in the value's conversion buffer and must be copied before the next conversion.
  convertedEnd = buffer + size;
  unitCount = count;
}

const MPrimitiveClassDescription* MChar::validatePCD(MClassRegistry* registry, const MBasicString& className,
                                                     unsigned int count) {
  if (registry == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MClassRegistry instance");
  const MRestrictedSizeClassDescription* description =
      MRestrictedSizeClassDescription::downCast(registry->getClassDescription(className));
  if (description == nullptr || !description->isChar()) {
    M_THROW(M_ERR_USAGE_CLASS_DESCRIPTION_NOT_AVAILABLE, "Not a MChar type");
  }
  // The count before trailing zeros are dropped: padding counts against the class.
  if (description->getMaximumSize() < count) {
    M_THROW(M_ERR_USAGE_CLASS_DESCRIPTION_VALIDATION_FAILED, className + ": size mismatch");
  }
  return description;
}

void MChar::initializeImpl(const char* text, unsigned int count, const MPrimitiveClassDescription* description,
                           const char* encoding) {
  setClassID(M_CLASSID_CHAR);
  // The new body is made before the old one goes, so a failure leaves the value whole.
  std::unique_ptr<MCharImpl> body;
  if (isLatin1(encoding)) {
    // The copy flag is always 1, since the source may be the caller's memory or the conversion
    // buffer, and neither lasts as long as the value.
    body.reset(MHeapNew<MCharImpl_Latin1>(text, count > 0 ? withoutTrailingZeros(text, count) : 0u, description,
                                          static_cast<unsigned char>(1)));
  } else {
    const unsigned short* units = reinterpret_cast<const unsigned short*>(text);
    body.reset(MHeapNew<MCharImpl_Unicode>(units, count > 0 ? withoutTrailingZeroUnits(text, count) : 0u,
                                           description, static_cast<unsigned char>(1)));
  }
  // Frees the previous body, and with it any text that data() returned directly from there.
  m_pImpl = std::move(body);
}

void MChar::construct_Impl(MClassRegistry* registry, const MBasicString& className, const char* text,
                           unsigned int length, const char* encoding) {
  unsigned int count = length;
  if (isLatin1(encoding)) {
    count = length;
  } else if (isPlatformUnicode(encoding)) {
    // From bytes to units; an odd last byte is dropped, so 7 bytes count as 3 units.
    count = length / 2;
  } else {
    const char* converted = nullptr;
    const char* convertedEnd = nullptr;
    convertSource(text, length, encoding, converted, convertedEnd, count);
    // From here on the converted units take the place of the caller's text, and the encoding must
    // change with them so that initializeImpl() picks the 16-bit body.
    text = converted;
    encoding = platformUnicode();
  }
  // Checked after conversion, because the class limits stored characters, not source bytes: 6
  // bytes that become 3 units fit char.3.
  const MPrimitiveClassDescription* description = validatePCD(registry, className, count);
  initializeImpl(text, count, description, encoding);
}

// These accessors use the body without a test, as every constructor either sets it or throws.
const char* MChar::getEncoding() const { return m_pImpl->getEncoding(); }
unsigned int MChar::numChars() const { return m_pImpl->numChars(); }
unsigned int MChar::numBytes() const { return m_pImpl->numBytes(); }
unsigned int MChar::numAllocatedBytes() const { return m_pImpl->numAllocatedBytes(); }

const char* MChar::data(const char* encoding, unsigned int* byteCount) const {
  encoding = orDefault(encoding, MEncoding::M_ASCII);
  // Cleared first, so a conversion that fails returns null together with a count of 0.
  if (byteCount != nullptr) *byteCount = 0;
  const MCharImpl_Latin1* latin1 = dynamic_cast<const MCharImpl_Latin1*>(m_pImpl.get());
  if (latin1 != nullptr && isLatin1(encoding)) {
    if (byteCount != nullptr) *byteCount = latin1->numChars();
    // No copy is made: the pointer leads into the body and holds until the body is replaced or the
    // value is destroyed.
    return latin1->text();
  }

  // Allows four bytes per stored character and two more, so 10 characters get 42 bytes.
  const unsigned long long size = 4ull * m_pImpl->numChars() + 2;
  int produced = 0;
  int status = 0;
  if (latin1 != nullptr) {
    // Through a 16-bit copy of the stored characters; the terminating position of the
    // class buffer is not converted. Latin-1 bytes are the first 256 code points, so
    // the copy needs no converter.
    const unsigned int count = latin1->numChars();
    unsigned short local[256];
    // The terminator needs a place too: 255 characters just fill the local array, and 256 go to
    // the heap.
    unsigned short* unicode =
        count < 256 ? local : newArray<unsigned short>(static_cast<unsigned long long>(count) + 1);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(latin1->text());
    // Reading through unsigned char keeps bytes from 0x80 up in the range 128 to 255.
    for (unsigned int i = 0; i < count; ++i) unicode[i] = bytes[i];
    unicode[count] = 0;
    const char* unicodeBytes = reinterpret_cast<const char*>(unicode);
    try {
      char* target = newConvertedBuffer(static_cast<unsigned int>(size));
      status = MUConverter::convert_fromUnicode(encoding, unicodeBytes, unicodeBytes + 2ull * count, target,
                                                target + size, &produced);
    } catch (...) {
      // The temporary array is a raw pointer, so it must be released here before the error travels
      // on.
      if (unicode != local) delete[] unicode;
      throw;
    }
    if (unicode != local) delete[] unicode;
    if (status > 0) return nullptr;
  } else {
    // Units are converted even when the platform form is asked for, so the answer for a 16-bit
    // body always lies in the conversion buffer.
    const char* units = static_cast<const char*>(m_pImpl->data());
    char* target = newConvertedBuffer(static_cast<unsigned int>(size));
    status = MUConverter::convert_fromUnicode(encoding, units, units + m_pImpl->numBytes(), target, target + size,
                                              &produced);
    if (status > 0) return nullptr;
  }
  if (byteCount != nullptr) *byteCount = static_cast<unsigned int>(produced);
  return m_pConvertedText.get();
}

// Differs from data() only in the fallback for a null encoding; a value stored as bytes is
// converted on request.
const char* MChar::wdata(const char* encoding, unsigned int* byteCount) const {
  return data(orDefault(encoding, platformUnicode()), byteCount);
}

bool MChar::operator==(const MChar& other) const {
  const MCharImpl_Latin1* a8 = dynamic_cast<const MCharImpl_Latin1*>(m_pImpl.get());
  const MCharImpl_Latin1* b8 = dynamic_cast<const MCharImpl_Latin1*>(other.m_pImpl.get());
  // Equal forms are compared directly, without conversion and without touching the buffers behind
  // earlier data() results.
  if (a8 != nullptr && b8 != nullptr) return *a8 == *b8;
  const MCharImpl_Unicode* a16 = dynamic_cast<const MCharImpl_Unicode*>(m_pImpl.get());
  const MCharImpl_Unicode* b16 = dynamic_cast<const MCharImpl_Unicode*>(other.m_pImpl.get());
  if (a16 != nullptr && b16 != nullptr) return *a16 == *b16;

  // Mixed forms: compare both as platform Unicode. The first answer is copied, because
  // it lives in a buffer the second conversion may replace.
  unsigned int countA = 0;
  const char* textA = data(platformUnicode(), &countA);
  // A side that cannot be converted makes the values unequal instead of raising an error.
  if (textA == nullptr) return false;
  // At least one element, so an empty text still has a valid array to copy to and compare.
  char* copyA = newArray<char>(countA > 0 ? countA : 1);
  std::memcpy(copyA, textA, countA);
  unsigned int countB = 0;
  const char* textB = nullptr;
  try {
    textB = other.data(platformUnicode(), &countB);
  } catch (...) {
    delete[] copyA;
    throw;
  }
  const bool equal = textB != nullptr && countA == countB && std::memcmp(copyA, textB, countA) == 0;
  delete[] copyA;
  return equal;
}

bool MChar::isEqual(const MData* other) const {
  const MChar* character = downCast(other);
  return character != nullptr && *this == *character;
}

MBasicString MChar::toString() const {
  const MCharImpl_Latin1* latin1 = dynamic_cast<const MCharImpl_Latin1*>(m_pImpl.get());
  if (latin1 == nullptr) {
    // Units are not converted for display; the text names only their encoding.
    MBasicString text("[UNICODE:");
    text += m_pImpl->getEncoding();
    text += "]";
    return text;
  }
  const unsigned int count = latin1->numChars();
  const unsigned int shown = count < kShownCharacters ? count : kShownCharacters;
  // The text ends at its first zero byte.
  const unsigned int visible = static_cast<unsigned int>(strnlen(latin1->text(), shown));
  MBasicString text("[");
  text += MStrUtil::int2string(static_cast<int>(count), 0);
  text += ",";
  text += MBasicString(latin1->text(), 0, visible);
  // Exactly 1024 characters are shown whole and close with "]"; from 1025 on the dots mark the
  // cut.
  text += count > kShownCharacters ? "...]" : "]";
  return text;
}

MBaseClassDescription* MChar::getClassDescription() const {
  return const_cast<MPrimitiveClassDescription*>(m_pImpl->getClassDescription());
}

MData* MChar::clone(unsigned char /*deep*/) const { return MHeapNew<MChar>(*this); }

bool MChar::conformType(const MBaseClassDescription* target) {
  const MPrimitiveClassDescription* own = m_pImpl->getClassDescription();
  // The any class is accepted without being stored, so the value keeps its own, more exact class.
  if (target == MPrimitiveClassDescription::m_any || target == own) return true;
  const MRestrictedSizeClassDescription* restricted = MRestrictedSizeClassDescription::downCast(target);
  if (restricted == nullptr || !restricted->isChar()) return false;
  // Compares the class maxima, not the text length: char.5 may become char.10, but never char.3,
  // even if it holds only two characters.
  if (restricted->getMaximumSize() < own->getMaximumSize()) return false;
  // The buffer keeps its width; a writer that needs the new width copies the value.
  m_pImpl->setClassDescription(restricted);
  return true;
}
