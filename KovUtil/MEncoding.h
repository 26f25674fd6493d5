// Names of text encodings. Values compare them by pointer, never by text: only these
// pointers select the stored forms of text values, and any other pointer (even one to
// an equal text) is an ordinary code-page name handed to the converter.
#ifndef KOVUTIL_MENCODING_H
#define KOVUTIL_MENCODING_H

class MEncoding {
 public:
  static const char* const M_LATIN_1;  // "LATIN_1"
  static const char* const M_ASCII;    // the same pointer as M_LATIN_1
  static const char* const M_UTF8;     // "UTF8"
  static const char* const M_UTF16BE;  // "UTF16_BigEndian"
  static const char* const M_UTF16LE;  // "UTF16_LittleEndian"
  // The 16-bit form text values hold: null at load; the application runtime sets it to
  // M_UTF16LE when it readies the converters.
  static const char* M_PLATFORM_UNICODE;
};

#endif
