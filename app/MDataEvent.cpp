/*
 * Implements what the transports' data events share: ownership of the data tree and of the reply
 * publisher. An event starts by borrowing its tree, and keepBeyondNotification turns the loan into
 * a copy of its own. The reply publisher belongs to one event and is made on request by
 * CreateReplyPublisher.
 */
#include "app/MDataEvent.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "message/MTree.h"
#include "transport/MEndpointSpec.h"
#include "transport/MPublisher.h"

#include <cstdio>
#include <memory>

const char* const MDataEvent::s_pcClassName = "MDataEvent";

MDataEvent::MDataEvent(MEventSource* source)
    : MEvent(source), m_pReplyPublisher(nullptr), m_pData(nullptr), m_bOwnsData(false), m_ulSequenceNumber(0) {}

// The copy borrows the same tree and starts without a reply publisher, since two events owning
// either would delete it twice.
MDataEvent::MDataEvent(const MDataEvent& other)
    : MEvent(other),
      m_destinationName(other.m_destinationName),
      m_requestGuid(other.m_requestGuid),
      m_pReplyPublisher(nullptr),
      m_pData(other.m_pData),
      m_bOwnsData(false),
      m_replyDestinationName(other.m_replyDestinationName),
      m_ulSequenceNumber(other.m_ulSequenceNumber),
      m_sender(other.m_sender) {}

MDataEvent::~MDataEvent() {
  if (m_bOwnsData) delete m_pData;
  delete m_pReplyPublisher;
}

void MDataEvent::keepBeyondNotification() {
  if (m_bOwnsData || m_pData == nullptr) return;
  // The flag is set only after the copy succeeds: if copying throws, the event still borrows the
  // old tree and will not delete it.
  m_pData = MHeapNew<MTree>(*m_pData);
  m_bOwnsData = true;
}

void MDataEvent::CreateReplyPublisher(MComponentRegistry* registry, const MBasicString& baseName,
                                      const MEndpointSpec& spec, const MBasicString& replyDestination,
                                      unsigned int counter, const MBasicString& guid, unsigned char validating) {
  m_replyDestinationName = replyDestination;
  delete m_pReplyPublisher;
  // Cleared before anything below can throw, so a failure leaves no pointer to the deleted
  // publisher.
  m_pReplyPublisher = nullptr;
  try {
    const MBasicString name = GenerateUniquePublisherName(baseName, counter);
    std::unique_ptr<MEndpointSpec> replySpec(spec.clone());
    replySpec->setDeliveryMode(MEndpointSpec::DELIVERY_RELIABLE);
    replySpec->setDestinationName(replyDestination);
    MPublisher* publisher = new MPublisher(registry, name, *replySpec);
    m_pReplyPublisher = publisher;
    // If a later step throws, the publisher is already in the member and the event's destructor
    // deletes it.
    publisher->setOwnerSlot(&m_pReplyPublisher);
    if (!guid.empty()) {
      m_requestGuid = guid;
      publisher->assignGUID();
    }
    publisher->validateMessage(validating);
  } catch (...) {
    M_THROW(M_ERR_INTERNAL_REPLY_PUBLISHER_CREATION_FAILED, "");
  }
}

MPublisher* MDataEvent::getReplySender() const { return MPublisher::downCast(m_pReplyPublisher); }

const MNode* MDataEvent::getData() const { return m_pData; }

MBasicString MDataEvent::GenerateUniquePublisherName(const MBasicString& baseName, unsigned int counter) {
  char text[64];
  // At address 0x7f10 with counter 3 and base name "Pub" the result is "^Replyer^7f10^3^Pub".
  std::snprintf(text, sizeof text, "^Replyer^%lx%u^", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)),
                counter);
  return MBasicString(text) + baseName;
}
