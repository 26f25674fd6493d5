/* Between the transaction library and its ODBC companion: the companion registers its
 * hooks once and makes controls that carry a store of its own; the library's Begin,
 * Commit and Rollback of such a control run the hooks, and its listeners ask them
 * whether a message was confirmed before a crash. Not for programs. */
#ifndef KOVQVTX_STORE_H
#define KOVQVTX_STORE_H

#include "kovqvtx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One row of a committing transaction: a message it sends (kind 0; sender = the
 * sending transport's name), a message it confirmed (kind 1; sender = the listening
 * transport's name, message null), or a listener registered for a subject it sends on
 * (kind 2; sender = the sending transport's name, listener and subject set, message
 * null), so that what a crash left reaches that listener from the next process too. */
typedef struct {
  int kind;
  const char* sender;
  const char* messageId;
  kovqvMsg* message;
  const char* listener;
  const char* subject;
} kovqvtxStoreRow;

/* A message published for a transaction: by the transport of that name, on that
 * subject, under that certified sequence. */
typedef struct {
  const char* sender;
  const char* subject;
  uint64_t sequence;
} kovqvtxPublished;

typedef struct {
  /* Begin: the database transaction starts. */
  kovqvtx_status (*begin)(void* store);
  /* Commit, first step: the rows are written, the rows of the earlier transactions
   * `settled` (whose messages every listener has confirmed) removed, and the database
   * commits; on failure the database is rolled back. */
  kovqvtx_status (*commit)(void* store, const char* txId, const kovqvtxStoreRow* rows, unsigned int count,
                           const char* const* settled, unsigned int settledCount);
  /* Removes a transaction's rows at once (autocommit): nothing of it is awaited. */
  kovqvtx_status (*forget)(void* store, const char* txId);
  kovqvtx_status (*rollback)(void* store);
  void (*destroy)(void* store);
  /* Whether the listener of transport `name` confirmed `messageId` in a transaction a
   * crash interrupted; answers 1 once per such message. */
  int (*confirmedBefore)(const char* name, const char* messageId);
} kovqvtxStoreHooks;

kovqvtx_status kovqvtxInternal_RegisterStore(const kovqvtxStoreHooks* hooks);
/* A control whose transactions run the hooks on `store` (destroyed with it). */
kovqvtx_status kovqvtxInternal_CreateStoreControl(kovqvtxControl* control, void* store);
/* Calls `each` with the name of every transaction transport of this process. */
kovqvtx_status kovqvtxInternal_EachTransportName(void (*each)(const char* name, void* closure), void* closure);
/* Publishes a message left by a crash, as it is (its transaction field included), on
 * the transport of that sender's name; *sequence is its certified sequence. */
kovqvtx_status kovqvtxInternal_Republish(const char* sender, kovqvMsg* message, uint64_t* sequence);
/* Registers `listener` for `subject` with the transport of that sender's name ahead of
 * time, so what it sends there is kept until that listener confirmed it. */
kovqvtx_status kovqvtxInternal_AddListener(const char* sender, const char* listener, const char* subject);
/* Hands a transaction whose messages were published again after a crash to the
 * control, which removes its rows (through the hooks) once every listener confirmed
 * them. Waits, at most the transports' operation time-out, until a message no listener
 * was registered for has left the process (KOVQVTX_BUS_ERROR when it did not). */
kovqvtx_status kovqvtxInternal_Await(kovqvtxControl control, const char* txId, const kovqvtxPublished* sent,
                                     unsigned int count);
#ifdef __cplusplus
}
#endif

#endif
