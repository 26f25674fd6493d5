// The data side of a context: hierarchy delimiters, the last error and the factories of
// plain objects. Reaching the security service is the proxy's part, which derives from it.
#ifndef KOVSEC_PRIVCONTEXT_H
#define KOVSEC_PRIVCONTEXT_H

#include "KovUtil/MBasicString.h"
#include "kovsec/kovSecContext.h"

typedef struct __kovqvMsg __kovqvMsg;

class PrivCapabilities {
 public:
  PrivCapabilities() : capabilities(0) {}
  void clear() { capabilities = 0; }

  unsigned int capabilities;
};

class PrivContext : public kovSecContext {
 public:
  PrivContext() {}

  // The statement whose binary form the bytes are, with one reference owned by the
  // caller; null when they are not one. Signed statements keep a reference to this
  // context, which checks them. A prefix longer than 15 characters is no statement.
  kovSecStatement* statementFromBuffer(const void* bytes, int length);

  kovSecPassword* newkovSecPassword(const char* password) override;
  kovSecToken* newkovSecToken(const void* data, int length) override;
  kovSecGroup* newkovSecGroup(const char* name) override;
  // The context never reads the delimiters itself.
  const char* getHierarchyDelimiters() const override { return delimiters.c_str(); }
  void setHierarchyDelimiters(const char* text) override { delimiters = text != nullptr ? text : ""; }

  virtual void describeCapabilities(PrivCapabilities& capabilities) = 0;
  // A context that does not talk to the service cannot verify: 8, nothing touched.
  virtual kovSecStatus verifySignature(const void* data, unsigned int length, __kovqvMsg** message,
                                       unsigned char& replayed);
  virtual kovSecStatus verifySignature(const void* data, unsigned int length, const unsigned char* expected,
                                       const unsigned char* computed, unsigned char* replayed);
  virtual void setLastError(const MBasicString& text) { lastError = text; }
  virtual void setLastError(const char* text) { lastError = text != nullptr ? text : ""; }
  virtual const MBasicString& getLastError() const { return lastError; }

 private:
  PrivContext(const PrivContext&) = delete;
  PrivContext& operator=(const PrivContext&) = delete;

  MBasicString delimiters;
  MBasicString lastError;
};

#endif
