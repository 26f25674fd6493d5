// Copying the short runs of bytes a message is mostly made of (names, small texts and
// values): up to 16 bytes go as two overlapping loads and stores each, without a call
// or a loop (most field names are of two or three bytes).
// Shared by the message store and the wire codec, as is the test for a NUL among bytes.
#ifndef KOVQV_BYTES_H
#define KOVQV_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kovqv_internal {

inline void copyShort(void* to, const void* from, size_t n) {
  uint8_t* p = static_cast<uint8_t*>(to);
  const uint8_t* s = static_cast<const uint8_t*>(from);
  if (n >= 8 && n <= 16) {
    uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(p, &a, 8);
    std::memcpy(p + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(p, &a, 4);
    std::memcpy(p + n - 4, &b, 4);
  } else if (n >= 2 && n < 4) {
    uint16_t a, b;
    std::memcpy(&a, s, 2);
    std::memcpy(&b, s + n - 2, 2);
    std::memcpy(p, &a, 2);
    std::memcpy(p + n - 2, &b, 2);
  } else if (n == 1) {
    *p = *s;
  } else if (n != 0) {
    std::memcpy(p, s, n);
  }
}

// Whether a NUL byte is among n bytes: a word at a time (a zero byte in a word sets its
// high bit in (w - 0x01..) & ~w & 0x80..), short runs as two overlapping words, and
// memchr for long runs. Names and short texts are the common case, where a call to
// memchr or a byte loop costs more.
inline bool hasNul(const void* bytes, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  if (n >= 8 && n <= 16) {
    uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
    return (((a - kOnes) & ~a) | ((b - kOnes) & ~b)) & kHighs;
  }
  if (n >= 4 && n < 8) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return (((a - 0x01010101u) & ~a) | ((b - 0x01010101u) & ~b)) & 0x80808080u;
  }
  // The first, middle and last byte are all of 1 to 3 bytes.
  if (n < 4) return n != 0 && ((p[0] == 0) | (p[n >> 1] == 0) | (p[n - 1] == 0));
  if (n > 64) return std::memchr(p, 0, n) != nullptr;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if ((w - kOnes) & ~w & kHighs) return true;
  }
  uint64_t w;
  std::memcpy(&w, p + n - 8, 8);  // the rest, as the last word (n > 16 here)
  return (w - kOnes) & ~w & kHighs;
}

}  // namespace kovqv_internal

#endif
