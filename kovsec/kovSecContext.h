// The security library's entry point: a context manufactures principals, credentials,
// resources, groups and statements, and hands out the management object.
#ifndef KOVSEC_KOVSECCONTEXT_H
#define KOVSEC_KOVSECCONTEXT_H

#include "kovsec/kovSecBaseObject.h"

class kovSecAuthenticationStatement;
class kovSecCallback;
class kovSecGroup;
class kovSecPassword;
class kovSecPrincipal;
class kovSecProperties;
class kovSecResource;
class kovSecStatement;
class kovSecToken;

// Every factory gives a new object with one reference, owned by the caller.
class kovSecContext : public kovSecBaseObject {
 public:
  virtual kovSecPrincipal* newkovSecPrincipal(const char* name) = 0;
  virtual kovSecPrincipal* newkovSecPrincipal(const char* name, kovSecAuthenticationStatement* statement) = 0;
  virtual kovSecPrincipal* newkovSecPrincipal(const char* name, const char* data, unsigned int length) = 0;
  virtual kovSecPassword* newkovSecPassword(const char* password) = 0;
  virtual kovSecToken* newkovSecToken(const void* data, int length) = 0;
  virtual kovSecResource* newkovSecResource(const char* object, const char* operation) = 0;
  virtual kovSecGroup* newkovSecGroup(const char* name) = 0;
  virtual kovSecStatement* newkovSecStatement(const void* buffer, int length) = 0;
  virtual const char* getHierarchyDelimiters() const = 0;
  virtual void setHierarchyDelimiters(const char* delimiters) = 0;
  virtual kovSecStatus getManagement(kovSecCallback* callback, kovSecPrincipal* principal, char* instance) = 0;

  // An empty property set; needs no context.
  static kovSecProperties* newkovSecProperties();
};

#endif
