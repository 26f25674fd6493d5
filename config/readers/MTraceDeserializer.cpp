/*
 * Creates the trace sinks of a reporting configuration and ties them to the application's trace
 * roles. deserialize opens a context on the source, and readTrace goes through the four sink
 * kinds, for which readAny picks the reader. Each reader builds its sink and passes it to
 * keepIfMapped, which keeps it only when attachReportingRoles maps it to at least one role. The
 * application must be set before a sink is read, and a network sink also needs its session
 * component to exist already.
 */
#include "config/MTraceDeserializer.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "app/MApp.h"
#include "config/MJmsComponents.h"
#include "jms/MJmsSession.h"
#include "jms/MJmsSink.h"
#include "metadata/MClassIdentifiers.h"
#include "trace/MFileSink.h"
#include "trace/MQvSink.h"
#include "trace/MStdioSink.h"
#include "trace/MTrace.h"
#include "trace/MVrekSink.h"

#include <cstdio>

namespace {

const char* const kStandardRoles[] = {"debugRole", "warnRole", "infoRole", "errorRole"};

}  // namespace

MTraceDeserializer::MTraceDeserializer() : m_pApp(nullptr) {
  supportedCategories()->put(M_REPORTING, M_REPORTING, 1);
  getCategoryStringMap()->put(M_REPORTING, MBasicString("reporting"), 1);
  getCategoryStringMap()->put(M_FILE_SINK, MBasicString("fileSink"), 1);
  getCategoryStringMap()->put(M_STDIO_SINK, MBasicString("stdioSink"), 1);
  getCategoryStringMap()->put(M_NETWORK_SINK, MBasicString("networkSink"), 1);
  getCategoryStringMap()->put(M_VREK_SINK, MBasicString("vrekSink"), 1);
}

// Returns null in every case: the sinks are reached through the trace's role mappings, not through
// the result. A source of another category is opened and closed without reading a sink.
MObject* MTraceDeserializer::deserialize(const MPropertySource& source) {
  createContextMgr(source);
  pushContext(source.getRootPath());
  if (source.getCategory() == M_REPORTING) readTrace();
  popContext();
  discardContextMgr();
  return nullptr;
}

MObject* MTraceDeserializer::readAny(unsigned int category) {
  switch (category) {
    case M_FILE_SINK:
      return readFileSink();
    case M_STDIO_SINK:
      return readStdioSink();
    case M_NETWORK_SINK:
      return readNetworkSink();
    case M_VREK_SINK:
      return readVrekSink();
    default:
      return nullptr;
  }
}

MObject* MTraceDeserializer::readTrace() {
  for (unsigned int kind : {M_FILE_SINK, M_STDIO_SINK, M_NETWORK_SINK, M_VREK_SINK}) readAllOf(kind);
  return nullptr;
}

MApp& MTraceDeserializer::app() const {
  if (m_pApp == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MApp");
  return *m_pApp;
}

int MTraceDeserializer::positiveInteger(const char* name, int defaultValue) const {
  const int value = getOptionalInteger(name, defaultValue);
  // Zero is refused as well as negative numbers. readFileSink casts the result to unsigned long,
  // where a negative number would turn into a huge one.
  if (value < 1) raiseError(MBasicString("Config attribute is less than 1: ") + name);
  return value;
}

// A repository tree answers a "name" that the element does not hold with the path the
// element stands for: only a name the element holds counts as given.
MBasicString MTraceDeserializer::optionalName(const MBasicString& fallback) const {
  return getPropertyCount("name") > 0 ? getOptionalString("name", fallback.c_str()) : fallback;
}

MSink* MTraceDeserializer::readFileSink() {
  const MBasicString name = getRequiredString("name");
  const MBasicString fileName = getRequiredString("fileName");
  const int fileCount = positiveInteger("fileCount", 5);
  const int fileLimit = positiveInteger("fileLimit", 50000);
  const bool append = getOptionalBoolean("appendMode", 0);
  return keepIfMapped(MHeapNew<MFileSink>(&app(), fileName, name, static_cast<unsigned long>(fileLimit),
                                          static_cast<unsigned long>(fileCount),
                                          static_cast<unsigned char>(append ? 1 : 0)));
}

MSink* MTraceDeserializer::readStdioSink() {
  const MBasicString ioName = getRequiredString("ioName");
  if (ioName != "stdout" && ioName != "stderr") raiseError("Config error, invalid STDIO: ioName=" + ioName);
  // Without a name of its own the sink is called "stdout" or "stderr", like its stream.
  const MBasicString name = optionalName(ioName);
  return keepIfMapped(MHeapNew<MStdioSink>(&app(), ioName == "stdout" ? stdout : stderr, name));
}

MSink* MTraceDeserializer::readNetworkSink() {
  const MBasicString name = optionalName(getContext()->getPath());
  const MBasicString subject = getRequiredString("subject");
  const MBasicString session = MStrUtil::getShortName(getRequiredString("session/name"));
  const MComponent* component = app().getComponentByName(session);
  // A missing component falls through to the second test, which raises for it and for a component
  // that is neither of the two session kinds.
  if (component != nullptr && component->getClassID() == MJmsSession::CLASS_ID) {
    return keepIfMapped(newJmsSink(&app(), name, session, subject));
  }
  if (component == nullptr || component->getClassID() != M_CLASSID_QV_SESSION) {
    M_THROW(M_ERR_USAGE_NOT_A_SESSION, session);
  }
  return keepIfMapped(MHeapNew<MQvSink>(&app(), name, session, subject));
}

MSink* MTraceDeserializer::readVrekSink() {
  const MBasicString name = optionalName(getContext()->getPath());
  const MBasicString agent = getRequiredString("microAgentName");
  return keepIfMapped(MHeapNew<MVrekSink>(&app(), name, agent));
}

// Takes over the sink: it is returned when mapped and deleted otherwise, also when reading its
// roles raises. After a null result the pointer passed in must not be used.
MSink* MTraceDeserializer::keepIfMapped(MSink* sink) {
  bool mapped = false;
  try {
    mapped = attachReportingRoles(sink);
  } catch (...) {
    delete sink;
    throw;
  }
  if (mapped) return sink;
  delete sink;
  return nullptr;
}

// Maps the sink to the roles set by flags or listed as "role" children and tells whether there
// were any. With debugRole true and children "audit" and "errorRole", the first loop maps audit at
// once and only sets the flag for errorRole; debugRole and errorRole follow in the last loop,
// three mappings in all.
bool MTraceDeserializer::attachReportingRoles(MSink* sink) {
  MTrace* trace = app().getTrace();
  if (trace == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MTrace");
  // In the order of kStandardRoles.
  bool flags[] = {getOptionalBoolean("debugRole", 0), getOptionalBoolean("warnRole", 0),
                  getOptionalBoolean("infoRole", 0), getOptionalBoolean("errorRole", 0)};
  bool mapped = false;
  const MBasicString element = getContext()->getPath();
  const int children = getPropertyCount("role");
  for (int i = 0; i < children; ++i) {
    pushContext(element + "/role|" + MStrUtil::int2string(i, 0));
    const MBasicString role = optionalName(MBasicString());
    // Popped before the role is judged, so that the early continue statements leave the context
    // balanced.
    popContext();
    if (role.empty()) continue;
    bool standard = false;
    for (size_t k = 0; k < sizeof kStandardRoles / sizeof kStandardRoles[0]; ++k) {
      // Setting the flag instead of mapping here keeps a standard role that is both flagged and
      // listed from being mapped twice.
      if (role == kStandardRoles[k]) flags[k] = standard = true;
    }
    if (standard) continue;
    trace->addMapping(role, *sink);
    mapped = true;
  }
  for (size_t k = 0; k < sizeof kStandardRoles / sizeof kStandardRoles[0]; ++k) {
    if (!flags[k]) continue;
    trace->addMapping(kStandardRoles[k], *sink);
    mapped = true;
  }
  return mapped;
}
