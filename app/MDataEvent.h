// The transport-neutral base of the events of received messages: the data tree, the
// destination and reply destination, and the certified-delivery sequence number and
// sender. Each transport's data event fills the fields, copies itself and replies.
#ifndef APP_MDATAEVENT_H
#define APP_MDATAEVENT_H

// Which release line these headers are for; refuses the other line's switch.
#include "KovUtil/zephrin_release.h"

#include "KovUtil/MBasicString.h"
#include "app/MEvent.h"

#include <cstdint>

class MComponent;
class MComponentRegistry;
class MEndpointSpec;
class MNode;
class MPublisher;
class MTree;
#ifdef ZEPHRIN_RELEASE_50
class MTxControlId;
#endif

class MDataEvent : public MEvent {
 public:
  static const char* const s_pcClassName;  // "MDataEvent"

  explicit MDataEvent(MEventSource* source);
  // Deletes the data tree when the event owns it, and the reply publisher.
  ~MDataEvent() override;

  MBasicString getType() const override { return s_pcClassName; }
  MEvent* clone() const override = 0;
  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MEvent::instanceOf(name); }
  // Certified delivery or acknowledgement, where the transport has one.
#ifdef ZEPHRIN_RELEASE_50
  // A transactional message is confirmed within the transaction of `id` (none: at once).
  virtual void confirm(MTxControlId* /*id*/ = nullptr) const {}
#else
  virtual void confirm() const {}
#endif
  // Makes the event outlive the notification it was made for: it takes its own copy of
  // the data tree (and a transport's received message).
  virtual void keepBeyondNotification();
  virtual const MBasicString& getDestinationName() const { return m_destinationName; }
  virtual const MBasicString& getReplyDestinationName() const { return m_replyDestinationName; }
  virtual uint64_t getSequenceNumber() const { return m_ulSequenceNumber; }
  virtual MBasicString getSenderCMName() const { return m_sender; }
  virtual void sendReply(const MTree& reply) const = 0;
#ifdef ZEPHRIN_RELEASE_50
  // A transactional event replies within the transaction of `id`; any other is
  // sendReply's reply, whatever the id.
  virtual void SendReply(const MTree& reply, MTxControlId* /*id*/) { sendReply(reply); }
#endif
  virtual MBasicString getJmsCorrelationId() const { return MBasicString(); }
  virtual MBasicString getJmsMessageId() const { return MBasicString(); }
  virtual int getJmsPriority() const { return 0; }
  // The publisher that answers on the reply destination; null when none was made.
  virtual MPublisher* getReplySender() const;
  virtual MBasicString getSender() const { return m_sender; }
  // "^Replyer^", this event's address in lower-case hexadecimal, the counter in decimal,
  // "^", the base name: each copy of an event names its reply publisher apart.
  virtual MBasicString GenerateUniquePublisherName(const MBasicString& baseName, unsigned int counter);

  // The data tree through its node interface (MTree::downCast turns it back).
  const MNode* getData() const;
  const MBasicString& getRequestGUID() const { return m_requestGuid; }
  // Stores the reply destination, then replaces the reply publisher by a new one named by
  // GenerateUniquePublisherName(baseName, counter) on a copy of `spec` with reliable
  // delivery to the reply destination; a GUID given becomes the request GUID and makes the
  // publisher assign GUIDs. Any failure raises
  // M_ERR_INTERNAL_REPLY_PUBLISHER_CREATION_FAILED (the reply destination stays).
  void CreateReplyPublisher(MComponentRegistry* registry, const MBasicString& baseName, const MEndpointSpec& spec,
                            const MBasicString& replyDestination, unsigned int counter, const MBasicString& guid,
                            unsigned char validating);

  static MDataEvent* downCast(MEvent* event) {
    return event != nullptr && event->instanceOf(s_pcClassName) ? static_cast<MDataEvent*>(event) : nullptr;
  }
  static const MDataEvent* downCast(const MEvent* event) {
    return event != nullptr && event->instanceOf(s_pcClassName) ? static_cast<const MDataEvent*>(event) : nullptr;
  }

 protected:
  // For the transports' copies: the fields as they are, the data tree not owned.
  MDataEvent(const MDataEvent& other);

  MBasicString m_destinationName;
  MBasicString m_requestGuid;
  // Owned. A publisher is a component: the registry deletes it when the application
  // goes first (a clone kept past it), and the slot tells this event so.
  MComponent* m_pReplyPublisher;
  MTree* m_pData;  // owned only when m_bOwnsData
  bool m_bOwnsData;
  MBasicString m_replyDestinationName;
  uint64_t m_ulSequenceNumber;
  MBasicString m_sender;
};

#endif
