/*
 * Keeps a subject together with a session and an optional reply listener, and passes requests on
 * to the session, which sends them and blocks until they end. Without a session these requests
 * fail at once with KOVQV_INVALID_TRANSPORT. A prepared command bypasses that path and is executed
 * and awaited directly.
 */
#include "KovUtil/NvkQvRequestReplySender.h"

#include "KovUtil/MException.h"
#include "KovUtil/NvkQvRequestReplySession.h"
#include "KovUtil/NvkQvSessionCommand.h"

#include <cstring>
#include <new>

namespace {

char* copyText(const char* text) {
  if (text == nullptr) return nullptr;
  // The size includes the terminating null, so "abc" takes 4 bytes and the copy is terminated too.
  const size_t size = std::strlen(text) + 1;
  char* copy = new (std::nothrow) char[size];
  if (copy == nullptr) MThrowOutOfMemory();
  std::memcpy(copy, text, size);
  return copy;
}

}  // namespace

NvkQvRequestReplySender::NvkQvRequestReplySender(NvkQvRequestReplySession* session, const char* subject,
                                                 NvkQvListener* replyListener)
    : m_session(session), m_subject(copyText(subject)), m_replyListener(replyListener) {}

NvkQvRequestReplySender::NvkQvRequestReplySender(const NvkQvRequestReplySender& other)
    : m_session(other.m_session), m_subject(copyText(other.m_subject)), m_replyListener(other.m_replyListener) {}

NvkQvRequestReplySender::~NvkQvRequestReplySender() { delete[] m_subject; }

NvkQvRequestReplySender& NvkQvRequestReplySender::operator=(const NvkQvRequestReplySender& other) {
  if (this != &other) {
    // Copied before the old text is deleted, so m_subject does not point at freed memory if
    // copyText leaves by an exception.
    char* subject = copyText(other.m_subject);
    delete[] m_subject;
    m_subject = subject;
    m_session = other.m_session;
  }
  return *this;
}

kovqv_status NvkQvRequestReplySender::send(kovqvMsg* message, NvkQvMsgCallback* callback, unsigned long timeoutMs) {
  if (m_session == nullptr) return KOVQV_INVALID_TRANSPORT;
  return m_session->send(m_subject, message, callback, timeoutMs);
}

kovqv_status NvkQvRequestReplySender::send(kovqvMsg* message, kovqvMsg** reply, int context,
                                           unsigned long timeoutMs) {
  if (m_session == nullptr) return KOVQV_INVALID_TRANSPORT;
  if (m_replyListener != nullptr) return m_session->send(m_subject, message, m_replyListener, reply, context, timeoutMs);
  return m_session->send(m_subject, message, reply, context, timeoutMs);
}

int NvkQvRequestReplySender::send(NvkQvSessionRequestCommand* command) {
  if (command == nullptr) return 0;
  // The command may already end inside execute, for example on a failed send; its semaphore keeps
  // the post, and wait then returns at once.
  command->execute();
  return command->wait();
}
