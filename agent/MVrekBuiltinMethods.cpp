/*
 * Answers the two built-in methods. The description request walks the agent's three lists under
 * its registry lock and appends each description to the output in bus form; the heartbeat adds
 * nothing, as the reply itself is the answer.
 */
#include "agent/MVrekBuiltinMethods.h"

#include "KovUtil/MQvMsgOwner.h"
#include "agent/MVrekBusError.h"
#include "agent/MVrekMicroAgent.h"
#include "agent/MVrekSettings.h"
#include "message/MTree.h"

#include <mutex>

namespace {

const char* const kModule = "S/MVrekMethod";

// Appends the bus form of `description` to `output` under the empty name.
void appendDescription(const MVrekMethodDescription& description, MTree& output) {
  MQvMsgOwner form = MQvMsgOwner::adopt(description.getDescription());
  output.append(MBasicString(""), form.get());
  // Released by hand because reset returns a status that can be raised here; a destructor could
  // not report it.
  vrekCheck(form.reset(), kModule);
}

}  // namespace

MVrekMethod_describeMethods::MVrekMethod_describeMethods(MClassRegistry* registry)
    : MVrekMethod("_describeMethods", "", nullptr, nullptr, "", registry, nullptr) {
  getMethodDescription()->setType(M_VREK_ACTION_INFO);
}

void MVrekMethod_describeMethods::processMethodInvocation(const MTree&, MTree& output) {
  MVrekMicroAgent* agent = getFirstVrekMicroAgent();
  if (agent == nullptr) return;
  // Held over all three loops, so the answer is put together under one hold of the lock.
  std::lock_guard<std::recursive_mutex> hold(agent->m_registryMutex);
  const unsigned int timeout = agent->getVrekMethodTimeout();
  for (MVrekMethod* method : *agent->m_pStandardMethods) {
    if (method->getName() == "_heartbeat") continue;
    method->getMethodDescription()->setVrekMethodTimeout(timeout);
    appendDescription(*method->getMethodDescription(), output);
  }
  if (vrekIsNamedAgent(agent->getApp(), agent->getName())) {
    for (MVrekMethodDescription* description : *agent->m_pMethodDescriptions) {
      description->setVrekMethodTimeout(timeout);
      appendDescription(*description, output);
    }
  }
  // Unlike the two groups above, registered methods are described with the time-out they already
  // have.
  for (MVrekMethod* method : *agent->m_pRegisteredMethods) appendDescription(*method->getMethodDescription(), output);
}

MVrekMethod_heartbeat::MVrekMethod_heartbeat(MClassRegistry* registry)
    : MVrekMethod("_heartbeat", "", nullptr, nullptr, "", registry, nullptr) {
  getMethodDescription()->setType(M_VREK_ACTION_INFO);
}

void MVrekMethod_heartbeat::processMethodInvocation(const MTree&, MTree&) {}
