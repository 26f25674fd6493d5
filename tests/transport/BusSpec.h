// A bus endpoint specification for the endpoint tests.
#ifndef TESTS_TRANSPORT_BUSSPEC_H
#define TESTS_TRANSPORT_BUSSPEC_H

#include "transport/MQvEndpointSpec.h"

namespace pubsubtest {

// The specification is returned by value, so the caller owns it and must keep it alive while a
// consumer or producer holds its address. A timeoutMs of 0 is what a new specification already
// has.
inline MQvEndpointSpec busSpec(const char* subject, int mode = MEndpointSpec::DELIVERY_RELIABLE,
                               unsigned long timeoutMs = 0, MMessageFormat format = M_YXQV_MESSAGE_FORMAT,
                               const char* session = "bus") {
  MQvEndpointSpec spec;
  spec.setSessionName(session);
  spec.setDestinationName(subject);
  spec.setDeliveryMode(mode);
  spec.setWireFormat(format);
  spec.setTimeout(timeoutMs);
  return spec;
}

}  // namespace pubsubtest

#endif
