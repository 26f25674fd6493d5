#include "transport/MQvSession.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MUtilities.h"
#include "app/MApp.h"
#include "app/MAppImpl.h"
#include "kovqvEvents.h"

#include <cstdio>

const char* const MQvSession::s_pcClassName = "MQvSession";

namespace {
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
  m_pImpl = new MQvSessionImpl(app, name, service, network, daemon);
  setSessionImpl(m_pImpl);
  m_transport = m_pImpl->getKovqvTransport();
  m_queue = m_pImpl->getKovqvQueue();
  m_pDispatcherCountLock = new MMutex();
  MAppImpl* body = bodyOf(app);
  const unsigned int group = body != nullptr ? body->getKovqvQueueGroup() : 0;
  if (group != 0) {
    const kovqv_status status = kovqvQueueGroup_Add(group, m_queue);
    if (status != KOVQV_OK) {
      // The session does not come into being: what it opened goes with it.
      kovqvTransport_Destroy(m_transport);
      kovqvQueue_DestroyEx(m_queue, nullptr, nullptr);
      m_transport = m_queue = 0;
      delete m_pDispatcherCountLock;
      m_pDispatcherCountLock = nullptr;
      M_THROW_JOINED(M_ERR_QV, MBasicString(kovqvStatus_GetText(status)));
    }
  }
  if (body != nullptr) body->addQvSession(this);
}

MQvSession::~MQvSession() {
  MAppImpl* body = bodyOf(getApp());
  if (body != nullptr) body->removeQvSession(this);
  m_pImpl = nullptr;
  delete m_pDispatcherCountLock;
  m_pDispatcherCountLock = nullptr;
  if (m_transport != 0) {
    const kovqv_status status = kovqvTransport_Destroy(m_transport);
    if (status != KOVQV_OK) {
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

MBasicString MQvSession::getDescription() const {
  return MBasicString("qos:") + MUtilities::MCommProtocolToString(getCommProtocol());
}

void MQvSession::increaseDispatcherCount() {
  MScopedWriteLockGuard guard(*m_pDispatcherCountLock);
  ++m_iDispatcherCount;
}

void MQvSession::decreaseDispatcherCount() {
  MScopedWriteLockGuard guard(*m_pDispatcherCountLock);
  --m_iDispatcherCount;
}
