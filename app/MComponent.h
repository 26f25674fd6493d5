// A named object of the application: it registers itself under its name in the
// application's component registry while it is built and leaves it when destroyed. The
// registry owns it from then on (it deletes whatever is still registered when it goes).
//
// Locking: the component's own mutex is held by the destructor while it takes the
// registry's lock (component before registry), and serves derived classes for their
// own state.
#ifndef APP_MCOMPONENT_H
#define APP_MCOMPONENT_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MMutex.h"
#include "KovUtil/MObject.h"

class MApp;
class MComponentRegistry;

class MComponent : public MObject {
 public:
  static const char* const s_pcClassName;  // "MComponent"

  // Both raise MException when the component cannot be registered (empty name, no
  // application or registry, an application not started yet, a duplicate name);
  // nothing stays registered then.
  MComponent(MApp* app, MBasicString name);
  MComponent(MComponentRegistry* registry, MBasicString name);
  ~MComponent() override;

  const char* getClassName() const override { return s_pcClassName; }
  // Only the own constant: a component is no plain MObject for downCast.
  bool instanceOf(const char* name) const override { return name == s_pcClassName; }
  virtual MBasicString getName() const { return m_name; }
  virtual MBasicString getDescription() const { return MBasicString(); }
  virtual MBasicString getSessionName() const { return MBasicString(); }
  virtual void increaseRefCount() { ++m_iRefCount; }
  // Deletes the component when the count has just become 0; a count that was 0 goes
  // to -1 and deletes nothing.
  virtual void decreaseRefCount();
  virtual int getProtocol() const { return 0; }

  MApp* getApp() const { return m_pApp; }
  MComponentRegistry* getComponentRegistry() const { return m_pRegistry; }
  bool isRegistered() const { return m_bRegistered; }
  // For an object that keeps a component it made and may outlive the registry, which
  // deletes it with the application: `*slot`, the keeper's pointer to this component,
  // becomes null when the component is destroyed, whoever deletes it. The slot must
  // live as long as the component does; null clears nothing.
  void setOwnerSlot(MComponent** slot) { m_ppOwnerSlot = slot; }

  static MComponent* downCast(MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName) ? component : nullptr;
  }
  static const MComponent* downCast(const MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName) ? component : nullptr;
  }

 protected:
  MMutex& getComponentMutex() const { return *m_pMutex; }

 private:
  MComponent(const MComponent&) = delete;
  MComponent& operator=(const MComponent&) = delete;
  void registerIn(MComponentRegistry* registry);

  MBasicString m_name;
  bool m_bRegistered;
  MApp* m_pApp;  // not owned; null for a component built against a registry
  int m_iRefCount;
  MMutex* m_pMutex;                // owned
  MComponentRegistry* m_pRegistry;  // not owned
  MComponent** m_ppOwnerSlot = nullptr;  // not owned
};

#endif
