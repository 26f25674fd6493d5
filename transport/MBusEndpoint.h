// The checks every bus endpoint built from an application makes, in this order.
#ifndef TRANSPORT_MBUSENDPOINT_H
#define TRANSPORT_MBUSENDPOINT_H

// Which release line these headers are for; refuses the other line's switch.
#include "KovUtil/zephrin_release.h"

#include "KovUtil/MBasicString.h"
#include "KovUtil/MCommProtocol.h"

class MApp;
class MQvSession;

// The bus session `sessionName` for an endpoint on `subject` with protocol 1 or 2:
// M_ERR_USAGE_NOT_A_SESSION, then M_ERR_USAGE_UNSPECIFIED_PARAMETER ("Publisher subject
// name"), M_ERR_USAGE_UNSUPPORTED_TRANSPORT_PROTOCOL and M_ERR_USAGE_QVCM_NOT_ENABLED.
MQvSession* busEndpointSession(MApp* app, const MBasicString& sessionName, MCommProtocol protocol,
                               const MBasicString& subject);
#ifdef ZEPHRIN_RELEASE_50
// M_ERR_USAGE_QVTX_NOT_ENABLED unless the session has a transaction transport.
void MCheckTxSession(const MQvSession& session);
#endif
// Whether a bus endpoint of delivery mode `mode` is transactional (never outside the 5.0
// kit); a transactional one on a session without a transaction transport raises as
// MCheckTxSession.
bool MTransactionalEndpoint(const MQvSession& session, int mode);

#endif
