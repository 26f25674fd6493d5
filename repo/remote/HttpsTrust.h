// The trusted certificates and the client identity of every HTTPS transfer in the
// process. Repository locators in URL form carry no HTTPS settings and rely on what an
// earlier manager loaded, so both are process-wide: each trusted-certificate file adds
// to the trust, and the identity loaded last is the one presented. Files are loaded with
// OpenSSL when a manager names them and handed to each transfer's TLS context, so a key
// password is needed only while its key is read.
#ifndef REPO_HTTPSTRUST_H
#define REPO_HTTPSTRUST_H

#include <memory>
#include <string>

class HttpsTrust {
 public:
  class State;  // one immutable snapshot of trust and identity

  // What transfers started from now on use; empty when nothing was loaded.
  static std::shared_ptr<const State> current();
  static bool hasTrustedCerts(const State* state);

  // Each file is loaded once per process; a file whose load failed is not recorded, so a
  // later manager naming it tries again. False when the file holds no certificate.
  static bool loadTrustedCerts(const std::string& file);
  // format "PEM", "DER" or "P12" (any case); the key comes from keyFile, or from
  // identityFile when keyFile is empty (always from the file itself for "P12"). False
  // with the TLS library's error text (or the reason it refused) in `reason`.
  static bool loadIdentity(const std::string& identityFile, const std::string& format, const std::string& keyFile,
                           const char* keyPassword, std::string& reason);

  // Puts the snapshot and the chain depth (-1: leave the default) into one transfer's
  // TLS context (an OpenSSL SSL_CTX).
  static void apply(void* sslContext, const State* state, int verifyDepth);
};

#endif
