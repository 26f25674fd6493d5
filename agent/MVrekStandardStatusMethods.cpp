/*
 * Answers calls about the running adapter's version, status, configuration, sessions and host, and
 * carries out the stop. Most answers are read afresh from the application on each call, but
 * `getConfig` builds its answer once and repeats it. The property listing walks the configuration
 * recursively and numbers its rows through one shared counter. The stop is indirect: the call sets
 * up a timer, and the listener attached to it stops the application when the timer's event
 * arrives, then deletes itself.
 */
#include "agent/MVrekStandardStatusMethods.h"

#include "KovUtil/MHeap.h"
#include "KovUtil/MList.h"
#include "KovUtil/MStrUtil.h"
#include "KovUtil/MUtilities.h"
#include "KovUtil/zephrin_version.h"
#include "agent/MHostInfo.h"
#include "agent/MVrekSettings.h"
#include "app/MApp.h"
#include "app/MComponentRegistry.h"
#include "app/MStartUp.h"
#include "app/MTimer.h"
#include "config/MProperties.h"
#include "config/MPropertiesEnumerator.h"
#include "data/MData.h"
#include "trace/MTrace.h"
#include "transport/MQvSession.h"

#include <unistd.h>

#include <memory>

namespace {

const char* const kStopTimerName = "^StopTimer^";

}  // namespace

// ---- getVersion ----

MVrekStandardMethod_getVersion::MVrekStandardMethod_getVersion(const MApp* app, MVrekMicroAgent& agent)
    : MVrekStandardMethod(app, "getVersion", agent) {}

// Gives two rows, the application's own and one for the library, which carries "SDK" in place of
// both name and instance id.
void MVrekStandardMethod_getVersion::processMethodInvocation(const MTree&, MTree& output) {
  MTree adapter(M_YXQV_MESSAGE_FORMAT);
  adapter.append("Adapter Name", m_appName);
  adapter.append("Instance ID", m_instanceId);
  adapter.append("Version", m_app->getVersion());
  output.append(adapter);
  MTree library(M_YXQV_MESSAGE_FORMAT);
  library.append("Adapter Name", "SDK");
  library.append("Instance ID", "SDK");
  library.append("Version", libzephrin_version);
  output.append(library);
}

// ---- getStatus ----

MVrekStandardMethod_getStatus::MVrekStandardMethod_getStatus(const MApp* app, MVrekMicroAgent& agent)
    : MVrekStandardMethod(app, "getStatus", agent) {}

// Takes a duration in seconds, not a point in time, and drops the started minute: 3725 seconds
// give "62".
MBasicString MVrekStandardMethod_getStatus::convertTimeTToString(long seconds) const {
  return MStrUtil::int2string(static_cast<int>(seconds / 60), 0);
}

void MVrekStandardMethod_getStatus::processMethodInvocation(const MTree&, MTree& output) {
  const MStartUp* startUp = m_app->getStartUp();
  // Without start-up data the uptime is reported as 0, just as the counters below stay 0 without a
  // trace or registry, so a status can still be given.
  const long seconds = startUp != nullptr ? startUp->getUpTime() : 0;
  // The standard method document announces the same choice.
  const bool integerUptime = vrekUptimeIsInteger(m_app);
  const MComponentRegistry* registry = m_app->getComponentRegistry();
  unsigned long totalErrors = 0;
  unsigned long newErrors = 0;
  MTrace* trace = m_app->getTrace();
  if (trace != nullptr) trace->getErrorStatistics(totalErrors, newErrors);
  // A host name as long as the buffer is cut, and then not terminated by the call.
  char host[1023];
  // A failed call leaves an empty host text instead of uninitialised bytes.
  if (gethostname(host, sizeof host) != 0) host[0] = '\0';
  host[sizeof host - 1] = '\0';

  output.append("Adapter Name", m_appName);
  output.append("Instance ID", m_instanceId);
  // Both branches report whole minutes and differ only in the field's type: 150 seconds give the
  // integer 2 or the text "2".
  if (integerUptime) {
    output.append("Uptime", static_cast<int>(seconds / 60));
  } else {
    output.append("Uptime", convertTimeTToString(seconds));
  }
  output.append("Messages Received", registry != nullptr ? registry->getTotalNumMessagesReceived() : 0);
  output.append("Messages Sent", registry != nullptr ? registry->getTotalNumMessagesPublished() : 0);
  output.append("New Errors", static_cast<int>(newErrors));
  output.append("Total Errors", static_cast<int>(totalErrors));
  output.append("Process ID", static_cast<int>(getpid()));
  output.append("Host", host);
}

// ---- getConfig ----

MVrekStandardMethod_getConfig::MVrekStandardMethod_getConfig(const MApp* app, MVrekMicroAgent& agent)
    : MVrekStandardMethod(app, "getConfig", agent), m_config(M_YXQV_MESSAGE_FORMAT), m_firstCall(true) {}

void MVrekStandardMethod_getConfig::processMethodInvocation(const MTree&, MTree& output) {
  // The fields are appended to a member tree, so without this flag every call would add them once
  // more. The values are those of the first call; later changes do not show.
  if (m_firstCall) {
    MBasicString command;
    char** argv = m_app->getCommandLineArgv();
    // Starts at 1 to leave out the program name. Each argument is followed by a space, the last
    // one too: "-a" and "b" give "-a b ".
    for (int i = 1; argv != nullptr && i < m_app->getCommandLineArgc(); ++i) {
      command += argv[i] != nullptr ? argv[i] : "";
      command += " ";
    }
    m_config.append("Adapter Name", m_appName);
    m_config.append("Instance ID", m_instanceId);
    m_config.append("Repository Connection", m_app->getRepoURL());
    m_config.append("Configuration URL", m_app->getConfigURL());
    m_config.append("Command", command);
    m_firstCall = false;
  }
  // Replaces the whole output tree, unlike the other methods here, which append to it.
  output = m_config;
}

// ---- getQvConfig ----

MVrekStandardMethod_getQvConfig::MVrekStandardMethod_getQvConfig(const MApp* app, MVrekMicroAgent& agent)
    : MVrekStandardMethod(app, "getQvConfig", agent) {}

void MVrekStandardMethod_getQvConfig::processMethodInvocation(const MTree& input, MTree& output) {
  for (MQvSession* session : busSessions(argument(input, "Session Name"))) {
    MTree row(M_YXQV_MESSAGE_FORMAT);
    row.append("Adapter Name", m_appName);
    row.append("Instance ID", m_instanceId);
    row.append("Session Name", session->getSessionName());
    row.append("Service", session->getService());
    row.append("Network", session->getNetwork());
    row.append("Daemon", session->getDaemon());
    // The certified columns are filled in for plain M_QV sessions too, so all rows have the same
    // columns.
    row.append("Certified Name", session->getCmName());
    row.append("Ledger File", session->getCmLedgerName());
    row.append("CM Timeout", MStrUtil::int2string(static_cast<int>(session->getCmTimeLimit()), 0));
    row.append("Session Type", sessionType(*session));
    output.append(row);
  }
}

// ---- getConfigProperties ----

MVrekStandardMethod_getProperties::MVrekStandardMethod_getProperties(const MApp* app, MVrekMicroAgent& agent)
    : MVrekStandardMethod(app, "getConfigProperties", agent), m_configDocName(app->getConfigDocName()) {}

namespace {

// `line` is shared by reference through the whole recursion and raised after use, so numbering
// starts at 0. Callers fill in either the element name or the attribute name and leave the other
// empty.
void appendPropertyRow(MTree& output, int& line, const MBasicString& element, const MBasicString& attribute,
                       const MBasicString& value) {
  MTree row(M_YXQV_MESSAGE_FORMAT);
  row.append("Line", line++);
  row.append("Element Name", element);
  row.append("Attribute Name", attribute);
  row.append("Attribute Value", value);
  output.append(row);
}

}  // namespace

// Registered as "getConfigProperties", not under the name the class carries. Without a "Property"
// argument it lists from the configuration document name stored at construction.
void MVrekStandardMethod_getProperties::processMethodInvocation(const MTree& input, MTree& output) {
  MBasicString path = argument(input, "Property");
  if (path.empty()) path = m_configDocName;
  // The instance's configuration, as the start-up read it.
  const MProperties* properties = m_app->getConfigProperties();
  if (properties == nullptr) throw MException("Invalid property: " + path);
  std::unique_ptr<MPropertiesEnumerator> enumerator(properties->newEnumerator(path));
  // A store may hand out an enumerator over a single value too: that is a leaf.
  MBasicString value;
  const bool found = properties->getValue(path, value);
  int line = 0;
  // A directory or object is walked even if the path also has a value. An enumerator that is
  // neither is walked only when there is no value; otherwise the value becomes a single row. With
  // neither enumerator nor value the path is invalid.
  if (enumerator && (enumerator->isDirectory() || enumerator->isObject() || !found)) {
    getProperties(path, enumerator.get(), line, output, 1);
    return;
  }
  if (!found) throw MException("Invalid property: " + path);
  appendPropertyRow(output, line, "", path, value);
}

// Writes the element's own row first, then its children in enumerator order. If "a" holds x=1 and
// an element "b" with y=2, the rows are 0 "a", 1 "x", 2 "a/b", 3 "y". `recursive` matters only for
// a child with both children and a value: nonzero descends into it, zero lists it as an attribute.
void MVrekStandardMethod_getProperties::getProperties(const MBasicString& path, MPropertiesEnumerator* enumerator,
                                                      int& line, MTree& output, unsigned char recursive) {
  appendPropertyRow(output, line, path, "", "");
  unsigned char hasChildren = 0;
  MBasicString name;
  MData* value = nullptr;
  MPropertiesEnumerator* children = nullptr;
  while (enumerator->next(hasChildren, name, value, &children)) {
    // Each value handed out by next() is owned here for one pass and freed even if the recursion
    // throws.
    std::unique_ptr<MData> owned(value);
    // The next pass takes ownership of whatever this holds, so a pointer left over from this pass
    // could be deleted twice.
    value = nullptr;
    if (hasChildren && (!owned || recursive)) {
      // Relies on next() having set `children` whenever it reports some, because the recursive
      // call dereferences it unchecked.
      getProperties(path + "/" + name, children, line, output, recursive);
    } else {
      // Attributes are listed by bare name, without the path; a child with no value shows an empty
      // one.
      appendPropertyRow(output, line, "", name, owned ? owned->getAsString() : MBasicString());
    }
    children = nullptr;
  }
}

// ---- getHostInformation ----

MVrekStandardMethod_getHostInformation::MVrekStandardMethod_getHostInformation(const MApp* app,
                                                                               MVrekMicroAgent& agent)
    : MVrekStandardMethod(app, "getHostInformation", agent) {}

void MVrekStandardMethod_getHostInformation::processMethodInvocation(const MTree& input, MTree& output) {
  // The list is reached through this local object, which therefore has to stay alive for the whole
  // loop.
  MHostInfo info = m_app->getHostInfo();
  const MBasicString wanted = argument(input, "Name");
  for (const hostData* entry : *info.getHostInfoList()) {
    if (!wanted.empty() && entry->m_name != wanted) continue;
    MTree row(M_YXQV_MESSAGE_FORMAT);
    row.append("Name", entry->m_name);
    row.append("Value", entry->m_value);
    output.append(row);
    // A named request ends at the first match; an unknown name gives no rows and no error.
    if (!wanted.empty()) return;
  }
}

// ---- stopApplicationInstance ----

MVrekStandardMethod_stopApplicationInstance::MVrekStandardMethod_stopApplicationInstance(const MApp* app,
                                                                                         MVrekMicroAgent& agent)
    : MVrekStandardMethod(app, "stopApplicationInstance", agent) {}

void MVrekStandardMethod_stopApplicationInstance::processMethodInvocation(const MTree&, MTree&) {
  // Stopping is what the method is for: the application is the caller's to change.
  MApp* app = const_cast<MApp*>(m_app);
  // Held here so that the listener is freed if creating the timer or attaching to it throws. After
  // release() it belongs to nobody else and frees itself in `onEvent`.
  std::unique_ptr<MStopEventListener> listener(MHeapNew<MStopEventListener>(app));
  // This only arranges the stop; stop() is called later from `onEvent`, not from within this call.
  MTimer* timer = MHeapNew<MTimer>(app, kStopTimerName, 1, 0, 1);
  timer->addListener(listener.get());
  listener.release();
}

// Good for a single event and only for a listener made on the heap, since it deletes itself on the
// way out. Nobody may use the pointer afterwards.
void MStopEventListener::onEvent(const MEvent& event) {
  // Destroyed last, so `m_app` can still be read below, and the listener is freed even if stop()
  // throws.
  std::unique_ptr<MStopEventListener> self(this);
  // Its source keeps no pointer to a listener that is gone.
  if (event.getSource() != nullptr) event.getSource()->removeListener(this);
  // An event of any kind uses the listener up, but only a timer event leads to the stop.
  if (MTimerEvent::downCast(&event) != nullptr) m_app->stop();
}
