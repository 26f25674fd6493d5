// The reader of the "reporting" section (category 98): builds the configured trace sinks
// and maps each to its roles on the application's trace facade. Sinks are read kind by
// kind, whatever their order in the configuration: every "fileSink" (99), then every
// "stdioSink" (100), "networkSink" (101) and "vrekSink" (102), each kind in index order.
//
// A sink's roles are the flags "debugRole", "warnRole", "errorRole" and "infoRole" and the
// numbered "role" children with a "name". Roles named by children are mapped in child
// order, then the standard roles in the order debug, warn, info, error; a child naming a
// standard role acts as its flag. A sink that gets no role is deleted again, so only
// sinks that receive lines stay in the component registry, which owns them.
//
// The first error ends the request; sinks read before it stay registered and mapped.
#ifndef CONFIG_MTRACEDESERIALIZER_H
#define CONFIG_MTRACEDESERIALIZER_H

#include "config/MPropertyBasedDeserializer.h"
#include "config/MPropertyBasedDeserializerContext.h"

class MApp;
class MSink;

class MTraceDeserializer : public MPropertyBasedDeserializer<MPropertyBasedDeserializerContext> {
 public:
  enum Category : unsigned int {
    M_REPORTING = 98,
    M_FILE_SINK = 99,
    M_STDIO_SINK = 100,
    M_NETWORK_SINK = 101,
    M_VREK_SINK = 102
  };

  MTraceDeserializer();

  // Reads a 98 request; any other category reads nothing. Always null.
  MObject* deserialize(const MPropertySource& source) override;
  MObject* readAny(unsigned int category) override;

  // Not owned; its facade gets the mappings, its registry the sinks.
  virtual void setApp(MApp* app) { m_pApp = app; }
  // A new reader as constructed, without application.
  virtual MTraceDeserializer* clone() const { return new MTraceDeserializer(); }
  virtual MObject* readTrace();
  // Each builds the sink of the current element and returns it, or null when it got no
  // role and was deleted.
  //   fileSink: "name", "fileName", "fileCount" (5), "fileLimit" (50000), "appendMode";
  //     a count or limit below 1 is a configuration error.
  //   stdioSink: "ioName" ("stdout" or "stderr", exactly), "name" (the ioName).
  //   networkSink: "name" (the element's path), "subject", "session/name" naming a JMS
  //     session (a JMS sink on the destination "subject") or a bus session (a bus sink);
  //     anything else raises "YXSDKC-0095" with the name.
  //   vrekSink: "name" (the element's path), "microAgentName".
  virtual MSink* readFileSink();
  virtual MSink* readStdioSink();
  virtual MSink* readNetworkSink();
  virtual MSink* readVrekSink();
  // Maps the sink to the roles of the current element; true when it got any.
  virtual bool attachReportingRoles(MSink* sink);

 private:
  MTraceDeserializer(const MTraceDeserializer&) = delete;
  MTraceDeserializer& operator=(const MTraceDeserializer&) = delete;

  MApp& app() const;
  // The sink when it got a role; otherwise (or when mapping fails) it is deleted.
  MSink* keepIfMapped(MSink* sink);
  MBasicString optionalName(const MBasicString& fallback) const;
  int positiveInteger(const char* name, int defaultValue) const;

  MApp* m_pApp;  // not owned
};

#endif
