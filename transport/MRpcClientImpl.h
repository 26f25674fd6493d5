// The transport side of an RPC client: its counters (requests sent, replies received,
// the numbers of asynchronous calls), the description, and on the bus the packing,
// sending and waiting of each request.
#ifndef TRANSPORT_MRPCCLIENTIMPL_H
#define TRANSPORT_MRPCCLIENTIMPL_H

#include <cstdint>

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "KovUtil/MMutex.h"
#include "KovUtil/MQvMsgOwner.h"
#include "message/MMarshaller.h"

typedef struct __kovqvMsg __kovqvMsg;
class MComponentRegistry;
class MEndpointSpec;
class MEventListener;
class MInboxReceiver;
class MRpcClient;
class MSession;
class MTree;

class MRpcClientImpl {
 public:
  MRpcClientImpl(MComponentRegistry* registry, const MBasicString& name, MSession* session, MEndpointSpec* spec,
                 unsigned char validating, unsigned char stampGuid);
  virtual ~MRpcClientImpl();

  virtual void preRegisterListener(const MBasicString& /*name*/) {}
  virtual void unRegisterListener(const MBasicString& /*name*/) {}
  virtual void asyncInvoke(MRpcClient* client, const MTree& request, MEventListener* listener,
                           unsigned long timeoutMs) = 0;
  virtual void syncInvoke(const MTree& request, MTree& reply, unsigned long timeoutMs) = 0;
  virtual void onewayInvoke(const MTree& request) = 0;
  virtual void setTransformPlugin(MList<MBasicString>* plugins) { m_pTransformPlugins = plugins; }

  void validateMessage(unsigned char validating) { m_ucValidating = validating; }
  bool isValidating() const { return m_ucValidating != 0; }
  int getNumMessagesSent() const;
  int getNumRepliesReceived() const;
  // Each also counts in the registry's total.
  void incrementNumInvocations();
  void incrementNumReplies();
  // 1 for the first asynchronous call, then 2, 3, ...
  int getNextInvokeCount();
  MBasicString getDescription() const;

 protected:
  MComponentRegistry* getRegistry() const { return m_pRegistry; }
  MSession* getSession() const { return m_pSession; }
  MEndpointSpec* getEndpointSpec() const { return m_pEndpointSpec; }
  const MBasicString& getName() const { return m_name; }
  MList<MBasicString>* getTransformPlugin() const { return m_pTransformPlugins; }
  MMarshaller& getMarshaller() { return m_marshaller; }
  // The reply inbox of the next asynchronous call: "_Inbox.<n>^<client name>" over
  // `spec` (empty, of the transport's kind) with the session's name, reliable delivery
  // and the call's time-out; registered, told the client and the listener, activated.
  MInboxReceiver* makeInboxReceiver(MRpcClient* client, MEndpointSpec& spec, MEventListener* listener,
                                    unsigned long timeoutMs);

 private:
  MRpcClientImpl(const MRpcClientImpl&) = delete;
  MRpcClientImpl& operator=(const MRpcClientImpl&) = delete;

  int m_iInvocations;
  int m_iReplies;
  int m_iInvokeNumber;
  MSession* m_pSession;            // not owned
  MEndpointSpec* m_pEndpointSpec;  // not owned: the client's copy
  unsigned char m_ucValidating;
  MMarshaller m_marshaller;
  MComponentRegistry* m_pRegistry;  // not owned
  MBasicString m_name;
  MList<MBasicString>* m_pTransformPlugins;  // not owned
  mutable MMutex m_counterLock;
};

// Records the request's size with the activity in the registry's performance monitor.
void MRpcClientRecordPerformanceInfo(MComponentRegistry* registry, unsigned int activityId, __kovqvMsg* message);

class MRpcClientQvImpl : public MRpcClientImpl {
 public:
  MRpcClientQvImpl(MComponentRegistry* registry, const MBasicString& name, MSession* session, MEndpointSpec* spec,
                   unsigned char validating, unsigned char stampGuid);
  ~MRpcClientQvImpl() override;

  // Certified pre-registration for the destination, only on a certified session.
  void preRegisterListener(const MBasicString& name) override;
  void unRegisterListener(const MBasicString& name) override;
  void asyncInvoke(MRpcClient* client, const MTree& request, MEventListener* listener,
                   unsigned long timeoutMs) override;
  void syncInvoke(const MTree& request, MTree& reply, unsigned long timeoutMs) override;
  void onewayInvoke(const MTree& request) override;

 private:
  bool invokeTransformationPlugin(MTree& request);
  // True when the message is new and the call's to destroy.
  bool pack(const MTree& request, __kovqvMsg*& message);
  bool unpack(__kovqvMsg* reply, MTree& tree, MBasicString& error);
  // Sets the send (and, when given, reply) subject, measures and sends by the mode.
  void address(__kovqvMsg* message, const char* replySubject);
  void registerListener(const MBasicString& name, bool add);
  // Destroys a message the call owns; the detail names the step when that fails.
  void destroy(MQvMsgOwner& message, const char* detail);

  uint32_t m_uiActivityId;
};

#endif
