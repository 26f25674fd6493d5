// The transport-neutral half of every sending side: its marshaller, counts, flags and the
// certified time limit. What only one transport supports is refused or ignored here and
// overridden by the binding that has it.
#ifndef TRANSPORT_MPRODUCER_H
#define TRANSPORT_MPRODUCER_H

// Which release line these headers are for; refuses the other line's switch.
#include "KovUtil/zephrin_release.h"

#include <atomic>

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "KovUtil/MMutex.h"
#include "message/MMarshaller.h"

class MComponentRegistry;
class MData;
class MEndpointSpec;
class MQvSession;
class MSession;
class MTree;
#ifdef ZEPHRIN_RELEASE_50
class MTxControlId;
#endif

class MProducer {
 public:
  // `guidFlag` 1: the marshaller stamps a new GUID on every message it packs.
  MProducer(MComponentRegistry* registry, const MBasicString& name, MSession* session, MEndpointSpec* spec,
            unsigned char guidFlag);
  virtual ~MProducer();

  // Into the endpoint specification shared with the owning endpoint.
  virtual void setDestinationName(const MBasicString& name);
  virtual void setReplyDestinationName(const MBasicString& name) = 0;
  virtual MBasicString getReplyDestinationName() const = 0;
  virtual void send(const MTree& tree) = 0;
  // The sequence is 0 before the send, whatever the send does.
  virtual void send(const MTree& tree, unsigned long long& sequence);
  // The value written into a new tree of the format, then sent as send(tree, sequence)
  // does; a value no data form writes raises "Unable to serialize the MData passed in.".
  virtual void sendData(const MData& data, MMessageFormat format, unsigned long long& sequence);
  virtual void validateMessage(unsigned char validating) { m_ucValidating = validating; }
  // These six raise M_ERR_USAGE_UNSUPPORTED_TRANSPORT_PROTOCOL unless a binding that
  // supports them overrides them.
  virtual void sendWithReply(const MTree& tree, const MBasicString& replySubject);
  virtual bool sendWithSyncReply(const MTree& tree, MTree& reply, unsigned long timeoutMs);
  virtual void commit();
  virtual void rollback();
  virtual void setJmsCorrelationId(const MBasicString& /*id*/) {}
  virtual void disableJmsMessageId(unsigned char /*disable*/) {}
  virtual void setJmsPriority(int /*priority*/) {}
  virtual void preRegisterListener(const MBasicString& name);
  virtual void unRegisterListener(const MBasicString& name);
  virtual MQvSession* getMQvSession() const { return nullptr; }
  virtual void setCmMsgTimeout(unsigned int timeoutMs) { m_dCmTimeLimit = timeoutMs / 1000.0; }
  // Whole milliseconds, rounded, so a value set reads back unchanged.
  virtual long long getCmMsgTimeout();
#ifdef ZEPHRIN_RELEASE_50
  // Within the transaction `id` names (none: the transaction layer's own control). Both
  // raise M_ERR_USAGE_UNSUPPORTED_TRANSPORT_PROTOCOL unless the binding is transactional.
  virtual void send(const MTree& tree, MTxControlId* id);
  virtual void sendWithReply(const MTree& tree, const MBasicString& replySubject, MTxControlId* id);
  // The time limit every later message of a transactional producer carries; 0: none.
  void setTxTimeLimit(unsigned long limitMs) { m_dTxTimeLimit = static_cast<double>(limitMs) / 1000.0; }
  double getTxTimeLimit() const { return m_dTxTimeLimit; }
#endif
  virtual void setTransformPlugin(MList<MBasicString>* plugins) { m_pTransformPlugins = plugins; }

  MBasicString getDestinationName() const;
  int getDeliveryMode() const;
  MBasicString getSessionName() const;
  MSession* getSession() const { return m_pSession; }
  int getNumMessagesPublished() const { return m_iPublished.load(); }
  // Counts in the registry's total too.
  void incrementMessagesSentCount();
  bool isValidating() const { return m_ucValidating != 0; }
  bool isAssignGUID() const { return m_ucAssignGuid != 0; }
  void assignGUID(unsigned char assign) { m_ucAssignGuid = assign; }

 protected:
  MMarshaller& getMarshaller() { return m_marshaller; }
  MEndpointSpec* getEndpointSpec() const { return m_pEndpointSpec; }
  MComponentRegistry* getComponentRegistry() const { return m_pRegistry; }
  double getCmTimeLimit() const { return m_dCmTimeLimit; }
  const MBasicString& getName() const { return m_name; }
  MList<MBasicString>* getTransformPlugin() const { return m_pTransformPlugins; }

 private:
  MProducer(const MProducer&) = delete;
  MProducer& operator=(const MProducer&) = delete;

  std::atomic<int> m_iPublished;
  MEndpointSpec* m_pEndpointSpec;  // not owned
  unsigned char m_ucAssignGuid;
  MMarshaller m_marshaller;
  unsigned char m_ucValidating;
  MSession* m_pSession;               // not owned
  MComponentRegistry* m_pRegistry;    // not owned
  double m_dCmTimeLimit;              // seconds
#ifdef ZEPHRIN_RELEASE_50
  double m_dTxTimeLimit = 0.0;  // seconds
#endif
  MBasicString m_name;
  MList<MBasicString>* m_pTransformPlugins;  // not owned
};

#endif
