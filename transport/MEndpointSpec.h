// What an endpoint is to be before it exists: destination, delivery mode, session, time-out.
// A plain value with deep copies; endpoints copy the one they are given and keep that copy.
// The kind (bus or JMS) is told by class id: 129 bus, 128 JMS.
#ifndef TRANSPORT_MENDPOINTSPEC_H
#define TRANSPORT_MENDPOINTSPEC_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MObject.h"

class MEndpointSpec : public MObject {
 public:
  static const char* const s_pcClassName;  // "MEndpointSpec"
  static const int DELIVERY_RELIABLE;      // 1
  static const int DELIVERY_PERSIST;       // 2

  MEndpointSpec();
  MEndpointSpec(const MEndpointSpec& other);
  ~MEndpointSpec() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName; }
  // A new heap copy of the same kind; the caller owns it.
  virtual MEndpointSpec* clone() const = 0;

  int getDeliveryMode() const { return m_iDeliveryMode; }
  void setDeliveryMode(int mode) { m_iDeliveryMode = mode; }
  int isTransacted() const { return m_iTransacted; }
  void setTransacted(int transacted) { m_iTransacted = transacted; }
  MBasicString getDestinationName() const { return m_destinationName; }
  // The same without a copy, for a sender that reads it on every send; valid until the
  // destination is set again.
  const MBasicString& destinationName() const { return m_destinationName; }
  void setDestinationName(const MBasicString& name) { m_destinationName = name; }
  unsigned long getTimeout() const { return m_ulTimeout; }
  void setTimeout(unsigned long timeoutMs) { m_ulTimeout = timeoutMs; }
  MBasicString getSessionName() const { return m_sessionName; }
  void setSessionName(const MBasicString& name) { m_sessionName = name; }

  static MEndpointSpec* downCast(MEndpointSpec* spec) {
    return spec != nullptr && spec->instanceOf(s_pcClassName) ? spec : nullptr;
  }
  static const MEndpointSpec* downCast(const MEndpointSpec* spec) {
    return spec != nullptr && spec->instanceOf(s_pcClassName) ? spec : nullptr;
  }

 protected:
  MEndpointSpec& operator=(const MEndpointSpec&) = default;

 private:
  int m_iDeliveryMode;
  int m_iTransacted;
  MBasicString m_destinationName;
  unsigned long m_ulTimeout;  // milliseconds
  MBasicString m_sessionName;
};

#endif
