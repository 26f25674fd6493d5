// The JMS consumer of a reply inbox: a temporary destination of its own, on which the
// first of the reply and the time-out reaches the listener. The session's polling pass
// takes the one-shot flag before it dispatches a reply (a late reply is dropped there),
// and deletes the receiver once its reply was handled or some time after it expired.
#ifndef JMS_MINBOXRECEIVERJMSIMPL_H
#define JMS_MINBOXRECEIVERJMSIMPL_H

#include "jms/MJmsConsumer.h"

class MInboxReceiver;
class MRpcClient;

class MInboxReceiverJmsImpl : public MJmsConsumer {
 public:
  static const char* const s_pcClassName;  // "MInboxReceiverJmsImpl"

  // Auto-confirming; class id 10001.
  MInboxReceiverJmsImpl(MInboxReceiver* receiver, MSession* session, MEndpointSpec* spec);
  ~MInboxReceiverJmsImpl() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MJmsConsumer::instanceOf(name); }
  void setRpcClient(MRpcClient* client) { m_pClient = client; }

  // Counted here only, not in the registry's total.
  int incrementMessagesReceivedCount() override;
  // The first of reply and time-out wins; the other returns at once.
  void processTimeoutEvent() override;
  // Delivers the reply and counts it on the client.
  bool processDataEvent(__kovdlxMsg* message, unsigned char deleteEvent) override;
  // For a request that never went: no time-out will come, and the next polling pass
  // deletes the receiver.
  void abandon();

  static MInboxReceiverJmsImpl* downCast(MJmsConsumer* consumer) {
    return consumer != nullptr && consumer->instanceOf(s_pcClassName) ? static_cast<MInboxReceiverJmsImpl*>(consumer)
                                                                      : nullptr;
  }
  static const MInboxReceiverJmsImpl* downCast(const MJmsConsumer* consumer) {
    return consumer != nullptr && consumer->instanceOf(s_pcClassName)
               ? static_cast<const MInboxReceiverJmsImpl*>(consumer)
               : nullptr;
  }

 private:
  MRpcClient* m_pClient = nullptr;  // not owned
};

#endif
