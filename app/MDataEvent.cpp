#include "app/MDataEvent.h"

#include "message/MTree.h"

#include <cstdio>

const char* const MDataEvent::s_pcClassName = "MDataEvent";

MDataEvent::MDataEvent(MEventSource* source)
    : MEvent(source), m_pData(nullptr), m_bOwnsData(false), m_ulSequenceNumber(0) {}

MDataEvent::MDataEvent(const MDataEvent& other)
    : MEvent(other),
      m_destinationName(other.m_destinationName),
      m_requestGuid(other.m_requestGuid),
      m_pData(other.m_pData),
      m_bOwnsData(false),
      m_replyDestinationName(other.m_replyDestinationName),
      m_ulSequenceNumber(other.m_ulSequenceNumber),
      m_sender(other.m_sender) {}

MDataEvent::~MDataEvent() {
  if (m_bOwnsData) delete m_pData;
}

const MNode* MDataEvent::getData() const { return m_pData; }

MBasicString MDataEvent::GenerateUniquePublisherName(const MBasicString& baseName, unsigned int counter) {
  char text[64];
  std::snprintf(text, sizeof text, "^Replyer^%lx%u^", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)),
                counter);
  return MBasicString(text) + baseName;
}
