/*
 * Keeps the text of a password or token in a string member, with null input stored as empty text.
 * Comparing and copying read the other credential through the kovSecPassword or kovSecToken
 * interface, so they also accept other implementations of it.
 */
#include "kovsec/PrivCredential.h"

#include <cstring>
#include <string>

PrivPassword::PrivPassword(const char* text) : password(text != nullptr ? text : "") {}

PrivPassword& PrivPassword::operator=(const PrivPassword& other) {
  password = other.password;
  return *this;
}

// Values are compared by their characters: two credentials made apart from the same
// text are the same credential.
bool PrivPassword::operator==(const kovSecCredential& other) const {
  // The base comparison must agree first; the cast then turns away other kinds of credential, so
  // that strcmp sees two passwords.
  if (!kovSecCredential::operator==(other)) return false;
  const kovSecPassword* password = dynamic_cast<const kovSecPassword*>(&other);
  return password != nullptr && std::strcmp(getPassword(), password->getPassword()) == 0;
}

void PrivPassword::copy(const kovSecPassword* other) {
  if (other != nullptr && other != this) setPassword(other->getPassword());
}

void PrivPassword::setPassword(const char* text) { password = text != nullptr ? text : ""; }

PrivToken::PrivToken(const void* data, int length) { setToken(data, length); }

PrivToken& PrivToken::operator=(const PrivToken& other) {
  token = other.token;
  return *this;
}

bool PrivToken::operator==(const kovSecCredential& other) const {
  if (!kovSecCredential::operator==(other)) return false;
  const kovSecToken* token = dynamic_cast<const kovSecToken*>(&other);
  return token != nullptr && std::strcmp(getToken(nullptr), token->getToken(nullptr)) == 0;
}

void PrivToken::copy(const kovSecToken* other) {
  if (other != nullptr && other != this) token = other->getToken(nullptr);
}

const char* PrivToken::getToken(int* length) const {
  if (length != nullptr) *length = static_cast<int>(token.length());
  return token.c_str();
}

// A negative length means that the data ends with a zero byte. A positive one limits the search,
// so the buffer needs no terminator: "abcd" with length 3 stores "abc".
void PrivToken::setToken(const void* data, int length) {
  if (data == nullptr || length == 0) {
    token = "";
    return;
  }
  const char* bytes = static_cast<const char*>(data);
  const size_t count = length > 0 ? strnlen(bytes, static_cast<size_t>(length)) : std::strlen(bytes);
  // The temporary string supplies the terminator that the caller's bytes may lack.
  token = std::string(bytes, count).c_str();
}
