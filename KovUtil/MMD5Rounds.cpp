/*
 * Computes MD5 digests over a state, bit count and block buffer that the caller owns, so separate
 * digests share nothing. InitState comes first, then UpdateState for each piece of input, then
 * FinalState once. UpdateState gathers bytes into the block and runs Transform on each full one.
 * FinalState sends its padding through UpdateState and leaves the state changed, so another digest
 * needs InitState again.
 */
#include "KovUtil/MMD5Rounds.h"

void MMD5Rounds::InitState(uint32_t bits[2], uint32_t st[4]) {
  bits[0] = bits[1] = 0;
  st[0] = 0x67452301u;
  st[1] = 0xefcdab89u;
  st[2] = 0x98badcfeu;
  st[3] = 0x10325476u;
}

namespace {

// Needs n from 1 to 31, since a shift by 32 is undefined; kShift stays within 4 to 23.
uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// The per-step constants: the integer part of 2^32 * |sin(i + 1)|.
const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

const int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

void decode(uint32_t words[16], const unsigned char* bytes) {
  for (int i = 0; i < 16; ++i) {
    // Built by shifts, low byte first, so the result does not depend on the host's byte order: 01
    // 02 03 04 gives 0x04030201.
    words[i] = static_cast<uint32_t>(bytes[4 * i]) | static_cast<uint32_t>(bytes[4 * i + 1]) << 8 |
               static_cast<uint32_t>(bytes[4 * i + 2]) << 16 | static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
  }
}

void encode(unsigned char* bytes, const uint32_t* words, int count) {
  for (int i = 0; i < count; ++i) {
    for (int b = 0; b < 4; ++b) bytes[4 * i + b] = static_cast<unsigned char>(words[i] >> (8 * b));
  }
}

}  // namespace

void MMD5Rounds::Transform(uint32_t st[4], const uint32_t x[16]) {
  uint32_t a = st[0], b = st[1], c = st[2], d = st[3];
  for (int i = 0; i < 64; ++i) {
    const int round = i / 16;
    uint32_t f;
    int k;
    switch (round) {
      case 0: f = F(b, c, d); k = i; break;
      // Each round reads all 16 words once in its own order; here step 16 takes word 1 and step 17
      // word 6.
      case 1: f = G(b, c, d); k = (5 * i + 1) % 16; break;
      case 2: f = H(b, c, d); k = (3 * i + 5) % 16; break;
      default: f = I(b, c, d); k = (7 * i) % 16; break;
    }
    const uint32_t rotated = b + rotl(a + f + x[k] + kSine[i], kShift[round][i % 4]);
    a = d;
    d = c;
    c = b;
    b = rotated;
  }
  st[0] += a;
  st[1] += b;
  st[2] += c;
  st[3] += d;
}

void MMD5Rounds::UpdateState(uint32_t count[2], uint32_t state[4], unsigned char block[64], const void* data,
                             unsigned int length) {
  const unsigned char* input = static_cast<const unsigned char*>(data);
  // The count is in bits: after 70 bytes it is 560, and 70 & 63 puts the next byte at 6.
  unsigned int index = (count[0] >> 3) & 0x3F;
  const uint32_t bits = static_cast<uint32_t>(length) << 3;
  count[0] += bits;
  // An unsigned sum smaller than what was added has wrapped, so one is carried. The next line adds
  // the three length bits that the shift by 3 pushed out.
  if (count[0] < bits) ++count[1];
  count[1] += static_cast<uint32_t>(length) >> 29;
  for (unsigned int i = 0; i < length; ++i) {
    block[index++] = input[i];
    if (index == 64) {
      uint32_t words[16];
      decode(words, block);
      Transform(state, words);
      index = 0;
    }
  }
}

void MMD5Rounds::FinalState(uint32_t count[2], uint32_t state[4], unsigned char block[64], unsigned char marker,
                            unsigned char out[16]) {
  // Saved before padding, because UpdateState counts the padding bytes too.
  const uint32_t saved[2] = {count[0], count[1]};
  const unsigned int index = (count[0] >> 3) & 0x3F;
  // Fills up to byte 56, leaving eight for the length. From index 10 that takes 46 bytes; from 60
  // it takes 60, ending this block and going on into the next. The result is 1 to 64, so the
  // marker is always written.
  const unsigned int fill = index < 56 ? 56 - index : 120 - index;
  unsigned char padding[64] = {marker};
  UpdateState(count, state, block, padding, fill);
  uint32_t words[16];
  decode(words, block);
  words[14] = saved[0];
  words[15] = saved[1];
  Transform(state, words);
  encode(out, state, 4);
}
