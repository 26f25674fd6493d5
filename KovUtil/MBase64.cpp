/*
 * Turns bytes into Base64 text and back, both directions using the same 64-character order: encode
 * indexes kAlphabet with six bits at a time, and decode gets those six bits back through sextet.
 * Both methods work out an upper bound for the output first, allocate once, fill the buffer and
 * then hand it over through *out with the length really used. No state is kept between calls.
 */
#include "KovUtil/MBase64.h"

#include "KovUtil/MException.h"

#include <new>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// At least one byte is requested, so empty input still gives the caller a buffer to delete[].
unsigned char* allocate(long size) {
  unsigned char* buffer = new (std::nothrow) unsigned char[size > 0 ? size : 1];
  if (buffer == nullptr) MThrowOutOfMemory();
  return buffer;
}

int sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

int MBase64::encode(const unsigned char* in, int len, unsigned char** out, int& outLen, int lineLen) {
  if (in == nullptr || len < 0) len = 0;
  // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 = 2 groups, so 8 characters. The
  // cast comes before the addition so that the sum is done in long.
  const long groups = (static_cast<long>(len) + 2) / 3;
  // One line feed at most per group.
  const long size = groups * 4 + (lineLen > 0 ? groups : 0);
  unsigned char* text = allocate(size);
  long n = 0;
  int column = 0;
  for (int i = 0; i < len; i += 3) {
    const int left = len - i;
    const unsigned int b0 = in[i];
    const unsigned int b1 = left > 1 ? in[i + 1] : 0;
    const unsigned int b2 = left > 2 ? in[i + 2] : 0;
    // Absent bytes count as zero bits: the single byte 0x41 gives indexes 16 and 16 and then two
    // pads, "QQ==".
    text[n++] = kAlphabet[b0 >> 2];
    text[n++] = kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    text[n++] = left > 1 ? kAlphabet[((b1 & 0x0F) << 2) | (b2 >> 6)] : '=';
    text[n++] = left > 2 ? kAlphabet[b2 & 0x3F] : '=';
    if (lineLen > 0) {
      column += 4;
      if (column >= lineLen) {
        text[n++] = '\n';
        column = 0;
      }
    }
  }
  *out = text;
  outLen = static_cast<int>(n);
  return 1;
}

int MBase64::decode(const unsigned char* in, int len, unsigned char** out, int& outLen) {
  if (in == nullptr || len < 0) len = 0;
  // Four characters carry three bytes, so skipped characters just leave part of the buffer unused.
  const long size = static_cast<long>(len) * 3 / 4;
  unsigned char* bytes = allocate(size);
  long n = 0;
  unsigned int bits = 0;
  int held = 0;  // characters in the current group
  for (int i = 0; i < len; ++i) {
    const unsigned char c = in[i];
    if (c == '=') {
      // A partial group ended by padding: one byte for one or two characters, two for three.
      const unsigned int full = bits << (6 * (4 - held));
      // For "QUI=" held is 3 and full is 0x414200, which yields the bytes 0x41 and 0x42.
      if (held >= 1 && n < size) bytes[n++] = static_cast<unsigned char>(full >> 16);
      if (held == 3 && n < size) bytes[n++] = static_cast<unsigned char>(full >> 8);
      break;
    }
    const int value = sextet(c);
    if (value < 0) continue;
    bits = (bits << 6) | static_cast<unsigned int>(value);
    if (++held == 4) {
      if (n + 3 <= size) {
        bytes[n++] = static_cast<unsigned char>(bits >> 16);
        bytes[n++] = static_cast<unsigned char>(bits >> 8);
        bytes[n++] = static_cast<unsigned char>(bits);
      }
      bits = 0;
      held = 0;
    }
  }
  *out = bytes;
  outLen = static_cast<int>(n);
  return 1;
}
