/*
 * Adds HTTPS to HttpRequestManager and converts passwords to and from an encrypted text form. The
 * constructors set the verification depth, count the instance and, in the longest form, load
 * certificates into the process-wide store of HttpsTrust; sending is left to the base class. The
 * encrypted form is a prefix followed by the Base64 of a random initialisation vector and the
 * triple-DES text of the password in 16-bit characters. encrypt throws when it cannot do its work,
 * while decrypt returns false.
 */
#include "repo/HttpsRequestManager.h"

#include "KovUtil/MTextConvert.h"
#include "KovUtil/MUConverter.h"
#include "kovsec/kovSecSetting.h"
#include "repo/remote/HttpsTrust.h"
#include "repo/RepoException.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The form carries the 16-bit characters little-endian, the order MUConverter gives on
// the hosts the library is built for.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the encrypted password form needs a little-endian host");

const char* const HttpsRequestManager::ENCRYPTED_PREFIX = "#!";
const int HttpsRequestManager::ENCRYPTION_BLOCK_SIZE;
const int HttpsRequestManager::HOST_PORT_VERIFY_DEPTH;
const int HttpsRequestManager::URL_VERIFY_DEPTH;
// Set during static initialisation and constant from then on. Static initialisers in other source
// files must not call encrypt or decrypt, as the key may not be there yet.
const MBasicString HttpsRequestManager::ENCRYPTION_KEY =
    kovSecSetting::read("KOV_PASSWORD_ENCRYPTION_KEY", kovSecSetting::kBuiltInPasswordEncryptionKey);

namespace {

// Triple DES takes three keys of 8 bytes, written in the setting as 48 hexadecimal digits.
const int kKeyBytes = 24;
const char kCodePage[] = "ISO-8859-1";

// Plain texts and keys are cleared before their memory is given back.
class SecretBytes {
 public:
  // The size is fixed from the start: a vector that grew would leave an uncleared copy in its old
  // block.
  explicit SecretBytes(size_t size) : bytes(size) {}
  ~SecretBytes() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
  unsigned char* data() { return bytes.data(); }
  char* chars() { return reinterpret_cast<char*>(bytes.data()); }
  size_t size() const { return bytes.size(); }

 private:
  std::vector<unsigned char> bytes;
};

using MTextConvert::hexValue;

// Two digits make a byte, the high one first: "41" gives 4 * 16 + 1 = 65. After a false return the
// key may be partly filled and must not be used.
bool parseKey(SecretBytes& key) {
  const MBasicString& text = HttpsRequestManager::ENCRYPTION_KEY;
  if (text.length() != 2 * kKeyBytes) return false;
  for (int i = 0; i < kKeyBytes; ++i) {
    const int high = hexValue(text[2 * i]);
    const int low = hexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    key.data()[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return true;
}

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
typedef std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> CipherContext;

[[noreturn]] void fail(const char* what) { throw OperationFailedException(MBasicString("Password encryption: ") + what); }

}  // namespace

MBasicString HttpsRequestManager::encrypt(const MBasicString& password) {
  SecretBytes key(kKeyBytes);
  if (!parseKey(key)) fail("the setting KOV_PASSWORD_ENCRYPTION_KEY must hold 48 hexadecimal digits");

  // Two bytes for a character, and two to spare.
  SecretBytes wide(2 * static_cast<size_t>(password.length()) + 2);
  int wideLength = 0;
  const char* source = password.c_str();
  if (MUConverter::convert_toUnicode(kCodePage, source, source + password.length(), wide.chars(),
                                     wide.chars() + wide.size(), &wideLength) > 0) {
    fail("the password cannot be widened to 16-bit characters");
  }

  // Laid out as vector, then cipher text. Padding adds between one byte and a full block, so one
  // block beyond the widened length is enough.
  std::vector<unsigned char> joined(ENCRYPTION_BLOCK_SIZE + static_cast<size_t>(wideLength) + ENCRYPTION_BLOCK_SIZE);
  // A fresh vector makes the same password come out differently at each call. It travels in front
  // of the cipher text because decrypt needs it.
  if (RAND_bytes(joined.data(), ENCRYPTION_BLOCK_SIZE) != 1) fail("no random initialisation vector");
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int written = 0;
  int last = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_des_ede3_cbc(), nullptr, key.data(), joined.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), joined.data() + ENCRYPTION_BLOCK_SIZE, &written, wide.data(), wideLength) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), joined.data() + ENCRYPTION_BLOCK_SIZE + written, &last) != 1) {
    fail("the cipher failed");
  }
  const size_t total = ENCRYPTION_BLOCK_SIZE + static_cast<size_t>(written + last);

  // Base64 turns 3 bytes into 4 characters, and EVP_EncodeBlock adds a zero byte. A password of 3
  // characters widens to 6 bytes and is padded to 8; with the vector that is 16 bytes, hence 4 * 6
  // = 24 characters after the prefix.
  std::vector<unsigned char> text(4 * ((total + 2) / 3) + 1);
  const int textLength = EVP_EncodeBlock(text.data(), joined.data(), static_cast<int>(total));
  return MBasicString(ENCRYPTED_PREFIX) + MBasicString(reinterpret_cast<const char*>(text.data()), 0,
                                                       static_cast<unsigned int>(textLength));
}

// password is assigned at the very end, so a false return leaves the caller's value as it was.
bool HttpsRequestManager::decrypt(const MBasicString& text, MBasicString& password) {
  if (text.length() < 2 || text[0] != ENCRYPTED_PREFIX[0] || text[1] != ENCRYPTED_PREFIX[1]) return false;
  const unsigned char* body = reinterpret_cast<const unsigned char*>(text.c_str()) + 2;
  const int bodyLength = static_cast<int>(text.length()) - 2;
  // Base64 without line breaks comes in groups of four; an empty body has no vector to read.
  if (bodyLength == 0 || bodyLength % 4 != 0) return false;

  std::vector<unsigned char> joined(static_cast<size_t>(bodyLength) / 4 * 3);
  // For 24 characters ending in "==" this gives 18, and the loop below takes off 2, leaving the 16
  // bytes that were encoded.
  int decoded = EVP_DecodeBlock(joined.data(), body, bodyLength);
  if (decoded < 0) return false;
  // EVP_DecodeBlock counts the bytes that "=" stands for.
  for (int i = bodyLength - 1; i >= bodyLength - 2 && body[i] == '='; --i) --decoded;
  // The least that encrypt produces is the vector and one block, since even an empty password is
  // padded to a full one.
  if (decoded < 2 * ENCRYPTION_BLOCK_SIZE || decoded % ENCRYPTION_BLOCK_SIZE != 0) return false;

  SecretBytes key(kKeyBytes);
  if (!parseKey(key)) return false;
  // EVP_DecryptUpdate may need room for its input and one block more. The input is one block
  // shorter than decoded, so this size covers it.
  SecretBytes wide(static_cast<size_t>(decoded));
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int written = 0;
  int last = 0;
  // The final step checks the padding, which is where a wrong key is usually noticed.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_des_ede3_cbc(), nullptr, key.data(), joined.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), wide.data(), &written, joined.data() + ENCRYPTION_BLOCK_SIZE,
                        decoded - ENCRYPTION_BLOCK_SIZE) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), wide.data() + written, &last) != 1) {
    return false;
  }
  const int wideLength = written + last;
  // Whole 16-bit characters, each within Latin-1: anything else is a key that only
  // happened to leave valid padding, or a character the 8-bit password cannot hold.
  if (wideLength % 2 != 0) return false;
  // Little-endian puts the high byte at the odd index: "A" is 41 00, and a high byte other than
  // zero lies outside Latin-1.
  for (int i = 1; i < wideLength; i += 2) {
    if (wide.data()[i] != 0) return false;
  }
  SecretBytes narrow(static_cast<size_t>(wideLength / 2) + 2);
  int narrowLength = 0;
  if (MUConverter::convert_fromUnicode(kCodePage, wide.chars(), wide.chars() + wideLength, narrow.chars(),
                                       narrow.chars() + narrow.size(), &narrowLength) > 0) {
    return false;
  }
  password = MBasicString(narrow.chars(), 0, static_cast<unsigned int>(narrowLength));
  return true;
}

namespace {

// Never held together with the client set-up's lock of HttpRequestManager.
std::mutex g_httpsLock;
int g_httpsInitCount = 0;  // guarded by g_httpsLock

}  // namespace

HttpsRequestManager::HttpsRequestManager(const MBasicString& host, const MBasicString& port,
                                         ResponseListener* listener)
    : HttpRequestManager("https", host, port, listener) {
  // Needed before the first sendRequest, as a record copies the depth when it is made.
  setVerifyDepth(HOST_PORT_VERIFY_DEPTH);
  initHttps();
  try {
    initHTProfile();
  } catch (...) {
    // The base part is undone by the language; the HTTPS count by hand.
    releaseHttps();
    throw;
  }
}

// The unnamed parameters are ignored. Trust goes into the process-wide store, so it serves other
// managers too and stays loaded after this one is gone, or when a later step here throws.
HttpsRequestManager::HttpsRequestManager(const MBasicString& host, const MBasicString& port, const MBasicString&,
                                         const MBasicString& identityFormat, const MBasicString& trustedCerts,
                                         const MBasicString& keyPassword, const MBasicString& identityFile,
                                         const MBasicString&, const MBasicString& keyFile, ResponseListener* listener)
    : HttpRequestManager("https", host, port, listener) {
  setVerifyDepth(HOST_PORT_VERIFY_DEPTH);
  initHttps();
  try {
    loadTrust(trustedCerts, identityFormat, keyPassword, identityFile, keyFile);
    initHTProfile();
  } catch (...) {
    // The base part is undone by the language; the HTTPS count by hand.
    releaseHttps();
    throw;
  }
}

// This base constructor calls initHTProfile itself, so it must not be called again here or the
// manager would be counted twice. The scheme is whatever the URL says.
HttpsRequestManager::HttpsRequestManager(const MBasicString& url, ResponseListener* listener)
    : HttpRequestManager(url, listener) {
  setVerifyDepth(URL_VERIFY_DEPTH);
  initHttps();
}

// Runs before the base destructor stops the workers; they use members of the base class alone, so
// they may still be busy here.
HttpsRequestManager::~HttpsRequestManager() { releaseHttps(); }

void HttpsRequestManager::releaseHttps() {
  // The flag ties the decrement to this object's own increment, so a repeated call takes nothing
  // off.
  if (m_httpsCounted) {
    std::lock_guard<std::mutex> hold(g_httpsLock);
    --g_httpsInitCount;
    m_httpsCounted = false;
  }
}

int HttpsRequestManager::getHttpsInitCount() {
  std::lock_guard<std::mutex> hold(g_httpsLock);
  return g_httpsInitCount;
}

void HttpsRequestManager::initHttps() {
  std::lock_guard<std::mutex> hold(g_httpsLock);
  ++g_httpsInitCount;
  m_httpsCounted = true;
}

void HttpsRequestManager::loadTrust(const MBasicString& trustedCerts, const MBasicString& identityFormat,
                                    const MBasicString& keyPassword, const MBasicString& identityFile,
                                    const MBasicString& keyFile) {
  // An empty name skips the step, and the identity needs both a file and a format. An empty key
  // file is passed on and means that the key is in the identity file.
  if (trustedCerts.length() > 0 && !HttpsTrust::loadTrustedCerts(trustedCerts.c_str())) {
    throw OperationFailedException(MBasicString("Unable to load trusted certs from ") + trustedCerts);
  }
  if (identityFile.length() > 0 && identityFormat.length() > 0) {
    std::string reason;
    if (!HttpsTrust::loadIdentity(identityFile.c_str(), identityFormat.c_str(), keyFile.c_str(), keyPassword.c_str(),
                                  reason)) {
      throw OperationFailedException(MBasicString("Unable to load identity from ") + identityFile + " reason: " +
                                     MBasicString(reason.c_str()));
    }
  }
}
