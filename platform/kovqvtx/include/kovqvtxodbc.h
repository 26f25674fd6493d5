/*
 * kovqvtxodbc.h - transaction controls over an ODBC connection (libkovqvtxodbc.so).
 *
 * Such a control runs its transaction on the bus and in the database as one:
 * Begin turns the connection's autocommit off; Commit writes the transaction's id,
 * the sender's name, the messages it holds (with their ids), the listeners registered
 * for their subjects and the ids of the messages it confirmed into the transaction id
 * table, commits the database, then publishes and confirms; Rollback rolls the
 * database back. The rows stay until every listener registered for the messages has
 * confirmed them, and go with a later Commit or the control's Destroy. What a crash
 * left is taken up by the next CreateODBC in a process with a transport of that
 * sender's name: the listeners are registered again, the messages are published with
 * their ids (a listener may get one twice), and a message confirmed there is confirmed
 * again without being delivered when its sender sends it again. The rows of what it
 * sent again go, like any others, once the listeners confirmed it.
 *
 * The environment, connection and statement handles stay the caller's; the control
 * works on statements of its own over the connection.
 *
 * For crash tests only: KOVQVTX_TEST_KILL=database (or =publication) in the environment
 * ends the process with SIGKILL right after such a control's database commit (or after
 * its publication, before its rows are removed).
 */
#ifndef KOVQVTXODBC_H
#define KOVQVTXODBC_H

#include "kovqvtx.h"

#ifdef __cplusplus
extern "C" {
#endif

/* table: the transaction id table, an SQL identifier with an optional "schema."
 * (KOVQVTX_BAD_TABLE_NAME otherwise). option: 0 creates the table when it is missing,
 * 1 requires it (KOVQVTX_NO_TABLE). */
kovqvtx_status kovqvtxControl_CreateODBC(kovqvtxControl* control, void* henv, void* hdbc, void* hstmt,
                                         const char* table, unsigned int option);

#ifdef __cplusplus
}
#endif

#endif /* KOVQVTXODBC_H */
