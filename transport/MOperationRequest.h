// A request of an operation invocation: an instance of the operation's request class
// (parameters and closures) with the proxy that carries it, and on the serving side the
// received event it came with. The outcome of each invocation stays in the request:
// `getReply` raises the stored failure or gives the checked reply.
//
// A request that is not handed over owns its instance, proxy, tracking record and event.
// `clone` and `makeUserOwned` hand them to a new request; the old one is then an empty
// shell that deletes nothing.
#ifndef TRANSPORT_MOPERATIONREQUEST_H
#define TRANSPORT_MOPERATIONREQUEST_H

#include "KovUtil/MException.h"
#include "transport/MOperation.h"

class MData;
class MEvent;
class MInstance;
class MTrackingInfo;

class MOperationRequest : public MOperation {
 public:
  static const char* const s_pcClassName;  // "MOperationRequest"

  // A new request instance and the proxy the description chooses for the RPC client
  // `clientName` (an implementation in process first).
  MOperationRequest(MApp* app, const MOperationDescription* description, const MBasicString& clientName);
  MOperationRequest(MApp* app, const MBasicString& className, const MBasicString& operationName,
                    const MBasicString& clientName);
  // A received request: takes the instance and the event over; no proxy.
  MOperationRequest(MApp* app, const MBasicString& className, const MBasicString& operationName, MInstance* instance,
                    const MEvent* event);
  ~MOperationRequest() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MOperation::instanceOf(name); }

  virtual void set(const MBasicString& name, const MData* value);
  virtual void set(const MBasicString& name, const MData& value);
  // The value held, or null.
  virtual MData* get(const MBasicString& name) const;
  virtual bool isNullData(const MBasicString& name) const;
  virtual void setNullData(const MBasicString& name);
  // "^userClosure^".
  virtual void setClosure(const MData* closure);
  virtual MData* getClosure() const;
  // Each clears the stored failure first, then hands the request to the proxy. A request
  // without proxy raises M_ERR_OPERATION_PROXY_NOT_FOUND.
  virtual void asyncInvoke(MOperationReplyListener* listener, unsigned long timeoutMs);
  virtual void syncInvoke(unsigned long timeoutMs);
  virtual void onewayInvoke();
  // The stored failure, raised, or the proxy's checked reply (the proxy's).
  virtual MOperationReply* getReply();
  virtual MOperationRequest* clone();
  // Confirms the received data event; nothing for any other request.
  virtual void confirm() const;
  virtual bool hasPendingInvocation();
  virtual void setTrackingInfo(const MTrackingInfo& info);
  // Creates the record when there is none; a copy of it.
  virtual MTrackingInfo getTrackingInfo();
  // Changes nothing.
  virtual MOperationRequest& operator=(const MOperationRequest& other);
  virtual MInstance* getRequestInstance() const { return m_pInstance; }
  virtual void storeException(const MException& error);
  virtual MOperationRequest* makeUserOwned();

  const MBasicString& getClientName() const { return m_clientName; }
  const MEvent* getEvent() const { return m_pEvent; }
  MOperationProxy* getProxy() const { return m_pProxy; }
  // Whether the contents went to a clone.
  bool isHandedOver() const { return m_bHandedOver; }

  static MOperationRequest* downCast(MOperation* operation) {
    return operation != nullptr && operation->instanceOf(s_pcClassName) ? static_cast<MOperationRequest*>(operation)
                                                                        : nullptr;
  }
  static const MOperationRequest* downCast(const MOperation* operation) {
    return operation != nullptr && operation->instanceOf(s_pcClassName)
               ? static_cast<const MOperationRequest*>(operation)
               : nullptr;
  }

 private:
  MOperationRequest(const MOperationRequest&) = delete;
  MInstance& instance() const;
  MOperationProxy& proxy() const;
  // Clears the stored failure and puts the tracking record on the instance.
  void prepareInvocation();

  MApp* m_pApp;
  MInstance* m_pInstance;
  MOperationProxy* m_pProxy;
  MTrackingInfo* m_pTrackingInfo;
  MEvent* m_pEvent;
  MException m_storedException;
  MBasicString m_clientName;
  bool m_bHandedOver;
  // Each content object replaced after a hand-over is owned again.
  bool m_bOwnsTrackingInfo;
};

#endif
