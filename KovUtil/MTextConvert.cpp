/*
 * Stateless helpers that read a hexadecimal digit, print an integer in decimal and copy text
 * between the two string types.
 */
#include "KovUtil/MTextConvert.h"

namespace MTextConvert {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // 'c' gives 2 + 10 = 12.
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

MBasicString decimal(long long n) { return MBasicString(std::to_string(n).c_str()); }

std::string text(const MBasicString& s) { return std::string(s.c_str(), s.length()); }

MBasicString text(const std::string& s) { return MBasicString(s.c_str()); }

}  // namespace MTextConvert
