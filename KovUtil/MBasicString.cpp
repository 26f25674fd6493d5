/*
 * Implements the string on top of MBufferStore, which holds the characters and the length, while
 * this code adds the C-string view: null handling, range cutting, comparison and searching.
 * Editing methods turn their arguments into one store call and return the object for chaining, and
 * searches read the buffer directly and answer an index or npos. Positions are unsigned, so
 * lengths are checked before anything is subtracted from them.
 */
#include "KovUtil/MBasicString.h"

#include "KovUtil/MBasicLanguageAbstraction.h"
#include "KovUtil/MException.h"
#include "KovUtil/MFixedMemoryPool.h"

#include <cstdlib>
#include <cstring>

namespace {

const unsigned int kDefaultCapacity = MBufferStore::INLINE_CAPACITY;

// A null pointer counts as an empty text, which lets the callers pass null without a test of their
// own.
unsigned int cLength(const char* text) { return text != nullptr ? static_cast<unsigned int>(std::strlen(text)) : 0u; }

MFixedMemoryPool* objectPool() {
  static MFixedMemoryPool* const pool = getMStringPool();
  return pool;
}

}  // namespace

MBasicString::MBasicString() { m_store.init(nullptr, 0, kDefaultCapacity); }

MBasicString::MBasicString(unsigned int capacity) { m_store.init(nullptr, 0, capacity); }

MBasicString::MBasicString(const char* src) { m_store.init(src, cLength(src), kDefaultCapacity); }

MBasicString::MBasicString(const MBasicString& other) {
  m_store.init(other.c_str(), other.length(), kDefaultCapacity);
}

// An offset equal to the length is allowed and gives an empty string. A null source has length 0,
// so with it any offset above 0 throws.
MBasicString::MBasicString(const char* src, unsigned int offset, unsigned int count) {
  const unsigned int length = cLength(src);
  if (offset > length) KOVUTIL_THROW(KOVUTIL_ERR_STRING_CANNOT_INITIALIZE, "");
  // Compared against the remainder because offset + count could wrap with npos: for "hello",
  // offset 3 and npos, the remainder is 2 and the result is "lo".
  if (count > length - offset) count = length - offset;
  m_store.init(src != nullptr ? src + offset : nullptr, count, kDefaultCapacity);
}

MBasicString::MBasicString(const MBasicString& src, unsigned int pos, unsigned int count) {
  const unsigned int length = src.length();
  if (pos > length) KOVUTIL_THROW(KOVUTIL_ERR_STRING_CANNOT_INITIALIZE, "");
  if (count > length - pos) count = length - pos;
  m_store.init(src.c_str() + pos, count, kDefaultCapacity);
}

MBasicString::~MBasicString() { m_store.release(); }

MBasicString& MBasicString::operator=(char c) {
  m_store.assign(&c, 1);
  return *this;
}

MBasicString& MBasicString::operator=(const char* text) {
  // Assigning the string's own c_str() changes nothing, so the store is not asked to copy a buffer
  // onto itself.
  if (text == m_store.m_pBuffer) return *this;
  m_store.assign(text != nullptr ? text : "", cLength(text));
  return *this;
}

MBasicString& MBasicString::operator=(const MBasicString& other) {
  if (this == &other || (empty() && other.empty())) return *this;
  m_store.assign(other.c_str(), other.length());
  return *this;
}

void* MBasicString::operator new(size_t size) {
  // A derived class may be larger than a pool block; it then comes from the heap.
  void* p = size <= sizeof(MBasicString) ? objectPool()->take() : std::malloc(size);
  if (p == nullptr) MThrowOutOfMemory();
  return p;
}

// Repeats the size test of operator new so that each block returns to where it came from; the
// virtual destructor supplies the real object's size.
void MBasicString::operator delete(void* p, size_t size) {
  if (p == nullptr) return;
  if (size <= sizeof(MBasicString)) {
    objectPool()->release(p);
  } else {
    std::free(p);
  }
}

void MBasicString::UpdateThreadingStrategy() {
  getDynBufferPool()->changeMutex();
  getMStringPool()->changeMutex();
}

// Null equals an empty string and nothing else.
bool MBasicString::isEqual(const char* text) const {
  if (text == m_store.m_pBuffer) return true;
  if (text == nullptr) return empty();
  return std::strcmp(m_store.m_pBuffer, text) == 0;
}

bool MBasicString::isEqual(const MBasicString& other) const {
  if (length() != other.length()) return false;
  if (m_store.m_pBuffer == other.m_store.m_pBuffer) return true;
  return std::strcmp(m_store.m_pBuffer, other.m_store.m_pBuffer) == 0;
}

// A pos beyond the end is pulled back to the final NUL. A count other than npos limits the
// comparison to that many characters. With pos 0 and npos, "ab" against "abc" ties over 2
// characters, and the shorter length then gives -1.
int MBasicString::compare(unsigned int pos, unsigned int count, const MBasicString& other) const {
  if (pos > length()) pos = length();
  const char* self = m_store.m_pBuffer + pos;
  if (count != npos) return std::strncmp(self, other.c_str(), count);
  const unsigned int shorter = length() < other.length() ? length() : other.length();
  const int prefix = std::strncmp(self, other.c_str(), shorter);
  if (prefix != 0) return prefix;
  if (length() == other.length()) return 0;
  return length() < other.length() ? -1 : 1;
}

MBasicString MBasicString::operator+(char c) const {
  MBasicString result(*this);
  result += c;
  return result;
}

MBasicString MBasicString::operator+(const char* text) const {
  MBasicString result(*this);
  result += text;
  return result;
}

unsigned int MBasicString::find(char c, unsigned int start) const {
  for (unsigned int i = start; i < length(); ++i) {
    if (m_store.m_pBuffer[i] == c) return i;
  }
  return npos;
}

unsigned int MBasicString::find(const MBasicString& needle, unsigned int start) const {
  return find_cstr(needle.c_str(), start);
}

// A start equal to the length is accepted and searches from the final NUL. An empty or null needle
// is therefore found at start itself, up to and including the length.
unsigned int MBasicString::find_cstr(const char* needle, unsigned int start) const {
  if (start > length()) return npos;
  const char* hit = std::strstr(m_store.m_pBuffer + start, needle != nullptr ? needle : "");
  return hit != nullptr ? static_cast<unsigned int>(hit - m_store.m_pBuffer) : npos;
}

unsigned int MBasicString::find_last_of(char c, unsigned int start) const {
  // backStart computes length - 1, which would wrap for an empty string.
  if (empty()) return npos;
  // Counts down with an unsigned index and still tests index 0: i starts one too high and is
  // lowered after each check. For "a/b/c" and '/', i starts at 5, index 4 fails and 3 is returned.
  for (unsigned int i = backStart(start) + 1; i-- > 0;) {
    if (m_store.m_pBuffer[i] == c) return i;
  }
  return npos;
}

// start is the last index where a match may begin, not where it must end. An empty needle gives
// npos here, unlike in find_cstr.
unsigned int MBasicString::find_last_of(const MBasicString& needle, unsigned int start) const {
  const unsigned int n = needle.length();
  if (n == 0 || n > length()) return npos;
  unsigned int from = backStart(start);
  // Keeps memcmp inside the text: "ab" in "abcab" starts at 5 - 2 = 3 and matches there. The test
  // above ensures that the subtraction does not wrap.
  if (from > length() - n) from = length() - n;
  for (unsigned int i = from + 1; i-- > 0;) {
    if (std::memcmp(m_store.m_pBuffer + i, needle.c_str(), n) == 0) return i;
  }
  return npos;
}

unsigned int MBasicString::find_first_not_of(char c, unsigned int start) const {
  // npos means the beginning here, whereas find with npos as start finds nothing.
  if (start == npos) start = 0;
  for (unsigned int i = start; i < length(); ++i) {
    if (m_store.m_pBuffer[i] != c) return i;
  }
  return npos;
}

// Gives the last character to keep when trimming: for "ab  " and a space the answer is 1. A string
// made up wholly of c gives npos.
unsigned int MBasicString::find_last_not_of(char c, unsigned int start) const {
  if (empty()) return npos;
  for (unsigned int i = backStart(start) + 1; i-- > 0;) {
    if (m_store.m_pBuffer[i] != c) return i;
  }
  return npos;
}

MBasicString& MBasicString::erase(unsigned int pos, unsigned int count) {
  m_store.replace(pos, count, "", 0);
  return *this;
}

MBasicString& MBasicString::replace(unsigned int pos, unsigned int count, const char* text) {
  // A null text removes the range and puts nothing in its place.
  if (text == nullptr) return erase(pos, count);
  m_store.replace(pos, count, text, cLength(text));
  return *this;
}

MBasicString& MBasicString::insert(unsigned int pos, const char* text) {
  m_store.replace(pos, 0, text, cLength(text));
  return *this;
}

MBasicString MBasicString::substr(unsigned int pos, unsigned int count) const {
  // Answers an empty string for a pos beyond the end, where the constructor called below would
  // throw.
  if (pos >= length() || count == 0) return MBasicString();
  return MBasicString(*this, pos, count);
}

bool operator==(const char* text, const MBasicString& s) { return s.isEqual(text); }
bool operator!=(const char* text, const MBasicString& s) { return !s.isEqual(text); }

MBasicString operator+(const MBasicString& a, const MBasicString& b) {
  MBasicString result(a);
  result += b;
  return result;
}

// A null a counts as empty, so the result is then a copy of b.
MBasicString operator+(const char* a, const MBasicString& b) {
  MBasicString result(a);
  result += b;
  return result;
}
