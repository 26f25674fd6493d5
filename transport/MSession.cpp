/*
 * Gives sessions their common behaviour by passing calls on to an owned implementation object, and
 * refuses the features that a plain session lacks. Both constructors leave the implementation
 * null, so it has to be installed before the name, the delivery mode or events are asked for.
 * Settings for transactions and distributed queues raise a usage error, while attempts to convert
 * the session raise an unsupported error.
 */
#include "transport/MSession.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MUtilities.h"
#include "transport/MSessionImpl.h"

const char* const MSession::s_pcClassName = "MSession";
const char* const MSessionImpl::s_pcClassName = "MSessionImpl";

MSession::MSession(MApp* app, const MBasicString& name) : MComponent(app, name), m_pSessionImpl(nullptr) {}

MSession::MSession(MComponentRegistry* registry, const MBasicString& name)
    : MComponent(registry, name), m_pSessionImpl(nullptr) {}

MSession::~MSession() {
  // The session owns its implementation, so whoever installs one must not delete it as well.
  delete m_pSessionImpl;
  m_pSessionImpl = nullptr;
}

// Reads the delivery mode from the implementation, so it needs one installed.
MBasicString MSession::getDescription() const {
  return MBasicString("qos:") + MUtilities::DeliveryModeToString(getDeliveryMode());
}

void MSession::setDefaultTxTimeLimit(unsigned long /*limit*/) {
  // The error carries the session's name, which getSessionName() reads from the implementation;
  // this and the setters below therefore also need one in place.
  M_THROW(M_ERR_USAGE_QVTX_NOT_ENABLED, getSessionName());
}

// No return statement is needed, because M_THROW always leaves the function.
unsigned long MSession::getDefaultTxTimeLimit() { M_THROW(M_ERR_USAGE_QVTX_NOT_ENABLED, getSessionName()); }

void MSession::setCompleteTime(unsigned long /*seconds*/) {
  M_THROW(M_ERR_USAGE_QVCMQ_NOT_ENABLED, getSessionName());
}

void MSession::setCompleteTime(double /*seconds*/) { M_THROW(M_ERR_USAGE_QVCMQ_NOT_ENABLED, getSessionName()); }

void MSession::setWorkerWeight(unsigned long /*weight*/) {
  M_THROW(M_ERR_USAGE_QVCMQ_NOT_ENABLED, getSessionName());
}

void MSession::setWorkerTasks(unsigned long /*tasks*/) { M_THROW(M_ERR_USAGE_QVCMQ_NOT_ENABLED, getSessionName()); }

void MSession::setAcceptTime(unsigned long /*time*/) { M_THROW(M_ERR_USAGE_QVCMQ_NOT_ENABLED, getSessionName()); }

void MSession::setListenerWeight(unsigned long /*weight*/) {
  M_THROW(M_ERR_USAGE_QVCMQ_NOT_ENABLED, getSessionName());
}

void MSession::setListenerTasks(unsigned long /*tasks*/) {
  M_THROW(M_ERR_USAGE_QVCMQ_NOT_ENABLED, getSessionName());
}

void MSession::enableCm(const MBasicString& /*cmName*/, const MBasicString& /*ledgerName*/,
                        unsigned char /*requestOld*/, unsigned long /*defaultTimeLimitMs*/,
                        const MBasicString& /*relayAgent*/, unsigned char /*syncLedger*/) {
  // Unlike the setters above, the conversions raise a fixed text and do not touch the
  // implementation.
  M_THROW(M_ERROR_UNSUPPORTED, " MSession cannot convert to M_QVCM");
}

void MSession::enableCmq(const MBasicString& /*cmqName*/, unsigned int /*workerWeight*/,
                         unsigned int /*workerTasks*/, unsigned short /*schedulerWeight*/,
                         unsigned long /*schedulerHeartbeatMs*/, unsigned long /*schedulerActivationMs*/) {
  M_THROW(M_ERROR_UNSUPPORTED, " MSession cannot convert to M_QVCMQ");
}

#ifdef ZEPHRIN_RELEASE_50
// Exists only when the macro above is defined, so callers need the same condition.
void MSession::enableTx(const MBasicString& /*txName*/, unsigned int /*operationTimeoutMs*/) {
  M_THROW(M_ERROR_UNSUPPORTED, " MSession cannot convert to M_QVTX");
}
#endif

// This and the calls below use the implementation without a null check; they are valid only
// between its installation and the destructor.
MBasicString MSession::getSessionName() const { return m_pSessionImpl->getSessionName(); }

bool MSession::nextEvent(unsigned long limitMs) { return m_pSessionImpl->nextEvent(limitMs); }

void MSession::nextEvent() { m_pSessionImpl->nextEvent(); }

int MSession::getDeliveryMode() const { return m_pSessionImpl->getDeliveryMode(); }
