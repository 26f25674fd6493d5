// The request manager of repository servers reached over HTTPS, and the encrypted
// password form.
//
// Transfers use TLS 1.2 or later and always verify the server's certificate chain and
// host name, against the trusted certificates loaded in the process (or the system's
// when none were). Trust and the client identity are process-wide (HttpsTrust): the
// host-and-port form with settings loads its files once per process, and every HTTPS
// transfer after it, from any manager, uses them.
//
// The encrypted password form: "#!" followed by the Base64 text of an 8-byte
// initialisation vector and the Triple-DES-CBC encryption (PKCS #5 padding) of the
// password as 16-bit little-endian characters. Every party that writes or reads the form
// (this library, the configuration readers and the repository server) shares the key, a
// setting of the deployment: KOV_PASSWORD_ENCRYPTION_KEY, 48 hexadecimal digits for its
// 24 bytes.
#ifndef REPO_HTTPSREQUESTMANAGER_H
#define REPO_HTTPSREQUESTMANAGER_H

#include "KovUtil/MBasicString.h"
#include "repo/HttpRequestManager.h"

class HttpsRequestManager : public HttpRequestManager {
 public:
  // Posts to "https://" + host + ":" + port + "/administrator/repo"; chain depth 9.
  HttpsRequestManager(const MBasicString& host, const MBasicString& port, ResponseListener* listener);
  // As above, and loads the trusted certificates and the client identity named, each
  // file once per process; an empty trustedCerts, identityFile or identityFormat loads
  // nothing. egdSocket and keyType are accepted and not used; keyPassword is used while
  // the key is read and kept nowhere. OperationFailedException "Unable to load trusted
  // certs from " + file, or "Unable to load identity from " + file + " reason: " + the
  // TLS library's text; a failed construction changes no count.
  HttpsRequestManager(const MBasicString& host, const MBasicString& port, const MBasicString& egdSocket,
                      const MBasicString& identityFormat, const MBasicString& trustedCerts,
                      const MBasicString& keyPassword, const MBasicString& identityFile, const MBasicString& keyType,
                      const MBasicString& keyFile, ResponseListener* listener);
  // The URL form of HttpRequestManager; chain depth 2.
  HttpsRequestManager(const MBasicString& url, ResponseListener* listener);
  ~HttpsRequestManager() override;

  // Live HTTPS managers.
  static int getHttpsInitCount();

  // The password (taken as Latin-1) in the encrypted form, under a fresh vector each
  // time. Raises OperationFailedException when the key setting is not 48 hexadecimal
  // digits or the cipher fails.
  static MBasicString encrypt(const MBasicString& password);
  // True with the password when `text` is the encrypted form made with this key. False,
  // leaving `password` as it was, when it is not: no "#!", a body that is not Base64 or
  // not whole blocks, a key that does not fit (the padding or the characters come out
  // wrong), or a character beyond Latin-1. A caller can then keep the stored text as it
  // is.
  static bool decrypt(const MBasicString& text, MBasicString& password);

  static const char* const ENCRYPTED_PREFIX;  // "#!"
  static const int ENCRYPTION_BLOCK_SIZE = 8;
  // The key setting as given (hexadecimal text).
  static const MBasicString ENCRYPTION_KEY;

  static const int HOST_PORT_VERIFY_DEPTH = 9;
  static const int URL_VERIFY_DEPTH = 2;

 private:
  void initHttps();
  void releaseHttps();
  void loadTrust(const MBasicString& trustedCerts, const MBasicString& identityFormat,
                 const MBasicString& keyPassword, const MBasicString& identityFile, const MBasicString& keyFile);

  bool m_httpsCounted = false;
};

#endif
