#include "app/MComponentRegistry.h"
#include "app/MSDKAppImpl.h"
#include "trace/MAdvisory.h"

// The registry owns the component and may be replaced between starts: it is looked up
// there rather than kept.
MAdvisory* MSDKAppImpl::getMAdvisory() const {
  MComponentRegistry* registry = getComponentRegistry();
  MComponent* component = registry != nullptr ? registry->getComponentByName("MAdvisory") : nullptr;
  return dynamic_cast<MAdvisory*>(component);
}

void MSDKAppImpl::InitializeAdvisory(MEventListener* /*listener*/) {
  // A body without its application facade (a test's) has no one to advise.
  if (m_pApp != nullptr && getMAdvisory() == nullptr) new MAdvisory(m_pApp);
}
