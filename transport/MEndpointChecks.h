// What publishers and subscribers built from a specification share: the copy of a bus
// specification, and the checks of a JMS one.
#ifndef TRANSPORT_MENDPOINTCHECKS_H
#define TRANSPORT_MENDPOINTCHECKS_H

#include <memory>

class MEndpointSpec;
class MQvEndpointSpec;
class MSession;

// An endpoint's own copy of a bus specification (class id 129);
// M_ERR_USAGE_INVALID_ENDPOINTSPEC "unknown" when it is none.
std::unique_ptr<MQvEndpointSpec> MCopyBusEndpointSpec(const MEndpointSpec& spec);

// M_ERR_USAGE_INVALID_ENDPOINTSPEC: "MJmsSession is expected" for a bus session,
// "invalid deliveryMode" for a mode other than 1, 2 or 22. (The JMS consumer refuses a
// session of any other kind in the same words.)
void MCheckJmsEndpoint(MSession* session, int deliveryMode);

#endif
