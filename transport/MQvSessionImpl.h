// The implementation behind a plain (reliable) bus session, and the base of the
// certified and distributed-queue ones. The creating constructor opens the session's
// transport and event queue; the handles belong to the MQvSession facade, which
// destroys them, so that a replacement implementation can take them over.
#ifndef TRANSPORT_MQVSESSIONIMPL_H
#define TRANSPORT_MQVSESSIONIMPL_H

#include "transport/MSessionImpl.h"

class MApp;
class MQvSslConnectionSpec;

// Hands the login's credentials to the secure-daemon library in the form its type names
// (1 user name and password, 2 certificate with key as text, 3 the same as bytes; any
// other type: nothing, and the library is not opened). A refusal raises M_ERR_QV naming
// sessionName; the loader's own errors pass through. Nothing is kept or logged.
void initializeSSL(const MQvSslConnectionSpec* login, const MBasicString& sessionName);

class MQvSessionImpl : public MSessionImpl {
 public:
  static const char* const s_pcClassName;  // "MQvSessionImpl"

  // Logs in first when the application's secure-daemon login names this daemon.
  // Creates the transport on service, network and daemon, the queue, and labels the
  // transport "<app name>.<instance id>.<session name>". A failure raises M_ERR_QV with
  // the bus library's status text and leaves nothing behind.
  MQvSessionImpl(MApp* app, const MBasicString& sessionName, const MBasicString& service,
                 const MBasicString& network, const MBasicString& daemon);
  // Over existing handles; no bus call.
  MQvSessionImpl(const MBasicString& sessionName, unsigned int transport, unsigned int queue);
  ~MQvSessionImpl() override;

  // Waits without a limit for one event of the queue; M_ERR_QV on a failed dispatch.
  void nextEvent() override;
  // First drops one finished reply subscriber, then dispatches the queue for up to
  // limitMs; false when the time passed without an event.
  bool nextEvent(unsigned long limitMs) override;
  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MSessionImpl::instanceOf(name); }

  virtual int getCommProtocol() const { return getDeliveryMode(); }
  virtual unsigned int getKovqvTransport() const { return m_transport; }
  virtual unsigned int getKovqvQueue() const { return m_queue; }
  virtual unsigned int getKovqvcmTransport() const { return 0; }
  virtual MBasicString getCmLedgerName() const { return MBasicString(); }
  virtual MBasicString getCmName() const { return MBasicString(); }
  virtual unsigned long getCmTimeLimit() const { return 0; }
  // The four setters and both transaction operations raise M_ERR_USAGE_QVCMQ_NOT_ENABLED
  // or M_ERR_USAGE_QVTX_NOT_ENABLED with the session name.
  virtual void setAcceptTime(unsigned long time);
  virtual void setCompleteTime(double seconds);
  virtual void setListenerWeight(unsigned long weight);
  virtual void setListenerTasks(unsigned long tasks);
  virtual unsigned int getWorkerWeight() const { return 0; }
  virtual unsigned int getWorkerTasks() const { return 0; }
  virtual unsigned short getSchedulerWeight() const { return 0; }
  virtual unsigned long getSchedulerHeartbeat() const { return 0; }
  virtual unsigned long getSchedulerActivation() const { return 0; }
  virtual unsigned int getKovqvTxTransport() const { return 0; }
  virtual MBasicString getTxName() const { return MBasicString(); }
  virtual void setDefaultTxTimeLimit(unsigned int limit);
  virtual unsigned long getDefaultTxTimeLimit();
  virtual MBasicString getName() const { return MBasicString("MQvSession"); }
  // Examines the next reply subscriber of the list, round-robin, one per call, under
  // the list's lock.
  virtual void cleanNoUseConsumer();

  static MQvSessionImpl* downCast(MSessionImpl* impl) {
    return impl != nullptr && impl->instanceOf(s_pcClassName) ? static_cast<MQvSessionImpl*>(impl) : nullptr;
  }
  static const MQvSessionImpl* downCast(const MSessionImpl* impl) {
    return impl != nullptr && impl->instanceOf(s_pcClassName) ? static_cast<const MQvSessionImpl*>(impl) : nullptr;
  }

 protected:
  friend void initializeSSL(const MQvSslConnectionSpec* login, const MBasicString& sessionName);
  // The detail of a bus failure: what failed, "session ", whom, " : " and the status text,
  // then " : " and the bus layer's detail (the daemon and why) when the call left one.
  static MBasicString busErrorDetail(const char* what, const MBasicString& who, int status);
  // Destroys a certified or distributed-queue transport unless it is 0, and sets it to
  // 0. Raises nothing (destructors call it): a failure goes to standard error.
  void destroyCmTransport(unsigned int& cmTransport) const;

 private:
  [[noreturn]] void raiseDispatchError(int status) const;

  unsigned int m_transport;
  unsigned int m_queue;
};

#endif
