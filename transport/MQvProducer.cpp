#include "transport/MQvProducer.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MQvMsgOwner.h"
#include "KovUtil/MRaise.h"
#include "agent/MPerformanceMonitor.h"
#include "app/MComponentRegistry.h"
#include "kovqv.h"
#include "kovqvcm.h"
#include "KovUtil/MUtilities.h"
#include "data/MInstance.h"
#include "data/MInstanceImpl.h"
#include "message/MDataQvSerializer.h"
#include "message/MMarshaller.h"
#include "message/MMessageRaise.h"
#include "message/MTrackingInfo.h"
#include "message/MTree.h"
#include "metadata/MClassRegistry.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MQvSession.h"
#include "transport/MTransformationPlugin.h"

#include <typeinfo>

#ifdef ZEPHRIN_RELEASE_50
#include "tx/MQvTxDllMgr.h"
#include "tx/MTxControlPool.h"
#endif

MQvProducer::MQvProducer(MComponentRegistry* registry, const MBasicString& name, MSession* session,
                         MEndpointSpec* spec, unsigned char stampGuid)
    : MProducer(registry, name, session, spec, stampGuid), m_ullLastSequence(0), m_uiActivityId(0) {
  if (spec->getDeliveryMode() == MEndpointSpec::DELIVERY_PERSIST) setCmMsgTimeout(spec->getTimeout());
#ifdef ZEPHRIN_RELEASE_50
  if (spec->getDeliveryMode() == MQvEndpointSpec::DELIVERY_TX) setTxTimeLimit(spec->getTimeout());
#endif
  if (registry != nullptr && registry->getPerfMon() != nullptr) {
    m_uiActivityId = registry->getPerfMon()->getActivityID(name);
  }
  const MQvEndpointSpec* qvSpec = MQvEndpointSpec::downCast(spec);
  if (qvSpec != nullptr && qvSpec->getWireFormat() == M_QV_MESSAGE_FORMAT) MProducer::validateMessage(0);
}

MQvProducer::~MQvProducer() {
  MComponentRegistry* registry = getComponentRegistry();
  if (m_uiActivityId != 0 && registry != nullptr && registry->getPerfMon() != nullptr) {
    registry->getPerfMon()->destroyActivity(m_uiActivityId);
  }
}

MQvSession* MQvProducer::getMQvSession() const { return MQvSession::downCast(getSession()); }

void MQvProducer::validateMessage(unsigned char validating) {
  MProducer::validateMessage(validating);
  MQvEndpointSpec* qvSpec = MQvEndpointSpec::downCast(getEndpointSpec());
  if (qvSpec != nullptr) qvSpec->setWireFormat(validating != 0 ? M_YXQV_MESSAGE_FORMAT : M_QV_MESSAGE_FORMAT);
}

void MQvProducer::raiseQv(const char* detail, int status, unsigned long line) const {
  MRaiseQvStatus(static_cast<kovqv_status>(status), MBasicString(detail) + getSessionName() + " : ", __FILE__, line);
}

bool MQvProducer::invokeTransformationPlugin(MTree& tree) {
  return plugin_transform(getComponentRegistry(), MBasicString(getName()), getTransformPlugin(), tree,
                          M_TP_OUTBOUND) != 0;
}

void MQvProducer::buildKovQvMsg(const MTree& tree, __kovqvMsg*& message) {
  if (isValidating()) {
    MQvMsgOwner made;
    const kovqv_status status = createQvMsg(made);
    if (status != KOVQV_OK) raiseQv("Cannot create qv message in publisher: ", status, __LINE__);
    const MQvEndpointSpec* qvSpec = MQvEndpointSpec::downCast(getEndpointSpec());
    getMarshaller().pack(tree, made.get(), qvSpec != nullptr ? qvSpec->getWireFormat() : M_YXQV_MESSAGE_FORMAT);
    message = made.release();
  } else {
    message = tree.to_kovqvMsg();
    // A tree without a bus message (a JMS tree) has nothing to send on the bus.
    if (message == nullptr) {
      M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION, "The tree holds no bus message to send on " + getSessionName());
    }
    kovqvMsg_RemoveFieldEx(message, "^tracking^", 0);
  }
}

void MQvProducer::setKovQvMsg(const MTree& tree, __kovqvMsg*& message) {
  buildKovQvMsg(tree, message);
  address(message);
}

void MQvProducer::address(__kovqvMsg* message) {
  kovqv_status status = kovqvMsg_SetSendSubject(message, getEndpointSpec()->destinationName().c_str());
  if (status != KOVQV_OK) raiseQv("Failed to set subject on ", status, __LINE__);
  if (getDeliveryMode() == MEndpointSpec::DELIVERY_PERSIST && getCmTimeLimit() != 0.0) {
    status = kovqvMsg_SetCMTimeLimit(message, getCmTimeLimit());
    if (status != KOVQV_OK) raiseQv("Failed to set CM Time Limit on ", status, __LINE__);
  }
#ifdef ZEPHRIN_RELEASE_50
  if (getDeliveryMode() == MQvEndpointSpec::DELIVERY_TX && getTxTimeLimit() != 0.0) {
    status = MQvTxDllMgr::KOVQVMSG_SETTXTIMELIMIT(message, getTxTimeLimit());
    if (status != KOVQV_OK) raiseQv("Failed to set TX Time Limit on ", status, __LINE__);
  }
#endif
  if (!m_replyDestinationName.empty()) setReplyDestination(m_replyDestinationName, message);
}

void MQvProducer::setReplyDestination(const MBasicString& subject, __kovqvMsg*& message) {
  const kovqv_status status = kovqvMsg_SetReplySubject(message, subject.c_str());
  if (status != KOVQV_OK) raiseQv("Failed to set replysubject on ", status, __LINE__);
}

void MQvProducer::recordPerformanceInfo(__kovqvMsg* message) {
  // Without an activity (monitoring off) there is nothing to add the size to.
  if (m_uiActivityId == 0) return;
  uint32_t size = 0;
  if (kovqvMsg_GetByteSize(message, &size) != KOVQV_OK) return;
  MComponentRegistry* registry = getComponentRegistry();
  if (registry != nullptr && registry->getPerfMon() != nullptr) registry->getPerfMon()->addDatum(m_uiActivityId, size);
}

void MQvProducer::send(const MTree& tree) { send(tree, m_ullLastSequence); }

void MQvProducer::send(const MTree& tree, unsigned long long& sequence) { publish(tree, nullptr, sequence); }

void MQvProducer::sendWithReply(const MTree& tree, const MBasicString& replySubject) {
  publish(tree, &replySubject, m_ullLastSequence);
}

void MQvProducer::publish(const MTree& tree, const MBasicString* replySubject, unsigned long long& sequence) {
  if (!sendsPlain() && getDeliveryMode() != MEndpointSpec::DELIVERY_PERSIST) {
    M_THROW(M_ERR_USAGE_UNSUPPORTED_TRANSPORT_PROTOCOL, "");
  }
  // The plug-ins may rewrite the tree they are given: the caller's tree is theirs to
  // change, as the send changes its message when it does not validate.
  if (!invokeTransformationPlugin(const_cast<MTree&>(tree))) return;
  __kovqvMsg* message = nullptr;
  buildKovQvMsg(tree, message);
  // A validating send made the message and destroys it; otherwise it is the tree's.
  MQvMsgOwner created = MQvMsgOwner::adopt(isValidating() ? message : nullptr);
  address(message);
  if (replySubject != nullptr) setReplyDestination(*replySubject, message);
  dispatch(message, sequence);
  const kovqv_status status = created.reset();
  if (status != KOVQV_OK) raiseQv("Failed to destroy kovqvMsg in ", status, __LINE__);
}

__kovqvMsg* MQvProducer::openEnvelope() {
  if (m_pBody != nullptr) {
    MMarshaller& marshaller = getMarshaller();
    // A send that went out as bytes left the body empty and the header as the layout or
    // reopening before it left it: the same encoding and no new GUID have nothing to
    // change there.
    if (m_bBodyLeftEmpty && marshaller.reopenedEncoding() == m_sReopenedEncoding && !marshaller.reopensWithNewGuid()) {
      return m_pBody;
    }
    m_bBodyLeftEmpty = false;
    __kovqvMsg* body = nullptr;
    noteHeadStep([&] {
      bool changed = true;
      body = marshaller.reopenInPlace(m_pEnvelope.get(), m_pBody, changed);
      return changed;
    });
    m_sReopenedEncoding = marshaller.reopenedEncoding();
    return body;
  }
  m_bBodyLeftEmpty = false;
  m_bHeadChanged = true;
  m_pPrefixes = nullptr;
  m_pTracking = nullptr;
  m_ullTrackingStamp = 0;
  m_bFormStamped = false;
  kovqv_status status = KOVQV_OK;
  if (!m_pEnvelope) {
    status = createQvMsg(m_pEnvelope);
  } else {
    status = kovqvMsg_Reset(m_pEnvelope.get());
  }
  if (status != KOVQV_OK) raiseQv("Cannot create qv message in publisher: ", status, __LINE__);
  MMarshaller& marshaller = getMarshaller();
  __kovqvMsg* body = marshaller.openInPlace(m_pEnvelope.get(), m_inPlaceLayout);
  m_pBody = body;
  m_sReopenedEncoding = marshaller.reopenedEncoding();  // the encoding its header names
  // Room as the last record took; a hint, so its failure costs only the growing.
  if (m_uiDataFields != 0) kovqvMsg_Reserve(body, m_uiDataFields, m_uiDataBytes);
  return body;
}

void MQvProducer::measureRecord(__kovqvMsg* body) {
  // Measured again only when the record changed its number of fields: the envelope
  // kept keeps the storage itself, the measure serves an envelope laid out afresh.
  uint32_t fields = 0;
  uint32_t bytes = 0;
  if (kovqvMsg_GetNumFields(body, &fields) == KOVQV_OK && fields != m_uiDataFields &&
      kovqvMsg_GetByteSize(body, &bytes) == KOVQV_OK) {
    m_uiDataFields = fields;
    m_uiDataBytes = bytes;
  }
}

bool MQvProducer::writesWithoutTree(const MData& data) const {
  // Only the record itself: a kind derived from it may write itself otherwise.
  if (typeid(data) != typeid(MInstance)) return false;
  const MInstanceImpl* body = static_cast<const MInstance&>(data).getInstanceImpl();
  MClassRegistry* registry = body != nullptr ? body->getClassRegistry() : nullptr;
  if (registry == nullptr) return false;
  // A registry of a class of the caller's own may answer otherwise without moving its
  // change number: it is asked at every send.
  const bool kept = typeid(*registry) == typeid(MClassRegistry);
  const unsigned long changes = registry->getChangeCount();
  if (!kept || registry != m_pWriterRegistry || changes != m_ulWriterChanges) {
    const MDataSerializer* writer = registry->getDataSerializerByMessageFormat(M_YXQV_MESSAGE_FORMAT);
    m_bPlainWriter = writer != nullptr && typeid(*writer) == typeid(MDataQvSerializer);
    m_pWriterRegistry = registry;
    m_ulWriterChanges = changes;
  }
  if (!m_bPlainWriter) return false;
  MComponentRegistry* components = getComponentRegistry();
  const MList<MBasicString>* plugins = getTransformPlugin();
  if (plugins == nullptr && components != nullptr) plugins = components->GetTransformationPluginVector();
  return plugins == nullptr || plugins->size() == 0;
}

namespace {

// Splices an encoding into a message for the sends within its scope.
class SpliceScope {
 public:
  SpliceScope(__kovqvMsg* message, __kovqvMsg* at, kovqvMsgEncoder* encoder)
      : m_message(kovqvMsg_SpliceEncoding(message, at, encoder) == KOVQV_OK ? message : nullptr) {}
  ~SpliceScope() {
    if (m_message != nullptr) kovqvMsg_SpliceEncoding(m_message, nullptr, nullptr);
  }
  SpliceScope(const SpliceScope&) = delete;
  SpliceScope& operator=(const SpliceScope&) = delete;
  bool spliced() const { return m_message != nullptr; }
  // Whether a network send wrote the encoding.
  bool taken() const {
    kovqv_bool taken = 0;
    return m_message != nullptr && kovqvMsg_SpliceTaken(m_message, &taken) == KOVQV_OK && taken != 0;
  }

 private:
  __kovqvMsg* m_message;
};

}  // namespace

void MQvProducer::EncoderDeleter::operator()(kovqvMsgEncoder* encoder) const { kovqvMsgEncoder_Destroy(encoder); }

void MQvProducer::sendWithoutTree(const MData& data, unsigned long long& sequence) {
  const char* const prefixList = MDataQvSerializer::s_pcPrefixListProperty;
  // What a tree of the record would hold as properties: its prefix list alone.
  if (!m_bFormLayout) {
    m_inPlaceLayout.assign(1, prefixList);
    m_bFormLayout = true;
    m_pBody = nullptr;
  }
  __kovqvMsg* body = openEnvelope();
  __kovqvMsg* envelope = m_pEnvelope.get();
  if (m_pPrefixes == nullptr) {
    m_bHeadChanged = true;
    m_bPrefixesWritten = false;
    m_pPrefixes = MMarshaller::propertyPlaceholder(envelope, prefixList);
    m_pTracking = MMarshaller::trackingPlaceholder(envelope);
    m_ullTrackingStamp = 0;
    m_uiHeadFields = headFieldsOf(envelope, body);
  }
  if (!m_pWriter) m_pWriter.reset(MHeapNew<MDataQvSerializer>());
  // The record goes out in one pass, encoded straight into the bytes its message would
  // have, when the sends go out as bytes (a network transport): the in-process one hands
  // the message over, so it is given the record's message. Until a send of the session's
  // transport has told which it is, each send writes both: the same bytes either way.
  MQvSession* session = getMQvSession();
  const unsigned int transport = sendsPlain() && session != nullptr ? session->getKovqvTransport() : 0;
  if (transport != m_uiEncodedTransport) {
    m_uiEncodedTransport = transport;
    m_eEncodedSends = transport != 0 ? EncodedSends::Unknown : EncodedSends::No;
  }
  bool encoded = false;
  if (m_eEncodedSends != EncodedSends::No) {
    if (!m_pEncoder) {
      kovqvMsgEncoder* made = nullptr;
      if (kovqvMsgEncoder_Create(&made) == KOVQV_OK) m_pEncoder.reset(made);
    }
    m_pWriter->getIdxList()->clear();
    encoded = m_pEncoder && m_pWriter->encodeMessage(data, m_pEncoder.get());
  }
  const bool onePass = encoded && m_eEncodedSends == EncodedSends::Yes;
  // Only a send that leaves the body as it found it, empty, lets the next skip reopening.
  m_bBodyLeftEmpty = onePass;
  if (!onePass) {
    m_pWriter->getIdxList()->clear();
    m_pWriter->writeMessage(&data, body);
    kovqvMsg* tracking = nullptr;
    if (m_pWriter->wroteCaretNameAtTop() && kovqvMsg_GetMsgEx(body, "^tracking^", &tracking, 0) == KOVQV_OK) {
      // A value under "^tracking^" is taken for the tree's own record when packed: only
      // the tree's packing sends it as a tree would be sent.
      sendThroughTree(data, sequence);
      return;
    }
  }
  // The list is mostly the one the last send wrote, which the placeholder then holds still.
  MDataQvSerializerIdxList* prefixes = m_pWriter->getIdxList();
  if (!m_bPrefixesWritten || !prefixes->isWrittenInto(m_pPrefixes)) {
    noteHeadStep([&] {
      m_bPrefixesWritten = false;
      const bool changed = prefixes->writeInto(m_pPrefixes);
      m_bPrefixesWritten = true;
      return changed;
    });
  }
  // Asked for after the write, as the tree's write asks: the first may make the record.
  // Sends whose bytes go out keep the placeholder as the last one filled it while the
  // record holds the same (other sends may hand the envelope's messages on); it then
  // joins the fields kept encoded.
  const MTrackingInfo& record = const_cast<MData&>(data).trackingRecord();
  const uint64_t stamp = onePass ? record.contentStamp() : 0;
  const bool sameTracking = stamp != 0 && stamp == m_ullTrackingStamp;
  if (!sameTracking) {
    m_ullTrackingStamp = 0;
    record.copyInto(m_pTracking);
    m_ullTrackingStamp = stamp;
  }
  if (!m_bFormStamped) {
    m_bHeadChanged = true;
    MMarshaller::stampInPlace(envelope, MDataQvSerializer::s_sRepresentationType,
                              MDataQvSerializer::s_sRepresentationFormat, MDataQvSerializer::s_sRepresentationVersion);
    m_bFormStamped = true;
  }
  if (!onePass) measureRecord(body);
  address(envelope);
  if (!encoded) {
    dispatch(envelope, sequence);
    return;
  }
  // The fields before the tracking record are mostly as the last send left them, and
  // the tracking record too while its stamp stays: the encoder then writes what it kept
  // of them.
  const uint32_t headFields = sameTracking && m_uiHeadFields != 0 ? m_uiHeadFields + 1 : m_uiHeadFields;
  kovqvMsgEncoder_KeepHead(m_pEncoder.get(), headFields, m_bHeadChanged ? 0 : 1);
  m_bHeadChanged = false;
  SpliceScope splice(envelope, body, m_pEncoder.get());
  if (onePass && !splice.spliced()) {
    // Refused by the envelope: this send and the next ones write the record's message.
    m_eEncodedSends = EncodedSends::No;
    sendWithoutTree(data, sequence);
    return;
  }
  dispatch(envelope, sequence);
  if (m_eEncodedSends == EncodedSends::Unknown && splice.spliced()) {
    m_eEncodedSends = splice.taken() ? EncodedSends::Yes : EncodedSends::No;
  }
}

void MQvProducer::sendData(const MData& data, MMessageFormat format, unsigned long long& sequence) {
  const MQvEndpointSpec* qvSpec = MQvEndpointSpec::downCast(getEndpointSpec());
  const int mode = getDeliveryMode();
  if (!isValidating() || format != M_YXQV_MESSAGE_FORMAT || qvSpec == nullptr ||
      qvSpec->getWireFormat() != M_YXQV_MESSAGE_FORMAT ||
      (mode != MEndpointSpec::DELIVERY_RELIABLE && mode != MEndpointSpec::DELIVERY_PERSIST)) {
    MProducer::sendData(data, format, sequence);
    return;
  }
  if (writesWithoutTree(data)) {
    sendWithoutTree(data, sequence);
    return;
  }
  sendThroughTree(data, sequence);
}

uint32_t MQvProducer::headFieldsOf(__kovqvMsg* envelope, const __kovqvMsg* body) const {
  // Laid out by openInPlace: the header and the placeholders of the properties, then the
  // tracking record's and the body's.
  uint32_t count = 0;
  kovqvMsgField tracking;
  kovqvMsgField data;
  if (kovqvMsg_GetNumFields(envelope, &count) != KOVQV_OK || count < 2 ||
      kovqvMsg_GetFieldByIndex(envelope, &tracking, count - 2) != KOVQV_OK ||
      kovqvMsg_GetFieldByIndex(envelope, &data, count - 1) != KOVQV_OK || tracking.type != KOVQVMSG_MSG ||
      tracking.data.msg != m_pTracking || data.type != KOVQVMSG_MSG || data.data.msg != body) {
    return 0;
  }
  return count - 2;
}

void MQvProducer::sendThroughTree(const MData& data, unsigned long long& sequence) {
  const MMessageFormat format = M_YXQV_MESSAGE_FORMAT;
  // The value is written straight into the envelope, which spares copying the whole
  // message into it once written. The envelope is the producer's, kept from one typed
  // send to the next with its fields: while the records keep their properties, a send
  // only empties the record's part and writes it again.
  __kovqvMsg* body = openEnvelope();
  m_bBodyLeftEmpty = false;
  // A close with a tree may put new messages in the placeholders and other values in
  // the representation: the sends without a tree look them up again.
  m_pPrefixes = nullptr;
  m_pTracking = nullptr;
  m_ullTrackingStamp = 0;
  m_bFormStamped = false;
  MTree tree(body, nullptr);
  MUtilities::serializeData(tree, &data, format);
  if (!invokeTransformationPlugin(tree)) return;
  __kovqvMsg* envelope = m_pEnvelope.get();
  MQvMsgOwner packed;
  if (getMarshaller().closeInPlaceTaking(tree, envelope, m_inPlaceLayout)) {
    measureRecord(body);
  } else {
    // The tree's properties are not those the envelope was laid out for (the first send,
    // or a plug-in's changes): this send packs the ordinary way, the next ones expect them.
    m_pBody = nullptr;
    m_bFormLayout = false;
    MMarshaller::layoutOf(tree, m_inPlaceLayout);
    const kovqv_status status = createQvMsg(packed);
    if (status != KOVQV_OK) raiseQv("Cannot create qv message in publisher: ", status, __LINE__);
    envelope = packed.get();
    getMarshaller().pack(tree, envelope, M_YXQV_MESSAGE_FORMAT);
  }
  address(envelope);
  dispatch(envelope, sequence);
}

bool MQvProducer::sendsPlain() const {
  const int mode = getDeliveryMode();
#ifdef ZEPHRIN_RELEASE_50
  if (mode == MQvEndpointSpec::DELIVERY_TX) return true;
#endif
  return mode == MEndpointSpec::DELIVERY_RELIABLE;
}

void MQvProducer::dispatch(__kovqvMsg* message, unsigned long long& sequence) {
  recordPerformanceInfo(message);
  MQvSession* session = getMQvSession();
  if (sendsPlain()) {
    const kovqv_status status = kovqvTransport_Send(session != nullptr ? session->getKovqvTransport() : 0, message);
    if (status != KOVQV_OK) raiseQv("Failed to publish on ", status, __LINE__);
    m_ullLastSequence = 0;
  } else {
    kovqv_status status = kovqvcmTransport_Send(session != nullptr ? session->getKovqvcmTransport() : 0, message);
    if (status != KOVQV_OK) raiseQv("Failed to publish certified message on ", status, __LINE__);
    uint64_t cmSequence = 0;
    status = kovqvMsg_GetCMSequence(message, &cmSequence);
    if (status != KOVQV_OK) raiseQv("Failed to extract sequence number on ", status, __LINE__);
    m_ullLastSequence = cmSequence;
  }
  sequence = m_ullLastSequence;
  incrementMessagesSentCount();
}

double MQvProducer::requestWaitLimit(unsigned long timeoutMs) {
  return timeoutMs == 0 ? -1.0 : static_cast<double>(timeoutMs) / 1000.0;
}

bool MQvProducer::sendWithSyncReply(const MTree& tree, MTree& reply, unsigned long timeoutMs) {
  // Only reliable and certified producers exist on the bus; anything else has no
  // transport to ask, so nothing is built or sent.
  const int mode = getDeliveryMode();
  if (mode != MEndpointSpec::DELIVERY_RELIABLE && mode != MEndpointSpec::DELIVERY_PERSIST) {
    M_THROW(M_ERR_USAGE_UNSUPPORTED_TRANSPORT_PROTOCOL, "");
  }
  if (!invokeTransformationPlugin(const_cast<MTree&>(tree))) return false;
  const double waitLimit = requestWaitLimit(timeoutMs);
  __kovqvMsg* message = nullptr;
  buildKovQvMsg(tree, message);
  MQvMsgOwner created = MQvMsgOwner::adopt(isValidating() ? message : nullptr);

  MQvSession* session = getMQvSession();
  const unsigned int transport = session != nullptr ? session->getKovqvTransport() : 0;
  kovqv_status status = KOVQV_OK;
  if (m_replyDestinationName.empty()) {
    char inbox[255] = {0};
    status = kovqvTransport_CreateInbox(transport, inbox, sizeof inbox);
    if (status != KOVQV_OK) raiseQv("Failed to create Inbox  ", status, __LINE__);
    m_replyDestinationName = inbox;
  }
  status = kovqvMsg_SetSendSubject(message, getEndpointSpec()->destinationName().c_str());
  if (status != KOVQV_OK) raiseQv("Failed to set subject on ", status, __LINE__);
  setReplyDestination(m_replyDestinationName, message);

  recordPerformanceInfo(message);
  __kovqvMsg* replyMessage = nullptr;
  if (mode == MEndpointSpec::DELIVERY_RELIABLE) {
    status = kovqvTransport_SendRequest(transport, message, &replyMessage, waitLimit);
    if (status != KOVQV_OK && status != KOVQV_TIMEOUT) {
      raiseQv("Failed to send request message on ", status, __LINE__);
    }
  } else {
    status = kovqvcmTransport_SendRequest(session != nullptr ? session->getKovqvcmTransport() : 0, message,
                                          &replyMessage, waitLimit);
    if (status != KOVQV_OK && status != KOVQV_TIMEOUT) {
      raiseQv("Failed to send certified request message on ", status, __LINE__);
    }
  }
  if (status == KOVQV_TIMEOUT) return false;

  bool accepted = true;
  {
    MQvMsgOwner received = MQvMsgOwner::adopt(replyMessage);
    if (getMarshaller().unpack(replyMessage, reply)) {
      accepted = plugin_transform(getComponentRegistry(), MBasicString(getName()), getTransformPlugin(), reply,
                                  M_TP_INBOUND) != 0;
    } else if (isValidating()) {
      M_THROW(M_ERR_WIRE_PROTOCOL_UNPACKING_ERROR, getMarshaller().getError());
    } else {
      reply.use_kovqvMsg("replyMsg", replyMessage, 1);
    }
    status = received.reset();
    if (status != KOVQV_OK) M_THROW_QV(status);
  }
  incrementMessagesSentCount();
  status = created.reset();
  if (status != KOVQV_OK) raiseQv("Failed to destroy kovqvMsg in ", status, __LINE__);
  return accepted;
}

void MQvProducer::preRegisterListener(const MBasicString& name) { registerListener(name, true); }

void MQvProducer::unRegisterListener(const MBasicString& name) { registerListener(name, false); }

void MQvProducer::registerListener(const MBasicString& name, bool add) {
  if (getDeliveryMode() == MEndpointSpec::DELIVERY_RELIABLE) return;
  MQvSession* session = getMQvSession();
  const unsigned int cmTransport = session != nullptr ? session->getKovqvcmTransport() : 0;
  const MBasicString subject = getDestinationName();
  const kovqv_status status = add ? kovqvcmTransport_AddListener(cmTransport, name.c_str(), subject.c_str())
                                  : kovqvcmTransport_RemoveListener(cmTransport, name.c_str(), subject.c_str());
  if (status != KOVQV_OK) raiseQv(add ? "Cannot add listener from: " : "Cannot remove listener from: ", status, __LINE__);
}

#ifdef ZEPHRIN_RELEASE_50
void MQvProducer::send(const MTree& tree, MTxControlId* id) { publishTx(tree, nullptr, id); }

void MQvProducer::sendWithReply(const MTree& tree, const MBasicString& replySubject, MTxControlId* id) {
  publishTx(tree, &replySubject, id);
}

void MQvProducer::publishTx(const MTree& tree, const MBasicString* replySubject, MTxControlId* id) {
  MTxControlPool* pool = id != nullptr ? id->getControlPool() : nullptr;
  // The null pool runs no transaction: the plain send, whose plug-ins run there, once.
  if (pool != nullptr && pool->getControlType() == NULL_CONTROL) {
    if (replySubject != nullptr) {
      sendWithReply(tree, *replySubject);
    } else {
      send(tree);
    }
    return;
  }
  if (!invokeTransformationPlugin(const_cast<MTree&>(tree))) return;
  __kovqvMsg* message = nullptr;
  buildKovQvMsg(tree, message);
  MQvMsgOwner created = MQvMsgOwner::adopt(isValidating() ? message : nullptr);
  address(message);
  if (replySubject != nullptr) setReplyDestination(*replySubject, message);
  recordPerformanceInfo(message);
  const unsigned int control = pool != nullptr ? pool->getKovqvTxControl(*id) : KOVQVTX_NO_CONTROL;
  MQvSession* session = getMQvSession();
  const kovqvtx_status status = MQvTxDllMgr::KOVQVTXTRANSPORT_SEND(
      session != nullptr ? session->getKovqvTxTransport() : 0, message, control);
  if (status != KOVQVTX_OK) {
    const char* what = replySubject != nullptr ? "Failed to send message  "
                       : id != nullptr         ? "Failed to publish Transactional message on "
                                               : "Failed to publish on ";
    throw MCatalogueException(
        M_ERR_QVTX, MBasicString(what) + getSessionName() + " : " + MQvTxDllMgr::KOVQVTXSTATUS_GETTEXT(status),
        __FILE__, __LINE__, MRaiseJoin::Direct);
  }
  const kovqv_status destroyed = created.reset();
  if (destroyed != KOVQV_OK) raiseQv("Failed to destroy kovqvMsg in ", destroyed, __LINE__);
}
#endif
