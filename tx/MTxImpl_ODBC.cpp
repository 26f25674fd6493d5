/*
 * Lets a transaction pool run over database connections supplied by the adapter. Each added handle
 * set becomes a free control record for the inherited begin to take, so handles must be added
 * before a begin can succeed.
 */
#include "tx/MTxImpl_ODBC.h"

#include "tx/MQvTxDllMgr.h"

MTxImpl_ODBC::MTxImpl_ODBC(const MTxControlPool& owner, const MBasicString& name, const MBasicString& table,
                           unsigned int maxControls)
    : MTxImpl_QVTX(owner, name, ODBC_CONTROL, maxControls), m_table(table) {}

void MTxImpl_ODBC::addDatabaseHandles(void*& henv, void*& hdbc, void*& hstmt, unsigned int option) {
  MScopedWriteLockGuard guard(mutex());
  kovqvtxControl control = 0;
  kovqvtx_status s = MQvTxDllMgr::KOVQVTXCONTROL_CREATEODBC(&control, henv, hdbc, hstmt, m_table.c_str(), option);
  if (s != KOVQVTX_OK) failStatus("Cannot Create ODBC transaction Control ", s, __LINE__);
  try {
    // Stored as free under the next handle: after one add on a new pool the record is at 101, and
    // the first begin returns 102.
    addRecord(control, henv, hdbc, hstmt);
  } catch (...) {
    // No record refers to the control at this point, so the pool's destructor would not reach it.
    MQvTxDllMgr::KOVQVTXCONTROL_DESTROY(control);
    throw;
  }
}

void MTxImpl_ODBC::removeDatabaseHandles(MTxControlId& id) {
  MScopedWriteLockGuard guard(mutex());
  removeRecord(id);
}

void* MTxImpl_ODBC::getHENV(MTxControlId& id) {
  MScopedWriteLockGuard guard(mutex());
  return record(id)->henv;
}

void* MTxImpl_ODBC::getHDBC(MTxControlId& id) {
  MScopedWriteLockGuard guard(mutex());
  return record(id)->hdbc;
}

void* MTxImpl_ODBC::getHSTMT(MTxControlId& id) {
  MScopedWriteLockGuard guard(mutex());
  return record(id)->hstmt;
}
