/*
 * Defines the constants and constructors of the general, bus and JMS specifications together. The
 * base copies the shared settings, and each derived kind adds its own fields and stamps its class
 * id, by which MInboxReceiver picks the consumer to build.
 */
#include "transport/MEndpointSpec.h"

#include "transport/MJmsEndpointSpec.h"
#include "transport/MQvEndpointSpec.h"

// instanceOf compares addresses, not text, so each class name needs this single definition.
const char* const MEndpointSpec::s_pcClassName = "MEndpointSpec";
const int MEndpointSpec::DELIVERY_RELIABLE = 1;
const int MEndpointSpec::DELIVERY_PERSIST = 2;
const char* const MQvEndpointSpec::s_pcClassName = "MQvEndpointSpec";
const int MQvEndpointSpec::DELIVERY_DIST_Q = 3;
#ifdef ZEPHRIN_RELEASE_50
const int MQvEndpointSpec::DELIVERY_TX = 4;
#endif
const char* const MJmsEndpointSpec::s_pcClassName = "MJmsEndpointSpec";
const int MJmsEndpointSpec::DELIVERY_RELIABLE_EXT = 22;

// Mode 0 is none of the delivery modes: MCheckJmsEndpoint refuses a specification whose mode was
// never set.
MEndpointSpec::MEndpointSpec() : m_iDeliveryMode(0), m_iTransacted(0), m_ulTimeout(0) {}

MEndpointSpec::MEndpointSpec(const MEndpointSpec& other)
    : MObject(other),
      m_iDeliveryMode(other.m_iDeliveryMode),
      m_iTransacted(other.m_iTransacted),
      m_destinationName(other.m_destinationName),
      m_ulTimeout(other.m_ulTimeout),
      m_sessionName(other.m_sessionName) {}

MEndpointSpec::~MEndpointSpec() {}

MQvEndpointSpec::MQvEndpointSpec() : m_wireFormat(M_YXQV_MESSAGE_FORMAT) { setClassID(CLASS_ID); }

MQvEndpointSpec::MQvEndpointSpec(const MQvEndpointSpec& other)
    : MEndpointSpec(other), m_wireFormat(other.m_wireFormat) {
  setClassID(CLASS_ID);
}

MQvEndpointSpec::~MQvEndpointSpec() {}

MJmsEndpointSpec::MJmsEndpointSpec() { setClassID(CLASS_ID); }

MJmsEndpointSpec::MJmsEndpointSpec(const MJmsEndpointSpec& other)
    : MEndpointSpec(other), m_messageSelector(other.m_messageSelector), m_durableName(other.m_durableName) {
  setClassID(CLASS_ID);
}

MJmsEndpointSpec::~MJmsEndpointSpec() {}
