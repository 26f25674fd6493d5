// Splits a private copy of a text into tokens at delimiter characters, walking forward
// only. In return-delimiters mode each delimiter comes back as a one-character token.
// One thread at a time.
#ifndef KOVUTIL_MSTRINGTOKENIZER_H
#define KOVUTIL_MSTRINGTOKENIZER_H

#include "KovUtil/MBasicString.h"

class MStringTokenizer {
 public:
  // Delimiters: space, tab, line feed, carriage return, form feed.
  explicit MStringTokenizer(const MBasicString& text);
  MStringTokenizer(const MBasicString& text, const MBasicString& delimiters);
  MStringTokenizer(const MBasicString& text, const MBasicString& delimiters, unsigned char returnDelimiters);
  ~MStringTokenizer();

  // May move past delimiters, never past a token.
  bool hasMoreTokens();
  // The empty string when no token is left.
  MBasicString nextToken();
  // Keeps the new delimiter set for this call and every later one.
  MBasicString nextToken(const MBasicString& delimiters);
  // Passes over the one character that ended the last token, then answers the rest.
  MBasicString remainingString();
  int countTokens();

 private:
  void init(unsigned char returnDelimiters);
  void skipDelimiters();
  bool isDelimiter(int position) const;

  int m_iCurrentPosition;
  int m_iMaxPosition;
  MBasicString m_Str;
  MBasicString m_Delimiters;
  unsigned char m_bRetDelims;
};

#endif
