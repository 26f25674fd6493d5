/*
 * kovqvEvents.h - the event side of the bus library: open and close, transports,
 * inboxes, send and request, queues, queue groups, dispatchers, listeners, timers
 * and I/O events. Included by kovqv.h; do not include it alone.
 */
#ifndef KOVQV_EVENTS_H
#define KOVQV_EVENTS_H

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif

#endif /* KOVQV_EVENTS_H */
