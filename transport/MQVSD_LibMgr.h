// The kit's door to the secure-daemon library ("libkovqvsd.so").
//
// The library is never linked: it is opened at run time by its bare file name, so that
// the loader's search path decides which copy is used, at the first call of any wrapper,
// and it is never closed. Each wrapper binds its function by name at its first call,
// forwards its arguments unchanged and returns the library's status unchanged (0 is
// success; what another status means is the caller's to report).
//
// Raises only when the library cannot be opened ("YXSDKC-0078", naming "qvsd" with the
// loader's text) or lacks the wrapper's function ("YXSDKC-0077", naming it). Neither
// failure is remembered: the next call tries again.
//
// Threads: any thread may call any wrapper. g_MQVSD_LibMgr_Mutex (recursive whatever the
// locking strategy) serialises the opening; binding takes no lock, and threads binding one
// function at once all store the same address.
#ifndef TRANSPORT_MQVSD_LIBMGR_H
#define TRANSPORT_MQVSD_LIBMGR_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MMutex.h"
#include "kovqv.h"

// Raises "YXSDKC-0077" naming `name`, with the loader's text, when `function` is null.
void MQVSD_CheckFunction(void* function, MBasicString& name);

extern MMutex g_MQVSD_LibMgr_Mutex;

class MQVSD_LibMgr {
 public:
  // Handle of the opened library; null until the first successful opening.
  static void* s_hQVSD_Lib;

  // Opens the library unless it is open; raises "YXSDKC-0078" when it cannot be opened.
  static void s_OpenSharedLib();

  // The daemon (as the bus transport names it) and its certificate as PEM text.
  static kovqv_status s_kovqvSecureDaemon_SetDaemonCert(const char* daemon, const char* certificate);
  // The user's certificate with its private key as PEM text, and the key's password.
  static kovqv_status s_kovqvSecureDaemon_SetUserCertWithKey(const char* certificateWithKey,
                                                             const char* password);
  // The same as PKCS#12 bytes.
  static kovqv_status s_kovqvSecureDaemon_SetUserCertWithKeyBin(const void* data, unsigned int size,
                                                                const char* password);
  static kovqv_status s_kovqvSecureDaemon_SetUserNameWithPassword(const char* user, const char* password);

 private:
  MQVSD_LibMgr() = delete;
};

#endif
