// The 16-byte checksum of the security statements: MD5 whose padding begins with the
// marker byte MD5_PADDING_MARKER instead of RFC 1321's 0x80; everything else is the
// standard. Every party that makes or checks a statement checksum uses the same marker.
#ifndef KOVSEC_MD5_H
#define KOVSEC_MD5_H

#include <cstdint>

typedef unsigned char md5_byte_t;
typedef uint32_t md5_word_t;

struct md5_state_s {
  md5_word_t count[2];  // message length in bits, low word first
  md5_word_t abcd[4];   // chaining words
  md5_byte_t buf[64];   // the partial block
};
typedef md5_state_s md5_state_t;

static const md5_byte_t MD5_PADDING_MARKER = 0xA5;

void md5_init(md5_state_t* state);
// A negative count appends nothing.
void md5_append(md5_state_t* state, const md5_byte_t* data, int count);
void md5_finish(md5_state_t* state, md5_byte_t digest[16]);

#endif
