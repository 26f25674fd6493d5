// The standard methods: the fixed set every micro-agent of the runtime answers, through
// which a monitoring console inspects and steers a running adapter (status and
// configuration, sessions and their queues, ledgers, properties, tracing, components,
// services, host information, throughput and latency, certified listeners, the stop).
//
// Each method takes its help, parameters and time-out over from the description the
// agent holds under its name (the standard method document); it reads its arguments as
// texts by parameter name (absent: empty) and answers either with one flat row (fields
// of the output tree) or with rows, each a nested format-2 tree of named columns.
// Failures are raised as MException and become the call's error reply.
//
// "Adapter Name" and "Instance ID" columns report the application's name and instance
// id as they were when the methods were registered.
//
// Calls to one agent follow one another on the thread that dispatches its inbox; the
// methods take no lock of their own.
#ifndef AGENT_MVREKSTANDARDMETHOD_H
#define AGENT_MVREKSTANDARDMETHOD_H

#include "KovUtil/MBasicString.h"
#include "agent/MVrekMethod.h"

#include <vector>

class MApp;
class MQvSession;
class MTree;
class MVrekMicroAgent;

// The argument and column names of "getServerLatency".
extern const char* const M_VREK_PARAMETER_SERVER_NAME;      // "Server Name"
extern const char* const M_VREK_PARAMETER_NUM_REQ;          // "Number of Requests"
extern const char* const M_VREK_PARAMETER_AVG_SEC_PER_REQ;  // "Average Seconds per Request"
extern const char* const M_VREK_PARAMETER_MAX_SEC_PER_REQ;  // "Max Seconds per Request"

class MVrekStandardMethod : public MVrekMethod {
 public:
  // Creates the standard methods of one started agent, each registered with it and
  // owned by it from then on: the seventeen that always exist and, when the
  // application's performance monitor is on at this moment, "getPerformanceMetrics" and
  // "getServerLatency". An agent without the description of one of them raises
  // M_ERR_USAGE_VREK_METHOD_DESCRIPTION_UNSPECIFIED; the methods made before it stay.
  static void addStandardVrekMicroAgentMethods(const MApp* app, MVrekMicroAgent& agent);

  ~MVrekStandardMethod() override;

  // The same for every standard method.
  const char* getClassName() const override { return "MVrekStandardMethod"; }

 protected:
  // Takes over the agent's description of `name` and registers with the agent.
  MVrekStandardMethod(const MApp* app, const MBasicString& name, MVrekMicroAgent& agent);

  // The argument of that name as text; empty when absent.
  static MBasicString argument(const MTree& input, const MBasicString& name);
  // "M_QV", "M_QVCM" or "M_QVCMQ"; any other protocol raises "Unknown communication
  // protocol for session: " and the session's name.
  static MBasicString sessionType(const MQvSession& session);
  // The application's bus sessions in the registry's order, or only the one named
  // `wanted` when that is not empty.
  std::vector<MQvSession*> busSessions(const MBasicString& wanted) const;

  const MApp* m_app;  // not owned
  MBasicString m_appName;
  MBasicString m_instanceId;
};

#endif
