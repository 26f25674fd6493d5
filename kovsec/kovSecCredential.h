// What a principal proves itself with: a password (type 0) or a token (type 1).
#ifndef KOVSEC_KOVSECCREDENTIAL_H
#define KOVSEC_KOVSECCREDENTIAL_H

#include "kovsec/kovSecBaseObject.h"

class kovSecCredential : public kovSecBaseObject {
 public:
  virtual int type() const = 0;
  // A new credential of the same class with one reference, owned by the caller.
  virtual kovSecCredential* duplicate() const = 0;
  // The base comparison looks at the kinds only.
  virtual bool operator==(const kovSecCredential& other) const { return type() == other.type(); }
  virtual bool operator!=(const kovSecCredential& other) const { return type() != other.type(); }
};

class kovSecPassword : public kovSecCredential {
 public:
  virtual void copy(const kovSecPassword* other) = 0;
  virtual const char* getPassword() const = 0;
};

class kovSecToken : public kovSecCredential {
 public:
  virtual void copy(const kovSecToken* other) = 0;
  // The token text; its length into *length when length is not null.
  virtual const char* getToken(int* length) const = 0;
};

#endif
