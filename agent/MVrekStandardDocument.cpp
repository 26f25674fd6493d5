// The standard method document: the descriptions of the methods every adapter answers
// to a monitoring console, as one XML properties text that the standard and the class
// micro-agents read at start-up. Extra methods are inserted in front of its closing
// " </vrek>", which therefore occurs once, at the end.
#include <cstddef>

#include "KovUtil/MStrUtil.h"
#include "agent/MPerformanceMonitor.h"
#include "agent/MVrekMicroAgent.h"
#include "app/MApp.h"
#include "app/MAppProperties.h"
#include "app/MComponentRegistry.h"

namespace {

// The kind decides which element a row becomes and where it belongs: a method row starts a new
// group, and the other two kinds join the nearest method row above them.
enum RowKind { kMethod, kInput, kOutput };

// A method row opens a method element (type: null; extra: its index, if any); the
// parameter rows after it are its children (extra: their value choices, if any).
struct Row {
  RowKind kind;
  // For a parameter this is also the key under which the method's code reads an argument or writes
  // a column, as with "Component Name" in getComponents, so the table and that code must change
  // together.
  const char* name;
  const char* type;  // null on "Uptime": the application chooses it
  const char* help;
  const char* extra;
};

// The order of the rows is the structure, since nothing else ties a parameter to its method: a row
// moved past the next method row changes owner. The "getVersion" row, for example, owns the three
// output rows up to "getStatus", and "stopApplicationInstance" owns none and becomes an element
// without children. Where a method row gives an index, it names one of that method's own output
// rows. Type words must be ones that MVrekParameter::dataTypeOf accepts, which takes "String" as
// well as "string".
const Row kStandardMethods[] = {
    {kMethod, "getVersion", nullptr, "Get Version information.", "Instance ID"},
    {kOutput, "Instance ID", "string", "Instance ID of the application", nullptr},
    {kOutput, "Adapter Name", "string", "Name of the application", nullptr},
    {kOutput, "Version", "string", "version", nullptr},
    {kMethod, "getStatus", nullptr, "Get general status information about the adapter.", nullptr},
    {kOutput, "Instance ID", "string", "Instance ID of the application", nullptr},
    {kOutput, "Adapter Name", "string", "Name of the application", nullptr},
    {kOutput, "Uptime", nullptr, "Time elapsed since startup", nullptr},
    {kOutput, "Messages Received", "integer", "number of qv messages received", nullptr},
    {kOutput, "Messages Sent", "integer", "number of qv messages published", nullptr},
    {kOutput, "New Errors", "integer", "number of errors since last call", nullptr},
    {kOutput, "Total Errors", "integer", "total number of errors since startup", nullptr},
    {kOutput, "Process ID", "integer", "PID of the application", nullptr},
    {kOutput, "Host", "string", "hostname where application is running", nullptr},
    {kMethod, "getConfig", nullptr, "Get generic configuration information", nullptr},
    {kOutput, "Instance ID", "string", "Instance ID of the application", nullptr},
    {kOutput, "Adapter Name", "string", "Name of the application", nullptr},
    {kOutput, "Repository Connection", "string", "repository connection", nullptr},
    {kOutput, "Configuration URL", "string", "configuration url", nullptr},
    {kOutput, "Command", "string", "command line arguments used to start the application", nullptr},
    {kMethod, "getQvConfig", nullptr, "Get information about all the qv sessions", "Session Name"},
    {kInput, "Session Name", "string", "session name (default is all)", nullptr},
    {kOutput, "Instance ID", "string", "Instance ID of the application", nullptr},
    {kOutput, "Adapter Name", "string", "Name of the application", nullptr},
    {kOutput, "Session Name", "string", "name of the qv session", nullptr},
    {kOutput, "Service", "string", "service parameter for the session", nullptr},
    {kOutput, "Daemon", "string", "daemon parameter for the session", nullptr},
    {kOutput, "Network", "string", "network parameter for the session", nullptr},
    {kOutput, "Session Type", "string", "type of session(e.g. qv,qvcm,qvcmq)", nullptr},
    {kOutput, "Certified Name", "string", "Name used for Certified Delivery", nullptr},
    {kOutput, "Ledger File", "string", "Ledger file name for cm sessions", nullptr},
    {kOutput, "CM Timeout", "string", "timeout value for cm sessions", nullptr},
    {kMethod, "getQvQueueInfo", nullptr, "Get information on KovqvQueue (event queue) in QV session", "Session Name"},
    {kInput, "Session Name", "string", "Session name (empty defaults to all)", nullptr},
    {kOutput, "Session Name", "string", "Name of the qv session", nullptr},
    {kOutput, "Session Type", "string", "Type of session(e.g. qv,qvcm,qvcmq)", nullptr},
    {kOutput, "KovqvQueue Size", "integer", "Event count in session's KovqvQueue.", nullptr},
    {kOutput, "KovqvQueue Priority", "integer", "Priority of session's KovqvQueue.", nullptr},
    {kMethod, "reviewLedger", nullptr, "Returns information retrieved from the ledger", "Line"},
    {kInput, "Session Name", "string", "name of the session (default is all)", nullptr},
    {kInput, "Subject", "string", "subject (default is all)", nullptr},
    {kOutput, "Session Name", "string", "name of the session", nullptr},
    {kOutput, "Subject", "string", "subject", nullptr},
    {kOutput, "Last Sent Message", "integer", "sequence number of the most recent message sent with this subject name",
     nullptr},
    {kOutput, "Total Messages", "integer",
     "the total number of messages with this subject name, for the given "
     "session",
     nullptr},
    {kOutput, "Total Size", "integer",
     "the total storage in bytes occupied by all messages with this subject "
     "name",
     nullptr},
    {kOutput, "Listener Session Name", "string", "name of delivery-tracking listener for this subject", nullptr},
    {kOutput, "Last Confirmed", "integer", "sequence number of the last message confirmed by the listener", nullptr},
    {kOutput, "Unacknowledged Messages", "integer", "number of messages pending for this listener", nullptr},
    {kOutput, "Line", "integer", "row number", nullptr},
    {kMethod, "getConfigProperties", nullptr, "Get all the attributes and tags under the given property", "Line"},
    {kInput, "Property", "string", "property name", nullptr},
    {kOutput, "Element Name", "string", "tag name", nullptr},
    {kOutput, "Attribute Name", "string", "attribute name", nullptr},
    {kOutput, "Attribute Value", "string", "attribute value", nullptr},
    {kOutput, "Line", "integer", "row number", nullptr},
    {kMethod, "getTraceSinks", nullptr, "get information about trace sinks", "Line"},
    {kInput, "Sink Name", "string", "sink name (default is all)", nullptr},
    {kInput, "Role Name", "string", "role (NULL value implies all roles)", "warnRole,errorRole,debugRole,infoRole"},
    {kOutput, "Line", "integer", "row number", nullptr},
    {kOutput, "Instance ID", "string", "Instance ID of the application", nullptr},
    {kOutput, "Adapter Name", "string", "Name of the application", nullptr},
    {kOutput, "Sink Name", "string", "sink name", nullptr},
    {kOutput, "Sink Type", "string", "sink type (e.g. fileSink,qvSink etc.)", nullptr},
    {kOutput, "Description", "string", "sink description (e.g. filename=file)", nullptr},
    {kOutput, "Roles", "string", "sink roles (error, warn, debug, etc.)", nullptr},
    {kMethod, "setTraceSinks", nullptr, "configure an existing sink", nullptr},
    {kInput, "Sink Name", "string", "sink name", nullptr},
    {kInput, "Role Name", "string", "role to be added to the existing sink roles",
     "warnRole,errorRole,debugRole,infoRole"},
    {kInput, "File Size", "string", "set file size limit (in bytes)", nullptr},
    {kMethod, "getComponents", nullptr, "get information about components", "Component Name"},
    {kInput, "Component Name", "string", "component name (default is all)", nullptr},
    {kInput, "Component Type", "string", "component type", "All,Publisher,Subscriber,Timer,IODescriptor"},
    {kOutput, "Instance ID", "string", "Instance ID of the application", nullptr},
    {kOutput, "Adapter Name", "string", "Name of the application", nullptr},
    {kOutput, "Component Name", "string", "component name", nullptr},
    {kOutput, "Component Type", "string", "component type", nullptr},
    {kOutput, "Session Name", "string", "session name for the component", nullptr},
    {kOutput, "Description", "string", "component specific information", nullptr},
    {kMethod, "preRegisterListener", nullptr, "pre-register a listener for a cm session", nullptr},
    {kInput, "Listener Session Name", "string", "name of the listening cm session", nullptr},
    {kInput, "Publisher Name", "string", "session name", nullptr},
    {kMethod, "unRegisterListener", nullptr, "un-register a listener", nullptr},
    {kInput, "Listener Session Name", "string", "name of the listening cm session", nullptr},
    {kInput, "Publisher Name", "string", "session name", nullptr},
    {kMethod, "stopApplicationInstance", nullptr, "stop the application", nullptr},
    {kMethod, "getAdapterServiceInformation", nullptr, "get endpoint class and other misc Information", "Line"},
    {kInput, "Service Name", "string", "Service Name (default is all)", nullptr},
    {kOutput, "Line", "integer", "row number", nullptr},
    {kOutput, "Service Name", "string", "Name of the Service", nullptr},
    {kOutput, "Endpoint Name", "string", "Name of the Endpoint", nullptr},
    {kOutput, "Type", "string", "type of endpoint eg. Publisher, Subscriber", nullptr},
    {kOutput, "Quality of Service", "string", "quality of service of the endpoint eg. QV, QVCM ", nullptr},
    {kOutput, "Subject", "string", "subject to which the endpoint is configured", nullptr},
    {kOutput, "Class", "string", "class associated with the endpoint", nullptr},
    {kOutput, "Number of Messages", "String", "number of qv messages published/received", nullptr},
    {kMethod, "deactivateTraceRole", nullptr, "removes mapping for a role to sink", nullptr},
    {kInput, "Role Name", "string", "Name of a role", nullptr},
    {kInput, "Sink Name", "string", "Name of a sink", nullptr},
    {kMethod, "activateTraceRole", nullptr, "adds mapping for a role to sink", nullptr},
    {kInput, "Role Name", "string", "Name of a role", nullptr},
    {kInput, "Sink Name", "string", "Name of a sink", nullptr},
    {kMethod, "getHostInformation", nullptr,
     "retrieves host application information e.g. host name, host status , application name, etc", "Name"},
    {kInput, "Name", "string", "host information name", nullptr},
    {kOutput, "Name", "string", "host information name", nullptr},
    {kOutput, "Value", "string", "host information value", nullptr},
};

// Present only while the application's performance monitor is on.
const Row kPerformanceMethods[] = {
    {kMethod, "getPerformanceMetrics", nullptr, "get throughput performance metrics on endpoints", "Activity Name"},
    {kInput, "Endpoint Name", "string", "Endpoint name (default is all)", nullptr},
    {kInput, "Reset", "string", "reset (NULL value implies true)", "true,false"},
    {kOutput, "Activity Name", "string", "name of the activity", nullptr},
    {kOutput, "Number of Messages", "string", "Number of Messages for this measurement", nullptr},
    {kOutput, "Average Messages per Sec", "string", "average messages per second", nullptr},
    {kOutput, "Average Bytes per Sec", "string", "average bytes per sec", nullptr},
    {kOutput, "Average Bytes per Message", "string", "average bytes per message", nullptr},
    {kOutput, "Max Bytes per Message", "string", "maximum bytes per message", nullptr},
    {kOutput, "Measurement Interval in Sec", "string", "measurement interval in second", nullptr},
    {kMethod, "getServerLatency", nullptr, "retrieves MRpcServer latency performance metrics", "Server Name"},
    {kInput, "Server Name", "string", "name of the server (default is all)", nullptr},
    {kOutput, "Server Name", "string", "name of the activity", nullptr},
    {kOutput, "Number of Requests", "string", "Number of requests for this measurement", nullptr},
    {kOutput, "Average Seconds per Request", "string", "average seconds per request", nullptr},
    {kOutput, "Max Seconds per Request", "string", "maximum seconds per request", nullptr},
};

// Opens the root element and, inside it, the vrek element that holds the methods. Both stay open
// here, and kEnd has to close them in the reverse order. The tabs and blanks are only spacing
// between elements.
const char kBegin[] =
    "<?xml version=\"1.0\" standalone=\"yes\"?>\t\t\t<MVrekStandardMicroAgentDocName>\t\t\t"
    "<vrek microAgentName=\"COM.KOVRA.ADAPTER\"> ";
// The blank in front of the closing vrek tag belongs to the text before which extra methods are
// inserted, so it must not be dropped or changed to a tab.
const char kEnd[] = " </vrek>\t\t\t\t</MVrekStandardMicroAgentDocName>";

// Adds a blank, the name and the value in double quotes, so "index" and "Line" become
// index="Line". The value is written as it stands, without escaping: table texts must not contain
// a double quote, an ampersand or a less-than sign, or the document would no longer be well-formed
// XML.
void attribute(MBasicString& text, const char* name, const char* value) {
  // A null value leaves the attribute out altogether, which is how rows without an index or value
  // choices are written. An empty text would still be written, as an attribute with an empty
  // value.
  if (value == nullptr) return;
  text += " ";
  text += name;
  text += "=\"";
  text += value;
  text += "\"";
}

// Turns the flat rows into nested elements in one pass, remembering only whether a method element
// is open. For the first rows of the standard table it opens "getVersion", writes its three
// outputs, and closes it on reaching "getStatus", which it then opens. Each call closes what it
// opened, so the rows of a second table can be appended directly after those of the first.
void append(MBasicString& text, const Row* rows, size_t count, const char* uptimeType) {
  bool open = false;
  for (size_t i = 0; i < count; ++i) {
    const Row& row = rows[i];
    if (row.kind == kMethod) {
      // The rows carry no end mark, so a method is known to be complete only when the next one
      // starts. The first method row finds nothing open and skips this.
      if (open) text += "\t</method> ";
      text += " <method";
      attribute(text, "name", row.name);
      attribute(text, "help", row.help);
      attribute(text, "index", row.extra);
      text += ">";
      // Set after the start tag is written; it then stays true to the end of the table, because
      // each later method row closes one element and opens another.
      open = true;
      continue;
    }
    // Relies on a method row having come first. A table that began with a parameter would place
    // that element outside any method.
    text += row.kind == kInput ? "\t<inputParameter" : "\t<outputParameter";
    attribute(text, "name", row.name);
    // A null type takes the type passed in by the caller. In these tables only "Uptime" has one,
    // but any further parameter row with a null type would follow the same setting.
    attribute(text, "type", row.type != nullptr ? row.type : uptimeType);
    attribute(text, "help", row.help);
    // The same field that gives the index on a method row holds the choices here, as one
    // comma-separated text such as "true,false". A single choice therefore cannot contain a comma.
    attribute(text, "valueChoices", row.extra);
    text += "/>";
  }
  // Closes the last method, which no later row does. With a count of 0 nothing was opened and
  // nothing is written.
  if (open) text += "\t</method> ";
}

// "integer" for a setting whose first seven letters are "integer" in any case;
// a shorter setting never qualifies.
const char* uptimeType(const MApp* app) {
  MBasicString setting;
  const MAppProperties* properties = app != nullptr ? app->getAppProperties() : nullptr;
  // A null application, absent properties and an unset key all end in "string". Both possible
  // results are string literals, so the pointer stays valid and nobody has to free it.
  if (properties == nullptr || !properties->get("kovra.vrekUptimeDataType", setting)) return "string";
  // Only the first seven letters count: "Integer64" gives "integer", while "int" is too short and
  // gives "string".
  return MStrUtil::caseInsensitiveCompare(setting, "integer", 7) ? "integer" : "string";
}

// Goes from the application to its registry to the monitor with a null check at each step, so a
// missing link counts as monitoring being off, just like a monitor that exists but is not active.
bool monitorsPerformance(const MApp* app) {
  const MComponentRegistry* registry = app != nullptr ? app->getComponentRegistry() : nullptr;
  const MPerformanceMonitor* monitor = registry != nullptr ? registry->getPerfMon() : nullptr;
  return monitor != nullptr && monitor->isActive();
}

}  // namespace

// Builds the text anew from the settings in force at the time of the call and returns it by value,
// so a text already handed out does not change when the monitor is switched on later. A null
// application is allowed: the uptime is then a string and the performance methods are left out.
MBasicString MVrekMicroAgent::getVrekStandardMicroAgentConfiguration(MApp* app) {
  // Looked up once, so that both tables are written with the same answer.
  const char* uptime = uptimeType(app);
  MBasicString text(kBegin);
  // The row count comes from the size of the array, so a row added to the table is picked up
  // without a change here. This works only while the array itself is named, not a pointer to it.
  append(text, kStandardMethods, sizeof kStandardMethods / sizeof kStandardMethods[0], uptime);
  // Adds "getPerformanceMetrics" and "getServerLatency" after the standard methods, still inside
  // the vrek element. With the monitor off, the document does not mention them at all.
  if (monitorsPerformance(app)) {
    append(text, kPerformanceMethods, sizeof kPerformanceMethods / sizeof kPerformanceMethods[0], uptime);
  }
  // Has to come after both tables, as it closes the vrek element and then the root; a method
  // appended later would lie outside the document.
  text += kEnd;
  return text;
}
