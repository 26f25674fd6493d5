// The security service's assertions about a principal, as the rest of the library sees
// them. An authentication statement says that the principal was authenticated, an
// authorization statement that it may apply an operation to a resource. A signed
// statement carries data the client reads and checks; an encrypted one carries data only
// the service reads, and the client hands it back exactly as it came.
//
// Every statement crosses the wire in one binary form (big-endian numbers):
//   prefix (1 to 15 characters), 0, type (0 or 1), integrity | 0x10 (0x11 signed,
//   0x12 encrypted), time stamp (4 bytes, written twice), expiration (the same),
//   data, 16-byte checksum of the data.
// "TS1.0" data are one bus message; "TS WQE 4.0" data are items; other prefixes are
// carried through unchanged.
#ifndef KOVSEC_KOVSECSTATEMENT_H
#define KOVSEC_KOVSECSTATEMENT_H

#include "KovUtil/MDateTimeStruct.h"
#include "kovsec/kovSecBaseObject.h"

class kovSecProperties;
class kovSecResource;

enum kovSecStatementType { kovSecAuthenticationType = 0, kovSecAuthorizationType = 1 };
enum kovSecStatementIntegrity { kovSecSigned = 1, kovSecEncrypted = 2 };

class kovSecStatement : public kovSecBaseObject {
 public:
  virtual kovSecStatementType type() const = 0;
  virtual kovSecStatementIntegrity integrity() const = 0;
  // The number of bytes of the binary form.
  virtual unsigned int length() const = 0;
  // Writes the binary form into `buffer` and its length into `capacity`; 7, with nothing
  // written and the capacity unchanged, when the capacity given is too small.
  virtual kovSecStatus toBuffer(void* buffer, unsigned int& capacity) const = 0;
};

// Says that a principal was authenticated.
class kovSecAuthenticationStatement : public kovSecStatement {
 public:
  // Null when the statement names no principal (an encrypted one, or a signed one whose
  // check failed).
  virtual const char* getPrincipalName() const = 0;
};

// Says that a principal may apply an operation to a resource.
class kovSecAuthorizationStatement : public kovSecStatement {
 public:
  virtual const char* getPrincipalName() const = 0;
  // The resource with one added reference, which the caller releases; or null.
  virtual kovSecResource* getResource() const = 0;
};

// What a signed statement adds. Not an object of its own: the statements that are signed
// derive from it besides their kind, and are released through their kind.
class kovSecSignedStatement {
 public:
  // 0 when the statement is intact, 1 when its check failed, 8 when it has no context
  // that can check it.
  virtual kovSecStatus verify() = 0;
  // Times are the service's 32-bit values, held in the microseconds part; this library
  // never compares them with the clock.
  virtual const MDateTimeStruct& getExpiration() const = 0;
  virtual const MDateTimeStruct& getTimeStamp() const = 0;
  // The property set with one added reference, which the caller releases; or null.
  virtual kovSecProperties* getProperties() const = 0;
  // Borrowed bytes (null and 0 when there are none); returns the length.
  virtual unsigned int getExtraInfo(const void*& bytes, unsigned int& length) const = 0;
  virtual unsigned char getReplayed() const = 0;

 protected:
  ~kovSecSignedStatement() {}
};

// Marks the statements whose data only the service reads.
class kovSecEncryptedStatement {
 protected:
  ~kovSecEncryptedStatement() {}
};

class kovSecSignedAuthenticationStatement : public kovSecAuthenticationStatement, public kovSecSignedStatement {};
class kovSecSignedAuthorizationStatement : public kovSecAuthorizationStatement, public kovSecSignedStatement {};
class kovSecEncryptedAuthenticationStatement : public kovSecAuthenticationStatement,
                                               public kovSecEncryptedStatement {};
class kovSecEncryptedAuthorizationStatement : public kovSecAuthorizationStatement, public kovSecEncryptedStatement {};

#endif
