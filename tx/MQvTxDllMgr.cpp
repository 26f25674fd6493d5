/*
 * Forwards calls to the bus transaction library and its ODBC companion through addresses looked up
 * at run time. A wrapper first has its library opened by openOnce, then takes the function's
 * address from its own static slot or lets bind look it up, and calls it through the declared
 * type. The handles and the mutex are shared by the wrappers, the slots are not. Opening must come
 * before binding, because bind is given the handle without taking the lock. A missing library or
 * symbol raises before any call goes through a null address.
 */
#include "tx/MQvTxDllMgr.h"

#include <atomic>

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MLoaderText.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/sii_Platform.h"
#include "kovqvtxodbc.h"

// One lock covers both libraries, so a thread opening the companion also waits for a thread that
// is opening the main library.
MMutex g_MQvTxDllMgr_Mutex(1);

// Plain pointers, not atomics: the release store of the loaded flag in openOnce is what makes them
// visible to other threads. Read them only after Dll_Open or ODBCDll_Open has returned in the same
// thread.
void* MQvTxDllMgr::hDll_qvtx = nullptr;
void* MQvTxDllMgr::hDll_qvtxODBC = nullptr;

namespace {

// The loader's error text is cut to 255 characters.
const int kLoaderTextSize = 256;

// Opens "lib" + name + ".so" into `handle` unless `loaded` says it is open. The flag
// is set, with release ordering, only once the handle holds the library, and never
// cleared, so a thread that reads it set needs no lock.
void openOnce(std::atomic<bool>& loaded, void*& handle, const char* name) {
  // The acquire load pairs with the release store at the end: a thread that sees true here also
  // sees the handle written before it. With a relaxed load it could go on with a null handle.
  if (loaded.load(std::memory_order_acquire)) return;
  MScopedLockGuard guard(g_MQvTxDllMgr_Mutex);
  // Checked again under the lock, since another thread may have finished the opening while this
  // one waited. Without this the library would be opened a second time and the shared handle
  // written while others read it.
  if (loaded.load(std::memory_order_acquire)) return;
  // "kovqvtx" becomes "libkovqvtx.so"; with no directory in the name, the loader searches its own
  // path.
  MBasicString fileName("lib");
  fileName += name;
  fileName += ".so";
  handle = sii_DllLoadLibrary(fileName.c_str());
  // Both libraries are named "qvtx" in the error, the companion too.
  if (handle == nullptr) M_THROW(M_ERR_QVTX_DLL_NOT_LOADED, MLoaderErrorDetail("qvtx, ", kLoaderTextSize));
  // Must stay the last step. When the opening fails, the raise above skips it, the guard frees the
  // mutex during unwinding, and the flag stays false for the next attempt.
  loaded.store(true, std::memory_order_release);
}

// Looks `symbol` up and keeps what it found (null too, so the next call looks again).
void* bind(std::atomic<void*>& slot, void* library, const char* symbol) {
  MBasicString name(symbol);
  void* address = sii_DllGetProcAddress(library, name.c_str());
  // Relaxed order is enough: the slot publishes nothing but the address itself, and the caller's
  // own opening step has already made the library visible to this thread. Threads racing here
  // store the same value.
  slot.store(address, std::memory_order_relaxed);
  // Raises on null, so the address returned below can be called without another check in the
  // wrapper.
  MQVTX_CheckFunction(address, name);
  return address;
}

}  // namespace

// The detail begins with the symbol and a comma, for example "kovqvtx_Open, ", so the error tells
// which function was missing.
void MQVTX_CheckFunction(void* function, const MBasicString& name) {
  if (function != nullptr) return;
  M_THROW(M_ERR_QVTX_FUNCTION_SYMBOL_NOT_LOADED, MLoaderErrorDetail(name + ", ", kLoaderTextSize));
}

void MQvTxDllMgr::Dll_Open() {
  // Each library has its own flag, so opening the main one does not make the companion count as
  // open.
  static std::atomic<bool> isDll_loaded{false};
  openOnce(isDll_loaded, hDll_qvtx, "kovqvtx");
}

// Opens the companion alone; a caller that needs the main library as well must call Dll_Open
// itself.
void MQvTxDllMgr::ODBCDll_Open() {
  static std::atomic<bool> isODBCDll_loaded{false};
  openOnce(isODBCDll_loaded, hDll_qvtxODBC, "kovqvtxodbc");
}

// Opens the main library, binds `symbol` there at the first call, and forwards.
#define MQVTX_FORWARD(ret, wrapper, symbol, params, args)                   \
  ret MQvTxDllMgr::wrapper params {                                         \
    Dll_Open();                                                             \
    static std::atomic<void*> p{nullptr};                                   \
    void* address = p.load(std::memory_order_relaxed);                      \
    if (address == nullptr) address = bind(p, hDll_qvtx, #symbol);          \
    return reinterpret_cast<decltype(&::symbol)>(address) args;             \
  }

// For this line the macro defines MQvTxDllMgr::KOVQVTX_OPEN, with #symbol giving the lookup name
// "kovqvtx_Open". decltype(&::symbol) takes the pointer type from the library's header without
// evaluating the operand, so no link-time reference arises, and a wrapper whose arguments don't
// fit the declaration fails to compile. Parameters and arguments are each wrapped in parentheses
// so that their commas don't split the macro's arguments. Each expansion has its own static slot
// `p`, so a symbol is looked up once and then reused.
MQVTX_FORWARD(kovqvtx_status, KOVQVTX_OPEN, kovqvtx_Open, (), ())
MQVTX_FORWARD(const char*, KOVQVTX_VERSION, kovqvtx_Version, (), ())
MQVTX_FORWARD(kovqvtx_status, KOVQVTX_CLOSE, kovqvtx_Close, (), ())
MQVTX_FORWARD(const char*, KOVQVTXSTATUS_GETTEXT, kovqvtxStatus_GetText, (kovqvtx_status status), (status))

MQVTX_FORWARD(kovqvtx_status, KOVQVTXCONTROL_BEGIN, kovqvtxControl_Begin, (kovqvtxControl control), (control))
MQVTX_FORWARD(kovqvtx_status, KOVQVTXCONTROL_COMMIT, kovqvtxControl_Commit, (kovqvtxControl control), (control))
MQVTX_FORWARD(kovqvtx_status, KOVQVTXCONTROL_CREATE, kovqvtxControl_Create, (kovqvtxControl * control), (control))
MQVTX_FORWARD(kovqvtx_status, KOVQVTXCONTROL_DESTROY, kovqvtxControl_Destroy, (kovqvtxControl control), (control))
MQVTX_FORWARD(kovqvtx_status, KOVQVTXCONTROL_GETTXID, kovqvtxControl_GetTxId,
              (kovqvtxControl control, const char** txId), (control, txId))
MQVTX_FORWARD(kovqvtx_status, KOVQVTXCONTROL_GETTXSTATE, kovqvtxControl_GetTxState,
              (kovqvtxControl control, kovqvtx_txstate* state), (control, state))
MQVTX_FORWARD(kovqvtx_status, KOVQVTXCONTROL_GETTXTIMEOUT, kovqvtxControl_GetTxTimeout,
              (kovqvtxControl control, double* seconds), (control, seconds))
MQVTX_FORWARD(kovqvtx_status, KOVQVTXCONTROL_ROLLBACK, kovqvtxControl_Rollback, (kovqvtxControl control), (control))
MQVTX_FORWARD(kovqvtx_status, KOVQVTXCONTROL_SETTXTIMEOUT, kovqvtxControl_SetTxTimeout,
              (kovqvtxControl control, double seconds), (control, seconds))

MQVTX_FORWARD(kovqvtx_status, KOVQVTXTRANSPORT_CREATE, kovqvtxTransport_Create,
              (kovqvtxTransport * txTransport, kovqvTransport transport, const char* name, double opTimeout),
              (txTransport, transport, name, opTimeout))
MQVTX_FORWARD(kovqvtx_status, KOVQVTXTRANSPORT_DESTROY, kovqvtxTransport_Destroy, (kovqvtxTransport txTransport),
              (txTransport))
MQVTX_FORWARD(kovqvtx_status, KOVQVTXTRANSPORT_GETDEFAULTTXTIMELIMIT, kovqvtxTransport_GetDefaultTxTimeLimit,
              (kovqvtxTransport txTransport, double* seconds), (txTransport, seconds))
MQVTX_FORWARD(kovqvtx_status, KOVQVTXTRANSPORT_GETNAME, kovqvtxTransport_GetName,
              (kovqvtxTransport txTransport, const char** name), (txTransport, name))
MQVTX_FORWARD(kovqvtx_status, KOVQVTXTRANSPORT_GETTRANSPORT, kovqvtxTransport_GetTransport,
              (kovqvtxTransport txTransport, kovqvTransport* transport), (txTransport, transport))
MQVTX_FORWARD(kovqvtx_status, KOVQVTXTRANSPORT_SEND, kovqvtxTransport_Send,
              (kovqvtxTransport txTransport, kovqvMsg* message, kovqvtxControl control),
              (txTransport, message, control))
MQVTX_FORWARD(kovqvtx_status, KOVQVTXTRANSPORT_SENDREPLY, kovqvtxTransport_SendReply,
              (kovqvtxTransport txTransport, kovqvMsg* reply, const kovqvMsg* request, kovqvtxControl control),
              (txTransport, reply, request, control))
MQVTX_FORWARD(kovqvtx_status, KOVQVTXTRANSPORT_SETDEFAULTTXTIMELIMIT, kovqvtxTransport_SetDefaultTxTimeLimit,
              (kovqvtxTransport txTransport, double seconds), (txTransport, seconds))

MQVTX_FORWARD(kovqvtx_status, KOVQVTXEVENT_CONFIRMMSG, kovqvtxEvent_ConfirmMsg,
              (kovqvEvent event, kovqvMsg* message, kovqvtxControl control), (event, message, control))
MQVTX_FORWARD(kovqvtx_status, KOVQVTXEVENT_CREATELISTENER, kovqvtxEvent_CreateListener,
              (kovqvEvent * event, kovqvQueue queue, kovqvEventCallback callback, kovqvtxTransport txTransport,
               const char* subject, const void* closure),
              (event, queue, callback, txTransport, subject, closure))
MQVTX_FORWARD(kovqvtx_status, KOVQVTXEVENT_DESTROY, kovqvtxEvent_Destroy, (kovqvEvent event, kovqv_bool cancel),
              (event, cancel))
MQVTX_FORWARD(kovqvtx_status, KOVQVTXEVENT_DESTROYEX, kovqvtxEvent_DestroyEx,
              (kovqvEvent event, kovqv_bool cancel, kovqvEventOnComplete onComplete), (event, cancel, onComplete))
MQVTX_FORWARD(kovqvtx_status, KOVQVTXEVENT_GETLISTENERSUBJECT, kovqvtxEvent_GetListenerSubject,
              (kovqvEvent event, const char** subject), (event, subject))
MQVTX_FORWARD(kovqvtx_status, KOVQVTXEVENT_GETLISTENERTXTRANSPORT, kovqvtxEvent_GetListenerTxTransport,
              (kovqvEvent event, kovqvtxTransport* txTransport), (event, txTransport))
MQVTX_FORWARD(kovqvtx_status, KOVQVTXEVENT_GETQUEUE, kovqvtxEvent_GetQueue, (kovqvEvent event, kovqvQueue* queue),
              (event, queue))

// The library exports the correlation id without "Tx" in its name.
MQVTX_FORWARD(kovqvtx_status, KOVQVMSG_GETTXCORRELATIONID, kovqvMsg_GetCorrelationId,
              (const kovqvMsg* message, const char** correlationId), (message, correlationId))
MQVTX_FORWARD(kovqvtx_status, KOVQVMSG_GETTXMESSAGEID, kovqvMsg_GetTxMessageId,
              (const kovqvMsg* message, const char** messageId), (message, messageId))
MQVTX_FORWARD(kovqvtx_status, KOVQVMSG_GETTXSENDER, kovqvMsg_GetTxSender,
              (const kovqvMsg* message, const char** sender), (message, sender))
MQVTX_FORWARD(kovqvtx_status, KOVQVMSG_GETTXTIMELIMIT, kovqvMsg_GetTxTimeLimit,
              (const kovqvMsg* message, double* seconds), (message, seconds))
MQVTX_FORWARD(kovqvtx_status, KOVQVMSG_SETTXTIMELIMIT, kovqvMsg_SetTxTimeLimit, (kovqvMsg * message, double seconds),
              (message, seconds))

// The one wrapper of the companion: the main library first, then the companion.
kovqvtx_status MQvTxDllMgr::KOVQVTXCONTROL_CREATEODBC(kovqvtxControl* control, void* henv, void* hdbc, void* hstmt,
                                                      const char* table, unsigned int option) {
  // Written out by hand because MQVTX_FORWARD opens only the main library and binds against its
  // handle. Either opening may raise, so the companion isn't tried when the main library can't be
  // opened.
  Dll_Open();
  ODBCDll_Open();
  static std::atomic<void*> p{nullptr};
  void* address = p.load(std::memory_order_relaxed);
  // The symbol is looked up in the companion's handle, which is set only once ODBCDll_Open has
  // succeeded.
  if (address == nullptr) address = bind(p, hDll_qvtxODBC, "kovqvtxControl_CreateODBC");
  return reinterpret_cast<decltype(&::kovqvtxControl_CreateODBC)>(address)(control, henv, hdbc, hstmt, table,
                                                                            option);
}
