// The secure-daemon library: opens what the program hands it with OpenSSL and passes the
// opened objects to the bus library, which uses them for links to secure daemons.
//
// Passwords are handed to OpenSSL alone, which cleanses its copy once the key is
// opened; nothing here keeps one.
#include "kovqvsd.h"

#include "PlatformBarrier.h"
#include "kovqvSecure.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

namespace {

kovqv_status exceptionStatus() noexcept {
  static const PlatformExceptionStatuses statuses{KOVQV_NO_MEMORY, KOVQV_INTERNAL_ERROR, KOVQV_INTERNAL_ERROR};
  return platformExceptionStatus(statuses, [](const char* what) noexcept {
    try {
      kovqvInternal_SetLastErrorDetail((std::string("internal error in the secure-daemon library: ") + what).c_str());
    } catch (...) {
      kovqvInternal_SetLastErrorDetail("");
    }
  });
}

// Data that cannot be used: the status, with why in the error detail. OpenSSL's own
// queue is emptied, so no text of this failure lingers for a later caller.
kovqv_status unusable(const char* why) {
  ERR_clear_error();
  kovqvInternal_SetLastErrorDetail(why);
  return KOVQV_INVALID_ARG;
}

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertsFree {
  void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certs = std::unique_ptr<STACK_OF(X509), CertsFree>;

Bio textBio(const char* text) { return Bio(BIO_new_mem_buf(text, -1)); }

// OpenSSL asks for a key's password through this; never the terminal.
int passwordOf(char* buf, int size, int, void* closure) {
  const char* password = static_cast<const char*>(closure);
  size_t n = password ? std::strlen(password) : 0;
  if (size <= 0 || n > static_cast<size_t>(size)) return -1;
  std::memcpy(buf, password, n);
  return static_cast<int>(n);
}

// Every certificate of a PEM text, in order; other blocks are passed over.
Certs readCertificates(const char* text) {
  Certs certs(sk_X509_new_null());
  Bio bio = textBio(text);
  if (!certs || !bio) return nullptr;
  while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, passwordOf, nullptr)) {
    if (!sk_X509_push(certs.get(), x)) {
      X509_free(x);
      return nullptr;
    }
  }
  ERR_clear_error();  // the end of the text reads as an error
  return certs;
}

// The certificate that belongs to the key goes first; the others follow as its chain.
bool leafFirst(STACK_OF(X509) * certs, EVP_PKEY* key) {
  for (int i = 0; i < sk_X509_num(certs); ++i) {
    X509* x = sk_X509_value(certs, i);
    if (X509_check_private_key(x, key) == 1) {
      if (i != 0) {
        sk_X509_delete(certs, i);
        if (!sk_X509_unshift(certs, x)) {
          X509_free(x);
          return false;
        }
      }
      ERR_clear_error();
      return true;
    }
  }
  ERR_clear_error();
  return false;
}

kovqv_status handIdentity(EVP_PKEY* key, STACK_OF(X509) * certs) {
  kovqvSecureCredential c{};
  c.kind = KOVQV_CREDENTIAL_IDENTITY;
  c.key = key;
  c.certs = certs;
  return kovqvInternal_SetSecureCredential(&c);
}

}  // namespace

extern "C" kovqv_status kovqvSecureDaemon_SetDaemonCert(const char* daemon, const char* certificate) try {
  if (!daemon || !certificate) return unusable("a daemon and its certificate are needed");
  Certs certs = readCertificates(certificate);
  if (!certs) return KOVQV_NO_MEMORY;
  if (sk_X509_num(certs.get()) == 0) return unusable("the daemon's certificate holds no PEM certificate");
  // What is pinned is what OpenSSL read, written anew: nothing else of the text goes on.
  Bio out(BIO_new(BIO_s_mem()));
  if (!out) return KOVQV_NO_MEMORY;
  for (int i = 0; i < sk_X509_num(certs.get()); ++i)
    if (!PEM_write_bio_X509(out.get(), sk_X509_value(certs.get(), i))) return KOVQV_NO_MEMORY;
  char* data = nullptr;
  long n = BIO_get_mem_data(out.get(), &data);
  std::string pem(data, static_cast<size_t>(n));
  kovqvSecureCredential c{};
  c.kind = KOVQV_CREDENTIAL_DAEMON_CERT;
  c.daemon = daemon;
  c.text = pem.c_str();
  return kovqvInternal_SetSecureCredential(&c);
} catch (...) {
  return exceptionStatus();
}

extern "C" kovqv_status kovqvSecureDaemon_SetUserCertWithKey(const char* certificateWithKey,
                                                             const char* password) try {
  if (!certificateWithKey) return unusable("a certificate with its key is needed");
  Certs certs = readCertificates(certificateWithKey);
  if (!certs) return KOVQV_NO_MEMORY;
  if (sk_X509_num(certs.get()) == 0) return unusable("the certificate text holds no PEM certificate");
  Bio bio = textBio(certificateWithKey);
  if (!bio) return KOVQV_NO_MEMORY;
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, passwordOf, const_cast<char*>(password)));
  if (!key) return unusable("the certificate text holds no private key that opens with the password given");
  if (!leafFirst(certs.get(), key.get())) return unusable("no certificate of the text belongs to its private key");
  return handIdentity(key.get(), certs.get());
} catch (...) {
  return exceptionStatus();
}

extern "C" kovqv_status kovqvSecureDaemon_SetUserCertWithKeyBin(const void* data, unsigned int size,
                                                                const char* password) try {
  if (!data || size == 0) return unusable("the PKCS#12 data is empty");
  if (size > static_cast<unsigned int>(LONG_MAX)) return unusable("the PKCS#12 data is too large");
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(size)), PKCS12_free);
  if (!p12) return unusable("the data is not readable as PKCS#12");
  EVP_PKEY* rawKey = nullptr;
  X509* rawCert = nullptr;
  STACK_OF(X509)* rawChain = nullptr;
  if (!PKCS12_parse(p12.get(), password, &rawKey, &rawCert, &rawChain))
    return unusable("the PKCS#12 data does not open with the password given");
  Key key(rawKey);
  Certs chain(rawChain);
  Certs certs(sk_X509_new_null());
  if (!certs) {
    X509_free(rawCert);
    return KOVQV_NO_MEMORY;
  }
  if (!rawCert || !key) {
    X509_free(rawCert);
    return unusable("the PKCS#12 data holds no certificate with its private key");
  }
  if (!sk_X509_push(certs.get(), rawCert)) {
    X509_free(rawCert);
    return KOVQV_NO_MEMORY;
  }
  while (chain && sk_X509_num(chain.get()) > 0) {
    X509* x = sk_X509_shift(chain.get());
    if (!sk_X509_push(certs.get(), x)) {
      X509_free(x);
      return KOVQV_NO_MEMORY;
    }
  }
  return handIdentity(key.get(), certs.get());
} catch (...) {
  return exceptionStatus();
}

extern "C" kovqv_status kovqvSecureDaemon_SetUserNameWithPassword(const char* user, const char* password) try {
  if (!user || !password) return unusable("a user name and a password are needed (the user name may be empty)");
  kovqvSecureCredential c{};
  c.kind = KOVQV_CREDENTIAL_LOGIN;
  c.text = user;
  c.secret = password;
  return kovqvInternal_SetSecureCredential(&c);
} catch (...) {
  return exceptionStatus();
}
