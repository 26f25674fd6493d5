// One method that micro-agents answer for a monitoring console. An application derives
// its methods from this class, implements processMethodInvocation and registers them
// with MVrekMicroAgent::addMethod; the agent calls them by name (on the thread that
// dispatches the agent's session, or on the dedicated micro-agent thread for the two
// built-in methods). The application keeps its methods alive while they are registered
// and does not delete one while an agent's session may be calling it.
//
// A method never deletes a description registered with a class registry (the registry
// owns it); a description made without a registry is the method's and goes with it.
//
// Locking: the list of agents is guarded by the method's own mutex; an agent's
// registry operations take the agent's lock first and this one inside it.
#ifndef AGENT_MVREKMETHOD_H
#define AGENT_MVREKMETHOD_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "agent/MVrekMethodDescription.h"

#include <mutex>

class MClassRegistry;
class MTree;
class MVrekMicroAgent;

class MVrekMethod {
 public:
  // Builds the description from the arguments (either list may be null).
  MVrekMethod(const MBasicString& name, const MBasicString& help, const MVrekParameterList* inputs,
              const MVrekParameterList* outputs, const MBasicString& index, MClassRegistry* registry,
              MMetaDescription* owner);
  // Takes over a copy of the description the agent knows by that name (a configured
  // one, which the agent then forgets, else a registered method's); raises
  // M_ERR_USAGE_VREK_METHOD_DESCRIPTION_UNSPECIFIED when it knows none. The method is
  // not registered with the agent.
  MVrekMethod(const MBasicString& name, MVrekMicroAgent& agent);
  // Unregisters the method from every agent it is registered with.
  virtual ~MVrekMethod();

  virtual const char* getClassName() const { return "MVrekMethod"; }
  // Reads the arguments from the input tree (one top-level field each, as the console
  // sent them) and appends the results to the output tree; reports failure by throwing
  // MException, whose description the console receives. No other exception may leave.
  virtual void processMethodInvocation(const MTree& input, MTree& output) = 0;

  MBasicString getName() const;
  MVrekMethodDescription* getMethodDescription() const { return m_pDescription; }

  // Null, or an agent already in the list, changes nothing.
  void addVrekMicroAgent(MVrekMicroAgent* agent);
  // Null, or an agent not in the list, changes nothing.
  void removeVrekMicroAgent(MVrekMicroAgent* agent);
  // The list itself. Read it only while no agent registers or drops the method.
  MList<MVrekMicroAgent*>* getVrekMicroAgents() const { return m_pAgents; }
  // The first agent the method was registered with (the one whose start created a
  // built-in method), or null; safe while agents change the list.
  MVrekMicroAgent* getFirstVrekMicroAgent() const;

 private:
  MVrekMethod(const MVrekMethod&) = delete;
  MVrekMethod& operator=(const MVrekMethod&) = delete;

  void releaseDescription();

  MVrekMethodDescription* m_pDescription;  // owned only when it has no class registry
  bool m_bOwnsDescription;
  MList<MVrekMicroAgent*>* m_pAgents;      // owned; the agents are not
  mutable std::mutex m_agentsMutex;        // guards m_pAgents
};

#endif
