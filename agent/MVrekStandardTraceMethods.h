// The standard methods that read and change the application's tracing while it runs.
//
//   "getTraceSinks"       ("Sink Name", "Role Name") one row per (sink, role) pair
//   "setTraceSinks"       ("Sink Name", "Role Name", "File Size") maps the role to the
//                         sink, then sets a file sink's size limit
//   "activateTraceRole"   ("Role Name", "Sink Name") maps the role to a registered sink
//   "deactivateTraceRole" ("Role Name", "Sink Name") removes that mapping
//
// The two role methods raise nothing: a missing trace, an unknown sink or an empty role
// change nothing ("deactivateTraceRole" answers an empty role with the field "Status").
// They find the sink among the registered components, so a sink that lost its last role
// can be mapped again; "setTraceSinks" only finds sinks that serve a role.
#ifndef AGENT_MVREKSTANDARDTRACEMETHODS_H
#define AGENT_MVREKSTANDARDTRACEMETHODS_H

#include "agent/MVrekStandardMethod.h"

class MSink;

class MVrekStandardMethod_getTraceSinks : public MVrekStandardMethod {
 public:
  MVrekStandardMethod_getTraceSinks(const MApp* app, MVrekMicroAgent& agent);
  // Without a role every mapped role is walked and a call that finds no row raises
  // "No such sink: " and the sink name (empty too); with a role, only a sink name that
  // role does not serve raises. Without a trace: "No MTrace object in MApp!".
  void processMethodInvocation(const MTree& input, MTree& output) override;
  // Appends one row's columns to `row`.
  virtual void getTraceSinkStatus(const MSink* sink, const MBasicString& role, MTree& row, int line);
};

class MVrekStandardMethod_setTraceSink : public MVrekStandardMethod {
 public:
  MVrekStandardMethod_setTraceSink(const MApp* app, MVrekMicroAgent& agent);
  // The role stays mapped when the file size is then refused.
  void processMethodInvocation(const MTree& input, MTree& output) override;
};

class MVrekStandardMethod_activateTraceRole : public MVrekStandardMethod {
 public:
  MVrekStandardMethod_activateTraceRole(const MApp* app, MVrekMicroAgent& agent);
  void processMethodInvocation(const MTree& input, MTree& output) override;
};

class MVrekStandardMethod_deactivateTraceRole : public MVrekStandardMethod {
 public:
  MVrekStandardMethod_deactivateTraceRole(const MApp* app, MVrekMicroAgent& agent);
  void processMethodInvocation(const MTree& input, MTree& output) override;
};

#endif
