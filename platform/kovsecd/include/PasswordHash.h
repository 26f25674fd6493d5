// A password as the servers' users files keep it. The form written is
//
//   pbkdf2-sha256:ITERATIONS:SALT:HASH
//
// PBKDF2-HMAC-SHA256 over a 16-byte random salt, SALT and HASH (32 bytes) in hexadecimal,
// ITERATIONS at least kMinimumIterations. Older files hold weaker forms: one SHA-256 over
// a short salt and the password, or the password itself; they are still read, so that a
// deployment keeps signing in while it rewrites them, but every one read is reported.
#ifndef KOVSECD_PASSWORDHASH_H
#define KOVSECD_PASSWORDHASH_H

#include <string>
#include <vector>

class PasswordHash {
 public:
  static const unsigned kIterations = 210000;         // what make() uses
  static const unsigned kMinimumIterations = 100000;  // what a file may state at least
  static const size_t kSaltSize = 16;

  enum Form { NONE, PBKDF2, LEGACY_SHA256, LEGACY_CLEAR };

  // A new hash of the password, with a fresh random salt; empty when OpenSSL fails.
  static std::string make(const std::string& password, unsigned iterations = kIterations);
  // The "pbkdf2-sha256:" form; false with the reason for anything else.
  static bool parse(const std::string& text, PasswordHash& out, std::string& error);
  // The old forms: SHA-256 of the salt bytes and the password, and a password in clear.
  static PasswordHash legacySha256(std::vector<unsigned char> salt, std::vector<unsigned char> hash);
  static PasswordHash legacyClear(const std::string& password);

  Form form() const { return kind; }
  bool isLegacy() const { return kind == LEGACY_SHA256 || kind == LEGACY_CLEAR; }
  // The password is the one hashed (compared in constant time).
  bool matches(const std::string& password) const;

  // Reads one line from `in` (a terminal or a pipe) and prints its hash, for
  // --hash-password; the exit status.
  static int printHashOfStandardInput(const char* program);

 private:
  Form kind = NONE;
  unsigned iterations = 0;
  std::vector<unsigned char> salt;
  std::vector<unsigned char> hash;  // for LEGACY_CLEAR, the password's bytes
};

// One SHA-256 round over the salt and the password: the old form of users files.
bool saltedSha256(const std::vector<unsigned char>& salt, const std::string& password, std::vector<unsigned char>& out);

// Hex text of the bytes, lower case.
std::string hexText(const std::vector<unsigned char>& bytes);
// false for text that is not an even number of hex digits.
bool fromHexText(const std::string& text, std::vector<unsigned char>& out);

// The warning a program prints at start for a file with passwords in an old form; empty
// when there are none.
std::string legacyPasswordWarning(const std::string& program, const std::string& path,
                                  const std::vector<size_t>& lines);

#endif
