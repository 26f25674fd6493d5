/*
 * Opens the bus transport and event queue of a plain session, dispatches that queue, and clears
 * away reply subscribers that are done. Secure-daemon credentials are handed over before the
 * transport is created. The handles are only borrowed once construction has succeeded, so the
 * destructor leaves them open for a successor or for the owning session. The timed dispatch also
 * does the housekeeping, one subscriber per call. Settings that a plain session lacks are refused
 * by raising, and derived implementations can override those setters.
 */
#include "transport/MQvSessionImpl.h"

#include <ctime>

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "app/MApp.h"
#include "kovqvEvents.h"
#include "kovqvcm.h"
#include "message/MMessageRaise.h"
#include "transport/MQVSD_LibMgr.h"
#include "transport/MQvSslConnectionSpec.h"

#include <cstdio>
#include "transport/MBusCallback.h"
#include "transport/MConsumer.h"
#include "transport/MEndpointSpec.h"
#include "transport/MSubscriber.h"

const char* const MQvSessionImpl::s_pcClassName = "MQvSessionImpl";

// Nothing is put between the first two parts, so the text passed as what must bring its own
// separator. "Failed to set user certificate: " with session S gives "Failed to set user
// certificate: session S : " followed by the status text.
MBasicString MQvSessionImpl::busErrorDetail(const char* what, const MBasicString& who, int status) {
  return MBasicString(what) + "session " + who + " : " +
         MQvStatusText(static_cast<kovqv_status>(status), MQvLayerDetail::With);
}

void MQvSessionImpl::destroyCmTransport(unsigned int& cmTransport) const {
  if (cmTransport == 0) return;
  const kovqv_status status = kovqvcmTransport_Destroy(cmTransport);
  if (status != KOVQV_OK) {
    const MBasicString detail = busErrorDetail("Failed to destroy QVCM transport: ", getName(), status);
    std::fprintf(stderr, "QV Error: %s\n", detail.c_str());
  }
  // Set to 0 through the caller's reference even when the destroy failed, so a repeated call
  // returns at once instead of trying the same handle again.
  cmTransport = 0;
}

void initializeSSL(const MQvSslConnectionSpec* login, const MBasicString& sessionName) {
  kovqv_status status = KOVQV_OK;
  const char* failure = nullptr;
  // Each case that makes a call also sets its failure text, and the default returns, so failure is
  // not null when the check after the switch uses it.
  switch (login->getUserAuthenticationType()) {
    case 1:
      status = MQVSD_LibMgr::s_kovqvSecureDaemon_SetUserNameWithPassword(login->getUserName().c_str(),
                                                                        login->getPassword().c_str());
      failure = "Failed to set username and password: ";
      break;
    case 2:
      status = MQVSD_LibMgr::s_kovqvSecureDaemon_SetUserCertWithKey(login->getUserCertWithKey().c_str(),
                                                                   login->getPassword().c_str());
      failure = "Failed to set user certificate: ";
      break;
    case 3:
      // The binary form passes its size explicitly, since bytes, unlike the text form, cannot be
      // measured by a terminating zero.
      status = MQVSD_LibMgr::s_kovqvSecureDaemon_SetUserCertWithKeyBin(
          login->getUserCertWithKeyBin(), login->getUserCertWithKeyBinSize(), login->getPassword().c_str());
      failure = "Failed to set user certificate: ";
      break;
    default:
      return;
  }
  // busErrorDetail is protected; this free function reaches it because the class declares it a
  // friend.
  if (status != KOVQV_OK) M_THROW(M_ERR_QV, MQvSessionImpl::busErrorDetail(failure, sessionName, status));
}

MQvSessionImpl::MQvSessionImpl(MApp* app, const MBasicString& sessionName, const MBasicString& service,
                               const MBasicString& network, const MBasicString& daemon)
    : MSessionImpl(sessionName, 1), m_transport(0), m_queue(0) {
  const MQvSslConnectionSpec* login = app != nullptr ? app->getQvSslSpec() : nullptr;
  // The login applies only if its daemon text equals the session's exactly; otherwise the
  // transport is created without credentials. It has to come before the create call, which is what
  // connects to that daemon.
  if (login != nullptr && login->getDaemon() == daemon) initializeSSL(login, sessionName);
  kovqv_status status = kovqvTransport_Create(&m_transport, service.c_str(), network.c_str(), daemon.c_str());
  if (status != KOVQV_OK) {
    M_THROW(M_ERR_QV, busErrorDetail("Failed to create transport for session: ", sessionName, status));
  }
  status = kovqvQueue_Create(&m_queue);
  if (status != KOVQV_OK) {
    // Nobody else holds the transport yet: a failed construction must not leak it.
    kovqvTransport_Destroy(m_transport);
    // The status still holds the queue's error, because the result of destroying the transport was
    // not stored over it.
    M_THROW(M_ERR_QV, busErrorDetail("Failed to create queue for session: ", sessionName, status));
  }
  // Application A with instance 1 and session S is labelled "A.1.S". The label's status is
  // ignored, so a failure to set it does not stop the session.
  if (app != nullptr) {
    const MBasicString description = app->getAppName() + "." + app->getInstanceId() + "." + sessionName;
    kovqvTransport_SetDescription(m_transport, description.c_str());
  }
  // Allocated after the last raise in this constructor; a throw would skip the destructor that
  // deletes the list.
  m_pSubscribers = new MSubscriberSyncVector();
}

// Used when a session changes its kind: the handles stay the caller's, and the object starts with
// an empty subscriber list of its own.
MQvSessionImpl::MQvSessionImpl(const MBasicString& sessionName, unsigned int transport, unsigned int queue)
    : MSessionImpl(sessionName, 1), m_transport(transport), m_queue(queue) {
  m_pSubscribers = new MSubscriberSyncVector();
}

// Leaves transport and queue alone, because replaceImpl deletes an implementation while its
// successor goes on using both.
MQvSessionImpl::~MQvSessionImpl() {
  delete m_pSubscribers;
  m_pSubscribers = nullptr;
}

void MQvSessionImpl::raiseDispatchError(int status) const {
  M_THROW(M_ERR_QV, busErrorDetail("Error dispatching on session :", m_sessionName, status));
}

bool MQvSessionImpl::nextEvent(unsigned long limitMs) {
  cleanNoUseConsumer();
  // The bus call takes seconds, so 250 ms becomes 0.25. Dividing as a real number keeps the
  // fraction that integer division would cut to 0.
  const kovqv_status status = kovqvQueue_TimedDispatch(m_queue, static_cast<double>(limitMs) / 1000.0);
  // Runs before the status is looked at, so an exception raised here takes precedence over both a
  // time-out and a dispatch error.
  MRaiseParkedListenerException();
  if (status == KOVQV_TIMEOUT) return false;
  if (status != KOVQV_OK) raiseDispatchError(status);
  return true;
}

// The negative time means no limit, so there is no time-out result to handle. Unlike the timed
// form, this one does not call cleanNoUseConsumer.
void MQvSessionImpl::nextEvent() {
  const kovqv_status status = kovqvQueue_TimedDispatch(m_queue, -1.0);
  MRaiseParkedListenerException();
  if (status != KOVQV_OK) raiseDispatchError(status);
}

// Looking at one subscriber per call keeps the cost of each dispatch small. A finished one may
// therefore stay until its turn comes round.
void MQvSessionImpl::cleanNoUseConsumer() {
  MScopedWriteLockGuard guard(m_pSubscribers->getMutex());
  if (m_pSubscribers->size() == 0) return;
  MSubscriber* const subscriber = m_pSubscribers->getNext();
  if (subscriber == nullptr) return;
  const MConsumer* const consumer = subscriber->getConsumer();
  const unsigned long now = static_cast<unsigned long>(std::time(nullptr));
  double timeoutMs = static_cast<double>(subscriber->getEndpointSpec()->getTimeout());
  // Raises short or zero time-outs to one second, so the waiting period below is at least 4
  // seconds.
  if (timeoutMs < 1000.0) timeoutMs = 1000.0;
  // Both flags must be 1 for immediate removal; otherwise only a recorded time-out that is old
  // enough makes the subscriber removable.
  bool finished = consumer->getSessOK() == 1 && consumer->getTimerOK() == 1;
  if (!finished && consumer->getInboxTimeOut() == 1) {
    // Long enough after the time-out for a late reply to have come and gone.
    const unsigned long elapsed = now - consumer->getInboxTimeOutTime();
    // Elapsed time is in seconds and the time-out in milliseconds, hence the division. A time-out
    // of 5000 gives 5000 * 4 / 1000 = 20 seconds, and one of 200, raised to 1000, gives 4.
    finished = static_cast<double>(elapsed) >= timeoutMs * 4.0 / 1000.0;
  }
  // Its destruction takes it off this list, under the lock held here.
  if (finished) delete subscriber;
}

// These refusals are what a caller of the session's setters meets while it is plain. They are
// virtual, so an implementation that supports a setting replaces the matching one.
void MQvSessionImpl::setAcceptTime(unsigned long /*time*/) { M_THROW(M_ERR_USAGE_QVCMQ_NOT_ENABLED, m_sessionName); }

void MQvSessionImpl::setCompleteTime(double /*seconds*/) { M_THROW(M_ERR_USAGE_QVCMQ_NOT_ENABLED, m_sessionName); }

void MQvSessionImpl::setListenerWeight(unsigned long /*weight*/) {
  M_THROW(M_ERR_USAGE_QVCMQ_NOT_ENABLED, m_sessionName);
}

void MQvSessionImpl::setListenerTasks(unsigned long /*tasks*/) {
  M_THROW(M_ERR_USAGE_QVCMQ_NOT_ENABLED, m_sessionName);
}

void MQvSessionImpl::setDefaultTxTimeLimit(unsigned int /*limit*/) {
  M_THROW(M_ERR_USAGE_QVTX_NOT_ENABLED, m_sessionName);
}

// Needs no return statement, as M_THROW does not come back.
unsigned long MQvSessionImpl::getDefaultTxTimeLimit() { M_THROW(M_ERR_USAGE_QVTX_NOT_ENABLED, m_sessionName); }
