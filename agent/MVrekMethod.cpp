/*
 * Joins a method to its description and to the agents that list it. One constructor builds the
 * description and the other copies it from an agent. Agents enter and leave the list through their
 * own registry operations, and the destructor unregisters the method from those still listed.
 */
#include "agent/MVrekMethod.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "agent/MVrekMicroAgent.h"

#include <memory>
#include <vector>

namespace {

const char* const kModule = "S/MVrekMethod";

}  // namespace

MVrekMethod::MVrekMethod(const MBasicString& name, const MBasicString& help, const MVrekParameterList* inputs,
                         const MVrekParameterList* outputs, const MBasicString& index, MClassRegistry* registry,
                         MMetaDescription* owner)
    : m_pDescription(MHeapNew<MVrekMethodDescription>(name, registry, owner, help, inputs, outputs, index)),
      m_bOwnsDescription(registry == nullptr),
      m_pAgents(nullptr) {
  try {
    m_pAgents = MHeapNew<MList<MVrekMicroAgent*>>();
  } catch (...) {
    // A constructor that throws runs no destructor, so the description has to be released here.
    releaseDescription();
    throw;
  }
}

MVrekMethod::MVrekMethod(const MBasicString& name, MVrekMicroAgent& agent)
    : m_pDescription(nullptr), m_bOwnsDescription(false), m_pAgents(nullptr) {
  const MVrekMethodDescription* found = agent.getMethodDescription(name);
  if (found == nullptr) M_THROW_FROM(kModule, M_ERR_USAGE_VREK_METHOD_DESCRIPTION_UNSPECIFIED, name);
  m_pDescription = MHeapNew<MVrekMethodDescription>(*found);
  m_bOwnsDescription = m_pDescription->getClassRegistry() == nullptr;
  try {
    m_pAgents = MHeapNew<MList<MVrekMicroAgent*>>();
  } catch (...) {
    releaseDescription();
    throw;
  }
  // Done last, so a failure above leaves the agent's description in place. When the copy came from
  // a registered method, there is nothing to remove.
  agent.removeMethodDescription(name);
}

MVrekMethod::~MVrekMethod() {
  // Each agent takes its own lock; none is taken while this method's lock is held.
  std::vector<MVrekMicroAgent*> agents;
  {
    std::lock_guard<std::mutex> hold(m_agentsMutex);
    for (MVrekMicroAgent* agent : *m_pAgents) agents.push_back(agent);
  }
  for (MVrekMicroAgent* agent : agents) agent->removeMethod(this);
  // The description goes after the loop because removeMethod still asks this method for its name.
  delete m_pAgents;
  releaseDescription();
}

// Decided when the description was made: a registry may already have deleted its own
// descriptions when the method goes.
void MVrekMethod::releaseDescription() {
  if (m_bOwnsDescription) delete m_pDescription;
  m_pDescription = nullptr;
}

MBasicString MVrekMethod::getName() const { return m_pDescription->getName(); }

void MVrekMethod::addVrekMicroAgent(MVrekMicroAgent* agent) {
  if (agent == nullptr) return;
  std::lock_guard<std::mutex> hold(m_agentsMutex);
  for (MVrekMicroAgent* known : *m_pAgents) {
    if (known == agent) return;
  }
  m_pAgents->append(agent);
}

void MVrekMethod::removeVrekMicroAgent(MVrekMicroAgent* agent) {
  if (agent == nullptr) return;
  std::lock_guard<std::mutex> hold(m_agentsMutex);
  m_pAgents->remove(agent);
}

MVrekMicroAgent* MVrekMethod::getFirstVrekMicroAgent() const {
  std::lock_guard<std::mutex> hold(m_agentsMutex);
  // Agents are appended, so index 0 is the earliest one still listed; with A and B listed,
  // removing A makes B the first.
  return m_pAgents->empty() ? nullptr : (*m_pAgents)[0];
}
