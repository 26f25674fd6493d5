/*
 * kovqvcm.h - certified delivery and distributed queues of the bus library.
 *
 * Certified delivery runs as a protocol of its own over plain messages, the same on
 * the in-process and the network transport. A certified transport is a named
 * correspondent on a plain transport: each certified message it sends gets the next
 * sequence number of its subject and is kept until every listener registered for the
 * subject has confirmed it (or its time limit has passed), and is sent again to each
 * listener that has not. A listener is a certified transport's listener event, known
 * to senders by the certified transport's name; it gets each certified message once
 * and in order per sender, plain messages on its subject as they come, and confirms
 * each certified message when its callback returns, or, with explicit confirmation,
 * when kovqvcmEvent_ConfirmMsg says so.
 *
 * Control messages travel on subjects under "_CM." (a transport's own), "_CMREG." (a
 * listener's announcement) and "_CMQ." (distributed queues), on the same service and
 * network as the data. No wildcard listener but one whose first token is literal
 * receives them.
 *
 * Ledger: with a ledger file, a certified transport keeps its sequences, its
 * listeners and the messages not yet confirmed in that file, and takes them up again
 * when created over it later (in the same or another process). The file is created
 * with mode 0600 and locked while open: a ledger another process has open is refused
 * with KOVQV_LEDGER_IO. A record cut short by a crash is cut off. With a synchronous
 * ledger, a send returns once its record is on disk.
 *
 * A distributed queue is a group of members sharing one name; each message on a
 * subject its members listen on is handled by one member. One member, the scheduler,
 * receives the messages and hands each to the worker with the highest weight that has
 * a free task slot (taking turns among equals; a worker of weight 0 only when every
 * other is busy); the others wait in a backlog. A certified message is confirmed to
 * its sender, under the queue's name, once a worker has finished it, so a scheduler
 * that takes over is sent again what the old one left. A member silent for the
 * activation time leaves the group and its unfinished tasks go to another worker.
 */
#ifndef KOVQVCM_H
#define KOVQVCM_H

#include "kovqv.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int kovqvcmTransport;

/* Called once per ledger entry by kovqvcmTransport_ReviewLedger, on the calling
 * thread; the entry belongs to the library. Return null to go on, anything else to
 * stop. */
typedef void* (*kovqvcmReviewCallback)(kovqvcmTransport transport, const char* subject, kovqvMsg* entry,
                                       void* closure);

/* ---- Certified transports ----------------------------------------------------
 * name: the correspondent's name, one a listener's senders know it by; "" (or null)
 * makes a transient transport of a unique name, which cannot have a ledger.
 * requestOld: a listener of this transport is also sent what its senders still hold
 * from before it registered. relayAgent is accepted and has no effect. */
kovqv_status kovqvcmTransport_Create(kovqvcmTransport* cmTransport, kovqvTransport transport, const char* name,
                                     kovqv_bool requestOld, const char* ledgerFile, kovqv_bool syncLedger,
                                     const char* relayAgent);
/* The time limit of messages without their own, in seconds; 0 keeps them until
 * confirmed. */
kovqv_status kovqvcmTransport_SetDefaultCMTimeLimit(kovqvcmTransport cmTransport, double seconds);
/* Sends certified on the message's send subject and writes the sequence number into
 * the message (kovqvMsg_GetCMSequence). Status 0 means the message is kept (and, with
 * a ledger, recorded) for its listeners. */
kovqv_status kovqvcmTransport_Send(kovqvcmTransport cmTransport, kovqvMsg* message);
/* A certified send with a private inbox as reply subject, then the wait of
 * kovqvTransport_SendRequest. */
kovqv_status kovqvcmTransport_SendRequest(kovqvcmTransport cmTransport, kovqvMsg* request, kovqvMsg** reply,
                                          double seconds);
/* Registers a listener by name for a subject ahead of time: messages sent on it are
 * kept until that listener confirms them. RemoveListener withdraws a registration,
 * ahead-of-time or not, and drops what was kept for it alone. */
kovqv_status kovqvcmTransport_AddListener(kovqvcmTransport cmTransport, const char* listenerName,
                                          const char* subject);
kovqv_status kovqvcmTransport_RemoveListener(kovqvcmTransport cmTransport, const char* listenerName,
                                             const char* subject);
/* Calls back once per subject this transport sends on that matches `subject` (a
 * pattern; ">" for all), in subject order. The entry holds "seqno_last_sent" (U64),
 * "total_msgs" and "total_size" (U32, of the messages kept) and, per registered
 * listener, a nested message "listener" with "name" (string) and "last_confirmed"
 * (U64, below which everything is confirmed). */
kovqv_status kovqvcmTransport_ReviewLedger(kovqvcmTransport cmTransport, kovqvcmReviewCallback callback,
                                           const char* subject, const void* closure);
/* Also after its plain transport is gone. Its listeners deliver nothing more; the
 * ledger is closed, to be taken up again by the next transport over it. */
kovqv_status kovqvcmTransport_Destroy(kovqvcmTransport cmTransport);

/* ---- Distributed queues --------------------------------------------------------
 * A member of the distributed queue `name`: a worker of weight workerWeight taking
 * workerTasks tasks at once (at least 1), and a scheduler candidate of weight
 * schedulerWeight (0: never the scheduler). Members send heartbeats every
 * `heartbeat` seconds; the candidate of the highest weight (on a tie, the lowest
 * member id) takes over once no scheduler was heard for `activation` seconds. The
 * handle is a certified transport handle: listeners are created with
 * kovqvcmEvent_CreateListener, and kovqvcmTransport_Destroy ends the membership. */
kovqv_status kovqvcmTransport_CreateDistributedQueueEx(kovqvcmTransport* cmTransport, kovqvTransport transport,
                                                       const char* name, unsigned int workerWeight,
                                                       unsigned int workerTasks, unsigned short schedulerWeight,
                                                       double heartbeat, double activation);
kovqv_status kovqvcmTransport_GetWorkerWeight(kovqvcmTransport cmTransport, unsigned int* weight);
kovqv_status kovqvcmTransport_GetWorkerTasks(kovqvcmTransport cmTransport, unsigned int* tasks);
kovqv_status kovqvcmTransport_SetWorkerWeight(kovqvcmTransport cmTransport, unsigned int weight);
kovqv_status kovqvcmTransport_SetWorkerTasks(kovqvcmTransport cmTransport, unsigned int tasks);
/* A task not finished within this many seconds goes to another worker; 0 waits
 * without limit. */
kovqv_status kovqvcmTransport_SetCompleteTime(kovqvcmTransport cmTransport, double seconds);

/* ---- Listeners -------------------------------------------------------------------
 * A listener on a certified transport (or a distributed-queue member). The event
 * handle is a listener event's: kovqvEvent_GetListenerSubject and the pending limits
 * apply. A certified message carries its sequence and sender (kovqvMsg_GetCMSequence,
 * kovqvMsg_GetCMSender); a plain one does not. */
kovqv_status kovqvcmEvent_CreateListener(kovqvEvent* event, kovqvQueue queue, kovqvEventCallback callback,
                                         kovqvcmTransport cmTransport, const char* subject, const void* closure);
/* From now on messages are confirmed by kovqvcmEvent_ConfirmMsg only. */
kovqv_status kovqvcmEvent_SetExplicitConfirm(kovqvEvent event);
/* Confirms a certified message this listener received; also after the callback, on
 * a detached message. A plain message: KOVQV_NOT_FOUND. */
kovqv_status kovqvcmEvent_ConfirmMsg(kovqvEvent event, kovqvMsg* message);
/* cancel 1 withdraws the listener's registrations with its senders, which then keep
 * nothing more for it; 0 keeps them, so it is sent what it missed when it listens
 * again under the same name. onComplete as for kovqvEvent_DestroyEx. */
kovqv_status kovqvcmEvent_DestroyEx(kovqvEvent event, kovqv_bool cancel, kovqvEventOnComplete onComplete);

/* ---- Messages ------------------------------------------------------------------ */
/* The time limit of this message when sent certified, in seconds; 0: none. */
kovqv_status kovqvMsg_SetCMTimeLimit(kovqvMsg* message, double seconds);
/* KOVQV_NOT_FOUND for a message neither sent nor received certified. */
kovqv_status kovqvMsg_GetCMSequence(const kovqvMsg* message, uint64_t* sequence);
/* The sender's certified name; the text stays the message's. */
kovqv_status kovqvMsg_GetCMSender(const kovqvMsg* message, const char** sender);

#ifdef __cplusplus
}
#endif

#endif /* KOVQVCM_H */
