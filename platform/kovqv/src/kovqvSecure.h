// The process's secure-daemon credentials, and what a link to a secure daemon takes
// from them.
//
// The secure-daemon library (libkovqvsd) opens what the program hands it (a key with
// its password, PKCS#12 bytes, certificates) and passes the result here through
// kovqvInternal_SetSecureCredential. The credentials apply only to links to daemons
// written "ssl:HOST:PORT" or "tls://HOST:PORT" that are opened after they were set;
// each such link keeps the credentials it was opened with for its reconnects.
//
// Secrets stay in memory: the password or token is cleansed when it is replaced and
// when the last link holding it goes (the final close drops the store's hold); the key
// lives in OpenSSL objects only, and the text form NATS needs is made per connection
// and cleansed at once.
#ifndef KOVQV_SECURE_H
#define KOVQV_SECURE_H

#include "kovqv.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#ifdef __cplusplus
#include <memory>
#include <string>
#endif

#if KOVQV_WITH_NATS
#include <nats/nats.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
  KOVQV_CREDENTIAL_LOGIN = 1,        /* user name and password; no user name: a token */
  KOVQV_CREDENTIAL_IDENTITY = 2,     /* the client's key and certificate chain */
  KOVQV_CREDENTIAL_DAEMON_CERT = 3   /* the certificates a daemon is verified against */
};

typedef struct kovqvSecureCredential {
  int kind;
  const char* daemon;     /* DAEMON_CERT: the daemon's address */
  const char* text;       /* DAEMON_CERT: its certificates as PEM; LOGIN: the user name */
  const char* secret;     /* LOGIN: the password, or the token when the user name is empty */
  EVP_PKEY* key;          /* IDENTITY: the opened key; the store takes a reference of its own */
  STACK_OF(X509)* certs;  /* IDENTITY: the certificate, then its chain; referenced likewise */
} kovqvSecureCredential;

/* For libkovqvsd only. Replaces the credential of that kind (for DAEMON_CERT, that
 * daemon's); KOVQV_INVALID_ARG with the error detail set for what cannot be used. */
kovqv_status kovqvInternal_SetSecureCredential(const kovqvSecureCredential* credential);
/* Sets the calling thread's error detail, which kovqv_GetLastErrorDetail returns. */
void kovqvInternal_SetLastErrorDetail(const char* detail);

#ifdef __cplusplus
}

namespace kovqv_internal {

struct DaemonAddress;
struct SecureLogin;
struct SecureIdentity;

// What one link to a secure daemon uses, fixed when it is opened.
struct SecureLink {
  std::string daemon;    // the address as text, for error details
  std::string host;      // the name the daemon's certificate must carry
  std::string connectHost;  // where the connection goes, and its port
  uint16_t port = 0;
  std::string pinned;    // PEM of the pinned certificates; empty: the system's trusted ones
  std::shared_ptr<const SecureLogin> login;
  std::shared_ptr<const SecureIdentity> identity;
};

// The credentials for a new link to the secure daemon at addr, as they stand now.
std::shared_ptr<const SecureLink> secureLinkFor(const DaemonAddress& addr);

// Drops every credential; the final close calls it.
void forgetSecureCredentials();

#if KOVQV_WITH_NATS
// TLS with the daemon verified, and the login and identity, on a connection's options.
natsStatus applySecureOptions(natsOptions* opts, const SecureLink& link);
// The status and error detail of a failed connection to a secure daemon: a refusal
// (by the daemon, or of the daemon's certificate) is KOVQV_NOT_PERMITTED.
kovqv_status secureConnectFailure(const SecureLink& link, natsStatus s);
#endif

}  // namespace kovqv_internal

#endif

#endif
