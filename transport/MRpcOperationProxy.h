// The remote operation proxy: carries a request through an RPC client to an RPC server
// and brings the outcome back into the request: synchronously (failures stored in the
// request), asynchronously (the reply or the time-out reaches the adapter's listener
// from the event loop) or one-way.
#ifndef TRANSPORT_MRPCOPERATIONPROXY_H
#define TRANSPORT_MRPCOPERATIONPROXY_H

#include "app/MEvent.h"
#include "message/MMessageFormat.h"
#include "transport/MOperation.h"

class MClient;
class MException;
class MRpcOperationProxy;
class MTree;

class MRpcOperationReplyEventListener : public MEventListener {
 public:
  MRpcOperationReplyEventListener(MApp* app, MRpcOperationProxy* proxy) : m_pProxy(proxy), m_pApp(app) {}
  MOperationReplyListener* setReplyListener(MOperationReplyListener* listener) { return m_pListener = listener; }
  // Records the outcome in the request, clears the pending mark and calls the listener.
  void onEvent(const MEvent& event) override;

 private:
  MRpcOperationProxy* m_pProxy;               // not owned
  MApp* m_pApp;                               // not owned
  MOperationReplyListener* m_pListener = nullptr;  // not owned
};

class MRpcOperationProxy : public MOperationProxy {
 public:
  static const char* const s_pcClassName;  // "MRpcOperationProxy"

  MRpcOperationProxy(MApp* app, const MOperationDescription* description, MClient* client);
  ~MRpcOperationProxy() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MOperationProxy::instanceOf(name); }
  // Usage errors (one-way, pending) are raised at once; so are the failures of sending.
  void asyncInvoke(MOperationRequest* request, MOperationReplyListener* listener, unsigned long timeoutMs) override;
  // Raises only the usage errors; every other failure is stored in the request.
  void syncInvoke(MOperationRequest* request, unsigned long timeoutMs) override;
  void onewayInvoke(MOperationRequest* request) override;

  // The reply to put the next reply instance on: a new one when the reply check took
  // the last one away.
  MOperationReply* replyToFill();
  // The tree's record as the reply instance, with its tracking record; a failure comes
  // back as the error to store.
  bool takeReply(const MTree& tree, MException& failure);

  static MRpcOperationProxy* downCast(MOperation* operation) {
    return operation != nullptr && operation->instanceOf(s_pcClassName) ? static_cast<MRpcOperationProxy*>(operation)
                                                                        : nullptr;
  }
  static const MRpcOperationProxy* downCast(const MOperation* operation) {
    return operation != nullptr && operation->instanceOf(s_pcClassName)
               ? static_cast<const MRpcOperationProxy*>(operation)
               : nullptr;
  }

 private:
  void checkUsage(bool oneway);
  void serializeRequest(MOperationRequest* request, MTree& tree) const;

  MRpcOperationReplyEventListener* m_pListener;  // owned; two-way only
  MClient* m_pClient;                            // not owned
  MMessageFormat m_format;
};

#endif
