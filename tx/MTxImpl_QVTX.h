// The bus kind of transaction pool: a fixed number of reusable bus transaction
// controls, one per running transaction, each kept in a record under the handle of the
// last transaction that took it. A control is created when a transaction begins and
// none is free, up to the pool's maximum.
//
// Handles start at 101 and only grow, so an id of an ended transaction names its
// control until a later begin takes it; after that the id is an invalid one.
#ifndef TX_MTXIMPL_QVTX_H
#define TX_MTXIMPL_QVTX_H

#include <memory>

#include "KovUtil/MMap.h"
#include "tx/MTxPool_Impl.h"

class MTxImpl_QVTX : public MTxPool_Impl {
 public:
  MTxImpl_QVTX(const MTxControlPool& owner, const MBasicString& name, unsigned int maxControls);
  ~MTxImpl_QVTX() override;

  MTxControlId begin(unsigned int timeLimitMs) override;
  void commit(MTxControlId& id) override;
  void rollback(MTxControlId& id) override;
  unsigned int getKovqvTxControl(const MTxControlId& id) override;
  unsigned int getNumFreeControls() override;
  unsigned int getMaxControls() override;

 protected:
  // For the ODBC kind, whose controls are made from database handles only.
  MTxImpl_QVTX(const MTxControlPool& owner, const MBasicString& name, MControlType type, unsigned int maxControls);

  // The record under the id's handle; raises "Invalid MTxControlId" without one. Under
  // the mutex.
  MCtlStateInfo* record(const MTxControlId& id);
  // Stores a new free record for a control of database handles under the next handle.
  void addRecord(unsigned int control, void* henv, void* hdbc, void* hstmt);
  // Destroys the id's control and forgets its record.
  void removeRecord(MTxControlId& id);

 private:
  void end(MTxControlId& id, bool commit);

  // Guarded by the base's mutex:
  std::unique_ptr<MMap<unsigned int, MCtlStateInfo*>> m_pRecords;  // owns the records
  unsigned int m_uiFree;
  unsigned int m_uiNextHandle;
  unsigned int m_uiMax;
};

#endif
