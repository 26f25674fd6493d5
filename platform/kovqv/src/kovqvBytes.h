// Copying the short runs of bytes a message is mostly made of (names, small texts and
// values): up to 16 bytes go as two overlapping loads and stores each, without a call.
// Shared by the message store and the wire codec.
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
  } else if (n < 4) {
    for (size_t i = 0; i < n; ++i) p[i] = s[i];
  } else {
    std::memcpy(p, s, n);
  }
}

}  // namespace kovqv_internal

#endif
