/*
 * Stores a string's characters in one of two bodies, 8-bit or 16-bit, choosing the storage by the
 * text's length. Constructors and assignments hand a pointer and a length to the body's private
 * assign, which copies the new text before it lets go of the old storage. While m_pDynamic is null
 * the inline array is the text, so that pointer and the length must change together.
 */
#include "data/MStringDataImpl.h"

#include "KovUtil/MBasicString.h"
#include "KovUtil/MEncoding.h"
#include "KovUtil/MException.h"
#include "KovUtil/MFixedMemoryPool.h"
#include "KovUtil/MWString.h"

#include <cstdlib>
#include <cstring>
#include <new>

MFixedMemoryPool* getLatin1Pool() {
  return sharedPool<3, sizeof(MSDImpl_Latin1)>();
}

MFixedMemoryPool* getLatin1DynBufferPool() {
  return sharedPool<4, MSDImpl_Latin1::POOLED_SIZE>();
}

unsigned int MWideLength(const unsigned short* text) {
  unsigned int count = 0;
  if (text != nullptr) {
    while (text[count] != 0) ++count;
  }
  return count;
}

// ---- Latin-1 -------------------------------------------------------------------------

namespace {
// Gives back the storage a body held for a text of `length` bytes beyond its inline
// room (null: none).
void releaseText(char* storage, unsigned int length) {
  if (storage == nullptr) return;
  // The length is the only record of where the storage came from, so this test must agree with the
  // sizes in assign. A text of 255 bytes needs 256 with its NUL and goes back to the pool; one of
  // 256 needs 257 and is freed.
  if (length + 1 > MSDImpl_Latin1::POOLED_SIZE) {
    std::free(storage);
  } else {
    getLatin1DynBufferPool()->release(storage);
  }
}
}  // namespace

MSDImpl_Latin1::MSDImpl_Latin1(const char* text)
    : MStringDataImpl(MEncoding::M_ASCII), m_pDynamic(nullptr), m_uiLength(0) {
  m_inline[0] = '\0';
  // A null text leaves the body empty: the NUL just written to m_inline is then the whole text.
  if (text != nullptr) assign(text, static_cast<unsigned int>(std::strlen(text)));
}

MSDImpl_Latin1::MSDImpl_Latin1(const MBasicString& text)
    : MStringDataImpl(MEncoding::M_ASCII), m_pDynamic(nullptr), m_uiLength(0) {
  m_inline[0] = '\0';
  assign(text.data(), text.length());
}

MSDImpl_Latin1::MSDImpl_Latin1(const char* text, unsigned int length)
    : MStringDataImpl(MEncoding::M_ASCII), m_pDynamic(nullptr), m_uiLength(0) {
  m_inline[0] = '\0';
  assign(text, length);
}

MSDImpl_Latin1::~MSDImpl_Latin1() { releaseText(m_pDynamic, m_uiLength); }

// Picks the storage by length: 63 bytes stay inline, 64 and 255 take a pooled buffer, 256 takes a
// malloc of 257. Storage is obtained before any member changes, so a failed request leaves the old
// text in place.
void MSDImpl_Latin1::assign(const char* text, unsigned int length) {
  char* fresh = nullptr;
  if (length >= POOLED_SIZE) {
    fresh = static_cast<char*>(std::malloc(static_cast<std::size_t>(length) + 1));
    if (fresh == nullptr) MThrowOutOfMemory();
  } else if (length >= INLINE_SIZE) {
    fresh = static_cast<char*>(getLatin1DynBufferPool()->take());
    if (fresh == nullptr) MThrowOutOfMemory();
  }
  // The old storage is released only after the copy: the text may lie inside it.
  if (fresh != nullptr) {
    std::memcpy(fresh, text, length);
    fresh[length] = '\0';
  } else {
    // The source may overlap m_inline, for instance when a body is assigned the tail of its own
    // short text, so memcpy would not do here.
    std::memmove(m_inline, text, length);
    m_inline[length] = '\0';
  }
  // The old length is saved before it is overwritten because releaseText chooses between pool and
  // heap by it.
  char* old = m_pDynamic;
  const unsigned int oldLength = m_uiLength;
  m_pDynamic = fresh;
  m_uiLength = length;
  releaseText(old, oldLength);
}

MSDImpl_Latin1& MSDImpl_Latin1::operator=(const char* text) {
  if (text != data()) assign(text, static_cast<unsigned int>(std::strlen(text)));
  return *this;
}

MSDImpl_Latin1& MSDImpl_Latin1::operator=(const MSDImpl_Latin1& other) {
  if (this != &other) assign(other.data(), other.m_uiLength);
  return *this;
}

MSDImpl_Latin1& MSDImpl_Latin1::operator=(const MBasicString& text) {
  if (text.data() != data()) assign(text.data(), text.length());
  return *this;
}

MBasicString MSDImpl_Latin1::getAsMString() const { return MBasicString(data(), 0, m_uiLength); }

bool MSDImpl_Latin1::operator==(const MSDImpl_Latin1& other) const {
  return data() == other.data() || std::strcmp(data(), other.data()) == 0;
}

void MSDImpl_Latin1::UpdateThreadingStrategy() {
  getLatin1DynBufferPool()->changeMutex();
  getLatin1Pool()->changeMutex();
}

// ---- 16-bit --------------------------------------------------------------------------

MSDImpl_Unicode::MSDImpl_Unicode(const unsigned short* text)
    : MStringDataImpl(MEncoding::M_PLATFORM_UNICODE), m_pDynamic(nullptr), m_uiNumChars(0) {
  m_inline[0] = 0;
  assign(text, MWideLength(text));
}

MSDImpl_Unicode::MSDImpl_Unicode(const MWString& text)
    : MStringDataImpl(MEncoding::M_PLATFORM_UNICODE), m_pDynamic(nullptr), m_uiNumChars(0) {
  m_inline[0] = 0;
  assign(text.data(), text.numChars());
}

MSDImpl_Unicode::MSDImpl_Unicode(const unsigned short* text, unsigned int count)
    : MStringDataImpl(MEncoding::M_PLATFORM_UNICODE), m_pDynamic(nullptr), m_uiNumChars(0) {
  m_inline[0] = 0;
  assign(text, count);
}

MSDImpl_Unicode::~MSDImpl_Unicode() { delete[] m_pDynamic; }

void MSDImpl_Unicode::assign(const unsigned short* text, unsigned int count) {
  unsigned short* fresh = nullptr;
  if (count >= INLINE_UNITS) {
    fresh = new (std::nothrow) unsigned short[static_cast<std::size_t>(count) + 1];
    if (fresh == nullptr) MThrowOutOfMemory();
    std::memcpy(fresh, text, static_cast<std::size_t>(count) * 2);
    fresh[count] = 0;
  } else {
    // The constructor given a null text arrives here with a null source and a count of 0; that
    // must not reach memmove, which needs valid pointers even for zero bytes.
    if (count > 0) std::memmove(m_inline, text, static_cast<std::size_t>(count) * 2);
    m_inline[count] = 0;
  }
  delete[] m_pDynamic;
  m_pDynamic = fresh;
  m_uiNumChars = count;
}

MSDImpl_Unicode& MSDImpl_Unicode::operator=(const MSDImpl_Unicode& other) {
  if (this != &other) assign(other.units(), other.m_uiNumChars);
  return *this;
}

MSDImpl_Unicode& MSDImpl_Unicode::operator=(const MWString& text) {
  if (text.data() != units()) assign(text.data(), text.numChars());
  return *this;
}

MWString MSDImpl_Unicode::getAsMWString() const { return MWString(units(), 0, m_uiNumChars); }

bool MSDImpl_Unicode::operator==(const MSDImpl_Unicode& other) const {
  if (units() == other.units()) return true;
  const unsigned short* a = units();
  const unsigned short* b = other.units();
  // The loop stops at the first difference or at the end of a, so the last comparison is true only
  // when both texts end together: "ab" against "abc" stops at zero against 'c' and is unequal.
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}
