// The ODBC kind of transaction pool: as the bus kind, but its controls are made only
// from the database handle sets the adapter adds, each over its connection with the
// transaction id table; a begin with none free is refused.
#ifndef TX_MTXIMPL_ODBC_H
#define TX_MTXIMPL_ODBC_H

#include "tx/MTxImpl_QVTX.h"

class MTxImpl_ODBC : public MTxImpl_QVTX {
 public:
  MTxImpl_ODBC(const MTxControlPool& owner, const MBasicString& name, const MBasicString& table,
               unsigned int maxControls);

  void addDatabaseHandles(void*& henv, void*& hdbc, void*& hstmt, unsigned int option) override;
  void removeDatabaseHandles(MTxControlId& id) override;
  void* getHENV(MTxControlId& id) override;
  void* getHDBC(MTxControlId& id) override;
  void* getHSTMT(MTxControlId& id) override;

 private:
  MBasicString m_table;
};

#endif
