// A started micro-agent that answers the standard methods.
#ifndef TESTS_AGENT_STANDARDMETHODSSUPPORT_H
#define TESTS_AGENT_STANDARDMETHODSSUPPORT_H

#include "AgentTestSupport.h"
#include "agent/MVrekMethodDescription.h"
#include "agent/MVrekStandardMethod.h"
#include "config/MXmlProperties.h"

#include <memory>
#include <string>
#include <vector>

namespace agenttest {

// Every standard method's name, in registration order.
inline const std::vector<std::string>& standardMethodNames() {
  static const std::vector<std::string> names = {
      "getVersion",         "getStatus",           "getConfig",           "getQvConfig",
      "getQvQueueInfo",     "reviewLedger",        "getConfigProperties", "getTraceSinks",
      "setTraceSinks",      "getComponents",       "unRegisterListener",  "preRegisterListener",
      "stopApplicationInstance", "getAdapterServiceInformation", "deactivateTraceRole", "activateTraceRole",
      "getHostInformation", "getPerformanceMetrics", "getServerLatency"};
  return names;
}

// A new agent of the application over the standard method document, started, with the
// standard methods registered.
inline MVrekMicroAgent* standardAgent(MApp& app, MQvSession* session, const char* name) {
  const MBasicString text = MVrekMicroAgent::getVrekStandardMicroAgentConfiguration(&app);
  MXmlProperties document(text.c_str(), text.length(), 0);
  MVrekMicroAgent* agent = new MVrekMicroAgent(&app, name, MBasicString("help of ") + name, session, &document,
                                               MVrekMicroAgent::M_VREK_STANDARD_MICRO_AGENT_DOC_NAME);
  agent->start();
  MVrekStandardMethod::addStandardVrekMicroAgentMethods(&app, *agent);
  return agent;
}

inline MVrekMicroAgent* standardAgent(StartedAgentApp& started, const char* name) {
  return standardAgent(started.app(), started.session(), name);
}

// Gives the agent a description of every standard method but `except`, built here, for
// registrations that the document would not allow; the caller keeps them until the
// agent forgets them.
inline void describeStandardMethods(MVrekMicroAgent& agent, std::vector<std::unique_ptr<MVrekMethodDescription>>& kept,
                                    const std::string& except = "") {
  for (const std::string& name : standardMethodNames()) {
    if (name == except) continue;
    kept.emplace_back(new MVrekMethodDescription(name.c_str(), nullptr, nullptr, "", nullptr, nullptr, ""));
    agent.addMethodDescription(*kept.back());
  }
}

// Lets the agent forget the descriptions no method took.
inline void forgetStandardDescriptions(MVrekMicroAgent& agent) {
  for (const std::string& name : standardMethodNames()) agent.removeMethodDescription(name.c_str());
}

}  // namespace agenttest

#endif
