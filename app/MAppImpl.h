// The abstract body of the application object: every operation of MApp forwards to
// one. This base answers as an application that has built nothing: no components, no
// registries.
#ifndef APP_MAPPIMPL_H
#define APP_MAPPIMPL_H

#include "KovUtil/MBasicString.h"

class MAppProperties;
class MClassRegistry;
class MComponent;
class MPropertiesRegistry;
class MXsdRegistry;

class MAppImpl {
 public:
  static const char* const s_pcClassName;  // "MAppImpl"

  // Readies the message bundle and the error catalogue for the application's life.
  // The properties must outlive the body; they are not copied.
  explicit MAppImpl(const MAppProperties* properties);
  virtual ~MAppImpl();

  virtual const char* getClassName() const { return s_pcClassName; }
  virtual const MAppProperties* getAppProperties() const { return m_pAppProperties; }
  virtual MComponent* getComponentByName(const MBasicString& /*name*/) const { return nullptr; }
  virtual MXsdRegistry* getXsdRegistry() { return nullptr; }
  virtual MClassRegistry* getClassRegistry() const { return nullptr; }
  virtual MPropertiesRegistry* getPropertiesRegistry() const { return nullptr; }
  virtual bool instanceOf(const char* name) const { return name == s_pcClassName; }

  static MAppImpl* downCast(MAppImpl* body) {
    return body != nullptr && body->instanceOf(s_pcClassName) ? body : nullptr;
  }
  static const MAppImpl* downCast(const MAppImpl* body) {
    return body != nullptr && body->instanceOf(s_pcClassName) ? body : nullptr;
  }

 private:
  MAppImpl(const MAppImpl&) = delete;
  MAppImpl& operator=(const MAppImpl&) = delete;

  const MAppProperties* m_pAppProperties;  // not owned
};

#endif
