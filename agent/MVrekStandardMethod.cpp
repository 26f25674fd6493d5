/*
 * Creates the standard methods of one agent and gives them the helpers they share: reading an
 * argument, naming a session's protocol and collecting bus sessions. Registration happens inside
 * the base constructor, so `add` only has to find out whether the agent kept the object. `m_app`
 * is borrowed and asked again at each call, whereas the application's name and instance id are
 * stored once.
 */
#include "agent/MVrekStandardMethod.h"

#include "KovUtil/MHeap.h"
#include "KovUtil/MUtilities.h"
#include "agent/MVrekMicroAgent.h"
#include "agent/MVrekSettings.h"
#include "agent/MVrekStandardComponentMethods.h"
#include "agent/MVrekStandardMetricsMethods.h"
#include "agent/MVrekStandardStatusMethods.h"
#include "agent/MVrekStandardTraceMethods.h"
#include "app/MApp.h"
#include "app/MComponentEnumerator.h"
#include "message/MTree.h"
#include "transport/MQvSession.h"

#include <memory>

const char* const M_VREK_PARAMETER_SERVER_NAME = "Server Name";
const char* const M_VREK_PARAMETER_NUM_REQ = "Number of Requests";
const char* const M_VREK_PARAMETER_AVG_SEC_PER_REQ = "Average Seconds per Request";
const char* const M_VREK_PARAMETER_MAX_SEC_PER_REQ = "Max Seconds per Request";

namespace {

// Each constructor registers its method with the agent, which owns it from then on. A
// method the agent refused (it knows one of that name already) would belong to nobody.
template <class Method>
void add(const MApp* app, MVrekMicroAgent& agent) {
  // The pointer owns the method only until the lookup shows which object the agent holds under
  // that name. If it is this very one, release() leaves it to the agent; if it is another, the new
  // method is destroyed here.
  std::unique_ptr<Method> method(MHeapNew<Method>(app, agent));
  if (agent.getMethod(method->getName()) == method.get()) method.release();
}

}  // namespace

MVrekStandardMethod::MVrekStandardMethod(const MApp* app, const MBasicString& name, MVrekMicroAgent& agent)
    : MVrekMethod(name, agent), m_app(app), m_appName(app->getAppName()), m_instanceId(app->getInstanceId()) {
  // Runs before the members of the derived class exist, so the agent must not call the method yet:
  // a virtual call made now would not reach the derived overrides.
  agent.addStandardMethod(this);
}

MVrekStandardMethod::~MVrekStandardMethod() {}

MBasicString MVrekStandardMethod::argument(const MTree& input, const MBasicString& name) {
  MBasicString value;
  // Absent and empty arguments look the same to callers, which take both as "not given".
  if (!input.get(name, value)) return MBasicString();
  return value;
}

MBasicString MVrekStandardMethod::sessionType(const MQvSession& session) {
  const MCommProtocol protocol = session.getCommProtocol();
  if (protocol != M_QV && protocol != M_QVCM && protocol != M_QVCMQ) {
    throw MException("Unknown communication protocol for session: " + session.getSessionName());
  }
  return MUtilities::MCommProtocolToString(protocol);
}

std::vector<MQvSession*> MVrekStandardMethod::busSessions(const MBasicString& wanted) const {
  std::vector<MQvSession*> found;
  MComponentEnumerator<MQvSession> sessions(m_app->getComponentRegistry());
  for (MQvSession* session = sessions.next(); session != nullptr; session = sessions.next()) {
    // A named search does not stop at its first hit, so sessions sharing a name are all returned.
    if (wanted.empty() || wanted == session->getSessionName()) found.push_back(session);
  }
  return found;
}

void MVrekStandardMethod::addStandardVrekMicroAgentMethods(const MApp* app, MVrekMicroAgent& agent) {
  add<MVrekStandardMethod_getVersion>(app, agent);
  add<MVrekStandardMethod_getStatus>(app, agent);
  add<MVrekStandardMethod_getConfig>(app, agent);
  add<MVrekStandardMethod_getQvConfig>(app, agent);
  add<MVrekStandardMethod_getQvQueueInfo>(app, agent);
  add<MVrekStandardMethod_reviewLedger>(app, agent);
  add<MVrekStandardMethod_getProperties>(app, agent);
  add<MVrekStandardMethod_getTraceSinks>(app, agent);
  add<MVrekStandardMethod_setTraceSink>(app, agent);
  add<MVrekStandardMethod_getComponents>(app, agent);
  add<MVrekStandardMethod_unRegisterListener>(app, agent);
  add<MVrekStandardMethod_preRegisterListener>(app, agent);
  add<MVrekStandardMethod_stopApplicationInstance>(app, agent);
  add<MVrekStandardMethod_getAdapterServiceInformation>(app, agent);
  add<MVrekStandardMethod_deactivateTraceRole>(app, agent);
  add<MVrekStandardMethod_activateTraceRole>(app, agent);
  add<MVrekStandardMethod_getHostInformation>(app, agent);
  // Decides only whether the two methods exist; they look the monitor up again on each call.
  if (vrekMonitorsPerformance(app)) {
    add<MVrekStandardMethod_getPerformanceMetrics>(app, agent);
    add<MVrekStandardMethod_getServerLatency>(app, agent);
  }
}
