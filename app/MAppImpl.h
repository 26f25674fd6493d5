// The abstract body of the application object: every operation of MApp forwards to
// one. This base answers as an application that has built nothing: no components, no
// registries, empty texts, state 6 (stopped).
#ifndef APP_MAPPIMPL_H
#define APP_MAPPIMPL_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MMap.h"
#include "app/MAppState.h"

class MAdvisory;
class MAdvisoryConfig;
class MAdvisoryListener;
class MApp;
class MAppProperties;
class MClassRegistry;
class MComponent;
class MComponentRegistry;
class MConfigDeserializer;
class MDispatcher;
class MEventListener;
class MGUID;
class MProperties;
class MPropertiesRegistry;
class MPropertyParameterSubstitution;
class MSession;
class MStartUp;
class MTrace;
class MXsdRegistry;
class SubstitutionPair;
template <class T>
class MList;

class MAppImpl {
 public:
  static const char* const s_pcClassName;  // "MAppImpl"

  // Readies the message bundle and the error catalogue for the application's life.
  // The properties must outlive the body; they are not copied.
  explicit MAppImpl(const MAppProperties* properties);

  virtual void CreateAndRegisterDeserializers() {}
  virtual void DeserializeConfig() {}
  virtual ~MAppImpl();
  virtual const char* getClassName() const { return s_pcClassName; }
  // The flag asks for the event loop on the calling thread (exactly 1).
  virtual void start(MApp* /*app*/, unsigned char /*runLoop*/) {}
  virtual void stop() {}
  virtual const MAppProperties* getAppProperties() const { return m_pAppProperties; }
  virtual const MBasicString& getAppName() const { return m_empty; }
  virtual const MBasicString& getVersion() const { return m_empty; }
  virtual const MBasicString& getInstanceId() const { return m_empty; }
  virtual const MBasicString& getConfigURL() const { return m_empty; }
  virtual const MBasicString& getRepoURL() const { return m_empty; }
  virtual const MBasicString& getConfigDocName() const { return m_empty; }
  virtual int getCommandLineArgc() const { return 0; }
  virtual char** getCommandLineArgv() const { return nullptr; }
  virtual MAdvisory* getMAdvisory() const { return nullptr; }
  virtual int getComponentCount() const { return 0; }
  virtual MComponent* getComponentByName(const MBasicString& /*name*/) const { return nullptr; }
  // The component only when its class name is exactly `className`.
  virtual MComponent* getComponentByName(const MBasicString& /*name*/, const char* /*className*/) {
    return nullptr;
  }
  virtual MComponentRegistry* getComponentRegistry() const { return nullptr; }
  virtual MClassRegistry* getClassRegistry() const { return nullptr; }
  virtual MProperties* getProperties() const { return nullptr; }
  virtual MProperties* getConfigProperties() const { return nullptr; }
  virtual MTrace* getTrace() const { return nullptr; }
  virtual MConfigDeserializer* getConfigDeserializer() const { return nullptr; }
  virtual MXsdRegistry* getXsdRegistry() { return nullptr; }
  virtual void setComponentRegistry(MComponentRegistry* /*registry*/) {}
  virtual void setTrace(MTrace* /*trace*/) {}
  virtual void setConfigProperties(MProperties* /*properties*/) {}
  virtual void setInstanceId(const MBasicString& /*instanceId*/) {}
  virtual void setAdvisoryListener(MEventListener* /*listener*/, unsigned char /*owned*/) {}
  virtual void setAdvisoryListener(MAdvisoryListener* /*listener*/, unsigned char /*owned*/) {}
  virtual void setConfigURL(const MBasicString& /*url*/) {}
  virtual void setRepoURL(const MBasicString& /*url*/) {}
  virtual MList<SubstitutionPair*>* getClientVarList() { return nullptr; }
  // A new identifier the caller deletes, or null.
  virtual MGUID* newGUID() { return nullptr; }
  virtual bool isValid() const { return false; }
  // One step of the event loop with a limit in milliseconds.
  virtual bool nextEvent(unsigned long /*limitMs*/) { return true; }
  virtual unsigned int getKovqvQueueGroup() { return 0; }
  virtual void addDispatcher(MDispatcher* /*dispatcher*/, MSession* /*session*/) {}
  virtual void removeDispatcher(MDispatcher* /*dispatcher*/, MSession* /*session*/) {}
  virtual void shutdown() {}
  virtual void addJmsSession(MSession* /*session*/) {}
  virtual void removeJmsSession(MSession* /*session*/) {}
  virtual void addQvSession(MSession* /*session*/) {}
  virtual void removeQvSession(MSession* /*session*/) {}
  virtual bool instanceOf(const char* name) const { return name == s_pcClassName; }
  virtual void printBanner() {}
  // Applies one "-system:" option, entry `index` of argv; see MSDKAppImpl.
  virtual bool processCommandLineArgument(long /*argc*/, char** /*argv*/, long& /*index*/,
                                          const MBasicString& /*argument*/) {
    return false;
  }
  virtual bool extractCommandLineArgument(long /*argc*/, char** /*argv*/, long& /*index*/, MBasicString& /*name*/,
                                          MBasicString& /*value*/) {
    return false;
  }
  virtual int getState() const { return M_APP_STOPPED; }
  virtual unsigned long getUpTime() const { return 0; }
  virtual void initialize(const MBasicString& /*appName*/, const MBasicString& /*version*/,
                          const MBasicString& /*info*/, const MBasicString& /*configDocName*/,
                          const MBasicString& /*configUrl*/, const MBasicString& /*repoUrl*/,
                          unsigned char /*multiThreaded*/) {}
  virtual void loadPluginDll(const MBasicString& /*name*/) {}
  virtual MAdvisoryConfig* getMAdvisoryConfig() const { return nullptr; }
  virtual MPropertyParameterSubstitution* getPropertyParameterSubstitution() const { return nullptr; }
  virtual MPropertiesRegistry* getPropertiesRegistry() const { return nullptr; }
  virtual MStartUp* getStartUp() const { return nullptr; }
  virtual bool isDedicatedVrekThreadOn() { return false; }
  virtual MBasicString getGlobalVariable(const MBasicString& /*name*/) const { return MBasicString(); }
  virtual MBasicString getClientVariable(const MBasicString& /*name*/) const { return MBasicString(); }
  virtual bool getGlobalVariables(MMap<MBasicString, MBasicString>& /*variables*/) const { return false; }
  virtual bool getClientVariables(MMap<MBasicString, MBasicString>& /*variables*/) const { return false; }
  // A flag kept for the subscribers' advisory; nothing in the library reads it.
  virtual void setSubscriberAdvisorySent(unsigned char sent) { m_ucSubscriberAdvisorySent = sent; }
  virtual unsigned char hasSubscriberAdvisorySent() { return m_ucSubscriberAdvisorySent; }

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
  MBasicString m_empty;
  unsigned char m_ucSubscriberAdvisorySent;
};

#endif
