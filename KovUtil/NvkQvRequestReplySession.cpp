/*
 * Runs the bus side of requests on its own queue and dispatcher, over a transport that other
 * sessions may share. The single-reply and multi-reply sends build a command on the caller's
 * stack, execute it and wait, while the static callbacks turn the closure back into a listener or
 * command on the dispatcher thread and let it act. The plain send leaves the waiting to the bus. A
 * constructor that fails partway still leaves an object, so each send checks isUsable first.
 */
#include "KovUtil/NvkQvRequestReplySession.h"

#include "KovUtil/MFixedMemoryPool.h"
#include "KovUtil/MReferencedTransport.h"
#include "KovUtil/NvkQvListener.h"
#include "KovUtil/NvkQvRequestReplySender.h"
#include "KovUtil/NvkQvSessionCommand.h"

#include <new>

NvkQvRequestReplySession::NvkQvRequestReplySession(kovqv_status* status, const char* service, const char* network,
                                                   const char* daemon)
    : m_pTransport(nullptr), m_dispatcher(0), m_queue(0) {
  // Stays KOVQV_NO_MEMORY when the transport object cannot be allocated, which also skips
  // startQueue.
  kovqv_status result = KOVQV_NO_MEMORY;
  m_pTransport = new (std::nothrow) MReferencedTransport(&result, service, network, daemon);
  if (m_pTransport != nullptr) m_pTransport->lock();
  if (result == KOVQV_OK) result = startQueue();
  if (status != nullptr) *status = result;
}

NvkQvRequestReplySession::NvkQvRequestReplySession(kovqv_status* status, MReferencedTransport* transport)
    : m_pTransport(transport), m_dispatcher(0), m_queue(0) {
  if (m_pTransport != nullptr) m_pTransport->lock();
  const kovqv_status result = startQueue();
  if (status != nullptr) *status = result;
}

NvkQvRequestReplySession::~NvkQvRequestReplySession() {
  // The dispatcher goes before the queue it serves, and the transport reference taken by lock() in
  // the constructor is given back last.
  if (m_dispatcher != 0) kovqvDispatcher_Destroy(m_dispatcher);
  if (m_queue != 0) kovqvQueue_DestroyEx(m_queue, nullptr, nullptr);
  if (m_pTransport != nullptr) m_pTransport->unlock();
}

kovqv_status NvkQvRequestReplySession::startQueue() {
  kovqvQueue queue = 0;
  kovqv_status status = kovqvQueue_Create(&queue);
  if (status != KOVQV_OK) return status;
  // Stored before the dispatcher is tried, so the destructor destroys the queue even when the
  // dispatcher cannot be created.
  m_queue = queue;
  kovqvDispatcher dispatcher = 0;
  // The dispatcher runs the listeners' callbacks beside the application's threads.
  MFixedMemoryPool::lockSharedPools();
  status = kovqvDispatcher_CreateEx(&dispatcher, m_queue, -1.0);
  if (status == KOVQV_OK) m_dispatcher = dispatcher;
  return status;
}

NvkQvRequestReplySession* NvkQvRequestReplySession::clone() {
  // The clone shares only the transport and starts a queue and dispatcher of its own. Its status
  // is dropped here, so a caller learns from isUsable whether it can send.
  kovqv_status ignored = KOVQV_OK;
  return new (std::nothrow) NvkQvRequestReplySession(&ignored, m_pTransport);
}

NvkQvRequestReplySender* NvkQvRequestReplySession::newSender(const char* subject, NvkQvListener* replyListener) {
  if (subject == nullptr) return nullptr;
  return new (std::nothrow) NvkQvRequestReplySender(this, subject, replyListener);
}

NvkQvListener* NvkQvRequestReplySession::newListener(NvkQvMsgCallback* callback, const char* subject) {
  if (!isUsable()) return nullptr;
  kovqv_status status = KOVQV_OK;
  NvkQvListener* listener = subject != nullptr ? new (std::nothrow) NvkQvListener(this, subject, callback, &status)
                                               : new (std::nothrow) NvkQvListener(this, callback, &status);
  // A listener that could not start is deleted here, so the caller gets either a listening object
  // or null.
  if (listener != nullptr && status != KOVQV_OK) {
    delete listener;
    listener = nullptr;
  }
  return listener;
}

kovqvTransport NvkQvRequestReplySession::getTransport() const {
  return m_pTransport != nullptr ? m_pTransport->getTransport() : 0;
}

bool NvkQvRequestReplySession::isUsable() const { return getTransport() != 0 && m_queue != 0 && m_dispatcher != 0; }

kovqv_status NvkQvRequestReplySession::send(const char* subject, kovqvMsg* message, NvkQvMsgCallback* callback,
                                            unsigned long timeoutMs) {
  if (!isUsable()) return KOVQV_INVALID_TRANSPORT;
  kovqv_status status = KOVQV_OK;
  // The command writes its result into the local status before it wakes this thread. Its
  // destructor waits for outstanding event completions, so no callback is left with a pointer into
  // this stack frame.
  NvkQvSessionMultiReplyCommand command(subject, message, this, callback, timeoutMs, &status);
  command.execute();
  command.wait();
  return status;
}

kovqv_status NvkQvRequestReplySession::send(const char* subject, kovqvMsg* message, NvkQvListener* replyListener,
                                            kovqvMsg** reply, int context, unsigned long timeoutMs) {
  if (!isUsable()) return KOVQV_INVALID_TRANSPORT;
  // Cleared first because execute takes a filled slot to mean that the reply has come, and would
  // then arm no timer.
  if (reply != nullptr) *reply = nullptr;
  kovqv_status status = KOVQV_OK;
  NvkQvSessionRequestCommand command(subject, message, timeoutMs, replyListener, reply, this, context, &status);
  // Entered before the request goes out, since the reply can reach the dispatcher thread before
  // execute returns. A context that is not in the table gives the callback a null command.
  if (replyListener != nullptr) replyListener->setCommandData(context, &command);
  command.execute();
  command.wait();
  // Removed while the command still exists, so the table keeps no pointer to it. Requests waiting
  // on one listener at the same time need different contexts, because this removes whatever is
  // entered under the number.
  if (replyListener != nullptr) replyListener->unsetCommandData(context);
  return status;
}

kovqv_status NvkQvRequestReplySession::send(const char* subject, kovqvMsg* message, kovqvMsg** reply, int,
                                            unsigned long timeoutMs) {
  if (!isUsable()) return KOVQV_INVALID_TRANSPORT;
  const kovqv_status status = kovqvMsg_SetSendSubject(message, subject);
  if (status != KOVQV_OK) return status;
  // 2500 ms becomes 2.5 seconds; 0 becomes -1.0, which waits without limit.
  const double seconds = timeoutMs == 0 ? -1.0 : static_cast<double>(timeoutMs) / 1000.0;
  return kovqvTransport_SendRequest(getTransport(), message, reply, seconds);
}

// The closure is the pointer that NvkQvListener::listen gave the bus. A void pointer carries no
// type, so each callback here must cast back to the class that registered it.
void NvkQvRequestReplySession::SingleReplyCallback(kovqvEvent event, kovqvMsg* message, void* closure) {
  if (closure != nullptr) static_cast<NvkQvListener*>(closure)->onMsg(event, message);
}

void NvkQvRequestReplySession::MultiReplyCallback(kovqvEvent event, kovqvMsg* message, void* closure) {
  if (closure != nullptr) static_cast<NvkQvSessionMultiReplyCommand*>(closure)->onReply(event, message);
}

void NvkQvRequestReplySession::SingleReplyTimerCallback(kovqvEvent, kovqvMsg*, void* closure) {
  if (closure != nullptr) static_cast<NvkQvSessionRequestCommand*>(closure)->onTimerEvent();
}

void NvkQvRequestReplySession::MultiReplyTimerCallback(kovqvEvent, kovqvMsg*, void* closure) {
  if (closure != nullptr) static_cast<NvkQvSessionMultiReplyCommand*>(closure)->onTimerEvent();
}
