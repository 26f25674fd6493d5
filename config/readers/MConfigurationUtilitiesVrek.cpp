// The configuration utilities' micro-agent operations.
#include "config/MConfigurationUtilities.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MStrUtil.h"
#include "agent/MVrekDeserializer.h"
#include "agent/MVrekMicroAgent.h"
#include "app/MApp.h"
#include "trace/MVrekSink.h"

namespace {

// Creates micro-agents and their trace sinks for the application, and loads the micro-agent
// section of a property tree. loadVrekSection drives the loading: it first makes sure the session
// named in the section is registered, then has the section read with this selector.
const unsigned int kVrek = MVrekDeserializer::M_VREK;

}  // namespace

MVrekSink* MConfigurationUtilities::createVrekSink(const MBasicString& sinkName, const MBasicString& microAgentName) {
  return MHeapNew<MVrekSink>(m_pApp, sinkName, microAgentName);
}

// Takes the agent object itself, where the overload above identifies it by name.
MVrekSink* MConfigurationUtilities::createVrekSink(const MBasicString& sinkName, const MVrekMicroAgent& agent) {
  return MHeapNew<MVrekSink>(m_pApp, sinkName, agent);
}

MVrekMicroAgent* MConfigurationUtilities::createVrekMicroAgent(const MBasicString& name, const MBasicString& help,
                                                               MQvSession* session, const MProperties* properties,
                                                               const MBasicString& configPath) {
  return MHeapNew<MVrekMicroAgent>(m_pApp, name, help, session, properties, configPath);
}

void MConfigurationUtilities::deserializeVrek(const MProperties& tree, const MBasicString& prefix) {
  readSection(tree, prefix, kVrek);
}

// The path is the section folder, not the prefix: for prefix "/p" the caller passes "/p/vrek", and
// the name is read from "/p/vrek/sessionName/name". Both keys are required.
void MConfigurationUtilities::createCorrespondingVrekSession(const MProperties& tree, MBasicString path) {
  const MBasicString session = getRequiredString((path + "/sessionName/name").c_str(), tree);
  const MBasicString type = getRequiredString((path + "/sessionName/objectType").c_str(), tree);
  // A micro-agent talks over a plain, certified or distributed-queue bus session only.
  loadBusSessionOfType(type, componentPath(session, tree), tree);
}

void MConfigurationUtilities::loadVrekSection(const MProperties& tree, const MBasicString& prefix) {
  const MBasicString session = getRequiredString((prefix + "/vrek/sessionName/name").c_str(), tree);
  // A session already registered under the short name is reused, and its type is then not read.
  if (m_pApp->getComponentByName(MStrUtil::getShortName(session)) == nullptr) {
    createCorrespondingVrekSession(tree, prefix + "/vrek");
  }
  // Takes the bare prefix, without "/vrek", and runs last so that the session is in place before
  // the section is read.
  deserializeVrek(tree, prefix);
}
