/*
 * Holds what the pool kinds share: opening and closing the library, building errors, and the
 * queries of one control. A query locks, checks that the id names this pool, gets the control
 * handle from the derived kind through getKovqvTxControl and then asks the library. The null kind
 * is built without a mutex or an opened library, so it overrides the queries that would call it.
 */
#include "tx/MTxPool_Impl.h"

#include <cstdio>

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MRaise.h"
#include "tx/MQvTxDllMgr.h"
#include "tx/MTxControlPool.h"

namespace {
const char* const kModule = "MTxPool_Impl";
}

MTxPool_Impl::MTxPool_Impl(const MTxControlPool& owner, const MBasicString& name, MControlType type)
    : m_eType(type), m_name(name), m_rOwner(owner) {
  if (type == NULL_CONTROL) return;
  m_pMutex.reset(new MMutex());
  // If this raises, the destructor does not run, so no close is made for an opening that failed.
  txOpen();
}

MTxPool_Impl::~MTxPool_Impl() {
  if (m_eType != NULL_CONTROL) closeQuietly();
}

void MTxPool_Impl::fail(const char* detail, unsigned long line) const {
  throw MCatalogueException(M_ERR_QVTX, detail, kModule, line);
}

// Step and name are joined without a blank: "Cannot Create transaction Control " and a pool named
// P give "Cannot Create transaction Control P : " and the status text.
void MTxPool_Impl::failStatus(const char* step, kovqvtx_status status, unsigned long line) const {
  MBasicString tail(step);
  tail += m_name;
  tail += " : ";
  tail += MQvTxDllMgr::KOVQVTXSTATUS_GETTEXT(status);
  throw MCatalogueException(M_ERR_QVTX, tail, kModule, line, MRaiseJoin::Direct);
}

void MTxPool_Impl::txOpen() {
  kovqvtx_status s = MQvTxDllMgr::KOVQVTX_OPEN();
  if (s != KOVQVTX_OK) failStatus("Failed to enable tx transport : ", s, __LINE__);
}

void MTxPool_Impl::txClose() {
  kovqvtx_status s = MQvTxDllMgr::KOVQVTX_CLOSE();
  if (s != KOVQVTX_OK) failStatus("Failed to close tx transport : ", s, __LINE__);
}

void MTxPool_Impl::closeQuietly() noexcept {
  // txClose raises on failure instead of returning a status, so the good status only satisfies the
  // signature; reportFailure catches the raise.
  reportFailure("closing the bus transaction library", [this] {
    txClose();
    return KOVQVTX_OK;
  });
}

// Catches everything, as an exception leaving a noexcept function ends the program.
void MTxPool_Impl::reportFailure(const char* what, const std::function<kovqvtx_status()>& call) noexcept {
  try {
    kovqvtx_status s = call();
    if (s != KOVQVTX_OK) std::fprintf(stderr, "%s failed: %s\n", what, MQvTxDllMgr::KOVQVTXSTATUS_GETTEXT(s));
  } catch (const MException& e) {
    std::fprintf(stderr, "%s failed: %s\n", what, e.toString().c_str());
  } catch (...) {
    std::fprintf(stderr, "%s failed\n", what);
  }
}

// A status of -1 means there is nothing to unlock: the null kind has no mutex, and a WriteLock
// that returns -1 is treated the same.
MTxPool_Impl::QueryLock::QueryLock(const MTxPool_Impl& impl)
    : m_pMutex(impl.m_pMutex.get()), m_iStatus(m_pMutex != nullptr ? m_pMutex->WriteLock() : -1) {}

MTxPool_Impl::QueryLock::~QueryLock() {
  if (m_iStatus != -1) m_pMutex->Unlock();
}

void MTxPool_Impl::checkOwner(const MTxControlId& id) const {
  if (!const_cast<MTxPool_Impl*>(this)->isValid(id)) {
    fail("The ControlId passed does not belong to this control pool", __LINE__);
  }
}

// Compares the pool's address alone: an id whose transaction has ended still passes, and the
// record lookup decides about its handle.
bool MTxPool_Impl::isValid(const MTxControlId& id) { return id.getControlPool() == &m_rOwner; }

MBasicString MTxPool_Impl::getControlId(MTxControlId& id) {
  QueryLock lock(*this);
  checkOwner(id);
  const char* text = nullptr;
  kovqvtx_status s = MQvTxDllMgr::KOVQVTXCONTROL_GETTXID(getKovqvTxControl(id), &text);
  if (s != KOVQVTX_OK) failStatus("Cannot Get the Transaction ID", s, __LINE__);
  // The text is copied while the lock is still held, as the lock goes only after the return value
  // is built.
  return MBasicString(text != nullptr ? text : "");
}

MBasicString MTxPool_Impl::getState(MTxControlId& id) {
  QueryLock lock(*this);
  checkOwner(id);
  kovqvtx_txstate state = 0;
  kovqvtx_status s = MQvTxDllMgr::KOVQVTXCONTROL_GETTXSTATE(getKovqvTxControl(id), &state);
  if (s != KOVQVTX_OK) failStatus("Cannot Get the Transaction State", s, __LINE__);
  return MBasicString(state == 0 ? "KOVQVTX_TX_IDLE" : "KOVQVTX_TX_BUSY");
}

void MTxPool_Impl::setTimeout(unsigned int control, unsigned int timeLimitMs) {
  QueryLock lock(*this);
  if (timeLimitMs == 0) fail("The timelimit for setting a transaction must be a non zero number", __LINE__);
  // Milliseconds to seconds: 1500 becomes 1.5, which getTimeout multiplies back.
  const double seconds = static_cast<double>(timeLimitMs) / 1000.0;
  kovqvtx_status s = MQvTxDllMgr::KOVQVTXCONTROL_SETTXTIMEOUT(control, seconds);
  if (s != KOVQVTX_OK) failStatus("Cannot set the Transaction Timeout", s, __LINE__);
}

unsigned int MTxPool_Impl::getTimeout(MTxControlId& id) {
  QueryLock lock(*this);
  checkOwner(id);
  double seconds = 0;
  kovqvtx_status s = MQvTxDllMgr::KOVQVTXCONTROL_GETTXTIMEOUT(getKovqvTxControl(id), &seconds);
  if (s != KOVQVTX_OK) failStatus("Cannot Get the Transaction Timeout", s, __LINE__);
  return static_cast<unsigned int>(seconds * 1000.0);
}

void MTxPool_Impl::addDatabaseHandles(void*&, void*&, void*&, unsigned int) {
  // Reached for the kinds other than ODBC, which overrides both handle operations.
  fail("This operation can only be performed on an odbc control", __LINE__);
}

void MTxPool_Impl::removeDatabaseHandles(MTxControlId&) {
  fail("This operation can only be performed on an odbc control", __LINE__);
}
