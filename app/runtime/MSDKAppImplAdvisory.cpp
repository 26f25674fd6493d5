#include "app/MComponentRegistry.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "app/runtime/MSDKAppImpl.h"
#include "trace/MAdvisory.h"
#include "trace/MAdvisoryConfig.h"
#include "trace/MAdvisoryListener.h"

#include <memory>

// The registry owns the component and may be replaced between starts: it is looked up
// there rather than kept.
MAdvisory* MSDKAppImpl::getMAdvisory() const {
  MComponentRegistry* registry = getComponentRegistry();
  MComponent* component = registry != nullptr ? registry->getComponentByName("MAdvisory") : nullptr;
  return dynamic_cast<MAdvisory*>(component);
}

MAdvisory* MSDKAppImpl::ensureAdvisory() {
  // A body without its application facade (a test's) has no one to advise.
  if (m_pApp == nullptr) return nullptr;
  if (m_pAdvisoryConfig == nullptr) m_pAdvisoryConfig = MHeapNew<MAdvisoryConfig>();
  MAdvisory* advisory = getMAdvisory();
  return advisory != nullptr ? advisory : new MAdvisory(m_pApp);
}

void MSDKAppImpl::InitializeAdvisory(MEventListener* listener) {
  MAdvisory* advisory = ensureAdvisory();
  if (advisory == nullptr) return;
  MAdvisoryListener* given = MAdvisoryListener::downCast(listener);
  // A listener of the body's own that is replaced goes once it can no longer be told.
  std::unique_ptr<MAdvisoryListener> replaced;
  if (given != nullptr && given != m_pAdvisoryListener) {
    if (m_bAdvisoryListenerOwned) replaced.reset(m_pAdvisoryListener);
    m_pAdvisoryListener = given;
    m_bAdvisoryListenerOwned = false;
  } else if (m_pAdvisoryListener == nullptr) {
    m_pAdvisoryListener = MHeapNew<MAdvisoryListener>(m_pApp);
    m_bAdvisoryListenerOwned = true;
  }
  advisory->setDefaultAdvisoryListener(m_pAdvisoryListener);
}

void MSDKAppImpl::setAdvisoryListener(MEventListener* listener, unsigned char owned) {
  if (listener == nullptr) M_THROW_FROM("MSDKAppImpl", M_ERR_USAGE_NULL_PARAMETER, "Event listener cannot be NULL.");
  MAdvisoryListener* advisoryListener = MAdvisoryListener::downCast(listener);
  // The catalogue text alone: it names what was expected.
  if (advisoryListener == nullptr) {
    throw MCatalogueException(M_ERR_ADVISORY_LISTENER, MBasicString(), "MSDKAppImpl", __LINE__, MRaiseJoin::Direct);
  }
  setAdvisoryListener(advisoryListener, owned);
}

void MSDKAppImpl::setAdvisoryListener(MAdvisoryListener* listener, unsigned char owned) {
  if (listener == nullptr) M_THROW_FROM("MSDKAppImpl", M_ERR_USAGE_NULL_PARAMETER, "Event listener cannot be NULL.");
  // Deleted only once the new listener is installed: a delivery running meanwhile holds
  // the advisory component's lock, which installing waits for.
  std::unique_ptr<MAdvisoryListener> replaced(
      m_bAdvisoryListenerOwned && m_pAdvisoryListener != listener ? m_pAdvisoryListener : nullptr);
  m_pAdvisoryListener = listener;
  m_bAdvisoryListenerOwned = owned != 0;
  unsigned int state;
  {
    MScopedLockGuard guard(m_appMutex);
    state = m_uiState;
  }
  // Before the first start the start installs it.
  if (state == 1) return;
  MAdvisory* advisory = ensureAdvisory();
  if (advisory != nullptr) advisory->setDefaultAdvisoryListener(listener);
}

void MSDKAppImpl::releaseAdvisory() {
  if (m_bAdvisoryListenerOwned) delete m_pAdvisoryListener;
  m_pAdvisoryListener = nullptr;
  m_bAdvisoryListenerOwned = false;
  delete m_pAdvisoryConfig;
  m_pAdvisoryConfig = nullptr;
}
