// Sends requests of the request-reply helper on one subject.
#ifndef KOVUTIL_NVKQVREQUESTREPLYSENDER_H
#define KOVUTIL_NVKQVREQUESTREPLYSENDER_H

#include "kovqv.h"

class NvkQvListener;
class NvkQvMsgCallback;
class NvkQvRequestReplySession;
class NvkQvSessionRequestCommand;

class NvkQvRequestReplySender {
 public:
  // The session and the reply listener (may be null) are not owned; the subject is copied.
  NvkQvRequestReplySender(NvkQvRequestReplySession* session, const char* subject, NvkQvListener* replyListener);
  NvkQvRequestReplySender(const NvkQvRequestReplySender& other);
  ~NvkQvRequestReplySender();
  // Takes the other's session and a copy of its subject; keeps its own reply listener.
  NvkQvRequestReplySender& operator=(const NvkQvRequestReplySender& other);

  // Multi-reply request.
  kovqv_status send(kovqvMsg* message, NvkQvMsgCallback* callback, unsigned long timeoutMs);
  // Single-reply request through the reply listener, or a plain request without one.
  kovqv_status send(kovqvMsg* message, kovqvMsg** reply, int context, unsigned long timeoutMs);
  // Runs a prepared command and waits for it: 1 once it ended, 0 when the wait failed.
  // No context is entered in a listener: the caller hands the reply to the command.
  int send(NvkQvSessionRequestCommand* command);

  const char* getSubject() const { return m_subject; }

 private:
  NvkQvRequestReplySession* m_session;
  char* m_subject;
  NvkQvListener* m_replyListener;
};

#endif
