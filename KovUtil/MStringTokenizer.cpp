/*
 * Cuts a text at delimiter characters by moving one index, m_iCurrentPosition, from 0 up to the
 * length taken at construction. A read first skips delimiters, unless they are to be returned,
 * then runs to the next one and leaves the index on it. Queries and reads share that index, so the
 * order of calls matters.
 */
#include "KovUtil/MStringTokenizer.h"

MStringTokenizer::MStringTokenizer(const MBasicString& text) : m_Str(text), m_Delimiters(" \t\n\r\f") { init(0); }

MStringTokenizer::MStringTokenizer(const MBasicString& text, const MBasicString& delimiters)
    : m_Str(text), m_Delimiters(delimiters) {
  init(0);
}

MStringTokenizer::MStringTokenizer(const MBasicString& text, const MBasicString& delimiters,
                                   unsigned char returnDelimiters)
    : m_Str(text), m_Delimiters(delimiters) {
  init(returnDelimiters);
}

MStringTokenizer::~MStringTokenizer() {}

void MStringTokenizer::init(unsigned char returnDelimiters) {
  m_iCurrentPosition = 0;
  m_iMaxPosition = static_cast<int>(m_Str.length());
  m_bRetDelims = returnDelimiters;
}

bool MStringTokenizer::isDelimiter(int position) const {
  return m_Delimiters.find(m_Str[position]) != MBasicString::npos;
}

void MStringTokenizer::skipDelimiters() {
  if (m_bRetDelims != 0) return;
  while (m_iCurrentPosition < m_iMaxPosition && isDelimiter(m_iCurrentPosition)) ++m_iCurrentPosition;
}

bool MStringTokenizer::hasMoreTokens() {
  skipDelimiters();
  return m_iCurrentPosition < m_iMaxPosition;
}

MBasicString MStringTokenizer::nextToken() {
  skipDelimiters();
  if (m_iCurrentPosition >= m_iMaxPosition) return MBasicString();
  const int start = m_iCurrentPosition;
  while (m_iCurrentPosition < m_iMaxPosition && !isDelimiter(m_iCurrentPosition)) ++m_iCurrentPosition;
  // The scan did not move, so this character is itself a delimiter. Stepping over it makes it a
  // token and keeps repeated calls advancing: "a,b" split at "," gives "a", "," and "b".
  if (m_bRetDelims != 0 && m_iCurrentPosition == start) ++m_iCurrentPosition;
  return m_Str.substr(static_cast<unsigned int>(start), static_cast<unsigned int>(m_iCurrentPosition - start));
}

MBasicString MStringTokenizer::nextToken(const MBasicString& delimiters) {
  m_Delimiters = delimiters;
  return nextToken();
}

MBasicString MStringTokenizer::remainingString() {
  // Meant to follow nextToken directly: after "a" from "a,b,c" the index is 1, moves to 2 and
  // leaves "b,c". The step does not check the character, and hasMoreTokens may already have
  // skipped the delimiter.
  if (m_iCurrentPosition < m_iMaxPosition) ++m_iCurrentPosition;
  return m_Str.substr(static_cast<unsigned int>(m_iCurrentPosition));
}

int MStringTokenizer::countTokens() {
  // Walks as nextToken does, then restores the index, so only the tokens still to come are
  // counted.
  const int saved = m_iCurrentPosition;
  int count = 0;
  for (;;) {
    skipDelimiters();
    if (m_iCurrentPosition >= m_iMaxPosition) break;
    const int start = m_iCurrentPosition;
    while (m_iCurrentPosition < m_iMaxPosition && !isDelimiter(m_iCurrentPosition)) ++m_iCurrentPosition;
    if (m_bRetDelims != 0 && m_iCurrentPosition == start) ++m_iCurrentPosition;
    ++count;
  }
  m_iCurrentPosition = saved;
  return count;
}
