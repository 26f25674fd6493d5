// The JMS consumer of an RPC server: each request becomes a data event that the server's
// operation listener takes over (it replies through it and releases it), timed as one
// measurement of the server's activity. Requests are acknowledged explicitly.
#ifndef JMS_MRPCSERVERJMSIMPL_H
#define JMS_MRPCSERVERJMSIMPL_H

#include "jms/MJmsConsumer.h"

class MRpcServer;

class MRpcServerJmsImpl : public MJmsConsumer {
 public:
  // `spec`: the server's own copy.
  MRpcServerJmsImpl(MRpcServer* server, MSession* session, MEndpointSpec* spec);
  ~MRpcServerJmsImpl() override;

  // The event is left to the operation listener whatever `deleteEvent` asks; without
  // one (nobody would release it) it is deleted after the listeners ran. False when
  // nothing was delivered as data; the measurement is then left open.
  bool processDataEvent(__kovdlxMsg* message, unsigned char deleteEvent) override;

 private:
  MRpcServer* m_pServer;
};

#endif
