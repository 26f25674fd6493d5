/*
 * Runs a bus session as a fixed outer object around an implementation that can be exchanged. The
 * constructor lets a plain implementation open the transport and queue, keeps its own copies of
 * both handles, and then ties the session to the application. Getters and setters forward to the
 * current implementation, so their answers change once enableCm, enableCmq or, in the 5.0 build,
 * enableTx has put another one in place over the same handles. Such a conversion starts only from
 * a plain session. The destructor leaves the application's list first and then destroys whichever
 * handles are still nonzero.
 */
#include "transport/MQvSession.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MUtilities.h"
#include "app/MApp.h"
#include "app/MAppImpl.h"
#include "kovqvEvents.h"
#include "message/MMessageRaise.h"
#include "transport/MQvCmSessionImpl.h"
#include "transport/MQvCmqSessionImpl.h"
#include "transport/MQvSessionImpl.h"
#ifdef ZEPHRIN_RELEASE_50
#include "tx/MQvTxSessionImpl.h"
#endif

#include <cstdio>

// instanceOf compares this pointer and not the characters, so a caller has to pass s_pcClassName
// itself, as downCast does. An equal literal elsewhere need not have the same address.
const char* const MQvSession::s_pcClassName = "MQvSession";

namespace {
// Folds a missing application and a missing body into one null, so the constructor and destructor
// each need a single check.
MAppImpl* bodyOf(MApp* app) { return app != nullptr ? app->getAppImpl() : nullptr; }
}  // namespace

MQvSession::MQvSession(MApp* app, const MBasicString& name, const MBasicString& service,
                       const MBasicString& network, const MBasicString& daemon)
    : MSession(app, name),
      m_pImpl(nullptr),
      m_name(name),
      m_service(service),
      m_network(network),
      m_daemon(daemon),
      m_transport(0),
      m_queue(0),
      m_iDispatcherCount(0),
      m_pDispatcherCountLock(nullptr) {
  setClassID(19);
  // When this constructor throws, the session has no handle to release: the implementation
  // destroys a transport it opened before its queue failed.
  m_pImpl = new MQvSessionImpl(app, name, service, network, daemon);
  setSessionImpl(m_pImpl);
  // These copies let the handles outlive the implementation: the conversions pass them to its
  // successor, and the destructor destroys them after m_pImpl has been dropped.
  m_transport = m_pImpl->getKovqvTransport();
  m_queue = m_pImpl->getKovqvQueue();
  m_pDispatcherCountLock = new MMutex();
  MAppImpl* body = bodyOf(app);
  // Group 0 stands for no group; the queue is then left out of group dispatching and construction
  // goes on normally.
  const unsigned int group = body != nullptr ? body->getKovqvQueueGroup() : 0;
  if (group != 0) {
    const kovqv_status status = kovqvQueueGroup_Add(group, m_queue);
    // A constructor that throws does not get its own destructor run, so the handles and the lock
    // have to be released here by hand. The status of the failed add is kept for the raise, and
    // the results of the two destroy calls are not looked at.
    if (status != KOVQV_OK) {
      // The session does not come into being: what it opened goes with it.
      kovqvTransport_Destroy(m_transport);
      kovqvQueue_DestroyEx(m_queue, nullptr, nullptr);
      m_transport = m_queue = 0;
      delete m_pDispatcherCountLock;
      m_pDispatcherCountLock = nullptr;
      M_THROW_QV(status);
    }
  }
  // Joining the list comes last, after the steps that can throw. An earlier entry would be left
  // pointing at a dead session, because removeQvSession is called only from the destructor.
  if (body != nullptr) body->addQvSession(this);
}

MQvSession::~MQvSession() {
  MAppImpl* body = bodyOf(getApp());
  // Leaving the list comes before any teardown, so the application's list no longer holds the
  // session while its handles go away.
  if (body != nullptr) body->removeQvSession(this);
  // Only the pointer is dropped here; the object belongs to the base class, whose destructor runs
  // after this body.
  m_pImpl = nullptr;
  delete m_pDispatcherCountLock;
  m_pDispatcherCountLock = nullptr;
  // The handle is 0 when closeTransport has already run, which prevents a second destroy.
  if (m_transport != 0) {
    const kovqv_status status = kovqvTransport_Destroy(m_transport);
    if (status != KOVQV_OK) {
      // Failures are printed because an exception leaving a destructor would end the process.
      // Execution then continues, so the queue is destroyed even if the transport could not be.
      std::fprintf(stderr, "QV Error: Failed to destroy QV transport: session %s : %s\n", m_name.c_str(),
                   kovqvStatus_GetText(status));
    }
    m_transport = 0;
  }
  if (m_queue != 0) {
    const kovqv_status status = kovqvQueue_DestroyEx(m_queue, nullptr, nullptr);
    if (status != KOVQV_OK) {
      std::fprintf(stderr, "QV Error: Failed to destroy queue transport: session %s : %s\n", m_name.c_str(),
                   kovqvStatus_GetText(status));
    }
    m_queue = 0;
  }
}

void MQvSession::closeTransport() {
  if (m_transport == 0) return;
  const kovqv_status status = kovqvTransport_Destroy(m_transport);
  // Cleared before the status is examined, so that a raise below still leaves 0 behind and neither
  // a second call nor the destructor destroys the handle again.
  m_transport = 0;
  if (status == KOVQV_OK) return;
  MRaiseQvStatus(status, MBasicString("Failed to close QV transport: session ") + m_name + " : ", __FILE__, __LINE__,
                 MRaiseJoin::Blank, MQvLayerDetail::With);
}

MBasicString MQvSession::getDescription() const {
  return MBasicString("qos:") + MUtilities::MCommProtocolToString(getCommProtocol());
}

// The lock serialises the two writers, while getDispatcherCount reads without it and relies on the
// counter being atomic. Each increase needs one matching decrease, as nothing here stops the count
// at zero.
void MQvSession::increaseDispatcherCount() {
  MScopedWriteLockGuard guard(*m_pDispatcherCountLock);
  ++m_iDispatcherCount;
}

void MQvSession::decreaseDispatcherCount() {
  MScopedWriteLockGuard guard(*m_pDispatcherCountLock);
  --m_iDispatcherCount;
}

unsigned int MQvSession::getKovqvTransport() const { return m_pImpl->getKovqvTransport(); }

// This getter and those below for certified, distributed-queue and transaction settings get 0 or
// an empty string from a plain implementation. Only the default transaction time limit differs:
// reading it on a plain session raises.
unsigned int MQvSession::getKovqvcmTransport() const { return m_pImpl->getKovqvcmTransport(); }

unsigned int MQvSession::getKovqvQueue() const { return m_pImpl->getKovqvQueue(); }

MBasicString MQvSession::getCmLedgerName() const { return m_pImpl->getCmLedgerName(); }

MBasicString MQvSession::getCmName() const { return m_pImpl->getCmName(); }

unsigned long MQvSession::getCmTimeLimit() const { return m_pImpl->getCmTimeLimit(); }

unsigned int MQvSession::getWorkerWeight() const { return m_pImpl->getWorkerWeight(); }

unsigned int MQvSession::getWorkerTasks() const { return m_pImpl->getWorkerTasks(); }

unsigned short MQvSession::getSchedulerWeight() const { return m_pImpl->getSchedulerWeight(); }

unsigned long MQvSession::getSchedulerHeartbeat() const { return m_pImpl->getSchedulerHeartbeat(); }

unsigned long MQvSession::getSchedulerActivation() const { return m_pImpl->getSchedulerActivation(); }

unsigned int MQvSession::getKovqvTxTransport() const { return m_pImpl->getKovqvTxTransport(); }

MBasicString MQvSession::getTxName() const { return m_pImpl->getTxName(); }

unsigned long MQvSession::getDefaultTxTimeLimit() { return m_pImpl->getDefaultTxTimeLimit(); }

// Both overloads end in the implementation's one real-number setter, so 5 arrives as 5.0. On a
// plain session that setter raises M_ERR_USAGE_QVCMQ_NOT_ENABLED.
void MQvSession::setCompleteTime(unsigned long seconds) { m_pImpl->setCompleteTime(static_cast<double>(seconds)); }

void MQvSession::setCompleteTime(double seconds) { m_pImpl->setCompleteTime(seconds); }

// Worker and listener are two names for one setting here: setWorkerWeight(3) and
// setListenerWeight(3) make the same call on the implementation, and the last one made counts. The
// same holds for the tasks pair.
void MQvSession::setWorkerWeight(unsigned long weight) { m_pImpl->setListenerWeight(weight); }

void MQvSession::setWorkerTasks(unsigned long tasks) { m_pImpl->setListenerTasks(tasks); }

void MQvSession::setAcceptTime(unsigned long time) { m_pImpl->setAcceptTime(time); }

void MQvSession::setListenerWeight(unsigned long weight) { m_pImpl->setListenerWeight(weight); }

void MQvSession::setListenerTasks(unsigned long tasks) { m_pImpl->setListenerTasks(tasks); }

// The protocol is not stored in the session but asked of the implementation, so replaceImpl alone
// changes what the conversion switches and getDescription see. The number an implementation
// returns must therefore match an MCommProtocol value.
MCommProtocol MQvSession::getCommProtocol() const { return static_cast<MCommProtocol>(m_pImpl->getCommProtocol()); }

void MQvSession::setDefaultTxTimeLimit(unsigned long limit) {
  m_pImpl->setDefaultTxTimeLimit(static_cast<unsigned int>(limit));
}

// Both this class and the base point to the new object before the old one is deleted, so neither
// is left with a dangling pointer. The old object's subscriber list is deleted with it.
void MQvSession::replaceImpl(MQvSessionImpl* impl) {
  MQvSessionImpl* const previous = m_pImpl;
  m_pImpl = impl;
  setSessionImpl(impl);
  delete previous;  // the plain implementation only refers to the transport and queue
}

void MQvSession::enableCm(const MBasicString& cmName, const MBasicString& ledgerName, unsigned char requestOld,
                          unsigned long defaultTimeLimitMs, const MBasicString& relayAgent,
                          unsigned char syncLedger) {
  switch (getCommProtocol()) {
    case M_QV:
      // The new implementation is fully built before replaceImpl is entered. If its constructor
      // throws, the plain one is still in place and the session works as before.
      replaceImpl(MHeapNew<MQvCmSessionImpl>(m_name, m_transport, m_queue, cmName, ledgerName, requestOld,
                                       defaultTimeLimitMs, relayAgent, syncLedger));
      return;
    case M_QVCMQ:
      M_THROW(M_ERROR_UNSUPPORTED, " MQvSession is already M_QVCMQ, cannot convert to M_QVCM");
#ifdef ZEPHRIN_RELEASE_50
    case M_QVTX:
      M_THROW(M_ERROR_UNSUPPORTED, " MQvSession is already M_QVTX, cannot promote to M_QVCM");
#endif
    // An already certified session arrives here, and the new arguments are ignored without an
    // error.
    default:
      return;
  }
}

void MQvSession::enableCmq(const MBasicString& cmqName, unsigned int workerWeight, unsigned int workerTasks,
                           unsigned short schedulerWeight, unsigned long schedulerHeartbeatMs,
                           unsigned long schedulerActivationMs) {
  // For example, after a successful enableCm the protocol is M_QVCM, so this call raises and the
  // certified implementation stays. A second enableCmq reaches the default branch and changes
  // nothing.
  switch (getCommProtocol()) {
    case M_QV:
      replaceImpl(MHeapNew<MQvCmqSessionImpl>(m_name, m_transport, m_queue, cmqName, workerWeight, workerTasks,
                                        schedulerWeight, schedulerHeartbeatMs, schedulerActivationMs));
      return;
    case M_QVCM:
      M_THROW(M_ERROR_UNSUPPORTED, " MQvSession is already M_QVCM, cannot convert to M_QVCMQ");
#ifdef ZEPHRIN_RELEASE_50
    case M_QVTX:
      M_THROW(M_ERROR_UNSUPPORTED, " MQvSession is already M_QVTX, cannot promote to M_QVCMQ");
#endif
    default:
      return;
  }
}

#ifdef ZEPHRIN_RELEASE_50
void MQvSession::enableTx(const MBasicString& txName, unsigned int operationTimeoutMs) {
  // The same one-way rule applies: only M_QV converts, M_QVCM and M_QVCMQ raise, and a session
  // that is already transactional falls to the default.
  switch (getCommProtocol()) {
    case M_QV:
      replaceImpl(MHeapNew<MQvTxSessionImpl>(m_name, m_transport, m_queue, txName, operationTimeoutMs));
      return;
    case M_QVCM:
      M_THROW(M_ERROR_UNSUPPORTED, " MQvSession is M_QVCM, cannot convert to M_QVTX");
    case M_QVCMQ:
      M_THROW(M_ERROR_UNSUPPORTED, " MQvSession is M_QVCMQ, cannot convert to M_QVTX");
    default:
      return;
  }
}
#endif
