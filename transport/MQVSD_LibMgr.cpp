#include "transport/MQVSD_LibMgr.h"

#include <atomic>

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MLoaderText.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/sii_Platform.h"
#include "kovqvsd.h"

MMutex g_MQVSD_LibMgr_Mutex(1);

void* MQVSD_LibMgr::s_hQVSD_Lib = nullptr;

namespace {

// The loader's error text is cut to 255 characters.
const int kLoaderTextSize = 256;

// Looks `symbol` up and keeps what it found (null too, so the next call looks again).
void* bind(std::atomic<void*>& slot, const char* symbol) {
  MBasicString name(symbol);
  void* address = sii_DllGetProcAddress(MQVSD_LibMgr::s_hQVSD_Lib, name.c_str());
  slot.store(address, std::memory_order_relaxed);
  MQVSD_CheckFunction(address, name);
  return address;
}

}  // namespace

void MQVSD_CheckFunction(void* function, MBasicString& name) {
  if (function != nullptr) return;
  M_THROW(M_ERR_QVTX_FUNCTION_SYMBOL_NOT_LOADED, MLoaderErrorDetail(name + ", ", kLoaderTextSize));
}

void MQVSD_LibMgr::s_OpenSharedLib() {
  // Set, with release ordering, only after s_hQVSD_Lib holds the opened library; never
  // cleared, so a thread that reads it set needs no lock.
  static std::atomic<bool> isLibLoaded{false};
  if (isLibLoaded.load(std::memory_order_acquire)) return;
  MScopedLockGuard guard(g_MQVSD_LibMgr_Mutex);
  if (isLibLoaded.load(std::memory_order_acquire)) return;

  MBasicString fileName("lib");
  fileName += "kovqvsd";
  fileName += ".so";
  s_hQVSD_Lib = sii_DllLoadLibrary(fileName.c_str());
  if (s_hQVSD_Lib == nullptr) {
    M_THROW(M_ERR_QVTX_DLL_NOT_LOADED, MLoaderErrorDetail("qvsd, ", kLoaderTextSize));
  }
  isLibLoaded.store(true, std::memory_order_release);
}

// Opens the library, binds the function at its first call, and forwards.
#define MQVSD_FORWARD(name, params, args)                            \
  kovqv_status MQVSD_LibMgr::s_##name params {                       \
    s_OpenSharedLib();                                               \
    static std::atomic<void*> p{nullptr};                            \
    void* address = p.load(std::memory_order_relaxed);               \
    if (address == nullptr) address = bind(p, #name);                \
    return reinterpret_cast<decltype(&::name)>(address) args;        \
  }

MQVSD_FORWARD(kovqvSecureDaemon_SetDaemonCert, (const char* daemon, const char* certificate),
              (daemon, certificate))
MQVSD_FORWARD(kovqvSecureDaemon_SetUserCertWithKey, (const char* certificateWithKey, const char* password),
              (certificateWithKey, password))
MQVSD_FORWARD(kovqvSecureDaemon_SetUserCertWithKeyBin,
              (const void* data, unsigned int size, const char* password), (data, size, password))
MQVSD_FORWARD(kovqvSecureDaemon_SetUserNameWithPassword, (const char* user, const char* password),
              (user, password))
