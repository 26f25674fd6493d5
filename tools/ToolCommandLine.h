// What yxlisten and yxsend share: the option walk of their command lines, the
// properties they start their thin application with, the banner's common lines and the
// entry point's handling of a library exception.
//
// The walk never consumes an option's value: the next argument is examined as an option
// in its own right, so a value that looks like an option ("-novalidate" after
// "-service") is refused as a value and takes effect as the option instead. Unknown
// options are ignored and a missing value leaves the default.
#ifndef TOOLS_TOOLCOMMANDLINE_H
#define TOOLS_TOOLCOMMANDLINE_H

#include "KovUtil/MBasicString.h"
#include "jms/MJmsConnectionSpec.h"
#include "message/MMessageFormat.h"

#include <functional>
#include <ostream>

class MApp;
class MAppProperties;
class MQvEndpointSpec;
class MQvSession;
class MJmsSession;
class MJmsEndpointSpec;

namespace yxtool {

// Assigns the value to the target unless the value is null or begins with "-".
void SetStringWithArg(MBasicString& target, const char* value);

struct ToolOptions {
  MBasicString subject;
  MBasicString service;
  MBasicString network;
  MBasicString daemon;
  MBasicString cmName = "N/A";
  unsigned char certified = 0;
  unsigned char validate = 1;
  unsigned char prettyPrint = 1;
  MMessageFormat messageFormat = M_YXQV_MESSAGE_FORMAT;
  unsigned char jms = 0;
  MJmsConnectionSpec jmsConnection;

  // The certified-delivery name with "-cm", else "qvsession".
  MBasicString sessionName() const;
};

// Reads the options from argv[first] on into `options`.
void readOptions(int argc, char** argv, int first, ToolOptions& options);

// The start both programs share: fills the properties, and with a subject (the first
// argument, whatever it looks like) reads the options from argv[firstOption] on; false,
// after the usage lines on `err`, when there is no subject.
bool readCommandLine(MAppProperties& properties, const char* appName, int argc, char** argv, int firstOption,
                     ToolOptions& options, const char* const* usageLines, std::ostream& err);

// The thin application both tools run: no configuration, no repository, no loop of
// its own.
void fillProperties(MAppProperties& properties, const char* appName, int argc, char** argv);

const char* onOff(unsigned char flag);
extern const char* const kBannerEdge;  // 31 "=" and a blank
extern const char* const kBannerRule;  // 31 "-"
// The banner's first three lines: an edge, "       <TOOL> - v" and the library's version, a rule.
void printBannerHead(std::ostream& out, const char* toolName);
// The banner's subject line, "   <verb> JMS Message on Subject : " or "   <verb> Qv
// Message on Subject : " and the subject; on the bus a rule and the certified-delivery
// line follow.
void printSubjectLines(std::ostream& out, const char* verb, const ToolOptions& options);

// Runs `body` (building and starting the adapter) and returns its status; an MException
// out of it prints "main() : " and its long description and gives 1.
int runGuarded(std::ostream& out, const std::function<int()>& body);

// The bus session of a tool's initialisation hook, registered with the application under
// the options' session name, and the endpoint on it: the subject in the format, reliable,
// or certified (persist) over the session made certified under its own name without a
// ledger. Library errors pass through; an allocation that yields nothing ends the process.
MQvSession* openBusEndpoint(MApp* app, const MBasicString& sessionName, const MBasicString& service,
                            const MBasicString& network, const MBasicString& daemon, const MBasicString& subject,
                            MMessageFormat format, unsigned char certified, unsigned char requestOld,
                            MQvEndpointSpec& spec, std::ostream& out);

// The JMS session of a tool's initialisation hook, registered with the application under
// the session name, and a reliable endpoint on it naming the subject.
MJmsSession* openJmsEndpoint(MApp* app, const MBasicString& sessionName, const MJmsConnectionSpec& connection,
                             const MBasicString& subject, MJmsEndpointSpec& spec, std::ostream& out);

// Writes each line of the null-ended list and an end-of-line after it.
void writeLines(std::ostream& out, const char* const* lines);

// Ends the process after an allocation that yielded nothing, as both tools do.
[[noreturn]] void exitOnAllocationFailure(std::ostream& out, int line);

}  // namespace yxtool

#endif
