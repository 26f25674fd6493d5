// Small conversions between texts, numbers and the standard string that several parts
// of the library need alike. Library-internal.
#ifndef KOVUTIL_MTEXTCONVERT_H
#define KOVUTIL_MTEXTCONVERT_H

#include "KovUtil/MBasicString.h"

#include <string>

namespace MTextConvert {

// The value of one hexadecimal digit of either case; -1 for any other character.
int hexValue(char c);

// A whole number in decimal.
MBasicString decimal(long long n);

// The same bytes as the other string type; an MBasicString keeps its NUL bytes, a
// standard string becomes an MBasicString up to its first NUL.
std::string text(const MBasicString& s);
MBasicString text(const std::string& s);

}  // namespace MTextConvert

#endif
