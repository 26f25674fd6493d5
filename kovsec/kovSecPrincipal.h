// A user of the security service, with at most one credential and the authentication
// statement that credential earned.
#ifndef KOVSEC_KOVSECPRINCIPAL_H
#define KOVSEC_KOVSECPRINCIPAL_H

#include "KovUtil/MList.h"
#include "kovsec/kovSecBaseObject.h"

class kovSecCallback;
class kovSecCredential;
class kovSecResource;

class kovSecPrincipal : public kovSecBaseObject {
 public:
  virtual const char* getName() const = 0;
  virtual void copy(const kovSecPrincipal* other) = 0;
  virtual kovSecStatus authenticate(kovSecCallback* callback, const void* data, unsigned int length) = 0;
  // kovSecComm::generateRequest refuses an empty list or a null entry with 7 and sends the first
  // resource's operation only, so group resources by operation.
  virtual kovSecStatus authorize(const MList<kovSecResource*>& resources, kovSecCallback* callback, const void* data,
                                 unsigned int length, char* objectPrefix) = 0;
  virtual kovSecStatus validate(kovSecCallback* callback, const void* data, unsigned int length, void** out,
                                unsigned int* outLength) = 0;
  // `pairs` points to rows of two texts, so pairs[1][0] is the first text of the second row. No
  // row count is passed.
  virtual kovSecStatus validateHTTPSession(char* (*pairs)[2], kovSecCallback* callback, void** out,
                                           unsigned int* outLength) = 0;
  virtual kovSecStatus addCredential(kovSecCredential* credential) = 0;
  // A statement changes what requests carry: kovSecComm sends it in place of the password.
  virtual bool hasAuthenticationStatement() const = 0;
};

#endif
