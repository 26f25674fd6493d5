// Conversion between a named code page and UTF-16 code units (the units MWString
// holds), through ICU.
//
// Both directions take byte ranges [begin, end), write at most up to the target end,
// and terminate the output with two 0 bytes. The result is ICU's error code: 0 or a
// negative warning on success, a positive code on failure (unknown or malformed code
// page name, illegal or truncated input, a target without room for the output and
// its terminator); a failure reports an output length of 0 and the callers raise
// their own errors on it. A code page that ICU knows by name but whose converter data
// cannot be found raises M_ERR_UNICODE_CONVERSION.
#ifndef KOVUTIL_MUCONVERTER_H
#define KOVUTIL_MUCONVERTER_H

class MUConverter {
 public:
  // outputLength (may be null) receives the bytes written, the terminator excluded.
  static int convert_toUnicode(const char* codePage, const char* sourceBegin, const char* sourceEnd,
                               char* targetBegin, char* targetEnd, int* outputLength);
  static int convert_fromUnicode(const char* codePage, const char* sourceBegin, const char* sourceEnd,
                                 char* targetBegin, char* targetEnd, int* outputLength);
};

#endif
