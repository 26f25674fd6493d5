/*
 * Keeps the state that sending sides of all transports share and gives default behaviour to the
 * operations a binding may override. Typed data is written into a tree by sendData, passes through
 * the send that also takes a sequence, and ends in the binding's own send(tree). Destination and
 * delivery mode are read from the endpoint specification at each call, so a change made there is
 * seen at once. Operations without a neutral meaning raise an unsupported-protocol error.
 */
#include "transport/MProducer.h"

#include <cmath>

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MUtilities.h"
#include "message/MTree.h"
#include "app/MComponentRegistry.h"
#include "transport/MEndpointSpec.h"
#include "transport/MSession.h"

namespace {
const char* const kModule = "S/MProducer";
}

MProducer::MProducer(MComponentRegistry* registry, const MBasicString& name, MSession* session,
                     MEndpointSpec* spec, unsigned char guidFlag)
    : m_iPublished(0),
      m_pEndpointSpec(spec),
      m_ucAssignGuid(0),
      m_marshaller(guidFlag),
      m_ucValidating(1),
      m_pSession(session),
      m_pRegistry(registry),
      m_dCmTimeLimit(0.0),
      m_name(name),
      m_pTransformPlugins(nullptr) {}

// Deletes none of the pointers: specification, session, registry and plugin list belong to others
// and must outlive their use here.
MProducer::~MProducer() = default;

void MProducer::setDestinationName(const MBasicString& name) { m_pEndpointSpec->setDestinationName(name); }

#ifdef ZEPHRIN_RELEASE_50
void MProducer::send(const MTree& /*tree*/, MTxControlId* /*id*/) {
  M_THROW_FROM(kModule, M_ERR_USAGE_UNSUPPORTED_TRANSPORT_PROTOCOL, "");
}

void MProducer::sendWithReply(const MTree& /*tree*/, const MBasicString& /*replySubject*/, MTxControlId* /*id*/) {
  M_THROW_FROM(kModule, M_ERR_USAGE_UNSUPPORTED_TRANSPORT_PROTOCOL, "");
}
#endif

void MProducer::send(const MTree& tree, unsigned long long& sequence) {
  sequence = 0;
  // A virtual call, so the binding does the sending; the sequence stays 0 unless a binding
  // overrides this overload.
  send(tree);
}

void MProducer::sendData(const MData& data, MMessageFormat format, unsigned long long& sequence) {
  // The tree is created with the same format that the serializer is given, so the two must be
  // changed together.
  MTree tree(format);
  MUtilities::serializeData(tree, &data, format);
  send(tree, sequence);
}

void MProducer::sendWithReply(const MTree& /*tree*/, const MBasicString& /*replySubject*/) {
  M_THROW_FROM(kModule, M_ERR_USAGE_UNSUPPORTED_TRANSPORT_PROTOCOL, "");
}

bool MProducer::sendWithSyncReply(const MTree& /*tree*/, MTree& /*reply*/, unsigned long /*timeoutMs*/) {
  M_THROW_FROM(kModule, M_ERR_USAGE_UNSUPPORTED_TRANSPORT_PROTOCOL, "");
}

void MProducer::commit() { M_THROW_FROM(kModule, M_ERR_USAGE_UNSUPPORTED_TRANSPORT_PROTOCOL, ""); }

void MProducer::rollback() { M_THROW_FROM(kModule, M_ERR_USAGE_UNSUPPORTED_TRANSPORT_PROTOCOL, ""); }

void MProducer::preRegisterListener(const MBasicString& /*name*/) {
  M_THROW_FROM(kModule, M_ERR_USAGE_UNSUPPORTED_TRANSPORT_PROTOCOL, "");
}

void MProducer::unRegisterListener(const MBasicString& /*name*/) {
  M_THROW_FROM(kModule, M_ERR_USAGE_UNSUPPORTED_TRANSPORT_PROTOCOL, "");
}

// The limit is held in seconds: 1500 ms is kept as 1.5 and gives 1500 again. A value such as 1001
// has no exact binary form in seconds, so plain truncation could lose a millisecond.
long long MProducer::getCmMsgTimeout() { return std::llround(m_dCmTimeLimit * 1000.0); }

MBasicString MProducer::getDestinationName() const { return m_pEndpointSpec->getDestinationName(); }

int MProducer::getDeliveryMode() const { return m_pEndpointSpec->getDeliveryMode(); }

MBasicString MProducer::getSessionName() const { return m_pSession->getSessionName(); }

// The count and the registry's total are atomic: a send takes no lock for them.
void MProducer::incrementMessagesSentCount() {
  // Relaxed order is enough because the number only counts and publishes no other data to readers.
  m_iPublished.fetch_add(1, std::memory_order_relaxed);
  // A producer may have no registry; then only its own count grows.
  if (m_pRegistry != nullptr) m_pRegistry->incrementTotalNumMessagesPublished();
}
