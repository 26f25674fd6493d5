// What the request-reply helper calls with bus messages, on the session's dispatcher
// thread. Callbacks must return quickly: one thread serves every event of a session.
#ifndef KOVUTIL_NVKQVMSGCALLBACK_H
#define KOVUTIL_NVKQVMSGCALLBACK_H

#include "kovqv.h"

class NvkQvSessionCommand;

class NvkQvMsgCallback {
 public:
  // event: the bus listener that delivered the message. The message is the bus's
  // during the call unless the callback detaches it.
  virtual void onMsg(kovqvEvent event, kovqvMsg* message) = 0;
  // From a reply listener: command is the request the reply's "context" names, or null.
  // Hand it over with NvkQvSessionCommand::deliverReply, which checks that the request
  // is still waiting.
  virtual void onMsg(kovqvEvent event, kovqvMsg* message, NvkQvSessionCommand* command) {
    (void)event;
    (void)message;
    (void)command;
  }

 protected:
  // Not deleted through this interface.
  ~NvkQvMsgCallback() {}
};

#endif
