// The kind of a transaction control pool, and the value that names one transaction of
// one pool.
//
// An id is a plain value: it refers to its pool without owning it, stays usable as a
// value after its transaction ended, and copying it touches no pool. Two ids with the
// same pool and handle name the same transaction.
#ifndef TX_MTXCONTROLID_H
#define TX_MTXCONTROLID_H

// Which release line these headers are for; refuses the other line's switch.
#include "KovUtil/zephrin_release.h"

class MTxControlPool;

// 0 is no kind: the type of an id built from a pool alone.
enum MControlType {
  NULL_CONTROL = 1,    // no transaction at all
  SIMPLE_CONTROL = 2,  // bus transactions on reusable controls
  ODBC_CONTROL = 3,    // bus transactions on controls over ODBC database handles
  XA_CONTROL = 4,      // placeholder
  MTS_CONTROL = 5      // placeholder
};

class MTxControlId {
 public:
  // An id of that pool with handle 0 and type 0, to be assigned later.
  explicit MTxControlId(MTxControlPool& pool);
  MTxControlId(MTxControlPool& pool, unsigned int handle, MControlType type);
  MTxControlId(const MTxControlId& other) = default;
  MTxControlId& operator=(const MTxControlId& other) = default;
  virtual ~MTxControlId() = default;

  virtual MTxControlPool* getControlPool() const { return m_pPool; }
  unsigned int getHandle() const { return m_uiHandle; }
  MControlType getControlType() const { return m_eType; }

 private:
  MTxControlPool* m_pPool;  // not owned
  unsigned int m_uiHandle;
  MControlType m_eType;
};

#endif
