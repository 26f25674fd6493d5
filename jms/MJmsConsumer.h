// The JMS side of a subscriber: its own library session (acknowledge mode 23), the
// destination (a named queue or topic, one found in the directory, or a temporary one
// serving as an inbox) and, while active, the library consumer: a queue receiver, a
// topic subscriber, or a durable topic subscriber for delivery modes 2 and 22, each with
// the specification's message selector.
//
// The consumer does not listen: activation puts its subscriber into the JMS session's
// list and the session's polling pass calls receive and processDataEvent on the polling
// thread. A listen time-out is watched by a bus timer on the default queue.
//
// A failed receive raises nothing: one "RECEIVE_FAILED" advisory per run of failures in
// the process, then a pause of the wait (at least 10 ms).
//
// Locks: the flags of the reply inbox sit under the MConsumer flag lock, the timer handle
// under its counter lock; receive and processDataEvent take no lock of their own.
#ifndef JMS_MJMSCONSUMER_H
#define JMS_MJMSCONSUMER_H

#include <atomic>
#include <memory>
#include <mutex>

#include "jms/MJmsConnectionSpec.h"
#include "jms/MJms_LibMgr.h"
#include "message/MMarshaller.h"
#include "transport/MConsumer.h"

class MJmsSessionImpl;

// Whether a consumer still exists, and the auto-confirm choice it had when it went:
// shared with the data events it made, which may outlive it (a listener that deletes its
// own subscriber, a kept clone). `dispatch` is held while one of its messages is handed
// to the subscriber's listeners: threads polling one session take turns per subscriber,
// since an event source notifies one thread at a time. It outlives a consumer deleted
// by its own listener, and its holder may poll again from within a listener.
struct MJmsConsumerLife {
  std::atomic<bool> alive{true};
  std::atomic<bool> autoConfirm{true};
  std::recursive_mutex dispatch;
};

// Set after a failed receive was reported; cleared by any receive that does not fail
// and by the construction of any JMS consumer.
extern std::atomic<bool> g_bMAppAdvisorySent;

class MJmsConsumer : public MConsumer {
 public:
  static const char* const s_pcClassName;  // "MJmsConsumer"
  static const unsigned int CLASS_ID = 139;
  // The reply-inbox receiver of asynchronous requests: not counted by the session,
  // cleaned up by its polling pass.
  static const unsigned int REPLY_INBOX_CLASS_ID = 10001;

  // Opens the library session and the destination; M_ERR_JMS with the library's status
  // text on failure (what was made before stays until destruction).
  MJmsConsumer(MSubscriber* subscriber, MSession* session, MEndpointSpec* spec, unsigned char autoConfirm);
  // Ends polling and the timer, deletes a temporary destination, closes the library
  // session.
  ~MJmsConsumer() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MConsumer::instanceOf(name); }
  // M_ERR_JMS when the library consumer cannot be made, M_ERR_QV when the timer cannot.
  void activate() override;
  // Also removes a durable subscription.
  void deactivate() override;
  // Keeps the library consumer (and a durable subscription) for the next activate.
  void suspend() override;
  void noAutoConfirm() override;
  // Turns one message into an event for the subscriber's listeners and takes the
  // message over; with `deleteEvent` 1 the data event is deleted after the listeners
  // ran. False when nothing was delivered as data.
  virtual bool processDataEvent(__kovdlxMsg* message, unsigned char deleteEvent);

  // Out of the session's polling, timer gone, the library consumer's count dropped
  // (unless suspended).
  int destroy();
  // Null when no library consumer is open or nothing came within `waitMs` (0: no wait).
  __kovdlxMsg* receive(unsigned long waitMs);
  // Waits without limit; M_ERR_JMS on failure.
  __kovdlxMsg* receive();

  __kovdlxMsgConsumer* getJmsConsumer() const { return m_JmsConsumer; }
  unsigned int getActivityID() const { return m_ActivityID; }
  void setActivityID(unsigned int id) { m_ActivityID = id; }
  unsigned char getDispatched() const;
  void setDispatched(unsigned char value);
  unsigned char getMsgReceived() const;
  void setMsgReceived(unsigned char value);
  unsigned long getThreadId() const;
  void setThreadId(unsigned long id);
  MJmsSessionImpl* getSessionImpl() const { return m_SessionImpl; }
  std::shared_ptr<MJmsConsumerLife> getLife() const { return m_pLife; }

  static MJmsConsumer* downCast(MConsumer* consumer) {
    return consumer != nullptr && consumer->instanceOf(s_pcClassName) ? static_cast<MJmsConsumer*>(consumer) : nullptr;
  }
  static const MJmsConsumer* downCast(const MConsumer* consumer) {
    return consumer != nullptr && consumer->instanceOf(s_pcClassName) ? static_cast<const MJmsConsumer*>(consumer)
                                                                      : nullptr;
  }

 protected:
  void init(MEndpointSpec* spec, unsigned char autoConfirm);
  void createInbox(MEndpointSpec* spec);
  // Pauses `ms` (at least 10) after a failed receive.
  void sleep(unsigned long ms);
  // The end of every processed message; the reply inbox counts its reply here.
  virtual void cleanup() {}
  void recordPerformanceInfo(__kovdlxMsg* message);

 private:
  MJmsConsumer(const MJmsConsumer&) = delete;
  MJmsConsumer& operator=(const MJmsConsumer&) = delete;

  [[noreturn]] void raiseSetUp(kovdlx_status status) const;
  MBasicString subscriberName() const;
  // The name of a durable subscription: the specification's durable name, else the
  // subscriber's name.
  MBasicString durableName() const;
  void reportReceiveFailure(kovdlx_status status);
  void deleteDestination();

  MMarshaller m_Marshaller;
  int m_DeliveryMode;
  MJmsConnFactoryType m_ConnFactoryType;
  __kovdlxDestination* m_Queue;
  __kovdlxDestination* m_Topic;
  __kovdlxSession* m_JmsSession;
  __kovdlxMsgConsumer* m_JmsConsumer;
  unsigned char m_TemporaryDestination;
  unsigned int m_ActivityID;
  unsigned char m_Dispatched;
  unsigned char m_MsgReceived;
  unsigned long m_ThreadId;
  MJmsSessionImpl* m_SessionImpl;
  unsigned char m_JndiLookup;
  __kovdlxDestination* m_LookedUpDestination;
  // Whether this consumer holds the session's activation count on its library consumer:
  // taken by activate, dropped once by destroy, so that a deactivation followed by the
  // destructor does not drop a count that a running dispatch holds.
  bool m_bCounted;
  std::shared_ptr<MJmsConsumerLife> m_pLife;
};

extern "C" void setTimerOK_cleanup_jms(kovqvEvent event, void* closure);

#endif
