/*
 * Turns trace lines into notifications of a micro-agent. Every write overload ends in the one that
 * takes a line and a role, where the role picks the notification type and the type picks the id
 * sent along. The sink keeps only a pointer to its agent, so the agent must outlive the writes.
 */
#include "trace/MVrekSink.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "agent/MVrekMicroAgent.h"
#include "app/MApp.h"
#include "message/MTree.h"

const char* const MVrekSink::s_pcClassName = "MVrekSink";

namespace {

const char* const kModule = "S/MVrekSink";

// Runs in the constructor's initializer list, so a component that is no micro-agent raises the
// error before a sink exists.
MVrekMicroAgent& agentNamed(MApp* app, const MBasicString& name) {
  MComponent* component = app->getComponentByName(name, MVrekMicroAgent::s_pcClassName);
  MVrekMicroAgent* agent = MVrekMicroAgent::downCast(component);
  if (agent == nullptr) M_THROW_FROM(kModule, M_ERR_USAGE_NOT_A_VREK_MICRO_AGENT, name);
  return *agent;
}

}  // namespace

MVrekSink::MVrekSink(MApp* app, const MBasicString& sinkName, const MBasicString& microAgentName)
    : MSink(app, sinkName), m_pAgent(&agentNamed(app, microAgentName)), m_pApp(app), m_sinkName(sinkName),
      m_notificationIds{0, 1, 2} {}

MVrekSink::MVrekSink(MApp* app, const MBasicString& sinkName, const MVrekMicroAgent& agent)
    : MSink(app, sinkName), m_pAgent(&agent), m_pApp(app), m_sinkName(sinkName), m_notificationIds{0, 1, 2} {}

MVrekSink::~MVrekSink() {
  // Runs while the members are still intact, since the base class is destroyed only after this
  // body.
  leaveFacades();
  m_pApp = nullptr;
}

MBasicString MVrekSink::getDescription() const { return "MicroAgentName = " + m_pAgent->getName(); }

void MVrekSink::write(const MBasicString& line) { write(line, MBasicString("infoRole")); }

void MVrekSink::write(const MBasicString& line, const MTree& tree) { write(line, tree, MBasicString("infoRole")); }

void MVrekSink::write(const MBasicString& line, const MBasicString& role) {
  const MVrekNotificationType type = convertRoleToVrekNotificationType(role);
  m_pAgent->sendNotification(type, line, m_notificationIds[type]);
}

void MVrekSink::write(const MBasicString& line, const MTree& tree, const MBasicString& role) {
  write(line + tree.toString(), role);
}

MVrekNotificationType MVrekSink::convertRoleToVrekNotificationType(const MBasicString& role) {
  if (role == "infoRole") return M_VREK_NOTIFICATION_INFO;
  if (role == "errorRole") return M_VREK_NOTIFICATION_ERROR;
  if (role == "warnRole") return M_VREK_NOTIFICATION_WARNING;
  // An unlisted role, such as "debugRole", is sent as information rather than dropped.
  return M_VREK_NOTIFICATION_INFO;
}
