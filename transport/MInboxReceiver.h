// The subscriber that waits for the reply of one asynchronous RPC call on an inbox of
// its own: the first of the reply and the time-out reaches the listener, the other is
// dropped, and the receiver marks itself finished so that its session deletes it.
#ifndef TRANSPORT_MINBOXRECEIVER_H
#define TRANSPORT_MINBOXRECEIVER_H

#include "transport/MQvConsumer.h"
#include "transport/MSubscriber.h"

class MRpcClient;

class MInboxReceiver : public MSubscriber {
 public:
  static const char* const s_pcClassName;  // "MInboxReceiver"

  // A bus or a JMS specification without destination; inactive until activated.
  MInboxReceiver(MComponentRegistry* registry, const MBasicString& name, const MEndpointSpec& spec);
  ~MInboxReceiver() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MSubscriber::instanceOf(name); }
  // The client the reply is counted on; set before activation.
  void setRpcClient(MRpcClient* client);

  static MInboxReceiver* downCast(MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName) ? static_cast<MInboxReceiver*>(component)
                                                                         : nullptr;
  }
  static const MInboxReceiver* downCast(const MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName)
               ? static_cast<const MInboxReceiver*>(component)
               : nullptr;
  }
};

// The time-out of a reply inbox, bus or JMS: unless its reply came first, the listener
// hears of it and the inbox is marked expired now, for the session's clean-up.
void MExpireReplyInbox(MConsumer& inbox);

class MInboxReceiverQvImpl : public MQvConsumer {
 public:
  static constexpr unsigned int CLASS_ID = 10002;

  MInboxReceiverQvImpl(MInboxReceiver* receiver, MSession* session, MEndpointSpec* spec);
  void setRpcClient(MRpcClient* client) { m_pClient = client; }

  // Counted here only, not in the registry's total.
  int incrementMessagesReceivedCount() override;
  // The first of reply and time-out wins; the other returns at once.
  void processTimeoutEvent() override;
  void processDataEvent(__kovqvMsg* message) override;

 private:
  MRpcClient* m_pClient = nullptr;  // not owned
};

#endif
