// One client variable: its name and its value, both copied.
#ifndef APP_SUBSTITUTIONPAIR_H
#define APP_SUBSTITUTIONPAIR_H

#include "KovUtil/MBasicString.h"

class SubstitutionPair {
 public:
  SubstitutionPair() {}
  SubstitutionPair(const MBasicString& name, const MBasicString& value) : m_name(name), m_value(value) {}

  MBasicString m_name;
  MBasicString m_value;
};

#endif
