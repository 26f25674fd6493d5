// The security library's entry point: a context manufactures principals, credentials,
// resources, groups and statements, and hands out the management object.
#ifndef KOVSEC_KOVSECCONTEXT_H
#define KOVSEC_KOVSECCONTEXT_H

#include "kovsec/kovSecBaseObject.h"

class MReferencedTransport;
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

  // A local context, which only rebuilds statements from bytes; 0.
  static kovSecStatus create(kovSecContext*& context);
  // A context connected to the security service from the "security." settings (host,
  // port, daemon, service, network, Timeout, Subject); the callback (or none) as below.
  static kovSecStatus create(kovSecContext*& context, kovSecProperties* properties, kovSecCallback* callback);
  // A context connected over the transport, probing the service on `subject` with the
  // time-out in milliseconds. The callback's flags choose the mode (0x2 asynchronous:
  // 32 is returned and its onContextInit reports the probe). The context is handed out
  // with status 0 or 32 and left unchanged otherwise. With `ownsTransport` the context
  // takes the transport holder over, also when it is not made.
  static kovSecStatus create(kovSecContext*& context, MReferencedTransport* transport, kovSecCallback* callback,
                             int timeoutMs, const char* subject, unsigned char ownsTransport);
};

#endif
