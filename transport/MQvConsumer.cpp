/*
 * Receives bus messages for one subscriber and turns each into an event for its listeners.
 * activate creates the listener that fits the delivery mode, and a timer if there is a time-out.
 * The C callbacks get the consumer back from the closure pointer and call processDataEvent, which
 * unpacks the message into a tree, builds the fitting kind of event, runs the inbound plug-ins and
 * notifies. destroy, shared by deactivate, suspend and a failed activation, takes the bus events
 * down and waits for them to end.
 */
#include "transport/MQvConsumer.h"

#include <cstdio>
#include <memory>

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "agent/MPerformanceMonitor.h"
#include "app/MComponentRegistry.h"
#include "app/MExceptionEvent.h"
#include "kovqv.h"
#include "kovqvcm.h"
#include "message/MMessageRaise.h"
#include "message/MTree.h"
#include "transport/MQvDataEvent.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MQvSession.h"
#include "transport/MSession.h"
#include "transport/MSessionImpl.h"
#include "transport/MSubscriber.h"
#include "transport/MTransformationPlugin.h"
#ifdef ZEPHRIN_RELEASE_50
#include "tx/MQvTxDllMgr.h"
#include "tx/MTxDataEvent.h"
#endif

namespace {

const unsigned int kReplyInboxConsumerClassId = 10002;
const unsigned int kInboxNameSize = 255;

// Nothing may unwind through the bus library: what `step` raises ends the event with a
// line on standard error, "what, outcome". The subscriber outlives the event: its name
// is asked for only when there is a line to write.
template <class Step>
void guarded(const char* what, const char* outcome, const MSubscriber* subscriber, Step step) {
  try {
    step();
  } catch (const MException& e) {
    std::fprintf(stderr, "Subscriber %s: %s, %s: %s\n", subscriber->getName().c_str(), what, outcome,
                 e.getDescription(1).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Subscriber %s: %s, %s: %s\n", subscriber->getName().c_str(), what, outcome, e.what());
  } catch (...) {
    std::fprintf(stderr, "Subscriber %s: %s, %s\n", subscriber->getName().c_str(), what, outcome);
  }
}

const char* const kDropped = "the message is dropped";

// An empty tag that carries a type as a value, so that a generic lambda can name the event class
// through decltype(kind)::type before any event exists.
template <class T>
struct EventKind {
  using type = T;
};

// Calls `use` with the kind of data event for a delivery mode as matchingDeliveryMode
// gives it.
template <class Use>
void byEventKind(int mode, Use&& use) {
  // Mode 3 does not reach this switch: matchingDeliveryMode answers 2 for a distributed-queue
  // message with a sequence and 1 for one without.
  switch (mode) {
    case 2:
      use(EventKind<MCmDataEvent>{});
      return;
#ifdef ZEPHRIN_RELEASE_50
    case 4:
      use(EventKind<MTxDataEvent>{});
      return;
#endif
    default:
      use(EventKind<MQvDataEvent>{});
      return;
  }
}

}  // namespace

MQvConsumer::MQvConsumer(MSubscriber* subscriber, MSession* session, MEndpointSpec* spec, unsigned char autoConfirm)
    : MConsumer(subscriber, session, spec, autoConfirm),
      m_uiListener(0),
      m_uiActivityId(0),
      m_marshaller(0),
      m_uiCmListener(0) {
  // Without a monitor the ID stays 0, which the destructor and recordPerformanceInfo take to mean
  // that there is no activity.
  if (MPerformanceMonitor* monitor = getPerfMon()) m_uiActivityId = monitor->getActivityID(subscriber->getName());
  setClassID(CLASS_ID);
  const MQvEndpointSpec* qvSpec = MQvEndpointSpec::downCast(spec);
  // The qualified call changes only the base class's setting; the override would also write the
  // wire format, which is M_QV_MESSAGE_FORMAT here already.
  if (qvSpec != nullptr && qvSpec->getWireFormat() == M_QV_MESSAGE_FORMAT) MConsumer::validateMessage(0);
  setSuspended(0);
}

MQvConsumer::~MQvConsumer() {
  MPerformanceMonitor* monitor = getPerfMon();
  if (m_uiActivityId != 0 && monitor != nullptr) monitor->destroyActivity(m_uiActivityId);
}

MQvSession* MQvConsumer::getMQvSession() const { return MQvSession::downCast(getSession()); }

void MQvConsumer::validateMessage(unsigned char validating) {
  MConsumer::validateMessage(validating);
  MQvEndpointSpec* qvSpec = MQvEndpointSpec::downCast(getEndpointSpec());
  // Validation and wire format move together, so switching validation also changes the
  // specification this consumer works on.
  if (qvSpec != nullptr) qvSpec->setWireFormat(validating != 0 ? M_YXQV_MESSAGE_FORMAT : M_QV_MESSAGE_FORMAT);
}

// Settles the destination first, then creates the listener, then the timer. Both events get `this`
// as their closure, so the consumer must stay alive until destroy has drained them. The bus
// library's refusals collect in `status` and are handled once below the switch; the transaction
// layer has a status type of its own and raises inside its case, where no timer exists yet.
void MQvConsumer::activate() {
  MSession* session = getSession();
  const MBasicString name = getSubscriber() != nullptr ? getSubscriber()->getName() : MBasicString();
  if (isInboxListener()) {
    char inbox[kInboxNameSize] = {0};
    const kovqv_status status = kovqvTransport_CreateInbox(session->getKovqvTransport(), inbox, kInboxNameSize);
    if (status != KOVQV_OK) {
      M_THROW_QV_AFTER(MBasicString("Failed to create Inbox  ") + name + " : ", status);
    }
    // Each activation of an inbox listener overwrites the destination, so a subject read before a
    // suspension must be read again after the next activation.
    getEndpointSpec()->setDestinationName(inbox);
  }
  // Read only now, because for an inbox listener the block above has just set the name.
  const MBasicString destination = getDestinationName();
  kovqv_status status = KOVQV_OK;
  switch (getDeliveryMode()) {
    case 1:
      status = kovqvEvent_CreateListener(&m_uiListener, session->getKovqvQueue(), &MKovqvListenerCallback,
                                         session->getKovqvTransport(), destination.c_str(), this);
      break;
    case 2:
    case 3:
      status = kovqvcmEvent_CreateListener(&m_uiCmListener, session->getKovqvQueue(), &MKovqvcmListenerCallback,
                                           session->getKovqvcmTransport(), destination.c_str(), this);
      break;
#ifdef ZEPHRIN_RELEASE_50
    case 4: {
      const kovqvtx_status txStatus = MQvTxDllMgr::KOVQVTXEVENT_CREATELISTENER(
          &m_uiTxListener, session->getKovqvQueue(), &MKovqvtxListenerCallback, session->getKovqvTxTransport(),
          destination.c_str(), this);
      if (txStatus != KOVQVTX_OK) {
        // Keeps getListenerID from returning a handle that a failed creation may have left.
        m_uiTxListener = 0;
        throw MCatalogueException(M_ERR_QVTX,
                                  MBasicString("Failed to activate subscriber ") + name + " : " +
                                      MQvTxDllMgr::KOVQVTXSTATUS_GETTEXT(txStatus),
                                  __FILE__, __LINE__, MRaiseJoin::Direct);
      }
      break;
    }
#endif
    default:
      break;
  }
  if (status == KOVQV_OK && getTimeout() != 0) {
    kovqvEvent timer = 0;
    // The time-out is in milliseconds and the timer takes seconds: 250 becomes 0.25.
    status = kovqvEvent_CreateTimer(&timer, session->getKovqvQueue(), &MKovqvListenerTimerCallback,
                                    getTimeout() / 1000.0, this);
    if (status == KOVQV_OK) setTimeoutTimer(timer);
  }
  if (status != KOVQV_OK) {
    // What this activation made goes again: the subscriber never deactivates a consumer
    // whose activation failed.
    destroy(0);
    M_THROW_QV_AFTER(MBasicString("Failed to activate subscriber ") + name + " : ", status);
  }
  // The explicit mode may have been chosen before the certified listener existed, when there was
  // nothing to pass it on to. Calling again now reaches the new listener.
  if (doesExplicitConfirmation()) noAutoConfirm();
  if (getClassID() == kReplyInboxConsumerClassId) session->getSessionImpl()->addSubscriber(getSubscriber());
  setSuspended(0);
}

// The 1 asks the library to cancel when it destroys a certified or transactional listener; suspend
// passes 0 for the same handles.
void MQvConsumer::deactivate() { destroy(1); }

void MQvConsumer::suspend() {
  destroy(0);
  // Not reached when destroy raises: after a refusal by the transaction layer the consumer is not
  // marked as suspended.
  setSuspended(1);
}

// Hands every kind of listener and the timer to one drain and waits once for all of them, whatever
// the delivery mode. An event that ends reports through eventEnded with the same owner.
void MQvConsumer::destroy(unsigned char cancel) {
  // A message or firing a dispatcher on another thread took already is still delivered:
  // the consumer, and the subscriber it calls, must outlive it.
  MEventDrain& drain = eventDrain();
  drain.destroyEvent(m_uiListener, drainOwner(), &eventEnded);
  kovqvEvent timer = takeTimeoutTimer();
  drain.destroyEvent(timer, drainOwner(), &eventEnded);
  const kovqv_bool cancelling = cancel == 1 ? 1 : 0;
  drain.destroy(
      m_uiCmListener, drainOwner(),
      [cancelling](kovqvEvent event, kovqvEventOnComplete done) {
        return kovqvcmEvent_DestroyEx(event, cancelling, done) == KOVQV_OK;
      },
      &eventEnded);
#ifdef ZEPHRIN_RELEASE_50
  // The layer's refusal is raised once the events destroyed above are over; the
  // listener then stays as it was.
  const unsigned int txListener = m_uiTxListener;
  // The lambda below fills one of these two on failure: txStatus when the layer refuses, txError
  // when the call raises. The exception is copied instead of passing through the drain, so that
  // the wait further down still takes place.
  kovqvtx_status txStatus = KOVQVTX_OK;
  std::unique_ptr<MException> txError;
  drain.destroy(
      m_uiTxListener, drainOwner(),
      [&](kovqvEvent event, kovqvEventOnComplete done) {
        try {
          txStatus = MQvTxDllMgr::KOVQVTXEVENT_DESTROYEX(event, cancelling, done);
        } catch (const MException& e) {
          txError.reset(new MException(e));
        }
        return txError == nullptr && txStatus == KOVQVTX_OK;
      },
      &eventEnded);
#endif
  drain.await();
#ifdef ZEPHRIN_RELEASE_50
  if (txError != nullptr || txStatus != KOVQVTX_OK) {
    // Puts the handle back, so that a later destroy can try the same listener again.
    m_uiTxListener = txListener;
    if (txError != nullptr) throw MException(*txError);
    const MBasicString name = getSubscriber() != nullptr ? getSubscriber()->getName() : MBasicString();
    throw MCatalogueException(M_ERR_QVTX,
                              MBasicString("Failed to Destroy subscriber ") + name + " : " +
                                  MQvTxDllMgr::KOVQVTXSTATUS_GETTEXT(txStatus),
                              __FILE__, __LINE__, MRaiseJoin::Direct);
  }
#endif
  // A failed activation also comes through here before its subscriber was added, so
  // removeSubscriber must cope with one it does not hold.
  if (getClassID() == kReplyInboxConsumerClassId) getSession()->getSessionImpl()->removeSubscriber(getSubscriber());
}

void MQvConsumer::noAutoConfirm() {
  MConsumer::noAutoConfirm();
  const int mode = getDeliveryMode();
  // Only a certified listener has to be told. For mode 4 processDataEvent looks at the setting
  // with each message.
  if ((mode == 2 || mode == 3) && m_uiCmListener != 0) kovqvcmEvent_SetExplicitConfirm(m_uiCmListener);
}

unsigned int MQvConsumer::getListenerID(int deliveryMode) {
  if (deliveryMode == 1) return m_uiListener;
  if (deliveryMode == 2 || deliveryMode == 3) return m_uiCmListener;
#ifdef ZEPHRIN_RELEASE_50
  if (deliveryMode == 4) return m_uiTxListener;
#endif
  return 0;
}

// Judges the message and not only the listener, since a certified or distributed-queue listener
// can also receive plainly sent messages. In mode 3, for example, a message with a sequence gives
// 2 and one without gives 1. Mode 4 is answered without a look at the message, which is why
// processDataEvent checks for a sequence itself before it confirms.
int MQvConsumer::matchingDeliveryMode(__kovqvMsg* message) {
  const int mode = getDeliveryMode();
#ifdef ZEPHRIN_RELEASE_50
  if (mode == 4) return 4;
#endif
  if (mode != 2 && mode != 3) return 1;
  return MQvDataEvent::hasSequence(message) ? 2 : 1;
}

void MQvConsumer::recordPerformanceInfo(__kovqvMsg* message) {
  MPerformanceMonitor* monitor = getPerfMon();
  uint32_t size = 0;
  // Without an activity (monitoring off) there is nothing to add the size to.
  if (m_uiActivityId == 0 || monitor == nullptr || kovqvMsg_GetByteSize(message, &size) != KOVQV_OK) return;
  monitor->addDatum(m_uiActivityId, size);
}

// Answers whether the message may go out as a data event, which is not the same as whether it
// could be unpacked. If the marshaller fails with what isQvError reports, the raw message is
// placed in the tree under "QvData". After any failure `error` is set and `guid` stays untouched;
// a non-validating consumer still gets true and delivers what the tree holds, while a validating
// one gets false and the failure is reported.
bool MQvConsumer::unpack(__kovqvMsg* message, MTree& tree, MBasicString& guid, MBasicString& error) {
  if (m_bLendReceived ? m_marshaller.unpackLending(message, tree) : m_marshaller.unpack(message, tree)) {
    guid = m_marshaller.getMessageGUID();
    return true;
  }
  if (m_marshaller.isQvError()) {
    tree.forceWireFormat(M_QV_MESSAGE_FORMAT);
    tree.use_kovqvMsg("QvData", message, 1);
  }
  error = m_marshaller.getError();
  return !isValidating();
}

void MQvConsumer::deliver(const MEvent& event) {
  MSubscriber* subscriber = getSubscriber();
  guarded("a listener failed", kDropped, subscriber, [&] { subscriber->notify(event); });
}

void MQvConsumer::deliverUnpackFailure(__kovqvMsg* message, MTree& tree, const MBasicString& subject,
                                       const MBasicString& error, unsigned int listenerId) {
  incrementInvalidMessagesReceivedCount();
  std::unique_ptr<MException> exception(
      MHeapNew<MException>(MCatalogueException(M_ERR_WIRE_PROTOCOL_UNPACKING_ERROR, error, __FILE__, __LINE__)));
  MExceptionEvent event(getSubscriber(), exception.get(), &tree, subject, message, listenerId);
  // Released only after the event is built: if the construction raises, the unique_ptr still frees
  // the exception, and afterwards it must not free what the event points to.
  exception.release();
  deliver(event);
}

// Takes one message from arrival to notification. Counting and stopping the timer come before
// unpacking, so a message that turns out unreadable still counts and still ends the time-out. The
// returns inside the lambdas leave only the lambda, with nothing further done for this message.
void MQvConsumer::processDataEvent(__kovqvMsg* message) {
  MSubscriber* subscriber = getSubscriber();
  if (subscriber == nullptr) return;
  recordPerformanceInfo(message);
  // The number is taken from the increment itself because it later goes to CreateReplyPublisher
  // for this message; a separate read could already include another thread's message.
  const int received = incrementMessagesReceivedCount();
  // The time-out covers only the wait for the first message. With the handle at 0, later messages
  // skip this block.
  if (getTimeoutTimer() != 0) {
    kovqvEvent_DestroyEx(getTimeoutTimer(), &setTimerOK_cleanup_qv);
    setTimeoutTimer(0);
  }
  const unsigned int listenerId = getListenerID(getDeliveryMode());
  guarded("the event could not be made", kDropped, subscriber, [&] {
    MTree tree(subscriber->getMessageFormat());
    const char* sendSubject = nullptr;
    kovqvMsg_GetSendSubject(message, &sendSubject);
    // The pointer stays null if the library gives no subject, and the string is then empty instead
    // of being built from null.
    const MBasicString subject(sendSubject != nullptr ? sendSubject : "");
    MBasicString guid;
    MBasicString error;
    // The tree goes before the dispatcher lets go of the message (a listener's copy of
    // the event copies the tree), so it may borrow the record from the message, unless
    // an inbound plug-in could change it: what a listener reads of the received message
    // stays as it came.
    MComponentRegistry* const registry = subscriber->getComponentRegistry();
    // Clears the flag even if unpack raises. The assignment after unpack does the same on the
    // normal path, so that lending has ended before plug-ins and listeners run.
    struct Lending {
      bool& flag;
      ~Lending() { flag = false; }
    } lending{m_bLendReceived};
    m_bLendReceived = getTransformPlugin() == nullptr &&
                      (registry == nullptr || registry->GetTransformationPluginVector() == nullptr);
    const bool unpacked = unpack(message, tree, guid, error);
    m_bLendReceived = false;
    if (!unpacked) {
      deliverUnpackFailure(message, tree, subject, error, listenerId);
      return;
    }
    // The event, like the tree, lives only for the notification: a listener that keeps
    // it takes a copy.
    byEventKind(matchingDeliveryMode(message), [&](auto kind) {
      typename decltype(kind)::type event(subscriber, &tree, subject, message, listenerId);
      const char* replySubject = nullptr;
      // Without a reply subject the event gets no reply publisher.
      if (kovqvMsg_GetReplySubject(message, &replySubject) == KOVQV_OK && replySubject != nullptr) {
        event.CreateReplyPublisher(subscriber->getComponentRegistry(), subscriber->getName(),
                                   *subscriber->getEndpointSpec(), replySubject, static_cast<unsigned int>(received),
                                   guid, isValidating() ? 1 : 0);
      }
      // The plug-ins work on the tree that was given to the event above, so the listeners see the
      // transformed content. A result of 0 ends the handling here: nobody is notified and nothing
      // is confirmed, though the message has been counted.
      if (plugin_transform(subscriber->getComponentRegistry(), subscriber->getName(), getTransformPlugin(), tree,
                           M_TP_INBOUND) == 0) {
        return;
      }
#ifdef ZEPHRIN_RELEASE_50
      // Taken before the listeners run: one of them may change the flag. A message sent
      // plainly on the subject has nothing to confirm.
      const bool confirming =
          getDeliveryMode() == 4 && !doesExplicitConfirmation() && MQvDataEvent::hasSequence(message);
      deliver(event);
      if (confirming) {
        // deliver catches what a listener raises, so the confirmation also follows a failed
        // listener. Code that must hold it back needs explicit confirmation.
        guarded("the confirmation failed", "the listeners had the message", subscriber, [&] { event.confirm(); });
      }
#else
      deliver(event);
#endif
    });
  });
}

// Makes an event of the class processDataEvent would choose, but on the heap and without reply
// publisher, plug-ins or notification. The consumer keeps no pointer to it, so freeing it falls to
// the caller.
MQvDataEvent* MQvConsumer::makeDataEvent(MEventSource* source, MTree* tree, const MBasicString& subject,
                                         __kovqvMsg* message, unsigned int listenerId) {
  MQvDataEvent* made = nullptr;
  byEventKind(matchingDeliveryMode(message), [&](auto kind) {
    made = MHeapNew<typename decltype(kind)::type>(source, tree, subject, message, listenerId);
  });
  return made;
}

// The closure is the `this` that activate registered. The scope names the same owner as the drain
// in destroy and spans the whole of processDataEvent, so it must be opened before that call.
extern "C" void MKovqvListenerCallback(unsigned int /*event*/, __kovqvMsg* message, void* closure) {
  MQvConsumer* consumer = static_cast<MQvConsumer*>(closure);
  const MEventDrain::Scope scope(consumer->drainOwner());
  consumer->processDataEvent(message);
}

extern "C" void MKovqvcmListenerCallback(unsigned int /*event*/, __kovqvMsg* message, void* closure) {
  MQvConsumer* consumer = static_cast<MQvConsumer*>(closure);
  const MEventDrain::Scope scope(consumer->drainOwner());
  consumer->processDataEvent(message);
}

#ifdef ZEPHRIN_RELEASE_50
extern "C" void MKovqvtxListenerCallback(unsigned int /*event*/, __kovqvMsg* message, void* closure) {
  MQvConsumer* consumer = static_cast<MQvConsumer*>(closure);
  const MEventDrain::Scope scope(consumer->drainOwner());
  consumer->processDataEvent(message);
}
#endif

// Runs when the library has finished with the timer that processDataEvent destroyed, so the
// consumer is told only then and not at the request.
extern "C" void setTimerOK_cleanup_qv(unsigned int /*event*/, void* closure) {
  static_cast<MConsumer*>(closure)->setTimerOK(1);
}
