// Storage shared by MBasicString and MBasicBytes (not for direct use).
//
// Contents below the requested capacity (at most 64) live in the inline area; larger
// contents in a heap buffer of capacity + 1 bytes, taken from the shared 256-byte block
// pool while capacity + 1 fits a block (the pool itself turns to the C heap once it is
// full, and takes each block back to where it came from) and from the C heap otherwise,
// so the capacity alone tells how to release it. Buffers never shrink, and a store that once moved to
// the heap never returns to the inline area.
#ifndef KOVUTIL_MBUFFERSTORE_H
#define KOVUTIL_MBUFFERSTORE_H

#include <cstring>

class MBufferStore {
 public:
  static const unsigned int INLINE_CAPACITY = 64;
  static const unsigned int NPOS = 0xFFFFFFFFu;

  // Fills the store with `length` bytes of `src` (none when src is null) under the
  // initial storage rule for `requested` capacity. Throws the memory exception.
  void init(const char* src, unsigned int length, unsigned int requested);
  // Gives a heap buffer back.
  void release();

  // Grows to hold at least `needed` bytes: the larger of twice the capacity plus 2 and
  // `needed`. Keeps the contents when the new buffer cannot be had.
  void reserve(unsigned int needed);

  // Replaces `count` bytes at `pos` by at most `max` bytes of `text`, taken up to its
  // first NUL. Positions beyond the length change nothing; counts are clipped. `text`
  // may point into this store.
  void replace(unsigned int pos, unsigned int count, const char* text, unsigned int max);
  // Appends `length` bytes, NULs included; `text` may point into this store.
  void append(const char* text, unsigned int length, bool terminate) {
    // The common case, text that fits, is inline: strings grow by small pieces.
    if (length <= m_uiCapacity - m_uiLength && text != nullptr) {
      std::memmove(m_pBuffer + m_uiLength, text, length);
      m_uiLength += length;
      if (terminate) m_pBuffer[m_uiLength] = '\0';
      return;
    }
    appendGrowing(text, length, terminate);
  }
  // Makes the contents a copy of `length` bytes of `text`; `text` may point into this store.
  void assign(const char* text, unsigned int length);

  char* m_pBuffer;                       // the inline area or a heap buffer
  char m_acInline[INLINE_CAPACITY + 1];
  unsigned int m_uiLength;
  unsigned int m_uiCapacity;
  unsigned char m_ucHeap;                // 1 when m_pBuffer is a heap buffer

 private:
  void appendGrowing(const char* text, unsigned int length, bool terminate);
  bool holds(const char* p) const { return p >= m_pBuffer && p <= m_pBuffer + m_uiCapacity; }
};

#endif
