// The implementation behind a transactional bus session: a transaction transport named
// by the transaction name over the session's own bus transport, which it uses but does
// not own. It opens the bus transaction library once when made and closes it once when
// destroyed; the transaction transport goes with it.
//
// Errors are MException "YXSDKC-0075" with the library's status text. Destruction never
// raises: a failed destroy or close is written to standard error, and the rest of the
// teardown still runs.
#ifndef TX_MQVTXSESSIONIMPL_H
#define TX_MQVTXSESSIONIMPL_H

#include "transport/MQvSessionImpl.h"

class MQvTxSessionImpl : public MQvSessionImpl {
 public:
  // operationTimeoutMs 0 stands for 60 seconds. A failure leaves the library as it was.
  MQvTxSessionImpl(const MBasicString& sessionName, unsigned int transport, unsigned int queue,
                   const MBasicString& txName, unsigned int operationTimeoutMs);
  ~MQvTxSessionImpl() override;

  unsigned int getKovqvTxTransport() const override { return m_txTransport; }
  MBasicString getTxName() const override { return m_txName; }
  // Whole seconds reach the library: the remainder of the milliseconds is dropped.
  void setDefaultTxTimeLimit(unsigned int limitMs) override;
  // Milliseconds, truncated.
  unsigned long getDefaultTxTimeLimit() override;

 private:
  [[noreturn]] void failStatus(const char* detail, int status, unsigned long line) const;
  void checkTransport() const;

  unsigned int m_txTransport;  // 0 when none exists
  MBasicString m_txName;
  unsigned int m_uiOperationTimeout;  // milliseconds as given
};

#endif
