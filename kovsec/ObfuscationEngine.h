// The "#" password form: a reversible text of decimal digits. It hides a password from a
// casual reader and is no encryption; the "#!" form (HttpsRequestManager) is.
//
// Form: n (the length of the key text plus the text's) in decimal, "996", then per
// character i of key text + text one count digit d (1 to 3) and d digits of
// (byte + i mod 256 - 11) mod 256. The key text is a setting (KOV_OBFUSCATION_KEY); every
// party that writes or reads the form must share it.
#ifndef KOVSEC_OBFUSCATIONENGINE_H
#define KOVSEC_OBFUSCATIONENGINE_H

#include "KovUtil/MBasicString.h"

class ObfuscationEngine {
 public:
  ObfuscationEngine() {}
  ~ObfuscationEngine() {}

  // 0 with a new[] zero-terminated result (the caller delete[]s it) and its length; 1
  // for a negative length or a missing text, with both outputs untouched.
  int Obfuscate(const char* text, int length, char** result, int* resultLength);
  // 0 with a new[] zero-terminated clear text and its length plus one (the terminating
  // byte counted); 1, outputs untouched, when the input is not in the form or was made
  // with another key text.
  int DeObfuscate(const char* text, int length, char** result, int* resultLength);

  static const MBasicString& keyText();

 private:
  ObfuscationEngine(const ObfuscationEngine&) = delete;
  ObfuscationEngine& operator=(const ObfuscationEngine&) = delete;
};

#endif
