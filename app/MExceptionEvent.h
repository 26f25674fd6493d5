// The event of a received message that could not be turned into data (a validating
// endpoint got no valid envelope): the error, the message's data tree, and a data event
// of the message's transport over the same message for confirmation and the subjects.
// The JMS form's data event owns the received message and releases it (acknowledged
// when the subscriber confirms automatically).
//
// Like a data event it lives for one notification. A clone owns copies of the error and
// the tree, has read the subjects, and its data event keeps the message for itself, so a
// kept clone never reads a message that is gone.
#ifndef APP_MEXCEPTIONEVENT_H
#define APP_MEXCEPTIONEVENT_H

#include "KovUtil/MBasicString.h"
#include "app/MEvent.h"

typedef struct __kovqvMsg __kovqvMsg;
typedef struct __kovdlxMsg __kovdlxMsg;
class MDataEvent;
class MJmsDataEvent;
class MException;
class MQvDataEvent;
class MTree;

class MExceptionEvent : public MEvent {
 public:
  static const char* const s_pcClassName;  // "MExceptionEvent"

  // Takes the exception. The data is an own copy of the tree's "^datum^" sub-tree when
  // it has one, else the tree itself, borrowed.
  MExceptionEvent(MEventSource* source, MException* exception, MTree* tree, const MBasicString& destination,
                  __kovqvMsg* message, unsigned int listenerId);
  // The same over a received JMS message, which its data event (of destination type 0:
  // it cannot reply) takes over.
  MExceptionEvent(MEventSource* source, MException* exception, MTree* tree, const MBasicString& destination,
                  __kovdlxMsg* message);
  ~MExceptionEvent() override;

  MBasicString getType() const override { return s_pcClassName; }
  MEvent* clone() const override;
  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MEvent::instanceOf(name); }
  // The wrapped data event's confirmation.
  virtual void confirm() const;
  // Read from the received message on the first request of either; empty when it has
  // none.
  virtual const MBasicString& getDestinationName() const;
  virtual const MBasicString& getReplyDestinationName() const;

  const MTree* getData() const { return m_pData; }
  const MException* getException() const { return m_pException; }
  void setTree(const MTree* tree);
  void extractDestinationsFromOriginalMsg() const;

  static MExceptionEvent* downCast(MEvent* event) {
    return event != nullptr && event->instanceOf(s_pcClassName) ? static_cast<MExceptionEvent*>(event) : nullptr;
  }
  static const MExceptionEvent* downCast(const MEvent* event) {
    return event != nullptr && event->instanceOf(s_pcClassName) ? static_cast<const MExceptionEvent*>(event)
                                                               : nullptr;
  }

 private:
  MExceptionEvent(const MExceptionEvent&) = delete;
  MExceptionEvent& operator=(const MExceptionEvent&) = delete;
  // Every field empty.
  explicit MExceptionEvent(MEventSource* source);
  // For clone: takes `ownedData` as it is.
  MExceptionEvent(MEventSource* source, MTree* ownedData, const MBasicString& destination, __kovqvMsg* message,
                  unsigned int listenerId);
  MExceptionEvent(MEventSource* source, MTree* ownedData, const MBasicString& destination, __kovdlxMsg* message);
  void releaseData();
  // Makes the wrapped data event once the data is set; the data goes again on failure.
  template <class Make>
  void wrap(Make make);

  MException* m_pException;  // owned
  MTree* m_pData;            // owned only when m_bOwnsData
  bool m_bOwnsData;
  MDataEvent* m_pDataEvent;  // owned: an MQvDataEvent or an MJmsDataEvent
  mutable MBasicString m_destinationName;
  mutable MBasicString m_replyDestinationName;
  mutable bool m_bDestinationsRead;
};

#endif
