// SSL parameter sets and the process-wide SSL trace switches. The broker inside the
// process uses none of them; they are kept for connections over the network.

#include "kovdlx.h"
#include "kovdlxGuard.h"
#include "kovdlxSSLParams.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_set>

namespace kovdlx {

namespace {

// Guards both the registry and the `holders` count of each set. As a local static it is built on
// first use, whatever the order in which other static objects are initialised.
std::mutex& registryMutex() {
  static std::mutex mutex;
  return mutex;
}

// Every live set; reachable from here, a set nobody took is not a leak.
std::unordered_set<__kovdlxSSLParams*>& registry() {
  static auto* sets = new std::unordered_set<__kovdlxSSLParams*>;
  return *sets;
}

// Process-wide switches, atomic so that they can be read and changed from different threads
// without the registry's lock.
std::atomic<bool> sslTrace{false};
std::atomic<bool> sslDebugTrace{false};

// The caller must hold the registry's lock. The entry is removed before the delete, so the
// registry never lists a freed set.
void freeSet(__kovdlxSSLParams* ssl) noexcept {
  registry().erase(ssl);
  delete ssl;
}

// Common path of the setters that take text: checks the set, then the text and the encoding, and
// only then lets `apply` store the value. `apply` is a plain function pointer, so the lambdas
// passed in cannot capture and get all they need as arguments.
kovdlx_status withSet(__kovdlxSSLParams* ssl, const char* text, void (*apply)(__kovdlxSSLParams&, const char*, int),
                      int encoding) {
  if (!validSSL(ssl)) return KOVDLX_INVALID_HANDLE;
  if (text == nullptr || (encoding != 0 && encoding != 1)) return KOVDLX_INVALID_ARG;
  apply(*ssl, text, encoding);
  return KOVDLX_OK;
}

}  // namespace

// Debug tracing implies tracing: with the debug switch on, this stays true even after
// kovdlxSSL_SetTrace was called with KOVDLX_FALSE.
bool sslTraceOn() noexcept { return sslTrace || sslDebugTrace; }
bool sslDebugTraceOn() noexcept { return sslDebugTrace; }

// Only the address is looked up and the set itself is not read, so a pointer to a set already
// freed can be tested too. The const_cast merely matches the registry's key type.
bool validSSL(const __kovdlxSSLParams* ssl) {
  if (ssl == nullptr) return false;
  std::lock_guard<std::mutex> lock(registryMutex());
  return registry().count(const_cast<__kovdlxSSLParams*>(ssl)) != 0;
}

// The check and the increment share one lock, so the set cannot be freed between them. Each
// success must be paired with one releaseSSL.
kovdlx_status holdSSL(__kovdlxSSLParams* ssl) {
  std::lock_guard<std::mutex> lock(registryMutex());
  if (ssl == nullptr || registry().count(ssl) == 0) return KOVDLX_INVALID_HANDLE;
  ++ssl->holders;
  return KOVDLX_OK;
}

// Must follow a successful holdSSL; neither null nor an unknown set is checked for. With two
// holders the first call leaves the count at 1, and the second brings it to 0 and frees the set.
void releaseSSL(__kovdlxSSLParams* ssl) noexcept {
  std::lock_guard<std::mutex> lock(registryMutex());
  if (--ssl->holders == 0) freeSet(ssl);
}

// Gives up a set from its creator's side. One still held is left alone, and the last releaseSSL
// frees it; null or an unknown pointer does nothing.
void abandonSSL(__kovdlxSSLParams* ssl) noexcept {
  std::lock_guard<std::mutex> lock(registryMutex());
  if (ssl != nullptr && registry().count(ssl) != 0 && ssl->holders == 0) freeSet(ssl);
}

}  // namespace kovdlx

using kovdlx::validSSL;

// There is no status to return here, so any failure shows as null.
extern "C" __kovdlxSSLParams* kovdlxSSLParams_Create(void) try {
  auto ssl = std::make_unique<__kovdlxSSLParams>();
  std::lock_guard<std::mutex> lock(kovdlx::registryMutex());
  // Registered while the unique_ptr still owns it: if the insertion throws, the set is freed and
  // does not appear in the registry.
  kovdlx::registry().insert(ssl.get());
  return ssl.release();
} catch (...) {
  return nullptr;
}

// A set has one identity file, so a second call replaces the first. The encoding must be 0 or 1
// and is stored beside the name.
extern "C" kovdlx_status kovdlxSSLParams_SetIdentityFile(__kovdlxSSLParams* ssl, const char* fileName, int encoding) try {
  return kovdlx::withSet(ssl, fileName, [](__kovdlxSSLParams& s, const char* t, int e) { s.identityFile.emplace(t, e); },
                         encoding);
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxSSLParams_SetPrivateKeyFile(__kovdlxSSLParams* ssl, const char* fileName,
                                                           int encoding) try {
  return kovdlx::withSet(ssl, fileName,
                         [](__kovdlxSSLParams& s, const char* t, int e) { s.privateKeyFile.emplace(t, e); }, encoding);
} catch (...) {
  return kovdlx::exceptionStatus();
}

// Unlike the identity and the private key, trusted files add up: each call appends one, in call
// order, and duplicates are not filtered.
extern "C" kovdlx_status kovdlxSSLParams_AddTrustedCertFile(__kovdlxSSLParams* ssl, const char* fileName,
                                                            int encoding) try {
  return kovdlx::withSet(ssl, fileName,
                         [](__kovdlxSSLParams& s, const char* t, int e) { s.trustedCertFiles.emplace_back(t, e); },
                         encoding);
} catch (...) {
  return kovdlx::exceptionStatus();
}

// Does its own checks instead of using withSet, because the data comes with a length and need not
// end in a zero byte.
extern "C" kovdlx_status kovdlxSSLParams_AddTrustedCert(__kovdlxSSLParams* ssl, const void* data, int size,
                                                        int encoding) try {
  if (!validSSL(ssl)) return KOVDLX_INVALID_HANDLE;
  // A size of 0 is accepted and stores an empty entry. Negative sizes must be refused before the
  // cast to size_t below, which would turn -1 into a huge length.
  if (data == nullptr || size < 0 || (encoding != 0 && encoding != 1)) return KOVDLX_INVALID_ARG;
  // The bytes are copied, zero bytes included, so the caller may free its buffer after the call.
  ssl->trustedCerts.emplace_back(std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)), encoding);
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxSSLParams_AddIssuerCertFile(__kovdlxSSLParams* ssl, const char* fileName,
                                                           int encoding) try {
  return kovdlx::withSet(ssl, fileName,
                         [](__kovdlxSSLParams& s, const char* t, int e) { s.issuerCertFiles.emplace_back(t, e); },
                         encoding);
} catch (...) {
  return kovdlx::exceptionStatus();
}

// A host name has no encoding; the 0 only satisfies the check in withSet, and the lambda ignores
// it.
extern "C" kovdlx_status kovdlxSSLParams_SetExpectedHostName(__kovdlxSSLParams* ssl, const char* hostName) try {
  return kovdlx::withSet(ssl, hostName, [](__kovdlxSSLParams& s, const char* t, int) { s.expectedHostName = t; }, 0);
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxSSLParams_SetVerifyHost(__kovdlxSSLParams* ssl, kovdlx_bool verify) try {
  if (!validSSL(ssl)) return KOVDLX_INVALID_HANDLE;
  // Storing false is not the same as never calling this: the field also has an unset state, which
  // kovdlxTest_DescribeConnectionSSL leaves out of its text.
  ssl->verifyHost = verify != KOVDLX_FALSE;
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxSSLParams_SetVerifyHostName(__kovdlxSSLParams* ssl, kovdlx_bool verify) try {
  if (!validSSL(ssl)) return KOVDLX_INVALID_HANDLE;
  ssl->verifyHostName = verify != KOVDLX_FALSE;
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

// The cipher text is stored as given; its syntax is not examined here.
extern "C" kovdlx_status kovdlxSSLParams_SetCiphers(__kovdlxSSLParams* ssl, const char* ciphers) try {
  return kovdlx::withSet(ssl, ciphers, [](__kovdlxSSLParams& s, const char* t, int) { s.ciphers = t; }, 0);
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxSSLParams_SetRenegotiateSize(__kovdlxSSLParams* ssl, long long bytes) try {
  if (!validSSL(ssl)) return KOVDLX_INVALID_HANDLE;
  // Any number is taken, zero and negative ones included. As with the verify switches, calling the
  // setter is what marks the field as set.
  ssl->renegotiateSize = bytes;
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxSSLParams_SetRenegotiateInterval(__kovdlxSSLParams* ssl, long long milliseconds) try {
  if (!validSSL(ssl)) return KOVDLX_INVALID_HANDLE;
  ssl->renegotiateInterval = milliseconds;
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxSSL_SetTrace(kovdlx_bool trace) try {
  // Affects the whole process, not one set or connection, so it takes no handle.
  kovdlx::sslTrace = trace != KOVDLX_FALSE;
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

extern "C" kovdlx_status kovdlxSSL_SetDebugTrace(kovdlx_bool trace) try {
  kovdlx::sslDebugTrace = trace != KOVDLX_FALSE;
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}

#ifdef KOVDLX_TEST_ENTRY_POINTS
// Test builds only: the SSL settings a connection was made with, one "name=value" line
// each in a fixed order, only those set; "plain" for a connection made without a set.
// The trace switches come first as "trace=" and "debugTrace=" lines.
#include "kovdlxBroker.h"

#include <cstring>
#include <string>

// Builds the complete text first and copies it only if it fits, so a buffer that is too small is
// left untouched.
extern "C" kovdlx_status kovdlxTest_DescribeConnectionSSL(__kovdlxConnection* connection, char* buffer,
                                                         int size) try {
  if (!kovdlx::valid(connection)) return KOVDLX_INVALID_HANDLE;
  if (buffer == nullptr || size <= 0) return KOVDLX_INVALID_ARG;
  // Shows the two switches as they were set, not the combined answer of sslTraceOn: with only
  // debug tracing on, the first line is "trace=0".
  std::string out = std::string("trace=") + (kovdlx::sslTrace ? "1" : "0") + "\ndebugTrace=" +
                    (kovdlx::sslDebugTrace ? "1" : "0") + "\n";
  const __kovdlxSSLParams* s = connection->object->ssl;
  if (s == nullptr) {
    out += "plain\n";
  } else {
    // Writes an entry that has an encoding as "name=value,encoding". Lists repeat the name, with
    // one line per entry in the order they were added.
    auto item = [&](const char* name, const std::pair<std::string, int>& v) {
      out += std::string(name) + "=" + v.first + "," + std::to_string(v.second) + "\n";
    };
    if (s->identityFile) item("identityFile", *s->identityFile);
    if (s->privateKeyFile) item("privateKeyFile", *s->privateKeyFile);
    for (const auto& v : s->trustedCertFiles) item("trustedCertFile", v);
    for (const auto& v : s->trustedCerts) item("trustedCert", v);
    for (const auto& v : s->issuerCertFiles) item("issuerCertFile", v);
    if (s->expectedHostName) out += "expectedHostName=" + *s->expectedHostName + "\n";
    if (s->verifyHost) out += std::string("verifyHost=") + (*s->verifyHost ? "1" : "0") + "\n";
    if (s->verifyHostName) out += std::string("verifyHostName=") + (*s->verifyHostName ? "1" : "0") + "\n";
    if (s->ciphers) out += "ciphers=" + *s->ciphers + "\n";
    if (s->renegotiateSize) out += "renegotiateSize=" + std::to_string(*s->renegotiateSize) + "\n";
    if (s->renegotiateInterval) out += "renegotiateInterval=" + std::to_string(*s->renegotiateInterval) + "\n";
  }
  // The terminating zero needs room as well. With both switches off and no set, the text has 27
  // characters, so a size of 27 is refused and 28 is enough.
  if (out.size() >= static_cast<std::size_t>(size)) return KOVDLX_BUFFER_TOO_SMALL;
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  return KOVDLX_OK;
} catch (...) {
  return kovdlx::exceptionStatus();
}
#endif
