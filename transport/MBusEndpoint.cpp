/*
 * Checks the session, subject, protocol and transport an endpoint is built on, raising at the
 * first condition that fails, so a caller with several mistakes hears only of the earliest.
 */
#include "transport/MBusEndpoint.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "app/MApp.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MQvSession.h"

MQvSession* busEndpointSession(MApp* app, const MBasicString& sessionName, MCommProtocol protocol,
                               const MBasicString& subject) {
  MQvSession* session = MQvSession::downCast(app->getComponentByName(sessionName));
  // Must precede the certified transport check below, which calls through this pointer.
  if (session == nullptr) M_THROW(M_ERR_USAGE_NOT_A_SESSION, sessionName);
  if (subject.empty()) M_THROW(M_ERR_USAGE_UNSPECIFIED_PARAMETER, "Publisher subject name");
  if (protocol != M_QV && protocol != M_QVCM) M_THROW(M_ERR_USAGE_UNSUPPORTED_TRANSPORT_PROTOCOL, "");
  if (protocol == M_QVCM && session->getKovqvcmTransport() == 0) M_THROW(M_ERR_USAGE_QVCM_NOT_ENABLED, "");
  return session;
}

#ifdef ZEPHRIN_RELEASE_50
void MCheckTxSession(const MQvSession& session) {
  if (session.getKovqvTxTransport() == 0) M_THROW(M_ERR_USAGE_QVTX_NOT_ENABLED, "");
}

// Any mode but DELIVERY_TX returns false before the session is looked at, so mode 1 passes even
// where no transaction transport exists.
bool MTransactionalEndpoint(const MQvSession& session, int mode) {
  if (mode != MQvEndpointSpec::DELIVERY_TX) return false;
  MCheckTxSession(session);
  return true;
}
#else
bool MTransactionalEndpoint(const MQvSession& /*session*/, int /*mode*/) { return false; }
#endif
