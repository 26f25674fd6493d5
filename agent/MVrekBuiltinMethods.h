// The two methods every started micro-agent answers: "_describeMethods" lists the
// descriptions of what the agent offers, "_heartbeat" answers with an empty result.
// Both are built without parameters and typed ACTION_INFO.
#ifndef AGENT_MVREKBUILTINMETHODS_H
#define AGENT_MVREKBUILTINMETHODS_H

#include "agent/MVrekMethod.h"

class MVrekMethod_describeMethods : public MVrekMethod {
 public:
  explicit MVrekMethod_describeMethods(MClassRegistry* registry);
  // One nested message per description, each under the empty name: the standard
  // methods but "_heartbeat" (with the agent's time-out), the kept descriptions on the
  // agent named by "kovra.vrek.microagent.name", then the registered methods.
  void processMethodInvocation(const MTree& input, MTree& output) override;
};

class MVrekMethod_heartbeat : public MVrekMethod {
 public:
  explicit MVrekMethod_heartbeat(MClassRegistry* registry);
  void processMethodInvocation(const MTree& input, MTree& output) override;
};

#endif
