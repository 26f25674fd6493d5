// MD5 computed apart from the library under test: OpenSSL's rounds over a message padded
// by hand, so the expected digests of the tests do not come from the code they check.
#ifndef TESTS_KOVSEC_INDEPENDENTMD5_H
#define TESTS_KOVSEC_INDEPENDENTMD5_H

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <cstdio>
#include <string>

inline std::string hex(const unsigned char* bytes, size_t count) {
  std::string out;
  char two[3];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

// RFC 1321's rounds over `message` padded with `marker`, zeros up to 56 bytes modulo 64
// and the 64-bit little-endian bit count.
inline std::string independentDigest(const std::string& message, unsigned char marker) {
  std::string padded = message;
  padded += static_cast<char>(marker);
  while (padded.size() % 64 != 56) padded += '\0';
  const unsigned long long bits = static_cast<unsigned long long>(message.size()) * 8;
  for (int i = 0; i < 8; ++i) padded += static_cast<char>((bits >> (8 * i)) & 0xFF);
  MD5_CTX ctx;
  MD5_Init(&ctx);
  for (size_t at = 0; at < padded.size(); at += 64) {
    MD5_Transform(&ctx, reinterpret_cast<const unsigned char*>(padded.data() + at));
  }
  const MD5_LONG words[4] = {ctx.A, ctx.B, ctx.C, ctx.D};
  unsigned char out[16];
  for (int w = 0; w < 4; ++w) {
    for (int b = 0; b < 4; ++b) out[4 * w + b] = static_cast<unsigned char>(words[w] >> (8 * b));
  }
  return hex(out, 16);
}

#endif
