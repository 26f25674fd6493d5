// The calling end of RPC: a named component (class id 17) that sends request trees to
// one destination and brings replies back, synchronously (the calling thread waits),
// asynchronously (the reply or a time-out reaches a listener as an event, through a
// reply inbox made for the call) or one-way. It owns its copy of the endpoint
// specification and one transport implementation that does the sending and counting.
#ifndef TRANSPORT_MRPCCLIENT_H
#define TRANSPORT_MRPCCLIENT_H

#include "KovUtil/MCommProtocol.h"
#include "KovUtil/MList.h"
#include "app/MEventSource.h"
#include "transport/MOperation.h"

class MEndpointSpec;
class MRpcClientImpl;
class MSession;
class MTree;

// The invocation interface of a client endpoint.
class MClient : public MEventSource {
 public:
  static const char* const s_pcClassName;  // "MClient"

  MClient(MApp* app, const MBasicString& name) : MEventSource(app, name) {}
  MClient(MComponentRegistry* registry, const MBasicString& name) : MEventSource(registry, name) {}

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MEventSource::instanceOf(name); }

  virtual void asyncInvoke(const MTree& request, MEventListener* listener, unsigned long timeoutMs) = 0;
  virtual void syncInvoke(const MTree& request, MTree& reply, unsigned long timeoutMs) = 0;
  virtual void onewayInvoke(const MTree& request) = 0;
  virtual MBasicString getCommunicationId() const = 0;
  virtual int getTransportType() const = 0;
};

class MRpcClient : public MClient {
 public:
  static const char* const s_pcClassName;  // "MRpcClient"
  static const unsigned int CLASS_ID = 17;

  // A bus client on `subject` through the bus session `sessionName`: protocol 1
  // reliable or 2 certified. `stampGuid` 1 gives every request envelope a new "^guid^".
  MRpcClient(MApp* app, const MBasicString& name, const MBasicString& sessionName, MCommProtocol protocol,
             const MBasicString& subject, unsigned long timeoutMs, unsigned char stampGuid);
  // A client described by the specification (a copy is kept); `flag` has no effect.
  MRpcClient(MComponentRegistry* registry, const MBasicString& name, const MEndpointSpec& spec, unsigned char flag);
  ~MRpcClient() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MClient::instanceOf(name); }
  // "qos:<mode>, subject:<destination>, [non]validating, #req/rep:<sent>/<replies>".
  MBasicString getDescription() const override;
  MBasicString getSessionName() const override;
  int getProtocol() const override;

  // M_DEFAULT_TIMEOUT takes the specification's time-out; 0 waits without limit (sync)
  // or arms no timer (async). A sync call without reply in time raises
  // M_ERR_OPERATION_TIMEOUT.
  void asyncInvoke(const MTree& request, MEventListener* listener, unsigned long timeoutMs) override;
  void syncInvoke(const MTree& request, MTree& reply, unsigned long timeoutMs) override;
  void onewayInvoke(const MTree& request) override;
  // The destination: in-process implementations registered under it stand in for it.
  MBasicString getCommunicationId() const override;
  int getTransportType() const override;
  virtual int getDeliveryMode() const;
  virtual unsigned long getTimeout() const;

  void validateMessage(unsigned char validating);
  void preRegisterListener(const MBasicString& name);
  void unRegisterListener(const MBasicString& name);
  void setClassName(MBasicString name);
  MList<MBasicString> getClassNames() const;
  // Kept, not copied or freed: the list must outlive the client.
  void setTransformPlugin(MList<MBasicString>* plugins);
  int getNumMessagesSent() const;
  int getNumRepliesReceived() const;
  // The reply of an asynchronous call arrived (the reply inbox counts it here).
  void incrementNumReplies();
  MSession* getSession() const { return m_pSession; }
  MEndpointSpec* getEndpointSpec() const { return m_pEndpointSpec; }

  static MRpcClient* downCast(MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName) ? static_cast<MRpcClient*>(component)
                                                                         : nullptr;
  }
  static const MRpcClient* downCast(const MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName) ? static_cast<const MRpcClient*>(component)
                                                                         : nullptr;
  }

 private:
  MRpcClient(const MRpcClient&) = delete;
  MRpcClient& operator=(const MRpcClient&) = delete;
  unsigned long resolve(unsigned long timeoutMs) const;

  MSession* m_pSession = nullptr;                // not owned
  MList<MBasicString>* m_pClassNames = nullptr;  // owned; null until the first class name
  MRpcClientImpl* m_pImpl = nullptr;             // owned
  MEndpointSpec* m_pEndpointSpec = nullptr;      // owned; the implementation works on it
};

#endif
