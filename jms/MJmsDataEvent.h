// The data event of one message received over JMS: the tree, the destination it came
// on and its reply destination, the received message itself for acknowledgement and the
// JMS headers, and replies to the message's reply-to destination.
//
// The consumer's event borrows the consumer's tree for one notification but owns the
// received message: deleting it acknowledges the message when the subscriber confirms
// automatically, and destroys it. A clone owns a deep copy of the tree and takes the
// message over (once: the event it was taken from neither acknowledges nor destroys it
// any more, and reads headers only while the clone lives).
#ifndef JMS_MJMSDATAEVENT_H
#define JMS_MJMSDATAEVENT_H

// Which release line these headers are for; refuses the other line's switch.
#include "KovUtil/zephrin_release.h"

#include <memory>

#include "app/MDataEvent.h"
#include "jms/MJmsConnectionSpec.h"
#include "jms/MJms_LibMgr.h"

struct MJmsConsumerLife;

class MJmsDataEvent : public MDataEvent {
 public:
  static const char* const s_pcClassName;  // "MJmsDataEvent"

  // Borrows the tree, takes the message over. The type is that of the destination: 1
  // queue, 2 topic, 0 unknown (an event that cannot reply).
  MJmsDataEvent(MEventSource* source, MTree* tree, const MBasicString& destination, MJmsConnFactoryType type,
                __kovdlxMsg* message);
  ~MJmsDataEvent() override;

  MBasicString getType() const override { return s_pcClassName; }
  MEvent* clone() const override;
  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MDataEvent::instanceOf(name); }
  // Acknowledges the message at every call; M_ERR_JMS with the status text on failure.
#ifdef ZEPHRIN_RELEASE_50
  // JMS has no transaction of the bus: the id is not used.
  void confirm(MTxControlId* id = nullptr) const override;
#else
  void confirm() const override;
#endif
  // Sends the format-3 reply tree's own message to the reply destination, in a library
  // session of its own, with the subscriber's delivery mode, priority 4 and as
  // time-to-live "kovra.jmsReplyTimeout.<subscriber>" when set, else the subscriber's
  // time-out. M_ERR_JMS without a reply destination (or of destination type 0) and on
  // a library failure; the bad-value error for a property that is no number; a tree of
  // another format is refused ("YXSDKC-0101"). Nothing is sent after any of them; an
  // outbound plug-in that refuses the tree stops it silently.
  void sendReply(const MTree& reply) const override;
  // "" when the message has none; M_ERR_JMS naming the destination on failure.
  MBasicString getJmsCorrelationId() const override;
  MBasicString getJmsMessageId() const override;
  int getJmsPriority() const override;
  // A JMS publisher on the reply destination with reliable delivery, made at the first
  // call and kept (deleted with the event); null without a reply destination.
  // M_ERR_INTERNAL_REPLY_PUBLISHER_CREATION_FAILED when it cannot be made.
  MPublisher* getReplySender() const override;

  __kovdlxMsg* getOriginalMsg() const { return m_pOriginalMsg; }
  void setReplyDestination(const MBasicString& name) { m_replyDestinationName = name; }
  void setDestinationType(MJmsConnFactoryType type) { m_DestinationType = type; }
  MJmsConnFactoryType getDestinationType() const { return m_DestinationType; }
  bool ownsOriginalMsg() const { return m_bOwnsMsg; }
  // Gives the message up to another holder (the clone of an exception event).
  void releaseOriginalMsg() const { m_bOwnsMsg = false; }

  static MJmsDataEvent* downCast(MEvent* event) {
    return event != nullptr && event->instanceOf(s_pcClassName) ? static_cast<MJmsDataEvent*>(event) : nullptr;
  }
  static const MJmsDataEvent* downCast(const MEvent* event) {
    return event != nullptr && event->instanceOf(s_pcClassName) ? static_cast<const MJmsDataEvent*>(event) : nullptr;
  }

 private:
  MJmsDataEvent(const MJmsDataEvent&) = delete;
  MJmsDataEvent& operator=(const MJmsDataEvent&) = delete;

  bool subscriberAutoConfirms() const;
  MBasicString readHeader(kovdlx_status (*get)(__kovdlxMsg*, char const**), const char* what) const;

  __kovdlxMsg* m_pOriginalMsg;  // owned while m_bOwnsMsg
  mutable bool m_bOwnsMsg;
  MJmsConnFactoryType m_DestinationType;
  // The receiving consumer's life: the subscriber may be gone before the event.
  std::shared_ptr<MJmsConsumerLife> m_pLife;
};

#endif
