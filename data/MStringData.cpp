/*
 * Holds a text value in one of two bodies, Latin-1 bytes or 16-bit units, and converts it on
 * request. Constructors and assignments choose the body, and isLatin1 then decides which cast and
 * which path the other methods use. Text in another encoding is built by convertTo in one buffer
 * per value, m_pConverted, so a pointer to converted text lasts only until the next conversion or
 * the value's end. Encoding names are compared by address: a name equal in spelling but stored
 * elsewhere takes the converter path.
 */
#include "data/MStringData.h"

#include "KovUtil/MEncoding.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MUConverter.h"
#include "data/MDefaultEncoding.h"
#include "data/MStringDataImpl.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MPrimitiveClassDescription.h"

#include <cstdint>
#include <cstring>
#include <new>

const char* const MStringData::s_pcClassName = "MStringData";

namespace {

// Used by toString: the first limit is compared with the bytes of the stored body, the second
// counts bytes of the text put out. A Latin-1 text of 1024 bytes appears whole, one of 1025 as its
// first 255 bytes and "...".
const unsigned int kCutAbove = 1024;
const unsigned int kCutKeep = 255;

// Turns a failed allocation, of the body or inside its constructor, into the library's own
// out-of-memory error; other exceptions pass through unchanged.
template <typename T, typename... Args>
T* newBody(Args&&... args) {
  try {
    return new T(std::forward<Args>(args)...);
  } catch (const std::bad_alloc&) {
    MThrowOutOfMemory();
  }
}

const char* defaultOr(const char* fallback) {
  return MDefaultEncodingOr(fallback);
}

// Code unit i of a body's 16-bit form: Latin-1 bytes map one to one onto the first
// 256 code points, so comparing across the two forms needs no converter.
unsigned short unitAt(const MStringDataImpl* body, bool latin1, unsigned int i) {
  // Read as unsigned char so that byte 0xE9 gives unit 0x00E9; a signed char would widen to 0xFFE9
  // and match nothing.
  if (latin1) return reinterpret_cast<const unsigned char*>(body->data())[i];
  return static_cast<const MSDImpl_Unicode*>(body)->units()[i];
}

// Units before the first zero unit of 16-bit text handed over as bytes, which need not
// lie at an even address, so the units are not read in place.
unsigned int unitsBeforeZero(const char* bytes) {
  unsigned int count = 0;
  // Both bytes of a unit must be zero: in 41 00 00 00 the second byte belongs to the first unit,
  // and the count is 1. No end is passed, so the text must hold a zero unit. The index is widened
  // before doubling so that it cannot wrap at 32 bits.
  while (bytes[2 * static_cast<std::size_t>(count)] != 0 || bytes[2 * static_cast<std::size_t>(count) + 1] != 0) {
    ++count;
  }
  return count;
}

// Units before the first zero unit among the first `limit`. Sixteen units at a time
// are tested for a zero with word operations; the exact place is searched only from
// the block that holds the zero.
unsigned int unitsBeforeZeroWithin(const unsigned short* units, unsigned int limit) {
  const std::uint64_t kLow = 0x0001000100010001ull;
  const std::uint64_t kHigh = 0x8000800080008000ull;
  unsigned int i = 0;
  // Written as a subtraction because i never exceeds limit, whereas i + 16 could wrap. With a
  // limit of 40 and no zero, blocks start at 0 and 16, and the last loop takes units 32 to 39.
  for (; limit - i >= 16; i += 16) {
    std::uint64_t words[4];
    // Copying the bytes avoids reading the units through a pointer to a wider type, which the
    // aliasing and alignment rules forbid.
    std::memcpy(words, units + i, sizeof words);
    std::uint64_t zeros = 0;
    // In each 16-bit lane, 0x0000 minus 1 is 0xFFFF and keeps its high bit, while 0x0041 gives
    // 0x0040 and 0x8000 gives 0x7FFF, which do not. A borrow from a zero lane can also mark a
    // 0x0001 above it, so the result tells only that the block holds a zero, not where.
    for (std::uint64_t word : words) zeros |= (word - kLow) & ~word & kHigh;
    if (zeros != 0) break;
  }
  while (i < limit && units[i] != 0) ++i;
  return i;
}

// Latin-1 bytes are the first 256 code points, so their 16-bit form needs no converter.
void widenLatin1(const char* text, unsigned int length, unsigned short* units) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
  for (unsigned int i = 0; i < length; ++i) units[i] = bytes[i];
  // The array needs room for length + 1 units because of this closing zero.
  units[length] = 0;
}

}  // namespace

MStringData::MStringData(const char* text, const char* encoding)
    : m_pImpl(nullptr), m_pConverted(nullptr), m_pClassDescription(MPrimitiveClassDescription::m_string) {
  if (text == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "szSource");
  const std::size_t length = std::strlen(text);
  const char* chosen = encoding != nullptr ? encoding : defaultOr(MEncoding::M_ASCII);
  try {
    if (chosen == MEncoding::M_ASCII) {
      // The Latin-1 body of the length just measured, which it then does not measure again.
      setClassID(M_CLASSID_STRING_DATA);
      m_pImpl = newBody<MSDImpl_Latin1>(text, static_cast<unsigned int>(length));
    } else {
      // The end lies past the closing zero, so "abc" is handed over as 4 bytes and the zero is
      // converted with the text.
      initializeImpl(text, text + length + 1, chosen);
    }
  } catch (...) {
    delete[] m_pConverted;
    throw;
  }
}

MStringData::MStringData(const unsigned short* text, const char* encoding)
    : m_pImpl(nullptr), m_pConverted(nullptr), m_pClassDescription(MPrimitiveClassDescription::m_string) {
  if (text == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "uSource");
  const char* begin = reinterpret_cast<const char*>(text);
  const char* end = begin + 2 * (static_cast<std::size_t>(MWideLength(text)) + 1);
  try {
    initializeImpl(begin, end, encoding != nullptr ? encoding : defaultOr(MEncoding::M_PLATFORM_UNICODE));
  } catch (...) {
    // The destructor does not run when a constructor throws, so a buffer that initializeImpl
    // already made is freed here.
    delete[] m_pConverted;
    throw;
  }
}

MStringData::MStringData(const MBasicString& text)
    : m_pImpl(nullptr), m_pConverted(nullptr), m_pClassDescription(MPrimitiveClassDescription::m_string) {
  setClassID(M_CLASSID_STRING_DATA);
  m_pImpl = newBody<MSDImpl_Latin1>(text);
}

MStringData::MStringData(const MWString& text)
    : m_pImpl(nullptr), m_pConverted(nullptr), m_pClassDescription(MPrimitiveClassDescription::m_string) {
  setClassID(M_CLASSID_STRING_DATA);
  m_pImpl = newBody<MSDImpl_Unicode>(text);
}

// The source's body is copied as it is stored: 16-bit text needs no round trip
// through the converter.
MStringData::MStringData(const MStringData& other)
    : MData(), m_pImpl(nullptr), m_pConverted(nullptr), m_pClassDescription(other.m_pClassDescription) {
  // The converted buffer is not copied: each value deletes its own, so sharing it would free it
  // twice.
  setClassID(M_CLASSID_STRING_DATA);
  if (other.isLatin1()) {
    m_pImpl = newBody<MSDImpl_Latin1>(other.m_pImpl->data(), other.m_pImpl->numBytes());
  } else {
    const MSDImpl_Unicode* source = static_cast<const MSDImpl_Unicode*>(other.m_pImpl);
    m_pImpl = newBody<MSDImpl_Unicode>(source->units(), source->numChars());
  }
}

MStringData::~MStringData() {
  delete m_pImpl;
  delete[] m_pConverted;
}

void MStringData::initializeImpl(const char* begin, const char* end, const char* encoding) {
  setClassID(M_CLASSID_STRING_DATA);
  if (encoding == MEncoding::M_ASCII) {
    m_pImpl = newBody<MSDImpl_Latin1>(begin);
    return;
  }
  if (encoding == MEncoding::M_PLATFORM_UNICODE) {
    m_pImpl = newBody<MSDImpl_Unicode>(reinterpret_cast<const unsigned short*>(begin), unitsBeforeZero(begin));
    return;
  }
  // Room for one 16-bit unit per input byte and one more: the 4 bytes of "abc" with its zero get
  // 10 bytes.
  const unsigned int size = static_cast<unsigned int>(end - begin) * 2 + 2;
  char* buffer = renewConverted(size);
  int produced = 0;
  if (MUConverter::convert_toUnicode(encoding, begin, end, buffer, buffer + size, &produced) > 0) {
    M_THROW(M_ERR_UNICODE_BAD_UTF_16BE, "Unsupported conversion");
  }
  // The converter's count bounds the search for the text's end.
  const unsigned short* units = reinterpret_cast<const unsigned short*>(buffer);
  // The converter reports bytes, hence the halving: 8 bytes for "abc" and its zero give a limit of
  // 4 units, and the search stops at 3. The buffer stays in m_pConverted until the next conversion
  // or the destructor frees it.
  m_pImpl = newBody<MSDImpl_Unicode>(units, unitsBeforeZeroWithin(units, static_cast<unsigned int>(produced) / 2));
}

bool MStringData::isLatin1() const { return m_pImpl->getEncoding() == MEncoding::M_ASCII; }

const char* MStringData::getEncoding() const { return m_pImpl->getEncoding(); }

unsigned int MStringData::numChars() const { return m_pImpl->numChars(); }

unsigned int MStringData::numBytes() const { return m_pImpl->numBytes(); }

char* MStringData::renewConverted(unsigned int size) const {
  delete[] m_pConverted;
  // Cleared before the allocation: if that fails, the destructor or a constructor's handler would
  // otherwise delete the old buffer a second time.
  m_pConverted = nullptr;
  char* buffer = new (std::nothrow) char[size];
  if (buffer == nullptr) MThrowOutOfMemory();
  m_pConverted = buffer;
  return buffer;
}

const char* MStringData::convertTo(const char* encoding, unsigned int* count) const {
  if (count != nullptr) *count = 0;
  int produced = 0;
  if (isLatin1()) {
    const unsigned int length = m_pImpl->numBytes();
    // Short texts are widened on the stack; longer ones in a temporary array.
    unsigned short local[256];
    unsigned short* wide = local;
    // The widened text needs a closing unit, so 255 characters still fit in the local array and
    // 256 go to the heap.
    if (length >= sizeof local / sizeof local[0]) {
      wide = new (std::nothrow) unsigned short[static_cast<std::size_t>(length) + 1];
      if (wide == nullptr) MThrowOutOfMemory();
    }
    widenLatin1(m_pImpl->data(), length, wide);
    const char* wideBytes = reinterpret_cast<const char*>(wide);
    int status = 0;
    // renewConverted can raise, and the temporary array has no owner that would free it.
    try {
      const unsigned int size = length * 4 + 2;
      char* buffer = renewConverted(size);
      status = MUConverter::convert_fromUnicode(encoding, wideBytes, wideBytes + 2 * static_cast<std::size_t>(length),
                                                buffer, buffer + size, &produced);
    } catch (...) {
      if (wide != local) delete[] wide;
      throw;
    }
    // Freed before the status is looked at, so that the null return for a failed conversion does
    // not leak it.
    if (wide != local) delete[] wide;
    if (status > 0) return nullptr;
  } else {
    const unsigned int size = m_pImpl->numChars() * 4 + 2;
    char* buffer = renewConverted(size);
    const char* units = m_pImpl->data();
    if (MUConverter::convert_fromUnicode(encoding, units, units + m_pImpl->numBytes(), buffer, buffer + size,
                                         &produced) > 0) {
      return nullptr;
    }
  }
  if (count != nullptr) *count = static_cast<unsigned int>(produced);
  return m_pConverted;
}

const char* MStringData::data(const char* encoding, unsigned int* count) const {
  if (encoding == nullptr) encoding = defaultOr(MEncoding::M_ASCII);
  // The one case without conversion: the pointer leads into the body itself and lasts until the
  // text is assigned or the value destroyed. A 16-bit body is converted even when its own form is
  // asked for.
  if (isLatin1() && encoding == MEncoding::M_ASCII) {
    if (count != nullptr) *count = m_pImpl->numBytes();
    return m_pImpl->data();
  }
  return convertTo(encoding, count);
}

// Differs from data only in the encoding a null stands for; the count is still in bytes, not
// units.
const char* MStringData::wdata(const char* encoding, unsigned int* count) const {
  if (encoding == nullptr) encoding = defaultOr(MEncoding::M_PLATFORM_UNICODE);
  // Before the runtime names the platform form, 16-bit text is little-endian UTF-16.
  if (encoding == nullptr) encoding = MEncoding::M_UTF16LE;
  return data(encoding, count);
}

MBasicString MStringData::getAsString() const {
  // The encoding of the result follows the body: a Latin-1 body gives its own text, a 16-bit one
  // UTF-8, so U+00E9 comes out of the latter as the two bytes C3 A9.
  if (isLatin1()) return static_cast<const MSDImpl_Latin1*>(m_pImpl)->getAsMString();
  const char* text = data(MEncoding::M_UTF8);
  return MBasicString(text);  // a null text gives the empty string
}

MStringData::operator MBasicString() const { return getAsString(); }

MWString MStringData::getAsWString() const {
  unsigned int count = 0;
  const char* text = wdata(nullptr, &count);
  if (text == nullptr) return MWString();
  const unsigned short* units = reinterpret_cast<const unsigned short*>(text);
  // The byte count is halved to bound the search: 6 bytes allow at most 3 units, fewer if a zero
  // unit comes first.
  unsigned int n = 0;
  while (n < count / 2 && units[n] != 0) ++n;
  return MWString(units, 0, n);
}

bool MStringData::isEqual(const MData* other) const {
  const MStringData* that = downCast(other);
  if (that == nullptr) return false;
  if (that == this) return true;
  const bool latin1 = isLatin1();
  const bool otherLatin1 = that->isLatin1();
  if (latin1 && otherLatin1) {
    return *static_cast<const MSDImpl_Latin1*>(m_pImpl) == *static_cast<const MSDImpl_Latin1*>(that->m_pImpl);
  }
  // Equal lengths let the comparisons below run over n units of both bodies. Mixed forms can be
  // equal: Latin-1 byte 0xE9 matches the 16-bit unit 0x00E9.
  const unsigned int n = m_pImpl->numChars();
  if (n != that->m_pImpl->numChars()) return false;
  if (!latin1 && !otherLatin1) return std::memcmp(m_pImpl->data(), that->m_pImpl->data(), 2 * std::size_t(n)) == 0;
  for (unsigned int i = 0; i < n; ++i) {
    if (unitAt(m_pImpl, latin1, i) != unitAt(that->m_pImpl, otherLatin1, i)) return false;
  }
  return true;
}

MBasicString MStringData::toString() const {
  const char* text;
  unsigned int length;
  if (isLatin1()) {
    text = m_pImpl->data();
    length = m_pImpl->numBytes();
  } else {
    // This renews the converted buffer, so even printing a 16-bit value ends pointers that an
    // earlier conversion returned.
    text = data(MEncoding::M_UTF8, &length);
    if (text == nullptr) return MBasicString("\"[UNICODE: unable to convert to UTF-8]\"");
  }
  const bool cut = m_pImpl->numBytes() > kCutAbove;
  const unsigned int kept = cut && length > kCutKeep ? kCutKeep : length;
  MBasicString result("\"");
  result += MBasicString(text, 0, kept);
  if (cut) result += "...";
  result += "\"";
  return result;
}

// Bodies are not shared between values, so a shallow clone copies the text just as a deep one
// does.
MData* MStringData::clone(unsigned char /*deep*/) const { return MHeapNew<MStringData>(*this); }

bool MStringData::conformType(const MBaseClassDescription* target) {
  return target == MPrimitiveClassDescription::m_any || target == m_pClassDescription;
}

// Callers build the new body before the call, so a failed allocation leaves the old text in place.
void MStringData::replaceImpl(MStringDataImpl* fresh) {
  MStringDataImpl* old = m_pImpl;
  m_pImpl = fresh;
  delete old;
}

// Takes over only the text; the class description stays this value's own, and the converted buffer
// keeps the old text until the next conversion.
MStringData& MStringData::operator=(const MStringData& other) {
  if (this == &other) return *this;
  if (other.isLatin1()) {
    replaceImpl(newBody<MSDImpl_Latin1>(other.m_pImpl->data(), other.m_pImpl->numBytes()));
  } else {
    const MSDImpl_Unicode* source = static_cast<const MSDImpl_Unicode*>(other.m_pImpl);
    replaceImpl(newBody<MSDImpl_Unicode>(source->units(), source->numChars()));
  }
  return *this;
}

// A Latin-1 body is assigned in place, while a 16-bit one is replaced, so the value changes form
// and isLatin1 answers differently afterwards.
MStringData& MStringData::operator=(const MBasicString& text) {
  if (isLatin1()) {
    *static_cast<MSDImpl_Latin1*>(m_pImpl) = text;
  } else {
    replaceImpl(newBody<MSDImpl_Latin1>(text));
  }
  return *this;
}

MStringData& MStringData::operator=(const MWString& text) {
  if (!isLatin1()) {
    *static_cast<MSDImpl_Unicode*>(m_pImpl) = text;
  } else {
    replaceImpl(newBody<MSDImpl_Unicode>(text));
  }
  return *this;
}

// Goes through the zero-terminated form, so assigning '\0' gives an empty text.
MStringData& MStringData::operator=(char c) {
  const char text[2] = {c, '\0'};
  return *this = static_cast<const char*>(text);
}

// The bytes go into a Latin-1 body whatever the default encoding is, unlike the constructor, which
// asks for the default when given no encoding. Null is refused before anything changes.
MStringData& MStringData::operator=(const char* text) {
  if (text == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "rhs");
  if (isLatin1()) {
    *static_cast<MSDImpl_Latin1*>(m_pImpl) = text;
  } else {
    replaceImpl(newBody<MSDImpl_Latin1>(text));
  }
  return *this;
}
