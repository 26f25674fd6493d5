// Test doubles for the parts of the security library that talk to the service: a context
// that checks statements and makes plain objects, and a management object whose requests
// are not there.
#ifndef TESTS_KOVSEC_KOVSECDOUBLES_H
#define TESTS_KOVSEC_KOVSECDOUBLES_H

#include "kovsec/PrivVerifyingContext.h"
#include "kovsec/kovSecManagement.h"
#include "kovsec/kovSecResource.h"
#include "support/SecurityDoubles.h"

// The checking context with the factories a statement or a reply decoder calls.
class TestContext : public PrivVerifyingContext {
 public:
  // A new object on each call, which the caller has to release.
  kovSecPrincipal* newkovSecPrincipal(const char* name) override { return new FakePrincipal(name); }
  kovSecPrincipal* newkovSecPrincipal(const char* name, kovSecAuthenticationStatement* statement) override {
    return new FakePrincipal(name, statement);
  }
  // This form makes no principal and answers null, so code that asks for one has to cope with
  // that.
  kovSecPrincipal* newkovSecPrincipal(const char*, const char*, unsigned int) override { return nullptr; }
  // Resources are the library's own PrivResource, so code under test sees real object and
  // operation names.
  kovSecResource* newkovSecResource(const char* object, const char* operation) override {
    return new PrivResource(object, operation);
  }
  // The bytes go through statementFromBuffer, so a statement is really decoded here instead of
  // being replaced by a fake.
  kovSecStatement* newkovSecStatement(const void* bytes, int length) override {
    return statementFromBuffer(bytes, length);
  }
  // Answers 8 without touching the callback, the same status the proxy gives for a request it does
  // not support.
  kovSecStatus getManagement(kovSecCallback*, kovSecPrincipal*, char*) override { return 8; }
  // Clears what the caller passed in, so no earlier capability bits survive.
  void describeCapabilities(PrivCapabilities& capabilities) override { capabilities.clear(); }
};

// Each request here returns 8 at once: nothing is sent, the callback is not filled and no hook
// runs. Code that waits for a hook after such a call would wait for ever. The constructors are
// inherited, so a test builds it with the arguments PrivManagement takes.
class FakeManagement : public PrivManagement {
 public:
  using PrivManagement::PrivManagement;
  kovSecStatus initSecurityPolicyInstance(const char*, const char*, int) override { return 8; }
  kovSecStatus deleteSecurityPolicyInstance(const char*) override { return 8; }
  kovSecStatus renameSecurityPolicyInstance(const char*, const char*) override { return 8; }
  kovSecStatus setACL(char*, kovSecResource*, kovSecACL*, kovSecCallback*) override { return 8; }
  kovSecStatus setACLFromParent(char*, kovSecResource*, kovSecCallback*) override { return 8; }
  kovSecStatus getACL(char*, kovSecResource*, unsigned char, kovSecCallback*) override { return 8; }
  kovSecStatus deleteResource(char*, const char*, unsigned char, kovSecCallback*) override { return 8; }
  kovSecStatus renameResource(char*, const char*, const char*, unsigned char, kovSecCallback*) override { return 8; }
  kovSecStatus getAllResources(char*, kovSecCallback*) override { return 8; }
  kovSecStatus getAllUsers(char*, kovSecCallback*) override { return 8; }
  kovSecStatus getAllUserDirs(char*, kovSecCallback*) override { return 8; }
  kovSecStatus getHTTPSessionVars(kovSecCallback*) override { return 8; }
};

#endif
