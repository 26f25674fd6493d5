#include "kovqvSecure.h"

#include "kovqvBarrier.h"
#include "kovqvDaemon.h"
#include "kovqvRuntime.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

namespace {

// The network client frees a closed connection's TLS objects on a thread of its own, which
// may still be doing so while the process exits; OpenSSL's clean-up at exit would pull its
// locks and tables from under that thread (a crash after the program has finished). So
// OpenSSL is set up when the library is loaded, before anything else uses it, without that
// clean-up: the process's end gives its memory back anyway.
[[maybe_unused]] const bool kOpenSslKeptUntilExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

}  // namespace

namespace kovqv_internal {

struct SecureLogin {
  std::string user;
  std::string secret;
  SecureLogin(const char* u, const char* s) : user(u), secret(s) {}
  ~SecureLogin() {
    OPENSSL_cleanse(&secret[0], secret.size());
    OPENSSL_cleanse(&user[0], user.size());
  }
  SecureLogin(const SecureLogin&) = delete;
  SecureLogin& operator=(const SecureLogin&) = delete;
};

struct SecureIdentity {
  EVP_PKEY* key = nullptr;
  STACK_OF(X509)* certs = nullptr;
  SecureIdentity() = default;
  ~SecureIdentity() {
    EVP_PKEY_free(key);
    sk_X509_pop_free(certs, X509_free);
  }
  SecureIdentity(const SecureIdentity&) = delete;
  SecureIdentity& operator=(const SecureIdentity&) = delete;
};

namespace {

struct Store {
  std::mutex mu;  // guards what follows
  std::shared_ptr<const SecureLogin> login;
  std::shared_ptr<const SecureIdentity> identity;
  std::map<std::string, std::string> pinned;  // by DaemonAddress::text()
};

Store& store() {
  static Store* s = new Store;  // links may still be closed during exit
  return *s;
}

kovqv_status invalid(const std::string& why) {
  setLastErrorDetail(why);
  return KOVQV_INVALID_ARG;
}

kovqv_status secureAddress(const char* daemon, DaemonAddress& addr) {
  kovqv_status s = parseDaemon(daemon, addr);
  if (s != KOVQV_OK) return s;
  if (!addr.secure)
    return invalid(std::string("a daemon certificate is for a secure daemon, written \"ssl:HOST:PORT\" or "
                               "\"tls://HOST:PORT\"; \"") +
                   daemon + "\" is not one");
  return KOVQV_OK;
}

kovqv_status setLogin(const kovqvSecureCredential& c) {
  if (!c.text || !c.secret) return invalid("a user name and a password are needed (the user name may be empty)");
  auto login = std::make_shared<const SecureLogin>(c.text, c.secret);
  std::shared_ptr<const SecureLogin> old;
  {
    std::lock_guard<std::mutex> lk(store().mu);
    old = std::move(store().login);
    store().login = std::move(login);
  }
  return KOVQV_OK;  // `old` is cleansed here unless a link still holds it
}

kovqv_status setIdentity(const kovqvSecureCredential& c) {
  if (!c.key || !c.certs || sk_X509_num(c.certs) < 1) return invalid("a key and its certificate are needed");
  auto identity = std::make_shared<SecureIdentity>();
  identity->certs = sk_X509_new_null();
  if (!identity->certs) return KOVQV_NO_MEMORY;
  for (int i = 0; i < sk_X509_num(c.certs); ++i) {
    X509* x = sk_X509_value(c.certs, i);
    if (!x || !X509_up_ref(x)) return invalid("a certificate of the chain is missing");
    if (!sk_X509_push(identity->certs, x)) {
      X509_free(x);
      return KOVQV_NO_MEMORY;
    }
  }
  if (!EVP_PKEY_up_ref(c.key)) return invalid("the key cannot be used");
  identity->key = c.key;
  if (X509_check_private_key(sk_X509_value(identity->certs, 0), identity->key) != 1)
    return invalid("the key does not belong to the certificate");
  std::shared_ptr<const SecureIdentity> old;
  {
    std::lock_guard<std::mutex> lk(store().mu);
    old = std::move(store().identity);
    store().identity = std::move(identity);
  }
  return KOVQV_OK;
}

kovqv_status setDaemonCert(const kovqvSecureCredential& c) {
  if (!c.daemon || !c.text) return invalid("a daemon and its certificate are needed");
  DaemonAddress addr;
  kovqv_status s = secureAddress(c.daemon, addr);
  if (s != KOVQV_OK) return s;
  std::string pem = c.text;
  std::lock_guard<std::mutex> lk(store().mu);
  store().pinned[addr.text()] = std::move(pem);
  return KOVQV_OK;
}

}  // namespace

std::shared_ptr<const SecureLink> secureLinkFor(const DaemonAddress& addr) {
  auto link = std::make_shared<SecureLink>();
  link->daemon = addr.tlsHost + ":" + std::to_string(addr.port);
  link->host = addr.tlsHost;
  link->connectHost = addr.host;
  link->port = addr.port;
  std::lock_guard<std::mutex> lk(store().mu);
  auto pin = store().pinned.find(addr.text());
  if (pin != store().pinned.end()) link->pinned = pin->second;
  link->login = store().login;
  link->identity = store().identity;
  return link;
}

void forgetSecureCredentials() {
  std::shared_ptr<const SecureLogin> login;
  std::shared_ptr<const SecureIdentity> identity;
  std::map<std::string, std::string> pinned;
  std::lock_guard<std::mutex> lk(store().mu);
  login = std::move(store().login);
  identity = std::move(store().identity);
  pinned.swap(store().pinned);
}

#if KOVQV_WITH_NATS

namespace {

const char* tokenOf(void* closure) { return static_cast<const SecureLogin*>(closure)->secret.c_str(); }

// Everything in a BIO of OpenSSL's, NUL-terminated, as the text NATS reads.
const char* bioText(BIO* bio) {
  if (BIO_write(bio, "", 1) != 1) return nullptr;
  char* data = nullptr;
  return BIO_get_mem_data(bio, &data) > 0 ? data : nullptr;
}

// NATS takes the identity as PEM text; the key's text lives in OpenSSL's secure memory
// only for this call and is cleansed when that is freed.
natsStatus handIdentity(natsOptions* opts, const SecureIdentity& identity) {
  std::unique_ptr<BIO, decltype(&BIO_free)> certs(BIO_new(BIO_s_mem()), BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> key(BIO_new(BIO_s_secmem()), BIO_free);
  if (!certs || !key) return NATS_NO_MEMORY;
  for (int i = 0; i < sk_X509_num(identity.certs); ++i)
    if (!PEM_write_bio_X509(certs.get(), sk_X509_value(identity.certs, i))) return NATS_SSL_ERROR;
  if (!PEM_write_bio_PrivateKey(key.get(), identity.key, nullptr, nullptr, 0, nullptr, nullptr))
    return NATS_SSL_ERROR;
  const char* certText = bioText(certs.get());
  const char* keyText = bioText(key.get());
  if (!certText || !keyText) return NATS_NO_MEMORY;
  return natsOptions_SetCertificatesChain(opts, certText, keyText);
}

// Without a pinned certificate the daemon must be signed by one the system trusts
// (OpenSSL's bundle, or the file SSL_CERT_FILE names).
natsStatus trustSystem(natsOptions* opts) {
  const char* file = std::getenv(X509_get_default_cert_file_env());
  if (!file || !*file) file = X509_get_default_cert_file();
  return natsOptions_LoadCATrustedCertificates(opts, file);
}

}  // namespace

natsStatus applySecureOptions(natsOptions* opts, const SecureLink& link) {
  // Verification is on by default in the client and is never switched off here.
  natsStatus s = natsOptions_SetSecure(opts, true);
  if (s == NATS_OK)
    s = link.pinned.empty() ? trustSystem(opts) : natsOptions_SetCATrustedCertificates(opts, link.pinned.c_str());
  if (s == NATS_OK) s = natsOptions_SetExpectedHostname(opts, link.host.c_str());
  if (s == NATS_OK && link.login) {
    // The token is read back from our copy at each connect, so the client keeps none.
    if (link.login->user.empty())
      s = natsOptions_SetTokenHandler(opts, tokenOf, const_cast<SecureLogin*>(link.login.get()));
    else
      s = natsOptions_SetUserInfo(opts, link.login->user.c_str(), link.login->secret.c_str());
  }
  if (s == NATS_OK && link.identity) s = handIdentity(opts, *link.identity);
  return s;
}

namespace {

// Whether something accepts a TCP connection at host:port within a second.
bool acceptsConnections(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool accepted = false;
  for (addrinfo* a = found; a != nullptr && !accepted; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      accepted = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int error = 0;
      socklen_t length = sizeof error;
      accepted = poll(&p, 1, 1000) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    close(fd);
  }
  freeaddrinfo(found);
  return accepted;
}

}  // namespace

kovqv_status secureConnectFailure(const SecureLink& link, natsStatus s) {
  std::string what = natsStatus_GetText(s);
  switch (s) {
    case NATS_CONNECTION_AUTH_FAILED:
      setLastErrorDetail("the secure bus daemon at " + link.daemon + " refused this program's credentials (" + what +
                         "); set the user name and password, token or certificate its configuration admits");
      return KOVQV_NOT_PERMITTED;
    case NATS_SSL_ERROR: {
      // The client's own text says which side refused (a certificate that does not
      // verify, a handshake the daemon broke off); it holds no secret.
      natsStatus lastStatus = NATS_OK;
      const char* last = nats_GetLastError(&lastStatus);
      setLastErrorDetail("the TLS connection to the secure bus daemon at " + link.daemon + " was refused (" +
                         (last && *last ? std::string(last) : what) + "); its certificate must verify against " +
                         (link.pinned.empty() ? std::string("the system's trusted certificates")
                                              : std::string("the certificate pinned for it")) +
                         " for the name \"" + link.host + "\", and the daemon may require a client certificate");
      return KOVQV_NOT_PERMITTED;
    }
    case NATS_PROTOCOL_ERROR:
      // Under TLS 1.3 the daemon judges the client's certificate after the handshake
      // has ended for the client: a refusal shows as the daemon hanging up on the login.
      setLastErrorDetail("the secure bus daemon at " + link.daemon + " hung up on the login (" + what +
                         "); it does not admit this program's client certificate, or wants one");
      return KOVQV_NOT_PERMITTED;
    case NATS_SECURE_CONNECTION_WANTED:
      setLastErrorDetail("the bus daemon at " + link.daemon + " does not offer TLS, so it is not joined as a secure daemon");
      return KOVQV_NOT_PERMITTED;
    case NATS_IO_ERROR:
    case NATS_CONNECTION_CLOSED:
      // A daemon that refuses a client certificate may break the connection off while the
      // client is still in or just past its handshake; the client then sees a plain I/O
      // failure. Whether anything listens there tells a refusal from an absent daemon.
      if (acceptsConnections(link.connectHost, link.port)) {
        setLastErrorDetail("the secure bus daemon at " + link.daemon + " broke the connection off during the login (" +
                           what + "); it does not admit this program's client certificate, or wants one");
        return KOVQV_NOT_PERMITTED;
      }
      [[fallthrough]];
    default:
      setLastErrorDetail("cannot reach the secure bus daemon at " + link.daemon + " (" + what +
                         "); a secure daemon is never started on demand: check that it runs there");
      return KOVQV_DAEMON_UNREACHABLE;
  }
}

#endif

}  // namespace kovqv_internal

using namespace kovqv_internal;

extern "C" kovqv_status kovqvInternal_SetSecureCredential(const kovqvSecureCredential* credential) try {
  clearLastErrorDetail();
  if (!credential) return KOVQV_INVALID_ARG;
  switch (credential->kind) {
    case KOVQV_CREDENTIAL_LOGIN: return setLogin(*credential);
    case KOVQV_CREDENTIAL_IDENTITY: return setIdentity(*credential);
    case KOVQV_CREDENTIAL_DAEMON_CERT: return setDaemonCert(*credential);
    default: return KOVQV_INVALID_ARG;
  }
} catch (...) {
  return exceptionStatus();
}

extern "C" void kovqvInternal_SetLastErrorDetail(const char* detail) {
  try {
    setLastErrorDetail(detail ? detail : "");
  } catch (...) {
    clearLastErrorDetail();
  }
}
