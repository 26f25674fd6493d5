/*
 * Supplies the plain objects of a context and rebuilds a statement from its binary form.
 * statementFromBuffer() takes the fields from front to back: a zero-terminated prefix, a type
 * byte, an integrity byte, two times of eight bytes, the data and a checksum at the end. Type,
 * integrity and prefix then choose the class; input that fails a check gives null before a
 * statement is made.
 */
#include "kovsec/PrivContext.h"

#include "kovsec/PrivCredential.h"
#include "kovsec/PrivStatement.h"
#include "kovsec/kovSecGroup.h"

#include <cstdint>
#include <cstring>

kovSecPassword* PrivContext::newkovSecPassword(const char* password) { return new PrivPassword(password); }

kovSecToken* PrivContext::newkovSecToken(const void* data, int length) { return new PrivToken(data, length); }

kovSecGroup* PrivContext::newkovSecGroup(const char* name) { return new PrivGroup(name); }

kovSecStatus PrivContext::verifySignature(const void*, unsigned int, __kovqvMsg**, unsigned char&) { return 8; }

kovSecStatus PrivContext::verifySignature(const void*, unsigned int, const unsigned char*, const unsigned char*,
                                          unsigned char*) {
  return 8;
}

namespace {

// A time field: two big-endian 32-bit words whose bitwise OR is the value (the writer
// puts the value in both).
unsigned long readTime(const unsigned char* at) {
  // Bytes 00 00 01 00 00 00 01 00 give 0x100 | 0x100 = 256. One word alone is enough, since a zero
  // in the other leaves it as it is.
  uint32_t value = 0;
  for (int half = 0; half < 2; ++half) {
    uint32_t word = 0;
    for (int b = 0; b < 4; ++b) word = (word << 8) | at[4 * half + b];
    value |= word;
  }
  return value;
}

}  // namespace

kovSecStatement* PrivContext::statementFromBuffer(const void* bytes, int length) {
  if (bytes == nullptr || length <= 0) return nullptr;
  const unsigned char* input = static_cast<const unsigned char*>(bytes);
  const size_t n = static_cast<size_t>(length);
  const unsigned char* zero = static_cast<const unsigned char*>(std::memchr(input, 0, n));
  if (zero == nullptr) return nullptr;
  const size_t prefixLength = static_cast<size_t>(zero - input);
  if (prefixLength > PrivStatement::kMaxPrefix) return nullptr;
  size_t i = prefixLength + 1;
  // The zero lies inside the buffer, so i is at most n and this unsigned subtraction cannot wrap.
  if (n - i < 10) return nullptr;
  const unsigned char type = input[i];
  // Bit 0x10 is masked out, so it has no influence on the class chosen below.
  const unsigned char integrity = input[i + 1] & static_cast<unsigned char>(~0x10u);
  i += 2;
  // Every prefix lays out its times after the header and its checksum last.
  if (n - i < 16 + StatementChecksum::kSize) return nullptr;
  MDateTimeStruct timeStamp, expiration;
  timeStamp.setMicroSeconds(readTime(input + i));
  expiration.setMicroSeconds(readTime(input + i + 8));
  i += 16;
  // With the prefix "TS1.0" the type is at 6, the times are at 8 and 16, and the data starts at
  // 24. The data may be empty: the size check above allows a length of 0.
  const unsigned char* data = input + i;
  const unsigned int dataLength = static_cast<unsigned int>(n - i - StatementChecksum::kSize);
  const unsigned char* carried = input + n - StatementChecksum::kSize;

  const char* prefix = reinterpret_cast<const char*>(input);
  const bool message = std::strcmp(prefix, "TS1.0") == 0;
  const bool items = std::strcmp(prefix, "TS WQE 4.0") == 0;
  if (type > 1) return nullptr;
  const bool authorization = type == 1;
  // For an encrypted statement the prefix does not influence the class, and no context is passed;
  // the signed ones below get `this`.
  if (integrity == kovSecEncrypted) {
    if (authorization) return new PrivEAzS(prefix, dataLength, data, nullptr, nullptr, timeStamp, expiration, carried);
    return new PrivEAS(prefix, dataLength, data, nullptr, timeStamp, expiration, carried);
  }
  if (integrity != kovSecSigned) return nullptr;
  if (message) {
    if (authorization) return new PrivSAzSQV(prefix, dataLength, data, timeStamp, expiration, this, carried);
    return new PrivSASQV(prefix, dataLength, data, timeStamp, expiration, this, carried);
  }
  if (items) {
    if (authorization) return new PrivSAzSWQE(prefix, dataLength, data, timeStamp, expiration, this, carried);
    return new PrivSASWQE(prefix, dataLength, data, timeStamp, expiration, this, carried);
  }
  if (authorization) return new PrivSAzS(prefix, dataLength, data, timeStamp, expiration, this, carried);
  return new PrivSAS(prefix, dataLength, data, timeStamp, expiration, this, carried);
}
