/*
 * Keeps counted 16-bit units in one buffer, either the array inside the object or a heap block,
 * with a closing 0 after the last counted unit. Constructors set the buffer up through init; later
 * changes mostly go through append or replaceStep, which call grow before they write. The buffer
 * pointer, its capacity and the heap flag must change together, since the flag alone decides
 * whether the buffer is freed. A pointer taken from data() may not survive the next change,
 * because grow can replace the buffer.
 */
#include "KovUtil/MWString.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MRaise.h"

#include <cstdlib>
#include <cstring>

namespace {

unsigned int unitLength(const unsigned short* text) {
  if (text == nullptr) return 0;
  unsigned int n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// Makes room for `capacity` units plus the closing 0, which a capacity never counts.
unsigned short* allocate(unsigned long long capacity) {
  // Counts are 32-bit: a capacity they cannot express is as unavailable as memory.
  if (capacity >= 0xFFFFFFFFull) MThrowOutOfMemory();
  void* p = std::malloc(static_cast<size_t>(capacity + 1) * sizeof(unsigned short));
  if (p == nullptr) MThrowOutOfMemory();
  return static_cast<unsigned short*>(p);
}

[[noreturn]] void cannotInitialize() { M_THROW(M_ERR_STRING_CANNOT_INITIALIZE, MBasicString()); }

}  // namespace

MWString::MWString() { init(nullptr, 0, INLINE_CAPACITY); }

MWString::MWString(unsigned int capacity) { init(nullptr, 0, capacity); }

MWString::MWString(const unsigned short* text) { init(text, unitLength(text), INLINE_CAPACITY); }

// Copies by count, so 0 units inside the text survive. The copy sizes its own buffer and does not
// take over the other's capacity.
MWString::MWString(const MWString& other) { init(other.m_pBuffer, other.m_uiCount, INLINE_CAPACITY); }

MWString::MWString(const unsigned short* text, unsigned int start, unsigned int count) {
  const unsigned int length = unitLength(text);
  // A null text has length 0, so it gives an empty string for start 0 and raises for any other
  // start.
  if (start > length) cannotInitialize();
  if (count > length - start) count = length - start;
  init(text == nullptr ? nullptr : text + start, count, INLINE_CAPACITY);
}

MWString::MWString(const MWString& other, unsigned int start, unsigned int count) {
  if (start > other.m_uiCount) cannotInitialize();
  if (count > other.m_uiCount - start) count = other.m_uiCount - start;
  init(other.m_pBuffer + start, count, INLINE_CAPACITY);
}

MWString::~MWString() {
  if (m_ucHeap != 0) std::free(m_pBuffer);
}

void MWString::init(const unsigned short* source, unsigned int count, unsigned int requested) {
  // The inline array serves only when the requested capacity is above the count: with the usual
  // request of 64, 63 units stay inline and 64 units get a heap buffer of capacity 128. A request
  // of 0 fails the test even for an empty string.
  if (requested > INLINE_CAPACITY || requested <= count) {
    // The sum is made in 64 bits so that allocate can refuse a count near the 32-bit limit instead
    // of getting a small wrapped number.
    m_pBuffer = allocate(static_cast<unsigned long long>(count) + INLINE_CAPACITY);
    m_uiCapacity = count + INLINE_CAPACITY;
    m_ucHeap = 1;
  } else {
    m_pBuffer = m_auInline;
    m_uiCapacity = requested;
    m_ucHeap = 0;
  }
  m_uiCount = count;
  if (count > 0 && source != nullptr) std::memcpy(m_pBuffer, source, count * sizeof(unsigned short));
  m_pBuffer[count] = 0;
}

void MWString::grow(unsigned int needed) {
  if (needed <= m_uiCapacity) return;
  // At least doubling keeps repeated appends from copying each time: a full capacity of 64 becomes
  // 130, or `needed` when that is larger.
  unsigned long long capacity = 2ull * m_uiCapacity + 2;
  if (capacity < needed) capacity = needed;
  // Nothing has changed yet if this raises, so the string stays as it was. The old buffer is freed
  // only after its units are copied.
  unsigned short* buffer = allocate(capacity);
  std::memcpy(buffer, m_pBuffer, m_uiCount * sizeof(unsigned short));
  if (m_ucHeap != 0) std::free(m_pBuffer);
  m_pBuffer = buffer;
  m_uiCapacity = static_cast<unsigned int>(capacity);
  m_ucHeap = 1;
  m_pBuffer[m_uiCount] = 0;
}

void MWString::append(const unsigned short* units, unsigned int count) {
  if (count == 0) return;
  if (units >= m_pBuffer && units <= m_pBuffer + m_uiCapacity) {
    // Growing would free the units being appended.
    const MWString copy(*this);
    // The same offset finds the same units in the copy, whose separate buffer sends this second
    // call down the plain path.
    append(copy.m_pBuffer + (units - m_pBuffer), count);
    return;
  }
  if (static_cast<unsigned long long>(m_uiCount) + count >= 0xFFFFFFFFull) MThrowOutOfMemory();
  grow(m_uiCount + count);
  std::memcpy(m_pBuffer + m_uiCount, units, count * sizeof(unsigned short));
  m_uiCount += count;
  m_pBuffer[m_uiCount] = 0;
}

MWString& MWString::operator=(unsigned short unit) {
  grow(1);
  m_pBuffer[0] = unit;
  m_uiCount = 1;
  m_pBuffer[1] = 0;
  return *this;
}

MWString& MWString::operator=(const unsigned short* text) {
  if (text == m_pBuffer) return *this;
  if (text == nullptr) {
    m_uiCount = 0;
    m_pBuffer[0] = 0;
    return *this;
  }
  replaceStep(0, npos, text, npos);
  return *this;
}

MWString& MWString::operator=(const MWString& other) {
  if (&other == this) return *this;
  // Emptying and then appending by count brings over 0 units inside the other string and reuses
  // the present buffer when it is large enough.
  m_uiCount = 0;
  m_pBuffer[0] = 0;
  append(other.m_pBuffer, other.m_uiCount);
  return *this;
}

// A null text equals an empty string. The loop stops at the first difference or at a 0 unit here,
// so the last test holds only when both texts end together.
bool MWString::isEqual(const unsigned short* text) const {
  if (text == m_pBuffer) return true;
  if (text == nullptr) return m_uiCount == 0;
  const unsigned short* a = m_pBuffer;
  while (*a != 0 && *a == *text) {
    ++a;
    ++text;
  }
  return *a == *text;
}

bool MWString::isEqual(const MWString& other) const {
  return m_uiCount == other.m_uiCount && isEqual(other.m_pBuffer);
}

MWString MWString::operator+(unsigned short unit) const {
  MWString result(*this);
  result += unit;
  return result;
}

MWString MWString::operator+(const unsigned short* text) const {
  MWString result(*this);
  result += text;
  return result;
}

MWString& MWString::operator+=(const unsigned short* text) {
  append(text, unitLength(text));
  return *this;
}

MWString& MWString::operator+=(unsigned short unit) {
  append(&unit, 1);
  return *this;
}

MWString& MWString::operator+=(const MWString& other) {
  append(other.m_pBuffer, other.m_uiCount);
  return *this;
}

unsigned int MWString::find(unsigned short unit, unsigned int start) const {
  for (unsigned int i = start; i < m_uiCount; ++i) {
    if (m_pBuffer[i] == unit) return i;
  }
  return npos;
}

// An empty pattern is found at `start` itself, even at the end of the text. Once the text runs out
// during a match the search ends, because later positions have still fewer units left.
unsigned int MWString::find(const MWString& pattern, unsigned int start) const {
  if (start > m_uiCount) return npos;
  const unsigned short* p = pattern.m_pBuffer;
  for (unsigned int i = start;; ++i) {
    unsigned int j = 0;
    while (p[j] != 0 && m_pBuffer[i + j] != 0 && m_pBuffer[i + j] == p[j]) ++j;
    if (p[j] == 0) return i;
    if (m_pBuffer[i + j] == 0) return npos;  // the text ended before the pattern
  }
}

unsigned int MWString::find_last_of(unsigned short unit, unsigned int start) const {
  if (m_uiCount == 0) return npos;
  for (unsigned int i = start >= m_uiCount ? m_uiCount - 1 : start;; --i) {
    if (m_pBuffer[i] == unit) return i;
    // Tested before the decrement, since the unsigned index would wrap below 0 and the loop has no
    // other end.
    if (i == 0) return npos;
  }
}

unsigned int MWString::find_first_not_of(unsigned short unit, unsigned int start) const {
  // The value that means the end for the backward searches means the beginning here.
  if (start == npos) start = 0;
  for (unsigned int i = start; i < m_uiCount; ++i) {
    if (m_pBuffer[i] != unit) return i;
  }
  return npos;
}

unsigned int MWString::find_last_not_of(unsigned short unit, unsigned int start) const {
  if (m_uiCount == 0) return npos;
  for (unsigned int i = start >= m_uiCount ? m_uiCount - 1 : start;; --i) {
    if (m_pBuffer[i] != unit) return i;
    if (i == 0) return npos;
  }
}

MWString MWString::substr(unsigned int start, unsigned int count) const { return MWString(*this, start, count); }

MWString& MWString::erase(unsigned int start, unsigned int count) {
  replaceStep(start, count, nullptr, npos);
  return *this;
}

MWString& MWString::replace(unsigned int start, unsigned int count, const unsigned short* text) {
  replaceStep(start, count, text, npos);
  return *this;
}

MWString& MWString::insert(unsigned int start, const unsigned short* text) {
  if (text != nullptr) replaceStep(start, 0, text, npos);
  return *this;
}

// Replaces `count` units from `start` with at most `limit` units of `text`; a null text only
// removes. A start beyond the end changes nothing, and a count reaching too far is cut. In
// "abcdef", replacing 2 units from 1 with "xyz" gives a new count of 7 and a tail of 3: "def"
// moves from 3 to 4, and the result is "axyzdef".
void MWString::replaceStep(unsigned int start, unsigned int count, const unsigned short* text, unsigned int limit) {
  if (count == npos) count = m_uiCount;
  if (start > m_uiCount) return;
  if (count >= m_uiCount - start) count = m_uiCount - start;
  unsigned int m = unitLength(text);
  if (limit != npos && m > limit) m = limit;
  if (m > 0 && text >= m_pBuffer && text <= m_pBuffer + m_uiCapacity) {
    // The text lives in this string: the move or the growth would overwrite it.
    const MWString copy(text, 0, m);
    replaceStep(start, count, copy.m_pBuffer, m);
    return;
  }
  const unsigned long long newCount = static_cast<unsigned long long>(m_uiCount) - count + m;
  if (newCount >= 0xFFFFFFFFull) MThrowOutOfMemory();
  // Must come before the move: grow copies the old text by the old count, and the addresses below
  // need the final buffer.
  grow(static_cast<unsigned int>(newCount));
  const unsigned int tail = m_uiCount - start - count;
  std::memmove(m_pBuffer + start + m, m_pBuffer + start + count, tail * sizeof(unsigned short));
  if (m > 0) std::memcpy(m_pBuffer + start, text, m * sizeof(unsigned short));
  m_uiCount = static_cast<unsigned int>(newCount);
  m_pBuffer[m_uiCount] = 0;
}

// Compares up to `count` units from `start` with the beginning of `other`. A start beyond the end
// points at the closing 0, so this side counts as empty. A shorter text sorts first, because its
// closing 0 is below any other unit.
int MWString::compare(unsigned int start, unsigned int count, const MWString& other) const {
  const unsigned short* a = m_pBuffer + (start <= m_uiCount ? start : m_uiCount);
  const unsigned short* b = other.m_pBuffer;
  for (unsigned int i = 0; i < count; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (a[i] == 0) return 0;
  }
  return 0;
}
