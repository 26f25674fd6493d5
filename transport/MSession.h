// The session component through which endpoints reach one transport. It owns one
// implementation and declares every operation any session offers: what only a bus
// session answers has defaults here (nothing for the getters, a usage error for the
// setters), so code holding an MSession can ask any session and a JMS session refuses
// in an orderly way.
#ifndef TRANSPORT_MSESSION_H
#define TRANSPORT_MSESSION_H

// Which release line these headers are for; refuses the other line's switch.
#include "KovUtil/zephrin_release.h"

#include "app/MComponent.h"

class MSessionImpl;

class MSession : public MComponent {
 public:
  static const char* const s_pcClassName;  // "MSession"

  ~MSession() override;
  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MComponent::instanceOf(name); }
  // "qos:" and the delivery mode's text; a mode other than 1 to 3 raises
  // M_ERR_DATA_BAD_VALUE ("YXSDKC-0125").
  MBasicString getDescription() const override;
  MBasicString getSessionName() const override;

  virtual bool nextEvent(unsigned long limitMs);
  virtual void nextEvent();
  virtual int getDeliveryMode() const;
  virtual unsigned int getKovqvTransport() const { return 0; }
  virtual unsigned int getKovqvcmTransport() const { return 0; }
  virtual unsigned int getKovqvQueue() const { return 0; }
  virtual MBasicString getService() const { return MBasicString(); }
  virtual MBasicString getNetwork() const { return MBasicString(); }
  virtual MBasicString getDaemon() const { return MBasicString(); }
  virtual MBasicString getCmLedgerName() const { return MBasicString(); }
  virtual MBasicString getCmName() const { return MBasicString(); }
  virtual unsigned long getCmTimeLimit() const { return 0; }
  virtual unsigned int getWorkerWeight() const { return 0; }
  virtual unsigned int getWorkerTasks() const { return 0; }
  virtual unsigned short getSchedulerWeight() const { return 0; }
  virtual unsigned long getSchedulerHeartbeat() const { return 0; }
  virtual unsigned long getSchedulerActivation() const { return 0; }
  virtual unsigned int getKovqvTxTransport() const { return 0; }
  virtual MBasicString getTxName() const { return MBasicString(); }
  // The setters below, and getDefaultTxTimeLimit, raise M_ERR_USAGE_QVTX_NOT_ENABLED
  // ("YXSDKC-0094") or M_ERR_USAGE_QVCMQ_NOT_ENABLED ("YXSDKC-0093") with the session
  // name unless the session supports them.
  virtual void setDefaultTxTimeLimit(unsigned long limit);
  virtual unsigned long getDefaultTxTimeLimit();
  virtual void setCompleteTime(unsigned long seconds);
  virtual void setCompleteTime(double seconds);
  virtual void setWorkerWeight(unsigned long weight);
  virtual void setWorkerTasks(unsigned long tasks);
  virtual void setAcceptTime(unsigned long time);
  // Not a copy: the session keeps the implementation.
  virtual MSessionImpl* getSessionImpl() const { return m_pSessionImpl; }
  virtual void setListenerWeight(unsigned long weight);
  virtual void setListenerTasks(unsigned long tasks);

  // Refused here with M_ERROR_UNSUPPORTED ("YXSDKC-0030"); not virtual, so a bus
  // session used as an MSession refuses too.
  void enableCm(const MBasicString& cmName, const MBasicString& ledgerName, unsigned char requestOld,
                unsigned long defaultTimeLimitMs, const MBasicString& relayAgent, unsigned char syncLedger);
  void enableCmq(const MBasicString& cmqName, unsigned int workerWeight, unsigned int workerTasks,
                 unsigned short schedulerWeight, unsigned long schedulerHeartbeatMs,
                 unsigned long schedulerActivationMs);
#ifdef ZEPHRIN_RELEASE_50
  // Refused here with M_ERROR_UNSUPPORTED; not virtual either.
  void enableTx(const MBasicString& txName, unsigned int operationTimeoutMs);
#endif

  static MSession* downCast(MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName) ? static_cast<MSession*>(component)
                                                                        : nullptr;
  }
  static const MSession* downCast(const MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName)
               ? static_cast<const MSession*>(component)
               : nullptr;
  }

 protected:
  // Register the component; the derived session sets the implementation.
  MSession(MApp* app, const MBasicString& name);
  MSession(MComponentRegistry* registry, const MBasicString& name);
  // The caller deletes the implementation it replaces.
  void setSessionImpl(MSessionImpl* impl) { m_pSessionImpl = impl; }

 private:
  MSessionImpl* m_pSessionImpl;  // owned
};

#endif
