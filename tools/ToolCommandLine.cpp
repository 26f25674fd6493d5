/*
 * Turns the command line of the two tools into a ToolOptions record and gives both the same
 * banner, session set-up and error exit. readCommandLine fills the application properties, checks
 * for a subject and leaves the rest to readOptions; the banner functions then read the filled
 * record. Inside the body that runGuarded runs, a tool's initialisation hook calls openBusEndpoint
 * or openJmsEndpoint, which makes the session and fills the caller's spec to match it.
 */
#include "tools/ToolCommandLine.h"

#include "KovUtil/MException.h"
#include "KovUtil/zephrin_version.h"
#include "app/MAppProperties.h"
#include "jms/MJmsSession.h"
#include "transport/MEndpointSpec.h"
#include "transport/MJmsEndpointSpec.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MQvSession.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace yxtool {

const char* const kBannerEdge = "=============================== ";
const char* const kBannerRule = "-------------------------------";

// An empty value is accepted, since its first character is the terminator and not "-"; it replaces
// the default.
void SetStringWithArg(MBasicString& target, const char* value) {
  if (value == nullptr || value[0] == '-') return;
  target = value;
}

MBasicString ToolOptions::sessionName() const { return certified != 0 ? cmName : MBasicString("qvsession"); }

void readOptions(int argc, char** argv, int first, ToolOptions& options) {
  for (int i = first; i < argc; ++i) {
    const char* argument = argv[i];
    // Also steps over values already taken by the option before: for "-service 7500 -cm x" the
    // pass at "-service" stores 7500, and the next pass meets "7500" and skips it here.
    if (argument == nullptr || argument[0] != '-') continue;
    // A value missing at the end is refused like one that looks like an option.
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strcmp(argument, "-service") == 0) {
      SetStringWithArg(options.service, next);
    } else if (std::strcmp(argument, "-network") == 0) {
      SetStringWithArg(options.network, next);
    } else if (std::strcmp(argument, "-daemon") == 0) {
      SetStringWithArg(options.daemon, next);
    } else if (std::strcmp(argument, "-queue") == 0) {
      // When "-queue" and "-topic" are both given, the later one decides the factory type; jms is
      // 1 either way.
      options.jmsConnection.connFactoryType = 1;
      options.jms = 1;
    } else if (std::strcmp(argument, "-topic") == 0) {
      options.jmsConnection.connFactoryType = 2;
      options.jms = 1;
    } else if (std::strcmp(argument, "-serverUrl") == 0) {
      SetStringWithArg(options.jmsConnection.serverUrl, next);
    } else if (std::strcmp(argument, "-connUsername") == 0) {
      SetStringWithArg(options.jmsConnection.connUsername, next);
    } else if (std::strcmp(argument, "-connPassword") == 0) {
      SetStringWithArg(options.jmsConnection.connPassword, next);
    } else if (std::strcmp(argument, "-cm") == 0) {
      SetStringWithArg(options.cmName, next);
      options.certified = 1;
    } else if (std::strcmp(argument, "-novalidate") == 0) {
      options.validate = 0;
    } else if (std::strcmp(argument, "-noprettyprint") == 0) {
      options.prettyPrint = 0;
    } else if (std::strcmp(argument, "-qvxml") == 0) {
      options.messageFormat = M_XMLQV_MESSAGE_FORMAT;
    }
  }
}

bool readCommandLine(MAppProperties& properties, const char* appName, int argc, char** argv, int firstOption,
                     ToolOptions& options, const char* const* usageLines, std::ostream& err) {
  fillProperties(properties, appName, argc, argv);
  if (argc < 2) {
    writeLines(err, usageLines);
    return false;
  }
  options.subject = argv[1];
  // firstOption is 2 for yxlisten and 3 for yxsend, whose argv[2] is the data text. If it lies
  // past the end, as with argc 2 and firstOption 3, the walk does nothing.
  readOptions(argc, argv, firstOption, options);
  return true;
}

void fillProperties(MAppProperties& properties, const char* appName, int argc, char** argv) {
  properties.setAppName(appName);
  properties.setAppVersion(libzephrin_version);
  properties.setAppInfo("KOV/Yxline SDK subscriber");
  properties.setConfigURL("unused");
  properties.setCommandLine(argc, argv);
  properties.setConfigProperties(nullptr);
  properties.setAppType(1);
}

const char* onOff(unsigned char flag) { return flag != 0 ? "ON" : "OFF"; }

void printBannerHead(std::ostream& out, const char* toolName) {
  out << kBannerEdge << std::endl;
  out << "       " << toolName << " - v" << libzephrin_version << std::endl;
  out << kBannerRule << std::endl;
}

void printSubjectLines(std::ostream& out, const char* verb, const ToolOptions& options) {
  out << "   " << verb << (options.jms != 0 ? " JMS" : " Qv") << " Message on Subject : " << options.subject.c_str()
      << std::endl;
  if (options.jms != 0) return;
  out << kBannerRule << std::endl;
  out << "   CM = " << onOff(options.certified) << ", session = \"" << options.cmName.c_str() << "\"" << std::endl;
}

// Only MException is turned into a status; an exception of another type passes on to the caller.
int runGuarded(std::ostream& out, const std::function<int()>& body) {
  try {
    return body();
  } catch (const MException& e) {
    out << "main() : " << e.getDescription(1).c_str() << std::endl;
    return 1;
  }
}

MQvSession* openBusEndpoint(MApp* app, const MBasicString& sessionName, const MBasicString& service,
                            const MBasicString& network, const MBasicString& daemon, const MBasicString& subject,
                            MMessageFormat format, unsigned char certified, unsigned char requestOld,
                            MQvEndpointSpec& spec, std::ostream& out) {
  MQvSession* session = new (std::nothrow) MQvSession(app, sessionName, service, network, daemon);
  if (session == nullptr) exitOnAllocationFailure(out, __LINE__);
  spec.setDeliveryMode(MEndpointSpec::DELIVERY_RELIABLE);
  spec.setDestinationName(subject);
  spec.setSessionName(sessionName);
  spec.setWireFormat(format);
  // Replaces the reliable mode set above. The session and the spec must agree on certified
  // delivery, so these two calls belong together.
  if (certified != 0) {
    session->enableCm(sessionName, MBasicString(), requestOld, 0, MBasicString(), 1);
    spec.setDeliveryMode(MEndpointSpec::DELIVERY_PERSIST);
  }
  // The caller gets a bare pointer: the listener deletes it in its termination hook, the sender
  // leaves it to the application's registry.
  return session;
}

MJmsSession* openJmsEndpoint(MApp* app, const MBasicString& sessionName, const MJmsConnectionSpec& connection,
                             const MBasicString& subject, MJmsEndpointSpec& spec, std::ostream& out) {
  MJmsSession* session = new (std::nothrow) MJmsSession(app, sessionName, connection);
  if (session == nullptr) exitOnAllocationFailure(out, __LINE__);
  spec.setDeliveryMode(MEndpointSpec::DELIVERY_RELIABLE);
  spec.setSessionName(sessionName);
  spec.setDestinationName(subject);
  return session;
}

// The null entry is what ends the loop, so a list without one would be read past its end. An empty
// string does not end it and prints a blank line.
void writeLines(std::ostream& out, const char* const* lines) {
  for (; *lines != nullptr; ++lines) out << *lines << std::endl;
}

// The line is the number at the failing call, so it moves with edits, while the file text is
// fixed. std::exit runs static destructors but does not destroy the local objects of the callers.
void exitOnAllocationFailure(std::ostream& out, int line) {
  out << "Memory allocation failure on line: " << line << ", in file: S/YX_Adapter" << std::endl;
  std::exit(-1);
}

}  // namespace yxtool
