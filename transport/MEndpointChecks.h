// The checks an endpoint built from a JMS specification makes of its session and delivery
// mode, shared by publishers and subscribers.
#ifndef TRANSPORT_MENDPOINTCHECKS_H
#define TRANSPORT_MENDPOINTCHECKS_H

class MSession;

// M_ERR_USAGE_INVALID_ENDPOINTSPEC: "MJmsSession is expected" for a bus session,
// "invalid deliveryMode" for a mode other than 1, 2 or 22. Past both, the JMS binding,
// which comes with the JMS sessions, is refused with
// M_ERR_USAGE_UNSUPPORTED_TRANSPORT_PROTOCOL.
[[noreturn]] void MRefuseJmsEndpoint(MSession* session, int deliveryMode);

#endif
