/*
 * Handles one bus message at a time for an RPC server: unpacks it into a tree, wraps that in a
 * data event, prepares the way back for the reply, applies the inbound plugins and delivers the
 * event. A message can leave this path early, when unpacking fails or a plugin step returns 0. The
 * event belongs to a unique_ptr until delivery, so those exits and exceptions before it free the
 * event.
 */
#include "transport/MRpcServerQvImpl.h"

#include <cstdio>
#include <memory>

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "agent/MPerformanceMonitor.h"
#include "app/MComponentRegistry.h"
#include "kovqv.h"
#include "message/MTree.h"
#include "transport/MQvDataEvent.h"
#include "transport/MRpcServer.h"
#include "transport/MTransformationPlugin.h"

MRpcServerQvImpl::MRpcServerQvImpl(MRpcServer* server, MSession* session, MEndpointSpec* spec)
    : MQvConsumer(server, session, spec, 1), m_pServer(server) {
  MComponentRegistry* registry = server->getComponentRegistry();
  // The activity id is set only when a monitor exists.
  if (registry != nullptr && registry->getPerfMon() != nullptr) {
    setActivityID(registry->getPerfMon()->getActivityID(server->getName()));
  }
}

MRpcServerQvImpl::~MRpcServerQvImpl() {}

void MRpcServerQvImpl::processDataEvent(__kovqvMsg* message) {
  recordPerformanceInfo(message);
  MComponentRegistry* registry = m_pServer->getComponentRegistry();
  MPerformanceMonitor* monitor = registry != nullptr ? registry->getPerfMon() : nullptr;
  const long start = monitor != nullptr ? monitor->start(getActivityID()) : 0;
  // Taken once per message, before unpacking, so messages that fail later are counted too; the
  // same number goes to the reply publisher.
  const int received = incrementMessagesReceivedCount();
  try {
    const char* sendSubject = nullptr;
    kovqvMsg_GetSendSubject(message, &sendSubject);
    // The pointer starts as null, so a message without a send subject is handled with an empty
    // one.
    const MBasicString subject(sendSubject != nullptr ? sendSubject : "");
    const unsigned int listenerId = getListenerID(getDeliveryMode());
    MTree tree(M_YXQV_MESSAGE_FORMAT);
    MBasicString guid;
    MBasicString error;
    if (!unpack(message, tree, guid, error)) {
      deliverUnpackFailure(message, tree, subject, error, listenerId);
      return;
    }
    std::unique_ptr<MQvDataEvent> event(makeDataEvent(m_pServer, &tree, subject, message, listenerId));
    const char* replySubject = nullptr;
    // Only a message with a reply subject gets a reply publisher. It is created before delivery
    // because the implementation may reply during the dispatch.
    if (kovqvMsg_GetReplySubject(message, &replySubject) == KOVQV_OK && replySubject != nullptr) {
      event->CreateReplyPublisher(registry, m_pServer->getName(), *m_pServer->getEndpointSpec(), replySubject,
                                  static_cast<unsigned int>(received), guid, isValidating() ? 1 : 0);
    }
    // A result of 0 ends the handling: no listener sees the request, and the unique_ptr frees the
    // event.
    if (plugin_transform(registry, m_pServer->getName(), getTransformPlugin(), tree, M_TP_INBOUND) == 0) return;
    // The operation listener takes the event over and releases it when its dispatch
    // ends; without one, nobody would.
    if (m_pServer->getOperationListener() != nullptr) {
      deliver(*event.release());
    } else {
      deliver(*event);
    }
    if (monitor != nullptr) monitor->stop(getActivityID(), start);
  } catch (const MException& e) {
    std::fprintf(stderr, "RPC server %s: the request is dropped: %s\n", m_pServer->getName().c_str(),
                 e.getDescription(1).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "RPC server %s: the request is dropped: %s\n", m_pServer->getName().c_str(), e.what());
  }
}
