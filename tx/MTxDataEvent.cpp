/*
 * Reads the transaction fields of a received message and sends replies within a transaction. The
 * getters ask the transaction library about the event's original message and raise when it reports
 * a failure. SendReply works from the event's source to the subscriber, its session and the
 * transaction transport, and takes the control from the pool that the given id names.
 */
#include "tx/MTxDataEvent.h"

#include <memory>

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "kovqv.h"
#include "message/MMessageRaise.h"
#include "message/MTree.h"
#include "transport/MQvSession.h"
#include "transport/MSubscriber.h"
#include "tx/MQvTxDllMgr.h"
#include "tx/MTxControlPool.h"

const char* const MTxDataEvent::s_pcClassName = "MTxDataEvent";

namespace {

// M_ERR_QV: what failed, in which class, and the bus status text.

}  // namespace

MEvent* MTxDataEvent::clone() const {
  // Held by a unique_ptr so that the new event is freed if fillClone raises; release then hands it
  // to the caller, who owns it.
  std::unique_ptr<MTxDataEvent> made(
      MHeapNew<MTxDataEvent>(getSource(), m_pData, m_destinationName, getOriginalMsg(), getListenerID()));
  fillClone(*made);
  return made.release();
}

// Shared by the three text getters, which pass the library call and the start of the error text. A
// null text with a good status gives an empty string.
MBasicString MTxDataEvent::readText(int (*get)(const __kovqvMsg*, const char**), const char* what) const {
  const char* text = nullptr;
  const int status = get(getOriginalMsg(), &text);
  if (status != KOVQVTX_OK) M_THROW_QV_AFTER(MBasicString(what) + "MDataEvent" + " : ", status);
  return MBasicString(text != nullptr ? text : "");
}

MBasicString MTxDataEvent::getTxCorrelationId() const {
  return readText(&MQvTxDllMgr::KOVQVMSG_GETTXCORRELATIONID, "Could not get TxCorrelationId ,  non TX Message ");
}

MBasicString MTxDataEvent::getTxMessageId() const {
  return readText(&MQvTxDllMgr::KOVQVMSG_GETTXMESSAGEID, "Could not get TxMessageId ,  non TX Message ");
}

MBasicString MTxDataEvent::getTxSender() const {
  return readText(&MQvTxDllMgr::KOVQVMSG_GETTXSENDER, "Could not get TxSender ,  non TX Message ");
}

unsigned long MTxDataEvent::getTxTimeLimit() const {
  double seconds = 0.0;
  const int status = MQvTxDllMgr::KOVQVMSG_GETTXTIMELIMIT(getOriginalMsg(), &seconds);
  if (status != KOVQVTX_OK) M_THROW_QV_AFTER("Could not get TxTimeLimit ,  non TX Message MDataEvent : ", status);
  // The library counts in seconds: 1.5 gives 1500, and 0.0019 gives 1.9, cut to 1.
  return static_cast<uint32_t>(seconds * 1000.0);
}

void MTxDataEvent::SendReply(const MTree& reply, MTxControlId* id) {
  MSubscriber* subscriber = MSubscriber::downCast(getSource());
  MQvSession* session = subscriber != nullptr ? subscriber->getMQvSession() : nullptr;
  const unsigned int txTransport = session != nullptr ? session->getKovqvTxTransport() : 0;
  // Zero covers a missing subscriber, a missing session and a session without a transaction
  // transport, so past this line subscriber is not null.
  if (txTransport == 0) M_THROW(M_ERR_USAGE_NOT_A_SESSION, "The session should be a valid TX Session");
  // A created message goes on every way out.
  ReplyMessage made;
  const int created = makeReplyMessage(reply, subscriber->isValidating(), subscriber->getMessageFormat(), made);
  if (created != KOVQV_OK) M_THROW_QV_AFTER("Cannot create qv message in Tx SendReplyMTxDataEvent : ", created);
  __kovqvMsg* message = made.get();
  const MTxControlPool* pool = id != nullptr ? id->getControlPool() : nullptr;
  const unsigned int control = pool != nullptr ? pool->getKovqvTxControl(*id) : KOVQVTX_NO_CONTROL;
  const kovqvtx_status status =
      MQvTxDllMgr::KOVQVTXTRANSPORT_SENDREPLY(txTransport, message, getOriginalMsg(), control);
  if (status != KOVQVTX_OK) {
    throw MCatalogueException(M_ERR_QVTX,
                              MBasicString("Failed to do  SendReply() MTxDataEvent : ") +
                                  MQvTxDllMgr::KOVQVTXSTATUS_GETTEXT(status),
                              __FILE__, __LINE__, MRaiseJoin::Direct);
  }
}
