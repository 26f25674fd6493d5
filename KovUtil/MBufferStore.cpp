/*
 * Keeps the bytes behind the library's strings inside the object while they are few, and in a pool
 * block or C heap buffer once they grow. Growth goes through reserve, which replaces the buffer,
 * so the editing methods first copy text that the change could destroy. The capacity also selects
 * the allocator, so it must not change while its buffer is held. init comes first and release
 * last.
 */
#include "KovUtil/MBufferStore.h"

#include "KovUtil/MException.h"
#include "KovUtil/MFixedMemoryPool.h"

#include <cstdlib>
#include <cstring>

namespace {

const unsigned int kPoolBlock = 256;

MFixedMemoryPool* bufferPool() {
  static MFixedMemoryPool* const pool = getDynBufferPool();
  return pool;
}

// The extra byte is for the terminating NUL: capacity 255 needs 256 bytes and takes a pool block,
// 256 needs 257 and goes to malloc. Callers keep the capacity at NPOS - 1 or less, since at NPOS
// the sum would wrap to 0.
char* takeBuffer(unsigned int capacity) {
  void* p = capacity + 1u <= kPoolBlock ? bufferPool()->take() : std::malloc(static_cast<size_t>(capacity) + 1u);
  if (p == nullptr) MThrowOutOfMemory();
  return static_cast<char*>(p);
}

void giveBuffer(char* buffer, unsigned int capacity) {
  if (capacity + 1u <= kPoolBlock) {
    bufferPool()->release(buffer);
  } else {
    std::free(buffer);
  }
}

// A private copy of text that lies inside the buffer about to be reshaped.
class TextCopy {
 public:
  TextCopy(const char* text, unsigned int length) : m_p(m_local) {
    if (length > sizeof m_local) {
      m_p = static_cast<char*>(std::malloc(length));
      if (m_p == nullptr) MThrowOutOfMemory();
    }
    std::memcpy(m_p, text, length);
  }
  ~TextCopy() {
    if (m_p != m_local) std::free(m_p);
  }
  const char* get() const { return m_p; }

 private:
  TextCopy(const TextCopy&) = delete;
  TextCopy& operator=(const TextCopy&) = delete;
  char m_local[128];
  char* m_p;
};

}  // namespace

// Sets the fields without giving back an earlier buffer, so a store holding one must be released
// first. A request of 64 with 63 bytes stays inline; with 64 bytes it gets a heap capacity of 128.
void MBufferStore::init(const char* src, unsigned int length, unsigned int requested) {
  if (requested <= INLINE_CAPACITY && length < requested) {
    m_pBuffer = m_acInline;
    m_uiCapacity = requested;
    m_ucHeap = 0;
  } else {
    if (length > NPOS - 1u - INLINE_CAPACITY) MThrowOutOfMemory();
    m_uiCapacity = length + INLINE_CAPACITY;
    m_pBuffer = takeBuffer(m_uiCapacity);
    m_ucHeap = 1;
  }
  m_uiLength = 0;
  if (src != nullptr && length > 0) {
    std::memcpy(m_pBuffer, src, length);
    m_uiLength = length;
  }
  m_pBuffer[m_uiLength] = '\0';
}

void MBufferStore::release() {
  if (m_ucHeap == 1) {
    giveBuffer(m_pBuffer, m_uiCapacity);
    m_ucHeap = 0;
  }
  m_pBuffer = m_acInline;
}

void MBufferStore::reserve(unsigned int needed) {
  if (needed <= m_uiCapacity) return;
  // Computed in 64 bits so that doubling cannot wrap: from capacity 64, a need of 65 gives 130 and
  // a need of 200 gives 200.
  unsigned long long grown = 2ull * m_uiCapacity + 2ull;
  if (grown < needed) grown = needed;
  if (grown > NPOS - 1u) grown = NPOS - 1u;
  const unsigned int capacity = static_cast<unsigned int>(grown);
  char* buffer = takeBuffer(capacity);
  std::memcpy(buffer, m_pBuffer, m_uiLength);
  // m_uiCapacity must still be the old value here, because it decides where the buffer goes back
  // to.
  if (m_ucHeap == 1) giveBuffer(m_pBuffer, m_uiCapacity);
  m_pBuffer = buffer;
  m_uiCapacity = capacity;
  m_ucHeap = 1;
  m_pBuffer[m_uiLength] = '\0';
}

void MBufferStore::replace(unsigned int pos, unsigned int count, const char* text, unsigned int max) {
  if (count == NPOS) count = m_uiLength;
  if (pos > m_uiLength) return;
  if (count >= m_uiLength - pos) count = m_uiLength - pos;
  const unsigned int inserted = text != nullptr ? static_cast<unsigned int>(strnlen(text, max)) : 0u;
  if (inserted > NPOS - 1u - (m_uiLength - count)) MThrowOutOfMemory();

  // Reallocation or the tail move could destroy text inside this buffer. The copy lies outside it,
  // so the nested call does not come back here.
  if (inserted > 0 && holds(text)) {
    TextCopy copy(text, inserted);
    replace(pos, count, copy.get(), inserted);
    return;
  }

  const unsigned int length = m_uiLength - count + inserted;
  reserve(length);
  const unsigned int tail = m_uiLength - pos - count;
  // The tail moves before the text goes in: replacing 3 bytes at 2 of "abcdef" by "XY" shifts "f"
  // from 5 to 4 and gives "abXYf".
  std::memmove(m_pBuffer + pos + inserted, m_pBuffer + pos + count, tail);
  if (inserted > 0) std::memcpy(m_pBuffer + pos, text, inserted);
  m_uiLength = length;
  m_pBuffer[m_uiLength] = '\0';
}

void MBufferStore::appendGrowing(const char* text, unsigned int length, bool terminate) {
  if (text == nullptr || length == 0) return;
  // Checked first so that the sums below cannot wrap.
  if (length > NPOS - 1u - m_uiLength) MThrowOutOfMemory();
  if (m_uiLength + length > m_uiCapacity && holds(text)) {
    TextCopy copy(text, length);
    appendGrowing(copy.get(), length, terminate);
    return;
  }
  reserve(m_uiLength + length);
  std::memmove(m_pBuffer + m_uiLength, text, length);
  m_uiLength += length;
  if (terminate) m_pBuffer[m_uiLength] = '\0';
}

void MBufferStore::assign(const char* text, unsigned int length) {
  if (length > m_uiCapacity) {
    if (holds(text)) {
      TextCopy copy(text, length);
      assign(copy.get(), length);
      return;
    }
    reserve(length);
  }
  if (length > 0) std::memmove(m_pBuffer, text, length);
  m_uiLength = length;
  m_pBuffer[m_uiLength] = '\0';
}
