// The JMS side of an RPC client: requests go through a queue producer on a queue session
// and a topic producer otherwise. A synchronous call waits on a reply destination of its
// own; an asynchronous one registers a reply inbox ("_Inbox.<n>^<client>") that the
// session polls and removes once answered or expired.
//
// The producer runs the application-wide transformation plug-ins: a list set on the
// client later stays with the client.
#ifndef JMS_MRPCCLIENTJMSIMPL_H
#define JMS_MRPCCLIENTJMSIMPL_H

#include "transport/MRpcClientImpl.h"

class MJmsProducerImpl;

class MRpcClientJmsImpl : public MRpcClientImpl {
 public:
  // `session` a JMS session, `spec` the client's own JMS spec; the producer's start-up
  // errors pass.
  MRpcClientJmsImpl(MComponentRegistry* registry, const MBasicString& name, MSession* session, MEndpointSpec* spec,
                    unsigned char validating, unsigned char stampGuid);
  ~MRpcClientJmsImpl() override;

  // A send that fails is not counted.
  void onewayInvoke(const MTree& request) override;
  // Counts the request once the wait ends; no reply in time raises
  // M_ERR_OPERATION_TIMEOUT with `reply` unchanged.
  void syncInvoke(const MTree& request, MTree& reply, unsigned long timeoutMs) override;
  // A send that fails leaves the inbox to the session's clean-up, which deletes it
  // without a time-out event.
  void asyncInvoke(MRpcClient* client, const MTree& request, MEventListener* listener,
                   unsigned long timeoutMs) override;

 private:
  MJmsProducerImpl* m_pProducer;  // owned
};

#endif
