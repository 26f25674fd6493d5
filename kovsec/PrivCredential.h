// The library's credentials: a password text and a token text.
#ifndef KOVSEC_PRIVCREDENTIAL_H
#define KOVSEC_PRIVCREDENTIAL_H

#include "KovUtil/MBasicString.h"
#include "kovsec/kovSecCredential.h"

class PrivPassword : public kovSecPassword {
 public:
  explicit PrivPassword(const char* password);
  PrivPassword(const PrivPassword& other) : kovSecPassword(other), password(other.password) {}
  PrivPassword& operator=(const PrivPassword& other);

  int type() const override { return 0; }
  kovSecCredential* duplicate() const override { return new PrivPassword(*this); }
  // Equal when both are passwords with the same characters.
  bool operator==(const kovSecCredential& other) const override;
  bool operator!=(const kovSecCredential& other) const override { return !(*this == other); }
  void copy(const kovSecPassword* other) override;
  const char* getPassword() const override { return password.c_str(); }
  void setPassword(const char* text);

 private:
  MBasicString password;
};

class PrivToken : public kovSecToken {
 public:
  // The token is the bytes up to the first zero byte, and never beyond `length` bytes
  // when length is 0 or more.
  PrivToken(const void* data, int length);
  PrivToken(const PrivToken& other) : kovSecToken(other), token(other.token) {}
  PrivToken& operator=(const PrivToken& other);

  int type() const override { return 1; }
  kovSecCredential* duplicate() const override { return new PrivToken(*this); }
  // Equal when both are tokens with the same characters.
  bool operator==(const kovSecCredential& other) const override;
  bool operator!=(const kovSecCredential& other) const override { return !(*this == other); }
  void copy(const kovSecToken* other) override;
  const char* getToken(int* length) const override;
  void setToken(const void* data, int length);

 private:
  MBasicString token;
};

#endif
