/*
 * kovqvtx.h - transactions over the bus library.
 *
 * A transaction transport is a named correspondent over a bus transport: what it
 * sends goes out by certified delivery under its name, and its listeners receive by
 * certified delivery under that name, confirming each message explicitly. A
 * transaction control runs one transaction at a time: messages sent within it are
 * held and published in order by kovqvtxControl_Commit (dropped by Rollback), and
 * confirmations made within it take effect at Commit; after a Rollback the confirmed
 * messages are handed to their listeners again. The control KOVQVTX_NO_CONTROL stands
 * for no transaction: each send or confirmation takes effect at once.
 *
 * A transaction has a time limit (the control's own, else the default of the first
 * transport it is used with; 0 or none: no limit). Past it the transaction is rolled
 * back and its Commit fails with KOVQVTX_TX_EXPIRED.
 *
 * Every message sent through a transaction transport carries a message id, the
 * sender's name, the correlation id (of a reply: the request's message id) and its
 * time limit in the reserved field "_kovqvtx"; the kovqvMsg_GetTx... calls read them
 * and answer KOVQVTX_NOT_TX_MESSAGE for other messages. The texts they give stay the
 * message's (valid while it is unchanged).
 *
 * Open and close are counted; the last close destroys what is left. Every call may be
 * made from any thread.
 */
#ifndef KOVQVTX_H
#define KOVQVTX_H

#include "kovqv.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int kovqvtx_status;
typedef int kovqvtx_txstate;
typedef unsigned int kovqvtxTransport;
typedef unsigned int kovqvtxControl;

enum {
  KOVQVTX_OK = 0,
  KOVQVTX_NOT_OPEN = 1,
  KOVQVTX_INVALID_HANDLE = 2,
  KOVQVTX_INVALID_ARG = 3,
  KOVQVTX_NO_TRANSACTION = 4,   /* Commit with no transaction running */
  KOVQVTX_TX_EXPIRED = 5,       /* the transaction passed its time limit and was rolled back */
  KOVQVTX_TX_BUSY = 6,          /* Begin while a transaction runs on the control */
  KOVQVTX_NOT_TX_MESSAGE = 7,   /* the message carries no transaction field, or not that one */
  KOVQVTX_BUS_ERROR = 8,        /* the bus library refused; kovqv_GetLastErrorDetail may say more */
  KOVQVTX_DB_ERROR = 9,         /* the database refused; the details went to standard error */
  KOVQVTX_NO_MEMORY = 10,
  KOVQVTX_INTERNAL_ERROR = 11,
  KOVQVTX_BAD_TABLE_NAME = 12,  /* the transaction id table's name is no SQL identifier */
  KOVQVTX_NO_TABLE = 13,        /* the transaction id table is required and missing */
  KOVQVTX_NO_STORE = 14         /* the ODBC companion did not register with this library */
};

/* Transaction states. */
enum { KOVQVTX_TX_IDLE = 0, KOVQVTX_TX_RUNNING = 1 };

/* The control that stands for no transaction. The null transaction pool's mark
 * ("KOVR" as a number) means the same. */
#define KOVQVTX_NO_CONTROL 1u
#define KOVQVTX_NULL_POOL_CONTROL 0x4B4F5652u

kovqvtx_status kovqvtx_Open(void);
kovqvtx_status kovqvtx_Close(void);
/* The library's name and version, constant text. */
const char* kovqvtx_Version(void);
/* Constant text for any status; never freed. */
const char* kovqvtxStatus_GetText(kovqvtx_status status);

/* ---- Controls ---------------------------------------------------------------- */
kovqvtx_status kovqvtxControl_Create(kovqvtxControl* control);
/* Rolls back what runs on it first. */
kovqvtx_status kovqvtxControl_Destroy(kovqvtxControl control);
/* Starts a transaction with a fresh id. */
kovqvtx_status kovqvtxControl_Begin(kovqvtxControl control);
kovqvtx_status kovqvtxControl_Commit(kovqvtxControl control);
/* Also for a control with no transaction running, which it leaves as it is. */
kovqvtx_status kovqvtxControl_Rollback(kovqvtxControl control);
/* The running transaction's id, "" when none runs; the text stays the library's until
 * the control's next Begin or its Destroy. */
kovqvtx_status kovqvtxControl_GetTxId(kovqvtxControl control, const char** txId);
kovqvtx_status kovqvtxControl_GetTxState(kovqvtxControl control, kovqvtx_txstate* state);
/* The control's own time limit in seconds (0: none); setting it also limits the
 * transaction that runs, counted from its Begin. */
kovqvtx_status kovqvtxControl_GetTxTimeout(kovqvtxControl control, double* seconds);
kovqvtx_status kovqvtxControl_SetTxTimeout(kovqvtxControl control, double seconds);

/* ---- Transports ---------------------------------------------------------------
 * name: the sender's name (its certified name), not empty. opTimeout: the operation
 * time-out in seconds (0: 60), the longest a call waits on the bus for this transport.
 * Sends are handed to certified delivery, which sends again by itself; only the Commit
 * of an ODBC control (and kovqvtxControl_CreateODBC, sending again what a crash left)
 * waits, for a message sent while no listener was registered for its subject to reach
 * the daemon. */
kovqvtx_status kovqvtxTransport_Create(kovqvtxTransport* txTransport, kovqvTransport transport,
                                       const char* name, double opTimeout);
kovqvtx_status kovqvtxTransport_Destroy(kovqvtxTransport txTransport);
kovqvtx_status kovqvtxTransport_GetName(kovqvtxTransport txTransport, const char** name);
kovqvtx_status kovqvtxTransport_GetTransport(kovqvtxTransport txTransport, kovqvTransport* transport);
/* The time limit of transactions without one of their own, in seconds; 0: none. */
kovqvtx_status kovqvtxTransport_GetDefaultTxTimeLimit(kovqvtxTransport txTransport, double* seconds);
kovqvtx_status kovqvtxTransport_SetDefaultTxTimeLimit(kovqvtxTransport txTransport, double seconds);
/* Stamps the message (id, sender, time limit) and sends it on its send subject,
 * within the control's transaction. The message stays the caller's. */
kovqvtx_status kovqvtxTransport_Send(kovqvtxTransport txTransport, kovqvMsg* message, kovqvtxControl control);
/* Sends `reply` to the request's reply subject with the request's message id as its
 * correlation id. */
kovqvtx_status kovqvtxTransport_SendReply(kovqvtxTransport txTransport, kovqvMsg* reply, const kovqvMsg* request,
                                          kovqvtxControl control);

/* ---- Listeners -----------------------------------------------------------------
 * Messages on `subject` for this transport's name arrive at the callback on `queue`;
 * each must be confirmed with kovqvtxEvent_ConfirmMsg, else its sender sends it again
 * to this name later. A message handed again after a rollback arrives the same way. */
kovqvtx_status kovqvtxEvent_CreateListener(kovqvEvent* event, kovqvQueue queue, kovqvEventCallback callback,
                                           kovqvtxTransport txTransport, const char* subject,
                                           const void* closure);
kovqvtx_status kovqvtxEvent_ConfirmMsg(kovqvEvent event, kovqvMsg* message, kovqvtxControl control);
/* cancel 1 withdraws the listener from its senders, 0 keeps it known to them. */
kovqvtx_status kovqvtxEvent_Destroy(kovqvEvent event, kovqv_bool cancel);
/* onComplete (event, the listener's closure) runs once no callback of it runs. */
kovqvtx_status kovqvtxEvent_DestroyEx(kovqvEvent event, kovqv_bool cancel, kovqvEventOnComplete onComplete);
kovqvtx_status kovqvtxEvent_GetListenerSubject(kovqvEvent event, const char** subject);
kovqvtx_status kovqvtxEvent_GetListenerTxTransport(kovqvEvent event, kovqvtxTransport* txTransport);
kovqvtx_status kovqvtxEvent_GetQueue(kovqvEvent event, kovqvQueue* queue);

/* ---- Messages ------------------------------------------------------------------ */
kovqvtx_status kovqvMsg_GetCorrelationId(const kovqvMsg* message, const char** correlationId);
kovqvtx_status kovqvMsg_GetTxMessageId(const kovqvMsg* message, const char** messageId);
kovqvtx_status kovqvMsg_GetTxSender(const kovqvMsg* message, const char** sender);
/* 0 when the message has the field but no limit. */
kovqvtx_status kovqvMsg_GetTxTimeLimit(const kovqvMsg* message, double* seconds);
/* The message's own time limit when sent, in seconds (0: none). */
kovqvtx_status kovqvMsg_SetTxTimeLimit(kovqvMsg* message, double seconds);

#ifdef __cplusplus
}
#endif

#endif /* KOVQVTX_H */
