/*
 * Ties one bus listener to a table of waiting requests. A reply arrives on the dispatcher thread
 * through SingleReplyCallback and onMsg, which looks up the command that setCommandData entered
 * for the reply's context and passes both to the callback. Requesting threads change the same
 * table, so each access to it takes m_mapMutex.
 */
#include "KovUtil/NvkQvListener.h"

#include "KovUtil/NvkBasicMutex.h"
#include "KovUtil/NvkBasicSemaphore.h"
#include "KovUtil/NvkQvRequestReplySession.h"

NvkQvListener::NvkQvListener(NvkQvRequestReplySession* session, NvkQvMsgCallback* callback, kovqv_status* status)
    : m_callback(callback), m_event(0), m_contexts(101), m_mapMutex(nullptr), m_completed(nullptr) {
  char inbox[64];
  const kovqv_status result =
      kovqvTransport_CreateInbox(session != nullptr ? session->getTransport() : 0, inbox, sizeof inbox);
  // Without an inbox m_event stays 0, so the destructor has no completion to wait for. The mutex
  // is still made because setCommandData and unsetCommandData lock it.
  if (result != KOVQV_OK) {
    if (status != nullptr) *status = result;
    m_mapMutex = NvkBasicMutex::create();
    return;
  }
  listen(session, inbox, status);
}

NvkQvListener::NvkQvListener(NvkQvRequestReplySession* session, const char* subject, NvkQvMsgCallback* callback,
                             kovqv_status* status)
    : m_callback(callback), m_event(0), m_contexts(101), m_mapMutex(nullptr), m_completed(nullptr) {
  listen(session, subject, status);
}

void NvkQvListener::listen(NvkQvRequestReplySession* session, const char* subject, kovqv_status* status) {
  // Made before the bus listener, which may deliver at once.
  m_mapMutex = NvkBasicMutex::create();
  m_completed = NvkBasicSemaphore::create(0);
  // Stands when the mutex or the semaphore is missing; the bus is then not called.
  kovqv_status result = KOVQV_NO_MEMORY;
  if (m_mapMutex != nullptr && m_completed != nullptr) {
    kovqvEvent event = 0;
    result = kovqvEvent_CreateListener(&event, session != nullptr ? session->getQueue() : 0,
                                       NvkQvRequestReplySession::SingleReplyCallback,
                                       session != nullptr ? session->getTransport() : 0, subject, this);
    if (result == KOVQV_OK) m_event = event;
  }
  if (status != nullptr) *status = result;
}

NvkQvListener::~NvkQvListener() {
  // The destroy call only starts the teardown; completeCallback posts m_completed when it is over.
  // A refused destroy brings no post, so waiting for it would block forever.
  if (m_event != 0 && kovqvEvent_DestroyEx(m_event, completeCallback) == KOVQV_OK) {
    NvkBasicSemaphore::wait(m_completed);
  }
  NvkBasicSemaphore::destroy(m_completed);
  NvkBasicMutex::destroy(m_mapMutex);
}

void NvkQvListener::completeCallback(kovqvEvent event, void* closure) {
  if (closure != nullptr) static_cast<NvkQvListener*>(closure)->onComplete(event);
}

void NvkQvListener::onComplete(kovqvEvent) { NvkBasicSemaphore::post(m_completed); }

void NvkQvListener::onMsg(kovqvEvent event, kovqvMsg* message) {
  NvkQvSessionCommand* command = nullptr;
  int32_t context = 0;
  if (kovqvMsg_GetI32Ex(message, "context", &context, 0) == KOVQV_OK && NvkBasicMutex::lock(m_mapMutex) != 0) {
    NvkQvSessionCommand** found = m_contexts.get(context);
    if (found != nullptr) command = *found;
    // Released before the callback runs, so the command may have ended by then. deliverReply
    // compares the pointer with the registry before using it.
    NvkBasicMutex::unlock(m_mapMutex);
  }
  if (m_callback != nullptr) m_callback->onMsg(event, message, command);
}

void NvkQvListener::setCommandData(int context, NvkQvSessionCommand* command) {
  if (command == nullptr || NvkBasicMutex::lock(m_mapMutex) == 0) return;
  m_contexts.put(context, command, 1);
  NvkBasicMutex::unlock(m_mapMutex);
}

void NvkQvListener::unsetCommandData(int context) {
  if (NvkBasicMutex::lock(m_mapMutex) == 0) return;
  m_contexts.remove(context);
  NvkBasicMutex::unlock(m_mapMutex);
}
