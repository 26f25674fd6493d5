// Stand-ins for the security objects that talk to the security service, for tests of
// what holds and hands them on.
#ifndef TESTS_SUPPORT_SECURITYDOUBLES_H
#define TESTS_SUPPORT_SECURITYDOUBLES_H

#include "kovsec/PrivContext.h"
#include "kovsec/PrivPrincipal.h"
#include "kovsec/kovSecStatement.h"

#include <string>

// An authentication statement that reports its destruction to a flag of the test.
class FakeStatement : public kovSecAuthenticationStatement {
 public:
  explicit FakeStatement(const char* principal, bool* destroyed = nullptr)
      : principal(principal), destroyed(destroyed) {}
  ~FakeStatement() override {
    if (destroyed != nullptr) *destroyed = true;
  }
  kovSecStatementType type() const override { return kovSecAuthenticationType; }
  kovSecStatementIntegrity integrity() const override { return kovSecSigned; }
  unsigned int length() const override { return 0; }
  kovSecStatus toBuffer(void*, unsigned int& capacity) const override {
    capacity = 0;
    return 0;
  }
  const char* getPrincipalName() const override { return principal.c_str(); }

 private:
  std::string principal;
  bool* destroyed;
};

// A principal whose service requests are not there: each answers 8.
class FakePrincipal : public PrivPrincipal {
 public:
  using PrivPrincipal::PrivPrincipal;
  using PrivPrincipal::authenticate;
  kovSecStatus authenticate(kovSecCallback*, const void*, unsigned int, void**, unsigned int*) override { return 8; }
  kovSecStatus authorize(const MList<kovSecResource*>&, kovSecCallback*, const void*, unsigned int, char*) override {
    return 8;
  }
  kovSecStatus validate(kovSecCallback*, const void*, unsigned int, void**, unsigned int*) override { return 8; }
  kovSecStatus validateHTTPSession(char* (*)[2], kovSecCallback*, void**, unsigned int*) override { return 8; }
};

// A context without a service: the proxy's factories answer null.
class FakeContext : public PrivContext {
 public:
  kovSecPrincipal* newkovSecPrincipal(const char*) override { return nullptr; }
  kovSecPrincipal* newkovSecPrincipal(const char*, kovSecAuthenticationStatement*) override { return nullptr; }
  kovSecPrincipal* newkovSecPrincipal(const char*, const char*, unsigned int) override { return nullptr; }
  kovSecResource* newkovSecResource(const char*, const char*) override { return nullptr; }
  kovSecStatement* newkovSecStatement(const void*, int) override { return nullptr; }
  kovSecStatus getManagement(kovSecCallback*, kovSecPrincipal*, char*) override { return 8; }
  void describeCapabilities(PrivCapabilities& capabilities) override { capabilities.clear(); }
};

// Reference count of any security object, left unchanged.
inline int countOf(kovSecBaseObject* object) {
  object->reference();
  return object->release();
}

#endif
