// The subscriber as a record: its fields and the accessors that answer from them or from
// its consumer. The bus consumer, the bus data event and the RPC server's consumer read a
// subscriber only through these. Building a subscriber for an adapter, its listeners,
// activation and confirmation come with the public subscriber.
#ifndef TRANSPORT_MSUBSCRIBER_H
#define TRANSPORT_MSUBSCRIBER_H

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

  // Deletes the consumer, the endpoint specification and the class-name list it owns.
  ~MSubscriber() override;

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
  // Fills the fields only: registers the component, takes ownership of `spec`; the
  // consumer, made by the binding over this subscriber, follows through setConsumer.
  MSubscriber(MComponentRegistry* registry, const MBasicString& name, MEndpointSpec* spec, MMessageFormat format,
              bool autoConfirm);
  MSubscriber(MApp* app, const MBasicString& name, MEndpointSpec* spec, MMessageFormat format, bool autoConfirm);

  void setConsumer(MConsumer* consumer) { m_pConsumer = consumer; }
  void setActive(bool active) { m_bActive = active; }
  bool isActivation() const { return m_bActivation; }
  void setActivation(bool activation) { m_bActivation = activation; }
  MList<MBasicString>* getClassNameList() const { return m_pClassNames; }
  void setClassNameList(MList<MBasicString>* names) { m_pClassNames = names; }
  void setMessageFormat(MMessageFormat format) { m_messageFormat = format; }

 private:
  bool m_bActive = false;
  bool m_bActivation = true;
  MList<MBasicString>* m_pClassNames = nullptr;  // owned; null until the first class name
  MConsumer* m_pConsumer = nullptr;              // owned
  MEndpointSpec* m_pEndpointSpec;      // owned; shared with the consumer
  MMessageFormat m_messageFormat;
  bool m_bAutoConfirm;
};

#endif
