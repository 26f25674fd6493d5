/*
 * Holds the application's body and forwards lookups to it, answering null when there is none.
 */
#include "app/MApp.h"

#include "app/MAppImpl.h"

// instanceOf compares addresses, not text, so callers must pass this very pointer; another "MApp"
// literal need not match.
const char* const MApp::s_pcClassName = "MApp";
const char* MApp::s_szDefaultStringEncoding = nullptr;
unsigned char MApp::s_bIsUnicode = 0;

MApp::MApp() : m_pImpl(nullptr) {}

MApp::MApp(MAppImpl* body) : m_pImpl(body) {}

MApp::~MApp() { delete m_pImpl; }

MComponent* MApp::getComponentByName(const MBasicString& name) const {
  return m_pImpl != nullptr ? m_pImpl->getComponentByName(name) : nullptr;
}

MClassRegistry* MApp::getClassRegistry() const {
  return m_pImpl != nullptr ? m_pImpl->getClassRegistry() : nullptr;
}

MPropertiesRegistry* MApp::getPropertiesRegistry() const {
  return m_pImpl != nullptr ? m_pImpl->getPropertiesRegistry() : nullptr;
}

MXsdRegistry* MApp::getXsdRegistry() { return m_pImpl != nullptr ? m_pImpl->getXsdRegistry() : nullptr; }
