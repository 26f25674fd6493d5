// The kit's door to the bus transaction library ("libkovqvtx.so") and its ODBC
// companion ("libkovqvtxodbc.so").
//
// Neither library is linked: each is opened at run time by its bare file name, so that
// the loader's search path decides which copy is used, and neither is ever closed. The
// main library opens at the first call of any wrapper; the companion only at the first
// call of KOVQVTXCONTROL_CREATEODBC. Each wrapper binds its function by name at its
// first call, forwards its arguments unchanged and returns the library's result
// unchanged (a status other than 0 is the caller's to report).
//
// Raises only when a library cannot be opened ("YXSDKC-0078" naming "qvtx" with the
// loader's text, for either library) or lacks the wrapper's function ("YXSDKC-0077"
// naming the symbol). Neither failure is remembered: the next call tries again.
//
// Threads: any thread may call any wrapper. g_MQvTxDllMgr_Mutex (recursive whatever the
// locking strategy) serialises the openings; binding takes no lock, and threads binding
// one function at once all store the same address.
#ifndef TX_MQVTXDLLMGR_H
#define TX_MQVTXDLLMGR_H

// Which release line these headers are for; refuses the other line's switch.
#include "KovUtil/zephrin_release.h"

#include "KovUtil/MBasicString.h"
#include "KovUtil/MMutex.h"
#include "kovqvtx.h"

// Raises "YXSDKC-0077" naming `name`, with the loader's text, when `function` is null.
void MQVTX_CheckFunction(void* function, const MBasicString& name);

extern MMutex g_MQvTxDllMgr_Mutex;

class MQvTxDllMgr {
 public:
  // Handles of the opened libraries; null until their first successful opening.
  static void* hDll_qvtx;
  static void* hDll_qvtxODBC;

  // Open the library unless it is open; raise "YXSDKC-0078" when it cannot be opened.
  static void Dll_Open();
  static void ODBCDll_Open();

  static kovqvtx_status KOVQVTX_OPEN();
  static const char* KOVQVTX_VERSION();
  static kovqvtx_status KOVQVTX_CLOSE();
  static const char* KOVQVTXSTATUS_GETTEXT(kovqvtx_status status);

  static kovqvtx_status KOVQVTXCONTROL_BEGIN(kovqvtxControl control);
  static kovqvtx_status KOVQVTXCONTROL_COMMIT(kovqvtxControl control);
  static kovqvtx_status KOVQVTXCONTROL_CREATE(kovqvtxControl* control);
  static kovqvtx_status KOVQVTXCONTROL_CREATEODBC(kovqvtxControl* control, void* henv, void* hdbc, void* hstmt,
                                                  const char* table, unsigned int option);
  static kovqvtx_status KOVQVTXCONTROL_DESTROY(kovqvtxControl control);
  static kovqvtx_status KOVQVTXCONTROL_GETTXID(kovqvtxControl control, const char** txId);
  static kovqvtx_status KOVQVTXCONTROL_GETTXSTATE(kovqvtxControl control, kovqvtx_txstate* state);
  static kovqvtx_status KOVQVTXCONTROL_GETTXTIMEOUT(kovqvtxControl control, double* seconds);
  static kovqvtx_status KOVQVTXCONTROL_ROLLBACK(kovqvtxControl control);
  static kovqvtx_status KOVQVTXCONTROL_SETTXTIMEOUT(kovqvtxControl control, double seconds);

  static kovqvtx_status KOVQVTXTRANSPORT_CREATE(kovqvtxTransport* txTransport, kovqvTransport transport,
                                                const char* name, double opTimeout);
  static kovqvtx_status KOVQVTXTRANSPORT_DESTROY(kovqvtxTransport txTransport);
  static kovqvtx_status KOVQVTXTRANSPORT_GETDEFAULTTXTIMELIMIT(kovqvtxTransport txTransport, double* seconds);
  static kovqvtx_status KOVQVTXTRANSPORT_GETNAME(kovqvtxTransport txTransport, const char** name);
  static kovqvtx_status KOVQVTXTRANSPORT_GETTRANSPORT(kovqvtxTransport txTransport, kovqvTransport* transport);
  static kovqvtx_status KOVQVTXTRANSPORT_SEND(kovqvtxTransport txTransport, kovqvMsg* message,
                                              kovqvtxControl control);
  static kovqvtx_status KOVQVTXTRANSPORT_SENDREPLY(kovqvtxTransport txTransport, kovqvMsg* reply,
                                                   const kovqvMsg* request, kovqvtxControl control);
  static kovqvtx_status KOVQVTXTRANSPORT_SETDEFAULTTXTIMELIMIT(kovqvtxTransport txTransport, double seconds);

  static kovqvtx_status KOVQVTXEVENT_CONFIRMMSG(kovqvEvent event, kovqvMsg* message, kovqvtxControl control);
  static kovqvtx_status KOVQVTXEVENT_CREATELISTENER(kovqvEvent* event, kovqvQueue queue,
                                                    kovqvEventCallback callback, kovqvtxTransport txTransport,
                                                    const char* subject, const void* closure);
  static kovqvtx_status KOVQVTXEVENT_DESTROY(kovqvEvent event, kovqv_bool cancel);
  static kovqvtx_status KOVQVTXEVENT_DESTROYEX(kovqvEvent event, kovqv_bool cancel,
                                               kovqvEventOnComplete onComplete);
  static kovqvtx_status KOVQVTXEVENT_GETLISTENERSUBJECT(kovqvEvent event, const char** subject);
  static kovqvtx_status KOVQVTXEVENT_GETLISTENERTXTRANSPORT(kovqvEvent event, kovqvtxTransport* txTransport);
  static kovqvtx_status KOVQVTXEVENT_GETQUEUE(kovqvEvent event, kovqvQueue* queue);

  static kovqvtx_status KOVQVMSG_GETTXCORRELATIONID(const kovqvMsg* message, const char** correlationId);
  static kovqvtx_status KOVQVMSG_GETTXMESSAGEID(const kovqvMsg* message, const char** messageId);
  static kovqvtx_status KOVQVMSG_GETTXSENDER(const kovqvMsg* message, const char** sender);
  static kovqvtx_status KOVQVMSG_GETTXTIMELIMIT(const kovqvMsg* message, double* seconds);
  static kovqvtx_status KOVQVMSG_SETTXTIMELIMIT(kovqvMsg* message, double seconds);

 private:
  MQvTxDllMgr() = delete;
};

#endif
