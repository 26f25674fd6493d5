/*
 * Runs transactions on reusable library controls, each kept in a map record under a handle. begin
 * takes a free record or creates a control, starts the transaction and files the record under a
 * new handle; commit and rollback mark the record free but leave it in place. Nested calls, such
 * as end to getKovqvTxControl, take the base's mutex again while it is held, so it has to be
 * re-entrant.
 */
#include "tx/MTxImpl_QVTX.h"

#include "tx/MQvTxDllMgr.h"
#include "tx/MTxControlPool.h"

namespace {
const int kBuckets = 101;
// Above 0, the handle of an id built from a pool alone, so such an id finds no record.
const unsigned int kFirstHandle = 101;
}  // namespace

MTxImpl_QVTX::MTxImpl_QVTX(const MTxControlPool& owner, const MBasicString& name, unsigned int maxControls)
    : MTxImpl_QVTX(owner, name, SIMPLE_CONTROL, maxControls) {}

// The common part's opening is undone by its destructor should this one fail.
MTxImpl_QVTX::MTxImpl_QVTX(const MTxControlPool& owner, const MBasicString& name, MControlType type,
                           unsigned int maxControls)
    : MTxPool_Impl(owner, name, type),
      m_pRecords(new MMap<unsigned int, MCtlStateInfo*>(kBuckets)),
      m_uiFree(maxControls),
      m_uiNextHandle(kFirstHandle),
      m_uiMax(maxControls) {
  txOpen();
}

MTxImpl_QVTX::~MTxImpl_QVTX() {
  {
    MScopedWriteLockGuard guard(mutex());
    for (auto it = m_pRecords->begin(); it != m_pRecords->end(); ++it) {
      MCtlStateInfo* r = *it->second();
      // What a failed destroy leaves belongs to the library, which ends it at its close.
      reportFailure("destroying a transaction control",
                    [&] { return MQvTxDllMgr::KOVQVTXCONTROL_DESTROY(r->control); });
      delete r;
    }
    m_pRecords.reset();
  }
  // Comes after the controls are destroyed, since those calls need the open library. The base
  // destructor makes the second close.
  closeQuietly();
}

MCtlStateInfo* MTxImpl_QVTX::record(const MTxControlId& id) {
  MCtlStateInfo** r = m_pRecords->get(id.getHandle());
  if (r == nullptr) fail("Invalid MTxControlId", __LINE__);
  return *r;
}

unsigned int MTxImpl_QVTX::getKovqvTxControl(const MTxControlId& id) {
  MScopedWriteLockGuard guard(mutex());
  checkOwner(id);
  return record(id)->control;
}

unsigned int MTxImpl_QVTX::getNumFreeControls() {
  MScopedWriteLockGuard guard(mutex());
  return m_uiFree;
}

unsigned int MTxImpl_QVTX::getMaxControls() { return m_uiMax; }

// With a maximum of 2, the first begin creates a control and returns 101, leaving 1 free; after
// its commit 2 are free, and the next begin reuses the control as 102. Id 101 then has no record
// and raises "Invalid MTxControlId".
MTxControlId MTxImpl_QVTX::begin(unsigned int timeLimitMs) {
  MScopedWriteLockGuard guard(mutex());
  MCtlStateInfo* reused = nullptr;
  unsigned int oldHandle = 0;
  for (auto it = m_pRecords->begin(); it != m_pRecords->end(); ++it) {
    MCtlStateInfo* r = *it->second();
    if (r->inUse == 0) {
      reused = r;
      oldHandle = it->first();
      r->inUse = 1;
      break;
    }
  }
  const bool odbc = getControlType() == ODBC_CONTROL;
  unsigned int control = 0;
  if (reused != nullptr) {
    control = reused->control;
  } else {
    // The ODBC kind's controls come from database handles alone.
    if (odbc || m_uiFree == 0) fail("No more free controls available", __LINE__);
    kovqvtx_status s = MQvTxDllMgr::KOVQVTXCONTROL_CREATE(&control);
    if (s != KOVQVTX_OK) failStatus("Cannot Create transaction Control ", s, __LINE__);
  }
  // A failed begin gives back what it took.
  std::unique_ptr<MCtlStateInfo> created;
  try {
    if (timeLimitMs != 0) setTimeout(control, timeLimitMs);
    kovqvtx_status s = MQvTxDllMgr::KOVQVTXCONTROL_BEGIN(control);
    if (s != KOVQVTX_OK) {
      failStatus(odbc ? "Cannot begin the transaction " : "Cannot Begin the transaction ", s, __LINE__);
    }
    // Allocated inside the try so that a failed allocation also destroys the new control.
    if (reused == nullptr) created.reset(new MCtlStateInfo{1, control, nullptr, nullptr, nullptr});
  } catch (...) {
    if (reused != nullptr) {
      // The record is still under its old handle and the free count is unchanged, so clearing the
      // flag undoes the claim.
      reused->inUse = 0;
    } else {
      MQvTxDllMgr::KOVQVTXCONTROL_DESTROY(control);
    }
    throw;
  }
  MTxControlId id(owner(), m_uiNextHandle, getControlType());
  MCtlStateInfo* r = reused;
  if (reused != nullptr) {
    m_pRecords->remove(oldHandle);
  } else {
    r = created.get();
  }
  m_pRecords->put(id.getHandle(), r, 1);
  created.release();
  // The ODBC kind may run more transactions than its maximum (one per database handle
  // set): the count stays at 0 rather than wrap.
  if (m_uiFree > 0) --m_uiFree;
  ++m_uiNextHandle;
  return id;
}

void MTxImpl_QVTX::end(MTxControlId& id, bool commit) {
  MScopedWriteLockGuard guard(mutex());
  checkOwner(id);
  const unsigned int control = getKovqvTxControl(id);
  if (commit) {
    kovqvtx_status s = MQvTxDllMgr::KOVQVTXCONTROL_COMMIT(control);
    // Raises before the record is freed: the transaction still counts as running, and its id can
    // still be passed to rollback.
    if (s != KOVQVTX_OK) failStatus("Cannot Commit the transaction", s, __LINE__);
  } else {
    kovqvtx_status s = MQvTxDllMgr::KOVQVTXCONTROL_ROLLBACK(control);
    if (s != KOVQVTX_OK) failStatus("Cannot Rollback the transaction", s, __LINE__);
  }
  MCtlStateInfo* r = record(id);
  r->inUse = 0;
  // The cap matters for the ODBC kind: with maximum 1 and two transactions begun the count goes 1,
  // 0, 0, and their ends bring it to 1 and leave it there.
  if (m_uiFree < m_uiMax) ++m_uiFree;
}

void MTxImpl_QVTX::commit(MTxControlId& id) { end(id, true); }

void MTxImpl_QVTX::rollback(MTxControlId& id) { end(id, false); }

// The caller holds the mutex. The record starts with inUse 0, which is what begin looks for.
void MTxImpl_QVTX::addRecord(unsigned int control, void* henv, void* hdbc, void* hstmt) {
  std::unique_ptr<MCtlStateInfo> r(new MCtlStateInfo{0, control, henv, hdbc, hstmt});
  m_pRecords->put(m_uiNextHandle, r.get(), 1);
  r.release();
  ++m_uiNextHandle;
}

void MTxImpl_QVTX::removeRecord(MTxControlId& id) {
  checkOwner(id);
  MCtlStateInfo* r = record(id);
  kovqvtx_status s = MQvTxDllMgr::KOVQVTXCONTROL_DESTROY(r->control);
  // A refused destroy leaves the record in the map, so the id keeps its control and the destructor
  // tries again.
  if (s != KOVQVTX_OK) failStatus("Cannot Destroy the transaction", s, __LINE__);
  m_pRecords->remove(id.getHandle());
  delete r;
}
