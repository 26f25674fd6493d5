/*
 * Carries out RPC calls over the bus and keeps the counters that describe them. A call first
 * offers the request tree to the transformation plugins, which can stop it, then turns the tree
 * into a bus message, addresses it, sends it on the plain or the certified transport, counts it
 * and releases what it made. A synchronous call also waits for the reply and unpacks it, while an
 * asynchronous one sets up an inbox receiver before sending. The counters share one read-write
 * lock.
 */
#include "transport/MRpcClientImpl.h"

#include <cstdio>
#include <memory>

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MQvMsgOwner.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "KovUtil/MUtilities.h"
#include "agent/MPerformanceMonitor.h"
#include "app/MComponentRegistry.h"
#include "kovqv.h"
#include "kovqvcm.h"
#include "message/MMessageRaise.h"
#include "message/MTree.h"
#include "transport/MEndpointSpec.h"
#include "transport/MInboxReceiver.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MQvProducer.h"
#include "transport/MQvSession.h"
#include "transport/MRpcClient.h"
#include "transport/MTransformationPlugin.h"


// Session, specification and registry are stored as bare pointers and must stay valid as long as
// this object; the specification belongs to the client that builds it.
MRpcClientImpl::MRpcClientImpl(MComponentRegistry* registry, const MBasicString& name, MSession* session,
                               MEndpointSpec* spec, unsigned char validating, unsigned char stampGuid)
    : m_iInvocations(0),
      m_iReplies(0),
      m_iInvokeNumber(0),
      m_pSession(session),
      m_pEndpointSpec(spec),
      m_ucValidating(validating),
      m_marshaller(stampGuid),
      m_pRegistry(registry),
      m_name(name),
      m_pTransformPlugins(nullptr) {}

MRpcClientImpl::~MRpcClientImpl() {}

int MRpcClientImpl::getNumMessagesSent() const {
  MScopedReadLockGuard guard(m_counterLock);
  return m_iInvocations;
}

int MRpcClientImpl::getNumRepliesReceived() const {
  MScopedReadLockGuard guard(m_counterLock);
  return m_iReplies;
}

// The registry's total is raised while the lock is still held, so it moves together with this
// client's own count.
void MRpcClientImpl::incrementNumInvocations() {
  MScopedWriteLockGuard guard(m_counterLock);
  ++m_iInvocations;
  if (m_pRegistry != nullptr) m_pRegistry->incrementTotalNumMessagesPublished();
}

void MRpcClientImpl::incrementNumReplies() {
  MScopedWriteLockGuard guard(m_counterLock);
  ++m_iReplies;
  if (m_pRegistry != nullptr) m_pRegistry->incrementTotalNumMessagesReceived();
}

// Numbers start at 1, and the write lock gives concurrent calls different ones, which keeps their
// inbox receiver names apart.
int MRpcClientImpl::getNextInvokeCount() {
  MScopedWriteLockGuard guard(m_counterLock);
  return ++m_iInvokeNumber;
}

// The two counts are read under separate locks, so with calls in progress they may belong to
// slightly different moments.
MBasicString MRpcClientImpl::getDescription() const {
  MBasicString text("qos:");
  text += MUtilities::DeliveryModeToString(m_pEndpointSpec->getDeliveryMode());
  text += ", subject:";
  text += m_pEndpointSpec->getDestinationName();
  text += m_ucValidating != 0 ? ", " : ", non";
  text += "validating, #req/rep:";
  text += MStrUtil::int2string(getNumMessagesSent(), 0);
  text += "/";
  text += MStrUtil::int2string(getNumRepliesReceived(), 0);
  return text;
}

// A message whose size cannot be read is skipped without an error, so gathering figures does not
// stop a send.
void MRpcClientRecordPerformanceInfo(MComponentRegistry* registry, unsigned int activityId, __kovqvMsg* message) {
  uint32_t size = 0;
  if (kovqvMsg_GetByteSize(message, &size) != KOVQV_OK) return;
  if (registry != nullptr && registry->getPerfMon() != nullptr) registry->getPerfMon()->addDatum(activityId, size);
}

MRpcClientQvImpl::MRpcClientQvImpl(MComponentRegistry* registry, const MBasicString& name, MSession* session,
                                   MEndpointSpec* spec, unsigned char validating, unsigned char stampGuid)
    : MRpcClientImpl(registry, name, session, spec, validating, stampGuid), m_uiActivityId(0) {
  if (registry != nullptr && registry->getPerfMon() != nullptr) {
    m_uiActivityId = registry->getPerfMon()->getActivityID(name);
  }
}

// An id of 0 means that no activity was obtained at construction, so there is none to give back.
// The registry is used here and must still exist.
MRpcClientQvImpl::~MRpcClientQvImpl() {
  MComponentRegistry* registry = getRegistry();
  if (m_uiActivityId != 0 && registry != nullptr && registry->getPerfMon() != nullptr) {
    registry->getPerfMon()->destroyActivity(m_uiActivityId);
  }
}

// Releasing explicitly lets a failing status be raised to the caller. An empty owner returns at
// once, which is the case of a message borrowed from the request tree.
void MRpcClientQvImpl::destroy(MQvMsgOwner& message, const char* detail) {
  if (!message) return;
  const kovqv_status status = message.reset();
  if (status != KOVQV_OK) M_THROW_QV_AFTER(MBasicString(detail) + getName() + " : ", status);
}

// False tells the caller to drop the request. The plugins work on the caller's own tree, not on a
// copy, so they can change it although the invoking methods take it as const.
bool MRpcClientQvImpl::invokeTransformationPlugin(MTree& request) {
  return plugin_transform(getRegistry(), MBasicString(getName()), getTransformPlugin(), request, M_TP_OUTBOUND) != 0;
}

// The result tells who owns the message: true means it was made here and the caller must release
// it, false means it belongs to the request tree and must not be destroyed.
bool MRpcClientQvImpl::pack(const MTree& request, __kovqvMsg*& message) {
  if (!isValidating()) {
    message = request.to_kovqvMsg();
    if (message == nullptr) {
      M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION, "The tree holds no bus message to send on " + getName());
    }
    return false;
  }
  // The owner frees the new message if packing throws; release() hands it over only once it is
  // complete.
  MQvMsgOwner made;
  const kovqv_status status = createQvMsg(made);
  if (status != KOVQV_OK) M_THROW_QV_AFTER(MBasicString("Failed to create kovqvMsg in ") + getName() + " : ", status);
  getMarshaller().pack(request, made.get(), M_YXQV_MESSAGE_FORMAT);
  message = made.release();
  return true;
}

// A reply that cannot be unpacked is still put into the tree as a raw message under "QvData".
// Without validation that counts as success; with validation the result is false and the error
// text says why.
bool MRpcClientQvImpl::unpack(__kovqvMsg* reply, MTree& tree, MBasicString& error) {
  if (getMarshaller().unpack(reply, tree)) return true;
  tree.use_kovqvMsg("QvData", reply, 1);
  error = getMarshaller().getError();
  return !isValidating();
}

// Sets the subjects on the message itself, so a message borrowed from the request tree is changed
// too. A null reply subject leaves that field as it is. The size is recorded here, before the
// send, and therefore also for a send that then fails.
void MRpcClientQvImpl::address(__kovqvMsg* message, const char* replySubject) {
  kovqv_status status = kovqvMsg_SetSendSubject(message, getEndpointSpec()->getDestinationName().c_str());
  if (status != KOVQV_OK) M_THROW_QV_AFTER(MBasicString("Failed to set subject on ") + getName() + " : ", status);
  if (replySubject != nullptr) {
    status = kovqvMsg_SetReplySubject(message, replySubject);
    if (status != KOVQV_OK) {
      M_THROW_QV_AFTER(MBasicString("Failed to set reply subject on ") + getName() + " : ", status);
    }
  }
  MRpcClientRecordPerformanceInfo(getRegistry(), m_uiActivityId, message);
}

// When a plugin stops the request, the method returns normally: nothing is sent or counted.
void MRpcClientQvImpl::onewayInvoke(const MTree& request) {
  if (!invokeTransformationPlugin(const_cast<MTree&>(request))) return;
  __kovqvMsg* message = nullptr;
  const bool made = pack(request, message);
  // Only a message made by pack() is adopted; for a borrowed one the owner stays empty, so neither
  // an exception nor destroy() touches the tree's message.
  MQvMsgOwner owned = MQvMsgOwner::adopt(made ? message : nullptr);
  address(message, nullptr);
  MQvSession* session = MQvSession::downCast(getSession());
  if (getEndpointSpec()->getDeliveryMode() == MEndpointSpec::DELIVERY_PERSIST) {
    const kovqv_status status = kovqvcmTransport_Send(session->getKovqvcmTransport(), message);
    if (status != KOVQV_OK) {
      M_THROW_QV_AFTER(MBasicString("Failed to publish certified message on ") + getName() + " : ", status);
    }
  } else {
    const kovqv_status status = kovqvTransport_Send(session->getKovqvTransport(), message);
    if (status != KOVQV_OK) M_THROW_QV_AFTER(MBasicString("Failed to invoke on ") + getName() + " : ", status);
  }
  // Counted after the bus took the message but before the release, so a failing release does not
  // hide a message that went out.
  incrementNumInvocations();
  destroy(owned, "Failed to destroy message");
}

// If a plugin stops the request, this returns without an exception and with the reply tree
// untouched.
void MRpcClientQvImpl::syncInvoke(const MTree& request, MTree& reply, unsigned long timeoutMs) {
  if (!invokeTransformationPlugin(const_cast<MTree&>(request))) return;
  __kovqvMsg* message = nullptr;
  const bool made = pack(request, message);
  MQvMsgOwner owned = MQvMsgOwner::adopt(made ? message : nullptr);
  MQvSession* session = MQvSession::downCast(getSession());
  // The inbox is on the plain transport, for certified clients too.
  char inbox[255] = {0};
  kovqv_status status = kovqvTransport_CreateInbox(session->getKovqvTransport(), inbox, sizeof inbox);
  if (status != KOVQV_OK) M_THROW_QV_AFTER(MBasicString("Failed to create Inbox  ") + getName() + " : ", status);
  address(message, inbox);
  const double waitLimit = MQvProducer::requestWaitLimit(timeoutMs);
  __kovqvMsg* replyMessage = nullptr;
  if (getEndpointSpec()->getDeliveryMode() == MEndpointSpec::DELIVERY_PERSIST) {
    status = kovqvcmTransport_SendRequest(session->getKovqvcmTransport(), message, &replyMessage, waitLimit);
    // Tested ahead of the general check so that the caller can tell a missing reply from a bus
    // error. It throws before the counting, so a request that timed out is not counted as sent.
    if (status == KOVQV_TIMEOUT) M_THROW_JOINED(M_ERR_OPERATION_TIMEOUT, "");
    if (status != KOVQV_OK) {
      M_THROW_QV_AFTER(MBasicString("Failed to send certified message on ") + getName() + " : ", status);
    }
  } else {
    status = kovqvTransport_SendRequest(session->getKovqvTransport(), message, &replyMessage, waitLimit);
    if (status == KOVQV_TIMEOUT) M_THROW_JOINED(M_ERR_OPERATION_TIMEOUT, "");
    if (status != KOVQV_OK) {
      M_THROW_QV_AFTER(MBasicString("Failed to send request message on ") + getName() + " : ", status);
    }
  }
  // Adopted before anything below can throw, so the reply is also released when it is refused.
  MQvMsgOwner received = MQvMsgOwner::adopt(replyMessage);
  // The request counts before its reply is judged: one good and one refused reply leave the
  // counters at 2 sent and 1 received.
  incrementNumInvocations();
  MBasicString error;
  if (!unpack(replyMessage, reply, error)) M_THROW(M_ERR_OPERATION_BADREPLY_UNEXPECTED, error);
  // The result is not looked at: unlike on the way out, a plugin cannot hold a reply back by what
  // it returns.
  plugin_transform(getRegistry(), MBasicString(getName()), getTransformPlugin(), reply, M_TP_INBOUND);
  incrementNumReplies();
  destroy(owned, "Failed to destroy request message");
  destroy(received, "Failed to destroy reply message");
}

// Makes the receiver for one asynchronous call and fills in the specification passed by the
// caller, whose type fixes the transport.
MInboxReceiver* MRpcClientImpl::makeInboxReceiver(MRpcClient* client, MEndpointSpec& spec, MEventListener* listener,
                                                  unsigned long timeoutMs) {
  char name[512];
  // The third call of a client named "quote" gives "_Inbox.3^quote". A long client name is cut to
  // fit the buffer, but the number stands in front of it and survives.
  std::snprintf(name, sizeof name, "_Inbox.%d^%s", getNextInvokeCount(), client->getName().c_str());
  spec.setSessionName(getSession()->getName());
  // Replies travel by reliable delivery even when the request itself is certified.
  spec.setDeliveryMode(MEndpointSpec::DELIVERY_RELIABLE);
  spec.setTimeout(timeoutMs);
  MInboxReceiver* receiver = MHeapNew<MInboxReceiver>(getRegistry(), MBasicString(name), spec);
  // Client and listener are set before activation, so a reply or time-out finds both in place; the
  // client is where the reply gets counted.
  receiver->setRpcClient(client);
  receiver->addListener(listener);
  receiver->activate();
  return receiver;
}

void MRpcClientQvImpl::asyncInvoke(MRpcClient* client, const MTree& request, MEventListener* listener,
                                   unsigned long timeoutMs) {
  if (!invokeTransformationPlugin(const_cast<MTree&>(request))) return;
  __kovqvMsg* message = nullptr;
  const bool made = pack(request, message);
  MQvMsgOwner owned = MQvMsgOwner::adopt(made ? message : nullptr);
  MQvEndpointSpec spec;
  // The receiver has to be active before the request leaves, or a quick reply could be missed; its
  // subject is also needed as the reply subject.
  MInboxReceiver* receiver = makeInboxReceiver(client, spec, listener, timeoutMs);
  address(message, receiver->getSubjectName().c_str());
  MQvSession* session = MQvSession::downCast(getSession());
  const kovqv_status status = getEndpointSpec()->getDeliveryMode() == MEndpointSpec::DELIVERY_PERSIST
                                  ? kovqvcmTransport_Send(session->getKovqvcmTransport(), message)
                                  : kovqvTransport_Send(session->getKovqvTransport(), message);
  if (status != KOVQV_OK) M_THROW_QV_AFTER(MBasicString("Failed to invoke on ") + getName() + " : ", status);
  // Only the sending is counted here, since this method returns without waiting for the reply.
  incrementNumInvocations();
  destroy(owned, "Failed to destroy message");
}

void MRpcClientQvImpl::preRegisterListener(const MBasicString& name) { registerListener(name, true); }

void MRpcClientQvImpl::unRegisterListener(const MBasicString& name) { registerListener(name, false); }

void MRpcClientQvImpl::registerListener(const MBasicString& name, bool add) {
  MSession* session = getSession();
  // The session's delivery mode decides, not the endpoint's. Without certified delivery there is
  // nothing to register, so the call is quietly ignored.
  if (session == nullptr || session->getDeliveryMode() != MEndpointSpec::DELIVERY_PERSIST) return;
  const unsigned int cm = session->getKovqvcmTransport();
  const MBasicString subject = getEndpointSpec()->getDestinationName();
  // The listener is registered for this client's destination only; withdrawing it uses the same
  // pair of name and subject.
  const kovqv_status status = add ? kovqvcmTransport_AddListener(cm, name.c_str(), subject.c_str())
                                  : kovqvcmTransport_RemoveListener(cm, name.c_str(), subject.c_str());
  if (status != KOVQV_OK) {
    M_THROW_QV_AFTER(MBasicString(add ? "Cannot pre-register listener: " : "Cannot withdraw listener: ") + name + " : ",
                     status);
  }
}
