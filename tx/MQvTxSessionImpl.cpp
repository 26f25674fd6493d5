/*
 * Lays a transaction transport over a bus session, reaching the library through MQvTxDllMgr. The
 * constructor opens the library and then creates the transport; the destructor undoes both in
 * reverse order. Failed calls raise through failStatus while the object is in use, but teardown
 * goes through reportFailure, which only prints. Times are milliseconds on this side and seconds
 * in the library.
 */
#include "tx/MQvTxSessionImpl.h"

#include <cstdio>

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "tx/MQvTxDllMgr.h"

namespace {

const double kDefaultOperationTimeout = 60.0;  // seconds

// For the destructor: a failed step goes to standard error, raised or returned.
template <class Call>
void reportFailure(const char* what, const MBasicString& who, Call call) noexcept {
  // The function is noexcept, so an exception escaping it would end the process. Fetching the
  // status text sits inside the try as well, since that wrapper can raise too.
  try {
    const kovqvtx_status status = call();
    if (status != KOVQVTX_OK) {
      std::fprintf(stderr, " QVTX Error:%s%s : %s\n", what, who.c_str(), MQvTxDllMgr::KOVQVTXSTATUS_GETTEXT(status));
    }
  } catch (const MException& e) {
    std::fprintf(stderr, "%s%s : %s\n", what, who.c_str(), e.getDescription(1).c_str());
  } catch (...) {
    std::fprintf(stderr, "%s%s\n", what, who.c_str());
  }
}

}  // namespace

MQvTxSessionImpl::MQvTxSessionImpl(const MBasicString& sessionName, unsigned int transport, unsigned int queue,
                                   const MBasicString& txName, unsigned int operationTimeoutMs)
    : MQvSessionImpl(sessionName, transport, queue),
      m_txTransport(0),
      m_txName(txName),
      m_uiOperationTimeout(operationTimeoutMs) {
  setDeliveryMode(4);
  // Divided as double, so fractions survive: 1500 gives 1.5 seconds, and 0 gives 60.
  const double seconds =
      operationTimeoutMs == 0 ? kDefaultOperationTimeout : static_cast<double>(operationTimeoutMs) / 1000.0;
  kovqvtx_status status = MQvTxDllMgr::KOVQVTX_OPEN();
  // Outside the try block on purpose: when the opening itself fails there is nothing to close.
  if (status != KOVQVTX_OK) failStatus("Failed to enable tx session: ", status, __LINE__);
  try {
    status = MQvTxDllMgr::KOVQVTXTRANSPORT_CREATE(&m_txTransport, transport, m_txName.c_str(), seconds);
    if (status != KOVQVTX_OK) failStatus("Failed to enable tx transport: ", status, __LINE__);
  } catch (...) {
    // The opening above is this object's, and the object does not come into being.
    reportFailure("Failed to close tx Session : ", getName(), [] { return MQvTxDllMgr::KOVQVTX_CLOSE(); });
    // The destructor doesn't run for an object whose constructor raises, so the close above is the
    // only one; the base class is still torn down.
    throw;
  }
}

MQvTxSessionImpl::~MQvTxSessionImpl() {
  // The transport has to go before the library is closed below.
  if (m_txTransport != 0) {
    const unsigned int transport = m_txTransport;
    reportFailure("Failed to destroy QVTX transport: ", getName(),
                  [transport] { return MQvTxDllMgr::KOVQVTXTRANSPORT_DESTROY(transport); });
    m_txTransport = 0;
  }
  reportFailure("Failed to close tx Session : ", getName(), [] { return MQvTxDllMgr::KOVQVTX_CLOSE(); });
}

// The caller passes its own line, so the exception points at the failed step and not at this
// helper.
void MQvTxSessionImpl::failStatus(const char* detail, int status, unsigned long line) const {
  MBasicString tail = getName();
  tail += detail;
  tail += " : ";
  tail += MQvTxDllMgr::KOVQVTXSTATUS_GETTEXT(status);
  throw MCatalogueException(M_ERR_QVTX, tail, __FILE__, line, MRaiseJoin::Direct);
}

void MQvTxSessionImpl::checkTransport() const {
  if (m_txTransport == 0) M_THROW(M_ERR_QVTX, "Invalid QVTX transport");
}

void MQvTxSessionImpl::setDefaultTxTimeLimit(unsigned int limitMs) {
  checkTransport();
  // Integer division comes before the cast: 1999 gives 1.0 and 999 gives 0.0.
  const double seconds = static_cast<double>(limitMs / 1000u);
  const kovqvtx_status status = MQvTxDllMgr::KOVQVTXTRANSPORT_SETDEFAULTTXTIMELIMIT(m_txTransport, seconds);
  if (status != KOVQVTX_OK) failStatus("Failed to set Time Limit : ", status, __LINE__);
}

unsigned long MQvTxSessionImpl::getDefaultTxTimeLimit() {
  checkTransport();
  double seconds = 0.0;
  const kovqvtx_status status = MQvTxDllMgr::KOVQVTXTRANSPORT_GETDEFAULTTXTIMELIMIT(m_txTransport, &seconds);
  if (status != KOVQVTX_OK) failStatus("Failed to Get Time Limit : ", status, __LINE__);
  return static_cast<uint32_t>(seconds * 1000.0);
}
