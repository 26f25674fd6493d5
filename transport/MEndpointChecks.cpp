/*
 * Refuses unsuitable JMS endpoints and gives bus endpoints a specification of their own, so that
 * later changes to the caller's object do not reach them.
 */
#include "transport/MEndpointChecks.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "transport/MJmsEndpointSpec.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MQvSession.h"

void MCheckJmsEndpoint(MSession* session, int deliveryMode) {
  // Tested before the mode, so a bus session with a bad mode is reported as the wrong session.
  if (MQvSession::downCast(session) != nullptr) M_THROW(M_ERR_USAGE_INVALID_ENDPOINTSPEC, "MJmsSession is expected");
  if (deliveryMode != MEndpointSpec::DELIVERY_RELIABLE && deliveryMode != MEndpointSpec::DELIVERY_PERSIST &&
      deliveryMode != MJmsEndpointSpec::DELIVERY_RELIABLE_EXT) {
    M_THROW(M_ERR_USAGE_INVALID_ENDPOINTSPEC, "invalid deliveryMode");
  }
}

std::unique_ptr<MQvEndpointSpec> MCopyBusEndpointSpec(const MEndpointSpec& spec) {
  const MQvEndpointSpec* qvSpec = MQvEndpointSpec::downCast(&spec);
  // Must come before the copy, which dereferences the cast result.
  if (qvSpec == nullptr) M_THROW(M_ERR_USAGE_INVALID_ENDPOINTSPEC, "unknown");
  return std::unique_ptr<MQvEndpointSpec>(MHeapNew<MQvEndpointSpec>(*qvSpec));
}
