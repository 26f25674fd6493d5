// The monitoring micro-agent: a named component bound to one bus session that makes
// the application visible to a monitoring console. Started, it listens for method calls
// on an inbox subject of its own, announces itself on "_LOCAL._VREK.UVO.START", answers
// discovery requests on "_LOCAL._VREK.UVO.DISCOVERY", publishes notifications on
// "_LOCAL._VREK.UVO.INFO" and, stopped, says so on "_LOCAL._VREK.UVO.STOP".
//
// Calls reach it on the thread that dispatches its session's queue. Unless the
// application property "kovra.dedicatedVrekThread" is "off", a second listener on the
// inbox, on the application's administration queue, lets the dedicated micro-agent
// thread (dispatchVrekEvents) answer "_heartbeat" and "_describeMethods" while the
// application's own dispatching is busy.
//
// Locking: the method registry (both method lists, the method map, the kept
// descriptions) is guarded by the agent's recursive registry mutex, which is also held
// while a built-in method runs, so that stop cannot delete one that is answering. Other
// methods run without it. Order: the agent's registry mutex,
// then a method's own mutex, then the process-wide lock of the administration queues.
#ifndef AGENT_MVREKMICROAGENT_H
#define AGENT_MVREKMICROAGENT_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "KovUtil/MMap.h"
#include "app/MComponent.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class MApp;
class MProperties;
class MQvSession;
class MVrekMethod;
class MVrekMethodDescription;
class MVrekParameter;
typedef struct __kovqvMsg __kovqvMsg;

// The "TYPE" of a notification: 0 INFO, 1 WARNING, 2 ERROR.
enum MVrekNotificationType : int { M_VREK_NOTIFICATION_INFO = 0, M_VREK_NOTIFICATION_WARNING = 1,
                                   M_VREK_NOTIFICATION_ERROR = 2 };

class MVrekMicroAgent : public MComponent {
 public:
  static const char* const s_pcClassName;                     // "MVrekMicroAgent"
  static const char* const m_szLocalAnnouncementSubject;      // "_LOCAL._VREK.UVO.START"
  static const char* const m_szLocalDiscoverySubject;         // "_LOCAL._VREK.UVO.DISCOVERY"
  static const char* const m_szLocalStopAnnouncementSubject;  // "_LOCAL._VREK.UVO.STOP"
  static const char* const m_szLocalNotificationSubject;      // "_LOCAL._VREK.UVO.INFO"
  static const char* const VREK_UVO_VERSION;                  // "1.1"
  static const char* const M_VREK_STANDARD_MICRO_AGENT_NAME;  // "COM.KOVRA.ADAPTER"
  static const char* const M_VREK_STANDARD_MICRO_AGENT_DOC_NAME;  // "MVrekStandardMicroAgentDocName"
  static const char* const M_VREK_STANDARD_MICRO_AGENT_DTD_NAME;  // "MVrekDTD"
  static const char* const M_DEFAULT_VREK_SESSION_NAME;       // "M_DEFAULT_VREK_SESSION"
  static const char* const notificationTypes[3];              // "INFO", "WARNING", "ERROR"

  // Stop request for the dedicated thread, and its report that it has released every
  // administration queue.
  static std::atomic<unsigned char> bShouldStopVrekThread;
  static std::atomic<unsigned char> bVrekThreadStopped;

  // Registers the agent under `name` (the component's errors pass); a null session
  // raises M_ERR_USAGE_NULL_PARAMETER. `properties` (not owned) must outlive start.
  MVrekMicroAgent(MApp* app, const MBasicString& name, const MBasicString& help, MQvSession* session,
                  const MProperties* properties, const MBasicString& configDocName);
  // Detaches the agent from every method still registered (deleting the built-in and
  // standard ones) and destroys its administration listener, waiting for a call that
  // it is answering; stop a started agent first.
  ~MVrekMicroAgent() override;

  const char* getClassName() const override { return s_pcClassName; }
  bool instanceOf(const char* name) const override {
    return name == s_pcClassName || MComponent::instanceOf(name);
  }
  MBasicString getName() const override { return m_sName; }

  // Registers the built-in methods, reads the method descriptions of non-repository
  // properties, creates the inbox and the listeners and announces the agent. Bus
  // failures raise M_ERR_QV; what was done stays, and the agent is not started. Does
  // nothing for an agent that is started and not stopped.
  void start();
  // Ends the agent's presence on the bus: listeners destroyed, built-in and standard
  // methods deleted (each with its notification), application methods detached, then
  // the stop message.
  void stop();
  bool isStarted() const { return m_bStarted.load(); }
  const MBasicString& getInbox() const { return m_sInbox; }

  // A new discovery message ("APP_NAME", "INBOX", "UVO_VERSION", "HELP"); the caller
  // destroys it.
  __kovqvMsg* discoveryMessageReply() const;
  void stopMicroAgent() const;
  // Publishes once the agent has been started; before that does nothing. Any thread.
  void sendNotification(MVrekNotificationType type, const MBasicString& text, int id) const;

  unsigned int getVrekMethodTimeout() const { return m_uiMethodTimeout.load(); }
  void setVrekMethodTimeout(unsigned int timeoutMs) { m_uiMethodTimeout.store(timeoutMs); }

  // ---- The method registry ----
  // False, changing nothing, when a method of that name is registered already.
  bool addMethod(MVrekMethod* method);
  bool addStandardMethod(MVrekMethod* method);
  // Unregisters the method's name (with an INFO notification, ID 1) when it is mapped.
  void removeMethod(MVrekMethod* method);
  // The lists themselves: read them only while nothing registers or drops a method.
  MList<MVrekMethod*>* getRegisteredMethods() const { return m_pRegisteredMethods; }
  MList<MVrekMethod*>* getStandardMethods() const { return m_pStandardMethods; }
  MVrekMethod* getMethod(const MBasicString& name) const;
  // Keeps the description (not owned) until a method of its name takes it over; false
  // when a description or registered method of that name is known.
  bool addMethodDescription(MVrekMethodDescription& description);
  void removeMethodDescription(const MBasicString& name);
  // A kept description, else a registered method's description, else null.
  MVrekMethodDescription* getMethodDescription(const MBasicString& name) const;

  // ---- Calls ----
  // Handles one message of the inbox or discovery listener on the session's queue.
  // Failures raise MException (the bus callback reports them).
  void processMethodCall(unsigned int listenerEvent, __kovqvMsg* message);

  // ---- Method descriptions from properties ----
  // The standard method document for the application (null: none): 17 methods, and
  // the two performance methods after them while its performance monitor is on; the
  // "Uptime" of getStatus is typed "integer" when the application property
  // "kovra.vrekUptimeDataType" begins with "integer" in any case, else "string".
  static MBasicString getVrekStandardMicroAgentConfiguration(MApp* app);
  // Adds one description per method element of the agent's element in its properties.
  // No element for the agent raises M_ERR_INTERNAL_MISSING_VREK_MICRO_AGENT; a name the
  // agent knows already M_ERR_CONFIG_DUPLICATE_VREK_METHOD.
  bool useVrekMicroAgentProperties();
  // A new description of the method element at `path`, or null when it has no "name".
  MVrekMethodDescription* extractMethodDescription(const MBasicString& path) const;
  // A new parameter (the caller's) of the element at `path`, or null when it has no
  // "name"; no "type" raises M_ERR_CONFIG_MISSING_MANDATORY_ATTRIBUTE, a type text other
  // than boolean, integer, real, string (or capitalised) M_ERR_CONFIG_INCORRECT_VREK_PARAMETER_TYPE.
  MVrekParameter* extractParameterDescription(const MBasicString& path) const;

  static MVrekMicroAgent* downCast(MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName) ? static_cast<MVrekMicroAgent*>(component)
                                                                        : nullptr;
  }
  static const MVrekMicroAgent* downCast(const MComponent* component) {
    return component != nullptr && component->instanceOf(s_pcClassName)
               ? static_cast<const MVrekMicroAgent*>(component)
               : nullptr;
  }

 private:
  friend void addListenerForVrekAdminEvents(MVrekMicroAgent* agent);
  friend void VrekAdminEventsCallback(unsigned int event, __kovqvMsg* message, void* closure);
  friend void VrekDataCallback(unsigned int event, __kovqvMsg* message, void* closure);
  friend class MVrekCall;
  friend class MVrekMethod_describeMethods;

  bool addTo(MList<MVrekMethod*>* list, MVrekMethod* method);
  // Ends the administration listener, waiting for a callback of it that is running
  // on another thread.
  void destroyAdminListener();

  // Marks the calling thread as running a bus callback of the agent while it lives.
  class CallbackScope {
   public:
    explicit CallbackScope(const MVrekMicroAgent* agent);
    ~CallbackScope();
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;
    // Whether the calling thread is inside a callback of `agent`.
    static bool within(const MVrekMicroAgent* agent);

   private:
    // The calling thread's innermost scope: a callback may dispatch a queue and so run
    // another agent's callback inside its own.
    static thread_local const CallbackScope* s_innermost;
    const MVrekMicroAgent* m_agent;
    const CallbackScope* m_outer;
  };
  // Destroys the listener (0: none) and sets it to 0. Its callbacks running on other
  // threads are counted until they end; one that the calling thread itself runs (the
  // agent stopped or deleted from its own call) cannot be waited for and is not counted.
  void destroyListener(unsigned int& listener);
  // Waits until no callback of a listener destroyListener ended is running.
  void awaitEndedListeners();
  static void listenerEnded(unsigned int event, void* closure);
  void send(__kovqvMsg* message, const char* subject) const;

  MBasicString m_sInbox;
  MApp* m_pApp;                       // not owned
  const MProperties* m_pProperties;   // not owned
  MBasicString m_sConfigDocName;
  MBasicString m_sHelp;
  MBasicString m_sName;
  unsigned int m_transport;
  unsigned int m_queue;
  std::atomic<bool> m_bStarted;       // set last in start, after the inbox
  bool m_bStopped;                    // stop has destroyed the session's listeners
  unsigned int m_inboxListener;
  unsigned int m_discoveryListener;
  MList<MVrekMethod*>* m_pStandardMethods;    // owned; the methods are deleted by stop
  MList<MVrekMethod*>* m_pRegisteredMethods;  // owned; the methods are not
  MMap<MBasicString, MVrekMethod*>* m_pMethods;  // owned
  MList<MVrekMethodDescription*>* m_pMethodDescriptions;  // owned; the descriptions are not
  std::atomic<unsigned int> m_uiMethodTimeout;  // milliseconds
  mutable std::recursive_mutex m_registryMutex;

  // Descriptions read from properties while the application had no class registry to
  // own them.
  std::vector<std::unique_ptr<MVrekMethodDescription>> m_ownDescriptions;

  // The administration listener (0: none).
  unsigned int m_adminListener;
  // Ended listeners whose callbacks may still run, and the hand-shake with their
  // completions.
  std::mutex m_endingMutex;
  std::condition_variable m_listenersEnded;
  unsigned int m_uiListenersEnding;
};

// ---- The bus callbacks ----
// Of the inbox and discovery listeners: runs processMethodCall; whatever it raises
// becomes the "BADMSGFORMAT" advisory and nothing leaves into the bus library.
void VrekDataCallback(unsigned int listenerEvent, __kovqvMsg* message, void* closure);
// Of the administration listener: answers "_heartbeat" and "_describeMethods" only.
void VrekAdminEventsCallback(unsigned int listenerEvent, __kovqvMsg* message, void* closure);

// ---- The dedicated micro-agent thread ----
// Creates the application's administration queue if it has none, and the agent's
// administration listener on its inbox.
void addListenerForVrekAdminEvents(MVrekMicroAgent* agent);
// Starts the thread (withdrawing an earlier stop request) unless one is serving
// already; a failure to create it raises M_ERR_DISPATCHER.
void dispatchVrekEvents();
// Asks the thread to end and waits until it has (at once when called on the thread).
void shutDownVrekThread();
bool isVrekThreadStopped();
// Releases every administration queue, or the given application's.
void cleanupVrekAdminEvents();
void cleanupVrekAdminEvents(MApp* app);

#endif
