#include "app/runtime/MDefaultAppImpl.h"

#include "KovUtil/MException.h"
#include "app/MApp.h"
#include "trace/MAdvisoryListener.h"

const char* const MDefaultAppImpl::s_pcClassName = "MDefaultAppImpl";

MDefaultAppImpl::MDefaultAppImpl(const MAppProperties* properties, MApp* app) : MSDKAppImpl(properties, app) {}

void MDefaultAppImpl::start(MApp* app, unsigned char runLoop) {
  try {
    {
      MScopedLockGuard guard(m_appMutex);
      MSDKAppImpl::start(app, runLoop);
      InitializeDeserializers();
      InitializeQV();
      InitializeProperties();
      createPropertiesRegistry(nullptr);
      m_uiState = M_APP_INITIALIZING;
      try {
        InitializePlugins();
        InitializeAdvisory(getAdvisoryListener());
        InitializeTrace();
        CreateAndRegisterDeserializers();
        DeserializeConfig();
        setTrackingInfoPrefix();
      } catch (const MException&) {
        printBanner();
        throw;
      }
      m_bValid = true;
      m_uiState = M_APP_INITIALIZED;
    }
    // Without the mutex: threads the hook starts may need it meanwhile.
    if (m_pApp != nullptr) m_pApp->onInitialization();
    {
      MScopedLockGuard guard(m_appMutex);
      startPlugins();
      m_uiState = M_APP_STARTED;
    }
  } catch (...) {
    // Never started, so never stopped: off the count, or the bus library stays open and
    // the micro-agent thread idles.
    uncountFailedStart();
    throw;
  }
  if (runLoop == 1) startEventLoop();
}

int MDefaultAppImpl::getState() const {
  MScopedLockGuard guard(m_appMutex);
  return static_cast<int>(m_uiState);
}
