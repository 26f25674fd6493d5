// Fuzz target for the secure-daemon library's readers of what a program hands it: PKCS#12
// bytes, PEM text of a certificate with its key, and PEM text of a daemon's certificate.
// The first byte picks the reader; the rest is the data. A status is always the answer:
// never a crash, a read past the data, a prompt for a password or a leak.

#include "kovqvsd.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* rest = data + 1;
  const size_t restSize = size - 1;
  // The text readers take NUL-terminated text; bytes after a NUL are not theirs.
  const std::string text(reinterpret_cast<const char*>(rest), restSize);
  kovqv_status s = KOVQV_OK;
  switch (data[0] % 3) {
    case 0: s = kovqvSecureDaemon_SetUserCertWithKeyBin(rest, static_cast<unsigned int>(restSize), "pw"); break;
    case 1: s = kovqvSecureDaemon_SetUserCertWithKey(text.c_str(), "pw"); break;
    default: s = kovqvSecureDaemon_SetDaemonCert("ssl:localhost:7501", text.c_str()); break;
  }
  if (s != KOVQV_OK && s != KOVQV_INVALID_ARG) {
    std::fprintf(stderr, "kovqvsd fuzz: unexpected status %d\n", s);
    std::abort();
  }
  return 0;
}
