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
 * sending transport's name) or a message it confirmed (kind 1; sender = the listening
 * transport's name, message null). */
typedef struct {
  int kind;
  const char* sender;
  const char* messageId;
  kovqvMsg* message;
} kovqvtxStoreRow;

typedef struct {
  /* Begin: the database transaction starts. */
  kovqvtx_status (*begin)(void* store);
  /* Commit, first step: the rows are written and the database commits; on failure the
   * database is rolled back. */
  kovqvtx_status (*commit)(void* store, const char* txId, const kovqvtxStoreRow* rows, unsigned int count);
  /* Commit, last step, once everything was published and confirmed. */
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
 * the transport of that sender's name. */
kovqvtx_status kovqvtxInternal_Republish(const char* sender, kovqvMsg* message);

#ifdef __cplusplus
}
#endif

#endif
