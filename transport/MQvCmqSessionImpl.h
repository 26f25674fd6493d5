// The implementation behind a distributed-queue bus session: membership of a named
// distributed queue on the session's transport, as a worker and a scheduler candidate.
// The worker settings live in the bus library and are read back from it; the scheduler
// settings are fixed at creation. It owns only the distributed-queue transport.
#ifndef TRANSPORT_MQVCMQSESSIONIMPL_H
#define TRANSPORT_MQVCMQSESSIONIMPL_H

#include "transport/MQvSessionImpl.h"

class MQvCmqSessionImpl : public MQvSessionImpl {
 public:
  // Heartbeat and activation in milliseconds. M_ERR_QV when the bus library refuses.
  MQvCmqSessionImpl(const MBasicString& sessionName, unsigned int transport, unsigned int queue,
                    const MBasicString& queueName, unsigned int workerWeight, unsigned int workerTasks,
                    unsigned short schedulerWeight, unsigned long schedulerHeartbeatMs,
                    unsigned long schedulerActivationMs);
  // Raises nothing: a failure to leave the queue goes to standard error.
  ~MQvCmqSessionImpl() override;

  unsigned int getKovqvcmTransport() const override { return m_cmTransport; }
  MBasicString getCmName() const override { return m_queueName; }
  // Seconds; a task unfinished for that long goes to another worker.
  void setCompleteTime(double seconds) override;
  void setListenerWeight(unsigned long weight) override;
  void setListenerTasks(unsigned long tasks) override;
  // What the bus library reports; 0 when it cannot answer.
  unsigned int getWorkerWeight() const override;
  unsigned int getWorkerTasks() const override;
  unsigned short getSchedulerWeight() const override { return m_schedulerWeight; }
  unsigned long getSchedulerHeartbeat() const override { return m_schedulerHeartbeatMs; }
  unsigned long getSchedulerActivation() const override { return m_schedulerActivationMs; }

 private:
  unsigned int m_cmTransport;
  MBasicString m_queueName;
  unsigned long m_schedulerHeartbeatMs;
  unsigned long m_schedulerActivationMs;
  unsigned short m_schedulerWeight;
};

#endif
