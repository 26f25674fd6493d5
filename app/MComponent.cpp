/*
 * Ties a component's lifetime to its registration. Both constructors check their arguments and
 * then go through registerIn; the destructor undoes that, frees the mutex and clears the owner's
 * slot.
 */
#include "app/MComponent.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "app/MApp.h"
#include "app/MComponentRegistry.h"

#include <memory>

const char* const MComponent::s_pcClassName = "MComponent";

namespace {

const char* const kNotStarted = " - perhaps MApp::start() has not been called yet?";

}  // namespace

MComponent::MComponent(MApp* app, MBasicString name)
    : m_name(std::move(name)), m_bRegistered(false), m_pApp(app), m_iRefCount(0), m_pMutex(nullptr),
      m_pRegistry(nullptr) {
  std::unique_ptr<MMutex> mutex(MHeapNew<MMutex>());
  if (m_name.empty()) M_THROW(M_ERR_USAGE_UNSPECIFIED_PARAMETER, "Object name");
  if (app == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MApp object");
  MComponentRegistry* registry = app->getComponentRegistry();
  if (registry == nullptr) M_THROW(M_ERR_INTERNAL_ADDING_COMPONENT, kNotStarted);
  // Set before registerIn so the registry receives a component that already has its mutex. The
  // unique_ptr keeps ownership until registration succeeds, because a raising constructor never
  // reaches the destructor.
  m_pMutex = mutex.get();
  registerIn(registry);
  mutex.release();
}

MComponent::MComponent(MComponentRegistry* registry, MBasicString name)
    : m_name(std::move(name)), m_bRegistered(false), m_pApp(nullptr), m_iRefCount(0), m_pMutex(nullptr),
      m_pRegistry(nullptr) {
  std::unique_ptr<MMutex> mutex(MHeapNew<MMutex>());
  if (m_name.empty()) M_THROW(M_ERR_USAGE_UNSPECIFIED_PARAMETER, "Object name");
  if (registry == nullptr) M_THROW(M_ERR_INTERNAL_ADDING_COMPONENT, " Invalid component Registry");
  m_pMutex = mutex.get();
  registerIn(registry);
  mutex.release();
}

void MComponent::registerIn(MComponentRegistry* registry) {
  m_pRegistry = registry;
  registry->addComponent(this);
  // Reached only when addComponent did not raise.
  m_bRegistered = true;
}

MComponent::~MComponent() {
  {
    MScopedWriteLockGuard guard(*m_pMutex);
    if (m_pApp != nullptr) {
      // An application that no longer has a registry has nothing this component could
      // leave; a destructor has no way to report it, so it leaves quietly.
      MComponentRegistry* registry = m_pApp->getComponentRegistry();
      // The application is asked again because the stored m_pRegistry may point to a registry
      // already gone.
      if (registry != nullptr) registry->removeComponent(this);
    } else if (m_pRegistry != nullptr) {
      m_pRegistry->removeComponent(this);
    }
  }
  // The guard's block has ended, so the mutex is unlocked before it is deleted.
  delete m_pMutex;
  m_bRegistered = false;
  if (m_ppOwnerSlot != nullptr) *m_ppOwnerSlot = nullptr;
}

void MComponent::decreaseRefCount() {
  // The count starts at 0, so the creator holds no reference until increaseRefCount is called.
  if (--m_iRefCount == 0) delete this;
}
