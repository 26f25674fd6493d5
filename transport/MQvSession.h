// A bus session: a transport on a service, network and daemon with its own event queue,
// registered as a component under its name. Its queue joins the application's queue
// group, so the event loop dispatches it, unless dispatcher threads serve the session.
// The session owns the transport and the queue; the implementation only uses them.
//
// Found by name through the component registry:
//   MQvSession::downCast(registry->getComponentByName(name))
#ifndef TRANSPORT_MQVSESSION_H
#define TRANSPORT_MQVSESSION_H

// Which release line these headers are for; refuses the other line's switch.
#include "KovUtil/zephrin_release.h"

#include "KovUtil/MCommProtocol.h"
#include "KovUtil/MMutex.h"

#include <atomic>
#include "transport/MSession.h"

class MQvSessionImpl;

class MQvSession : public MSession {
 public:
  static const char* const s_pcClassName;  // "MQvSession"

  // Registers the component (its errors pass through), opens the transport and the
  // queue, adds the queue to the application's queue group when there is one (M_ERR_QV
  // when that fails) and joins the application's list of bus sessions.
  MQvSession(MApp* app, const MBasicString& name, const MBasicString& service, const MBasicString& network,
             const MBasicString& daemon);
  // Leaves the list of bus sessions and destroys the transport (unless closeTransport
  // did) and the queue. Raises nothing: a failed bus call is written to standard error
  // and the rest still runs.
  ~MQvSession() override;

  // Destroys the transport now, which flushes what was sent over it to the daemon, and
  // raises M_ERR_QV with the bus library's detail when that final flush failed: what
  // was sent last may not have reached the daemon. For a caller that must not report
  // success then, as the destructor can only write the failure to standard error. The
  // transport is gone either way; later sends on the session fail. A second call does
  // nothing.
  void closeTransport();

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MSession::instanceOf(name); }
  // "qos:" and the protocol's name: "qos:M_QV" for a plain session.
  MBasicString getDescription() const override;

  unsigned int getKovqvTransport() const override;
  unsigned int getKovqvcmTransport() const override;
  unsigned int getKovqvQueue() const override;
  MBasicString getService() const override { return m_service; }
  MBasicString getNetwork() const override { return m_network; }
  MBasicString getDaemon() const override { return m_daemon; }
  MBasicString getCmLedgerName() const override;
  MBasicString getCmName() const override;
  unsigned long getCmTimeLimit() const override;
  unsigned int getWorkerWeight() const override;
  unsigned int getWorkerTasks() const override;
  unsigned short getSchedulerWeight() const override;
  unsigned long getSchedulerHeartbeat() const override;
  unsigned long getSchedulerActivation() const override;
  unsigned int getKovqvTxTransport() const override;
  MBasicString getTxName() const override;
  void setDefaultTxTimeLimit(unsigned long limit) override;
  unsigned long getDefaultTxTimeLimit() override;
  // Whole seconds, handed on as a real number without scaling.
  void setCompleteTime(unsigned long seconds) override;
  void setCompleteTime(double seconds) override;
  void setWorkerWeight(unsigned long weight) override;
  void setWorkerTasks(unsigned long tasks) override;
  void setAcceptTime(unsigned long time) override;
  void setListenerWeight(unsigned long weight) override;
  void setListenerTasks(unsigned long tasks) override;
  // A plain session becomes certified: a certified transport named cmName on its
  // transport (ledger file and relay agent optional, time limit in milliseconds). A
  // certified session keeps its first settings; a distributed-queue one refuses with
  // M_ERROR_UNSUPPORTED. A failure leaves the session plain.
  void enableCm(const MBasicString& cmName, const MBasicString& ledgerName, unsigned char requestOld,
                unsigned long defaultTimeLimitMs, const MBasicString& relayAgent, unsigned char syncLedger);
  // A plain session joins the distributed queue cmqName as worker and scheduler
  // candidate (intervals in milliseconds); a certified session refuses, a
  // distributed-queue one keeps its first settings.
  void enableCmq(const MBasicString& cmqName, unsigned int workerWeight, unsigned int workerTasks,
                 unsigned short schedulerWeight, unsigned long schedulerHeartbeatMs,
                 unsigned long schedulerActivationMs);
#ifdef ZEPHRIN_RELEASE_50
  // A plain session becomes transactional: a transaction transport named txName over
  // its transport (operation time-out in milliseconds, 0 for 60 seconds). A
  // transactional session keeps its first settings; a certified or distributed-queue
  // one refuses with M_ERROR_UNSUPPORTED. A failure leaves the session plain.
  void enableTx(const MBasicString& txName, unsigned int operationTimeoutMs);
#endif
  // 1 M_QV, 2 M_QVCM, 3 M_QVCMQ (4 M_QVTX in the 5.0 kit).
  virtual MCommProtocol getCommProtocol() const;
  // Nothing to do: the registry calls it on every bus session but the default one.
  virtual void terminate() {}
  bool isSynchronous() const { return true; }

  // The application's dispatcher bookkeeping counts the threads that serve the session.
  void increaseDispatcherCount();
  void decreaseDispatcherCount();
  int getDispatcherCount() const { return m_iDispatcherCount; }

  static MQvSession* downCast(MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName) ? static_cast<MQvSession*>(component)
                                                                        : nullptr;
  }
  static const MQvSession* downCast(const MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName)
               ? static_cast<const MQvSession*>(component)
               : nullptr;
  }
  static MQvSession* downCast(MSession* session) { return downCast(static_cast<MComponent*>(session)); }
  static const MQvSession* downCast(const MSession* session) {
    return downCast(static_cast<const MComponent*>(session));
  }

 private:
  void replaceImpl(MQvSessionImpl* impl);

  MQvSessionImpl* m_pImpl;  // the MSession base owns it
  MBasicString m_name;
  MBasicString m_service;
  MBasicString m_network;
  MBasicString m_daemon;
  unsigned int m_transport;
  unsigned int m_queue;
  std::atomic<int> m_iDispatcherCount;
  MMutex* m_pDispatcherCountLock;  // owned
};

#endif
