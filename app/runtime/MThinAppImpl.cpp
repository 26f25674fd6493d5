#include "app/runtime/MThinAppImpl.h"

#include "KovUtil/MException.h"
#include "app/MApp.h"

const char* const MThinAppImpl::s_pcClassName = "MThinAppImpl";

MThinAppImpl::MThinAppImpl(const MAppProperties* properties, MApp* app)
    : MSDKAppImpl(properties, app), m_uiThinState(0) {}

void MThinAppImpl::start(MApp* app, unsigned char runLoop) {
  try {
    try {
      MSDKAppImpl::start(app, runLoop);
      InitializeDeserializers();
      InitializeQV();
      InitializeProperties();
      m_uiThinState = 2;
      setTrackingInfoPrefix();
    } catch (const MException&) {
      printBanner();
      throw;
    }
    m_bInitialized = true;
    m_uiThinState = 3;
    if (m_pApp != nullptr) m_pApp->onInitialization();
    m_uiThinState = 4;
  } catch (...) {
    uncountStarted();
    throw;
  }
}

void MThinAppImpl::stop() {
  m_uiThinState = 5;
  // Ends the event loop as the default body's stop does: otherwise the next step of the
  // loop would find state 5 and run the full body's shutdown for this body.
  m_bStop = true;
  // Taken off the count like the default body, so the bus library closes after the
  // last application.
  uncountStarted();
  if (!m_bInitialized) return;
  if (m_pApp != nullptr) m_pApp->onTermination();
  m_bInitialized = false;
  m_uiThinState = 6;
}
