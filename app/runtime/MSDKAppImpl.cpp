/*
 * Carries an application body from construction through start, event delivery and stop to its
 * release. The constructor opens the bus library; start reads the command line, whose results the
 * Initialize steps turn into registries, plug-ins, a queue group and a trace. Events are then
 * polled from bus and JMS sessions in turn, except for sessions that have a dispatcher thread of
 * their own. A stop either shuts down at once or leaves that to the event loop until the last
 * dispatcher has gone. Process-wide counts, each behind its own lock, decide when the bus library
 * is closed and the converter cache is flushed.
 */
#include "app/runtime/MSDKAppImpl.h"

#include "KovUtil/MEncoding.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "KovUtil/zephrin_version.h"
#include "app/MApp.h"
#include "app/MAppProperties.h"
#include "app/MComponent.h"
#include "app/MComponentEnumerator.h"
#include "app/MComponentRegistry.h"
#include "jms/MJmsSessionImpl.h"
#include "app/MDispatcher.h"
#include "app/MPlugin.h"
#include "app/SubstitutionPair.h"
#include "config/MPropertyParameterSubstitution.h"
#include "kovqv.h"
#include "kovqvEvents.h"
#include "message/MMessageRaise.h"
#include "transport/MBusCallback.h"
#include "transport/MQvSession.h"
#include "transport/MQvSessionImpl.h"
#include "transport/MSubscriber.h"
#include "message/MTrackingInfo.h"
#include "metadata/MClassRegistry.h"
#include "trace/MTrace.h"

#include <unicode/ucnv.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <sys/time.h>

const char* const MSDKAppImpl::s_pcClassName = "MSDKAppImpl";

namespace {

const char kConfigUrlPrefix[] = "/kovra/private/adapter/";
const char kStateCheckDetail[] = "MDefaultAppImpl::setCommandLine(...)";
const char kConfigArgPrefix[] = "-system:configarg:";
const size_t kBannerWidth = 58;

// The applications of the process that are started, and the bus-library closes that
// bodies destroyed meanwhile left to do: the library counts its opens, so each body's
// open is matched by exactly one close, made once no started application is left.
std::mutex g_startLock;
int g_startCount = 0;     // guarded by g_startLock
int g_deferredCloses = 0;  // guarded by g_startLock

// The bodies of the process that use the converters.
std::mutex g_icuLock;
int g_icuCount = 0;  // guarded by g_icuLock

void closeBus(int times) {
  // A close's status changes nothing for the caller: the body is gone either way.
  for (int i = 0; i < times; ++i) kovqv_Close();
}

// Compares just the option's own length and ignores case, so it is a prefix test:
// "-SYSTEM:InstanceId" and "-system:instanceidX" both match "-system:instanceid".
bool matchesOption(const MBasicString& argument, const char* option) {
  return MStrUtil::caseInsensitiveCompare(argument, option, static_cast<unsigned int>(std::strlen(option)));
}

bool equalsNoCase(const MBasicString& a, const MBasicString& b) {
  return MStrUtil::equalsIgnoreCase(a.c_str(), b.c_str());
}

[[noreturn]] void raiseInvalidOption(const char* option, const MBasicString& value) {
  M_THROW(M_ERR_USAGE_INVALID_COMMANDLINE, MBasicString(option) + " " + value);
}

void deletePairs(MList<SubstitutionPair*>* pairs) {
  if (pairs == nullptr) return;
  for (SubstitutionPair* pair : *pairs) delete pair;
  delete pairs;
}

// Creates the list on first use. The unique_ptr keeps the pair until append has succeeded, so a
// failing allocation does not leak it; from then on deletePairs frees it.
void appendPair(MList<SubstitutionPair*>*& pairs, const MBasicString& name, const MBasicString& value) {
  std::unique_ptr<SubstitutionPair> pair(new SubstitutionPair(name, value));
  if (pairs == nullptr) pairs = new MList<SubstitutionPair*>();
  pairs->append(pair.get());
  pair.release();
}

// The number after the lower-case "-system:configarg:" as the C library reads "%d";
// false when the prefix is written otherwise or no number follows.
bool readConfigArgNumber(const MBasicString& argument, long& number) {
  const size_t prefixLength = sizeof kConfigArgPrefix - 1;
  if (std::strncmp(argument.c_str(), kConfigArgPrefix, prefixLength) != 0) return false;
  const char* digits = argument.c_str() + prefixLength;
  char* end = nullptr;
  errno = 0;
  // strtol reports overflow through errno, which is why it is cleared first; the returned limit
  // value alone would be ambiguous.
  number = std::strtol(digits, &end, 10);
  if (end == digits) return false;
  // Out of the long range: certainly outside the parameter numbers.
  if (errno == ERANGE) number = -1;
  return true;
}

}  // namespace

int MSDKAppImpl::getStartedAppCount() {
  std::lock_guard<std::mutex> lock(g_startLock);
  return g_startCount;
}

// m_bCounted keeps a body from being counted twice, so that one uncountStarted balances it.
void MSDKAppImpl::countStarted() {
  if (m_bCounted) return;
  std::lock_guard<std::mutex> lock(g_startLock);
  ++g_startCount;
  m_bCounted = true;
}

// Takes this body off the count and, if it was the last one started, makes the closes that
// destroyed bodies left behind. With A started and B destroyed meanwhile, one close is deferred;
// when A stops, the count falls to 0 and that close is made, while A's own follows in releaseBody.
void MSDKAppImpl::uncountStarted() {
  if (!m_bCounted) return;
  int closes = 0;
  {
    std::lock_guard<std::mutex> lock(g_startLock);
    m_bCounted = false;
    if (--g_startCount == 0) {
      closes = g_deferredCloses;
      g_deferredCloses = 0;
    }
  }
  // The number was taken and reset under the lock, so no other thread can make the same closes
  // again; the library calls themselves run outside it.
  closeBus(closes);
}

MSDKAppImpl::MSDKAppImpl(const MAppProperties* properties, MApp* app)
    : MAppImpl(properties),
      m_pClassRegistry(nullptr),
      m_pComponentRegistry(nullptr),
      m_pApp(app),
      m_messageFormat(M_YXQV_MESSAGE_FORMAT),
      m_bXsdGeneration(false),
      m_bInitialized(false),
      m_uiState(M_APP_CONSTRUCTED),
      m_ppArgv(nullptr),
      m_iArgc(0),
      m_bBannerShown(false),
      m_iDispatcherCount(0),
      m_queueGroup(0),
      m_pParameterSubstitution(nullptr),
      m_pPluginNames(nullptr),
      m_pClientVars(nullptr),
      m_pJmsSessions(nullptr),
      m_pQvSessions(nullptr),
      m_bPerfMon(false),
      m_pXsdRegistry(new MXsdRegistry()),
      m_bStop(false),
      m_iHistoryIndex(0),
      m_bPollQvFirst(true),
      m_bValid(false),
      m_bCounted(false),
      m_pPropertiesRegistry(nullptr),
      m_pConfigProperties(nullptr),
      m_pConfigDeserializer(nullptr),
      m_pQvSerializer(nullptr),
      m_pXmlSerializer(nullptr),
      m_pQvDeserializer(nullptr),
      m_pXmlDeserializer(nullptr),
      m_pDataFactory(nullptr),
      m_pStartUp(nullptr),
      m_bOpenedBus(false) {
  // The history starts out full of bus events, so shouldFavorQv prefers the bus until enough JMS
  // events have replaced them.
  for (std::atomic<int>& entry : m_eventHistory) entry = M_EVENT_QV;
  if (properties == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MAppProperties");
  if (!properties->validate()) {
    M_THROW(M_ERR_USAGE_UNSUPPORTED_CONSTRUCTOR, MBasicString("MAppProperties not valid :") + properties->toString());
  }
  // Both property checks come before this call, so a refused construction leaves no converter
  // count behind.
  initializeICU();
  // A static of the process: each body constructed later replaces it for all applications.
  MApp::s_szDefaultStringEncoding = properties->getDefaultStringEncoding();
  try {
    initialize(properties->getAppName(), properties->getAppVersion(), properties->getAppInfo(),
               properties->getAppName(), properties->getConfigURL(), properties->getRepoURL(),
               properties->isMultiThreaded() ? 1 : 0);
  } catch (...) {
    // The destructor does not run when the constructor throws, so what initialize had acquired is
    // undone here. m_bOpenedBus tells whether the failure came before or after the bus library was
    // opened.
    delete m_pJmsSessions;
    delete m_pQvSessions;
    if (m_bOpenedBus) closeBus(1);
    cleanupICU();
    throw;
  }
  m_uiState = M_APP_CONSTRUCTED;
  // Comes last, after everything that can throw, so that each count is matched by the decrease in
  // the destructor.
  MDispatcher::increaseMappCount();
}

void MSDKAppImpl::initialize(const MBasicString& appName, const MBasicString& version, const MBasicString& info,
                             const MBasicString& configDocName, const MBasicString& configUrl,
                             const MBasicString& repoUrl, unsigned char /*multiThreaded*/) {
  m_appName = appName;
  m_version = version;
  m_appInfo = info;
  m_configDocName = configDocName;
  m_configUrl = configUrl;
  m_repoUrl = repoUrl;
  m_instanceId = MBasicString();
  m_pJmsSessions = new MVector<MSession*>();
  m_pQvSessions = new MVector<MSession*>();
  const kovqv_status status = kovqv_Open();
  if (status != KOVQV_OK) M_THROW_QV(status);
  // Set after a successful open, so exactly those bodies that opened the library close it.
  m_bOpenedBus = true;
}

MSDKAppImpl::~MSDKAppImpl() {
  // Dispatcher threads step through this body until they have unregistered.
  shutdownDispatchers();
  while (m_iDispatcherCount > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  releaseBody();
  // Follows the release of the body, since the last decrease deletes the pooled dispatcher
  // mutexes.
  MDispatcher::decreaseMappCount();
}

void MSDKAppImpl::releaseBody() {
  MScopedLockGuard guard(m_appMutex);
  cleanupICU();
  // The class registry first: it reads classes through the properties registry and
  // refers to the serializers and the data factory.
  delete m_pClassRegistry;
  m_pClassRegistry = nullptr;
  // Its components ask for it while they leave: the pointer stays until it is gone.
  delete m_pComponentRegistry;
  m_pComponentRegistry = nullptr;
  // After the registry: the advisory component delivered to the listener until it went.
  releaseAdvisory();
  if (m_bTraceOwned) delete m_pTrace;
  m_pTrace = nullptr;
  releaseConfiguration();
  releaseCommandLine();
  delete m_pJmsSessions;
  delete m_pQvSessions;
  if (m_queueGroup != 0) kovqvQueueGroup_Destroy(m_queueGroup);
  if (!m_bOpenedBus) return;
  bool closeNow;
  {
    std::lock_guard<std::mutex> lock(g_startLock);
    // A started application's count stays: the library stays open for it.
    closeNow = g_startCount == 0;
    if (!closeNow) ++g_deferredCloses;
  }
  // Closing is done after g_startLock is released; the decision and the deferral are made together
  // under it, so a simultaneous stop in another body cannot miss the deferred close.
  if (closeNow) closeBus(1);
}

// Frees the pointer array but not the argument strings, which belong to whoever supplied argv.
// Every pointer is reset, because setCommandLine calls this again on a restart.
void MSDKAppImpl::releaseCommandLine() {
  delete[] m_ppArgv;
  m_ppArgv = nullptr;
  m_iArgc = 0;
  delete m_pPluginNames;
  m_pPluginNames = nullptr;
  deletePairs(m_pClientVars);
  m_pClientVars = nullptr;
  delete m_pParameterSubstitution;
  m_pParameterSubstitution = nullptr;
}

void MSDKAppImpl::start(MApp* /*app*/, unsigned char /*runLoop*/) {
  // Comes first because options may set the configuration URL and the instance id that the next
  // steps complete.
  setCommandLine();
  // A URL without a leading slash is taken as relative: "orders" becomes
  // "/kovra/private/adapter/orders", while "/orders" stays as it is. The empty test protects the
  // access to the first character.
  if (m_configUrl.empty() || m_configUrl[0u] != '/') m_configUrl = MBasicString(kConfigUrlPrefix) + m_configUrl;
  // The instance id comes from the command line if given there, else from the property, else from
  // the short name of the configuration URL. An id that is already set is kept on a restart unless
  // an option replaces it.
  if (m_instanceId.empty()) {
    const MAppProperties* properties = getAppProperties();
    if (properties != nullptr) properties->get(MAppProperties::INSTANCEID, m_instanceId);
    if (m_instanceId.empty()) m_instanceId = MStrUtil::getShortName(m_configUrl);
  }
  countStarted();
}

// Used by the default body when a start fails, and does nothing if the body holds no count. The
// count has to drop before the micro-agent check, which depends on no application being started.
void MSDKAppImpl::uncountFailedStart() {
  if (!m_bCounted) return;
  uncountStarted();
  endVrekThreadWhenNoneStarted();
}

void MSDKAppImpl::stop() {
  {
    MScopedLockGuard guard(m_appMutex);
    // The check and the change to the stopping state happen under one lock, so of two threads
    // calling stop at once, one proceeds and the other returns.
    if (m_uiState != M_APP_STARTED) return;
    m_uiState = M_APP_STOPPING;
  }
  uncountStarted();
  endVrekThreadWhenNoneStarted();
  shutDownQV();
}

// With dispatchers running, the state stays at stopping when this returns. The shutdown then
// happens in a later nextEvent round, so somebody has to keep the event loop going until then.
void MSDKAppImpl::shutDownQV() {
  bool dispatchersRun;
  {
    MScopedReadLockGuard guard(m_sessionListMutex);
    dispatchersRun = MMutex::s_uiLockingStrategy != 0 && m_iDispatcherCount > 0;
  }
  if (dispatchersRun) {
    // The event loop runs the shutdown once the last dispatcher has ended.
    MScopedLockGuard guard(m_dispatcherShutdownMutex);
    shutdownDispatchers();
    return;
  }
  // Set before shutdown so that an event loop on another thread ends after its current round.
  m_bStop = true;
  shutdown();
}

void MSDKAppImpl::shutdown() {
  MScopedLockGuard guard(m_appMutex);
  // The order matters: plug-ins are shut down and subscribers suspended before onTermination, so
  // the hook runs when deliveries have been turned off, and the stopped state is published last.
  shutdownPlugins();
  // Nothing more is delivered to the application's listeners once it terminates; the
  // subscribers live on, suspended, until the body goes.
  MComponentEnumerator<MSubscriber> subscribers(m_pComponentRegistry);
  while (MSubscriber* subscriber = subscribers.next()) subscriber->suspend();
  if (m_pApp != nullptr) m_pApp->onTermination();
  stopVrekMicroAgent();
  m_bInitialized = false;
  m_uiState = M_APP_STOPPED;
}

void MSDKAppImpl::setConfigURL(const MBasicString& url) {
  MScopedLockGuard guard(m_appMutex);
  m_configUrl = url;
}

// The two session lists hold what the event loop polls itself; addDispatcher takes a session out
// while a dispatcher serves it.
void MSDKAppImpl::addJmsSession(MSession* session) {
  MScopedLockGuard guard(m_sessionListMutex);
  m_pJmsSessions->append(session);
}

void MSDKAppImpl::removeJmsSession(MSession* session) {
  MScopedLockGuard guard(m_sessionListMutex);
  m_pJmsSessions->remove(session);
}

void MSDKAppImpl::addQvSession(MSession* session) {
  MScopedLockGuard guard(m_sessionListMutex);
  m_pQvSessions->append(session);
}

void MSDKAppImpl::removeQvSession(MSession* session) {
  MScopedLockGuard guard(m_sessionListMutex);
  m_pQvSessions->remove(session);
}

void MSDKAppImpl::setAppProperty(const MBasicString& key, const MBasicString& value) {
  // The adapter's properties object, filled by the adapter and handed over for the
  // options to land in; the body only ever reads it otherwise.
  MAppProperties* properties = const_cast<MAppProperties*>(getAppProperties());
  if (properties != nullptr) properties->set(key, value);
}

void MSDKAppImpl::setCommandLine() {
  // Start is allowed from the constructed and the stopped state; this check is what refuses it in
  // the others.
  if (m_uiState != M_APP_CONSTRUCTED && m_uiState != M_APP_STOPPED) M_THROW(M_ERR_USAGE_DEPRECATED, kStateCheckDetail);
  // A restart builds everything anew from the properties and the command line.
  releaseCommandLine();
  m_pParameterSubstitution = new MPropertyParameterSubstitution();
  const MAppProperties* properties = getAppProperties();
  if (properties == nullptr) return;
  if (const MList<SubstitutionPair*>* fromFile = properties->getClientVarList()) {
    // Pairs from the properties go in first, so client variables from the command line follow them
    // in the list.
    for (const SubstitutionPair* pair : *fromFile) appendPair(m_pClientVars, pair->m_name, pair->m_value);
  }
  const long argc = properties->getArgc();
  char** argv = properties->getArgv();
  if (argc <= 0 || argv == nullptr) return;

  // One slot more than argc, so the null terminator fits even when no argument is removed.
  m_ppArgv = new char*[static_cast<size_t>(argc) + 1];
  m_ppArgv[0] = argv[0];
  int kept = 1;
  // Options are consumed and the rest is kept. For {"app", "-system:instanceid", "one", "in.txt"},
  // processing index 1 moves index to 2, the loop goes on at 3, and the kept list is {"app",
  // "in.txt", null} with m_iArgc at 2.
  for (long index = 1; index < argc; ++index) {
    const MBasicString argument(argv[index] != nullptr ? argv[index] : "");
    if (equalsNoCase(argument, "-system:version") || equalsNoCase(argument, "-version")) {
      std::printf("%s, %s\n", m_appInfo.c_str(), m_version.c_str());
      std::printf("%s\n", libzephrin_description);
      std::fflush(stdout);
      // A version request ends the whole process with status 0 after printing, before anything is
      // started.
      std::exit(0);
    }
    if (matchesOption(argument, "-system:") || matchesOption(argument, "M_")) {
      try {
        // The result is ignored here: every argument with one of the two prefixes is dropped from
        // the kept list, recognised or not.
        processCommandLineArgument(argc, argv, index, argument);
      } catch (...) {
        // What was read so far stays readable; the list ends where the error stopped it.
        m_ppArgv[kept] = nullptr;
        m_iArgc = kept;
        throw;
      }
    } else {
      m_ppArgv[kept++] = argv[index];
    }
  }
  m_ppArgv[kept] = nullptr;
  m_iArgc = kept;
}

// Takes the following argument as the value without looking at it, even if it is itself an option,
// and moves index onto it so the caller's loop skips it. At the end of the list it returns false
// and leaves value and index unchanged, so a trailing "-system:instanceid" keeps the present id.
bool MSDKAppImpl::extractCommandLineArgument(long argc, char** argv, long& index, MBasicString& name,
                                             MBasicString& value) {
  name = argv[index] != nullptr ? argv[index] : "";
  if (index + 1 >= argc) return false;
  value = argv[index + 1] != nullptr ? argv[index + 1] : "";
  ++index;
  return true;
}

// Answers true for options kept in the body's own fields or in the parameter substitution, and
// false for the rest, including unknown ones. Tests are by prefix and run in order, so a new
// option that begins with the text of an existing one must be tested before it.
bool MSDKAppImpl::processCommandLineArgument(long argc, char** argv, long& index, const MBasicString& argument) {
  MBasicString name;
  if (matchesOption(argument, "-system:instanceid")) {
    extractCommandLineArgument(argc, argv, index, name, m_instanceId);
    return true;
  }
  if (matchesOption(argument, "-system:configurl")) {
    extractCommandLineArgument(argc, argv, index, name, m_configUrl);
    return true;
  }
  if (matchesOption(argument, "-system:repourl")) {
    extractCommandLineArgument(argc, argv, index, name, m_repoUrl);
    return true;
  }
  if (matchesOption(argument, "-system:plugin")) {
    if (m_pPluginNames == nullptr) m_pPluginNames = new MList<MBasicString>();
    MBasicString plugin;
    extractCommandLineArgument(argc, argv, index, name, plugin);
    m_pPluginNames->append(plugin);
    return true;
  }
  long number = 0;
  // An argument written with other letter case fails this test and reaches the final return; the
  // value after it is then not consumed and stays in the kept list as an ordinary argument.
  if (readConfigArgNumber(argument, number)) {
    MBasicString value;
    extractCommandLineArgument(argc, argv, index, name, value);
    // A number the substitution cannot hold would otherwise set another parameter or
    // none at all.
    if (number < 0 || number >= MPropertyParameterSubstitution::s_ucParameterCount) {
      M_THROW(M_ERR_USAGE_INVALID_COMMANDLINE, argument + " " + value);
    }
    // The range check above makes the narrowing cast exact; without it, 257 would become 1.
    m_pParameterSubstitution->registerParameter(static_cast<unsigned char>(number), value);
    return true;
  }

  // Options that set application properties (or switches) and answer false.
  const struct {
    const char* option;
    const MBasicString& key;
  } propertyOptions[] = {{"-system:username", MAppProperties::USERNAME},
                         {"-system:password", MAppProperties::PASSWORD},
                         {"-system:propfile", MAppProperties::PROPFILE},
                         {"-system:jmsreconnectcount", MAppProperties::JMSRECONNECTCOUNT},
                         {"-system:vrekUptimeDataType", MAppProperties::VREKUPTIMEDATATYPE},
                         {"-system:jmsReconnectDelay", MAppProperties::JMSRECONNECTDELAY}};
  // Takes no value, so index is not moved. InitializeProperties passes the flag on to the
  // component registry.
  if (matchesOption(argument, "-system:perfMon")) {
    m_bPerfMon = true;
    return false;
  }
  for (const auto& item : propertyOptions) {
    if (!matchesOption(argument, item.option)) continue;
    MBasicString value;
    extractCommandLineArgument(argc, argv, index, name, value);
    setAppProperty(item.key, value);
    return false;
  }
  if (matchesOption(argument, "-system:messageformat")) {
    MBasicString value;
    extractCommandLineArgument(argc, argv, index, name, value);
    if (equalsNoCase(value, MAppProperties::YXQVMSG)) {
      m_messageFormat = M_YXQV_MESSAGE_FORMAT;
    } else if (equalsNoCase(value, MAppProperties::XMLQVMSG)) {
      m_messageFormat = M_XMLQV_MESSAGE_FORMAT;
    } else if (equalsNoCase(value, MAppProperties::XMLJMSMSG)) {
      m_messageFormat = M_XMLJMS_MESSAGE_FORMAT;
    } else {
      raiseInvalidOption("-system:messageformat", value);
    }
    // The property receives the value as it was written, while m_messageFormat holds the
    // recognised format.
    setAppProperty(MAppProperties::MESSAGEFORMAT, value);
    return false;
  }
  // Both switches share the on and off words of the XSD generation properties. The second has no
  // field in the body, so its result lands in the application properties alone.
  const struct {
    const char* option;
    const MBasicString& key;
    bool* flag;
  } switchOptions[] = {{"-system:xsdGeneration", MAppProperties::XSDGENERATION, &m_bXsdGeneration},
                       {"-system:dedicatedVrekThread", MAppProperties::DEDICATEDVREKTHREAD, nullptr}};
  for (const auto& item : switchOptions) {
    if (!matchesOption(argument, item.option)) continue;
    MBasicString value;
    extractCommandLineArgument(argc, argv, index, name, value);
    const bool on = equalsNoCase(value, MAppProperties::XSDGENERATIONON);
    if (!on && !equalsNoCase(value, MAppProperties::XSDGENERATIONOFF)) raiseInvalidOption(item.option, value);
    if (item.flag != nullptr) *item.flag = on;
    setAppProperty(item.key, value);
    return false;
  }
  if (matchesOption(argument, "-system:clientVar")) {
    MBasicString value;
    extractCommandLineArgument(argc, argv, index, name, value);
    // "region=eu" gives the name "region" and the value "eu"; without an equals sign, the whole
    // text serves as both name and value.
    const unsigned int equals = value.find('=');
    if (equals == MBasicString::npos) {
      appendPair(m_pClientVars, value, value);
    } else {
      appendPair(m_pClientVars, value.substr(0, equals), value.substr(equals + 1));
    }
  }
  return false;
}

// Prints at most once per body. The flag is set before the property is looked at, so a suppressed
// banner counts as shown, too; only the exact text "false" suppresses it.
void MSDKAppImpl::printBanner() {
  if (m_bBannerShown) return;
  m_bBannerShown = true;
  const MAppProperties* properties = getAppProperties();
  MBasicString show;
  if (properties != nullptr && properties->get(MAppProperties::SHOWBANNER, show) && show == "false") return;
  const std::string stars(kBannerWidth, '*');
  const std::string rule(kBannerWidth, '-');
  std::printf("\n\n%s", stars.c_str());
  std::printf("\nApplication:  %s", m_appName.c_str());
  std::printf("\n    RepoURL:  %s", m_repoUrl.c_str());
  std::printf("\n  ConfigURL:  %s", m_configUrl.c_str());
  std::printf("\n    Version:  %s", m_version.c_str());
  std::printf("\nInformation:  %s", m_appInfo.c_str());
  std::printf("\n%s", rule.c_str());
  std::printf("\n  Developed with KOVRA Linkwright %s", libzephrin_version);
  std::printf("\n  Copyright (c) KOVRA. All rights reserved.");
  std::printf("\n  Use is subject to the terms of the KOVRA licence agreement.");
  std::printf("\n%s\n\n", stars.c_str());
  std::fflush(stdout);
}

// Needs the options that setCommandLine has read. Both registries are built completely before the
// old ones are deleted, so an exception while building them leaves the body with what it had.
void MSDKAppImpl::InitializeProperties() {
  std::unique_ptr<MClassRegistry> classes(new MClassRegistry(m_pApp));
  classes->setMessageFormat(m_messageFormat);
  classes->setXsdGenerationFlag(m_bXsdGeneration ? 1 : 0);
  std::unique_ptr<MComponentRegistry> components(new MComponentRegistry());
  components->setMApp(m_pApp);
  components->MonitorPerformance(m_bPerfMon);
  // What an earlier start (or setComponentRegistry) left goes with its components,
  // which still find it through the body while they leave.
  delete m_pComponentRegistry;
  m_pComponentRegistry = components.release();
  delete m_pClassRegistry;
  m_pClassRegistry = classes.release();
}

// Accepts a registry just while none is present. The body owns it from then on and deletes it on
// release, or when InitializeProperties puts its own in place.
void MSDKAppImpl::setComponentRegistry(MComponentRegistry* registry) {
  MScopedLockGuard guard(m_appMutex);
  if (m_pComponentRegistry != nullptr) {
    M_THROW(M_ERR_USAGE_UNSUPPORTED_OPERATION, "Cannot reset ComponentRegistry once it is preset");
  }
  m_pComponentRegistry = registry;
}

int MSDKAppImpl::getComponentCount() const {
  return m_pComponentRegistry != nullptr ? m_pComponentRegistry->getComponentCount() : 0;
}

MComponent* MSDKAppImpl::getComponentByName(const MBasicString& name) const {
  return m_pComponentRegistry != nullptr ? m_pComponentRegistry->getComponentByName(name) : nullptr;
}

MComponent* MSDKAppImpl::getComponentByName(const MBasicString& name, const char* className) {
  MComponent* component = getComponentByName(name);
  if (component == nullptr || className == nullptr) return nullptr;
  // The component's own class name has to match exactly; a base class name does not find it.
  return std::strcmp(component->getClassName(), className) == 0 ? component : nullptr;
}

// Loads the plug-ins in command-line order. The first failure raises and leaves the remaining
// names unloaded.
void MSDKAppImpl::InitializePlugins() {
  if (m_pPluginNames == nullptr) return;
  for (const MBasicString& name : *m_pPluginNames) loadPluginDll(name);
}

void MSDKAppImpl::loadPluginDll(const MBasicString& name) {
  MPlugin* plugin = nullptr;
  // loadPlugin reports failure through a returned object, which is owned here. A copy of it is
  // thrown, and the original is freed as the stack unwinds.
  std::unique_ptr<MException> error(loadPlugin(m_pApp, name, &plugin));
  if (error) throw MException(*error);
}

void MSDKAppImpl::startPlugins() {
  MComponentEnumerator<MPlugin> plugins(m_pComponentRegistry);
  while (MPlugin* plugin = plugins.next()) plugin->start(plugin->getName());
}

void MSDKAppImpl::shutdownPlugins() {
  MComponentEnumerator<MPlugin> plugins(m_pComponentRegistry);
  while (MPlugin* plugin = plugins.next()) plugin->shutdown();
}

void MSDKAppImpl::InitializeTrace() {
  // The default body's start already holds this mutex when it calls this method, so the mutex has
  // to allow the same thread to lock it again.
  MScopedLockGuard guard(m_appMutex);
  const MBasicString instance = m_instanceId.empty() ? MStrUtil::getShortName(m_configUrl) : m_instanceId;
  // Built before the old trace is deleted, so a failure leaves the present one in use. An
  // application "orders" with the instance "one" gets the trace name "orders.one".
  MTrace* trace = MHeapNew<MTrace>(m_appName + "." + instance);
  // A trace of an earlier start, when the body owns it, would otherwise be lost.
  if (m_bTraceOwned) delete m_pTrace;
  m_pTrace = trace;
  m_bTraceOwned = true;
}

MTrace* MSDKAppImpl::getTrace() const {
  MScopedLockGuard guard(m_appMutex);
  return m_pTrace;
}

// The caller keeps ownership of the trace it passes and must keep it alive while it is set. A
// later start replaces it with a trace of the body's own.
void MSDKAppImpl::setTrace(MTrace* trace) {
  MScopedLockGuard guard(m_appMutex);
  if (trace == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "trace instance");
  // Setting the present trace again changes nothing, ownership included; without this return, an
  // owned trace would be deleted and then stored.
  if (trace == m_pTrace) return;
  if (m_bTraceOwned) delete m_pTrace;
  m_pTrace = trace;
  m_bTraceOwned = false;
}

// Deletes the trace when the body owns it; a trace supplied through setTrace stays in place. The
// ownership flag remains set over the null pointer, which later deletes accept.
bool MSDKAppImpl::detachTrace() {
  MScopedLockGuard guard(m_appMutex);
  if (m_bTraceOwned) {
    delete m_pTrace;
    m_pTrace = nullptr;
  }
  return true;
}

void MSDKAppImpl::setTrackingInfoPrefix() { MTrackingInfo::setTrackingInfoPrefix(m_appName + "." + m_instanceId); }

void MSDKAppImpl::initializeICU() {
  std::lock_guard<std::mutex> lock(g_icuLock);
  ++g_icuCount;
  // The value 1 in two bytes shows the byte order: its first byte is 1 on a little-endian machine
  // and 0 on a big-endian one.
  const uint16_t probe = 1;
  const bool leastSignificantFirst = *reinterpret_cast<const unsigned char*>(&probe) == 1;
  MEncoding::M_PLATFORM_UNICODE = leastSignificantFirst ? MEncoding::M_UTF16LE : MEncoding::M_UTF16BE;
}

void MSDKAppImpl::cleanupICU() {
  std::lock_guard<std::mutex> lock(g_icuLock);
  // Converters stay cached while any body of the process may still use them.
  if (--g_icuCount == 0) ucnv_flushCache();
}

// Whole milliseconds since the epoch, with the rest cut off: 2 s and 345678 us give 2345.
long long getCurrentTimeMS() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return static_cast<long long>(now.tv_sec) * 1000LL + now.tv_usec / 1000;
}

void MSDKAppImpl::InitializeQV() {
  // Cleared ahead of the early return below, since a restarted body would otherwise leave its
  // event loop at once.
  m_bStop = false;
  // A restart keeps the group: the queues of the sessions that outlived the stop are in it.
  if (m_queueGroup != 0) return;
  kovqvQueueGroup group = 0;
  kovqv_status status = kovqvQueueGroup_Create(&group);
  if (status != KOVQV_OK) M_THROW_QV(status);
  status = kovqvQueueGroup_Add(group, KOVQV_DEFAULT_QUEUE);
  if (status != KOVQV_OK) {
    kovqvQueueGroup_Destroy(group);
    M_THROW_QV(status);
  }
  // Stored after the default queue has been added, so a non-zero m_queueGroup means a usable group
  // and a failed start can try again.
  m_queueGroup = group;
}

// The wait of 100 ms per step bounds how long an idle loop takes to notice m_bStop, which the
// shutdown paths set.
void MSDKAppImpl::startEventLoop() {
  while (!m_bStop) nextEvent_AnyTransport(100);
}

// Waits for one event and answers whether one was delivered. A limit of 0 still makes one full
// polling round before the deadline ends the call.
bool MSDKAppImpl::nextEvent(unsigned long limitMs) {
  if (m_bStop) return false;
  const long long deadline = getCurrentTimeMS() + static_cast<long long>(limitMs);
  for (;;) {
    if (nextEvent_AnyTransport(limitMs)) return true;
    // Outside the started and initialized states no event can arrive, so the call returns without
    // using up the limit.
    const int state = getState();
    if (state != M_APP_STARTED && state != M_APP_INITIALIZED) return false;
    if (getCurrentTimeMS() >= deadline) return false;
  }
}

// First polls both transports without waiting, beginning with the one whose turn it is, and waits
// only if neither had an event. After a bus event JMS is asked first next time, and after a JMS
// event the bus, so a busy transport cannot starve the other.
bool MSDKAppImpl::nextEvent_AnyTransport(unsigned long limitMs) {
  bool delivered;
  if (m_bPollQvFirst) {
    delivered = nextQvEvent(0);
    m_bPollQvFirst = !delivered;
    if (!delivered) {
      delivered = nextJmsEvent(0);
      m_bPollQvFirst = delivered;
    }
  } else {
    delivered = nextJmsEvent(0);
    m_bPollQvFirst = delivered;
    if (!delivered) {
      delivered = nextQvEvent(0);
      m_bPollQvFirst = !delivered;
    }
  }
  if (delivered) return true;
  // One thread cannot wait on both transports at once, so the recent history decides where the
  // waiting is done. When JMS is favoured and stays silent, the bus gets a full wait as well, so a
  // limit of 100 can take about 200 ms.
  if (shouldFavorQv()) return nextQvEvent(limitMs);
  if (nextJmsEvent(limitMs)) return true;
  return nextQvEvent(limitMs);
}

// Without a JMS subscriber the bus is the sole candidate. Otherwise the majority in the history
// decides, and a tie goes to the bus: 5 against 5 favours it, 5 against 6 does not.
bool MSDKAppImpl::shouldFavorQv() {
  if (m_pComponentRegistry == nullptr || m_pComponentRegistry->getJmsSubscriberCount() == 0) return true;
  int bus = 0;
  int jms = 0;
  for (const std::atomic<int>& entry : m_eventHistory) {
    if (entry == M_EVENT_QV) ++bus;
    else if (entry == M_EVENT_JMS) ++jms;
  }
  return bus >= jms;
}

void MSDKAppImpl::addEventToHistory(MEventType type) {
  MScopedLockGuard guard(m_sessionListMutex);
  // The index runs from 0 to 10 and is tested before use: after slot 10 is written it stands at
  // 11, and the next event returns it to 0 and overwrites the oldest entry.
  if (m_iHistoryIndex > 10) m_iHistoryIndex = 0;
  m_eventHistory[m_iHistoryIndex] = type;
  ++m_iHistoryIndex;
}

// Completes a stop that shutDownQV had left to the event loop. It answers false in either case,
// since no event was delivered.
bool MSDKAppImpl::shutDownIfNoDispatcher() {
  MScopedLockGuard guard(m_sessionListMutex);
  if (m_iDispatcherCount == 0) {
    m_bStop = true;
    shutdown();
  }
  return false;
}

bool MSDKAppImpl::nextQvEvent(unsigned long limitMs) {
  // The bus library takes its timeout in seconds: 100 ms become 0.1.
  const double seconds = static_cast<double>(limitMs) / 1000.0;
  {
    // Consumers no longer in use are cleaned up before each dispatch, under the lock that keeps
    // the session list from changing meanwhile.
    MScopedLockGuard guard(m_sessionListMutex);
    for (int i = 0; i < m_pQvSessions->size(); ++i) {
      MQvSessionImpl* impl = MQvSessionImpl::downCast(m_pQvSessions->at(i)->getSessionImpl());
      if (impl != nullptr) impl->cleanNoUseConsumer();
    }
  }
  const int state = getState();
  if (state == M_APP_STARTED || state == M_APP_INITIALIZED) {
    if (m_queueGroup == 0) return false;
    const kovqv_status status = kovqvQueueGroup_TimedDispatch(m_queueGroup, seconds);
    // A timeout is the ordinary result of an idle wait, not an error.
    if (status == KOVQV_TIMEOUT) return false;
    if (status != KOVQV_OK) M_THROW_QV_AFTER("Error dispatching qvQueue group. : ", status);
    addEventToHistory(M_EVENT_QV);
    MRaiseParkedListenerException();
    return true;
  }
  if (state == M_APP_STOPPING) return shutDownIfNoDispatcher();
  return false;
}

bool MSDKAppImpl::nextJmsEvent(unsigned long limitMs) {
  int sessions;
  {
    MScopedLockGuard guard(m_sessionListMutex);
    sessions = m_pJmsSessions->size();
  }
  const int subscribers = m_pComponentRegistry != nullptr ? m_pComponentRegistry->getJmsSubscriberCount() : 0;
  if (sessions == 0 || subscribers <= 0) return false;
  // The limit is divided among the subscribers with integer division: 100 ms for 3 subscribers
  // gives 33 ms each, and 2 ms gives 0, a poll without waiting.
  const unsigned long perSession = limitMs / static_cast<unsigned long>(subscribers);
  const int state = getState();
  if (state == M_APP_STARTED || state == M_APP_INITIALIZED) {
    // The list is locked just to fetch one session and not while its event is processed, so other
    // threads can add or remove sessions. The size is therefore read again at every step.
    for (int i = 0;; ++i) {
      MSession* session;
      {
        MScopedLockGuard guard(m_sessionListMutex);
        if (i >= m_pJmsSessions->size()) break;
        session = m_pJmsSessions->at(i);
      }
      // The wait is already this loop's share per subscriber: no further split.
      MJmsSessionImpl* impl = MJmsSessionImpl::downCast(session->getSessionImpl());
      if (impl != nullptr && impl->processEvent(perSession)) {
        addEventToHistory(M_EVENT_JMS);
        return true;
      }
    }
    return false;
  }
  if (state == M_APP_STOPPING) return shutDownIfNoDispatcher();
  return false;
}

// Moves a session from the shared event loop to its dispatcher. For a bus session the first
// dispatcher takes the queue out of the group and the session off the polled list; further
// dispatchers just raise its count.
void MSDKAppImpl::addDispatcher(MDispatcher* dispatcher, MSession* session) {
  MScopedLockGuard guard(m_sessionListMutex);
  if (session != nullptr) {
    MQvSession* qvSession = MQvSession::downCast(session);
    if (qvSession != nullptr) {
      const unsigned int queue = qvSession->getKovqvQueue();
      if (qvSession->getDispatcherCount() == 0 && queue != 0) {
        if (m_queueGroup != 0) kovqvQueueGroup_Remove(m_queueGroup, queue);
        m_pQvSessions->remove(session);
      }
      qvSession->increaseDispatcherCount();
    } else {
      m_pJmsSessions->remove(session);
    }
  }
  // Registering the same dispatcher again updates its session without raising the count, which has
  // to equal the number of map entries.
  const bool fresh = m_dispatchers.find(dispatcher) == m_dispatchers.end();
  m_dispatchers[dispatcher] = session;
  if (fresh) ++m_iDispatcherCount;
}

// Reverses addDispatcher: when the last dispatcher of a bus session leaves, its queue returns to
// the group and the session to the polled list, so the event loop serves it again.
void MSDKAppImpl::removeDispatcher(MDispatcher* dispatcher, MSession* session) {
  MScopedLockGuard guard(m_sessionListMutex);
  if (m_iDispatcherCount == 0) return;
  if (session != nullptr) {
    MQvSession* qvSession = MQvSession::downCast(session);
    if (qvSession != nullptr) {
      const unsigned int queue = qvSession->getKovqvQueue();
      if (qvSession->getDispatcherCount() == 1 && queue != 0) {
        if (m_queueGroup != 0) kovqvQueueGroup_Add(m_queueGroup, queue);
        m_pQvSessions->append(session);
      }
      qvSession->decreaseDispatcherCount();
    } else {
      m_pJmsSessions->append(session);
    }
  }
  // The count drops after the session has been handed back and just if the key was registered. The
  // body's destructor and the deferred shutdown both wait for it to reach 0.
  if (m_dispatchers.erase(dispatcher) > 0) --m_iDispatcherCount;
}

bool MSDKAppImpl::isDispatched(MSession& session) {
  MScopedLockGuard guard(m_sessionListMutex);
  for (const auto& entry : m_dispatchers) {
    if (entry.second == &session) return true;
  }
  return false;
}

// Requests the end of all registered dispatchers without waiting for it; each thread removes its
// own entry later through removeDispatcher, which needs the lock held here.
void MSDKAppImpl::shutdownDispatchers() {
  // Under the lock: a registered dispatcher cannot finish its destruction meanwhile,
  // since its thread has to unregister first.
  MScopedLockGuard guard(m_sessionListMutex);
  for (const auto& entry : m_dispatchers) entry.first->stop();
}
