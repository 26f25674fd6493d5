// The MD5 rounds (RFC 1321) over a state the caller keeps, with the first padding byte
// given: the repository's digests use the standard's 0x80, the security statements'
// checksums a marker of their own. Library sources only: programs use MMD5Engine.
#ifndef KOVUTIL_MMD5ROUNDS_H
#define KOVUTIL_MMD5ROUNDS_H

#include <cstdint>

class MMD5Rounds {
 public:
  static void InitState(uint32_t count[2], uint32_t state[4]);
  static void Transform(uint32_t state[4], const uint32_t block[16]);
  // Appends `length` bytes; `block` holds the partial block between calls.
  static void UpdateState(uint32_t count[2], uint32_t state[4], unsigned char block[64], const void* data,
                          unsigned int length);
  // Pads with `marker` first, then zeros and the length, and writes the 16-byte digest.
  static void FinalState(uint32_t count[2], uint32_t state[4], unsigned char block[64], unsigned char marker,
                         unsigned char digest[16]);
};

#endif
