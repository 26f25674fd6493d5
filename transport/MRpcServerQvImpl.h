// The bus consumer of an RPC server. It listens as the subscriber's bus consumer does and
// replaces only the per-message step: each request becomes a format-2 tree in a data
// event (certified when it carries a certified sequence) whose reply publisher already
// points at the request's reply subject, and the server's listeners take the event over:
// the operation listener releases it when the dispatch ends. Each delivered request is
// timed as one measurement of the server's activity. Unlike a subscriber's consumer,
// requests leave the listen time-out timer running.
#ifndef TRANSPORT_MRPCSERVERQVIMPL_H
#define TRANSPORT_MRPCSERVERQVIMPL_H

#include "transport/MQvConsumer.h"

class MRpcServer;

class MRpcServerQvImpl : public MQvConsumer {
 public:
  // `spec`: the server's own copy. Auto-confirming.
  MRpcServerQvImpl(MRpcServer* server, MSession* session, MEndpointSpec* spec);
  ~MRpcServerQvImpl() override;

  // Nothing raised here leaves into the bus library: a request whose event cannot be
  // made is dropped with a line on standard error.
  void processDataEvent(__kovqvMsg* message) override;

 private:
  MRpcServer* m_pServer;
};

#endif
