/*
 * Manages a principal's name and its counted references to one credential and one statement.
 * Changes of the credential drop the statement through clearAuthenticationStatement, which the
 * destructor uses too.
 */
#include "kovsec/PrivPrincipal.h"

#include "kovsec/kovSecCredential.h"
#include "kovsec/kovSecStatement.h"

PrivPrincipal::PrivPrincipal(const char* text) : name(text != nullptr ? text : ""), credential(nullptr), statement(nullptr) {}

PrivPrincipal::PrivPrincipal(const char* text, kovSecAuthenticationStatement* held)
    : name(text != nullptr ? text : ""), credential(nullptr), statement(held) {
  kovSecBaseObject::reference(statement);
}

// Both pointers start as null because copy releases what was held before, and a new object holds
// nothing yet.
PrivPrincipal::PrivPrincipal(const PrivPrincipal& other)
    : kovSecPrincipal(other), credential(nullptr), statement(nullptr) {
  copy(&other);
}

PrivPrincipal& PrivPrincipal::operator=(const PrivPrincipal& other) {
  copy(&other);
  return *this;
}

PrivPrincipal::~PrivPrincipal() {
  removeCredential(credential);
  // Still needed after removeCredential, which returns early without a credential: a principal
  // built from a statement alone holds just that.
  clearAuthenticationStatement(nullptr);
}

void PrivPrincipal::copy(const kovSecPrincipal* other) {
  if (other == nullptr || other == this) return;
  name = other->getName();
  const PrivPrincipal* source = dynamic_cast<const PrivPrincipal*>(other);
  // A source of another class passes on its name only; the credential and statement held here
  // stay.
  if (source == nullptr) return;
  // Each new reference is taken before the old one is given up, so that sharing an
  // object with the source never frees it in between.
  kovSecBaseObject::reference(source->credential);
  kovSecBaseObject::release(credential);
  credential = source->credential;
  kovSecBaseObject::reference(source->statement);
  kovSecBaseObject::release(statement);
  statement = source->statement;
}

kovSecStatus PrivPrincipal::addCredential(kovSecCredential* newCredential) {
  clearAuthenticationStatement(nullptr);
  // Referencing first keeps the object alive when the credential already held is added again.
  kovSecBaseObject::reference(newCredential);
  kovSecBaseObject::release(credential);
  credential = newCredential;
  return 0;
}

void PrivPrincipal::setName(const char* text) { name = text != nullptr ? text : ""; }

void PrivPrincipal::removeCredential(kovSecCredential* held) {
  // Without the null test, null would match an empty member and reach the release below.
  if (held == nullptr || held != credential) return;
  clearAuthenticationStatement(nullptr);
  credential = nullptr;
  held->release();
}

kovSecCredential* PrivPrincipal::getCredential() const {
  kovSecBaseObject::reference(credential);
  return credential;
}

void PrivPrincipal::clearAuthenticationStatement(kovSecCredential*) {
  kovSecAuthenticationStatement* held = statement;
  // The member is emptied before the release, so it never points to a freed statement.
  statement = nullptr;
  kovSecBaseObject::release(held);
}

