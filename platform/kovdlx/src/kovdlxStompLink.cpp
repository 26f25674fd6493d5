// STOMP connections over TCP and TLS.

#include "kovdlxStompLink.h"

#include "kovdlxSSLParams.h"
#include "kovdlxSocketBio.h"
#include "kovdlxStatusDetail.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kovdlx {

namespace {

using Clock = std::chrono::steady_clock;

// Opens a STOMP link over TCP or TLS, then sends and receives on it from several threads. Opening
// runs on the caller's thread: connect, handshake, login, and last the start of the read loop,
// which hands messages to the handler and wakes senders waiting for receipts. The socket is
// non-blocking, so reads and writes try first and poll when nothing moves. ioMutex_ guards each
// step on the SSL object, writeMutex_ keeps a frame in one piece, and stateMutex_ guards receipts
// and the drop state. A process-wide table of released client ids lets open() retry a login.
int remaining(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(left);
}

std::string where(const StompEndpoint& e) { return e.host + ":" + e.port; }

// Takes the oldest queued error, normally the root cause, and empties the queue so that later
// calls do not see what is left of it.
std::string openSslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no further detail";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

void sslTraceLine(const std::string& line) {
  if (sslTraceOn()) std::fprintf(stderr, "kovdlx ssl: %s\n", line.c_str());
}

// Hands OpenSSL the pass phrase of an encrypted private key; without one, an empty
// answer, so that nothing ever prompts on the terminal.
int passPhrase(char* buffer, int size, int, void* userdata) {
  const auto* password = static_cast<const std::string*>(userdata);
  // A pass phrase that does not fit is refused rather than cut short, since a shortened one would
  // be wrong anyway.
  if (password == nullptr || password->size() > static_cast<std::size_t>(size)) return 0;
  std::memcpy(buffer, password->data(), password->size());
  return static_cast<int>(password->size());
}

// Every certificate a PEM text holds, or the one a DER text holds; the caller frees them.
std::vector<X509*> certificatesIn(BIO* bio, int encoding) {
  std::vector<X509*> found;
  for (;;) {
    // A PEM text is read until no certificate follows. That last failed read leaves an error in
    // OpenSSL's queue, which is why it is cleared after the loop.
    X509* cert = encoding == 1 ? d2i_X509_bio(bio, nullptr) : PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    if (cert == nullptr) break;
    found.push_back(cert);
    if (encoding == 1) break;
  }
  ERR_clear_error();
  return found;
}

// Returns OpenSSL's verdict unchanged; the callback traces the check and never overrides it.
int verifyCallback(int ok, X509_STORE_CTX* store) {
  if (sslDebugTraceOn()) {
    char subject[256] = "";
    if (X509* cert = X509_STORE_CTX_get_current_cert(store)) {
      X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
    }
    std::fprintf(stderr, "kovdlx ssl: certificate check depth %d \"%s\": %s\n", X509_STORE_CTX_get_error_depth(store),
                 subject, ok ? "ok" : X509_verify_cert_error_string(X509_STORE_CTX_get_error(store)));
  }
  return ok;
}

}  // namespace

// Fills endpoint only when the whole URL is accepted, so a refused one leaves the caller's value
// as it was.
bool parseStompUrl(const std::string& url, StompEndpoint& endpoint) {
  StompEndpoint e;
  std::string rest;
  if (url.compare(0, 6, "tcp://") == 0) {
    rest = url.substr(6);
  } else if (url.compare(0, 6, "ssl://") == 0) {
    rest = url.substr(6);
    e.tls = true;
  } else {
    return false;
  }
  // The last colon splits host from port, so the colons inside a bracketed IPv6 host stay with the
  // host.
  const std::size_t colon = rest.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size()) return false;
  e.host = rest.substr(0, colon);
  e.port = rest.substr(colon + 1);
  if (e.host.size() > 2 && e.host.front() == '[' && e.host.back() == ']') e.host = e.host.substr(1, e.host.size() - 2);
  // At most five digits are let through, so std::stoi below cannot throw. "70000" passes here and
  // fails the range check on the next line.
  if (e.port.size() > 5 || e.port.find_first_not_of("0123456789") != std::string::npos) return false;
  if (std::stoi(e.port) == 0 || std::stoi(e.port) > 65535) return false;
  if (e.host.find_first_of("/?#@ ") != std::string::npos) return false;
  endpoint = e;
  return true;
}

namespace {

// The broker lets go of a client id a little after the link that held it said goodbye,
// so a link of this process that asks for the id again at once may find it still taken.
// Such a login is tried again for a while; an id taken by anyone else fails at once.
constexpr auto kClientIdGrace = std::chrono::seconds(5);
constexpr auto kClientIdRetry = std::chrono::milliseconds(50);

struct ReleasedClientIds {
  std::mutex mutex;
  std::map<std::string, Clock::time_point> at;  // by "host:port/id"; pruned as it goes
};

ReleasedClientIds& releasedClientIds() {
  static ReleasedClientIds* r = new ReleasedClientIds;  // links may close during exit
  return *r;
}

void noteClientIdReleased(const std::string& key) {
  ReleasedClientIds& r = releasedClientIds();
  std::lock_guard<std::mutex> lock(r.mutex);
  const Clock::time_point now = Clock::now();
  // Entries past the grace can no longer affect a retry, so each release sweeps them out and the
  // map stays small.
  for (auto it = r.at.begin(); it != r.at.end();) it = now - it->second > kClientIdGrace ? r.at.erase(it) : std::next(it);
  r.at[key] = now;
}

// Whether this process released the id within the grace, so a refusal may be the broker
// still letting go of it.
bool releasedLately(const std::string& key) {
  ReleasedClientIds& r = releasedClientIds();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.at.find(key);
  return it != r.at.end() && Clock::now() - it->second <= kClientIdGrace;
}

}  // namespace

// With a client id the handlers are copied into each attempt, as a later one may need them again.
// Any failed connect is retried while the id's last release is at most five seconds old: if it was
// released two seconds ago, new attempts can start for about three more.
kovdlx_status StompLink::open(const StompLinkOptions& options, MessageHandler onMessage, DropHandler onDrop,
                              std::unique_ptr<StompLink>& out) {
  if (options.clientId.empty()) return openOnce(options, std::move(onMessage), std::move(onDrop), out);
  const std::string key = options.endpoint.host + ":" + options.endpoint.port + "/" + options.clientId;
  for (;;) {
    const kovdlx_status status = openOnce(options, onMessage, onDrop, out);
    // The key is set only on a link that got in. If a failed attempt carried it, its destructor
    // would note a fresh release, renew the grace, and the loop could go on without end.
    if (status == KOVDLX_OK) out->clientKey_ = key;
    if (status != KOVDLX_CONNECT_FAILED || !releasedLately(key)) return status;
    std::this_thread::sleep_for(kClientIdRetry);
  }
}

// Every failure returns by way of the local owner, whose destructor frees whatever socket and TLS
// state had been made by then. The caller's out is assigned only on success.
kovdlx_status StompLink::openOnce(const StompLinkOptions& options, MessageHandler onMessage, DropHandler onDrop,
                                  std::unique_ptr<StompLink>& out) {
  std::unique_ptr<StompLink> link(new StompLink);
  link->timeoutMilliseconds_ = options.timeoutMilliseconds;
  kovdlx_status status = link->connectSocket(options);
  if (status == KOVDLX_OK && options.endpoint.tls) status = link->startTls(options);
  // Key renewal is set up once the handshake is done, and only positive limits switch it on. The
  // interval is counted from here.
  if (status == KOVDLX_OK && options.endpoint.tls && options.ssl != nullptr) {
    if (options.ssl->renegotiateSize && *options.ssl->renegotiateSize > 0) {
      link->renewAfterBytes_ = *options.ssl->renegotiateSize;
    }
    if (options.ssl->renegotiateInterval && *options.ssl->renegotiateInterval > 0) {
      link->renewAfterMilliseconds_ = *options.ssl->renegotiateInterval;
    }
    link->lastRenewal_ = Clock::now();
  }
  if (status == KOVDLX_OK) status = link->login(options);
  if (status != KOVDLX_OK) return status;
  // The handlers must be in place before the thread starts, as the read loop uses them without a
  // lock. The thread also comes after the login, because both take frames from reader_.
  link->onMessage_ = std::move(onMessage);
  link->onDrop_ = std::move(onDrop);
  link->thread_ = std::thread([l = link.get()] { l->readLoop(); });
  out = std::move(link);
  return KOVDLX_OK;
}

// Also serves links that never finished opening: close() then returns at once, as no thread was
// started, and only the parts that exist are freed. The descriptor is closed here because the BIO
// freed with the SSL object leaves it open.
StompLink::~StompLink() {
  close();
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  if (fd_ >= 0) ::close(fd_);
  // Also after a close from the link's own handler, which said no goodbye.
  if (!clientKey_.empty()) noteClientIdReleased(clientKey_);
}

// Tries the resolved addresses in order until one connects. They share one deadline, which starts
// after the name lookup, so a slow first address leaves less time for the rest. The reported
// reason is that of the last address tried.
kovdlx_status StompLink::connectSocket(const StompLinkOptions& options) {
  const StompEndpoint& e = options.endpoint;
  const std::string failed = "Failed to connect on " + where(e) + ": ";
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(e.host.c_str(), e.port.c_str(), &hints, &found);
  if (rc != 0) return failWithDetail(KOVDLX_CONNECT_FAILED, failed + gai_strerror(rc));
  std::string why = "no address";
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMilliseconds);
  for (addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      why = std::strerror(errno);
      continue;
    }
    int err = 0;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      err = errno;
      // A non-blocking connect goes on in the background. The error is preset to a timeout, which
      // stands if poll reports nothing; otherwise SO_ERROR replaces it with 0 for success or with
      // the real reason.
      if (err == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        err = ETIMEDOUT;
        if (::poll(&p, 1, remaining(deadline)) == 1) {
          socklen_t len = sizeof err;
          if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        }
      }
    }
    if (err == 0) {
      // Sends short frames at once instead of holding them until earlier data has been
      // acknowledged.
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      fd_ = fd;
      break;
    }
    why = std::strerror(err);
    ::close(fd);
  }
  freeaddrinfo(found);
  if (fd_ < 0) return failWithDetail(KOVDLX_CONNECT_FAILED, failed + why);
  return KOVDLX_OK;
}

// Prepares the context (protocol floor, ciphers, trusted certificates, identity), then the
// connection with its name check, and then drives the handshake under a deadline of its own. ctx_
// and ssl_ are members from the moment they are made, so the early returns need no clean-up: the
// destructor frees them.
kovdlx_status StompLink::startTls(const StompLinkOptions& options) {
  const StompEndpoint& e = options.endpoint;
  const std::string failed = "TLS handshake with " + where(e) + " failed: ";
  const __kovdlxSSLParams* p = options.ssl;
  // Both checks are on unless the parameters explicitly say false; missing parameters or an unset
  // option count as yes.
  const bool verifyPeer = p == nullptr || !p->verifyHost || *p->verifyHost;
  const bool verifyName = p == nullptr || !p->verifyHostName || *p->verifyHostName;
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (ctx_ == nullptr) return failWithDetail(KOVDLX_CONNECT_FAILED, failed + openSslError());
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  // This list governs TLS 1.2 only; the TLS 1.3 suites are configured separately in OpenSSL and
  // keep their defaults.
  if (p != nullptr && p->ciphers && SSL_CTX_set_cipher_list(ctx_, p->ciphers->c_str()) != 1) {
    return failWithDetail(KOVDLX_CONNECT_FAILED, failed + "ciphers \"" + *p->ciphers + "\": " + openSslError());
  }
  bool anyTrusted = false;
  if (p != nullptr) {
    X509_STORE* store = SSL_CTX_get_cert_store(ctx_);
    auto addPem = [&](BIO* bio, int encoding, const std::string& what) -> bool {
      const std::vector<X509*> certs = certificatesIn(bio, encoding);
      for (X509* cert : certs) {
        // The store takes its own reference, so the one held here is released whether or not the
        // certificate was added.
        X509_STORE_add_cert(store, cert);
        X509_free(cert);
      }
      ERR_clear_error();
      if (certs.empty()) sslTraceLine("no certificate read from " + what);
      return !certs.empty();
    };
    for (const auto& f : p->trustedCertFiles) {
      BIO* bio = BIO_new_file(f.first.c_str(), "rb");
      if (bio == nullptr) {
        // A file that cannot be opened ends the connect, while one that opens but holds no
        // certificate is only traced.
        ERR_clear_error();
        return failWithDetail(KOVDLX_CONNECT_FAILED, failed + "cannot read trusted certificate file \"" + f.first + "\"");
      }
      // The assignment form always makes the call; a short-circuiting "or" would skip the files
      // after the first good one.
      anyTrusted |= addPem(bio, f.second, "\"" + f.first + "\"");
      BIO_free(bio);
    }
    for (const auto& c : p->trustedCerts) {
      BIO* bio = BIO_new_mem_buf(c.first.data(), static_cast<int>(c.first.size()));
      if (bio != nullptr) {
        anyTrusted |= addPem(bio, c.second, "certificate data");
        BIO_free(bio);
      }
    }
    const kovdlx_status identity = loadIdentity(*p, options.keyPassword, failed);
    if (identity != KOVDLX_OK) return identity;
  }
  // One certificate read from the parameters is enough to leave the system's default authorities
  // out.
  if (!anyTrusted) SSL_CTX_set_default_verify_paths(ctx_);
  SSL_CTX_set_verify(ctx_, verifyPeer ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, verifyCallback);
  ssl_ = SSL_new(ctx_);
  if (ssl_ == nullptr) return failWithDetail(KOVDLX_CONNECT_FAILED, failed + openSslError());
  BIO* socket = newSocketBio(fd_);
  if (socket == nullptr) return failWithDetail(KOVDLX_CONNECT_FAILED, failed + openSslError());
  // The SSL object now owns the BIO. Passing the same one for reading and writing uses up a single
  // reference, so it must not be freed here as well.
  SSL_set_bio(ssl_, socket, socket);
  // An expected name from the parameters replaces the host both in the name sent to the broker and
  // in the certificate check; the connection itself still goes to the endpoint's host.
  const std::string expected = p != nullptr && p->expectedHostName ? *p->expectedHostName : e.host;
  SSL_set_tlsext_host_name(ssl_, expected.c_str());
  if (verifyPeer && verifyName) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    in6_addr ip6;
    in_addr ip4;
    // A numeric address is matched against the certificate's IP entries, any other text against
    // its host names, so the two need different calls.
    if (inet_pton(AF_INET, expected.c_str(), &ip4) == 1 || inet_pton(AF_INET6, expected.c_str(), &ip6) == 1) {
      X509_VERIFY_PARAM_set1_ip_asc(param, expected.c_str());
    } else {
      X509_VERIFY_PARAM_set1_host(param, expected.c_str(), 0);
    }
  }
  sslTraceLine("handshake with " + where(e) + " (verify certificate: " + (verifyPeer ? "yes" : "no") +
               ", verify host name: " + (verifyPeer && verifyName ? "yes" : "no") + ")");
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMilliseconds);
  for (;;) {
    const int rc = SSL_connect(ssl_);
    if (rc == 1) break;
    // On a non-blocking socket an unfinished handshake is normal: wait for the direction OpenSSL
    // names and call SSL_connect again, which carries on where it stopped.
    const int err = SSL_get_error(ssl_, rc);
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
      // The certificate verdict is looked at first because it says more than the general handshake
      // error in the queue.
      const long verify = SSL_get_verify_result(ssl_);
      if (verify != X509_V_OK) {
        const std::string text = std::string("the broker's certificate is not trusted: ") +
                                 X509_verify_cert_error_string(verify);
        sslTraceLine(text);
        ERR_clear_error();
        return failWithDetail(KOVDLX_CONNECT_FAILED, failed + text);
      }
      const std::string text = openSslError();
      sslTraceLine("handshake failed: " + text);
      return failWithDetail(KOVDLX_CONNECT_FAILED, failed + text);
    }
    pollfd pfd{fd_, static_cast<short>(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
    if (::poll(&pfd, 1, remaining(deadline)) != 1) {
      return failWithDetail(KOVDLX_CONNECT_FAILED, failed + "no answer in time");
    }
  }
  sslTraceLine(std::string("handshake done: ") + SSL_get_version(ssl_) + " " + SSL_get_cipher_name(ssl_));
  return KOVDLX_OK;
}

// The identity the broker may ask for, the certificates of its issuers that go with it,
// and its private key: from a file of its own, else from the identity's (a PEM file may
// hold both), opened with the pass phrase when encrypted.
kovdlx_status StompLink::loadIdentity(const __kovdlxSSLParams& p, const std::string& keyPassword,
                                      const std::string& failed) {
  if (p.identityFile) {
    const int type = p.identityFile->second == 1 ? SSL_FILETYPE_ASN1 : SSL_FILETYPE_PEM;
    if (SSL_CTX_use_certificate_file(ctx_, p.identityFile->first.c_str(), type) != 1) {
      return failWithDetail(KOVDLX_CONNECT_FAILED, failed + "identity \"" + p.identityFile->first + "\": " + openSslError());
    }
  }
  for (const auto& f : p.issuerCertFiles) {
    BIO* bio = BIO_new_file(f.first.c_str(), "rb");
    if (bio == nullptr) {
      ERR_clear_error();
      return failWithDetail(KOVDLX_CONNECT_FAILED, failed + "cannot read issuer certificate file \"" + f.first + "\"");
    }
    const std::vector<X509*> certs = certificatesIn(bio, f.second);
    BIO_free(bio);
    if (certs.empty()) {
      return failWithDetail(KOVDLX_CONNECT_FAILED, failed + "no certificate in issuer certificate file \"" + f.first + "\"");
    }
    for (std::size_t i = 0; i < certs.size(); ++i) {
      // The context owns a certificate it took.
      if (SSL_CTX_add_extra_chain_cert(ctx_, certs[i]) != 1) {
        // Certificates before i already belong to the context. With three of them and a failure at
        // i = 1, the first is left alone and the other two are freed here.
        for (std::size_t j = i; j < certs.size(); ++j) X509_free(certs[j]);
        return failWithDetail(KOVDLX_CONNECT_FAILED, failed + "issuer certificate \"" + f.first + "\": " + openSslError());
      }
    }
  }
  const std::pair<std::string, int>* key = p.privateKeyFile ? &*p.privateKeyFile : nullptr;
  if (key == nullptr && p.identityFile) key = &*p.identityFile;
  // With neither a key file nor an identity the client presents no certificate, and the handshake
  // goes on without one.
  if (key == nullptr) return KOVDLX_OK;
  SSL_CTX_set_default_passwd_cb(ctx_, passPhrase);
  SSL_CTX_set_default_passwd_cb_userdata(ctx_, const_cast<std::string*>(&keyPassword));
  const int loaded =
      SSL_CTX_use_PrivateKey_file(ctx_, key->first.c_str(), key->second == 1 ? SSL_FILETYPE_ASN1 : SSL_FILETYPE_PEM);
  // The pass phrase belongs to the caller's options, so the context must not keep a pointer to it
  // once the key is loaded.
  SSL_CTX_set_default_passwd_cb_userdata(ctx_, nullptr);
  if (loaded != 1) {
    const std::string why = openSslError();
    return failWithDetail(KOVDLX_CONNECT_FAILED, failed + "private key \"" + key->first + "\" (" +
                                                     (keyPassword.empty() ? "no SSL password given" : "with the SSL password given") +
                                                     "): " + why);
  }
  if (p.identityFile && SSL_CTX_check_private_key(ctx_) != 1) {
    ERR_clear_error();
    return failWithDetail(KOVDLX_CONNECT_FAILED, failed + "the private key \"" + key->first +
                                                     "\" does not belong to the identity \"" + p.identityFile->first + "\"");
  }
  return KOVDLX_OK;
}

// The caller holds ioMutex_, since this uses the SSL object. Bytes of both directions are added
// up: with a limit of 1000000 and 999000 counted, a write of 4096 gives 1003096 and starts a
// renewal.
void StompLink::renewKeysIfDue(std::size_t moved) {
  if (ssl_ == nullptr || (renewAfterBytes_ <= 0 && renewAfterMilliseconds_ <= 0)) return;
  bytesSinceRenewal_ += static_cast<long long>(moved);
  const Clock::time_point now = Clock::now();
  const bool bySize = renewAfterBytes_ > 0 && bytesSinceRenewal_ >= renewAfterBytes_;
  const bool byTime =
      renewAfterMilliseconds_ > 0 && now - lastRenewal_ >= std::chrono::milliseconds(renewAfterMilliseconds_);
  if ((!bySize && !byTime) || SSL_renegotiate_pending(ssl_) == 1) return;
  const std::string after = bySize ? std::to_string(bytesSinceRenewal_) + " bytes" : "the interval";
  // Reset before the attempt, so a refused renewal is tried again only after another full size or
  // interval, not on every read and write.
  bytesSinceRenewal_ = 0;
  lastRenewal_ = now;
  // TLS 1.3 has no renegotiation. Its key update does the same job, and the requested form asks
  // the broker to change its sending keys too.
  const bool keyUpdate = SSL_version(ssl_) >= TLS1_3_VERSION;
  if ((keyUpdate ? SSL_key_update(ssl_, SSL_KEY_UPDATE_REQUESTED) : SSL_renegotiate(ssl_)) != 1) {
    sslTraceLine(std::string(keyUpdate ? "key update" : "renegotiation") + " refused: " + openSslError());
    return;
  }
  // Starts it now; what is left goes with the reads and writes that follow.
  const int rc = SSL_do_handshake(ssl_);
  if (rc != 1) {
    const int err = SSL_get_error(ssl_, rc);
    // SSL_get_error looks at the error queue, so an entry left here could make the next read or
    // write appear to have failed.
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) ERR_clear_error();
  }
  sslTraceLine(std::string(keyUpdate ? "key update" : "renegotiation") + " after " + after);
}

// Runs before the read thread exists, so it reads the answer itself. Bytes that arrive behind
// CONNECTED stay in reader_ and are handled by the read loop. Any other frame counts as a refusal.
kovdlx_status StompLink::login(const StompLinkOptions& options) {
  StompFrame connect;
  connect.command = "CONNECT";
  connect.set("accept-version", "1.2");
  connect.set("host", options.endpoint.host);
  // Offers no heart-beats and asks for none.
  connect.set("heart-beat", "0,0");
  if (!options.login.empty()) connect.set("login", options.login);
  if (!options.passcode.empty()) connect.set("passcode", options.passcode);
  if (!options.clientId.empty()) connect.set("client-id", options.clientId);
  const std::string failed = "Failed to connect on " + where(options.endpoint) + ": ";
  if (!writeAll(encodeStompFrame(connect))) return failWithDetail(KOVDLX_CONNECT_FAILED, failed + "the broker closed the connection");
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMilliseconds);
  char buffer[4096];
  for (;;) {
    StompFrame frame;
    const StompFrameReader::Result r = reader_.next(frame);
    if (r == StompFrameReader::Result::Error) return failWithDetail(KOVDLX_CONNECT_FAILED, failed + reader_.error());
    if (r == StompFrameReader::Result::Frame) {
      if (frame.command == "CONNECTED") return KOVDLX_OK;
      const std::string* message = frame.header("message");
      // The broker's refusal names the login at most; the passcode is ours alone.
      std::string why = message != nullptr ? *message : "the broker refused the login";
      if (!options.passcode.empty()) {
        for (std::size_t at; (at = why.find(options.passcode)) != std::string::npos;) why.replace(at, options.passcode.size(), "***");
      }
      return failWithDetail(KOVDLX_CONNECT_FAILED, failed + why);
    }
    const int left = remaining(deadline);
    if (left == 0) return failWithDetail(KOVDLX_CONNECT_FAILED, failed + "no answer to the login in time");
    // A zero means nothing usable came yet; feeding no bytes is harmless, and the next round
    // checks the deadline again.
    const long n = readSome(buffer, sizeof buffer, left);
    if (n < 0) return failWithDetail(KOVDLX_CONNECT_FAILED, failed + "the broker closed the connection");
    reader_.feed(buffer, static_cast<std::size_t>(n));
  }
}

// Writes the whole text or fails, with one deadline for all of it. Callers must keep other writers
// out for the duration: send() holds writeMutex_, and login() runs before the link is shared.
// ioMutex_ is held for each attempt but not while polling, so the read loop can work in between.
bool StompLink::writeAll(const std::string& bytes) {
  std::size_t done = 0;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds_);
  while (done < bytes.size()) {
    short want = POLLOUT;
    {
      std::lock_guard<std::mutex> lock(ioMutex_);
      if (ssl_ != nullptr) {
        // After a want-read or want-write OpenSSL expects the same write again. done has not moved
        // then, so the next round passes the same pointer and length.
        const int n = SSL_write(ssl_, bytes.data() + done, static_cast<int>(bytes.size() - done));
        if (n > 0) {
          done += static_cast<std::size_t>(n);
          renewKeysIfDue(static_cast<std::size_t>(n));
          continue;
        }
        const int err = SSL_get_error(ssl_, n);
        // A TLS write may first need input from the broker, for instance in a renegotiation;
        // polling for output would then spin on a writable socket.
        if (err == SSL_ERROR_WANT_READ) {
          want = POLLIN;
        } else if (err != SSL_ERROR_WANT_WRITE) {
          ERR_clear_error();
          return false;
        }
      } else {
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
          done += static_cast<std::size_t>(n);
          continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      }
    }
    pollfd p{fd_, want, 0};
    const int left = remaining(deadline);
    if (left == 0 || ::poll(&p, 1, left) < 0) return false;
  }
  return true;
}

namespace {

// Acknowledges what came at once rather than after the kernel's delayed-ACK wait. A
// broker that leaves Nagle's algorithm on its side holds a short frame (a RECEIPT) back
// until the MESSAGE it wrote just before is acknowledged, so with a consumer on the
// link every persistent send waited out the delayed ACK, some 20 to 40 ms. The kernel
// leaves quick-ACK mode on its own, so it is asked for again after every read.
void ackPromptly(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

}  // namespace

// Returns the number of bytes read, 0 when nothing usable has come yet, and -1 when the link is
// finished. The wait is done without ioMutex_, so an idle reader never holds up a sender.
long StompLink::readSome(char* buffer, std::size_t size, int milliseconds) {
  {
    std::lock_guard<std::mutex> lock(ioMutex_);
    // Bytes OpenSSL has already decrypted are invisible to poll. If a 16384-byte record is read
    // into the login's 4096-byte buffer, 12288 bytes remain inside OpenSSL, and polling first
    // could wait although they are there.
    if (ssl_ != nullptr && SSL_pending(ssl_) > 0) {
      const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
      if (n > 0) {
        renewKeysIfDue(static_cast<std::size_t>(n));
        return n;
      }
    }
  }
  pollfd p{fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, milliseconds);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  std::lock_guard<std::mutex> lock(ioMutex_);
  if (ready == 0) {
    // A quiet link renews its keys by time too.
    renewKeysIfDue(0);
    return 0;
  }
  if (ssl_ != nullptr) {
    const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
    ackPromptly(fd_);  // also after a record only in part, or one that carried no data
    if (n > 0) {
      renewKeysIfDue(static_cast<std::size_t>(n));
      return n;
    }
    const int err = SSL_get_error(ssl_, n);
    // Part of a record, or one without application data, is no failure; the caller simply asks
    // again.
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return 0;
    ERR_clear_error();
    return -1;
  }
  const ssize_t n = ::recv(fd_, buffer, size, 0);
  if (n > 0) {
    ackPromptly(fd_);
    return n;
  }
  // A recv of 0 means the broker closed its side, so it falls through to -1.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  return -1;
}

// Hands out every whole frame in the buffer before it reads again. The handler runs on this thread
// with no lock held, so it may send; but a send that waits for a receipt from there would time
// out, as only this loop records receipts.
void StompLink::readLoop() {
  char buffer[16384];
  while (!stopping_) {
    StompFrame frame;
    const StompFrameReader::Result r = reader_.next(frame);
    if (r == StompFrameReader::Result::Error) {
      drop("a bad frame from the broker: " + reader_.error());
      return;
    }
    if (r == StompFrameReader::Result::Frame) {
      if (frame.command == "MESSAGE") {
        onMessage_(std::move(frame));
      } else if (frame.command == "RECEIPT") {
        if (const std::string* id = frame.header("receipt-id")) {
          std::lock_guard<std::mutex> lock(stateMutex_);
          receipts_.insert(*id);
          changed_.notify_all();
        }
      } else if (frame.command == "ERROR") {
        const std::string* message = frame.header("message");
        {
          // Set before drop(), so whoever the drop wakes or calls already sees the refusal.
          std::lock_guard<std::mutex> lock(stateMutex_);
          refused_ = true;
        }
        drop("the broker reported an error: " + (message != nullptr ? *message : frame.body.substr(0, 200)));
        return;
      }
      continue;
    }
    // The short wait bounds how long a quiet link takes to notice stopping_.
    const long n = readSome(buffer, sizeof buffer, 200);
    if (n < 0) {
      drop("the broker closed the connection");
      return;
    }
    reader_.feed(buffer, static_cast<std::size_t>(n));
  }
}

// The reader and any sender may get here; the first reason is kept and the handler runs at most
// once. It is called after stateMutex_ is released, so it can query the link without deadlock, and
// not at all once the link is being closed.
void StompLink::drop(const std::string& why) {
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (dropped_) return;
    dropped_ = true;
    dropText_ = why;
    changed_.notify_all();
  }
  if (!stopping_ && onDrop_) onDrop_(why);
}

bool StompLink::dropped() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return dropped_;
}

bool StompLink::refused() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return refused_;
}

// A send without a receipt is done when its bytes are written; with one it waits until the read
// loop records the id. stateMutex_ must not be held while taking writeMutex_: a failed write calls
// drop(), which locks them in the opposite order.
kovdlx_status StompLink::send(StompFrame frame, bool receipt) {
  std::string id;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (dropped_) return failWithDetail(KOVDLX_CONNECTION_LOST, dropText_);
    // Each id is used once, so a receipt that comes after its sender gave up cannot answer a later
    // send.
    if (receipt) id = std::to_string(++nextReceipt_);
  }
  if (receipt) frame.set("receipt", id);
  const std::string bytes = encodeStompFrame(frame);
  {
    std::lock_guard<std::mutex> lock(writeMutex_);
    if (!writeAll(bytes)) {
      drop("the connection to the broker broke while sending");
      return failWithDetail(KOVDLX_CONNECTION_LOST, "the connection to the broker broke while sending");
    }
  }
  if (!receipt) return KOVDLX_OK;
  std::unique_lock<std::mutex> lock(stateMutex_);
  const bool answered = changed_.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds_),
                                          [&] { return dropped_ || receipts_.count(id) != 0; });
  // The receipt is checked before the drop, so a frame the broker confirmed counts as sent even if
  // the link broke just after. Erasing it also keeps the set from growing.
  if (receipts_.erase(id) != 0) return KOVDLX_OK;
  // The frame was written, so after a timeout the broker may still have acted on it; the link
  // stays open.
  if (!answered) return failWithDetail(KOVDLX_TIMEOUT, "no receipt from the broker in time");
  return failWithDetail(KOVDLX_CONNECTION_LOST, dropText_);
}

// A second call finds no joinable thread and returns. Otherwise the goodbye comes first, then the
// end of the read loop, then the socket.
void StompLink::close() {
  if (!thread_.joinable()) return;
  if (std::this_thread::get_id() == thread_.get_id()) {
    // Its own handler let go of the last owner: the loop ends as soon as the handler returns.
    stopping_ = true;
    thread_.detach();
    return;
  }
  if (!dropped()) {
    // The receipt tells that the broker has taken every acknowledgement sent before.
    StompFrame goodbye;
    goodbye.command = "DISCONNECT";
    send(std::move(goodbye), true);
  }
  // Only now, because the read loop had to keep running to take the goodbye's receipt. Whatever
  // the goodbye's result, closing goes on.
  stopping_ = true;
  thread_.join();
  {
    std::lock_guard<std::mutex> lock(ioMutex_);
    // With the reader joined, one call sends the TLS close notice without waiting for the broker's
    // own.
    if (ssl_ != nullptr) SSL_shutdown(ssl_);
    ::shutdown(fd_, SHUT_RDWR);
  }
  if (!clientKey_.empty()) noteClientIdReleased(clientKey_);
}

}  // namespace kovdlx
