// A started micro-agent that answers the standard methods, and the rows of its replies.
#ifndef TESTS_AGENT_STANDARDMETHODSSUPPORT_H
#define TESTS_AGENT_STANDARDMETHODSSUPPORT_H

#include "AgentTestSupport.h"
#include "agent/MVrekMethodDescription.h"
#include "agent/MVrekStandardMethod.h"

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

// Starts the agent with a description of every standard method (`except` left out) and
// registers the standard methods.
inline void startStandardAgent(StartedAgentApp& started, MVrekMicroAgent& agent, const std::string& except = "") {
  std::vector<std::unique_ptr<MVrekMethodDescription>> descriptions;
  for (const std::string& name : standardMethodNames()) {
    if (name == except) continue;
    descriptions.emplace_back(new MVrekMethodDescription(name.c_str(), nullptr, nullptr, "", nullptr, nullptr, ""));
    agent.addMethodDescription(*descriptions.back());
  }
  agent.start();
  try {
    MVrekStandardMethod::addStandardVrekMicroAgentMethods(&started.app(), agent);
  } catch (...) {
    for (const std::string& name : standardMethodNames()) agent.removeMethodDescription(name.c_str());
    throw;
  }
  // The descriptions no method took (the two figure methods while the monitor is off).
  for (const std::string& name : standardMethodNames()) agent.removeMethodDescription(name.c_str());
}

}  // namespace agenttest

#endif
