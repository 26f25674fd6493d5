// A transaction control pool: the named component through which an adapter runs
// transactions. It hands out control ids (begin), commits and rolls them back, and
// answers about a running transaction. Everything is done by one implementation object
// of the kind the constructor chose, which the pool owns; errors raised there reach the
// caller unchanged.
//
// A constructor that fails (an unknown kind, the transaction library not opening)
// leaves nothing registered.
#ifndef TX_MTXCONTROLPOOL_H
#define TX_MTXCONTROLPOOL_H

// Which release line these headers are for; refuses the other line's switch.
#include "KovUtil/zephrin_release.h"

#include "app/MComponent.h"
#include "tx/MTxControlId.h"

class MTxPool_Impl;

class MTxControlPool : public MComponent {
 public:
  static const char* const s_pcClassName;  // "MTxControlPool"

  // Kind 1, no transactions.
  MTxControlPool(MApp* app, MBasicString name);
  // Kind 2, bus transactions on at most maxControls controls.
  MTxControlPool(MApp* app, MBasicString name, unsigned int maxControls);
  // Kind 3, bus transactions on controls over the database handles added later.
  MTxControlPool(MApp* app, const MBasicString& name, const MBasicString& txIdTable, unsigned int maxControls);
  // Kinds 4 and 5 only; any other type raises "YXSDKC-0075".
  MTxControlPool(MApp* app, MBasicString name, MControlType type);
  ~MTxControlPool() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override {
    return name == s_pcClassName || MComponent::instanceOf(name);
  }
  static MTxControlPool* downCast(MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName) ? static_cast<MTxControlPool*>(component)
                                                                         : nullptr;
  }
  static const MTxControlPool* downCast(const MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName)
               ? static_cast<const MTxControlPool*>(component)
               : nullptr;
  }

  // timeLimitMs 0 sets no time limit.
  virtual MTxControlId begin(unsigned int timeLimitMs);
  virtual void commit(MTxControlId& id);
  virtual void rollback(MTxControlId& id);
  virtual MBasicString getControlId(MTxControlId& id);
  virtual unsigned int getTimeout(MTxControlId& id);
  // "KOVQVTX_TX_IDLE" or "KOVQVTX_TX_BUSY".
  virtual MBasicString getState(MTxControlId& id);
  virtual bool isValid(MTxControlId& id);
  virtual unsigned int getNumFreeControls();
  virtual void addDatabaseHandles(void*& henv, void*& hdbc, void*& hstmt, unsigned int option);
  virtual void removeDatabaseHandles(MTxControlId& id);
  virtual MControlType getControlType() const;
  virtual unsigned int getMaxControls();
  virtual void* getHENV(MTxControlId& id);
  virtual void* getHDBC(MTxControlId& id);
  virtual void* getHSTMT(MTxControlId& id);
  // Names the control by its bus control handle, not by an id.
  virtual void setTimeout(unsigned int control, unsigned int timeLimitMs);
  virtual unsigned int getKovqvTxControl(MTxControlId& id) const;

  void MTS_Open() {}
  void MTS_Close() {}

 private:
  MTxControlPool(const MTxControlPool&) = delete;
  MTxControlPool& operator=(const MTxControlPool&) = delete;

  MTxPool_Impl* m_pImpl;  // owned
};

#endif
