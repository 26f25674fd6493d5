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

class MTxImpl_XA : public MTxPool_Impl {
 public:
  MTxImpl_XA(const MTxControlPool& owner, const MBasicString& name);
  ~MTxImpl_XA() override;
  MTxControlId begin(unsigned int timeLimitMs) override;
  void commit(MTxControlId&) override {}
  void rollback(MTxControlId&) override {}
  unsigned int getKovqvTxControl(const MTxControlId&) override { return 2; }
};

class MTxImpl_MTS : public MTxPool_Impl {
 public:
  MTxImpl_MTS(const MTxControlPool& owner, const MBasicString& name);
  ~MTxImpl_MTS() override;
  MTxControlId begin(unsigned int timeLimitMs) override;
  void commit(MTxControlId&) override {}
  void rollback(MTxControlId&) override {}
  unsigned int getKovqvTxControl(const MTxControlId&) override { return 3; }
};

#endif
