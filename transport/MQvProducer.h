// The sending side of a publisher on the bus. Each tree runs through the outbound
// transformation plug-ins, becomes a bus message (a new envelope when validating, the
// tree's own message otherwise), is addressed, sent on the session's plain or certified
// transport by the delivery mode, measured and counted.
//
// A validating producer creates and destroys the message of each send; a non-validating
// one changes the tree's own message in place ("^tracking^" removed, subjects and time
// limit set) and never destroys it. Nothing here locks but the counts.
//
// A transactional producer (5.0 kit, delivery mode 4) sends through the session's
// transaction transport, except for its plain sends, which go on the plain transport;
// every message it builds carries its transaction time limit when it has one.
//
// Requests: a send may name the subject its reply is awaited on, or block for one reply.
// The first blocking request of a producer without reply destination makes an inbox and
// keeps it as the reply destination for good: later sends carry it as reply subject.
#ifndef TRANSPORT_MQVPRODUCER_H
#define TRANSPORT_MQVPRODUCER_H

// Which release line these headers are for; refuses the other line's switch.
#include "KovUtil/zephrin_release.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KovUtil/MQvMsgOwner.h"
#include "transport/MProducer.h"

class MClassRegistry;
class MDataQvSerializer;
struct __kovqvMsgEncoder;

class MQvProducer : public MProducer {
 public:
  // `stampGuid` 1: every envelope gets a new "^guid^". Persist delivery takes the
  // specification's time-out as certified time limit; wire format 1 starts non-validating.
  MQvProducer(MComponentRegistry* registry, const MBasicString& name, MSession* session, MEndpointSpec* spec,
              unsigned char stampGuid);
  ~MQvProducer() override;

  void setReplyDestinationName(const MBasicString& name) override { m_replyDestinationName = name; }
  MBasicString getReplyDestinationName() const override { return m_replyDestinationName; }
  void send(const MTree& tree) override;
  // When a message left: the certified sequence after persist delivery, 0 after reliable.
  // A plug-in chain that declines leaves `sequence` alone. Bus failures raise M_ERR_QV
  // naming the session and the bus status; a mode other than 1 or 2 raises
  // M_ERR_USAGE_UNSUPPORTED_TRANSPORT_PROTOCOL before any bus call.
  void send(const MTree& tree, unsigned long long& sequence) override;
  // A validating producer of wire format 2 writes the value straight into the envelope;
  // the bytes sent are those of the tree sendData of the base would send. Without an
  // outbound plug-in, which would be shown the tree, a record of the plain bus form is
  // written there without a tree at all: its fields, its prefix list and its tracking
  // record each into their place in the envelope kept from the last send.
  void sendData(const MData& data, MMessageFormat format, unsigned long long& sequence) override;
  // Sends once with exactly `replySubject` (also empty); the producer's own reply
  // destination is neither used nor changed. Plug-ins declining: nothing sent, no error.
  void sendWithReply(const MTree& tree, const MBasicString& replySubject) override;
  // Sends `tree` as a request and waits up to `timeoutMs` (0: without limit) for one
  // reply, read into `reply`. False when the outbound plug-ins decline, when no reply came
  // in time (nothing counted, `reply` untouched) or when the inbound plug-ins refuse the
  // reply. A reply without envelope raises M_ERR_WIRE_PROTOCOL_UNPACKING_ERROR when
  // validating; otherwise `reply` keeps the raw reply under "replyMsg". Never carries a
  // certified time limit.
  bool sendWithSyncReply(const MTree& tree, MTree& reply, unsigned long timeoutMs) override;
#ifdef ZEPHRIN_RELEASE_50
  // Through the session's transaction transport, within the transaction of `id` (none:
  // the layer's control 1); an id of the null pool makes it the plain send of the tree.
  // Not counted as published. The layer's refusal raises M_ERR_QVTX naming the session.
  void send(const MTree& tree, MTxControlId* id) override;
  // The same with `replySubject` as the message's reply subject.
  void sendWithReply(const MTree& tree, const MBasicString& replySubject, MTxControlId* id) override;
#endif
  // Certified listeners for the destination, by name; nothing for reliable delivery.
  void preRegisterListener(const MBasicString& name) override;
  void unRegisterListener(const MBasicString& name) override;
  // Also writes the specification's wire format: 2 on, 1 off.
  void validateMessage(unsigned char validating) override;
  MQvSession* getMQvSession() const override;

  unsigned long long getLastSequenceNumber() const { return m_ullLastSequence; }
  // The wait a request asks of the bus, in seconds: -1.0 (no limit) for 0.
  static double requestWaitLimit(unsigned long timeoutMs);

 protected:
  bool invokeTransformationPlugin(MTree& tree);
  // Builds (validating) or takes (not) the outgoing message and addresses it.
  void setKovQvMsg(const MTree& tree, __kovqvMsg*& message);
  // Only the building (or taking) of setKovQvMsg; a message built before a failure is
  // destroyed.
  void buildKovQvMsg(const MTree& tree, __kovqvMsg*& message);
  void setReplyDestination(const MBasicString& subject, __kovqvMsg*& message);
  void recordPerformanceInfo(__kovqvMsg* message);
  // Sets the subject, the certified time limit and the reply subject.
  void address(__kovqvMsg* message);
  // Sends the addressed message by the delivery mode, measures and counts it.
  void dispatch(__kovqvMsg* message, unsigned long long& sequence);
  // Whether the plain sends use the plain transport (reliable and transactional
  // producers) rather than the certified one.
  bool sendsPlain() const;
  // M_ERR_QV: detail, session name, " : " and the status text.
  [[noreturn]] void raiseQv(const char* detail, int status, unsigned long line) const;

 private:
  // The send of `send` and `sendWithReply`: `replySubject` (when given) replaces the
  // reply destination on the message.
  void publish(const MTree& tree, const MBasicString* replySubject, unsigned long long& sequence);
  void registerListener(const MBasicString& name, bool add);
  // Whether `data` is a record the plain bus form writes (the registry's writer is that
  // form's own) and no outbound plug-in is to see a tree of it.
  bool writesWithoutTree(const MData& data) const;
  // The typed send of such a record.
  void sendWithoutTree(const MData& data, unsigned long long& sequence);
  // The typed send through a tree written over the envelope's record.
  void sendThroughTree(const MData& data, unsigned long long& sequence);
  // The envelope's "^data^", emptied, laid out for m_inPlaceLayout: the kept one, or a
  // new layout of the envelope.
  __kovqvMsg* openEnvelope();
  // Notes what the record just written took, for the room of the next layout.
  void measureRecord(__kovqvMsg* body);
  // The number of fields before the tracking placeholder of an envelope laid out for the
  // sends without a tree (whose "^data^" is `body`), or 0 when it is not so laid out.
  uint32_t headFieldsOf(__kovqvMsg* envelope, const __kovqvMsg* body) const;
#ifdef ZEPHRIN_RELEASE_50
  void publishTx(const MTree& tree, const MBasicString* replySubject, MTxControlId* id);
#endif

  MBasicString m_replyDestinationName;
  // The property names the last typed send's tree had, in packing order.
  std::vector<std::string> m_inPlaceLayout;
  unsigned long long m_ullLastSequence;
  uint32_t m_uiActivityId;
  // The envelope of the typed sends, made by the first and laid out for
  // m_inPlaceLayout; each send empties its record and fills it again.
  MQvMsgOwner m_pEnvelope;
  // The envelope's "^data^" while the envelope is laid out for m_inPlaceLayout; null
  // when the next typed send lays it out afresh.
  __kovqvMsg* m_pBody = nullptr;
  // Whether the last send left m_pBody empty, as the layout or reopening before it left
  // it, and the envelope's header as that one left it (naming m_sReopenedEncoding): a
  // send that went out as bytes, which changes neither.
  bool m_bBodyLeftEmpty = false;
  short m_sReopenedEncoding = -1;
  // What the last typed send's record took (fields, bytes on the wire), so the next one
  // gets its room at once rather than by growing.
  uint32_t m_uiDataFields = 0;
  uint32_t m_uiDataBytes = 0;
  // The writer of the sends without a tree, made by the first.
  std::unique_ptr<MDataQvSerializer> m_pWriter;
  // The encoder of the sends that encode their record in one pass, made by the first.
  struct EncoderDeleter {
    void operator()(__kovqvMsgEncoder* encoder) const;
  };
  std::unique_ptr<__kovqvMsgEncoder, EncoderDeleter> m_pEncoder;
  // Whether the sends on m_uiEncodedTransport (the plain transport the last send without
  // a tree went on; 0 for none) go out as bytes, which lets them encode their record in
  // one pass: not known until one of them has gone.
  enum class EncodedSends : unsigned char { Unknown, Yes, No };
  unsigned int m_uiEncodedTransport = 0;
  EncodedSends m_eEncodedSends = EncodedSends::No;
  // While the envelope is laid out for them: its prefix-list and tracking placeholders,
  // and whether its representation values are the bus form's, as the sends without a
  // tree fill them. Null and false after a send through a tree.
  __kovqvMsg* m_pPrefixes = nullptr;
  __kovqvMsg* m_pTracking = nullptr;
  // The content stamp of the tracking record m_pTracking holds a copy of, when the last
  // send went out as bytes and nothing else changed the placeholder since; else 0.
  uint64_t m_ullTrackingStamp = 0;
  bool m_bFormStamped = false;
  // The envelope's fields before its tracking placeholder (0 when it is not laid out so),
  // whose encoding the encoder keeps from one send to the next, with the placeholder's
  // own while m_ullTrackingStamp holds; whether one of them may have changed since the
  // encoder was last told; whether m_pPrefixes holds what the writer's prefix list last
  // wrote into it, changed by nothing else since.
  uint32_t m_uiHeadFields = 0;
  bool m_bHeadChanged = true;
  bool m_bPrefixesWritten = false;
  // Runs a step that may change the head and answers whether it did: the head counts as
  // changed while the step runs, so one that raises halfway leaves it marked changed.
  template <class Step>
  void noteHeadStep(Step step) {
    const bool changedBefore = m_bHeadChanged;
    m_bHeadChanged = true;
    m_bHeadChanged = step() || changedBefore;
  }
  // m_inPlaceLayout is the one the sends without a tree set: the prefix list alone.
  bool m_bFormLayout = false;
  // What the last typed send learnt of its record's class registry: the registry, its
  // change number then, and whether its bus-form writer was the plain form's own. Kept
  // while the registry's number stays (replacing a writer changes it), so that a send
  // does not take the registry's lock to ask again; only for a registry of the kit's own
  // class (a derived one may answer otherwise with the same number).
  mutable const MClassRegistry* m_pWriterRegistry = nullptr;
  mutable unsigned long m_ulWriterChanges = 0;
  mutable bool m_bPlainWriter = false;
};

#endif
