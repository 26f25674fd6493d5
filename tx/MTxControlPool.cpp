/*
 * Chooses, by constructor, the implementation object that runs a pool's transactions, and forwards
 * the calls to it. The constructors hand over the pool itself, whose address begin puts into the
 * ids and the implementation later compares to recognise them. The pool adds no locking or checks
 * of its own to a forwarded call; those come from the implementation.
 */
#include "tx/MTxControlPool.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "tx/MTxImpl_ODBC.h"
#include "tx/MTxImpl_Placeholders.h"

// instanceOf in this class compares this pointer, not the text, so callers should pass
// s_pcClassName itself.
const char* const MTxControlPool::s_pcClassName = "MTxControlPool";

// The component part is built (and registered) first; when the implementation cannot
// be made, the component's destructor runs as the exception leaves the constructor and
// takes the name out of the registry again.
MTxControlPool::MTxControlPool(MApp* app, MBasicString name) : MComponent(app, name), m_pImpl(nullptr) {
  m_pImpl = MHeapNew<MTxImpl_NULL>(*this, name);
}

MTxControlPool::MTxControlPool(MApp* app, MBasicString name, unsigned int maxControls)
    : MComponent(app, name), m_pImpl(nullptr) {
  // With maxControls 0 the pool is built, but begin may not create a control and raises.
  m_pImpl = MHeapNew<MTxImpl_QVTX>(*this, name, maxControls);
}

MTxControlPool::MTxControlPool(MApp* app, const MBasicString& name, const MBasicString& txIdTable,
                               unsigned int maxControls)
    : MComponent(app, name), m_pImpl(nullptr) {
  m_pImpl = MHeapNew<MTxImpl_ODBC>(*this, name, txIdTable, maxControls);
}

MTxControlPool::MTxControlPool(MApp* app, MBasicString name, MControlType type)
    : MComponent(app, name), m_pImpl(nullptr) {
  // SIMPLE_CONTROL or ODBC_CONTROL ends in the raise below: those kinds need a maximum, which this
  // constructor does not take.
  if (type == XA_CONTROL) {
    m_pImpl = MHeapNew<MTxImpl_XA>(*this, name);
  } else if (type == MTS_CONTROL) {
    m_pImpl = MHeapNew<MTxImpl_MTS>(*this, name);
  } else {
    M_THROW(M_ERR_QVTX, "This constructor can only be used to create XA or MTS control pools");
  }
}

// Runs before the component part is destroyed, so the pool is still there while the implementation
// ends its controls and closes the library.
MTxControlPool::~MTxControlPool() { delete m_pImpl; }

MTxControlId MTxControlPool::begin(unsigned int timeLimitMs) { return m_pImpl->begin(timeLimitMs); }
void MTxControlPool::commit(MTxControlId& id) { m_pImpl->commit(id); }
void MTxControlPool::rollback(MTxControlId& id) { m_pImpl->rollback(id); }
MBasicString MTxControlPool::getControlId(MTxControlId& id) { return m_pImpl->getControlId(id); }
unsigned int MTxControlPool::getTimeout(MTxControlId& id) { return m_pImpl->getTimeout(id); }
MBasicString MTxControlPool::getState(MTxControlId& id) { return m_pImpl->getState(id); }
bool MTxControlPool::isValid(MTxControlId& id) { return m_pImpl->isValid(id); }
unsigned int MTxControlPool::getNumFreeControls() { return m_pImpl->getNumFreeControls(); }
void MTxControlPool::addDatabaseHandles(void*& henv, void*& hdbc, void*& hstmt, unsigned int option) {
  m_pImpl->addDatabaseHandles(henv, hdbc, hstmt, option);
}
void MTxControlPool::removeDatabaseHandles(MTxControlId& id) { m_pImpl->removeDatabaseHandles(id); }
MControlType MTxControlPool::getControlType() const { return m_pImpl->getControlType(); }
unsigned int MTxControlPool::getMaxControls() { return m_pImpl->getMaxControls(); }
void* MTxControlPool::getHENV(MTxControlId& id) { return m_pImpl->getHENV(id); }
void* MTxControlPool::getHDBC(MTxControlId& id) { return m_pImpl->getHDBC(id); }
void* MTxControlPool::getHSTMT(MTxControlId& id) { return m_pImpl->getHSTMT(id); }
void MTxControlPool::setTimeout(unsigned int control, unsigned int timeLimitMs) {
  m_pImpl->setTimeout(control, timeLimitMs);
}
// MTxDataEvent::SendReply calls this to turn an id into the control its reply is sent under.
unsigned int MTxControlPool::getKovqvTxControl(MTxControlId& id) const { return m_pImpl->getKovqvTxControl(id); }
