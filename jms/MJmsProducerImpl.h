// The sending side of JMS: a library session and a message producer without a fixed
// destination, opened at construction, and the destination object named in every send.
// Each tree runs through the outbound transformation plug-ins, gets the JMS envelope on
// its own text message and goes out with the producer's delivery mode (the spec's number,
// unchanged), priority (4 until set) and the spec's current time-out as time-to-live.
//
// A synchronous request works on a library session, a reply destination (temporary, or
// the one the reply destination name names) and a consumer of its own, all released
// before the request returns, also when it fails; the first message on that destination
// is the reply.
//
// The queue and topic variants differ only in the library calls and texts that the
// Kind table holds, and in what the topic variant alone supports (durable unsubscribe).
//
// Locks: m_pMutex serialises the sending step, the change of destination and the
// unsubscribe; a synchronous request holds it only while sending, never while waiting.
// The setters of reply destination name, correlation id, priority and message-id mode
// take no lock.
#ifndef JMS_MJMSPRODUCERIMPL_H
#define JMS_MJMSPRODUCERIMPL_H

#include <cstdint>

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "KovUtil/MMutex.h"
#include "jms/MJmsConnectionSpec.h"
#include "jms/MJms_LibMgr.h"
#include "message/MMarshaller.h"

class MComponentRegistry;
class MJmsEndpointSpec;
class MJmsSession;
class MJmsSessionImpl;
class MTree;

class MJmsProducerImpl {
 public:
  // The library calls and texts of one variant.
  struct Kind {
    const char* lookupPrefix;  // "$queues:" or "$topics:"
    kovdlx_status (*createDestination)(__kovdlxDestination**, char const*);
    kovdlx_status (*destroyDestination)(__kovdlxDestination*);
    kovdlx_status (*createProducer)(__kovdlxSession*, __kovdlxMsgProducer**, __kovdlxDestination*);
    kovdlx_status (*sendTo)(__kovdlxMsgProducer*, __kovdlxDestination*, __kovdlxMsg*, int, int, long long);
    kovdlx_status (*createTemporary)(__kovdlxSession*, __kovdlxDestination**);
    kovdlx_status (*deleteTemporary)(__kovdlxSession*, __kovdlxDestination*);
    const char* createFailure;         // the destination object at start-up
    const char* producerFailure;       // the library producer at start-up
    const char* renameFailure;         // the destination object of setDestinationName
    const char* replyCreateFailure;    // a named reply destination
    // Releasing the parts of a synchronous request; the topic variant adds the session
    // name and the status text.
    const char* closeConsumerFailure;
    const char* deleteTemporaryFailure;
    const char* destroyDestinationFailure;
    const char* destroyReplyFailure;
    const char* closeSessionFailure;
    bool releaseDetailed;
  };

  virtual ~MJmsProducerImpl();

  void setReplyDestinationName(const MBasicString& name) { m_ReplyDestinationName = name; }
  MBasicString getReplyDestinationName() const { return m_ReplyDestinationName; }
  // Nothing is sent, and nothing raised, for a tree without a JMS message (a bus body)
  // or one that an outbound plug-in refuses.
  void send(const MTree& tree);
  // Sends `tree` with a reply-to of `replyName`; a non-empty reply destination name of
  // the producer wins over it.
  void sendWithReply(const MTree& tree, const MBasicString& replyName);
  // Sends the request and waits up to `timeoutMs` (0: without limit) for the first
  // message on the request's own reply destination, read into `reply`. False, with
  // `reply` unchanged, on a time-out or for a tree without a JMS message; false also
  // for a reply without envelope or one that an inbound plug-in refuses.
  bool sendWithSyncReply(const MTree& tree, MTree& reply, unsigned long timeoutMs);
  void commit();
  void rollback();
  // Replaces the destination object and renames the spec's destination; on failure the
  // producer has no destination (later sends fail) and the spec keeps its old name.
  void setDestinationName(const MBasicString& name);
  // The queue variant refuses (M_ERR_USAGE_UNSUPPORTED_OPERATION); the topic variant
  // removes the durable subscription of that name.
  virtual void unRegisterListener(const MBasicString& name) = 0;
  // Records the registry and plug-in list (null: the application-wide list) and takes
  // the performance activity named after the producer.
  void setTPluginParameters(MComponentRegistry* registry, MList<MBasicString>* plugins);
  void setActivityID(unsigned int id) { m_ActivityID = id; }
  // The next message sent carries the id, once.
  void setJmsCorrelationId(const MBasicString& id);
  // 1 leaves the message id out; any other value brings it back.
  void disableJmsMessageId(unsigned char disable);
  void setJmsPriority(int priority) { m_Priority = priority; }
  int getJmsPriority() const { return m_Priority; }
  bool isTopic() const { return m_ConnFactoryType == 2; }

 protected:
  // Opens the library session, the destination (through the directory when the session
  // asks for lookups) and the producer; what was opened is closed again on failure.
  MJmsProducerImpl(const Kind& kind, const MBasicString& name, MJmsSession* session, MJmsEndpointSpec* spec);

  // M_ERR_JMS: detail + session name + " : " + the status text.
  [[noreturn]] void raiseOnSession(const char* detail, kovdlx_status status) const;
  MMutex& mutex() { return *m_pMutex; }
  __kovdlxSession* librarySession() const { return m_JmsSession; }

 private:
  struct Request;

  MJmsProducerImpl(const MJmsProducerImpl&) = delete;
  MJmsProducerImpl& operator=(const MJmsProducerImpl&) = delete;

  void init();
  void release();
  // Runs the outbound plug-ins and writes the envelope; the tree's JMS message, or null
  // when there is none or a plug-in refused.
  __kovdlxMsg* setKovjmsMsg(const MTree& tree);
  // A reply arrived without the envelope's properties: says so on the application's
  // trace, with the reply's destination.
  void traceUnreadableReply(__kovdlxDestination* destination) const;
  // The sending step, under the mutex: reply-to, pending correlation id, send, sample.
  void send(__kovdlxMsg*& message);
  void setReplyDestination(const MBasicString& name, __kovdlxMsg*& message);
  void checkAndSetHeaderId(__kovdlxMsg* message);
  void recordPerformanceInfo(__kovdlxMsg* message);
  void initializeSubscriber(Request& request, const char* selector);
  // True when a message came; false on a time-out (and, for topics, "not found").
  bool receive(__kovdlxMsgConsumer* consumer, __kovdlxMsg*& message, unsigned long timeoutMs);
  // Releases what the request holds; the first failure as an exception, or none.
  void releaseRequest(Request& request, bool raise);

  const Kind& m_Kind;
  MMutex* m_pMutex;  // owned
  MBasicString m_Name;
  MJmsSession* m_Session;          // not owned
  MJmsSessionImpl* m_SessionImpl;  // not owned
  MJmsEndpointSpec* m_Spec;        // not owned: the endpoint's own
  MBasicString m_ReplyDestinationName;
  uint32_t m_DeliveryMode;
  MJmsConnFactoryType m_ConnFactoryType;
  __kovdlxSession* m_JmsSession;
  __kovdlxMsgProducer* m_JmsProducer;
  __kovdlxDestination* m_Destination;
  uint32_t m_DestinationType;  // of reply destinations: 1 queue, 2 topic
  MMarshaller m_Marshaller;
  MList<MBasicString>* m_pTransformPlugins;  // not owned
  MComponentRegistry* m_pRegistry;           // not owned
  uint32_t m_ActivityID;
  bool m_bCorrelationPending;
  MBasicString m_CorrelationId;
  uint8_t m_JndiLookup;
  int m_Priority;
};

class MJmsQueueProducerImpl : public MJmsProducerImpl {
 public:
  MJmsQueueProducerImpl(const MBasicString& name, MJmsSession* session, MJmsEndpointSpec* spec);
  void unRegisterListener(const MBasicString& name) override;
};

class MJmsTopicProducerImpl : public MJmsProducerImpl {
 public:
  MJmsTopicProducerImpl(const MBasicString& name, MJmsSession* session, MJmsEndpointSpec* spec);
  void unRegisterListener(const MBasicString& name) override;
};

// The variant for the session's connection-factory type: queue for 1, topic otherwise.
MJmsProducerImpl* MNewJmsProducerImpl(const MBasicString& name, MJmsSession* session, MJmsEndpointSpec* spec);

#endif
