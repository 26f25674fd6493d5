// The roots of everything bound to one operation of a modeled class: the operation
// itself (its description, found by class and operation name), the client-side proxy
// through which a request is invoked and whose reply check turns a received reply into a
// usable reply or an error, the replyer that carries a reply back to its invoker, and the
// adapter's callback for asynchronous invocations.
//
// None of these lock: an operation object is used by one thread at a time.
#ifndef TRANSPORT_MOPERATION_H
#define TRANSPORT_MOPERATION_H

#include "KovUtil/MBasicString.h"

class MApp;
class MOperationDescription;
class MOperationReply;
class MOperationRequest;

// A time-out argument of this value takes the time-out configured on the endpoint.
const unsigned long M_DEFAULT_TIMEOUT = 0x7FFFFFFB;

class MOperation {
 public:
  static const char* const s_pcClassName;  // "MOperation"

  // The operation `operationName` of the modeled class `className` in the application's
  // class registry: M_ERR_INTERNAL_UNEXPECTED without registry, the class-description
  // error for a missing or non-modeled class, the operation-description error for a
  // missing operation.
  MOperation(MApp* app, const MBasicString& className, const MBasicString& operationName);
  // M_ERR_USAGE_NULL_PARAMETER for a null description.
  explicit MOperation(const MOperationDescription* description);
  virtual ~MOperation();

  virtual const char* getClassName() const { return s_pcClassName; }
  virtual const MOperationDescription* getOperationDescription() const { return m_pDescription; }
  // The modeled class that declares the operation.
  virtual const MBasicString& getOperationClassName() const;
  virtual const MBasicString& getOperationName() const;
  virtual bool instanceOf(const char* name) const { return name == s_pcClassName; }

  static MOperation* downCast(MOperation* operation) { return operation; }
  static const MOperation* downCast(const MOperation* operation) { return operation; }

 protected:
  MOperation(const MOperation& other) = default;

 private:
  MOperation& operator=(const MOperation&) = delete;

  const MOperationDescription* m_pDescription;  // the class registry's
};

class MOperationReplyListener {
 public:
  virtual ~MOperationReplyListener() {}
  // The invocation of `request` has its outcome; its getReply gives it.
  virtual void onReply(MOperationRequest& request) = 0;
};

// Carries one invocation at a time for its request, which owns it.
class MOperationProxy : public MOperation {
 public:
  static const char* const s_pcClassName;  // "MOperationProxy"

  MOperationProxy(MApp* app, const MOperationDescription* description);
  ~MOperationProxy() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MOperation::instanceOf(name); }

  virtual void asyncInvoke(MOperationRequest* request, MOperationReplyListener* listener, unsigned long timeoutMs) = 0;
  virtual void syncInvoke(MOperationRequest* request, unsigned long timeoutMs) = 0;
  virtual void onewayInvoke(MOperationRequest* request) = 0;
  virtual MOperationReply* getReply() { return m_pReply; }
  virtual MOperationRequest* getRequest() { return m_pRequest; }
  virtual MApp* getApp() { return m_pApp; }
  virtual void setPendingInvocation(unsigned char pending) { m_ucPending = pending; }
  virtual bool hasPendingInvocation() { return m_ucPending != 0; }
  virtual void setIsAsyncInvoke(unsigned char async) { m_ucAsync = async; }
  virtual bool isAsyncInvoke() { return m_ucAsync != 0; }

  // Holds `reply` and gives back the one held before, which the caller then owns.
  MOperationReply* swapReply(MOperationReply* reply);
  // The reply held, when it is one of the operation's reply class without exception
  // (it stays the proxy's). Otherwise raises: M_ERR_OPERATION_BADREPLY_UNEXPECTED for no
  // reply, no reply instance or a foreign class (the reply deleted), MOperationException
  // M_ERR_OPERATION_IMPL_ERROR with the exception name and data for a declared or system
  // exception (the reply deleted).
  MOperationReply* getAndCheckReply();

 protected:
  // The request that takes another's contents over (clone, makeUserOwned) also becomes
  // the one its proxy reports to.
  friend class MOperationRequest;
  void setRequest(MOperationRequest* request) { m_pRequest = request; }

 private:
  unsigned char m_ucPending;
  MOperationRequest* m_pRequest;  // not owned: the request owns its proxy
  MOperationReply* m_pReply;      // owned
  MApp* m_pApp;
  unsigned char m_ucAsync;
};

class MOperationReplyer {
 public:
  static const char* const s_pcClassName;  // "MOperationReplyer"

  MOperationReplyer() {}
  virtual const char* getClassName() const { return s_pcClassName; }
  virtual void reply(MOperationReply* reply) = 0;
  virtual ~MOperationReplyer() {}
  virtual bool instanceOf(const char* name) const { return name == s_pcClassName; }

  static MOperationReplyer* downCast(MOperationReplyer* replyer) { return replyer; }
  static const MOperationReplyer* downCast(const MOperationReplyer* replyer) { return replyer; }

 private:
  MOperationReplyer(const MOperationReplyer&) = delete;
  MOperationReplyer& operator=(const MOperationReplyer&) = delete;
};

#endif
