#include "transport/MQvSslConnectionSpec.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MRaise.h"

#include <openssl/crypto.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const unsigned int kFirstBlockSize = 2048;
const unsigned int kReadSize = 1024;

void cleanseText(MBasicString& text) {
  if (!text.empty()) OPENSSL_cleanse(&text[0u], text.length());
}

void cleanseBlock(char* block, unsigned int size) {
  if (block != nullptr && size > 0) OPENSSL_cleanse(block, size);
}

// The catalogue text, a blank and the path: the blank stays when the path is empty.
[[noreturn]] void raiseFileError(const MBasicString& path) {
  M_THROW_NAMING(M_ERR_TRACE_SINK_FILE_OPEN_ERROR, path);
}

char* zeroBlock(size_t size) {
  char* block = static_cast<char*>(std::calloc(size, 1));
  if (block == nullptr) MThrowOutOfMemory();
  return block;
}

// A block of its own for a copy: the bytes, then zeros up to at least the size a read
// gives, so a copy looks like what readBinFile makes.
char* copyBlock(const char* source, unsigned int size) {
  if (source == nullptr) return nullptr;
  char* block = zeroBlock(size < kFirstBlockSize ? kFirstBlockSize : size);
  if (size > 0) std::memcpy(block, source, size);
  return block;
}

struct File {
  std::FILE* handle;
  explicit File(std::FILE* f) : handle(f) {}
  ~File() {
    if (handle != nullptr) std::fclose(handle);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
};

}  // namespace

MQvSslConnectionSpec::MQvSslConnectionSpec()
    : m_userCertWithKeyBin(nullptr), m_userCertWithKeyBinSize(0), m_userAuthenticationType(1) {}

MQvSslConnectionSpec::MQvSslConnectionSpec(const MBasicString& daemon, const MBasicString& daemonName,
                                           const MBasicString& /*unused*/, const MBasicString& userName,
                                           const MBasicString& password)
    : m_daemon(daemon),
      m_daemonName(daemonName),
      m_userName(userName),
      m_userCertWithKeyBin(nullptr),
      m_userCertWithKeyBinSize(0),
      m_password(password),
      m_userAuthenticationType(1) {}

MQvSslConnectionSpec::MQvSslConnectionSpec(const MBasicString& daemon, const MBasicString& daemonName,
                                           const MBasicString& /*unused*/, const MBasicString& certFile,
                                           const MBasicString& password, unsigned char isBinary)
    : m_daemon(daemon),
      m_daemonName(daemonName),
      m_userCertWithKeyBin(nullptr),
      m_userCertWithKeyBinSize(0),
      m_password(password),
      m_userAuthenticationType(isBinary ? 3 : 2) {
  try {
    if (isBinary)
      readBinFile(certFile, m_userCertWithKeyBin, m_userCertWithKeyBinSize);
    else
      readFile(certFile, m_userCertWithKey);
  } catch (...) {
    // The destructor does not run for an object that was never built.
    cleanse();
    throw;
  }
}

MQvSslConnectionSpec::MQvSslConnectionSpec(const MQvSslConnectionSpec& other)
    : m_daemon(other.m_daemon),
      m_daemonName(other.m_daemonName),
      m_userName(other.m_userName),
      m_userCertWithKey(other.m_userCertWithKey),
      m_userCertWithKeyBin(nullptr),
      m_userCertWithKeyBinSize(other.m_userCertWithKeyBinSize),
      m_password(other.m_password),
      m_userAuthenticationType(other.m_userAuthenticationType) {
  try {
    m_userCertWithKeyBin = copyBlock(other.m_userCertWithKeyBin, other.m_userCertWithKeyBinSize);
  } catch (...) {
    m_userCertWithKeyBinSize = 0;
    cleanse();
    throw;
  }
}

MQvSslConnectionSpec::~MQvSslConnectionSpec() { cleanse(); }

void MQvSslConnectionSpec::cleanse() {
  cleanseText(m_password);
  cleanseText(m_userCertWithKey);
  cleanseBlock(m_userCertWithKeyBin, m_userCertWithKeyBinSize);
  std::free(m_userCertWithKeyBin);
  m_userCertWithKeyBin = nullptr;
  m_userCertWithKeyBinSize = 0;
}

MQvSslConnectionSpec& MQvSslConnectionSpec::operator=(const MQvSslConnectionSpec& other) {
  if (this == &other) return *this;
  // The only step that can fail comes first, so a failure leaves the target as it was.
  char* block = copyBlock(other.m_userCertWithKeyBin, other.m_userCertWithKeyBinSize);
  cleanse();
  m_daemon = other.m_daemon;
  m_daemonName = other.m_daemonName;
  m_userName = other.m_userName;
  m_userCertWithKey = other.m_userCertWithKey;
  m_password = other.m_password;
  m_userAuthenticationType = other.m_userAuthenticationType;
  m_userCertWithKeyBin = block;
  m_userCertWithKeyBinSize = block != nullptr ? other.m_userCertWithKeyBinSize : 0;
  return *this;
}

void MQvSslConnectionSpec::readFile(const MBasicString& path, MBasicString& text) {
  if (path.empty()) raiseFileError(path);
  File file(std::fopen(path.c_str(), "r"));
  if (file.handle == nullptr) raiseFileError(path);
  const unsigned int start = text.length();
  char piece[kReadSize];
  bool failed = false;
  while (std::fgets(piece, sizeof piece, file.handle) != nullptr) {
    size_t n = std::strlen(piece);
    // A text's length is 32 bits; a longer file is refused, not cut.
    if (n > UINT_MAX - 1 - text.length()) {
      failed = true;
      break;
    }
    text += piece;
  }
  OPENSSL_cleanse(piece, sizeof piece);
  if (failed || std::ferror(file.handle)) {
    // Half a certificate must not pass for a whole one.
    if (text.length() > start) OPENSSL_cleanse(&text[start], text.length() - start);
    text.erase(start);
    raiseFileError(path);
  }
}

void MQvSslConnectionSpec::readBinFile(const MBasicString& path, char*& data, unsigned int& size) {
  if (path.empty()) raiseFileError(path);
  File file(std::fopen(path.c_str(), "rb"));
  if (file.handle == nullptr) raiseFileError(path);
  unsigned int read = 0;
  char* block = zeroBlock(kFirstBlockSize);
  size_t capacity = kFirstBlockSize;
  try {
    for (;;) {
      size_t n = std::fread(block + read, 1, kReadSize, file.handle);
      if (n == 0) break;
      // The size is 32 bits, and the next block must hold what was read plus one more read.
      if (n > UINT_MAX - kReadSize - read) raiseFileError(path);
      read += static_cast<unsigned int>(n);
      if (capacity - read < kReadSize) {
        // At least doubled: growing by one read at a time would copy a large file over
        // and over, in time that grows with the square of its size.
        const size_t needed = static_cast<size_t>(read) + kReadSize;
        const size_t grown = needed > 2 * capacity ? needed : 2 * capacity;
        char* bigger = zeroBlock(grown);
        std::memcpy(bigger, block, read);
        cleanseBlock(block, read);
        std::free(block);
        block = bigger;
        capacity = grown;
      }
    }
    if (std::ferror(file.handle)) raiseFileError(path);
  } catch (...) {
    cleanseBlock(block, read);
    std::free(block);
    throw;
  }
  data = block;
  size = read;
}
