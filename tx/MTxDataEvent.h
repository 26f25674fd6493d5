// The data event of a message received by a transactional subscriber: a bus data event
// that also answers the transaction fields the transaction layer put on the message,
// replies within a transaction and confirms within one.
//
// Made by the consumer for one notification, as any bus data event; a listener that
// needs it longer keeps a clone, which owns the message and a tree of its own and can be
// confirmed or replied to later, from any thread.
#ifndef TX_MTXDATAEVENT_H
#define TX_MTXDATAEVENT_H

// Which release line these headers are for; refuses the other line's switch.
#include "KovUtil/zephrin_release.h"

#include "transport/MQvDataEvent.h"

class MTxControlId;

class MTxDataEvent : public MQvDataEvent {
 public:
  static const char* const s_pcClassName;  // "MTxDataEvent"

  MTxDataEvent(MEventSource* source, MTree* tree, const MBasicString& subject, __kovqvMsg* message,
               unsigned int listenerId)
      : MQvDataEvent(source, tree, subject, message, listenerId) {}
  MTxDataEvent(const MTxDataEvent& other) = default;
  ~MTxDataEvent() override = default;

  MBasicString getType() const override { return s_pcClassName; }
  // A transactional event that owns its message and tree.
  MEvent* clone() const override;
  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MQvDataEvent::instanceOf(name); }
  void confirm(MTxControlId* id = nullptr) const override { MQvDataEvent::confirm(id); }
  // Sends `reply` through the subscriber's transaction transport to the request's reply
  // subject, within the transaction of `id` (none: the layer's control 1). The reply is
  // packed anew in the subscriber's format when it validates, else the reply tree's own
  // message goes without its "^tracking^". M_ERR_USAGE_NOT_A_SESSION on a session that
  // is not transactional, before anything is built; M_ERR_QVTX when the layer refuses.
  void SendReply(const MTree& reply, MTxControlId* id) override;

  // The transaction fields of the message. A message that did not come through the
  // transaction layer raises M_ERR_QV naming the field.
  MBasicString getTxCorrelationId() const;
  MBasicString getTxMessageId() const;
  MBasicString getTxSender() const;
  // Milliseconds, truncated; 0 when the message has none.
  unsigned long getTxTimeLimit() const;

  static MTxDataEvent* downCast(MEvent* event) {
    return event != nullptr && event->instanceOf(s_pcClassName) ? static_cast<MTxDataEvent*>(event) : nullptr;
  }
  static const MTxDataEvent* downCast(const MEvent* event) {
    return event != nullptr && event->instanceOf(s_pcClassName) ? static_cast<const MTxDataEvent*>(event) : nullptr;
  }

 private:
  MBasicString readText(int (*get)(const __kovqvMsg*, const char**), const char* what) const;
};

#endif
