// The full body's micro-agents: the bus session they use, their creation at start-up
// with the standard methods, the dedicated micro-agent thread, and their stop.
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "agent/MVrekMicroAgent.h"
#include "agent/MVrekSettings.h"
#include "agent/MVrekStandardMethod.h"
#include "app/MAppProperties.h"
#include "app/MComponentEnumerator.h"
#include "app/MComponentRegistry.h"
#include "app/runtime/MSDKAppImpl.h"
#include "app/MStartUp.h"
#include "config/MXmlProperties.h"
#include "kovqvEvents.h"
#include "transport/MQvSession.h"

#include <cstdio>
#include <mutex>

namespace {

// Whether the dedicated micro-agent thread was started for the applications of the
// process. Process-wide, like the thread: applications starting on two threads would
// otherwise each start one.
std::mutex g_vrekThreadLock;
bool g_hasVrekThreadBeenCreated = false;  // guarded by g_vrekThreadLock

const char kDefaultSessionService[] = "7474";
const char kDefaultSessionDaemon[] = "tcp:7474";
const char kExtendedMethodsKey[] = "EXTENDED_CLASS_VREK_METHODS";
// Where added method elements go: just before the end of the agent's element.
const char kAgentElementEnd[] = " </vrek>";

}  // namespace

MQvSession* MSDKAppImpl::getDefaultMicroAgentMQvSession() {
  MScopedLockGuard guard(m_appMutex);
  const MBasicString name = m_pStartUp != nullptr ? m_pStartUp->getDefaultMicroAgentSession()
                                                  : MBasicString(MVrekMicroAgent::M_DEFAULT_VREK_SESSION_NAME);
  MQvSession* session = MQvSession::downCast(getComponentByName(name));
  if (session == nullptr) {
    if (name != MVrekMicroAgent::M_DEFAULT_VREK_SESSION_NAME) {
      M_THROW_FROM("MSDKAppImpl", M_ERR_CONFIG_MISSING_VREK_SESSION_INFORMATION, name);
    }
    // Registers itself under the name and joins the application's queue group.
    session = new MQvSession(m_pApp, name, kDefaultSessionService, MBasicString(), kDefaultSessionDaemon);
  }
  if (m_pComponentRegistry != nullptr) m_pComponentRegistry->setDefaultMicroAgentMQvSession(session);
  return session;
}

MBasicString MSDKAppImpl::vrekHelp(unsigned int timeoutMs) {
  char help[128];
  std::snprintf(help, sizeof help,
                "Predefined methods for adapter monitoring. Method invocation timeout is  %u seconds", timeoutMs);
  return MBasicString(help);
}

void MSDKAppImpl::createVrekMicroAgent(const MBasicString& name, unsigned int timeoutMs, MQvSession* session,
                                       const MProperties& document) {
  // A component of the application from here on, which owns it.
  MVrekMicroAgent* agent = new MVrekMicroAgent(m_pApp, name, vrekHelp(timeoutMs), session, &document,
                                               MVrekMicroAgent::M_VREK_STANDARD_MICRO_AGENT_DOC_NAME);
  agent->setVrekMethodTimeout(timeoutMs);
  agent->start();
  MVrekStandardMethod::addStandardVrekMicroAgentMethods(m_pApp, *agent);
}

void MSDKAppImpl::createVrekMicroAgents() {
  MScopedLockGuard guard(m_appMutex);
  if (m_pStartUp == nullptr) return;
  const bool standardWanted = m_pStartUp->hasStdMicroAgent();
  const bool applicationWanted = m_pStartUp->hasClassMicroAgent();
  if (!standardWanted && !applicationWanted) return;
  const bool dedicatedThread = vrekDedicatedThreadInUse(m_pApp);
  const MAppProperties* properties = getAppProperties();
  MBasicString applicationName = m_pStartUp->getClassMicroAgentName();
  if (properties != nullptr) properties->get(MAppProperties::VREKMICROAGENTNAME, applicationName);

  MQvSession* session = getDefaultMicroAgentMQvSession();
  // The agents answer ahead of the session's other traffic.
  unsigned int priority = 0;
  kovqvQueue_GetPriority(session->getKovqvQueue(), &priority);
  kovqvQueue_SetPriority(session->getKovqvQueue(), priority + 1);

  MBasicString text = MVrekMicroAgent::getVrekStandardMicroAgentConfiguration(m_pApp);
  MBasicString extended;
  if (properties != nullptr && properties->get(kExtendedMethodsKey, extended)) {
    const unsigned int end = text.find_cstr(kAgentElementEnd);
    if (end != MBasicString::npos) text.insert(end, extended.c_str());
  }
  // Read by the agents' start only.
  const MXmlProperties document(text.c_str(), text.length(), 0);
  if (standardWanted) {
    createVrekMicroAgent(m_pStartUp->getStdMicroAgentName(), m_pStartUp->getVrekStdMethodTimeOut(), session,
                         document);
  }
  if (applicationWanted) {
    createVrekMicroAgent(applicationName, m_pStartUp->getVrekClassMethodTimeOut(), session, document);
  }
  if (!dedicatedThread) return;
  std::lock_guard<std::mutex> hold(g_vrekThreadLock);
  if (g_hasVrekThreadBeenCreated) return;
  dispatchVrekEvents();
  g_hasVrekThreadBeenCreated = true;
}

void MSDKAppImpl::endVrekThreadWhenNoneStarted() {
  // Under the thread's lock, so that an application starting meanwhile either finds the
  // thread still flagged (and this one sees it counted) or starts a new one.
  std::lock_guard<std::mutex> hold(g_vrekThreadLock);
  if (getStartedAppCount() != 0) return;
  shutDownVrekThread();
  g_hasVrekThreadBeenCreated = false;
}

void MSDKAppImpl::stopVrekMicroAgent() {
  MComponentEnumerator<MVrekMicroAgent> agents(m_pComponentRegistry);
  while (MVrekMicroAgent* agent = agents.next()) {
    // An agent the adapter stopped itself, or never started, has nothing to end.
    if (agent->isStarted() && !agent->isStopped()) agent->stop();
  }
}
