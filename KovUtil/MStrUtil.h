// Static text chores shared by the whole library: numbers to text and back, trimming,
// splitting, path halves, XML escaping, and the time-of-day and duration parsers.
//
// Every parse failure raises M_ERR_DATA_BAD_VALUE ("YXSDKC-0125"): alone for a
// malformed number, with a format sentence and the input for a time or an interval.
#ifndef KOVUTIL_MSTRUTIL_H
#define KOVUTIL_MSTRUTIL_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"

#include <cstddef>

template <class T>
class MList;

// True for the control characters XML 1.0 cannot carry (tab, line feed and carriage
// return are allowed; bytes above 0x7F are left to the encoding).
bool isXmlDisallowed(char c);
// "<?kovra-char " + the byte in lower-case hexadecimal + "?>": how peers expect a
// disallowed control character inside XML text.
MBasicString wrapInKovraCharPI(char c);

// How XML text carries one byte: `text` (`length` bytes) in its place, or the byte
// itself when `length` is 0. Markup characters and the carriage return become entity
// or character references, each disallowed control character its kovra-char
// instruction; every other byte stays.
struct MXmlEscape {
  const char* text;
  unsigned int length;
};

class MStrUtil {
 public:
  // strcmp(a, b) == 0 for short texts such as field names, compared in place: the
  // library call's set-up costs more than the few bytes it compares.
  static bool sameText(const char* a, const char* b) {
    for (;; ++a, ++b) {
      if (*a != *b) return false;
      if (*a == '\0') return true;
    }
  }
  // Numbers to text: the whole sprintf output; a width of 0 picks the plain format
  // (and then the precision is not used).
  static MBasicString int2string(int value, int width);
  static MBasicString mi8_2string(long long value, int width);
  static MBasicString mu8_2string(unsigned long long value, int width);
  static MBasicString float2string(float value, int width, int precision);
  static MBasicString float2string_nozeros(float value, int width, int precision);
  static MBasicString double2string(double value, int width, int precision);
  static MBasicString double2string_nozeros(double value, int width, int precision);

  // Text to numbers. The integer forms take an optional sign and digits up to the end
  // (char2int and char2mi8 skip leading spaces first); no digits at all gives 0. A
  // number is accepted from the lowest signed to the highest unsigned value of the
  // width, an unsigned one keeping its bits; anything else raises.
  static int string2int(const MBasicString& text, unsigned int start);
  static int char2int(const char* text);
  static long long char2mi8(const char* text);
  // The longest leading number the C library reads; what follows is ignored.
  static float char2float(const char* text);
  static double char2double(const char* text);
  // "TRUE" or "MTRUE" in any case; everything else is false.
  static bool char2bool(const char* text);

  static bool caseInsensitiveCompare(const MBasicString& a, const MBasicString& b, unsigned int count);
  static bool equalsIgnoreCase(const char* a, const char* b);
  static bool equals(const char* a, const char* b);

  // Removes every space.
  static MBasicString stripSpaces(const MBasicString& text);
  // Trims spaces, tabs and line feeds at both ends; a carriage return stops the trim.
  static MBasicString stripWhiteSpaces(const MBasicString& text);
  // Narrows [first, end) of `text` to what lies between the blanks (space, tab, new line)
  // at either end, as stripWhiteSpaces strips them.
  static void stripWhiteSpaceBounds(const char* text, size_t& first, size_t& end);
  // Whether stripWhiteSpaces strips `c` at an end of a text.
  static bool isStrippedWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }
  // Trims spaces only, at both ends.
  static MBasicString stripEndSpaces(const MBasicString& text);

  // Appends every piece between separators (n separators give n + 1 pieces, empty
  // ones included) to `pieces`, which is not emptied first.
  static void chop(const MBasicString& text, char separator, MList<MBasicString>* pieces);

  static MBasicString getShortName(const MBasicString& path);
  static MBasicString getParentPath(const MBasicString& path);

  // Appends one Unicode code point (up to 0x10FFFF) in UTF-8.
  static void appendUtf8(MBasicString& out, unsigned int point);
  // UTF-16 text (surrogate pairs joined) as UTF-8, or as Latin-1 bytes; a character
  // Latin-1 cannot hold raises M_ERR_UNICODE_CONVERSION, never replaced by another.
  static MBasicString fromUtf16(const char16_t* text, size_t count, bool utf8);

  // The escape of every byte, indexed by its unsigned value: the one table behind
  // escapeXMLIllegalCharacters and the XML writers that escape text in place.
  static const MXmlEscape* xmlEscapes() { return s_xmlEscapes; }
  static MBasicString escapeXMLIllegalCharacters(const char* text, unsigned int length);
  static MBasicString escapeXMLIllegalCharacters(const MBasicString& text);

  // "HH:MM:SS" with an optional fraction of the second. The seconds are read in single
  // precision, so the last microsecond digit may differ from the text.
  static void string2time(const MBasicString& text, int& hour, int& minute, int& second,
                          unsigned long& microseconds);
  // "P[nD][T[nH][nM][n.nS]]": the whole duration in seconds and the fraction of the
  // last second. A negative fractional second gives the fraction's magnitude.
  static void string2interval(const MBasicString& text, long& seconds, unsigned long& microseconds);

 private:
  static const MXmlEscape* const s_xmlEscapes;
};

#endif
