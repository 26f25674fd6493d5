/* For libkovqvtx only: what a transaction layer over certified delivery needs to hold a
 * received message past its callback and hand it to a listener again, and to know that
 * what it published left the process.
 *
 * A transactional confirmation is held until its transaction commits; a rollback hands
 * the message to its listener once more. Both need the message with its certified
 * metadata (who sent it, under which sequence), which kovqvMsg_CreateCopy leaves out. */
#ifndef KOVQV_REDELIVER_H
#define KOVQV_REDELIVER_H

#include "kovqv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A copy of `message` that keeps its certified metadata, so kovqvcmEvent_ConfirmMsg
 * accepts it later. The copy is the caller's. */
kovqv_status kovqvInternal_CopyWithCertifiedMeta(const kovqvMsg* message, kovqvMsg** copy);
/* Queues `message` for the plain listener `event` as though it had arrived for it (the
 * callback owns it as any delivered message, so it may detach it). Takes the message
 * whatever the result; KOVQV_INVALID_EVENT when the listener delivers nothing more. */
kovqv_status kovqvInternal_Redeliver(kovqvEvent event, kovqvMsg* message);
/* Waits, at most `seconds`, until the daemon has had everything this transport sent so
 * far: a message sent certified before any listener registered is sent only once, and
 * a committed transaction must not leave it in the client's buffer. KOVQV_TIMEOUT or
 * KOVQV_CLOSED when it did not get there in time. */
kovqv_status kovqvInternal_Flush(kovqvTransport transport, double seconds);

#ifdef __cplusplus
}
#endif

#endif
