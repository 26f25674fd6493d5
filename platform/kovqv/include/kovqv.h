/*
 * kovqv.h - C interface of the bus client library.
 *
 * Every call returns a kovqv_status; 0 is success. Handles of transports, queues,
 * groups, events and dispatchers are unsigned 32-bit numbers; messages are opaque
 * pointers.
 */
#ifndef KOVQV_H
#define KOVQV_H

#include <stddef.h>
#include <stdint.h>

#include "kovqvStatusCodes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int kovqv_status;
typedef unsigned int kovqv_bool;

/* Fixed status codes; the whole table lives in kovqvStatus_GetText. */
enum {
  KOVQV_OK = 0,
  KOVQV_NOT_FOUND = 35,
  KOVQV_TIMEOUT = 50
};

/* Constant text for any status, known or not; never freed. */
const char* kovqvStatus_GetText(kovqv_status status);

/* ---- Mutexes ---------------------------------------------------------------
 * Re-entrant for the holder; each unlock releases one hold, and may come from a
 * thread that does not hold the mutex (a reader gate is let go by whoever ends the
 * read). A mutex is a heap object behind a pointer, so one may be created while
 * static objects are being initialised, before the library is opened. */
typedef struct kovqvMutexImpl* kovqvMutex;

kovqv_status _kovqvMutex_Create(kovqvMutex* mutex);
kovqv_status _kovqvMutex_Lock(kovqvMutex mutex);
kovqv_status _kovqvMutex_Unlock(kovqvMutex mutex);
kovqv_status _kovqvMutex_Destroy(kovqvMutex mutex);

#ifdef __cplusplus
}
#endif

#include "kovqvMsg.h"
#include "kovqvEvents.h"

#endif /* KOVQV_H */
