// The request manager of repository servers reached over HTTPS; so far the encrypted
// password form it defines: "#!" followed by the Base64 text of an 8-byte initialisation
// vector and the Triple-DES-CBC encryption (PKCS #5 padding) of the password as 16-bit
// little-endian characters. Every party that writes or reads the form (this library, the
// configuration readers and the repository server) shares the key, a setting of the
// deployment: KOV_PASSWORD_ENCRYPTION_KEY, 48 hexadecimal digits for its 24 bytes.
#ifndef REPO_HTTPSREQUESTMANAGER_H
#define REPO_HTTPSREQUESTMANAGER_H

#include "KovUtil/MBasicString.h"

class HttpsRequestManager {
 public:
  // The password (taken as Latin-1) in the encrypted form, under a fresh vector each
  // time. Raises OperationFailedException when the key setting is not 48 hexadecimal
  // digits or the cipher fails.
  static MBasicString encrypt(const MBasicString& password);
  // True with the password when `text` is the encrypted form made with this key. False,
  // leaving `password` as it was, when it is not: no "#!", a body that is not Base64 or
  // not whole blocks, a key that does not fit (the padding or the characters come out
  // wrong), or a character beyond Latin-1. A caller can then keep the stored text as it
  // is.
  static bool decrypt(const MBasicString& text, MBasicString& password);

  static const char* const ENCRYPTED_PREFIX;  // "#!"
  static const int ENCRYPTION_BLOCK_SIZE = 8;
  // The key setting as given (hexadecimal text).
  static const MBasicString ENCRYPTION_KEY;
};

#endif
