// Standard Base64 (RFC 4648 alphabet, '=' padding) for binary data inside XML.
#ifndef KOVUTIL_MBASE64_H
#define KOVUTIL_MBASE64_H

class MBase64 {
 public:
  // Writes the text into a new[] buffer stored in *out (the caller delete[]s it; it is
  // not NUL-terminated) and its length into outLen; answers 1. With lineLen 1 or more,
  // a line feed follows each group of four characters that brings the running count to
  // lineLen or beyond, the last group included.
  static int encode(const unsigned char* in, int len, unsigned char** out, int& outLen, int lineLen);
  // Reads alphabet characters, skipping every other one, and stops at the first '='.
  // A last group cut short without '=' gives nothing. The new[] buffer in *out holds
  // len * 3 / 4 bytes (at least one); answers 1.
  static int decode(const unsigned char* in, int len, unsigned char** out, int& outLen);
};

#endif
