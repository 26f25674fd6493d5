// The result holder and hook set of every security request. The library fills the status
// and the held objects when an operation completes; the hooks' defaults give up what the
// callback holds, so a subclass that wants a result takes it (with a reference of its
// own) before it lets the hook run.
#ifndef KOVSEC_KOVSECCALLBACK_H
#define KOVSEC_KOVSECCALLBACK_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "kovsec/kovSecBaseObject.h"

class kovSecACL;
class kovSecAuthenticationStatement;
class kovSecManagement;
class kovSecProperties;
class kovSecSessionInfo;

class kovSecCallback {
 public:
  kovSecCallback();
  // Releases what is held, then destroys the lists.
  virtual ~kovSecCallback();

  // Each releases the four held objects, empties the names and property sets, and
  // clears.
  virtual void onContextInit() { releaseHeld(); }
  virtual void onAuthenticate() { releaseHeld(); }
  virtual void onAuthorize() { releaseHeld(); }
  virtual void onManagement() { releaseHeld(); }

  // Status 1 and no held objects; nothing is released.
  void clear();

  // Sent to the service as the request's flags: 0x2 asks for asynchronous operation,
  // 0x20 keeps the proxies from decoding a reply right after a synchronous request.
  unsigned int flags;
  kovSecStatus status;
  kovSecAuthenticationStatement* statement;  // the last authentication's statement
  kovSecManagement* management;               // made by getManagement
  kovSecACL* acl;                             // from getACL
  kovSecSessionInfo* sessionInfo;             // from getHTTPSessionVars and getAllResources
  MList<MBasicString*> names;                 // owned texts
  MList<kovSecProperties*> propertySets;      // one reference held per set
  MList<kovSecStatus> statuses;

 private:
  kovSecCallback(const kovSecCallback&) = delete;
  kovSecCallback& operator=(const kovSecCallback&) = delete;

  void releaseHeld();
};

#endif
