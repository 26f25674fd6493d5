/*
 * kovqvEvents.h - the event side of the bus library: open and close, transports,
 * inboxes, send and request, queues, queue groups, dispatchers, listeners, timers
 * and I/O events. Included by kovqv.h; do not include it alone.
 *
 * Threads: every call may be made from any thread. Callbacks run on the thread that
 * dispatches the event's queue (kovqvQueue_TimedDispatch, kovqvQueueGroup_TimedDispatch
 * or a dispatcher thread), never on another internal thread of the library, with one
 * exception: a queue that exactly one dispatcher thread serves (and no group) may have
 * a message from the network run by the network client's thread that received it, in
 * that dispatcher's place while it idles. Its callbacks still run one at a time, in
 * order; kovqvDispatcher_Destroy and the final kovqv_Close wait for such a callback as
 * for the dispatcher's own.
 */
#ifndef KOVQV_EVENTS_H
#define KOVQV_EVENTS_H

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned int kovqvTransport;
typedef unsigned int kovqvQueue;
typedef unsigned int kovqvQueueGroup;
typedef unsigned int kovqvEvent;
typedef unsigned int kovqvDispatcher;

/* Created by the first kovqv_Open, gone after the last kovqv_Close. */
#define KOVQV_DEFAULT_QUEUE 1
/* Reaches only listeners on transport 10 of the same process. */
#define KOVQV_PROCESS_TRANSPORT 10

/* Readiness conditions of I/O events; they may be combined. */
typedef enum {
  KOVQV_IO_READ = 1,
  KOVQV_IO_WRITE = 2,
  KOVQV_IO_EXCEPTION = 4
} kovqvIOType;

/* The message is null for timers and I/O events. A listener's message belongs to the
 * library during the call and is destroyed after it, unless kovqvMsg_Detach hands it
 * to the callback's owner. */
typedef void (*kovqvEventCallback)(kovqvEvent event, kovqvMsg* message, void* closure);
/* Runs once, when no callback of the event is running any more; closure is the one
 * the event was created with. */
typedef void (*kovqvEventOnComplete)(kovqvEvent event, void* closure);
typedef void (*kovqvQueueOnComplete)(kovqvQueue queue, void* closure);

/* ---- Library ---------------------------------------------------------------
 * Opens nest: the library stays open until as many closes as opens. The final close
 * flushes and closes every network connection (so a program that sends and exits
 * loses nothing), stops the dispatchers and internal threads and frees what is left;
 * it ends closed either way, but returns an error (with kovqv_GetLastErrorDetail) when
 * a final flush failed, as what was sent last may not have reached its daemon.
 * Transports, queues, groups, events and dispatchers need the library open.
 *
 * No exception crosses this interface: an allocation that fails is KOVQV_NO_MEMORY,
 * any other fault inside the library KOVQV_INTERNAL_ERROR with a detail. */
kovqv_status kovqv_Open(void);
kovqv_status kovqv_Close(void);

/* Detail of the last failure of this thread that has more to say than the status
 * text (for instance which bus daemon could not be reached and how to fix that).
 * Empty when there is none. Valid until the thread's next call into the library. */
const char* kovqv_GetLastErrorDetail(void);

/* ---- Transports ------------------------------------------------------------
 * daemon: "" or null, "tcp:PORT", "tcp:HOST:PORT", "nats://HOST[:PORT]" or
 * "nats:HOST:PORT" name a bus daemon on the network (a NATS server; 127.0.0.1 and
 * port 7500 when not given). A daemon of this host that is not running is started on
 * loopback, unless KOVQV_NO_AUTOSTART=1. "inproc" selects the in-process transport,
 * as the setting KOVQV_TRANSPORT=inproc does for every daemon except an explicit
 * "nats://" address. service and network (null or "") choose separate buses on one
 * daemon. */
kovqv_status kovqvTransport_Create(kovqvTransport* transport, const char* service,
                                   const char* network, const char* daemon);
kovqv_status kovqvTransport_SetDescription(kovqvTransport transport, const char* description);
/* Flushes what was sent, and returns an error (with a detail) when that flush fails;
 * its listeners deliver nothing more (see kovqvEvent_DestroyEx).
 *
 * A network transport whose connection is lost reconnects by itself, without a limit,
 * and renews its listeners. It tells its listeners of "_KOVQV.ERROR.SYSTEM.DISCONNECTED"
 * (field "daemon") and "_KOVQV.INFO.SYSTEM.RECONNECTED" (fields "daemon" and "sent", the
 * messages sent while it was disconnected, given once the settle time has passed and they
 * went out; see kovqvTransport_Send), and of frames from the
 * network it dropped undecoded by "_KOVQV.WARN.SYSTEM.BADFRAME" (field "dropped"). */
kovqv_status kovqvTransport_Destroy(kovqvTransport transport);
/* Writes a unique inbox subject (under 64 characters) and its terminating NUL; limit is
 * the size of the buffer. */
kovqv_status kovqvTransport_CreateInbox(kovqvTransport transport, char* inbox, unsigned int limit);
/* Sends on the message's send subject; the message stays the caller's. While a
 * network transport's connection is down, sends are buffered (KOVQV_RECONNECT_BUFFER
 * bytes, 8 MiB by default) and go out, in order, a settle time after it is back
 * (KOVQV_RECONNECT_SETTLE_MS, 2000 by default), so that peers reconnecting meanwhile
 * have subscribed again; past the buffer they fail with KOVQV_LIMIT_REACHED. Across an
 * outage a send is delivered at most once: certified delivery loses nothing. Subjects
 * under "_KOVQV." are the layer's own and refused. */
kovqv_status kovqvTransport_Send(kovqvTransport transport, kovqvMsg* message);
/* Sends with a private inbox as reply subject (the caller's message keeps its own) and
 * waits for the first reply: KOVQV_TIMEOUT when none came within seconds; a negative
 * time waits without limit. A wait on a connection that is lost (or down when the
 * request is made) ends with KOVQV_CLOSED. The reply belongs to the caller. */
kovqv_status kovqvTransport_SendRequest(kovqvTransport transport, kovqvMsg* request,
                                        kovqvMsg** reply, double seconds);

/* ---- Queues, groups, dispatchers --------------------------------------------
 * Times are seconds: negative waits without limit, 0 polls. A timed dispatch runs at
 * most one callback and returns 0, or KOVQV_TIMEOUT when nothing came. Any number of
 * threads may dispatch one queue or group at once. */
kovqv_status kovqvQueue_Create(kovqvQueue* queue);
/* The queue's events are orphaned: they deliver nothing more and wait for
 * kovqvEvent_DestroyEx. The completion runs once no callback of the queue is running. */
kovqv_status kovqvQueue_DestroyEx(kovqvQueue queue, kovqvQueueOnComplete onComplete,
                                  const void* closure);
kovqv_status kovqvQueue_TimedDispatch(kovqvQueue queue, double seconds);
kovqv_status kovqvQueue_GetCount(kovqvQueue queue, unsigned int* count);
kovqv_status kovqvQueue_GetPriority(kovqvQueue queue, unsigned int* priority);
/* A group dispatch serves its highest-priority non-empty queue first, taking turns
 * among queues of equal priority. The default is 1. */
kovqv_status kovqvQueue_SetPriority(kovqvQueue queue, unsigned int priority);
/* Every listener's pending messages (queued, not yet dispatched) are bounded by count
 * and by bytes (their encoded size); by default 65536 messages and 64 MiB. A message
 * past either bound is dropped and counted, and the listener's transport delivers the
 * advisory "_KOVQV.WARN.SYSTEM.SLOWCONSUMER" (fields "subject" and "dropped"). This
 * sets the bound of the queue's listeners that have none of their own; both limits
 * must be above 0. */
kovqv_status kovqvQueue_SetPendingLimits(kovqvQueue queue, uint64_t maxMessages, uint64_t maxBytes);

kovqv_status kovqvQueueGroup_Create(kovqvQueueGroup* group);
/* Membership is a set: adding a member again returns 0 and changes nothing. A queue
 * may be in any number of groups. */
kovqv_status kovqvQueueGroup_Add(kovqvQueueGroup group, kovqvQueue queue);
kovqv_status kovqvQueueGroup_Remove(kovqvQueueGroup group, kovqvQueue queue);
kovqv_status kovqvQueueGroup_TimedDispatch(kovqvQueueGroup group, double seconds);
/* Its queues are left as they are. */
kovqv_status kovqvQueueGroup_Destroy(kovqvQueueGroup group);

/* A thread that dispatches the queue, each wait lasting up to seconds, until the
 * dispatcher or the queue is destroyed. */
kovqv_status kovqvDispatcher_CreateEx(kovqvDispatcher* dispatcher, kovqvQueue queue, double seconds);
/* Returns once the thread has finished its current callback and ended (at once when
 * called from that thread itself). */
kovqv_status kovqvDispatcher_Destroy(kovqvDispatcher dispatcher);

/* ---- Events ------------------------------------------------------------------ */
/* subject: tokens separated by '.', "*" matching one token and ">" (last) the rest;
 * wildcard listeners never receive inbox subjects, and a wildcard first token never
 * matches the layer's own advisories under "_KOVQV." (a listener on "_KOVQV.>" gets
 * them all; they come from within the process, never from the network). Every
 * matching listener receives its own copy of a message. */
kovqv_status kovqvEvent_CreateListener(kovqvEvent* event, kovqvQueue queue,
                                       kovqvEventCallback callback, kovqvTransport transport,
                                       const char* subject, const void* closure);
/* Repeats every interval seconds until destroyed; intervals under 1 ms become 1 ms.
 * Firings that come while one is still queued collapse into it. */
kovqv_status kovqvEvent_CreateTimer(kovqvEvent* event, kovqvQueue queue,
                                    kovqvEventCallback callback, double interval,
                                    const void* closure);
/* Level-triggered: while the condition holds, one firing is queued at a time. */
kovqv_status kovqvEvent_CreateIO(kovqvEvent* event, kovqvQueue queue,
                                 kovqvEventCallback callback, int descriptor,
                                 kovqvIOType condition, const void* closure);
/* No callback of the event starts after it returns, except one for a message that a
 * dispatcher on another thread had taken already: whoever frees the closure waits for
 * onComplete. Allowed inside the event's own callback. onComplete (or null) runs once
 * no callback of the event is running or taken: at once, or on the thread that ends
 * the last one. */
kovqv_status kovqvEvent_DestroyEx(kovqvEvent event, kovqvEventOnComplete onComplete);
/* A listener's own pending bound, over its queue's (see kovqvQueue_SetPendingLimits). */
kovqv_status kovqvEvent_SetPendingLimits(kovqvEvent event, uint64_t maxMessages, uint64_t maxBytes);
/* The text stays the listener's until it is destroyed. */
kovqv_status kovqvEvent_GetListenerSubject(kovqvEvent event, const char** subject);
kovqv_status kovqvEvent_GetListenerTransport(kovqvEvent event, kovqvTransport* transport);

#ifdef __cplusplus
}
#endif

#endif /* KOVQV_EVENTS_H */
