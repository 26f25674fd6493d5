/*
 * Bundles a receive error, a data tree and a transport-specific data event into one event. The
 * public constructors set the tree, build the data event and take the exception, in that order, so
 * that a failure part way leaves clear ownership. Destination names are read from the message into
 * mutable fields when first needed. Cloning forces that read, copies the tree and the error, and
 * then settles which data event keeps the message.
 */
#include "app/MExceptionEvent.h"

#include <memory>
#include <new>

#include "KovUtil/MException.h"
#include "KovUtil/MHeap.h"
#include "jms/MJmsDataEvent.h"
#include "jms/MJms_LibMgr.h"
#include "kovqv.h"
#include "message/MTree.h"
#include "transport/MQvDataEvent.h"

const char* const MExceptionEvent::s_pcClassName = "MExceptionEvent";

MExceptionEvent::MExceptionEvent(MEventSource* source)
    : MEvent(source),
      m_pException(nullptr),
      m_pData(nullptr),
      m_bOwnsData(false),
      m_pDataEvent(nullptr),
      m_bDestinationsRead(false) {}

template <class Make>
void MExceptionEvent::wrap(Make make) {
  // The constructors that call this delegate to the private one, so a throw from their body still
  // runs the destructor. Releasing here clears the pointer and the flag, and the destructor's own
  // release then finds nothing to free.
  try {
    m_pDataEvent = make();
  } catch (...) {
    releaseData();
    throw;
  }
}

MExceptionEvent::MExceptionEvent(MEventSource* source, MException* exception, MTree* tree,
                                 const MBasicString& destination, __kovqvMsg* message, unsigned int listenerId)
    : MExceptionEvent(source) {
  setTree(tree);
  // The data event gets the whole tree, while m_pData may be just a copy of its "^datum^" part.
  wrap([&] { return MHeapNew<MQvDataEvent>(source, tree, destination, message, listenerId); });
  // Taken last: if an earlier step throws, the destructor sees a null m_pException and the
  // exception stays with the caller.
  m_pException = exception;
}

MExceptionEvent::MExceptionEvent(MEventSource* source, MException* exception, MTree* tree,
                                 const MBasicString& destination, __kovdlxMsg* message)
    : MExceptionEvent(source) {
  setTree(tree);
  wrap([&] { return MHeapNew<MJmsDataEvent>(source, tree, destination, 0, message); });
  m_pException = exception;
}

MExceptionEvent::MExceptionEvent(MEventSource* source, MTree* ownedData, const MBasicString& destination,
                                 __kovqvMsg* message, unsigned int listenerId)
    : MExceptionEvent(source) {
  // The data becomes this event's only once nothing can fail: the caller frees it else.
  m_pDataEvent = MHeapNew<MQvDataEvent>(source, ownedData, destination, message, listenerId);
  m_pData = ownedData;
  m_bOwnsData = true;
}

MExceptionEvent::MExceptionEvent(MEventSource* source, MTree* ownedData, const MBasicString& destination,
                                 __kovdlxMsg* message)
    : MExceptionEvent(source) {
  // m_bOwnsData is still false here, so if this throws, the destructor leaves ownedData alone and
  // the unique_ptr in clone() frees it.
  m_pDataEvent = MHeapNew<MJmsDataEvent>(source, ownedData, destination, 0, message);
  m_pData = ownedData;
  m_bOwnsData = true;
}

MExceptionEvent::~MExceptionEvent() {
  delete m_pException;
  releaseData();
  delete m_pDataEvent;
}

// A second call does nothing, since the first clears both fields. A borrowed tree is merely
// forgotten.
void MExceptionEvent::releaseData() {
  if (m_bOwnsData) delete m_pData;
  m_pData = nullptr;
  m_bOwnsData = false;
}

void MExceptionEvent::setTree(const MTree* tree) {
  releaseData();
  if (tree == nullptr) return;
  // The sub-tree is read into a new tree of the same message format; the unique_ptr frees that
  // tree when get() finds nothing or throws.
  std::unique_ptr<MTree> datum(MHeapNew<MTree>(tree->getMessageFormat()));
  if (tree->get("^datum^", *datum)) {
    m_pData = datum.release();
    m_bOwnsData = true;
  } else {
    // The cast only fits the field's type. With m_bOwnsData false the tree is not deleted here,
    // and it must stay alive for as long as this event's data is used.
    m_pData = const_cast<MTree*>(tree);
  }
}

MEvent* MExceptionEvent::clone() const {
  // Must come before the message changes hands below: the clone is marked as having read the names
  // and will not look them up itself.
  extractDestinationsFromOriginalMsg();
  std::unique_ptr<MTree> data(m_pData != nullptr ? MHeapNew<MTree>(*m_pData) : nullptr);
  std::unique_ptr<MException> exception(m_pException != nullptr ? MHeapNew<MException>(*m_pException) : nullptr);
  // The data event is one of these two kinds, so a null bus means that jms is set; the code below
  // relies on that without checking.
  const MQvDataEvent* bus = MQvDataEvent::downCast(m_pDataEvent);
  const MJmsDataEvent* jms = MJmsDataEvent::downCast(m_pDataEvent);
  MExceptionEvent* made =
      bus != nullptr ? new (std::nothrow) MExceptionEvent(getSource(), data.get(), bus->getDestinationName(),
                                                          bus->getOriginalMsg(), bus->getListenerID())
                     : new (std::nothrow) MExceptionEvent(getSource(), data.get(), jms->getDestinationName(),
                                                          jms->getOriginalMsg());
  // The nothrow form gives null when the event itself cannot be allocated. The unique_ptr still
  // owns the tree then and frees it.
  if (made == nullptr) throw MException(MException::getDefaultMemoryException());
  // The clone took over the tree in its constructor, so this pointer lets go before anything below
  // can throw; otherwise the tree would be deleted twice. From the next line on, guard deletes the
  // half-filled clone if copying a name fails.
  data.release();
  std::unique_ptr<MExceptionEvent> guard(made);
  made->m_pException = exception.release();
  made->m_destinationName = m_destinationName;
  made->m_replyDestinationName = m_replyDestinationName;
  made->m_bDestinationsRead = true;
  if (bus != nullptr) {
    MQvDataEvent::downCast(made->m_pDataEvent)->keepOriginalMsg();
  } else if (jms->ownsOriginalMsg()) {
    // The JMS message passes to the clone, as a JMS data event's clone takes it.
    jms->releaseOriginalMsg();
  } else {
    // This event does not own the message, so the clone's data event, built over the same one,
    // must give up its claim too.
    MJmsDataEvent::downCast(made->m_pDataEvent)->releaseOriginalMsg();
  }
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

namespace {

// A JMS destination's name through a zeroed buffer; empty when it cannot be read.
MBasicString jmsDestinationName(__kovdlxDestination* destination) {
  const int size = 2048;
  char buffer[size] = {0};
  // The call is told 2047 bytes, so the last of the 2048 stays zero and ends the string even when
  // a name fills the rest.
  if (destination == nullptr || MJms_LibMgr::s_kovdlxDestination_GetName(destination, buffer, size - 1) != 0) {
    return MBasicString();
  }
  return MBasicString(buffer);
}

}  // namespace

void MExceptionEvent::extractDestinationsFromOriginalMsg() const {
  if (m_bDestinationsRead) return;
  // Set before the reading, so a missing message or a failed call is not tried again; the names
  // concerned then stay empty.
  m_bDestinationsRead = true;
  if (const MJmsDataEvent* jms = MJmsDataEvent::downCast(m_pDataEvent)) {
    __kovdlxMsg* message = jms->getOriginalMsg();
    if (message == nullptr) return;
    __kovdlxDestination* destination = nullptr;
    if (MJms_LibMgr::s_kovdlxMsg_GetDestination(message, &destination) == 0) {
      m_destinationName = jmsDestinationName(destination);
    }
    __kovdlxDestination* replyTo = nullptr;
    if (MJms_LibMgr::s_kovdlxMsg_GetReplyTo(message, &replyTo) == 0) {
      m_replyDestinationName = jmsDestinationName(replyTo);
    }
    return;
  }
  const MQvDataEvent* bus = MQvDataEvent::downCast(m_pDataEvent);
  __kovqvMsg* message = bus != nullptr ? bus->getOriginalMsg() : nullptr;
  if (message == nullptr) return;
  const char* subject = nullptr;
  if (kovqvMsg_GetSendSubject(message, &subject) == KOVQV_OK && subject != nullptr) m_destinationName = subject;
  const char* reply = nullptr;
  if (kovqvMsg_GetReplySubject(message, &reply) == KOVQV_OK && reply != nullptr) m_replyDestinationName = reply;
}
