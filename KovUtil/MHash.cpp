/*
 * Turns a key into a number by its type and reduces that modulo the bucket count, which the
 * constructor keeps at 1 or more so that the division is defined.
 */
#include "KovUtil/MHash.h"

#include "KovUtil/MBasicString.h"
#include "KovUtil/MHashable.h"

#include <cstdint>

unsigned int MHash::getHashIndex(const void* key) const {
  const std::uint64_t address = reinterpret_cast<std::uintptr_t>(key);
  const unsigned int value = static_cast<unsigned int>(address ^ (address >> 32));
  return fold16(value) % m_uiBucketCount;
}

unsigned int MHash::getHashIndex(int key) const {
  return fold16(static_cast<unsigned int>(key)) % m_uiBucketCount;
}

unsigned int MHash::getHashIndex(unsigned int key) const { return fold16(key) % m_uiBucketCount; }

unsigned int MHash::getHashIndex(const MHashable& key) const {
  return (key.getHashVal() & 0xFFFFu) % m_uiBucketCount;
}

unsigned int MHash::getHashIndex(const MBasicString& key) const { return elfHash(key.c_str()) % m_uiBucketCount; }

unsigned int MHash::elfHash(const char* text) {
  unsigned int h = 0;
  if (text == nullptr) return 0;
  for (const char* p = text; *p != '\0'; ++p) {
    // Bytes from 0x80 up count as negative: stored hashes were made with signed chars.
    h = (h << 4) + static_cast<unsigned int>(static_cast<int>(static_cast<signed char>(*p)));
    // The top four bits are folded into bits 4 to 7 and then cleared, so h stays below 0x10000000
    // and the next shift loses nothing. "ab" gives 97 * 16 + 98 = 1650.
    const unsigned int g = h & 0xF0000000u;
    if (g != 0) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}
