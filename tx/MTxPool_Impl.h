// What a transaction control pool does, by kind: the common base and what all kinds
// share (errors, the library's opening, the queries of a control by its handle).
//
// Errors are MException "YXSDKC-0075" reported under "S/MTxPool_Impl", in two forms:
// a detail after the catalogue text and a blank, or a step text, the pool's name,
// " : " and the library's status text right after the catalogue text.
//
// The library is opened once by the common part and once more by each kind but the
// null kind, and closed as often on destruction; a close that fails there goes to
// standard error, as destruction must complete.
//
// Locking: m_pMutex (re-entrant under a multi-threaded locking strategy) guards the
// kinds' records; every operation of the bus and ODBC kinds takes it, and commit and
// rollback look their control up while holding it.
#ifndef TX_MTXPOOL_IMPL_H
#define TX_MTXPOOL_IMPL_H

#include <functional>
#include <memory>

#include "KovUtil/MBasicString.h"
#include "KovUtil/MMutex.h"
#include "kovqvtx.h"
#include "tx/MTxControlId.h"

class MTxControlPool;

// One control of the bus or ODBC kind.
struct MCtlStateInfo {
  unsigned int inUse;    // 1 while a transaction runs on the control
  unsigned int control;  // the bus transaction control handle
  void* henv;            // the ODBC handles of an ODBC control
  void* hdbc;
  void* hstmt;
};

class MTxPool_Impl {
 public:
  MTxPool_Impl(const MTxControlPool& owner, const MBasicString& name, MControlType type);
  virtual ~MTxPool_Impl();

  virtual void txOpen();
  virtual void txClose();
  virtual MTxControlId begin(unsigned int timeLimitMs) = 0;
  virtual void commit(MTxControlId& id) = 0;
  virtual void rollback(MTxControlId& id) = 0;
  virtual unsigned int getKovqvTxControl(const MTxControlId& id) = 0;
  virtual MBasicString getControlId(MTxControlId& id);
  virtual MBasicString getState(MTxControlId& id);
  virtual void setTimeout(unsigned int control, unsigned int timeLimitMs);
  virtual unsigned int getTimeout(MTxControlId& id);
  virtual bool isValid(const MTxControlId& id);
  virtual unsigned int getNumFreeControls() { return 1; }
  virtual void addDatabaseHandles(void*& henv, void*& hdbc, void*& hstmt, unsigned int option);
  virtual void removeDatabaseHandles(MTxControlId& id);
  virtual void* getHENV(MTxControlId&) { return nullptr; }
  virtual void* getHDBC(MTxControlId&) { return nullptr; }
  virtual void* getHSTMT(MTxControlId&) { return nullptr; }
  virtual MControlType getControlType() const { return m_eType; }
  virtual unsigned int getMaxControls() { return 1; }

 protected:
  // Raise "YXSDKC-0075": the detail form, and the status form for a failed call.
  [[noreturn]] void fail(const char* detail, unsigned long line) const;
  [[noreturn]] void failStatus(const char* step, kovqvtx_status status, unsigned long line) const;
  // Raises the detail form unless the id is this pool's.
  void checkOwner(const MTxControlId& id) const;
  // Closes once for a destructor: a failure goes to standard error.
  void closeQuietly() noexcept;
  // For destructors: runs a library call and reports a failed status or an error raised
  // to standard error instead of raising.
  static void reportFailure(const char* what, const std::function<kovqvtx_status()>& call) noexcept;
  // Takes the mutex for the common queries of the kinds that have one.
  class QueryLock {
   public:
    explicit QueryLock(const MTxPool_Impl& impl);
    ~QueryLock();
    QueryLock(const QueryLock&) = delete;
    QueryLock& operator=(const QueryLock&) = delete;

   private:
    const MMutex* m_pMutex;
    int m_iStatus;
  };

  // Ids name their pool without const: the pool hands itself over const at construction.
  MTxControlPool& owner() const { return const_cast<MTxControlPool&>(m_rOwner); }
  MMutex& mutex() const { return *m_pMutex; }

 private:
  MTxPool_Impl(const MTxPool_Impl&) = delete;
  MTxPool_Impl& operator=(const MTxPool_Impl&) = delete;

  MControlType m_eType;
  MBasicString m_name;
  std::unique_ptr<MMutex> m_pMutex;  // none for the null kind
  const MTxControlPool& m_rOwner;
};

#endif
