// The login data with which the process identifies itself to a secure bus daemon: the
// daemon it is for, and one user identity of three kinds:
//   1  a user name with its password,
//   2  a certificate with its private key as text, and the key's password,
//   3  a certificate with its private key as binary (PKCS#12) data, and the key's password.
// The certificate forms are read from a file when the object is built. A bus session
// whose daemon equals getDaemon() hands the identity to the secure-daemon library
// (MQVSD_LibMgr) before it creates its transport.
//
// Each object owns its texts and its block of binary data (from malloc, released with
// free); every copy owns a block of its own. The password, the certificate text and the
// block are overwritten with zeros before they are given up (destruction, assignment).
#ifndef TRANSPORT_MQVSSLCONNECTIONSPEC_H
#define TRANSPORT_MQVSSLCONNECTIONSPEC_H

#include "KovUtil/MBasicString.h"

#include <cstdint>

class MQvSslConnectionSpec {
 public:
  // Every text empty, no binary certificate, type 1.
  MQvSslConnectionSpec();
  // Type 1. The third text has no effect on the object.
  MQvSslConnectionSpec(const MBasicString& daemon, const MBasicString& daemonName, const MBasicString& unused,
                       const MBasicString& userName, const MBasicString& password);
  // Reads certFile: as binary data (type 3) when isBinary is set, else as text (type 2).
  // The third text has no effect. A file that cannot be read raises "YXSDKC-0118" with
  // its path, and no object is built.
  MQvSslConnectionSpec(const MBasicString& daemon, const MBasicString& daemonName, const MBasicString& unused,
                       const MBasicString& certFile, const MBasicString& password, unsigned char isBinary);
  MQvSslConnectionSpec(const MQvSslConnectionSpec& other);
  virtual ~MQvSslConnectionSpec();
  // Self-assignment changes nothing; otherwise the target's secrets are cleansed and it
  // takes copies of the source's fields, with a block of its own.
  MQvSslConnectionSpec& operator=(const MQvSslConnectionSpec& other);

  const MBasicString& getDaemon() const { return m_daemon; }
  const MBasicString& getDaemonName() const { return m_daemonName; }
  const MBasicString& getUserName() const { return m_userName; }
  const MBasicString& getUserCertWithKey() const { return m_userCertWithKey; }
  const MBasicString& getPassword() const { return m_password; }
  char* getUserCertWithKeyBin() const { return m_userCertWithKeyBin; }
  unsigned int getUserCertWithKeyBinSize() const { return m_userCertWithKeyBinSize; }
  int32_t getUserAuthenticationType() const { return m_userAuthenticationType; }

  // Appends the file's text to `text`. An empty path, a file that cannot be opened or
  // read, or one too long for a text raises "YXSDKC-0118" ("Failed to open sink file:")
  // with the path; what was appended by then is overwritten and taken off again.
  void readFile(const MBasicString& path, MBasicString& text);
  // The whole file in a new zero-filled block of at least 2048 bytes (the caller frees
  // it), and its size. Errors as readFile's, also for a file of 4 GiB or more; out of
  // memory raises the shared out-of-memory exception. On any error the arguments are
  // left as they were.
  void readBinFile(const MBasicString& path, char*& data, unsigned int& size);

 private:
  void cleanse();

  MBasicString m_daemon;
  MBasicString m_daemonName;
  MBasicString m_userName;
  MBasicString m_userCertWithKey;
  char* m_userCertWithKeyBin;
  unsigned int m_userCertWithKeyBinSize;
  MBasicString m_password;
  int32_t m_userAuthenticationType;
};

#endif
