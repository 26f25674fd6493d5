// What a request manager calls back with the outcome of one request: the reply document
// or the reason it failed, each with the context number the request was sent with. Both
// run on the request's worker thread, never under a lock of the manager.
#ifndef REPO_RESPONSELISTENER_H
#define REPO_RESPONSELISTENER_H

#include "KovUtil/MBasicString.h"

class ResponseListener {
 public:
  virtual ~ResponseListener() {}
  virtual void result(const MBasicString& reply, int context) = 0;
  virtual void error(const MBasicString& message, int context) = 0;
};

#endif
