/*
 * Holds the trusted certificates and the client identity that the process's HTTPS connections
 * share. The loaders build a changed copy of the current snapshot and swap it in under g_lock, so
 * a published snapshot is not altered. A request takes one with current and keeps it for its
 * transfer, where apply puts it into the TLS context; later loads reach later requests. File names
 * are recorded after a successful load, and a recorded file is not read again.
 */
#include "repo/remote/HttpsTrust.h"

#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
typedef std::unique_ptr<X509, X509Deleter> Cert;
typedef std::unique_ptr<EVP_PKEY, KeyDeleter> Key;
typedef std::unique_ptr<BIO, BioDeleter> Bio;

// Certificates are shared between snapshots by reference count.
Cert share(X509* cert) {
  // The extra reference belongs to the returned holder; without it two holders would free one
  // reference.
  X509_up_ref(cert);
  return Cert(cert);
}

// The text of the last error on this thread's OpenSSL error queue, which it empties.
std::string lastSslError(const char* fallback) {
  // The queue gives its oldest error first, so the loop ends with the newest. An empty queue
  // yields the fallback.
  unsigned long code = 0;
  unsigned long last = 0;
  while ((code = ERR_get_error()) != 0) last = code;
  if (last == 0) return fallback;
  char text[256];
  ERR_error_string_n(last, text, sizeof text);
  return text;
}

int passwordCallback(char* buffer, int size, int, void* password) {
  const char* text = static_cast<const char*>(password);
  if (text == nullptr) return 0;
  const int length = static_cast<int>(std::strlen(text));
  // Too long a password is refused, not cut short, since a shortened one would merely fail later
  // as a wrong one. The buffer needs no closing zero; the length is returned.
  if (length > size) return -1;
  std::memcpy(buffer, text, static_cast<size_t>(length));
  return length;
}

// Every certificate of a PEM file, in order.
std::vector<Cert> readPemCerts(BIO* bio) {
  // Reading stops at the first failure, and the certificates before it are kept.
  std::vector<Cert> certs;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) certs.emplace_back(cert);
  // Running out of certificates at the end of the file is no error.
  if (!certs.empty() && ERR_GET_REASON(ERR_peek_last_error()) == PEM_R_NO_START_LINE) ERR_clear_error();
  return certs;
}

// A private key in PEM or DER, encrypted or not.
Key readKey(const std::string& file, const char* password) {
  Bio bio(BIO_new_file(file.c_str(), "rb"));
  if (!bio) return nullptr;
  // Stays null unless the decoder finds a key, so the null result tells the caller of failure and
  // the decoder's return value is not needed.
  EVP_PKEY* key = nullptr;
  OSSL_DECODER_CTX* decoder =
      OSSL_DECODER_CTX_new_for_pkey(&key, nullptr, nullptr, nullptr, EVP_PKEY_KEYPAIR, nullptr, nullptr);
  if (decoder == nullptr) return nullptr;
  // Never a prompt: an encrypted key without a password fails.
  static char none[] = "";
  // The cast is harmless because passwordCallback just reads the text.
  OSSL_DECODER_CTX_set_pem_password_cb(decoder, &passwordCallback, password != nullptr ? const_cast<char*>(password) : none);
  OSSL_DECODER_from_bio(decoder, bio.get());
  OSSL_DECODER_CTX_free(decoder);
  return Key(key);
}

}  // namespace

// Filled while a loader alone can reach it. Once in g_current it is read through pointers to
// const, without a lock.
class HttpsTrust::State {
 public:
  std::vector<Cert> trusted;
  // Set together with key: copyCurrent and apply test the identity and then use the key unchecked.
  Cert identity;
  Key key;
  std::vector<Cert> chain;  // further certificates sent after the identity's own
};

namespace {

// Guards the snapshot and the lists of files loaded so far.
std::mutex g_lock;
// Starts as an empty state, not null, because copyCurrent reads it without a check.
std::shared_ptr<const HttpsTrust::State> g_current = std::make_shared<HttpsTrust::State>();
std::vector<std::string> g_certFiles;
std::vector<std::string> g_identityFiles;

// Names are compared as text, so one file reached by two different paths counts as two.
bool recorded(const std::vector<std::string>& files, const std::string& file) {
  return std::find(files.begin(), files.end(), file) != files.end();
}

// A copy of the current snapshot for a change (certificates shared, not copied).
std::shared_ptr<HttpsTrust::State> copyCurrent() {
  // The caller must hold g_lock until it has published the copy, or a change made in between would
  // be lost.
  std::shared_ptr<HttpsTrust::State> next = std::make_shared<HttpsTrust::State>();
  for (const Cert& cert : g_current->trusted) next->trusted.push_back(share(cert.get()));
  if (g_current->identity) {
    next->identity = share(g_current->identity.get());
    // The copy needs a reference of its own before reset takes the pointer over, as both snapshots
    // free the key in the end.
    EVP_PKEY_up_ref(g_current->key.get());
    next->key.reset(g_current->key.get());
    for (const Cert& cert : g_current->chain) next->chain.push_back(share(cert.get()));
  }
  return next;
}

}  // namespace

std::shared_ptr<const HttpsTrust::State> HttpsTrust::current() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_current;
}

// An identity without trusted certificates counts as none, and the system's authorities then stay
// in use.
bool HttpsTrust::hasTrustedCerts(const State* state) { return state != nullptr && !state->trusted.empty(); }

bool HttpsTrust::loadTrustedCerts(const std::string& file) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (recorded(g_certFiles, file)) return true;
  Bio bio(BIO_new_file(file.c_str(), "r"));
  std::vector<Cert> certs;
  if (bio) certs = readPemCerts(bio.get());
  ERR_clear_error();
  // An unreadable file ends here as well. Its name is not recorded, so a later call tries again.
  if (certs.empty()) return false;
  std::shared_ptr<State> next = copyCurrent();
  for (Cert& cert : certs) next->trusted.push_back(std::move(cert));
  g_current = next;
  g_certFiles.push_back(file);
  return true;
}

bool HttpsTrust::loadIdentity(const std::string& identityFile, const std::string& format, const std::string& keyFile,
                              const char* keyPassword, std::string& reason) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (recorded(g_identityFiles, identityFile)) return true;
  std::string kind(format);
  // Formats match in either case, "pem" like "PEM". The parameter is unsigned because toupper is
  // undefined for negative values.
  std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return std::toupper(c); });
  if (kind != "PEM" && kind != "DER" && kind != "P12") {
    reason = "unknown identity format " + format;
    return false;
  }
  // Leftover errors would otherwise turn up in the reason given for this file.
  ERR_clear_error();
  Cert cert;
  Key key;
  std::vector<Cert> chain;
  Bio bio(BIO_new_file(identityFile.c_str(), "rb"));
  if (bio && kind == "P12") {
    PKCS12* bundle = d2i_PKCS12_bio(bio.get(), nullptr);
    if (bundle != nullptr) {
      X509* leaf = nullptr;
      EVP_PKEY* pkey = nullptr;
      STACK_OF(X509)* extra = nullptr;
      if (PKCS12_parse(bundle, keyPassword != nullptr ? keyPassword : "", &pkey, &leaf, &extra) == 1) {
        cert.reset(leaf);
        key.reset(pkey);
        // The certificates pass to chain, so just the stack itself is freed afterwards. Without
        // extra certificates the stack is null, its count is -1 and the loop does not run.
        for (int i = 0; i < sk_X509_num(extra); ++i) chain.emplace_back(sk_X509_value(extra, i));
        sk_X509_free(extra);
      }
      PKCS12_free(bundle);
    }
  } else if (bio && kind == "PEM") {
    std::vector<Cert> certs = readPemCerts(bio.get());
    if (!certs.empty()) {
      // The first certificate in the file is taken as the identity's own; the rest are sent after
      // it, in file order.
      cert = std::move(certs.front());
      for (size_t i = 1; i < certs.size(); ++i) chain.push_back(std::move(certs[i]));
    }
  } else if (bio) {
    cert.reset(d2i_X509_bio(bio.get(), nullptr));
  }
  // A P12 bundle may have supplied the key already. An empty keyFile means that certificate and
  // key share one file.
  if (cert && !key) key = readKey(keyFile.empty() ? identityFile : keyFile, keyPassword);
  // A key that does not belong to the certificate is refused here, before anything is published,
  // so a failure leaves the current snapshot in force.
  if (!cert || !key || X509_check_private_key(cert.get(), key.get()) != 1) {
    reason = lastSslError(cert ? "no private key" : "no certificate");
    return false;
  }
  std::shared_ptr<State> next = copyCurrent();
  // Identity, key and chain are replaced as one, unlike trusted certificates, which add up from
  // file to file.
  next->identity = std::move(cert);
  next->key = std::move(key);
  next->chain = std::move(chain);
  g_current = next;
  g_identityFiles.push_back(identityFile);
  return true;
}

void HttpsTrust::apply(void* sslContext, const State* state, int verifyDepth) {
  SSL_CTX* ctx = static_cast<SSL_CTX*>(sslContext);
  // A negative depth keeps the library's default.
  if (verifyDepth >= 0) SSL_CTX_set_verify_depth(ctx, verifyDepth);
  if (state == nullptr) return;
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (const Cert& cert : state->trusted) X509_STORE_add_cert(store, cert.get());
  if (state->identity) {
    // The chain calls below act on the context's current certificate, so the identity has to go in
    // first. The context takes its own references and does not depend on the snapshot afterwards.
    SSL_CTX_use_certificate(ctx, state->identity.get());
    SSL_CTX_use_PrivateKey(ctx, state->key.get());
    for (const Cert& cert : state->chain) SSL_CTX_add1_chain_cert(ctx, cert.get());
  }
  // A certificate already in the store leaves an error behind that is none.
  ERR_clear_error();
}
