// The full application body: names and URLs, the registries, the command line's
// results, the bus queue group, the session lists, the three application mutexes, and
// every start-up step as a virtual operation, so that the default and the thin body
// run a longer or a shorter road over the same steps.
//
// Constructing a body opens the bus library (kovqv_Open); destroying one closes it
// (kovqv_Close) once no started application is left in the process. The count of
// started applications links all applications of the process: start adds one, a stop
// that shuts the application down or a start that fails takes it off again.
//
// Mutexes (MMutex, so real recursive locks under the multi-threaded strategy and null
// locks otherwise):
//   m_appMutex: the state, the start steps, shutdown, the configuration URL, destruction;
//   m_sessionListMutex: the session lists, the dispatcher count and the stop flag;
//   m_dispatcherShutdownMutex: held while dispatcher threads are told to stop.
// Lock order: the session-list mutex before the application mutex; stop releases the
// application mutex before it takes the session-list mutex.
#ifndef APP_MSDKAPPIMPL_H
#define APP_MSDKAPPIMPL_H

#include "KovUtil/MGUIDGenerator.h"
#include "KovUtil/MMutex.h"
#include "KovUtil/MVector.h"
#include "app/MAppImpl.h"
#include "message/MMessageCodes.h"
#include "metadata/MXsdRegistry.h"

class KovRepoClient;

class MSDKAppImpl : public MAppImpl {
 public:
  static const char* const s_pcClassName;  // "MSDKAppImpl"

  // Raises M_ERR_USAGE_UNSUPPORTED_CONSTRUCTOR ("MAppProperties not valid :" and the
  // properties' text) when the properties do not validate, M_ERR_QV when the bus
  // library does not open.
  MSDKAppImpl(const MAppProperties* properties, MApp* app);
  ~MSDKAppImpl() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override { return name == s_pcClassName || MAppImpl::instanceOf(name); }

  // The common start prologue: the command line, the configuration URL under
  // "/kovra/private/adapter/" unless it begins with '/', the instance id (the option,
  // else "kovra.instanceId", else the URL's last segment), and the count of started
  // applications.
  void start(MApp* app, unsigned char runLoop) override;
  // From state 4 only: state 5, off the count of started applications, then shutDownQV.
  void stop() override;
  // Plug-ins shut down, subscribers suspended, the application's onTermination,
  // micro-agents stopped; then state 6. Nothing is deleted.
  void shutdown() override;

  const MBasicString& getAppName() const override { return m_appName; }
  const MBasicString& getVersion() const override { return m_version; }
  const MBasicString& getInstanceId() const override { return m_instanceId; }
  const MBasicString& getConfigURL() const override { return m_configUrl; }
  const MBasicString& getConfigDocName() const override { return m_configDocName; }
  int getCommandLineArgc() const override { return m_iArgc; }
  char** getCommandLineArgv() const override { return m_ppArgv; }
  MClassRegistry* getClassRegistry() const override { return m_pClassRegistry; }
  MComponentRegistry* getComponentRegistry() const override { return m_pComponentRegistry; }
  // Under the application mutex; a body that has a registry raises
  // M_ERR_USAGE_UNSUPPORTED_OPERATION. InitializeProperties replaces it at start.
  void setComponentRegistry(MComponentRegistry* registry) override;
  int getComponentCount() const override;
  MComponent* getComponentByName(const MBasicString& name) const override;
  MComponent* getComponentByName(const MBasicString& name, const char* className) override;
  // Loads one plug-in and raises its error.
  void loadPluginDll(const MBasicString& name) override;
  MXsdRegistry* getXsdRegistry() override { return &m_xsdRegistry; }
  void setConfigURL(const MBasicString& url) override;
  MList<SubstitutionPair*>* getClientVarList() override { return m_pClientVars; }
  MGUID* newGUID() override { return m_guidGenerator.newGUID(); }
  // The configuration parameters of the command line, handed to the configuration
  // properties; null before the first start.
  MPropertyParameterSubstitution* getPropertyParameterSubstitution() const override {
    return m_pParameterSubstitution;
  }
  void addJmsSession(MSession* session) override;
  void removeJmsSession(MSession* session) override;
  void addQvSession(MSession* session) override;
  void removeQvSession(MSession* session) override;
  void printBanner() override;
  bool processCommandLineArgument(long argc, char** argv, long& index, const MBasicString& argument) override;
  bool extractCommandLineArgument(long argc, char** argv, long& index, MBasicString& name,
                                  MBasicString& value) override;
  void initialize(const MBasicString& appName, const MBasicString& version, const MBasicString& info,
                  const MBasicString& configDocName, const MBasicString& configUrl, const MBasicString& repoUrl,
                  unsigned char multiThreaded) override;

  // The start-up steps. Those whose work other parts of the runtime bring (components,
  // sessions and the event loop, plug-ins, advisories, trace, ICU) do nothing here.
  // Builds the class registry (message format, XSD generation) and the component
  // registry (the application, performance monitoring), replacing those of an earlier
  // start.
  virtual void InitializeProperties();
  virtual void createPropertiesRegistry(KovRepoClient* /*client*/) {}
  // Reads the arguments and their "-system:" options; only in state 1 or 6, else
  // M_ERR_USAGE_DEPRECATED. "-system:version" and "-version" print the version and end
  // the process with status 0.
  virtual void setCommandLine();
  // Loads every "-system:plugin" name in order; the first failure ends the start.
  virtual void InitializePlugins();
  // Starts, or shuts down, every plug-in of the registry in the registry's order.
  virtual void startPlugins();
  virtual void shutdownPlugins();
  virtual void InitializeAdvisory(MEventListener* /*listener*/) {}
  virtual MEventListener* getAdvisoryListener() { return nullptr; }
  virtual void InitializeQV() {}
  virtual void startEventLoop() {}
  virtual void shutDownQV();
  virtual void shutdownDispatchers() {}
  virtual void initializeICU() {}
  virtual void cleanupICU() {}
  virtual void InitializeDeserializers() {}
  virtual void InitializeTrace() {}
  virtual void setTrackingInfoPrefix() {}

  // The repository locator as given by the properties or "-system:repourl"; kept for
  // the repository connection and the banner, not reported by getRepoURL.
  const MBasicString& getRepositoryLocator() const { return m_repoUrl; }
  MMessageFormat getMessageFormat() const { return m_messageFormat; }
  bool getXsdGeneration() const { return m_bXsdGeneration; }
  bool getPerformanceMonitoring() const { return m_bPerfMon; }
  // Names given with "-system:plugin" in order, or null.
  const MList<MBasicString>* getPluginNames() const { return m_pPluginNames; }

  // Started applications in the process.
  static int getStartedAppCount();

  static MSDKAppImpl* downCast(MAppImpl* body) {
    return body != nullptr && body->instanceOf(s_pcClassName) ? static_cast<MSDKAppImpl*>(body) : nullptr;
  }
  static const MSDKAppImpl* downCast(const MAppImpl* body) {
    return body != nullptr && body->instanceOf(s_pcClassName) ? static_cast<const MSDKAppImpl*>(body) : nullptr;
  }

 protected:
  // Puts the application on the count of started applications, or takes it off; each
  // only once per start.
  void countStarted();
  void uncountStarted();

  MClassRegistry* m_pClassRegistry;          // owned
  MComponentRegistry* m_pComponentRegistry;  // owned, with every component
  MApp* m_pApp;                      // not owned: receives the hooks
  MBasicString m_appName;
  MBasicString m_version;
  MBasicString m_appInfo;
  MBasicString m_configDocName;
  MBasicString m_configUrl;
  MBasicString m_repoUrl;
  MMessageFormat m_messageFormat;
  bool m_bXsdGeneration;
  MBasicString m_instanceId;
  MGUIDGenerator m_guidGenerator;
  bool m_bInitialized;
  unsigned int m_uiState;  // MAppState; guarded by m_appMutex
  char** m_ppArgv;         // owned array of pointers into the program's arguments
  int m_iArgc;
  bool m_bBannerShown;
  int m_iDispatcherCount;  // guarded by m_sessionListMutex
  MMutex m_appMutex;
  MMutex m_sessionListMutex;
  MMutex m_dispatcherShutdownMutex;
  unsigned int m_queueGroup;  // the bus queue group; 0 until built
  MPropertyParameterSubstitution* m_pParameterSubstitution;  // owned
  MList<MBasicString>* m_pPluginNames;                       // owned, may be null
  MList<SubstitutionPair*>* m_pClientVars;                   // owned with its pairs, may be null
  MVector<MSession*>* m_pJmsSessions;                        // owned, not the sessions
  MVector<MSession*>* m_pQvSessions;                         // owned, not the sessions
  bool m_bPerfMon;
  MXsdRegistry m_xsdRegistry;
  bool m_bStop;   // ends the event loop; guarded by m_sessionListMutex
  bool m_bValid;  // MDefaultAppImpl::isValid
  bool m_bCounted;  // on the count of started applications

 private:
  void releaseCommandLine();
  void setAppProperty(const MBasicString& key, const MBasicString& value);
  bool m_bOpenedBus;
};

#endif
