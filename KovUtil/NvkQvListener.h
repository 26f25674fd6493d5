// A reply listener of the request-reply helper: listens on a subject (or a fresh
// inbox) on its session's queue and routes each reply to the waiting request that
// the reply's 32-bit "context" field names.
#ifndef KOVUTIL_NVKQVLISTENER_H
#define KOVUTIL_NVKQVLISTENER_H

#include "KovUtil/MMap.h"
#include "KovUtil/NvkQvMsgCallback.h"

#include "kovqv.h"

class NvkQvRequestReplySession;
class NvkQvSessionCommand;

class NvkQvListener : public NvkQvMsgCallback {
 public:
  // On a fresh inbox of the session's transport.
  NvkQvListener(NvkQvRequestReplySession* session, NvkQvMsgCallback* callback, kovqv_status* status);
  // On subject. status gets the first failure, else 0; on failure the object has no
  // bus listener (getListener() is 0), and requests through it return 27.
  NvkQvListener(NvkQvRequestReplySession* session, const char* subject, NvkQvMsgCallback* callback,
                kovqv_status* status);
  // Returns only once the bus has finished with the listener, so no callback runs on
  // a deleted listener.
  virtual ~NvkQvListener();

  using NvkQvMsgCallback::onMsg;
  // Looks the reply's context up and hands both to the callback, when there is one.
  void onMsg(kovqvEvent event, kovqvMsg* message) override;
  virtual void onComplete(kovqvEvent event);

  // Maps context to command, replacing an earlier entry; a null command enters nothing.
  void setCommandData(int context, NvkQvSessionCommand* command);
  void unsetCommandData(int context);
  // The bus listener; callbacks compare the event they receive with it.
  kovqvEvent getListener() const { return m_event; }

  static void completeCallback(kovqvEvent event, void* closure);

 private:
  NvkQvListener(const NvkQvListener&) = delete;
  NvkQvListener& operator=(const NvkQvListener&) = delete;

  void listen(NvkQvRequestReplySession* session, const char* subject, kovqv_status* status);

  NvkQvMsgCallback* m_callback;  // not owned, may be null
  kovqvEvent m_event;
  MMap<int, NvkQvSessionCommand*> m_contexts;  // borrowed commands; guarded by m_mapMutex
  void* m_mapMutex;
  void* m_completed;  // posted when the bus has finished with m_event
};

#endif
