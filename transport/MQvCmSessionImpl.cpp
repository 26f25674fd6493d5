/*
 * Wraps the creation and destruction of one certified transport on the session's plain transport:
 * the constructor either leaves it with its default time limit set or raises M_ERR_QV, and since a
 * destructor does not run for a failed construction, the constructor has to undo its own work.
 */
#include "transport/MQvCmSessionImpl.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "kovqvcm.h"

MQvCmSessionImpl::MQvCmSessionImpl(const MBasicString& sessionName, unsigned int transport, unsigned int queue,
                                   const MBasicString& cmName, const MBasicString& ledgerName,
                                   unsigned char requestOld, unsigned long defaultTimeLimitMs,
                                   const MBasicString& relayAgent, unsigned char syncLedger)
    : MQvSessionImpl(sessionName, transport, queue),
      m_cmTransport(0),
      m_cmName(cmName),
      m_ledgerName(ledgerName),
      m_defaultTimeLimitMs(defaultTimeLimitMs) {
  setDeliveryMode(2);
  kovqv_status status = kovqvcmTransport_Create(
      &m_cmTransport, transport, m_cmName.c_str(), requestOld != 0 ? 1u : 0u,
      m_ledgerName.empty() ? nullptr : m_ledgerName.c_str(), syncLedger != 0 ? 1u : 0u,
      relayAgent.empty() ? nullptr : relayAgent.c_str());
  if (status != KOVQV_OK) M_THROW(M_ERR_QV, busErrorDetail("Failed to enable cm transport: ", getName(), status));
  // The bus library takes seconds, so 1500 ms goes in as 1.5; dividing by 1000.0 keeps the
  // fraction that an integer division would lose.
  status = kovqvcmTransport_SetDefaultCMTimeLimit(m_cmTransport, static_cast<double>(defaultTimeLimitMs) / 1000.0);
  if (status != KOVQV_OK) {
    // Left alive, the certified transport would keep resending and hold the ledger.
    kovqvcmTransport_Destroy(m_cmTransport);
    m_cmTransport = 0;
    M_THROW(M_ERR_QV, busErrorDetail("Failed to set default CM time limit : ", getName(), status));
  }
}

MQvCmSessionImpl::~MQvCmSessionImpl() {
  destroyCmTransport(m_cmTransport);
}
