// The serving end of RPC: a subscriber on one destination whose consumer is a server
// consumer, and whose one operation listener dispatches every request (an instance of
// "^request^" + class + "^" + operation under the class's parent path) to the operation
// implementation registered under the server's destination, replying through the
// request's data event. Refused requests become advisories of class "ERROR", category
// "RPC", within the process.
#ifndef TRANSPORT_MRPCSERVER_H
#define TRANSPORT_MRPCSERVER_H

#include "app/MEvent.h"
#include "message/MMessageFormat.h"
#include "transport/MOperation.h"
#include "transport/MSubscriber.h"

class MDataEvent;

class MRpcServer : public MSubscriber {
 public:
  static const char* const s_pcClassName;  // "MRpcServer"
  static const unsigned int CLASS_ID = 18;

  // A bus server on `subject` in the bus session `sessionName`: protocol 1 reliable, 2
  // certified, 3 distributed queue; no listen time-out. `activation` 1: it activates
  // when its operation listener comes, with the first implementation.
  MRpcServer(MApp* app, const MBasicString& name, const MBasicString& sessionName, MCommProtocol protocol,
             const MBasicString& subject, unsigned char activation);
  // A server described by the specification (the subscriber's checks), auto-confirming.
  MRpcServer(MComponentRegistry* registry, const MBasicString& name, const MEndpointSpec& spec,
             unsigned char activation);
  ~MRpcServer() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MSubscriber::instanceOf(name); }
  // Further listeners are notified before the operation listener, which releases each
  // request event when its dispatch ends.
  bool addListener(MEventListener* listener) override;

  // The destination name: implementations register under it.
  virtual MBasicString getCommunicationId() const;
  // Whether the consumer confirms only when told.
  virtual bool doesExplicitConfirmation() const;

  MEventListener* getOperationListener() const { return m_pOperationListener; }
  // Adds the listener (activating the server when its flag says so) and keeps it.
  void setOperationListener(MEventListener* listener);
  // 1 bus, 2 JMS, 0 neither, by the specification's class id.
  int getTransportType() const;

  static MRpcServer* downCast(MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName) ? static_cast<MRpcServer*>(component)
                                                                         : nullptr;
  }
  static const MRpcServer* downCast(const MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName) ? static_cast<const MRpcServer*>(component)
                                                                         : nullptr;
  }
  static MRpcServer* downCast(MEventSource* source) { return downCast(static_cast<MComponent*>(source)); }

 private:
  // Puts the server consumer in place of the subscriber's.
  void installServerConsumer();

  MEventListener* m_pOperationListener = nullptr;  // owned
};

// Dispatches one request per data event; any other event only writes a line to standard
// error. It owns each data event it is handed and releases it when the dispatch ends,
// unless the implementation made the request its own.
class MRpcServerOperationEventListener : public MEventListener {
 public:
  explicit MRpcServerOperationEventListener(MApp* app) : m_pApp(app) {}
  void onEvent(const MEvent& event) override;

 private:
  void dispatch(MDataEvent* event);
  // "BADMSGFORMAT" with a heap copy of the tree handed to the advisory component.
  void adviseBadFormat(const MDataEvent& event);
  void advise(const char* name, const MBasicString& text);

  MApp* m_pApp;  // not owned
};

// Sends a reply's instance back over the request's data event.
class MRpcOperationReplyer : public MOperationReplyer {
 public:
  static const char* const s_pcClassName;  // "MRpcOperationReplyer"

  MRpcOperationReplyer(MDataEvent* event, MMessageFormat format) : m_pEvent(event), m_format(format) {}
  const char* getClassName() const override { return s_pcClassName; }
  void reply(MOperationReply* reply) override;
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MOperationReplyer::instanceOf(name); }

  static MRpcOperationReplyer* downCast(MOperationReplyer* replyer) {
    return replyer != nullptr && replyer->instanceOf(s_pcClassName) ? static_cast<MRpcOperationReplyer*>(replyer)
                                                                     : nullptr;
  }
  static const MRpcOperationReplyer* downCast(const MOperationReplyer* replyer) {
    return replyer != nullptr && replyer->instanceOf(s_pcClassName)
               ? static_cast<const MRpcOperationReplyer*>(replyer)
               : nullptr;
  }

 private:
  MDataEvent* m_pEvent;  // not owned
  MMessageFormat m_format;
};

#endif
