// The data event of one received bus message: the tree, the subjects, the certified
// sequence and sender, and the received message itself with the listener that got it,
// for explicit confirmation and direct replies.
//
// An event made by a consumer borrows the consumer's tree and the bus library's message
// for one notification. A copy or a clone owns a deep copy of the tree and the message:
// the first one takes the message over from the library (kovqvMsg_Detach), every later
// one keeps a copy of its own, so each outlives the others and the callback.
#ifndef TRANSPORT_MQVDATAEVENT_H
#define TRANSPORT_MQVDATAEVENT_H

// Which release line these headers are for; refuses the other line's switch.
#include "KovUtil/MQvMsgOwner.h"
#include "KovUtil/zephrin_release.h"

#include "app/MDataEvent.h"
#include "message/MMarshaller.h"

typedef struct __kovqvMsg __kovqvMsg;

class MQvDataEvent : public MDataEvent {
 public:
  static const char* const s_pcClassName;  // "MQvDataEvent"

  // Borrows the tree and the message; reads the certified sequence and sender.
  MQvDataEvent(MEventSource* source, MTree* tree, const MBasicString& subject, __kovqvMsg* message,
               unsigned int listenerId);
  MQvDataEvent(const MQvDataEvent& other);
  ~MQvDataEvent() override;

  MBasicString getType() const override { return s_pcClassName; }
  // Always a plain MQvDataEvent, also of a certified event.
  MEvent* clone() const override;
  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MDataEvent::instanceOf(name); }
  // Confirms a certified message explicitly when the source subscriber is certified or
  // a distributed-queue member; otherwise nothing.
#ifdef ZEPHRIN_RELEASE_50
  // A transactional subscriber's message is confirmed through the transaction layer,
  // within the transaction of `id` (none, or the null pool's: at once); certified
  // confirmation does not use the id.
  void confirm(MTxControlId* id = nullptr) const override;
  // M_ERR_QVTX with the layer's status text when it refuses.
  void confirmTx(MTxControlId* id) const;
#else
  void confirm() const override;
#endif
  // Sends the tree to the reply subject on the session's plain transport: packed anew in
  // the subscriber's message format when it validates, else the tree's own message
  // without its "^tracking^". M_ERR_QV without a reply subject or on a bus failure; an
  // outbound plug-in that declines stops it silently.
  void sendReply(const MTree& reply) const override;
  // Also keeps the received message (keepOriginalMsg).
  void keepBeyondNotification() override;

  virtual void setListenerID(unsigned int id) { m_uiListenerId = id; }
  virtual unsigned int getListenerID() const { return m_uiListenerId; }
  virtual void setOriginalMsg(__kovqvMsg* message);
  virtual __kovqvMsg* getOriginalMsg() const { return m_pOriginalMsg; }

  void confirmCm() const;
  // Whether the received message carries a certified sequence number, without which there
  // is nothing to confirm (a message sent plainly on the subject).
  static bool hasSequence(__kovqvMsg* message);
  // The bus message behind the event's tree (not the received one).
  __kovqvMsg* getKovqvMessage() const;
  // Makes the received message this event's own: taken over from the library when it
  // still can be, else copied. Nothing happens for an event that owns it already.
  void keepOriginalMsg();

  static MQvDataEvent* downCast(MEvent* event) {
    return event != nullptr && event->instanceOf(s_pcClassName) ? static_cast<MQvDataEvent*>(event) : nullptr;
  }
  static const MQvDataEvent* downCast(const MEvent* event) {
    return event != nullptr && event->instanceOf(s_pcClassName) ? static_cast<const MQvDataEvent*>(event) : nullptr;
  }

 protected:
  // A reply's bus message that the event made, destroyed with this holder.
  class ReplyMessage {
   public:
    ReplyMessage() = default;
    ~ReplyMessage();
    ReplyMessage(const ReplyMessage&) = delete;
    ReplyMessage& operator=(const ReplyMessage&) = delete;
    __kovqvMsg* get() const { return m_pMessage; }

   private:
    friend class MQvDataEvent;
    __kovqvMsg* m_pMessage = nullptr;
    MQvMsgOwner m_created;  // the message, when the event made it
  };
  // Fills `out` with the bus message of a reply: a new one with the envelope and body
  // written in `format` when `validating`, else the reply tree's own without its
  // "^tracking^" (M_ERR_USAGE_UNSUPPORTED_OPERATION when the tree has none). Returns the
  // bus status of the creation; nothing is filled when it is not 0.
  int makeReplyMessage(const MTree& reply, bool validating, MMessageFormat format, ReplyMessage& out) const;
  // What a clone takes over after its construction from this event's fields: the
  // message, its own tree, the GUID, the reply destination and a reply publisher.
  void fillClone(MQvDataEvent& made) const;

 private:
  MQvDataEvent& operator=(const MQvDataEvent&) = delete;

  __kovqvMsg* m_pOriginalMsg;  // owned only when m_ucOwnsMsg
  unsigned char m_ucOwnsMsg;
  unsigned int m_uiListenerId;
};

// The event of a message received with certified delivery (a certified sequence other
// than 0 on a certified or distributed-queue subscriber).
class MCmDataEvent : public MQvDataEvent {
 public:
  static const char* const s_pcClassName;  // "MCmDataEvent"

  MCmDataEvent(MEventSource* source, MTree* tree, const MBasicString& subject, __kovqvMsg* message,
               unsigned int listenerId)
      : MQvDataEvent(source, tree, subject, message, listenerId) {}
  MCmDataEvent(const MCmDataEvent& other) = default;

  MBasicString getType() const override { return s_pcClassName; }
  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MQvDataEvent::instanceOf(name); }

  static MCmDataEvent* downCast(MEvent* event) {
    return event != nullptr && event->instanceOf(s_pcClassName) ? static_cast<MCmDataEvent*>(event) : nullptr;
  }
  static const MCmDataEvent* downCast(const MEvent* event) {
    return event != nullptr && event->instanceOf(s_pcClassName) ? static_cast<const MCmDataEvent*>(event) : nullptr;
  }
};

#endif
