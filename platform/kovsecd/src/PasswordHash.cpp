/*
 * Makes, reads and checks stored passwords in three forms: PBKDF2 with SHA-256, a salted SHA-256
 * digest, and clear text. make writes a text that parse turns back into a PasswordHash, and
 * matches repeats the calculation with the stored salt and iterations and compares the bytes. The
 * legacy forms come from their own factory functions but go through the same matches. The last two
 * functions serve the command line, hashing a password from standard input and wording a warning
 * about old entries.
 */
#include "PasswordHash.h"

#include <termios.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {

const char kPrefix[] = "pbkdf2-sha256:";
const size_t kHashSize = 32;

// Fills out with kHashSize bytes; its size is also the key length asked of OpenSSL. The iteration
// count is cast to int, which is why parse refuses counts above INT_MAX.
bool derive(const std::string& password, const std::vector<unsigned char>& salt, unsigned iterations,
            std::vector<unsigned char>& out) {
  out.assign(kHashSize, 0);
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                           static_cast<int>(out.size()), out.data()) == 1;
}

// CRYPTO_memcmp takes the same time wherever the bytes differ but needs equal lengths, so those
// are compared first. Two empty inputs count as different: a PasswordHash without hash bytes
// matches no password, not even an empty one.
bool sameBytes(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

// The salt goes in before the password; the other order would give other digests, and stored
// hashes would stop matching. On failure out keeps its old content. The context is freed either
// way, as EVP_MD_CTX_free accepts null.
bool saltedSha256(const std::vector<unsigned char>& salt, const std::string& password, std::vector<unsigned char>& out) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  const bool ok = context != nullptr && EVP_DigestInit_ex(context, EVP_sha256(), nullptr) == 1 &&
                  EVP_DigestUpdate(context, salt.data(), salt.size()) == 1 &&
                  EVP_DigestUpdate(context, password.data(), password.size()) == 1 &&
                  EVP_DigestFinal_ex(context, digest, &length) == 1;
  EVP_MD_CTX_free(context);
  if (ok) out.assign(digest, digest + length);
  return ok;
}

std::string hexText(const std::vector<unsigned char>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// Takes both letter cases and needs an even, non-zero number of digits. After a bad digit out
// holds the bytes read before it, so use it only when the result is true.
bool fromHexText(const std::string& text, std::vector<unsigned char>& out) {
  if (text.empty() || text.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned int byte = 0;
    for (size_t j = i; j < i + 2; ++j) {
      const char c = text[j];
      unsigned int digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<unsigned int>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<unsigned int>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<unsigned int>(c - 'A' + 10);
      } else {
        return false;
      }
      // For "4F" the first turn gives 4 and the second 4 * 16 + 15 = 79.
      byte = byte * 16 + digit;
    }
    out.push_back(static_cast<unsigned char>(byte));
  }
  return true;
}

std::string PasswordHash::make(const std::string& password, unsigned iterations) {
  std::vector<unsigned char> salt(kSaltSize), hash;
  // Too few iterations, no random salt or a failed derivation all end in an empty string, which
  // the caller must test for.
  if (iterations < kMinimumIterations || RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1 ||
      !derive(password, salt, iterations, hash)) {
    return std::string();
  }
  return kPrefix + std::to_string(iterations) + ":" + hexText(salt) + ":" + hexText(hash);
}

bool PasswordHash::parse(const std::string& text, PasswordHash& out, std::string& error) {
  const size_t prefix = sizeof kPrefix - 1;
  if (text.compare(0, prefix, kPrefix) != 0) {
    error = "a password hash begins with \"pbkdf2-sha256:\"";
    return false;
  }
  const size_t second = text.find(':', prefix);
  const size_t third = second == std::string::npos ? second : text.find(':', second + 1);
  if (third == std::string::npos) {
    error = "a password hash is pbkdf2-sha256:ITERATIONS:SALT:HASH";
    return false;
  }
  const std::string count = text.substr(prefix, second - prefix);
  char* end = nullptr;
  errno = 0;
  // strtoul would accept a leading minus sign and wrap the number, so a count that begins with one
  // is not passed to it.
  const unsigned long iterations = count.empty() || count[0] == '-' ? 0 : std::strtoul(count.c_str(), &end, 10);
  // errno catches a number too large for unsigned long, and *end catches trailing characters, as
  // in "1000x".
  if (count.empty() || errno != 0 || end == nullptr || *end != '\0' || iterations < kMinimumIterations ||
      iterations > INT_MAX) {
    error = "a password hash takes at least " + std::to_string(kMinimumIterations) + " iterations";
    return false;
  }
  PasswordHash made;
  // A further colon would land in the hash part and fail there as a hex digit. The salt may be
  // longer than kSaltSize, but the hash must be exactly kHashSize bytes.
  if (!fromHexText(text.substr(second + 1, third - second - 1), made.salt) || made.salt.size() < kSaltSize ||
      !fromHexText(text.substr(third + 1), made.hash) || made.hash.size() != kHashSize) {
    error = "a password hash holds a salt of at least 16 and a hash of 32 hex bytes";
    return false;
  }
  made.kind = PBKDF2;
  made.iterations = static_cast<unsigned>(iterations);
  // out changes only here, once every part has passed.
  out = made;
  return true;
}

PasswordHash PasswordHash::legacySha256(std::vector<unsigned char> salt, std::vector<unsigned char> hash) {
  PasswordHash made;
  made.kind = LEGACY_SHA256;
  made.salt = std::move(salt);
  made.hash = std::move(hash);
  return made;
}

PasswordHash PasswordHash::legacyClear(const std::string& password) {
  PasswordHash made;
  made.kind = LEGACY_CLEAR;
  made.hash.assign(password.begin(), password.end());
  return made;
}

bool PasswordHash::matches(const std::string& password) const {
  std::vector<unsigned char> computed;
  switch (kind) {
    case PBKDF2:
      return derive(password, salt, iterations, computed) && sameBytes(computed, hash);
    case LEGACY_SHA256:
      return saltedSha256(salt, password, computed) && sameBytes(computed, hash);
    case LEGACY_CLEAR:
      return sameBytes(std::vector<unsigned char>(password.begin(), password.end()), hash);
    default:
      return false;
  }
}

int PasswordHash::printHashOfStandardInput(const char* program) {
  // Typed at a terminal, the password is not shown.
  termios saved{};
  const bool terminal = isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    std::fputs("password: ", stderr);
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string password;
  const bool read = static_cast<bool>(std::getline(std::cin, password));
  // Restored before either early return below, or the terminal would stay without echo after the
  // program ends.
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
  }
  if (!read || password.empty()) {
    std::fprintf(stderr, "%s: no password on standard input\n", program);
    return 1;
  }
  const std::string hash = make(password);
  // Wiped whether or not hashing worked. The check for an empty password above makes &password[0]
  // point at a real character.
  OPENSSL_cleanse(&password[0], password.size());
  if (hash.empty()) {
    std::fprintf(stderr, "%s: the password could not be hashed\n", program);
    return 1;
  }
  std::printf("%s\n", hash.c_str());
  return 0;
}

std::string legacyPasswordWarning(const std::string& program, const std::string& path,
                                  const std::vector<size_t>& lines) {
  if (lines.empty()) return std::string();
  std::string numbers;
  for (size_t line : lines) numbers += (numbers.empty() ? "" : ", ") + std::to_string(line);
  return program + ": warning: " + path + " keeps passwords in an old, weak form (line" +
         (lines.size() > 1 ? "s " : " ") + numbers + "); replace the password or hash of each with the output of \"" +
         program + " --hash-password\"\n";
}
