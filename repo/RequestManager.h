// The transport under repository access over HTTP(S): posts one request document and
// answers asynchronously through a ResponseListener with the caller's context number.
#ifndef REPO_REQUESTMANAGER_H
#define REPO_REQUESTMANAGER_H

#include "KovUtil/MBasicString.h"

class RequestManager {
 public:
  virtual ~RequestManager() {}
  virtual void sendRequest(const MBasicString& request, int context) = 0;
  // After it returns, the listener hears nothing more of that request.
  virtual void interrupt(int context) = 0;
};

#endif
