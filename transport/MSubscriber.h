// The receiving endpoint: a named component that owns one consumer and hands every
// inbound message to its listeners, in the order they were added, as data, exception and
// time-out events. It receives only while active: built inactive, it activates on its
// first listener when built with its activation flag set, else on `activate`. `suspend`
// keeps the certified-delivery agreements, `deactivate` gives them up. The bus consumer,
// the bus data event and the RPC server's consumer read a subscriber only through the
// accessors below.
#ifndef TRANSPORT_MSUBSCRIBER_H
#define TRANSPORT_MSUBSCRIBER_H

#include "KovUtil/MCommProtocol.h"
#include "KovUtil/MList.h"
#include "app/MEventSource.h"
#include "message/MMessageFormat.h"

class MConsumer;
class MEndpointSpec;
class MQvSession;
class MSession;

class MSubscriber : public MEventSource {
 public:
  static const char* const s_pcClassName;  // "MSubscriber"
  static const unsigned int CLASS_ID = 20;

  // A bus subscriber on `subject` through the bus session component `sessionName`:
  // protocol 1 reliable, 2 certified, 3 distributed queue; listen time-out in
  // milliseconds (0: none). Every failure leaves the name free again.
  MSubscriber(MApp* app, const MBasicString& name, const MBasicString& sessionName, MCommProtocol protocol,
              const MBasicString& subject, unsigned long timeoutMs, unsigned char activation);
  // The same on a private inbox, made at each activation; its name then reads as the
  // destination name.
  MSubscriber(MApp* app, const MBasicString& name, const MBasicString& sessionName, MCommProtocol protocol,
              unsigned long timeoutMs, unsigned char activation);
  // A subscriber described by the specification; `autoConfirm` 0 makes a certified bus
  // listener confirm explicitly (the subscriber's own flag stays on until noAutoConfirm).
  MSubscriber(MComponentRegistry* registry, const MBasicString& name, const MEndpointSpec& spec,
              unsigned char autoConfirm, unsigned char activation);
  // Deactivates (a failure goes to standard error), then deletes the consumer, the
  // endpoint specification and the class-name list it owns.
  ~MSubscriber() override;

  // Adds through the base, then activates while the activation flag is set; the base's
  // answer.
  bool addListener(MEventListener* listener) override;
  virtual void activate();
  virtual void deactivate();
  virtual void suspend();
  virtual void noAutoConfirm();
  // Only for the bus formats 1 and 2: moves the format to 2 (on) or 1 (off).
  virtual void validateMessage(unsigned char validating);
  // Kept for the adapter; messages are not filtered by them.
  virtual void setClassName(MBasicString name);
  virtual MList<MBasicString> getClassNames() const;
  // Kept, not copied or freed: the list must outlive the subscriber.
  virtual void setTransformPlugin(MList<MBasicString>* plugins);

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MEventSource::instanceOf(name); }
  // The consumer's description; the bad-value data error for a delivery mode outside 1 to 3.
  MBasicString getDescription() const override;
  MBasicString getSessionName() const override;
  // The delivery mode for the plain bus consumer (class id 138) only, else 0.
  int getProtocol() const override;
  virtual int getNumMessagesReceived() const;
  virtual bool isValidating() const;
  virtual MConsumer* getConsumer() const { return m_pConsumer; }
  virtual bool isAutoConfirm() const { return m_bAutoConfirm; }

  MBasicString getDestinationName() const;
  MBasicString getSubjectName() const { return getDestinationName(); }
  int getDeliveryMode() const;
  unsigned long getTimeout() const;
  MSession* getSession() const;
  MQvSession* getMQvSession() const;
  MEndpointSpec* getEndpointSpec() const { return m_pEndpointSpec; }
  MMessageFormat getMessageFormat() const { return m_messageFormat; }
  bool isActive() const { return m_bActive; }

  static MSubscriber* downCast(MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName) ? static_cast<MSubscriber*>(component)
                                                                         : nullptr;
  }
  static const MSubscriber* downCast(const MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName) ? static_cast<const MSubscriber*>(component)
                                                                         : nullptr;
  }
  static MSubscriber* downCast(MEventSource* source) { return downCast(static_cast<MComponent*>(source)); }
  static const MSubscriber* downCast(const MEventSource* source) {
    return downCast(static_cast<const MComponent*>(source));
  }

 protected:
  // As addListener, ahead of `before` (see MEventSource::addListenerBefore).
  bool addListenerBefore(MEventListener* listener, MEventListener* before);
  // Fills the fields only: registers the component, takes ownership of `spec`; the
  // consumer, made by the binding over this subscriber, follows through setConsumer.
  MSubscriber(MComponentRegistry* registry, const MBasicString& name, MEndpointSpec* spec, MMessageFormat format,
              bool autoConfirm);
  MSubscriber(MApp* app, const MBasicString& name, MEndpointSpec* spec, MMessageFormat format, bool autoConfirm);

  // The bus construction shared by the application constructors.
  virtual void initDefault(MSession* session, MCommProtocol protocol, const MBasicString& subject,
                           unsigned long timeoutMs);

  void setConsumer(MConsumer* consumer) { m_pConsumer = consumer; }
  void setActive(bool active) { m_bActive = active; }
  bool isActivation() const { return m_bActivation; }
  void setActivation(bool activation) { m_bActivation = activation; }
  MList<MBasicString>* getClassNameList() const { return m_pClassNames; }
  void setClassNameList(MList<MBasicString>* names) { m_pClassNames = names; }
  void setMessageFormat(MMessageFormat format) { m_messageFormat = format; }

 private:
  void buildFromSpec(const MEndpointSpec& spec, unsigned char autoConfirm);
  void release();
  // The registry's count of active JMS subscribers, for a JMS consumer only.
  void countJmsSubscriber(int change);

  bool m_bActive = false;
  bool m_bActivation = true;
  MList<MBasicString>* m_pClassNames = nullptr;  // owned; null until the first class name
  MConsumer* m_pConsumer = nullptr;              // owned
  MEndpointSpec* m_pEndpointSpec = nullptr;  // owned; shared with the consumer
  MMessageFormat m_messageFormat = M_YXQV_MESSAGE_FORMAT;
  bool m_bAutoConfirm = true;
};

#endif
