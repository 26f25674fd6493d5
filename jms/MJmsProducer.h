// The producer that a publisher on a JMS endpoint holds: it checks that its session is a
// JMS session, builds the queue or topic implementation by the session's connection
// factory type, forwards every operation to it and counts each message sent (also one
// that the implementation had nothing to send for).
//
// The implementation works on the publisher's own copy of the endpoint spec, as the
// facade does; the transaction flag of that spec decides whether commit and rollback
// reach the library.
#ifndef JMS_MJMSPRODUCER_H
#define JMS_MJMSPRODUCER_H

#include "transport/MProducer.h"

class MJmsProducerImpl;

class MJmsProducer : public MProducer {
 public:
  // M_ERR_USAGE_INVALID_SESSION_TYPE for a session that is not a JMS session,
  // M_ERR_USAGE_INVALID_CONN_FACTORY for a factory type other than 1 or 2; the
  // implementation's start-up errors pass.
  MJmsProducer(MComponentRegistry* registry, const MBasicString& name, MSession* session, MEndpointSpec* spec);
  ~MJmsProducer() override;

  void setDestinationName(const MBasicString& name) override;
  void setReplyDestinationName(const MBasicString& name) override;
  MBasicString getReplyDestinationName() const override;
  void send(const MTree& tree) override;
  void sendWithReply(const MTree& tree, const MBasicString& replyName) override;
  bool sendWithSyncReply(const MTree& tree, MTree& reply, unsigned long timeoutMs) override;
  void commit() override;
  void rollback() override;
  void setJmsCorrelationId(const MBasicString& id) override;
  void disableJmsMessageId(unsigned char disable) override;
  void setJmsPriority(int priority) override;
  void unRegisterListener(const MBasicString& name) override;

 private:
  MJmsProducerImpl* m_pImpl;  // owned
};

#endif
