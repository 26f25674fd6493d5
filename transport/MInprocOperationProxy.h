// The in-process operation proxy: invokes an implementation registered in this
// application directly, on the invoking thread, with the protocol of remote calls: a
// fresh reply per two-way invocation carrying the request's closures, failures of
// synchronous and one-way calls stored in the request, and asynchronous completion
// reported from the application's timer events, never from inside the call.
#ifndef TRANSPORT_MINPROCOPERATIONPROXY_H
#define TRANSPORT_MINPROCOPERATIONPROXY_H

#include "app/MEvent.h"
#include "transport/MOperation.h"

class MInprocOperationProxy;
class MComponent;
class MOperationImpl;

class MInprocOperationReplyer : public MOperationReplyer {
 public:
  static const char* const s_pcClassName;  // "MInprocOperationReplyer"

  explicit MInprocOperationReplyer(MInprocOperationProxy* proxy) : m_pProxy(proxy) {}
  const char* getClassName() const override { return s_pcClassName; }
  // Holds the reply (a copy of another one than the proxy's) and marks the invocation
  // replied; an asynchronous one is completed on the next timer dispatch.
  void reply(MOperationReply* reply) override;
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MOperationReplyer::instanceOf(name); }

  static MInprocOperationReplyer* downCast(MOperationReplyer* replyer) {
    return replyer != nullptr && replyer->instanceOf(s_pcClassName) ? static_cast<MInprocOperationReplyer*>(replyer)
                                                                     : nullptr;
  }
  static const MInprocOperationReplyer* downCast(const MOperationReplyer* replyer) {
    return replyer != nullptr && replyer->instanceOf(s_pcClassName)
               ? static_cast<const MInprocOperationReplyer*>(replyer)
               : nullptr;
  }

 private:
  MInprocOperationProxy* m_pProxy;  // not owned
};

class MInprocOperationReplyEventListener : public MEventListener {
 public:
  MInprocOperationReplyEventListener(MApp* app, MInprocOperationProxy* proxy) : m_pProxy(proxy), m_pApp(app) {}
  MOperationReplyListener* setReplyListener(MOperationReplyListener* listener) { return m_pListener = listener; }
  // The outcome of the asynchronous invocation: none after a reply, the time-out
  // otherwise; then the adapter's listener.
  void onEvent(const MEvent& event) override;

 private:
  MInprocOperationProxy* m_pProxy;                 // not owned
  MApp* m_pApp;                                    // not owned
  MOperationReplyListener* m_pListener = nullptr;  // not owned
};

class MInprocOperationProxy : public MOperationProxy {
 public:
  static const char* const s_pcClassName;  // "MInprocOperationProxy"

  // `timeoutMs`: the default time-out of asynchronous invocations.
  MInprocOperationProxy(MApp* app, MOperationImpl* implementation, unsigned long timeoutMs);
  ~MInprocOperationProxy() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MOperationProxy::instanceOf(name); }
  // The implementation's error leaves towards the invoker; the time-out stays armed. A
  // time-out of 0 is refused by the timer before the implementation runs.
  void asyncInvoke(MOperationRequest* request, MOperationReplyListener* listener, unsigned long timeoutMs) override;
  // The implementation's error, or the time-out when it did not reply, is stored.
  void syncInvoke(MOperationRequest* request, unsigned long timeoutMs) override;
  void onewayInvoke(MOperationRequest* request) override;

  void setHasReply(unsigned char replied) { m_ucHasReply = replied; }
  bool hasReply() const { return m_ucHasReply != 0; }
  void startTimeout(unsigned long timeoutMs);
  void stopTimeout();
  void startTimedReply();

  static MInprocOperationProxy* downCast(MOperation* operation) {
    return operation != nullptr && operation->instanceOf(s_pcClassName)
               ? static_cast<MInprocOperationProxy*>(operation)
               : nullptr;
  }
  static const MInprocOperationProxy* downCast(const MOperation* operation) {
    return operation != nullptr && operation->instanceOf(s_pcClassName)
               ? static_cast<const MInprocOperationProxy*>(operation)
               : nullptr;
  }

 private:
  void checkPending();
  // A new reply with the request's closures, replacing the last one.
  MOperationReply* prepareReply(MOperationRequest* request);

  MInprocOperationReplyEventListener* m_pListener;  // owned; two-way only
  MInprocOperationReplyer* m_pReplyer;              // owned; two-way only
  MOperationImpl* m_pImplementation;                // not owned
  // Owned; made by the first asynchronous call. A timer is a component: the registry
  // deletes it when the application goes first, and the slot tells this proxy so.
  MComponent* m_pTimer;
  unsigned char m_ucHasReply;
  unsigned long m_ulTimeout;
};

#endif
