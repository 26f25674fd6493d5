// The configuration utilities' micro-agent operations.
#include "config/MConfigurationUtilities.h"
#include "KovUtil/MHeap.h"
#include "agent/MVrekMicroAgent.h"
#include "trace/MVrekSink.h"

// Names the micro-agent by text, so a caller needs no agent object at hand; the application comes
// from m_pApp, as in the other two operations here.
MVrekSink* MConfigurationUtilities::createVrekSink(const MBasicString& sinkName, const MBasicString& microAgentName) {
  return MHeapNew<MVrekSink>(m_pApp, sinkName, microAgentName);
}

MVrekSink* MConfigurationUtilities::createVrekSink(const MBasicString& sinkName, const MVrekMicroAgent& agent) {
  return MHeapNew<MVrekSink>(m_pApp, sinkName, agent);
}

// Session and properties are passed on as they come, null included, so the constructor alone
// decides what it accepts.
MVrekMicroAgent* MConfigurationUtilities::createVrekMicroAgent(const MBasicString& name, const MBasicString& help,
                                                               MQvSession* session, const MProperties* properties,
                                                               const MBasicString& configPath) {
  return MHeapNew<MVrekMicroAgent>(m_pApp, name, help, session, properties, configPath);
}
