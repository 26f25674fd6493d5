// The bus side of a subscriber. Activation registers a listener for the destination on
// the session's event queue (plain, or certified for certified and distributed-queue
// delivery), creating a private inbox first when the specification names no subject, and
// arms the listen time-out. Each message the queue dispatches is unpacked into a tree,
// wrapped in a data event (certified when it carries a certified sequence), passed through
// the inbound plug-ins and handed to every listener of the subscriber; one that cannot be
// unpacked reaches a validating subscriber's listeners as an exception event.
//
// In the 5.0 kit a transactional consumer (delivery mode 4) listens through the
// transaction layer, hands each message on as a transactional data event and, when it
// confirms automatically, confirms the message once all listeners have returned.
//
// Nothing is thrown back into the bus library: a listener's or a plug-in's exception is
// written to standard error, the event destroyed, and the next message served.
#ifndef TRANSPORT_MQVCONSUMER_H
#define TRANSPORT_MQVCONSUMER_H

// Which release line these headers are for; refuses the other line's switch.
#include "KovUtil/zephrin_release.h"

#include <cstdint>

#include "message/MMarshaller.h"
#include "transport/MConsumer.h"

typedef struct __kovqvMsg __kovqvMsg;
class MEvent;
class MEventSource;
class MQvDataEvent;
class MTree;

class MQvConsumer : public MConsumer {
 public:
  static const unsigned int CLASS_ID = 138;

  // No bus call; wire format 1 makes it non-validating.
  MQvConsumer(MSubscriber* subscriber, MSession* session, MEndpointSpec* spec, unsigned char autoConfirm);
  // Does not destroy listeners: the subscriber deactivates an active consumer first.
  ~MQvConsumer() override;

  // M_ERR_QV on a bus failure; nothing it created stays registered then (the inbox
  // name it wrote into the specification does).
  void activate() override;
  // Gives the certified agreements up.
  void deactivate() override;
  // Keeps the certified agreements for the next activation.
  void suspend() override;
  void noAutoConfirm() override;
  MQvSession* getMQvSession() const override;
  // Also writes the specification's wire format: 2 on, 1 off.
  void validateMessage(unsigned char validating) override;

  // Waits for the callbacks of its listeners and timer that run on other threads.
  virtual void destroy(unsigned char cancel);
  // False when the message is no valid envelope and the consumer validates; a bad
  // envelope leaves the whole message in the tree as format 1 under "QvData".
  virtual bool unpack(__kovqvMsg* message, MTree& tree, MBasicString& guid, MBasicString& error);
  // The per-message step of the listener callback.
  virtual void processDataEvent(__kovqvMsg* message);
  // The plain listener for mode 1, the certified one for 2 and 3 (the transactional one
  // for 4), else 0.
  virtual unsigned int getListenerID(int deliveryMode);
  // 2 for a certified message on a certified or distributed-queue subscriber (4 on a
  // transactional one), else 1.
  virtual int matchingDeliveryMode(__kovqvMsg* message);

  void recordPerformanceInfo(__kovqvMsg* message);
  void setActivityID(unsigned int id) { m_uiActivityId = id; }
  unsigned int getActivityID() const { return m_uiActivityId; }

 protected:
  MMarshaller& getMarshaller() { return m_marshaller; }
  // The notification of one built event; what a listener raises ends here.
  void deliver(const MEvent& event);
  // The data event of the kind matchingDeliveryMode gives for the message.
  MQvDataEvent* makeDataEvent(MEventSource* source, MTree* tree, const MBasicString& subject, __kovqvMsg* message,
                              unsigned int listenerId);
  // A message that could not be unpacked: counted as invalid and handed to the
  // listeners as an exception event carrying the unpacking error.
  void deliverUnpackFailure(__kovqvMsg* message, MTree& tree, const MBasicString& subject, const MBasicString& error,
                            unsigned int listenerId);

 private:
  unsigned int m_uiListener;
  unsigned int m_uiActivityId;
  MMarshaller m_marshaller;
  unsigned int m_uiCmListener;
  // Set by processDataEvent while it unpacks a message into a tree that lives only for
  // the notification and that no plug-in changes: the tree then borrows the message's
  // record instead of copying it.
  bool m_bLendReceived = false;
#ifdef ZEPHRIN_RELEASE_50
  unsigned int m_uiTxListener = 0;
#endif
};

extern "C" {
void MKovqvListenerCallback(unsigned int event, __kovqvMsg* message, void* closure);
void MKovqvcmListenerCallback(unsigned int event, __kovqvMsg* message, void* closure);
#ifdef ZEPHRIN_RELEASE_50
void MKovqvtxListenerCallback(unsigned int event, __kovqvMsg* message, void* closure);
#endif
// Completion of a time-out timer's destruction: the consumer's timer-OK flag.
void setTimerOK_cleanup_qv(unsigned int event, void* closure);
}

#endif
