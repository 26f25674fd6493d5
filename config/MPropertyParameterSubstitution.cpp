/*
 * Keeps parameter values in fixed slots and splices them into text; with nothing registered, the
 * text stays as it is.
 */
#include "config/MPropertyParameterSubstitution.h"

#include <cstdio>

MPropertyParameterSubstitution::MPropertyParameterSubstitution() : m_set(), m_ucHighest(0) {}

bool MPropertyParameterSubstitution::registerParameter(unsigned char index, const MBasicString& value) {
  if (index >= s_ucParameterCount) return false;
  m_values[index] = value;
  m_set[index] = true;
  if (index > m_ucHighest) m_ucHighest = index;
  return true;
}

MBasicString& MPropertyParameterSubstitution::substitute(MBasicString& text) const {
  if (text.find('%') == MBasicString::npos) return text;
  for (unsigned int i = 0; i <= m_ucHighest; ++i) {
    if (!m_set[i]) continue;
    char marker[8];
    std::snprintf(marker, sizeof marker, "%%%u%%", i);
    unsigned int at = text.find_cstr(marker);
    // Registered indexes stop at 9, so a marker is three characters long: for i = 7 it is %7%, and
    // the 3 covers it whole.
    if (at != MBasicString::npos) text.replace(at, 3, m_values[i].c_str());
  }
  return text;
}
