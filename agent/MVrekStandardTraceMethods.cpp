/*
 * Lets a console list the trace sinks and change which roles they serve while the application
 * runs. Each request arrives as a message tree whose arguments are read by name, and the work is
 * done on the application's MTrace object, where a mapping joins a role to a sink. The listing and
 * setTraceSinks go through traceOf and report trouble by raising MException; the activate and
 * deactivate methods look the sink up among the registered components and return without raising
 * when something is missing. The methods here keep no state between calls.
 */
#include "agent/MVrekStandardTraceMethods.h"

#include "KovUtil/MException.h"
#include "KovUtil/MStrUtil.h"
#include "app/MApp.h"
#include "message/MTree.h"
#include "trace/MFileSink.h"
#include "trace/MSink.h"
#include "trace/MTrace.h"
#include "trace/MTraceEnumerators.h"

#include <memory>

namespace {

MException noSuchSink(const MBasicString& name) { return MException("No such sink: " + name); }

// For the methods that must report a missing trace; the two role methods call getTrace themselves
// because they return silently in that case.
MTrace* traceOf(const MApp* app) {
  MTrace* trace = app->getTrace();
  if (trace == nullptr) throw MException("No MTrace object in MApp!");
  return trace;
}

// The size limit a console gave a file sink: an optional sign and digits, not negative.
unsigned long fileSizeLimit(const MBasicString& text) {
  if (text.empty()) throw MException("file size is empty. Please enter an integral value.");
  int limit = 0;
  // A lone sign has no digits, so it is refused here without asking string2int. "+" ends in the
  // "is invalid" message, while "-5" converts and is refused by the negative check below.
  bool valid = text != "-" && text != "+";
  if (valid) {
    try {
      limit = MStrUtil::string2int(text, 0);
    } catch (const MException&) {
      valid = false;
    }
  }
  if (!valid) throw MException("file size limit =" + text + " is invalid. Please enter an integral value.");
  if (limit < 0) throw MException("fileLimit needs to be a non-negative integer.");
  return static_cast<unsigned long>(limit);
}

// The registered sink of that name, or null.
MSink* registeredSink(const MApp* app, const MBasicString& name) {
  return MSink::downCast(app->getComponentByName(name));
}

}  // namespace

// ---- getTraceSinks ----

MVrekStandardMethod_getTraceSinks::MVrekStandardMethod_getTraceSinks(const MApp* app, MVrekMicroAgent& agent)
    : MVrekStandardMethod(app, "getTraceSinks", agent) {}

void MVrekStandardMethod_getTraceSinks::getTraceSinkStatus(const MSink* sink, const MBasicString& role, MTree& row,
                                                           int line) {
  row.append("Instance ID", m_instanceId);
  row.append("Adapter Name", m_appName);
  row.append("Sink Name", sink->getSinkName());
  row.append("Sink Type", sink->getClassName());
  row.append("Description", sink->getDescription());
  row.append("Roles", role);
  row.append("Line", line);
}

void MVrekStandardMethod_getTraceSinks::processMethodInvocation(const MTree& input, MTree& output) {
  const MBasicString sinkName = argument(input, "Sink Name");
  const MBasicString roleName = argument(input, "Role Name");
  MTrace* trace = traceOf(m_app);
  // Captured by reference, so the numbering runs on across roles: two sinks under the first role
  // take 1 and 2, and the next role starts at 3.
  int line = 1;
  // The rows of one role: every sink, or the named one when the role has it.
  auto rowsOf = [&](const MBasicString& role) {
    std::unique_ptr<MTraceSinkEnumerator> sinks(trace->newSinkEnumerator(role));
    bool found = false;
    if (sinkName.empty()) {
      for (MSink* sink = sinks->next(); sink != nullptr; sink = sinks->next()) {
        MTree row(M_YXQV_MESSAGE_FORMAT);
        getTraceSinkStatus(sink, role, row, line++);
        output.append(row);
        found = true;
      }
    } else if (MSink* sink = sinks->find(sinkName)) {
      MTree row(M_YXQV_MESSAGE_FORMAT);
      getTraceSinkStatus(sink, role, row, line++);
      output.append(row);
      found = true;
    }
    return found;
  };
  if (!roleName.empty()) {
    // rowsOf must stay the left operand, since it also writes the rows; with the operands swapped,
    // a call without a sink name would list nothing.
    if (!rowsOf(roleName) && !sinkName.empty()) throw noSuchSink(sinkName);
    return;
  }
  bool found = false;
  std::unique_ptr<MTraceRoleEnumerator> roles(trace->newRoleEnumerator());
  for (const char* role = roles->next(); role != nullptr; role = roles->next()) {
    // The walk goes on after a hit, because a sink that serves several roles gets a row under
    // each.
    if (rowsOf(role)) found = true;
  }
  if (!found) throw noSuchSink(sinkName);
}

// ---- setTraceSinks ----

MVrekStandardMethod_setTraceSink::MVrekStandardMethod_setTraceSink(const MApp* app, MVrekMicroAgent& agent)
    : MVrekStandardMethod(app, "setTraceSinks", agent) {}

void MVrekStandardMethod_setTraceSink::processMethodInvocation(const MTree& input, MTree&) {
  const MBasicString sinkName = argument(input, "Sink Name");
  const MBasicString roleName = argument(input, "Role Name");
  const MBasicString fileSize = argument(input, "File Size");
  if (sinkName.empty() || roleName.empty()) throw MException("Both sinkName and role are required parameters.");
  MTrace* trace = traceOf(m_app);
  MSink* sink = trace->getSinkByName(sinkName);
  if (sink == nullptr) throw noSuchSink(sinkName);
  trace->addMapping(roleName, *sink);
  MFileSink* fileSink = MFileSink::downCast(sink);
  // The size is parsed only for a file sink. For another kind "File Size" is ignored, whatever it
  // holds, but a file sink needs a valid one on every call, even when only the role is to change.
  if (fileSink != nullptr) fileSink->setFileLength(fileSizeLimit(fileSize));
}

// ---- activateTraceRole ----

MVrekStandardMethod_activateTraceRole::MVrekStandardMethod_activateTraceRole(const MApp* app,
                                                                             MVrekMicroAgent& agent)
    : MVrekStandardMethod(app, "activateTraceRole", agent) {}

void MVrekStandardMethod_activateTraceRole::processMethodInvocation(const MTree& input, MTree&) {
  MTrace* trace = m_app->getTrace();
  if (trace == nullptr) return;
  const MBasicString roleName = argument(input, "Role Name");
  MSink* sink = registeredSink(m_app, argument(input, "Sink Name"));
  if (sink == nullptr || roleName.empty()) return;
  try {
    trace->addMapping(roleName, *sink);
  } catch (const MException&) {
    // The console is told nothing either way.
  }
}

// ---- deactivateTraceRole ----

MVrekStandardMethod_deactivateTraceRole::MVrekStandardMethod_deactivateTraceRole(const MApp* app,
                                                                                 MVrekMicroAgent& agent)
    : MVrekStandardMethod(app, "deactivateTraceRole", agent) {}

void MVrekStandardMethod_deactivateTraceRole::processMethodInvocation(const MTree& input, MTree& output) {
  MTrace* trace = m_app->getTrace();
  if (trace == nullptr) return;
  const MBasicString roleName = argument(input, "Role Name");
  const MBasicString sinkName = argument(input, "Sink Name");
  // Tested before the role, so the "Status" field appears only when the sink is registered; an
  // unknown sink with an empty role gets no answer fields.
  if (registeredSink(m_app, sinkName) == nullptr) return;
  if (roleName.empty()) {
    output.append("Status", "FAILURE: Role Name not found");
    return;
  }
  try {
    // Takes the sink's name where addMapping takes the sink itself, so the lookup above serves
    // only as an existence test.
    trace->removeMapping(roleName, sinkName);
  } catch (const MException&) {
    // As for activateTraceRole.
  }
}
