// The data side of a principal: its name, its credential and the statement it earned.
// The requests that reach the security service belong to the proxy that derives from it.
//
// A statement never outlives the credential that earned it: adding or removing the
// credential drops the statement.
#ifndef KOVSEC_PRIVPRINCIPAL_H
#define KOVSEC_PRIVPRINCIPAL_H

#include "KovUtil/MBasicString.h"
#include "kovsec/kovSecPrincipal.h"

class kovSecAuthenticationStatement;

class PrivPrincipal : public kovSecPrincipal {
 public:
  explicit PrivPrincipal(const char* name);
  // Takes one reference to the statement (which may be null).
  PrivPrincipal(const char* name, kovSecAuthenticationStatement* statement);
  PrivPrincipal(const PrivPrincipal& other);
  PrivPrincipal& operator=(const PrivPrincipal& other);
  ~PrivPrincipal() override;

  const char* getName() const override { return name.c_str(); }
  // The name, and a shared reference to the other's credential and statement.
  void copy(const kovSecPrincipal* other) override;
  kovSecStatus authenticate(kovSecCallback* callback, const void* data, unsigned int length) override {
    return authenticate(callback, data, length, nullptr, nullptr);
  }
  // Replaces the credential held (one reference taken); 0.
  kovSecStatus addCredential(kovSecCredential* credential) override;
  bool hasAuthenticationStatement() const override { return statement != nullptr; }

  virtual void setName(const char* text);
  virtual kovSecStatus authenticate(kovSecCallback* callback, const void* data, unsigned int length, void** out,
                                    unsigned int* outLength) = 0;
  // Only the credential held; any other argument is ignored.
  virtual void removeCredential(kovSecCredential* credential);
  virtual void removeAllCredentials() { removeCredential(credential); }
  // The credential with one new reference, which the caller releases; null when none.
  virtual kovSecCredential* getCredential() const;
  // Borrowed: the principal keeps it.
  virtual kovSecAuthenticationStatement* getAuthenticationStatement() const { return statement; }
  virtual void clearAuthenticationStatement(kovSecCredential* unused);

 private:
  MBasicString name;
  kovSecCredential* credential;                // one reference held, or null
  kovSecAuthenticationStatement* statement;    // one reference held, or null
};

#endif
