/*
 * Swaps the consumer a subscriber creates for one that serves requests, and routes each request
 * event to an operation implementation. The event listener builds an instance from the event's
 * tree, takes the operation's class and name from the instance's class name, and looks the
 * implementation up under the server's destination. A two-way call also gets a reply object, whose
 * replyer serializes the reply instance and sends it through the same event. That event must
 * therefore outlive the reply, and it is kept beyond the dispatch only when the request was handed
 * over.
 */
#include "transport/MRpcServer.h"

#include <cstdio>
#include <memory>
#include <string>

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "app/MApp.h"
#include "app/MDataEvent.h"
#include "data/MInstance.h"
#include "jms/MRpcServerJmsImpl.h"
#include "message/MTree.h"
#include "metadata/MBaseClassDescription.h"
#include "metadata/MOperationDescription.h"
#include "trace/MAdvisory.h"
#include "transport/MConsumer.h"
#include "transport/MJmsEndpointSpec.h"
#include "transport/MOperationImpl.h"
#include "transport/MOperationReply.h"
#include "transport/MOperationRequest.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MRpcServerQvImpl.h"

const char* const MRpcServer::s_pcClassName = "MRpcServer";
const char* const MRpcOperationReplyer::s_pcClassName = "MRpcOperationReplyer";

namespace {
const char* const kRequestPrefix = "^request^";
// The length of "^request^" without its terminating zero. It must change together with the prefix,
// because dispatch() cuts the class name at this offset.
const size_t kRequestPrefixLength = 9;
}  // namespace

MRpcServer::MRpcServer(MApp* app, const MBasicString& name, const MBasicString& sessionName, MCommProtocol protocol,
                       const MBasicString& subject, unsigned char activation)
    : MSubscriber(app, name, sessionName, protocol, subject, 0, activation) {
  setClassID(CLASS_ID);
  installServerConsumer();
}

MRpcServer::MRpcServer(MComponentRegistry* registry, const MBasicString& name, const MEndpointSpec& spec,
                       unsigned char activation)
    : MSubscriber(registry, name, spec, 1, activation) {
  setClassID(CLASS_ID);
  installServerConsumer();
}

// Runs in the constructors, once the base class has made its own consumer. Whatever the new
// consumer takes over is read from the old one before that is deleted, so the deletion has to stay
// after the setters.
void MRpcServer::installServerConsumer() {
  MConsumer* consumer = getConsumer();
  MSession* session = consumer->getSession();
  MList<MBasicString>* plugins = consumer->getTransformPlugin();
  if (getEndpointSpec()->getClassID() == MJmsEndpointSpec::CLASS_ID) {
    MConsumer* server = MHeapNew<MRpcServerJmsImpl>(this, session, getEndpointSpec());
    server->setTransformPlugin(plugins);
    delete consumer;
    setConsumer(server);
    return;
  }
  MConsumer* server = MHeapNew<MRpcServerQvImpl>(this, session, getEndpointSpec());
  server->validateMessage(consumer->isValidating() ? 1 : 0);
  server->setTransformPlugin(plugins);
  delete consumer;
  setConsumer(server);
  // Requests are read, and replies packed, in the bus form whatever the specification's
  // wire format: callers expect format 2 on the bus.
  if (getMessageFormat() != M_QV_MESSAGE_FORMAT) setMessageFormat(M_YXQV_MESSAGE_FORMAT);
}

MRpcServer::~MRpcServer() {
  if (m_pOperationListener != nullptr) {
    // The base class has to let go of the listener before it is deleted, or its list would keep a
    // dangling pointer.
    MSubscriber::removeListener(m_pOperationListener);
    delete m_pOperationListener;
  }
}

bool MRpcServer::addListener(MEventListener* listener) {
  // Without an operation listener there is no order to keep, and the operation listener cannot be
  // placed ahead of itself; both cases append.
  if (m_pOperationListener == nullptr || listener == m_pOperationListener) return MSubscriber::addListener(listener);
  // The operation listener stays last. Put ahead of it in place rather than taking it
  // out and appending it again: a request being delivered on another thread meanwhile
  // would then reach it a second time, and it deletes the event it is given.
  return addListenerBefore(listener, m_pOperationListener);
}

MBasicString MRpcServer::getCommunicationId() const { return getDestinationName(); }

bool MRpcServer::doesExplicitConfirmation() const { return getConsumer()->doesExplicitConfirmation(); }

void MRpcServer::setOperationListener(MEventListener* listener) {
  MSubscriber::addListener(listener);
  // From here the server owns the listener and its destructor deletes it, so the caller must not
  // free it.
  m_pOperationListener = listener;
}

int MRpcServer::getTransportType() const {
  const unsigned int id = getEndpointSpec()->getClassID();
  if (id == MQvEndpointSpec::CLASS_ID) return 1;
  if (id == MJmsEndpointSpec::CLASS_ID) return 2;
  return 0;
}

void MRpcServerOperationEventListener::onEvent(const MEvent& event) {
  const MDataEvent* data = MDataEvent::downCast(&event);
  if (data == nullptr) {
    std::fprintf(stderr, "\nIncorrect event received for rpcServer : %s\n", event.getClassName());
    std::fflush(stderr);
    return;
  }
  // The server consumer handed this event over.
  dispatch(const_cast<MDataEvent*>(data));
}

void MRpcServerOperationEventListener::dispatch(MDataEvent* received) {
  std::unique_ptr<MDataEvent> event(received);
  const MNode* tree = event->getData();
  std::unique_ptr<MInstance> instance;
  // A missing tree and one that cannot be read as an instance end alike: a bad-format advisory is
  // sent and the event is freed on return.
  try {
    if (tree == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "request tree");
    instance.reset(MHeapNew<MInstance>(m_pApp, *tree, nullptr));
  } catch (const MException&) {
    adviseBadFormat(*event);
    return;
  }
  const MBaseClassDescription* description = instance->getClassDescription();
  const std::string text(description->getShortName().c_str());
  if (text.compare(0, kRequestPrefixLength, kRequestPrefix) != 0) {
    adviseBadFormat(*event);
    return;
  }
  // For "^request^Order^submit" the search starts at index 10 and finds the separator at 14, so
  // the class is the 5 characters from index 9, "Order", and the operation is "submit". Starting
  // one past the prefix demands a class name of at least one character: "^request^^submit" has no
  // separator after index 9 and is refused.
  const size_t separator = text.size() > kRequestPrefixLength + 1 ? text.find('^', kRequestPrefixLength + 1)
                                                                  : std::string::npos;
  if (separator == std::string::npos) {
    advise("BADMSGFORMAT", "Incorrect class received for rpcServer :" + description->getFullName());
    return;
  }
  const MBasicString operationClass = description->getPathName() + "/" +
                                      text.substr(kRequestPrefixLength, separator - kRequestPrefixLength).c_str();
  const MBasicString operationName(text.substr(separator + 1).c_str());
  const MBasicString fullName = description->getFullName();

  // The request is built from borrowed pointers, and the unique_ptrs give up the instance and the
  // event only afterwards. If the constructor throws, both are still freed here.
  std::unique_ptr<MOperationRequest> request(
      MHeapNew<MOperationRequest>(m_pApp, operationClass, operationName, instance.get(), event.get()));
  MInstance* requestInstance = instance.release();
  MDataEvent* requestEvent = event.release();
  request->setTrackingInfo(requestInstance->getTrackingInfo());

  MRpcServer* server = MRpcServer::downCast(requestEvent->getSource());
  const MOperationDescription* operation = request->getOperationDescription();
  // An event whose source is not an RPC server gives a null server and so a null implementation.
  // The return below covers both, which is why the code after it uses server unchecked.
  MOperationImpl* implementation =
      server != nullptr ? operation->getOperationImpl(server->getCommunicationId()) : nullptr;
  if (implementation == nullptr) {
    advise("BADOPERATIONCLASS", "No Operation implementation for this request : " + fullName);
    return;
  }
  try {
    if (operation->isOneway()) {
      implementation->onOnewayInvoke(*request);
    } else {
      MOperationReply reply(m_pApp, operation);
      const MMessageFormat format = server->getTransportType() == 2 ? M_XMLJMS_MESSAGE_FORMAT : M_YXQV_MESSAGE_FORMAT;
      reply.initReplyer(MHeapNew<MRpcOperationReplyer>(requestEvent, format), 1);
      // Both closures are copied before the implementation runs, so the reply already carries them
      // whenever it is sent.
      reply.set("^closure^", request->get("^closure^"));
      reply.set("^userClosure^", request->get("^userClosure^"));
      implementation->onInvoke(*request, reply);
    }
  } catch (...) {
    // A request the implementation kept must not point into this notification.
    if (request->isHandedOver()) requestEvent->keepBeyondNotification();
    throw;
  }
  // A request that was handed over is not confirmed here, and its event must survive this call.
  // Otherwise the dispatch confirms only when the consumer waits for an explicit confirmation and
  // the implementation does not give it itself.
  if (request->isHandedOver()) {
    requestEvent->keepBeyondNotification();
  } else if (server->doesExplicitConfirmation() && !implementation->doesExplicitConfirmation()) {
    request->confirm();
  }
}

void MRpcServerOperationEventListener::adviseBadFormat(const MDataEvent& event) {
  MAdvisory* advisory = m_pApp != nullptr ? m_pApp->getAdvisory() : nullptr;
  if (advisory == nullptr) return;
  const MTree* tree = MTree::downCast(event.getData());
  std::unique_ptr<MTree> copy(tree != nullptr ? MHeapNew<MTree>(*tree) : MHeapNew<MTree>(M_YXQV_MESSAGE_FORMAT));
  // The advisory component gets its own copy of the tree, since the event is freed when dispatch()
  // returns. The message sent holds only the key to that copy; an event without a message tree
  // yields an empty one.
  const MBasicString key = advisory->addRpcAdvisory(copy.release());
  MTree carrier(M_YXQV_MESSAGE_FORMAT);
  carrier.append("^RPC^ID^", key);
  advisory->send("BADMSGFORMAT", "ERROR", "RPC", carrier, MAdvisory::s_sProcessTransport);
}

void MRpcServerOperationEventListener::advise(const char* name, const MBasicString& text) {
  MAdvisory* advisory = m_pApp != nullptr ? m_pApp->getAdvisory() : nullptr;
  if (advisory != nullptr) advisory->send(name, "ERROR", "RPC", text, MAdvisory::s_sProcessTransport);
}

void MRpcOperationReplyer::reply(MOperationReply* reply) {
  const MInstance* instance = reply != nullptr ? reply->getReplyInstance() : nullptr;
  if (instance == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "reply instance");
  // The tree itself is always of the bus format; m_format only governs how the instance is written
  // into it.
  MTree tree(M_YXQV_MESSAGE_FORMAT);
  instance->serialize(tree, m_format, nullptr);
  m_pEvent->sendReply(tree);
}
