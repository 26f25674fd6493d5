#include "app/MExceptionEvent.h"

#include <memory>
#include <new>

#include "KovUtil/MException.h"
#include "KovUtil/MHeap.h"
#include "kovqv.h"
#include "message/MTree.h"
#include "transport/MQvDataEvent.h"

const char* const MExceptionEvent::s_pcClassName = "MExceptionEvent";

MExceptionEvent::MExceptionEvent(MEventSource* source, MException* exception, MTree* tree,
                                 const MBasicString& destination, __kovqvMsg* message, unsigned int listenerId)
    : MEvent(source),
      m_pException(nullptr),
      m_pData(nullptr),
      m_bOwnsData(false),
      m_pDataEvent(nullptr),
      m_bDestinationsRead(false) {
  setTree(tree);
  try {
    m_pDataEvent = MHeapNew<MQvDataEvent>(source, tree, destination, message, listenerId);
  } catch (...) {
    releaseData();
    throw;
  }
  m_pException = exception;
}

MExceptionEvent::MExceptionEvent(MEventSource* source, MTree* ownedData, const MBasicString& destination,
                                 __kovqvMsg* message, unsigned int listenerId)
    : MEvent(source),
      m_pException(nullptr),
      m_pData(nullptr),
      m_bOwnsData(false),
      m_pDataEvent(nullptr),
      m_bDestinationsRead(false) {
  // The data becomes this event's only once nothing can fail: the caller frees it else.
  m_pDataEvent = MHeapNew<MQvDataEvent>(source, ownedData, destination, message, listenerId);
  m_pData = ownedData;
  m_bOwnsData = true;
}

MExceptionEvent::~MExceptionEvent() {
  delete m_pException;
  releaseData();
  delete m_pDataEvent;
}

void MExceptionEvent::releaseData() {
  if (m_bOwnsData) delete m_pData;
  m_pData = nullptr;
  m_bOwnsData = false;
}

void MExceptionEvent::setTree(const MTree* tree) {
  releaseData();
  if (tree == nullptr) return;
  std::unique_ptr<MTree> datum(MHeapNew<MTree>(tree->getMessageFormat()));
  if (tree->get("^datum^", *datum)) {
    m_pData = datum.release();
    m_bOwnsData = true;
  } else {
    m_pData = const_cast<MTree*>(tree);
  }
}

MEvent* MExceptionEvent::clone() const {
  extractDestinationsFromOriginalMsg();
  std::unique_ptr<MTree> data(m_pData != nullptr ? MHeapNew<MTree>(*m_pData) : nullptr);
  std::unique_ptr<MException> exception(m_pException != nullptr ? MHeapNew<MException>(*m_pException) : nullptr);
  MExceptionEvent* made = new (std::nothrow) MExceptionEvent(getSource(), data.get(), m_pDataEvent->getDestinationName(),
                                                             m_pDataEvent->getOriginalMsg(),
                                                             m_pDataEvent->getListenerID());
  if (made == nullptr) throw MException(MException::getDefaultMemoryException());
  data.release();
  std::unique_ptr<MExceptionEvent> guard(made);
  made->m_pException = exception.release();
  made->m_destinationName = m_destinationName;
  made->m_replyDestinationName = m_replyDestinationName;
  made->m_bDestinationsRead = true;
  made->m_pDataEvent->keepOriginalMsg();
  return guard.release();
}

void MExceptionEvent::confirm() const { m_pDataEvent->confirm(); }

const MBasicString& MExceptionEvent::getDestinationName() const {
  extractDestinationsFromOriginalMsg();
  return m_destinationName;
}

const MBasicString& MExceptionEvent::getReplyDestinationName() const {
  extractDestinationsFromOriginalMsg();
  return m_replyDestinationName;
}

void MExceptionEvent::extractDestinationsFromOriginalMsg() const {
  if (m_bDestinationsRead) return;
  m_bDestinationsRead = true;
  __kovqvMsg* message = m_pDataEvent != nullptr ? m_pDataEvent->getOriginalMsg() : nullptr;
  if (message == nullptr) return;
  const char* subject = nullptr;
  if (kovqvMsg_GetSendSubject(message, &subject) == KOVQV_OK && subject != nullptr) m_destinationName = subject;
  const char* reply = nullptr;
  if (kovqvMsg_GetReplySubject(message, &reply) == KOVQV_OK && reply != nullptr) m_replyDestinationName = reply;
}
