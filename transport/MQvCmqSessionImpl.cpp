/*
 * Joins a distributed queue at construction and leaves it at destruction, through one transport
 * handle that the later calls pass to the bus library. Worker weight and tasks have no copy here:
 * the setters write them to the library and the getters ask it again, whereas the scheduler values
 * are kept in members. A refused setter raises M_ERR_QV, while a refused getter answers 0.
 */
#include "transport/MQvCmqSessionImpl.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "kovqvcm.h"

MQvCmqSessionImpl::MQvCmqSessionImpl(const MBasicString& sessionName, unsigned int transport, unsigned int queue,
                                     const MBasicString& queueName, unsigned int workerWeight,
                                     unsigned int workerTasks, unsigned short schedulerWeight,
                                     unsigned long schedulerHeartbeatMs, unsigned long schedulerActivationMs)
    : MQvSessionImpl(sessionName, transport, queue),
      m_cmTransport(0),
      m_queueName(queueName),
      m_schedulerHeartbeatMs(schedulerHeartbeatMs),
      m_schedulerActivationMs(schedulerActivationMs),
      m_schedulerWeight(schedulerWeight) {
  setDeliveryMode(3);
  // Both scheduler times go from milliseconds to the seconds the library takes, for example 2500
  // ms to 2.5.
  const kovqv_status status = kovqvcmTransport_CreateDistributedQueueEx(
      &m_cmTransport, transport, m_queueName.c_str(), workerWeight, workerTasks, schedulerWeight,
      static_cast<double>(schedulerHeartbeatMs) / 1000.0, static_cast<double>(schedulerActivationMs) / 1000.0);
  if (status != KOVQV_OK) {
    M_THROW(M_ERR_QV, busErrorDetail("Failed to create distributed queue transport: ", getName(), status));
  }
}

MQvCmqSessionImpl::~MQvCmqSessionImpl() {
  destroyCmTransport(m_cmTransport);
}

// The value is in seconds already and is passed on unconverted, unlike the constructor's times.
void MQvCmqSessionImpl::setCompleteTime(double seconds) {
  const kovqv_status status = kovqvcmTransport_SetCompleteTime(m_cmTransport, seconds);
  if (status != KOVQV_OK) M_THROW(M_ERR_QV, busErrorDetail("Failed to set Complete Time on :", getName(), status));
}

void MQvCmqSessionImpl::setListenerWeight(unsigned long weight) {
  const kovqv_status status = kovqvcmTransport_SetWorkerWeight(m_cmTransport, static_cast<unsigned int>(weight));
  if (status != KOVQV_OK) M_THROW(M_ERR_QV, busErrorDetail("Failed to set Listener Weight on :", getName(), status));
}

void MQvCmqSessionImpl::setListenerTasks(unsigned long tasks) {
  const kovqv_status status = kovqvcmTransport_SetWorkerTasks(m_cmTransport, static_cast<unsigned int>(tasks));
  if (status != KOVQV_OK) M_THROW(M_ERR_QV, busErrorDetail("Failed to set Listener Tasks on :", getName(), status));
}

unsigned int MQvCmqSessionImpl::getWorkerWeight() const {
  unsigned int weight = 0;
  // A caller cannot tell this 0 from a weight that the library really reports as 0.
  if (kovqvcmTransport_GetWorkerWeight(m_cmTransport, &weight) != KOVQV_OK) return 0;
  return weight;
}

unsigned int MQvCmqSessionImpl::getWorkerTasks() const {
  unsigned int tasks = 0;
  if (kovqvcmTransport_GetWorkerTasks(m_cmTransport, &tasks) != KOVQV_OK) return 0;
  return tasks;
}
