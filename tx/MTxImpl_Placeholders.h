// The pool kinds without bus controls of their own: the null kind, which stands for no
// transaction at all, and the XA and MTS placeholders, which answer with fixed values
// (their control handles 2 and 3 go to the library in the common queries).
#ifndef TX_MTXIMPL_PLACEHOLDERS_H
#define TX_MTXIMPL_PLACEHOLDERS_H

#include "tx/MTxPool_Impl.h"

class MTxImpl_NULL : public MTxPool_Impl {
 public:
  MTxImpl_NULL(const MTxControlPool& owner, const MBasicString& name);
  MTxControlId begin(unsigned int timeLimitMs) override;
  void commit(MTxControlId&) override {}
  void rollback(MTxControlId&) override {}
  // "KOVR", most significant byte first: what the library takes for no transaction.
  unsigned int getKovqvTxControl(const MTxControlId&) override { return 0x4B4F5652u; }
  MBasicString getControlId(MTxControlId&) override { return MBasicString(""); }
  MBasicString getState(MTxControlId&) override { return MBasicString("KOVQVTX_TX_IDLE"); }
  void setTimeout(unsigned int, unsigned int) override {}
  unsigned int getTimeout(MTxControlId&) override { return 10000; }
};

// What the XA and MTS kinds share: ids of a fixed handle, a fixed control handle, and
// commits and rollbacks that do nothing. The library is opened once more than by the
// common part, and closed as often.
class MTxImpl_Placeholder : public MTxPool_Impl {
 public:
  ~MTxImpl_Placeholder() override;
  MTxControlId begin(unsigned int timeLimitMs) override;
  void commit(MTxControlId&) override {}
  void rollback(MTxControlId&) override {}
  unsigned int getKovqvTxControl(const MTxControlId&) override { return m_uiControl; }

 protected:
  MTxImpl_Placeholder(const MTxControlPool& owner, const MBasicString& name, MControlType type, unsigned int handle,
                      unsigned int control);

 private:
  unsigned int m_uiHandle;
  unsigned int m_uiControl;
};

// Ids of handle 1; control handle 2.
class MTxImpl_XA : public MTxImpl_Placeholder {
 public:
  MTxImpl_XA(const MTxControlPool& owner, const MBasicString& name)
      : MTxImpl_Placeholder(owner, name, XA_CONTROL, 1, 2) {}
};

// Ids of handle 0; control handle 3.
class MTxImpl_MTS : public MTxImpl_Placeholder {
 public:
  MTxImpl_MTS(const MTxControlPool& owner, const MBasicString& name)
      : MTxImpl_Placeholder(owner, name, MTS_CONTROL, 0, 3) {}
};

#endif
