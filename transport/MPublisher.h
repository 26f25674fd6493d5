// The sending endpoint: a named component that puts message trees or typed data on a bus
// subject. It owns its copy of the endpoint specification and one producer working on
// that copy; most operations go straight to the producer. The application's component
// registry owns the publisher.
//
// The constructors, the sends, the requests and the destination setters let only
// MException out. A failed constructor leaves no component of its name behind.
//
// Requests: an asynchronous request makes a reply subscriber per call (named "^<n>^" +
// the publisher's name, n drawn from one counter of the process starting at 18),
// registered in the publisher's component registry, which owns it; it stays registered
// and listening until its holder or the registry deletes it. A synchronous request
// waits for its reply on the calling thread.
#ifndef TRANSPORT_MPUBLISHER_H
#define TRANSPORT_MPUBLISHER_H

// Which release line these headers are for; refuses the other line's switch.
#include "KovUtil/zephrin_release.h"

#include "KovUtil/MCommProtocol.h"
#include "KovUtil/MList.h"
#include "app/MComponent.h"
#include "message/MMessageFormat.h"

class MData;
class MEndpointSpec;
class MEventListener;
class MProducer;
class MQvSession;
class MSession;
class MSubscriber;
class MTree;
#ifdef ZEPHRIN_RELEASE_50
class MTxControlId;
#endif

class MPublisher : public MComponent {
 public:
  static const char* const s_pcClassName;  // "MPublisher"
  static const unsigned int CLASS_ID = 16;

  // A bus publisher on `subject` through the bus session component `sessionName`:
  // protocol 1 reliable, 2 certified (the session must be certified or a distributed
  // queue). `stampGuid` 1 gives every envelope a new "^guid^".
  MPublisher(MApp* app, const MBasicString& name, const MBasicString& sessionName, MCommProtocol protocol,
             const MBasicString& subject, unsigned char stampGuid);
  // A publisher described by the specification (its session, destination, delivery mode
  // and, on the bus, wire format); no GUID stamping.
  MPublisher(MComponentRegistry* registry, const MBasicString& name, const MEndpointSpec& spec);
  // Deletes the producer, then the specification it points into.
  ~MPublisher() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MComponent::instanceOf(name); }
  // "qos:<mode>, subject:<destination>, [non]validating, #published:<n>".
  MBasicString getDescription() const override;
  MBasicString getSessionName() const override;
  // The bus delivery mode (1 or 2).
  int getProtocol() const override;
  // Kept, not copied or freed: the list must outlive the publisher.
  virtual void setTransformPlugin(MList<MBasicString>* plugins);

  // A transactional publisher (5.0 kit) sends it as send(tree, nullptr) does.
  void send(const MTree& tree);
#ifdef ZEPHRIN_RELEASE_50
  // Within the transaction of `id`; see MQvProducer. A JMS publisher refuses with
  // M_ERR_USAGE_UNSUPPORTED_TRANSPORT_PROTOCOL.
  void send(const MTree& tree, MTxControlId* id);
  // Makes the reply subscriber as the other forms do, then sends within the transaction
  // of `id` with the subscriber's subject as reply subject.
  void sendWithReply(const MTree& tree, MEventListener* listener, MSubscriber*& replySubscriber, MTxControlId* id,
                     unsigned long timeoutMs);
  // Milliseconds; 0: the messages carry no transaction time limit.
  void setTxTimeLimit(unsigned long limitMs);
  bool isTransactional() const;
#endif
  // `sequence`: the certified sequence after persist delivery, else 0.
  void send(const MTree& tree, unsigned long long& sequence);
  // Serialises a record, sequence, union or associative list in the message format and
  // sends it; any other value raises M_ERR_USAGE_UNSUPPORTED_OPERATION, nothing sent.
  void send(const MData& data);
  void send(const MData& data, unsigned long long& sequence);

  // Sends with the reply subject of a new reply subscriber, written into `replySubscriber`
  // before the send, whose listener gets the reply as a data event, or one time-out event
  // after `timeoutMs` (0 or the form without: no timer). The subscriber listens on the
  // reply destination with the publisher's delivery mode when there is one, else on an
  // inbox of its own with reliable delivery.
  void sendWithReply(const MTree& tree, MEventListener* listener, MSubscriber*& replySubscriber);
  void sendWithReply(const MTree& tree, MEventListener* listener, unsigned long timeoutMs,
                     MSubscriber*& replySubscriber);
  // A value that cannot be serialised raises before any subscriber is made.
  void sendWithReply(const MData& data, MEventListener* listener, MSubscriber*& replySubscriber);
  void sendWithReply(const MData& data, MEventListener* listener, unsigned long timeoutMs,
                     MSubscriber*& replySubscriber);
  // Waits up to `timeoutMs` (0: without limit) for the reply, read into `reply`; false
  // when none came in time or a plug-in stopped the request or refused the reply.
  bool sendWithSyncReply(const MTree& tree, MTree& reply, unsigned long timeoutMs);
  bool sendWithSyncReply(const MData& data, MTree& reply, unsigned long timeoutMs);
  // The reply subscriber of sendWithReply, made, registered and listening.
  void initializeSubscriber(MSubscriber*& replySubscriber, MEventListener* listener, unsigned long timeoutMs);
  // Carried as reply subject by every later message; empty: none.
  void setReplyDestinationName(const MBasicString& name);
  void setReplySubject(const MBasicString& name) { setReplyDestinationName(name); }
  MBasicString getReplyDestinationName() const;
  MBasicString getReplySubject() const { return getReplyDestinationName(); }
  // The time limit of certified messages, in milliseconds.
  void setCmMsgTimeout(unsigned int timeoutMs);
  long long getCmMsgTimeout() const;
  // Certified listeners of the destination, by name; nothing for reliable delivery.
  void preRegisterListener(const MBasicString& name);
  void unRegisterListener(const MBasicString& name);

  void setDestinationName(const MBasicString& name);
  void setSubjectName(const MBasicString& name) { setDestinationName(name); }
  MBasicString getDestinationName() const;
  MBasicString getSubjectName() const { return getDestinationName(); }
  int getDeliveryMode() const;
  int getNumMessagesPublished() const;
  MSession* getSession() const;
  MQvSession* getMQvSession() const;
  // The publisher's own copy; it keeps ownership.
  MEndpointSpec* getEndpointSpec() const { return m_pEndpointSpec; }
  MMessageFormat getMessageFormat() const { return m_messageFormat; }
  // Only for the bus formats 1 and 2: switches the producer and moves the format to 2
  // (on) or 1 (off).
  void validateMessage(unsigned char validating);
  bool isValidating() const;
  // A mark for the caller: the envelope's GUID follows the construction's switch alone.
  void assignGUID();
  bool isAssignGUID() const;
  // Accepted class names, kept for the adapter; nothing is checked against them.
  void setClassName(MBasicString name);
  MList<MBasicString> getClassNames() const;
  // Passed to the producer; the bus ignores them.
  void setJmsCorrelationId(const MBasicString& id);
  void disableJmsMessageId(unsigned char disable);
  void setJmsPriority(int priority);

  MProducer* getProducer() const { return m_pProducer; }

  static MPublisher* downCast(MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName) ? static_cast<MPublisher*>(component)
                                                                         : nullptr;
  }
  static const MPublisher* downCast(const MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName) ? static_cast<const MPublisher*>(component)
                                                                         : nullptr;
  }

 private:
  MPublisher(const MPublisher&) = delete;
  MPublisher& operator=(const MPublisher&) = delete;
  // The tree of a typed value in the publisher's message format.
  void serializeInto(MTree& tree, const MData& data) const;

  MList<MBasicString>* m_pClassNames = nullptr;  // owned; null until the first class name
  unsigned long long m_ullLastSequence = 0;
  MProducer* m_pProducer = nullptr;              // owned
  MEndpointSpec* m_pEndpointSpec = nullptr;      // owned; the producer works on it
  MMessageFormat m_messageFormat = M_YXQV_MESSAGE_FORMAT;
};

#endif
