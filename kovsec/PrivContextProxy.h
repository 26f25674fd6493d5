// The context that callers start from (kovSecContext::create): it hands out principals,
// credentials, resources and statements, and reaches the security service over the bus
// through its request-reply session. The principal proxy authenticates, authorises and
// validates HTTP sessions; the management proxy administers policy instances,
// access-control lists, resources and users. A local context (no session) only rebuilds
// statements from bytes: requests made through it return 5.
//
// Results come back as a kovSecStatus and in the caller's kovSecCallback. A context
// whose callback's flags hold 0x2 works asynchronously: requests return 32 and the
// callback's hooks run on the session's dispatcher thread, one hook per request, also
// when the request failed or timed out. One request is outstanding per context (11).
// A context and its objects are used from one thread at a time.
#ifndef KOVSEC_PRIVCONTEXTPROXY_H
#define KOVSEC_PRIVCONTEXTPROXY_H

#include "KovUtil/MQvMsgOwner.h"
#include "kovsec/PrivPrincipal.h"
#include "kovsec/PrivVerifyingContext.h"
#include "kovsec/kovSecManagement.h"
#include "kovsec/kovSecRequestReplySession.h"

#include <atomic>
#include <memory>

class kovSecCallback;

// A principal or management proxy whose request is outstanding: it decodes the reply.
class kovSecRequestor {
 public:
  virtual kovSecStatus onData(const kovqvMsg* reply) = 0;

 protected:
  ~kovSecRequestor() {}
};

class PrivContextProxy : public PrivVerifyingContext, public kovSecDSRRSAsyncCallback {
 public:
  static const char* const mDEFAULT_SUBJECT;
  static const int kDefaultTimeoutMs = 15000;
  static const unsigned int kAsynchronous = 0x2;
  static const unsigned int kNoImmediateDecode = 0x20;

  // A local context: no session, no callback, no transport.
  PrivContextProxy();
  // A connected context: records the callback (or one of its own when null) and its
  // flags, sets the callback's status to 32 (asynchronous) or 0, and starts the session
  // with the first probe. initialStatus() tells how that start went.
  PrivContextProxy(MReferencedTransport* transport, kovSecCallback* callback, int timeoutMs, const char* subject,
                   unsigned char ownsTransport);
  ~PrivContextProxy() override;

  kovSecPrincipal* newkovSecPrincipal(const char* name) override;
  kovSecPrincipal* newkovSecPrincipal(const char* name, kovSecAuthenticationStatement* statement) override;
  // Tokens are not supported: null.
  kovSecPrincipal* newkovSecPrincipal(const char* name, const char* data, unsigned int length) override;
  kovSecResource* newkovSecResource(const char* object, const char* operation) override;
  kovSecStatement* newkovSecStatement(const void* buffer, int length) override;
  kovSecStatus getManagement(kovSecCallback* callback, kovSecPrincipal* principal, char* instance) override;
  void describeCapabilities(PrivCapabilities& capabilities) override { capabilities.clear(); }

  void onInit() override;
  void onReply() override;

  // 0 or 32 when the context is usable, else the failure of its start.
  kovSecStatus initialStatus() const { return started; }
  bool isLocal() const { return !session; }
  bool isAsynchronous() const { return (flags & kAsynchronous) != 0; }
  unsigned int getFlags() const { return flags; }
  // Null for a local context.
  kovSecRequestReplySession* getSession() const { return session.get(); }

  // Sends the requestor's request from `message` (kept in `slot` while it is out,
  // reporting to `use`, which `inUse` names meanwhile) and, synchronously, decodes the
  // reply at once unless the flags hold 0x20. `holder` (the requestor's object) is kept
  // alive until the request has ended.
  kovSecStatus sendFor(kovSecRequestor* requestor, kovSecBaseObject* holder, kovSecCallback* use,
                       MQvMsgOwner& message, MQvMsgOwner& slot, kovSecCallback*& inUse);

  // The request slot of the context: one requestor at a time.
  bool claimRequestor(kovSecRequestor* requestor);
  void clearRequestor() { current.store(nullptr); }
  bool hasRequestor() const { return current.load() != nullptr; }

 private:
  std::unique_ptr<kovSecCallback> ownCallback;
  kovSecCallback* callback;
  unsigned int flags;
  std::atomic<kovSecRequestor*> current;
  std::unique_ptr<kovSecRequestReplySession> session;
  kovSecStatus started;
  bool opened;
};

class PrivPrincipalProxy : public PrivPrincipal, public kovSecRequestor {
 public:
  // Holds a reference to the context.
  PrivPrincipalProxy(PrivContextProxy* context, const char* name);
  PrivPrincipalProxy(PrivContextProxy* context, const char* name, kovSecAuthenticationStatement* statement);
  ~PrivPrincipalProxy() override;

  using PrivPrincipal::authenticate;
  kovSecStatus authenticate(kovSecCallback* callback, const void* data, unsigned int length, void** out,
                            unsigned int* outLength) override;
  kovSecStatus authorize(const MList<kovSecResource*>& resources, kovSecCallback* callback, const void* data,
                         unsigned int length, char* objectPrefix) override;
  // Not supported: 8.
  kovSecStatus validate(kovSecCallback* callback, const void* data, unsigned int length, void** out,
                        unsigned int* outLength) override;
  // pairs ends with a pair whose first text is null.
  kovSecStatus validateHTTPSession(char* (*pairs)[2], kovSecCallback* callback, void** out,
                                   unsigned int* outLength) override;
  kovSecStatus onData(const kovqvMsg* reply) override;

 private:
  PrivPrincipalProxy(const PrivPrincipalProxy&) = delete;
  PrivPrincipalProxy& operator=(const PrivPrincipalProxy&) = delete;

  // The common road of the three requests; `build` fills the request with the flags.
  template <class Build>
  kovSecStatus request(kovSecCallback* given, int kind, bool needsCredential, void** out, unsigned int* outLength,
                       Build build);

  PrivContextProxy* proxy;  // one reference held
  MQvMsgOwner requestMessage;
  int kind;
  kovSecCallback* inUse;
};

class PrivManagementProxy : public PrivManagement, public kovSecRequestor {
 public:
  PrivManagementProxy(PrivContextProxy* context, PrivPrincipal* principal);

  kovSecStatus init(kovSecCallback* callback);
  kovSecStatus initSecurityPolicyInstance(const char* instance, const char* userDirectory, int unused) override;
  kovSecStatus deleteSecurityPolicyInstance(const char* instance) override;
  kovSecStatus renameSecurityPolicyInstance(const char* oldName, const char* newName) override;
  kovSecStatus setACL(char* instance, kovSecResource* resource, kovSecACL* acl, kovSecCallback* callback) override;
  kovSecStatus setACLFromParent(char* instance, kovSecResource* resource, kovSecCallback* callback) override;
  kovSecStatus getACL(char* instance, kovSecResource* resource, unsigned char recurse,
                      kovSecCallback* callback) override;
  kovSecStatus deleteResource(char* instance, const char* object, unsigned char recurse,
                              kovSecCallback* callback) override;
  kovSecStatus renameResource(char* instance, const char* object, const char* newObject, unsigned char recurse,
                              kovSecCallback* callback) override;
  kovSecStatus getAllResources(char* instance, kovSecCallback* callback) override;
  kovSecStatus getAllUsers(char* instance, kovSecCallback* callback) override;
  kovSecStatus getAllUserDirs(char* instance, kovSecCallback* callback) override;
  kovSecStatus getHTTPSessionVars(kovSecCallback* callback) override;
  int getSetACLFromParentNOOP() const override { return noop; }
  kovSecStatus onData(const kovqvMsg* reply) override;

 private:
  struct Fields {
    const char* instance = nullptr;
    kovSecResource* resource = nullptr;
    kovSecACL* acl = nullptr;
    const char* object = nullptr;
    unsigned char recurse = 0;
    const char* newObject = nullptr;
    const char* userDirName = nullptr;
    const char* oldName = nullptr;
    const char* newName = nullptr;
  };
  // `ownCallback`: the policy-instance operations, which always use a callback of
  // their own.
  kovSecStatus request(kovSecCallback* given, bool ownCallback, const char* operation, const Fields& fields);

  PrivContextProxy* proxy;  // the context PrivManagement holds, seen as the proxy
  kovSecCallback* inUse;
  MQvMsgOwner requestMessage;
  int kind;
  unsigned char noop;
};

#endif
