// The implementation behind a certified-delivery bus session. It takes over the
// session's transport and queue and creates one certified transport on them, which the
// producers, consumers and data events bound to the session use. It owns only the
// certified transport; the MQvSession facade destroys the transport and queue below it
// first.
#ifndef TRANSPORT_MQVCMSESSIONIMPL_H
#define TRANSPORT_MQVCMSESSIONIMPL_H

#include "transport/MQvSessionImpl.h"

class MQvCmSessionImpl : public MQvSessionImpl {
 public:
  // An empty ledger name opens no ledger file, an empty relay agent names none; any
  // non-zero flag is true. The time limit is in milliseconds. M_ERR_QV when the bus
  // library refuses; nothing is left behind.
  MQvCmSessionImpl(const MBasicString& sessionName, unsigned int transport, unsigned int queue,
                   const MBasicString& cmName, const MBasicString& ledgerName, unsigned char requestOld,
                   unsigned long defaultTimeLimitMs, const MBasicString& relayAgent, unsigned char syncLedger);
  // Raises nothing: a failure to destroy the certified transport goes to standard error.
  ~MQvCmSessionImpl() override;

  unsigned int getKovqvcmTransport() const override { return m_cmTransport; }
  MBasicString getCmLedgerName() const override { return m_ledgerName; }
  MBasicString getCmName() const override { return m_cmName; }
  unsigned long getCmTimeLimit() const override { return m_defaultTimeLimitMs; }

 private:
  unsigned int m_cmTransport;
  MBasicString m_cmName;
  MBasicString m_ledgerName;
  unsigned long m_defaultTimeLimitMs;
};

#endif
