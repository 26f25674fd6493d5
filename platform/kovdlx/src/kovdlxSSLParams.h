// The object behind a __kovdlxSSLParams handle, and who frees it: no call destroys a
// set, so each connection or lookup context made with one holds it, and the last to
// close frees it. A set nobody holds stays in the registry (so it is not lost) until
// the process ends.
#ifndef KOVDLX_SSL_PARAMS_H
#define KOVDLX_SSL_PARAMS_H

#include "kovdlx.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct __kovdlxSSLParams {
  static constexpr std::uint32_t kMagic = 0x4b53534c;  // "KSSL"
  ~__kovdlxSSLParams() { magic = 0; }

  std::uint32_t magic = kMagic;
  // Each item with its encoding (0 PEM, 1 DER).
  std::optional<std::pair<std::string, int>> identityFile;
  std::optional<std::pair<std::string, int>> privateKeyFile;
  std::vector<std::pair<std::string, int>> trustedCertFiles;
  std::vector<std::pair<std::string, int>> trustedCerts;  // certificate data
  std::vector<std::pair<std::string, int>> issuerCertFiles;
  std::optional<std::string> expectedHostName;
  std::optional<bool> verifyHost;
  std::optional<bool> verifyHostName;
  std::optional<std::string> ciphers;
  std::optional<long long> renegotiateSize;
  std::optional<long long> renegotiateInterval;

  int holders = 0;  // under the registry's lock
};

namespace kovdlx {

bool validSSL(const __kovdlxSSLParams* ssl);
// A connection or lookup context takes the set (KOVDLX_INVALID_HANDLE for a bad one).
kovdlx_status holdSSL(__kovdlxSSLParams* ssl);
// It lets the set go; the last holder frees it.
void releaseSSL(__kovdlxSSLParams* ssl) noexcept;
// A connection or context that could not be made: the set is freed unless held.
void abandonSSL(__kovdlxSSLParams* ssl) noexcept;
// The process-wide SSL trace switches: handshake steps, and with debug the certificate checks.
bool sslTraceOn() noexcept;
bool sslDebugTraceOn() noexcept;

}  // namespace kovdlx

#endif  // KOVDLX_SSL_PARAMS_H
