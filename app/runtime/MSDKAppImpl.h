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

#include <atomic>
#include <map>
#include <memory>

class KovRepoClient;

// The transport an event came from.
enum MEventType { M_EVENT_QV = 0, M_EVENT_JMS = 1 };

// The wall-clock time in milliseconds since the epoch.
long long getCurrentTimeMS();
class MDataFactory;
class MDataQvDeserializer;
class MDataQvSerializer;
class MDataXmlDeserializer;
class MDataXmlSerializer;
class MQvSession;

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
  MXsdRegistry* getXsdRegistry() override { return m_pXsdRegistry.get(); }
  void setConfigURL(const MBasicString& url) override;
  MList<SubstitutionPair*>* getClientVarList() override { return m_pClientVars; }
  MGUID* newGUID() override { return m_guidGenerator.newGUID(); }
  // The configuration parameters of the command line, handed to the configuration
  // properties; null before the first start.
  MPropertyParameterSubstitution* getPropertyParameterSubstitution() const override {
    return m_pParameterSubstitution;
  }
  // Steps until one delivers an event or limitMs have passed; false at once once the
  // loop has been stopped. A step in state 5 with no dispatcher left shuts down.
  bool nextEvent(unsigned long limitMs) override;
  unsigned int getKovqvQueueGroup() override { return m_queueGroup; }
  // One step: polls both transports without waiting (alternating which goes first),
  // then waits on the favoured one, up to limitMs each.
  bool nextEvent_AnyTransport(unsigned long limitMs);
  // True without active JMS subscribers, or when the bus brought at least as many of
  // the last 11 events as JMS.
  bool shouldFavorQv();
  void addEventToHistory(MEventType type);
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

  // The start-up steps.
  // Builds the class registry (message format, XSD generation) and the component
  // registry (the application, performance monitoring), replacing those of an earlier
  // start.
  virtual void InitializeProperties();
  // Reads the arguments and their "-system:" options; only in state 1 or 6, else
  // M_ERR_USAGE_DEPRECATED. "-system:version" and "-version" print the version and end
  // the process with status 0.
  virtual void setCommandLine();
  // Loads every "-system:plugin" name in order; the first failure ends the start.
  virtual void InitializePlugins();
  // Starts, or shuts down, every plug-in of the registry in the registry's order.
  virtual void startPlugins();
  virtual void shutdownPlugins();
  // Makes the application's advisory configuration and component ("MAdvisory") when it
  // has none, and installs `listener` as the default advisory listener; without one a
  // default MAdvisoryListener of the body's own (made once) is installed.
  virtual void InitializeAdvisory(MEventListener* listener);
  // The advisory component registered in the application's registry, or null.
  MAdvisory* getMAdvisory() const override;
  MAdvisoryConfig* getMAdvisoryConfig() const override { return m_pAdvisoryConfig; }
  // The listener must be an advisory listener: null raises M_ERR_USAGE_NULL_PARAMETER,
  // any other kind M_ERR_ADVISORY_LISTENER; nothing changes then. With `owned` non-zero
  // the body deletes it once it is replaced and with the body. A listener of the body's
  // own that it replaces goes once the new one is installed. Before the first start it
  // is only kept (the start installs it); later it becomes at once the listener of
  // every advisory subscription, the advisory component made when missing. No lock of
  // the body's own: the advisory component's lock orders it with deliveries.
  void setAdvisoryListener(MEventListener* listener, unsigned char owned) override;
  void setAdvisoryListener(MAdvisoryListener* listener, unsigned char owned) override;
  // The current advisory listener, null before any.
  virtual MAdvisoryListener* getAdvisoryListener() { return m_pAdvisoryListener; }
  // Clears the stop flag; creates the bus queue group with the library's default queue
  // in it (kept across restarts, with the sessions' queues). M_ERR_QV on failure.
  virtual void InitializeQV();
  // Steps with a limit of 100 ms until the stop flag is set.
  virtual void startEventLoop();
  // The bus and the JMS side of a step; true when an event reached its listeners.
  virtual bool nextQvEvent(unsigned long limitMs);
  virtual bool nextJmsEvent(unsigned long limitMs);
  virtual void shutDownQV();
  // Asks every registered dispatcher to stop; does not wait for them.
  virtual void shutdownDispatchers();
  // A served bus session's queue leaves the application's queue group with its first
  // dispatcher and returns with its last; a served JMS session leaves the polled list.
  void addDispatcher(MDispatcher* dispatcher, MSession* session) override;
  void removeDispatcher(MDispatcher* dispatcher, MSession* session) override;
  // Whether a dispatcher serves this very session (a whole-application one serves none).
  virtual bool isDispatched(MSession& session);
  // The process's count of bodies that use the converters: the constructor adds the
  // body (and sets the platform's 16-bit text form), the destructor takes it off, and
  // the last body off flushes the converters' cache.
  virtual void initializeICU();
  virtual void cleanupICU();
  // A new trace facade named after the application and the instance id (or the
  // configuration URL's last segment), owned by the body.
  virtual void InitializeTrace();
  // Under the application mutex.
  MTrace* getTrace() const override;
  // Makes an adapter's trace the application's; the adapter keeps it. A trace of the
  // body's own goes. Null raises M_ERR_USAGE_NULL_PARAMETER.
  void setTrace(MTrace* trace) override;
  // Deletes the body's own trace; an adapter's stays attached. Returns true.
  virtual bool detachTrace();
  // The process-wide tracking prefix: the application name, "." and the instance id
  // (nothing after the dot when the id is empty).
  virtual void setTrackingInfoPrefix();

  // The micro-agents (MSDKAppImplVrek.cpp).
  //
  // Under the application mutex: the bus session named by the start-up record's default
  // micro-agent session, recorded as the registry's micro-agent session. When none
  // exists, "M_DEFAULT_VREK_SESSION" is created (service "7474", no network, daemon
  // "tcp:7474"); any other name raises M_ERR_CONFIG_MISSING_VREK_SESSION_INFORMATION.
  virtual MQvSession* getDefaultMicroAgentMQvSession();
  // Under the application mutex: the standard and the application micro-agent that the
  // start-up record asks for, started on the micro-agent session (whose queue gains one
  // step of priority) over the standard method document ("EXTENDED_CLASS_VREK_METHODS"
  // adds methods to it) with the standard methods; "kovra.vrek.microagent.name"
  // renames the application agent. Then the dedicated micro-agent thread, once per
  // process, unless "kovra.dedicatedVrekThread" is "off". An error leaves the agents
  // made before it.
  virtual void createVrekMicroAgents();
  // Stops every running micro-agent of the application.
  virtual void stopVrekMicroAgent();

  // Data handling and the configuration (MSDKAppImplConfig.cpp). The default start runs
  // them in this order: InitializeDeserializers, createPropertiesRegistry(null) (which
  // runs createRegistry, findRepoEncoding, doRepoClientVarSubstitution and
  // createMProperties), CreateAndRegisterDeserializers, DeserializeConfig.
  //
  // A new configuration reader, the four data serializers and an empty XSD registry;
  // what an earlier start made goes first (the class registry before the XSD registry
  // whose schemas its classes refer to, then the properties registry with the
  // configuration, the data factory and the start-up record's pointer).
  virtual void InitializeDeserializers();
  // Opens the repository and the configuration when `client` is null; a client given
  // does nothing.
  virtual void createPropertiesRegistry(KovRepoClient* client);
  // The properties registry over the repository locator, unless there is one. An empty
  // locator raises M_ERR_CONFIG_REPOSITORY_CONNECTION naming the settings that give it.
  virtual void createRegistry();
  // MApp::s_bIsUnicode from the instance's "encoding": on exactly for "UTF-8".
  virtual void findRepoEncoding();
  // Sets "InstanceId", "AppName", then the client-variable list in order on the
  // repository client (a later name replaces an earlier one). The first repository
  // error stops it: M_ERR_CONFIG_REPOSITORY_GENERAL with the error's text.
  virtual void doRepoClientVarSubstitution();
  // The configuration node from the repository, with the command line's parameters.
  virtual void createMProperties();
  void CreateAndRegisterDeserializers() override;
  // Reads the configuration categories in their fixed order; see MConfigDeserializer.
  void DeserializeConfig() override;
  MPropertiesRegistry* getPropertiesRegistry() const override { return m_pPropertiesRegistry; }
  MProperties* getConfigProperties() const override { return m_pConfigProperties; }
  MConfigDeserializer* getConfigDeserializer() const override { return m_pConfigDeserializer; }
  MStartUp* getStartUp() const override { return m_pStartUp; }
  // The repository's variables; without a properties registry an empty text and false.
  // A repository error raises M_ERR_CONFIG_REPOSITORY_GENERAL with its text.
  MBasicString getGlobalVariable(const MBasicString& name) const override;
  MBasicString getClientVariable(const MBasicString& name) const override;
  bool getGlobalVariables(MMap<MBasicString, MBasicString>& variables) const override;
  bool getClientVariables(MMap<MBasicString, MBasicString>& variables) const override;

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
  // A start that failed: off the count, and, with no application of the process left
  // started, the dedicated micro-agent thread it may have started ends as at a stop.
  void uncountFailedStart();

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
  std::atomic<int> m_iDispatcherCount;  // changed under m_sessionListMutex
  std::map<MDispatcher*, MSession*> m_dispatchers;  // under m_sessionListMutex
  MMutex m_appMutex;
  // Guarded by m_appMutex. Owned while m_bTraceOwned.
  MTrace* m_pTrace = nullptr;
  bool m_bTraceOwned = true;
  MAdvisoryConfig* m_pAdvisoryConfig = nullptr;   // owned
  MAdvisoryListener* m_pAdvisoryListener = nullptr;  // owned while m_bAdvisoryListenerOwned
  bool m_bAdvisoryListenerOwned = false;
  MMutex m_sessionListMutex;
  MMutex m_dispatcherShutdownMutex;
  unsigned int m_queueGroup;  // the bus queue group; 0 until built
  MPropertyParameterSubstitution* m_pParameterSubstitution;  // owned
  MList<MBasicString>* m_pPluginNames;                       // owned, may be null
  MList<SubstitutionPair*>* m_pClientVars;                   // owned with its pairs, may be null
  MVector<MSession*>* m_pJmsSessions;                        // owned, not the sessions
  MVector<MSession*>* m_pQvSessions;                         // owned, not the sessions
  bool m_bPerfMon;
  // Renewed with the class registry at every start: its schemas refer to the classes.
  std::unique_ptr<MXsdRegistry> m_pXsdRegistry;
  std::atomic<bool> m_bStop;  // ends the event loop
  // Where the last 11 events came from (a ring), and the next entry to write (under
  // m_sessionListMutex); read without the lock: a stale value only changes the order.
  std::atomic<int> m_eventHistory[11];
  int m_iHistoryIndex;
  std::atomic<bool> m_bPollQvFirst;
  bool m_bValid;  // MDefaultAppImpl::isValid
  bool m_bCounted;  // on the count of started applications
  MPropertiesRegistry* m_pPropertiesRegistry;   // owned, with the configuration properties
  MProperties* m_pConfigProperties;             // owned by the properties registry
  MConfigDeserializer* m_pConfigDeserializer;   // owned, with its sub-readers
  MDataQvSerializer* m_pQvSerializer;           // owned
  MDataXmlSerializer* m_pXmlSerializer;         // owned
  MDataQvDeserializer* m_pQvDeserializer;       // owned
  MDataXmlDeserializer* m_pXmlDeserializer;     // owned
  MDataFactory* m_pDataFactory;                 // owned
  MStartUp* m_pStartUp;                         // owned by the component registry

 private:
  void releaseCommandLine();
  // Everything the destructor releases once no dispatcher steps through the body.
  void releaseBody();
  // Deletes the advisory configuration, and the advisory listener when the body owns it.
  void releaseAdvisory();
  // The advisory component, made (with the advisory configuration) when missing; null
  // for a body without its application facade.
  MAdvisory* ensureAdvisory();
  // The help text of a standard micro-agent, its method time-out in it unconverted.
  static MBasicString vrekHelp(unsigned int timeoutMs);
  // One micro-agent made, timed, started and given the standard methods.
  void createVrekMicroAgent(const MBasicString& name, unsigned int timeoutMs, MQvSession* session,
                            const MProperties& document);
  // Once no application of the process is started: the dedicated micro-agent thread
  // ends.
  static void endVrekThreadWhenNoneStarted();
  // Deletes what the configuration steps made (the class registry excepted).
  void releaseConfiguration();
  void setAppProperty(const MBasicString& key, const MBasicString& value);
  // The stopping path of a step: with no dispatcher registered, sets the stop flag and
  // shuts down under the session-list mutex. Always false (nothing delivered).
  bool shutDownIfNoDispatcher();
  bool m_bOpenedBus;
};

#endif
