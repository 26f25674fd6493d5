#include "app/MComponentRegistry.h"
#include "KovUtil/MHeap.h"
#include "app/MSDKAppImpl.h"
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

void MSDKAppImpl::InitializeAdvisory(MEventListener* listener) {
  // A body without its application facade (a test's) has no one to advise.
  if (m_pApp == nullptr) return;
  if (m_pAdvisoryConfig == nullptr) m_pAdvisoryConfig = MHeapNew<MAdvisoryConfig>();
  MAdvisory* advisory = getMAdvisory();
  if (advisory == nullptr) advisory = new MAdvisory(m_pApp);
  // A listener of the body's own that is replaced goes once it can no longer be told.
  std::unique_ptr<MEventListener> replaced;
  if (listener != nullptr && listener != m_pAdvisoryListener) {
    if (m_bAdvisoryListenerOwned) replaced.reset(m_pAdvisoryListener);
    m_pAdvisoryListener = listener;
    m_bAdvisoryListenerOwned = false;
  } else if (m_pAdvisoryListener == nullptr) {
    m_pAdvisoryListener = MHeapNew<MAdvisoryListener>(m_pApp);
    m_bAdvisoryListenerOwned = true;
  }
  advisory->setDefaultAdvisoryListener(m_pAdvisoryListener);
}

void MSDKAppImpl::releaseAdvisory() {
  if (m_bAdvisoryListenerOwned) delete m_pAdvisoryListener;
  m_pAdvisoryListener = nullptr;
  m_bAdvisoryListenerOwned = false;
  delete m_pAdvisoryConfig;
  m_pAdvisoryConfig = nullptr;
}
