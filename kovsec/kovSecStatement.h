// The security service's assertions about a principal, as the rest of the library sees
// them: a statement that knows its kind and its binary form.
#ifndef KOVSEC_KOVSECSTATEMENT_H
#define KOVSEC_KOVSECSTATEMENT_H

#include "kovsec/kovSecBaseObject.h"

enum kovSecStatementType { kovSecAuthenticationType = 0, kovSecAuthorizationType = 1 };
enum kovSecStatementIntegrity { kovSecSigned = 1, kovSecEncrypted = 2 };

class kovSecStatement : public kovSecBaseObject {
 public:
  virtual kovSecStatementType type() const = 0;
  virtual kovSecStatementIntegrity integrity() const = 0;
  // The number of bytes of the binary form.
  virtual unsigned int length() const = 0;
  // Writes the binary form into `buffer` and its length into `capacity`; 7 when the
  // capacity given is too small.
  virtual kovSecStatus toBuffer(void* buffer, unsigned int& capacity) const = 0;
};

// Says that a principal was authenticated.
class kovSecAuthenticationStatement : public kovSecStatement {
 public:
  virtual const char* getPrincipalName() const = 0;
};

#endif
