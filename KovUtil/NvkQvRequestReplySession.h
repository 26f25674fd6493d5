// A session of the bus request-reply helper: a shared bus transport, a queue of its
// own and a dispatcher thread that runs every listener, reply and timer callback of
// the session. Requests block the calling thread until the reply, the time-out or a
// failure; never call them from the session's own dispatcher thread.
//
// Statuses besides the bus's: 2 when the session has no transport, queue or
// dispatcher; 27 when a single-reply request has no reply subject; 16 when it timed
// out. Nothing throws.
//
// Time-outs are milliseconds and reach the bus as milliseconds / 1000.0 seconds. A
// time-out of 0 arms no timer: a request then waits for its reply without limit.
#ifndef KOVUTIL_NVKQVREQUESTREPLYSESSION_H
#define KOVUTIL_NVKQVREQUESTREPLYSESSION_H

#include "KovUtil/MReferenceCounted.h"

#include "kovqv.h"

class MReferencedTransport;
class NvkQvListener;
class NvkQvMsgCallback;
class NvkQvRequestReplySender;

class NvkQvRequestReplySession : public MReferenceCounted {
 public:
  // A new transport on service, network and daemon; status gets the first failure.
  NvkQvRequestReplySession(kovqv_status* status, const char* service, const char* network, const char* daemon);
  // A session on a transport shared with others (held until this session ends).
  NvkQvRequestReplySession(kovqv_status* status, MReferencedTransport* transport);
  // Stops the dispatcher, then the queue, then lets go of the transport. Listeners
  // made by the session are to be deleted before it.
  ~NvkQvRequestReplySession() override;

  // A new session on the same transport; the caller deletes it.
  NvkQvRequestReplySession* clone();
  // Null for a null subject; the caller deletes the sender.
  NvkQvRequestReplySender* newSender(const char* subject, NvkQvListener* replyListener);
  // A listener on subject, or on a fresh inbox when subject is null; null when the
  // session is not usable or the bus refuses the listener. The caller deletes it.
  NvkQvListener* newListener(NvkQvMsgCallback* callback, const char* subject);

  // Multi-reply request: every reply within the time-out goes to callback; the final
  // status once the time-out has passed.
  kovqv_status send(const char* subject, kovqvMsg* message, NvkQvMsgCallback* callback, unsigned long timeoutMs);
  // Single-reply request through replyListener, correlated by context (the request is
  // to carry it as its 32-bit "context" field, and its replier copies it into the
  // reply). *reply receives the detached reply (the caller's), or null.
  kovqv_status send(const char* subject, kovqvMsg* message, NvkQvListener* replyListener, kovqvMsg** reply,
                    int context, unsigned long timeoutMs);
  // Plain request on a private inbox of the bus; the context is not used.
  kovqv_status send(const char* subject, kovqvMsg* message, kovqvMsg** reply, int context, unsigned long timeoutMs);

  kovqvTransport getTransport() const;
  kovqvQueue getQueue() const { return m_queue; }
  // Transport, queue and dispatcher are all there.
  bool isUsable() const;

  // Bus callbacks; each ignores a null closure.
  static void SingleReplyCallback(kovqvEvent event, kovqvMsg* message, void* closure);   // closure: listener
  static void MultiReplyCallback(kovqvEvent event, kovqvMsg* message, void* closure);    // closure: multi-reply command
  static void SingleReplyTimerCallback(kovqvEvent event, kovqvMsg* message, void* closure);
  static void MultiReplyTimerCallback(kovqvEvent event, kovqvMsg* message, void* closure);

 private:
  NvkQvRequestReplySession(const NvkQvRequestReplySession&) = delete;
  NvkQvRequestReplySession& operator=(const NvkQvRequestReplySession&) = delete;

  kovqv_status startQueue();

  MReferencedTransport* m_pTransport;  // one reference held
  kovqvDispatcher m_dispatcher;
  kovqvQueue m_queue;
};

#endif
