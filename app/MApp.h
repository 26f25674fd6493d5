// The application object of an adapter. The adapter derives its own class, supplies
// the two hooks, constructs it with its MAppProperties and calls start; every other
// operation forwards to the body (MAppImpl) chosen from the properties' application
// type: 1 the thin body, any other value but 2 the default body.
//
// An application without a body (built by a variant through the protected
// constructor) answers as an application that has built nothing.
//
// Only MException leaves start, stop and the accessors; it passes unchanged.
#ifndef APP_MAPP_H
#define APP_MAPP_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MMap.h"
#include "KovUtil/MMutex.h"
#include "app/MAppState.h"

class MAdapterServiceInfo;
class MAdvisory;
class MAdvisoryConfig;
class MAdvisoryListener;
class MAppImpl;
class MAppProperties;
class MClassRegistry;
class MComponent;
class MComponentRegistry;
class MConfigDeserializer;
class MEventListener;
class MGUID;
class MHostInfo;
class MProperties;
class MPropertiesRegistry;
class MQvSslConnectionSpec;
class MStartUp;
class MTrace;
class MXsdRegistry;

class MApp {
 public:
  static const char* const s_pcClassName;  // "MApp"
  // The encoding text values take when they are given none; null at load, set by every
  // full body's construction from the properties.
  static const char* s_szDefaultStringEncoding;
  // 1 when the process runs in Unicode mode (the repository instance's encoding is
  // "UTF-8"): texts of both data forms are UTF-8 then, Latin-1 otherwise, and the
  // envelope names its encoding accordingly. 0 at load; set once at start-up and only
  // read everywhere else.
  static unsigned char s_bIsUnicode;

  // Chooses and builds the body; a multi-threaded application switches the process to
  // real locks first (the first application decides for every mutex built later).
  // Application type 2 raises M_ERR_USAGE_UNSUPPORTED_CONSTRUCTOR, as do properties
  // that do not validate. The properties must outlive the application.
  explicit MApp(const MAppProperties* properties);

  virtual void onInitialization() = 0;
  virtual void onTermination() = 0;
  // Deletes the body, the host information and the service information, never the
  // secure-daemon login data. It does not stop the application: call stop first.
  virtual ~MApp();

  virtual const char* getClassName() const { return s_pcClassName; }
  // With the flag exactly 1 the event loop then runs on the calling thread.
  virtual void start(unsigned char runLoop);
  virtual void stop();
  virtual const MAppProperties* getAppProperties() const;
  virtual const MBasicString& getAppName() const;
  virtual const MBasicString& getVersion() const;
  virtual const MBasicString& getInstanceId() const;
  virtual const MBasicString& getConfigURL() const;
  virtual const MBasicString& getRepoURL() const;
  virtual const MBasicString& getConfigDocName() const;
  // The program name and every argument the library did not take as its option.
  virtual int getCommandLineArgc() const;
  virtual char** getCommandLineArgv() const;
  virtual MAdvisory* getAdvisory() const;
  // Copies; changing one changes the application only once it is handed back.
  virtual MHostInfo getHostInfo() const;
  virtual void setHostInfo(const MHostInfo& info);
  virtual MAdapterServiceInfo getAdapterServiceInfo() const;
  virtual void setAdapterServiceInfo(const MAdapterServiceInfo& info);
  virtual void setAdvisoryListener(MEventListener* listener, unsigned char owned);
  virtual void setAdvisoryListener(MAdvisoryListener* listener, unsigned char owned);
  virtual int getComponentCount() const;
  // The component registered under that name, or null; never throws.
  virtual MComponent* getComponentByName(const MBasicString& name) const;
  virtual MComponent* getComponentByName(const MBasicString& name, const char* className);
  virtual MComponentRegistry* getComponentRegistry() const;
  // The class registry the application's values are checked against, or null.
  virtual MClassRegistry* getClassRegistry() const;
  virtual MProperties* getConfigProperties() const;
  // The properties registry over the application's repository connection, or null.
  virtual MPropertiesRegistry* getPropertiesRegistry() const;
  // A new identifier the caller deletes, or null.
  virtual MGUID* newGUID();
  virtual MTrace* getTrace() const;
  virtual bool isValid() const;
  virtual void printBanner();
  virtual bool processCommandLineArgument(long argc, char** argv, long& index, const MBasicString& argument);
  virtual bool instanceOf(const char* name) const { return name == s_pcClassName; }
  virtual MConfigDeserializer* getConfigDeserializer() const;
  virtual MStartUp* getStartUp() const;
  virtual void setComponentRegistry(MComponentRegistry* registry);
  virtual void setTrace(MTrace* trace);
  virtual void setConfigProperties(MProperties* properties);
  virtual void setInstanceId(const MBasicString& instanceId);
  virtual MAdvisoryConfig* getMAdvisoryConfig() const;
  virtual MQvSslConnectionSpec* getQvSslSpec() const { return m_pQvSslSpec; }
  // Kept, not owned: the caller keeps it alive while sessions may log in with it.
  virtual void setQvSslSpec(MQvSslConnectionSpec* spec) { m_pQvSslSpec = spec; }
  virtual MProperties* getProperties() const;

  MAppImpl* getAppImpl() const { return m_pImpl; }
  // One of MAppState.
  int getState() const;
  bool extractCommandLineArgument(long argc, char** argv, long& index, MBasicString& name, MBasicString& value);
  // One step of the event loop for an application that drives the loop itself.
  bool nextEvent(unsigned long limitMs);
  // The application's XSD registry, or null when the body keeps none.
  MXsdRegistry* getXsdRegistry();
  bool isDedicatedVrekThreadOn();
  MBasicString getGlobalVariable(const MBasicString& name) const;
  MBasicString getClientVariable(const MBasicString& name) const;
  bool getGlobalVariables(MMap<MBasicString, MBasicString>& variables) const;
  bool getClientVariables(MMap<MBasicString, MBasicString>& variables) const;

  static MApp* downCast(MApp* app) { return app != nullptr && app->instanceOf(s_pcClassName) ? app : nullptr; }
  static const MApp* downCast(const MApp* app) {
    return app != nullptr && app->instanceOf(s_pcClassName) ? app : nullptr;
  }

 protected:
  // An application without a body.
  MApp();
  // An application over a given body, which it owns from now on (a variant's body, or
  // a test's).
  explicit MApp(MAppImpl* body);

 private:
  MApp(const MApp&) = delete;
  MApp& operator=(const MApp&) = delete;

  void createTables();

  MAppImpl* m_pImpl;                       // owned; may be null
  MHostInfo* m_pHostInfo;                  // owned
  MAdapterServiceInfo* m_pServiceInfo;     // owned; guarded by m_serviceInfoMutex
  MQvSslConnectionSpec* m_pQvSslSpec;      // not owned
  // The micro-agent copies the service table on its own thread while the adapter may
  // replace it: always a real lock, whatever the locking strategy.
  MMutex m_serviceInfoMutex;
  MBasicString m_empty;
};

#endif
