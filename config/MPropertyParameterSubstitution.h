// The ten numbered configuration parameters of an adapter's command line
// ("-system:configarg:N value") and their substitution into text property values: the
// first %N% of each registered N is replaced by its value, lowest N first, so a value
// may bring in a marker of a higher number but never of a lower one.
//
// Filled while the command line is read, before any properties object reads through it;
// afterwards only read, so readers on several threads need no lock.
#ifndef CONFIG_MPROPERTYPARAMETERSUBSTITUTION_H
#define CONFIG_MPROPERTYPARAMETERSUBSTITUTION_H

#include "KovUtil/MBasicString.h"

class MPropertyParameterSubstitution {
 public:
  static const unsigned char s_ucParameterCount = 10;

  MPropertyParameterSubstitution();

  // Keeps a copy of the value for index 0 to 9 (replacing an earlier one); false, and
  // nothing kept, for any other index.
  bool registerParameter(unsigned char index, const MBasicString& value);
  // Changes `text` in place and returns it.
  MBasicString& substitute(MBasicString& text) const;

 private:
  MPropertyParameterSubstitution(const MPropertyParameterSubstitution&) = delete;
  MPropertyParameterSubstitution& operator=(const MPropertyParameterSubstitution&) = delete;

  MBasicString m_values[s_ucParameterCount];
  bool m_set[s_ucParameterCount];
  unsigned char m_ucHighest;  // the highest index registered so far: the scan stops there
};

#endif
