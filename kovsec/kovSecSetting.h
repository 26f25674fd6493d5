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

  // The values built into the library, which anyone with its source knows: the defaults
  // of a deployment that sets none, and what the servers refuse to start on.
  static constexpr char kBuiltInStatementChecksumKey[] = ":qke[udD)+u,zoTp6uDq)K,-8OM:dH|))BfJ(ZFIZ=sAbym{h_=VY8geGv";
  static constexpr char kBuiltInObfuscationKey[] = "Xa[ow1Tbu|m&chw<Ilw+j)u(vT!EJ!7_^/";
  static constexpr char kBuiltInPasswordEncryptionKey[] = "d857b5691a3dfc0436f13c3ae7b97256ce02ff98a9cd51da";
  static constexpr char kBuiltInNetworkObfuscationKey[] = "xm]hxyXEtF|EhJf-cd58Lh-Y]p>-yOQCfL{URr$0>";
  static constexpr char kBuiltInInitObfuscationKey[] = "]B!Jrn{4c>e<T#3bLA6<xO<887MTtLEpvMT;]Mh;|#$W";
};

#endif
