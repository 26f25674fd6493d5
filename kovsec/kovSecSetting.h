// The secrets that a deployment shares with its peers (the key texts of the obfuscated
// password form, the key of the encrypted one and the statements' checksum constants)
// are settings, never literals at the places that use them: each is read from its
// environment variable, and the value built into the library is only the default for a
// deployment that sets none.
#ifndef KOVSEC_KOVSECSETTING_H
#define KOVSEC_KOVSECSETTING_H

#include "KovUtil/MBasicString.h"

class kovSecSetting {
 public:
  // The variable's value when it is set and not empty, else `defaultValue`.
  static MBasicString read(const char* variable, const char* defaultValue);
};

#endif
