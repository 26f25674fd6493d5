#include "transport/MSubscriber.h"

#include "transport/MConsumer.h"
#include "transport/MEndpointSpec.h"
#include "transport/MSession.h"

const char* const MSubscriber::s_pcClassName = "MSubscriber";

namespace {
const unsigned int kPlainBusConsumerClassId = 138;
}

MSubscriber::MSubscriber(MComponentRegistry* registry, const MBasicString& name, MEndpointSpec* spec,
                         MMessageFormat format, bool autoConfirm)
    : MEventSource(registry, name),
      m_pEndpointSpec(spec),
      m_messageFormat(format),
      m_bAutoConfirm(autoConfirm) {
  setClassID(CLASS_ID);
}

MSubscriber::MSubscriber(MApp* app, const MBasicString& name, MEndpointSpec* spec, MMessageFormat format,
                         bool autoConfirm)
    : MEventSource(app, name),
      m_pEndpointSpec(spec),
      m_messageFormat(format),
      m_bAutoConfirm(autoConfirm) {
  setClassID(CLASS_ID);
}

MSubscriber::~MSubscriber() {
  delete m_pConsumer;
  delete m_pEndpointSpec;
  delete m_pClassNames;
}

MBasicString MSubscriber::getDescription() const { return m_pConsumer->getDescription(m_bActive ? 1 : 0); }

MBasicString MSubscriber::getSessionName() const { return m_pConsumer->getSessionName(); }

int MSubscriber::getProtocol() const {
  return m_pConsumer->getClassID() == kPlainBusConsumerClassId ? m_pConsumer->getDeliveryMode() : 0;
}

int MSubscriber::getNumMessagesReceived() const { return m_pConsumer->getNumMessagesReceived(); }

bool MSubscriber::isValidating() const { return m_pConsumer->isValidating(); }

MBasicString MSubscriber::getDestinationName() const { return m_pConsumer->getDestinationName(); }

int MSubscriber::getDeliveryMode() const { return m_pEndpointSpec->getDeliveryMode(); }

unsigned long MSubscriber::getTimeout() const { return m_pEndpointSpec->getTimeout(); }

MSession* MSubscriber::getSession() const { return m_pConsumer->getSession(); }

MQvSession* MSubscriber::getMQvSession() const { return m_pConsumer->getMQvSession(); }
