/*
 * Wraps the base consumer's delivery of a request in a performance measurement and decides from
 * the server's operation listener whether the event outlives the delivery.
 */
#include "jms/MRpcServerJmsImpl.h"

#include "agent/MPerformanceMonitor.h"
#include "transport/MRpcServer.h"

MRpcServerJmsImpl::MRpcServerJmsImpl(MRpcServer* server, MSession* session, MEndpointSpec* spec)
    : MJmsConsumer(server, session, spec, 0), m_pServer(server) {}

MRpcServerJmsImpl::~MRpcServerJmsImpl() {}

bool MRpcServerJmsImpl::processDataEvent(__kovdlxMsg* message, unsigned char /*deleteEvent*/) {
  MPerformanceMonitor* monitor = getPerfMon();
  // The monitor is optional; without one, start stays 0 and is not read.
  const long start = monitor != nullptr ? monitor->start(getActivityID()) : 0;
  const unsigned char deleteAfter = m_pServer->getOperationListener() != nullptr ? 0 : 1;
  if (!MJmsConsumer::processDataEvent(message, deleteAfter)) return false;
  if (monitor != nullptr) monitor->stop(getActivityID(), start);
  return true;
}
