// The application object of an adapter. The adapter derives its own class, supplies
// the two hooks, and reaches the library's registries through this facade; every
// operation forwards to the body (MAppImpl).
//
// An application without a body answers as an application that has built nothing.
#ifndef APP_MAPP_H
#define APP_MAPP_H

#include "KovUtil/MBasicString.h"

class MAppImpl;
class MClassRegistry;
class MComponent;
class MPropertiesRegistry;
class MXsdRegistry;

class MApp {
 public:
  static const char* const s_pcClassName;  // "MApp"
  // The encoding text values take when they are given none; null at load.
  static const char* s_szDefaultStringEncoding;
  // 1 when the process runs in Unicode mode (the repository instance's encoding is
  // "UTF-8"): texts of both data forms are UTF-8 then, Latin-1 otherwise, and the
  // envelope names its encoding accordingly. 0 at load; set once at start-up and only
  // read everywhere else.
  static unsigned char s_bIsUnicode;

  virtual void onInitialization() = 0;
  virtual void onTermination() = 0;
  // Deletes the body.
  virtual ~MApp();

  virtual const char* getClassName() const { return s_pcClassName; }
  // The component registered under that name, or null; never throws.
  virtual MComponent* getComponentByName(const MBasicString& name) const;
  // The class registry the application's values are checked against, or null.
  virtual MClassRegistry* getClassRegistry() const;
  // The properties registry over the application's repository connection, or null.
  virtual MPropertiesRegistry* getPropertiesRegistry() const;
  virtual bool instanceOf(const char* name) const { return name == s_pcClassName; }

  MAppImpl* getAppImpl() const { return m_pImpl; }
  // The application's XSD registry, or null when the body keeps none.
  MXsdRegistry* getXsdRegistry();

  static MApp* downCast(MApp* app) { return app != nullptr && app->instanceOf(s_pcClassName) ? app : nullptr; }
  static const MApp* downCast(const MApp* app) {
    return app != nullptr && app->instanceOf(s_pcClassName) ? app : nullptr;
  }

 protected:
  // An application without a body; the bodies that run the start-up road are chosen
  // from the application properties.
  MApp();
  // An application over a given body, which it owns from now on (a variant's body, or
  // a test's).
  explicit MApp(MAppImpl* body);

 private:
  MApp(const MApp&) = delete;
  MApp& operator=(const MApp&) = delete;

  MAppImpl* m_pImpl;  // owned; may be null
};

#endif
