// The working half of a JMS session: the shared connection, the library sessions made on
// it, and the polling of the subscribers whose consumers are active.
//
// JMS messages are never delivered by library threads: a polling pass visits the
// subscribers round-robin, receives from at most one message per pass and dispatches
// it on the calling thread. Reply-inbox receivers (class id 10001) are cleaned up on the
// way: deleted once their reply was handled (by the thread that received it) or some
// time after they expired.
//
// Library consumers are counted, each under its subscriber's name: activation and every
// dispatch take a count on the one they use, so a listener that deletes (or deactivates
// and activates again) its own subscriber leaves the library consumer of the dispatch
// open until the dispatch has returned; the last count of each closes it.
//
// Locks, in this order: m_DispatchMutex is held for one polling pass (receiving, not
// dispatching); m_RefCountMutex guards m_ConsumerRefMap and is never held while a
// consumer processes a message.
#ifndef JMS_MJMSSESSIONIMPL_H
#define JMS_MJMSSESSIONIMPL_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "KovUtil/MMutex.h"
#include "jms/MJmsConnectionSpec.h"
#include "jms/MJms_LibMgr.h"
#include "transport/MSessionImpl.h"

class MApp;
class MJmsConnection;
class MSubscriber;

// The library consumers of one subscriber, each with the number of its current users
// (a listener that deactivates and activates its subscriber within a dispatch makes a
// new one while the dispatch still uses the old); and the library session of a consumer
// deleted while a dispatch used one of them, closed with the last count (closing it
// earlier would close the library consumer under the dispatch and put its message back).
struct ConsumerRefPair {
  std::vector<std::pair<__kovdlxMsgConsumer*, int>> consumers;
  __kovdlxSession* orphanedSession = nullptr;
};

class MJmsSessionImpl : public MSessionImpl {
 public:
  static const char* const s_pcClassName;  // "MJmsSessionImpl"

  // Fills the reconnect settings from the application properties "kovra.jmsreconnectcount"
  // and "kovra.jmsreconnectdelay" (a value that is no decimal number raises the bad-value
  // data error) and takes the shared connection, whose failures pass.
  MJmsSessionImpl(MApp* app, const MBasicString& name, const MJmsConnectionSpec& spec);
  // Releases the connection; library consumers still counted are not closed here.
  ~MJmsSessionImpl() override;

  // Polls until a message arrives and dispatches it; returns at once without subscribers.
  void nextEvent() override;
  // One pass with `limitMs` split over the subscribers (a positive wait never becomes
  // less than 1 ms); true when a message was dispatched. False at once without
  // subscribers.
  bool nextEvent(unsigned long limitMs) override;
  // One pass with a wait of `waitMs` for each receive: the event loop's share.
  bool processEvent(unsigned long waitMs);
  // Receives with 50 ms waits, round-robin, until a message arrives; false without
  // subscribers.
  bool processEvent();
  // Hands one received message to the subscriber's consumer, which takes it over.
  void dispatchJmsEvent(MSubscriber* subscriber, __kovdlxMsg* message);
  // A count on that library consumer of the subscriber; the last one closes it.
  void increaseJmsConsumerRefCount(__kovdlxMsgConsumer* consumer, const MBasicString& subscriberName);
  void decreaseJmsConsumerRefCount(__kovdlxMsgConsumer* consumer, const MBasicString& subscriberName);
  // The library consumers of the subscriber that counts keep open.
  std::vector<__kovdlxMsgConsumer*> countedJmsConsumers(const MBasicString& subscriberName) const;
  // Takes over the library session of a consumer that goes while its library consumer is
  // still counted; false (the caller closes it) when nothing counts it any more.
  bool adoptLibrarySession(const MBasicString& subscriberName, __kovdlxSession* session);
  // A new library session on the shared connection, not transacted; the caller closes
  // it. M_ERR_JMS naming the session on failure.
  __kovdlxSession* createSession(kovdlxAcknowledgeMode mode);

  MJmsConnection* getJmsConnection() const { return m_JmsConnection; }
  virtual std::uint8_t getJmsServerlookup() const { return m_ConnectionSpec.jndiLookup; }
  MJmsConnFactoryType getConnFactoryType() const { return m_ConnectionSpec.connFactoryType; }
  const MJmsConnectionSpec& getConnectionSpec() const { return m_ConnectionSpec; }
  MApp* getApp() const { return m_App; }

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MSessionImpl::instanceOf(name); }

  static MJmsSessionImpl* downCast(MSessionImpl* impl) {
    return impl != nullptr && impl->instanceOf(s_pcClassName) ? static_cast<MJmsSessionImpl*>(impl) : nullptr;
  }
  static const MJmsSessionImpl* downCast(const MSessionImpl* impl) {
    return impl != nullptr && impl->instanceOf(s_pcClassName) ? static_cast<const MJmsSessionImpl*>(impl) : nullptr;
  }

 private:
  MJmsSessionImpl(const MJmsSessionImpl&) = delete;
  MJmsSessionImpl& operator=(const MJmsSessionImpl&) = delete;

  // True when the subscriber of that name is a reply-inbox receiver, whose library
  // consumer is not counted.
  bool isUncounted(const MBasicString& subscriberName) const;
  // The reply-inbox rules of a pass for one visited subscriber: true when the pass must
  // not receive from it (it was deleted or has already delivered).
  bool skipReplyInbox(MSubscriber* subscriber);

  MJmsConnectionSpec m_ConnectionSpec;
  MJmsConnection* m_JmsConnection;  // one reference on the shared connection
  std::map<std::string, ConsumerRefPair> m_ConsumerRefMap;  // by subscriber name
  MMutex m_DispatchMutex;
  MMutex* m_RefCountMutex;  // owned
  MApp* m_App;
};

#endif
