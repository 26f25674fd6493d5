/*
 * Runs a named agent on a bus session: it keeps a registry of methods, announces itself to
 * consoles and answers on an inbox and a discovery subject. start adds the built-in methods, opens
 * the inbox, announces it and then listens for discovery; stop ends the listeners before it
 * empties the registry. One map finds methods by name, while two lists record which the agent
 * deletes (standard) and which it only detaches (registered). A recursive mutex guards all three
 * and the configured descriptions, and a separate mutex counts listeners that are still ending.
 */
#include "agent/MVrekMicroAgent.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "agent/MVrekBuiltinMethods.h"
#include "agent/MVrekBusError.h"
#include "agent/MVrekMethod.h"
#include "agent/MVrekMethodDescription.h"
#include "agent/MVrekSettings.h"
#include "app/MApp.h"
#include "config/MProperties.h"
#include "kovqv.h"
#include "transport/MQvSession.h"

const char* const MVrekMicroAgent::s_pcClassName = "MVrekMicroAgent";
const char* const MVrekMicroAgent::m_szLocalAnnouncementSubject = "_LOCAL._VREK.UVO.START";
const char* const MVrekMicroAgent::m_szLocalDiscoverySubject = "_LOCAL._VREK.UVO.DISCOVERY";
const char* const MVrekMicroAgent::m_szLocalStopAnnouncementSubject = "_LOCAL._VREK.UVO.STOP";
const char* const MVrekMicroAgent::m_szLocalNotificationSubject = "_LOCAL._VREK.UVO.INFO";
const char* const MVrekMicroAgent::VREK_UVO_VERSION = "1.1";
const char* const MVrekMicroAgent::M_VREK_STANDARD_MICRO_AGENT_NAME = "COM.KOVRA.ADAPTER";
const char* const MVrekMicroAgent::M_VREK_STANDARD_MICRO_AGENT_DOC_NAME = "MVrekStandardMicroAgentDocName";
const char* const MVrekMicroAgent::M_VREK_STANDARD_MICRO_AGENT_DTD_NAME = "MVrekDTD";
const char* const MVrekMicroAgent::M_DEFAULT_VREK_SESSION_NAME = "M_DEFAULT_VREK_SESSION";
const char* const MVrekMicroAgent::notificationTypes[3] = {"INFO", "WARNING", "ERROR"};

namespace {

const char* const kModule = "S/MVrekMicroAgent";

}  // namespace

// Heads a chain, one per thread, of the agent callbacks now running on that thread; each scope
// links to the one around it.
thread_local const MVrekMicroAgent::CallbackScope* MVrekMicroAgent::CallbackScope::s_innermost = nullptr;

MVrekMicroAgent::CallbackScope::CallbackScope(const MVrekMicroAgent* agent) : m_agent(agent), m_outer(s_innermost) {
  s_innermost = this;
}

MVrekMicroAgent::CallbackScope::~CallbackScope() { s_innermost = m_outer; }

bool MVrekMicroAgent::CallbackScope::within(const MVrekMicroAgent* agent) {
  // Walks the whole chain, because callbacks can nest. If a callback of B runs inside one of A,
  // both within(A) and within(B) are true.
  for (const CallbackScope* scope = s_innermost; scope != nullptr; scope = scope->m_outer) {
    if (scope->m_agent == agent) return true;
  }
  return false;
}

void MVrekMicroAgent::destroyListener(unsigned int& listener) {
  const unsigned int event = listener;
  // Cleared before the destroy, so a later call for the same listener, such as the destructor's
  // after stop, finds 0 and returns.
  listener = 0;
  if (event == 0) return;
  // The completion would run after the agent's own callback on this thread returns,
  // perhaps into an agent that callback deleted: none is asked for then.
  if (CallbackScope::within(this)) {
    // Not counted as ending either: awaitEndedListeners would otherwise wait on this thread for
    // the very callback it is called from.
    kovqvEvent_DestroyEx(event, nullptr);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(m_endingMutex);
    // Counted before the destroy, since the completion may already take the count down during that
    // call. The lock is released first because the completion needs it too.
    ++m_uiListenersEnding;
  }
  // The completion may run before DestroyEx returns; a failed destroy runs none.
  if (kovqvEvent_DestroyEx(event, &MVrekMicroAgent::listenerEnded) != KOVQV_OK) listenerEnded(event, this);
}

void MVrekMicroAgent::awaitEndedListeners() {
  std::unique_lock<std::mutex> wait(m_endingMutex);
  // Returns at once when the count is 0. Testing the count under the lock also covers completions
  // that ran before the wait began.
  m_listenersEnded.wait(wait, [this] { return m_uiListenersEnding == 0; });
}

void MVrekMicroAgent::listenerEnded(unsigned int, void* closure) {
  MVrekMicroAgent* agent = static_cast<MVrekMicroAgent*>(closure);
  std::lock_guard<std::mutex> hold(agent->m_endingMutex);
  --agent->m_uiListenersEnding;
  // Notified with the lock held, so a waiter cannot return, and perhaps let the agent be deleted,
  // while the condition variable is still in use.
  agent->m_listenersEnded.notify_all();
}

MVrekMicroAgent::MVrekMicroAgent(MApp* app, const MBasicString& name, const MBasicString& help, MQvSession* session,
                                 const MProperties* properties, const MBasicString& configDocName)
    : MComponent(app, name),
      m_pApp(app),
      m_pProperties(properties),
      m_sConfigDocName(configDocName),
      m_sHelp(help),
      m_sName(name),
      m_transport(0),
      m_queue(0),
      m_bStarted(false),
      m_bStopped(false),
      m_inboxListener(0),
      m_discoveryListener(0),
      m_pStandardMethods(nullptr),
      m_pRegisteredMethods(nullptr),
      m_pMethods(nullptr),
      m_pMethodDescriptions(nullptr),
      m_uiMethodTimeout(10000),
      m_adminListener(0),
      m_uiListenersEnding(0) {
  if (session == nullptr) M_THROW_FROM(kModule, M_ERR_USAGE_NULL_PARAMETER, "MQvSession");
  try {
    m_pStandardMethods = MHeapNew<MList<MVrekMethod*>>();
    m_pRegisteredMethods = MHeapNew<MList<MVrekMethod*>>();
    m_pMethods = MHeapNew<MMap<MBasicString, MVrekMethod*>>(101);
    m_pMethodDescriptions = MHeapNew<MList<MVrekMethodDescription*>>();
  } catch (...) {
    // The pointers start as null, so those not yet allocated are harmless to delete. The
    // description list is allocated last and needs no cleanup.
    delete m_pStandardMethods;
    delete m_pRegisteredMethods;
    delete m_pMethods;
    throw;
  }
  // The agent keeps these two handles and not the session itself.
  m_transport = session->getKovqvTransport();
  m_queue = session->getKovqvQueue();
}

MVrekMicroAgent::~MVrekMicroAgent() {
  // A started agent that was never stopped: no further call may reach it, and none
  // still running on a dispatcher may outlive it.
  destroyListener(m_inboxListener);
  destroyListener(m_discoveryListener);
  destroyAdminListener();
  // No method keeps a pointer to a deleted agent: the methods an agent was never
  // stopped with are detached, and the built-in and standard ones (which it owns) go.
  std::vector<MVrekMethod*> owned;
  {
    std::lock_guard<std::recursive_mutex> hold(m_registryMutex);
    for (MVrekMethod* method : *m_pRegisteredMethods) method->removeVrekMicroAgent(this);
    for (MVrekMethod* method : *m_pStandardMethods) {
      // Detached first, so that the method's destructor does not call removeMethod on an agent
      // that is going away.
      method->removeVrekMicroAgent(this);
      owned.push_back(method);
    }
    m_pRegisteredMethods->clear();
    m_pStandardMethods->clear();
    m_pMethods->clear();
  }
  // Deleted outside the lock, because a method's destructor takes the lock of each agent it still
  // lists.
  for (MVrekMethod* method : owned) delete method;
  delete m_pStandardMethods;
  delete m_pRegisteredMethods;
  delete m_pMethods;
  // Deletes the list only; the descriptions it points to are not the agent's.
  delete m_pMethodDescriptions;
}

void MVrekMicroAgent::send(__kovqvMsg* message, const char* subject) const {
  vrekCheck(kovqvMsg_SetSendSubject(message, subject), kModule);
  vrekCheck(kovqvTransport_Send(m_transport, message), kModule);
}

void MVrekMicroAgent::start() {
  // A second start of a running agent would leave its first inbox and listeners behind.
  if (m_bStarted.load() && !m_bStopped) return;
  MClassRegistry* registry = m_pApp->getClassRegistry();
  std::unique_ptr<MVrekMethod> describe(MHeapNew<MVrekMethod_describeMethods>(registry));
  // The agent owns the method only if it was added. When the application has already registered
  // one of that name, the application's stays and the built-in one is deleted here.
  if (addStandardMethod(describe.get())) describe.release();
  std::unique_ptr<MVrekMethod> heartbeat(MHeapNew<MVrekMethod_heartbeat>(registry));
  if (addStandardMethod(heartbeat.get())) heartbeat.release();
  if (m_pProperties != nullptr && !m_pProperties->isRepo()) useVrekMicroAgentProperties();

  char inbox[256] = {0};
  // The limit of 255 leaves the last of the 256 zeroed bytes untouched, so the name is terminated.
  vrekCheck(kovqvTransport_CreateInbox(m_transport, inbox, 255), kModule);
  m_sInbox = inbox;
  // Opened before the announcement, so a console that writes to the announced inbox at once finds
  // a listener.
  vrekCheck(kovqvEvent_CreateListener(&m_inboxListener, m_queue, &VrekDataCallback, m_transport, inbox, this),
            kModule);
  if (vrekDedicatedThreadInUse(m_pApp)) {
    destroyAdminListener();  // one of an earlier start, on the former inbox
    addListenerForVrekAdminEvents(this);
  }

  MQvMsgOwner announcement = MQvMsgOwner::adopt(discoveryMessageReply());
  send(announcement.get(), m_szLocalAnnouncementSubject);
  announcement.reset();

  vrekCheck(kovqvEvent_CreateListener(&m_discoveryListener, m_queue, &VrekDataCallback, m_transport,
                                      m_szLocalDiscoverySubject, this),
            kModule);
  // The flags change last; until m_bStarted is set on a first start, sendNotification sends
  // nothing.
  m_bStopped = false;
  m_bStarted.store(true);
}

void MVrekMicroAgent::stop() {
  // Calls already handed to a dispatcher still run: they end before the methods go.
  destroyListener(m_inboxListener);
  destroyListener(m_discoveryListener);
  // Must come before the registry is emptied, as a call still running may be using a method
  // deleted below.
  awaitEndedListeners();
  m_bStopped = true;
  {
    std::lock_guard<std::recursive_mutex> hold(m_registryMutex);
    // Each destructor unregisters its method (removeMethod), which changes the list:
    // walk a copy.
    std::vector<MVrekMethod*> standard;
    for (MVrekMethod* method : *m_pStandardMethods) standard.push_back(method);
    // The destructor calls back into removeMethod on this thread, which takes m_registryMutex
    // again; this works only because the mutex is recursive. Each removal also sends a
    // notification, since m_bStarted is still true.
    for (MVrekMethod* method : standard) delete method;
    m_pStandardMethods->clear();
    // These belong to the application and are only detached, without a notification. They must be
    // added again before a later start if the agent is to answer them.
    for (MVrekMethod* method : *m_pRegisteredMethods) method->removeVrekMicroAgent(this);
    m_pRegisteredMethods->clear();
    m_pMethods->clear();
  }
  stopMicroAgent();
}

__kovqvMsg* MVrekMicroAgent::discoveryMessageReply() const {
  MQvMsgOwner message = vrekNewMsg(kModule);
  vrekCheck(kovqvMsg_AddStringEx(message.get(), "APP_NAME", m_sName.c_str(), 0), kModule);
  // Filled in by start, so the reply is of use only after the inbox has been created.
  vrekCheck(kovqvMsg_AddStringEx(message.get(), "INBOX", m_sInbox.c_str(), 0), kModule);
  vrekCheck(kovqvMsg_AddStringEx(message.get(), "UVO_VERSION", VREK_UVO_VERSION, 0), kModule);
  vrekCheck(kovqvMsg_AddStringEx(message.get(), "HELP", m_sHelp.c_str(), 0), kModule);
  return message.release();
}

void MVrekMicroAgent::stopMicroAgent() const {
  MQvMsgOwner message = vrekNewMsg(kModule);
  // The same inbox name that the announcement carried, by which a console can match the two.
  vrekCheck(kovqvMsg_AddStringEx(message.get(), "INBOX", m_sInbox.c_str(), 0), kModule);
  vrekCheck(kovqvMsg_AddBoolEx(message.get(), "STOP", 1, 0), kModule);
  send(message.get(), m_szLocalStopAnnouncementSubject);
}

void MVrekMicroAgent::sendNotification(MVrekNotificationType type, const MBasicString& text, int id) const {
  if (!m_bStarted.load()) return;
  // A type outside the range from INFO to ERROR is sent as "INFO" instead of indexing past the
  // table.
  const int index = type >= M_VREK_NOTIFICATION_INFO && type <= M_VREK_NOTIFICATION_ERROR ? type : 0;
  MQvMsgOwner message = vrekNewMsg(kModule);
  vrekCheck(kovqvMsg_AddStringEx(message.get(), "TYPE", notificationTypes[index], 0), kModule);
  vrekCheck(kovqvMsg_AddI32Ex(message.get(), "ID", id, 0), kModule);
  vrekCheck(kovqvMsg_AddStringEx(message.get(), "TEXT", text.c_str(), 0), kModule);
  vrekCheck(kovqvMsg_AddStringEx(message.get(), "INBOX", m_sInbox.c_str(), 0), kModule);
  send(message.get(), m_szLocalNotificationSubject);
  vrekCheck(message.reset(), kModule);
}

// ---- The method registry ----

bool MVrekMicroAgent::addTo(MList<MVrekMethod*>* list, MVrekMethod* method) {
  if (method == nullptr) M_THROW_FROM(kModule, M_ERR_USAGE_NULL_PARAMETER, "MVrekMethod");
  std::lock_guard<std::recursive_mutex> hold(m_registryMutex);
  const MBasicString name = method->getName();
  // Both lists share this map, so a name is unique across them: once "a" is in one list, a
  // different method "a" is refused for the other. On false nothing has changed and the caller
  // keeps the method.
  if (m_pMethods->get(name) != nullptr) return false;
  m_pMethods->insert(name, method, 1);
  list->append(method);
  // Takes the method's own lock inside the agent's; the reverse order elsewhere could deadlock.
  method->addVrekMicroAgent(this);
  return true;
}

bool MVrekMicroAgent::addMethod(MVrekMethod* method) { return addTo(m_pRegisteredMethods, method); }

bool MVrekMicroAgent::addStandardMethod(MVrekMethod* method) { return addTo(m_pStandardMethods, method); }

void MVrekMicroAgent::removeMethod(MVrekMethod* method) {
  if (method == nullptr) return;
  const MBasicString name = method->getName();
  {
    std::lock_guard<std::recursive_mutex> hold(m_registryMutex);
    // A name that is not registered ends here, without a notification.
    if (!m_pMethods->erase(name)) return;
    m_pStandardMethods->remove(method);
    m_pRegisteredMethods->remove(method);
  }
  // Sent after this function's lock is released, so a slow bus call does not block the registry.
  // Under stop the caller still holds it.
  sendNotification(M_VREK_NOTIFICATION_INFO, name + " method is no longer registered.", 1);
}

MVrekMethod* MVrekMicroAgent::getMethod(const MBasicString& name) const {
  std::lock_guard<std::recursive_mutex> hold(m_registryMutex);
  MVrekMethod** method = m_pMethods->get(name);
  // The pointer is copied out under the lock, but the lock does not keep the method alive
  // afterwards.
  return method != nullptr ? *method : nullptr;
}

bool MVrekMicroAgent::addMethodDescription(MVrekMethodDescription& description) {
  std::lock_guard<std::recursive_mutex> hold(m_registryMutex);
  // This lookup also covers registered methods, so a description is refused when such a method
  // already has its name. It locks the mutex a second time.
  if (getMethodDescription(description.getName()) != nullptr) return false;
  // Stores the address, so the description must outlive its entry in the list.
  m_pMethodDescriptions->append(&description);
  return true;
}

void MVrekMicroAgent::removeMethodDescription(const MBasicString& name) {
  std::lock_guard<std::recursive_mutex> hold(m_registryMutex);
  for (unsigned int i = 0; i < m_pMethodDescriptions->size(); ++i) {
    if ((*m_pMethodDescriptions)[i]->getName() == name) {
      // Drops the pointer without deleting the description. The loop ends here, and since
      // addMethodDescription refuses duplicates one removal is enough.
      m_pMethodDescriptions->remove(i);
      return;
    }
  }
}

MVrekMethodDescription* MVrekMicroAgent::getMethodDescription(const MBasicString& name) const {
  std::lock_guard<std::recursive_mutex> hold(m_registryMutex);
  // Configured descriptions are searched first, so they win over a registered method of the same
  // name. Standard methods are not searched: for a built-in name the result is null unless a
  // description was configured for it.
  for (MVrekMethodDescription* description : *m_pMethodDescriptions) {
    if (description->getName() == name) return description;
  }
  for (MVrekMethod* method : *m_pRegisteredMethods) {
    if (method->getName() == name) return method->getMethodDescription();
  }
  return nullptr;
}
