// The frame of the component reader (categories, requests, element dispatch, section
// loops, the default bus session) and its readers of the start-up record, timers,
// plug-ins and the transformation plug-in. Sessions and endpoints have sources of their
// own.
#include "config/MComponentDeserializer.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MRaise.h"
#include "agent/MVrekMicroAgent.h"
#include "app/MApp.h"
#include "app/MComponentRegistry.h"
#include "app/MPlugin.h"
#include "app/MStartUp.h"
#include "app/MTimer.h"
#include "trace/MTrace.h"
#include "transport/MQvSession.h"
#include "transport/MQvSslConnectionSpec.h"
#include "transport/MTransformationPlugin.h"

namespace {

// Turns one section of a configuration into live application components. deserialize opens a
// context at the source's root path and picks a section reader by category; section readers go
// through readAllOf kind by kind, and readAny maps an element category to the reader that builds
// one object. Readers take keys relative to the current context and reach the application through
// app() and registry(). Order matters between requests: the start-up record supplies the default
// session name and the active flags, and timers look up sessions by name, so start-up comes first
// and sessions precede timers.
const char kModule[] = "MComponentDeserializer";
const char kTraceRole[] = "sdkTraceRole";

// Ties a category number to the element name used in configuration paths, as in
// "qvSession|0/name". The constructor copies each row into the category string map.
struct CategoryName {
  unsigned int category;
  const char* name;
};

// In the order the names are registered.
const CategoryName kCategoryNames[] = {
    {65, "startup"},          {69, "sessions"},        {70, "consumers"},        {71, "producers"},
    {72, "servers"},          {73, "clients"},         {74, "timers"},           {75, "plugins"},
    {123, "jmsSession"},      {76, "qvSession"},       {77, "qvCmSession"},      {78, "qvCmqSession"},
    {119, "qvtxSession"},     {125, "jmsSubscriber"},  {79, "qvSubscriber"},     {80, "qvCmSubscriber"},
    {81, "qvCmqSubscriber"},  {121, "qvtxSubscriber"}, {124, "jmsPublisher"},    {82, "qvPublisher"},
    {83, "qvCmPublisher"},    {120, "qvtxPublisher"},  {126, "jmsRpcServer"},    {85, "qvRpcServer"},
    {86, "qvCmRpcServer"},    {87, "qvCmqRpcServer"},  {127, "jmsRpcClient"},    {88, "qvRpcClient"},
    {89, "qvCmRpcClient"},    {90, "timer"},           {91, "plugin"},           {92, "property"},
    {122, "txControlPool"},   {200, "transformationPlugin"}, {140, "qvSSL"}};

// Categories that can be requested as a whole. Each needs a case in deserialize, or the request
// ends in its default branch and returns null. The list is the same with or without
// ZEPHRIN_RELEASE_50, although the transaction control case is compiled only with it.
const unsigned int kRequests[] = {65, 69, 70, 71, 72, 73, 74, 75, 122, 200, 140};

}  // namespace

const char* const MComponentDeserializer::s_pcStartUpName = "^StartUpComponent^";

// The application starts out null, so setApp has to be called before a reader runs; app() throws
// otherwise.
MComponentDeserializer::MComponentDeserializer() : m_pApp(nullptr), m_pCurrentPlugin(nullptr) {
  for (unsigned int category : kRequests) supportedCategories()->put(category, category, 1);
  for (const CategoryName& row : kCategoryNames) getCategoryStringMap()->put(row.category, MBasicString(row.name), 1);
}

// Dropping the spec may call into the application to clear its pointer, so while a spec is pending
// the application must still exist when the reader is destroyed.
MComponentDeserializer::~MComponentDeserializer() { dropPendingSpec(); }

// The pointer is borrowed: the reader uses the application but never deletes it.
MApp* MComponentDeserializer::setApp(MApp* app) {
  m_pApp = app;
  return app;
}

MApp& MComponentDeserializer::app() const {
  if (m_pApp == nullptr) M_THROW_FROM(kModule, M_ERR_USAGE_NULL_PARAMETER, "MApp object");
  return *m_pApp;
}

// Throws when the application has no registry. Endpoint readers call this first, so they fail
// before reading a key or building anything.
MComponentRegistry& MComponentDeserializer::registry() const {
  MComponentRegistry* registry = app().getComponentRegistry();
  if (registry == nullptr) M_THROW_FROM(kModule, M_ERR_USAGE_NULL_PARAMETER, "MComponentRegistry");
  return *registry;
}

// Frees the login data kept by readQvSsl. The application holds a bare pointer to the same object,
// so that pointer is cleared before the object goes. A spec that someone else has set on the
// application is left alone, which is why the two pointers are compared first.
void MComponentDeserializer::dropPendingSpec() {
  if (m_pPendingSpec == nullptr) return;
  if (m_pApp != nullptr && m_pApp->getQvSslSpec() == m_pPendingSpec.get()) m_pApp->setQvSslSpec(nullptr);
  m_pPendingSpec.reset();
}

// Serves one request from start to end. The context manager is created for this source and
// discarded on both ways out, so a reader that throws between pushContext and popContext leaves no
// context behind for the next request. Many sections return null even on success, because their
// work is the components they create; a null result therefore does not mean failure.
MObject* MComponentDeserializer::deserialize(const MPropertySource& source) {
  const MBasicString root = source.getRootPath();
  createContextMgr(source);
  MObject* result = nullptr;
  try {
    pushContext(root);
    switch (source.getCategory()) {
      case M_STARTUP: result = readStartUp(); break;
      case M_SESSIONS: result = readSessions(); break;
      case M_CONSUMERS: result = readConsumers(); break;
      case M_PRODUCERS: result = readProducers(); break;
      case M_SERVERS: result = readServers(); break;
      case M_CLIENTS: result = readClients(); break;
      case M_TIMERS: result = readTimers(); break;
      case M_PLUGINS: result = readPlugins(); break;
      case M_TRANSFORMATION_PLUGIN: result = readTransformationPlugin(); break;
      // The result stays null here: the login data is left in m_pPendingSpec and on the
      // application for a session to pick up.
      case M_QV_SSL: readAllOf(M_QV_SSL); break;
#ifdef ZEPHRIN_RELEASE_50
      case M_TX_CONTROL_POOL: result = readTxControl(); break;
#endif
      default: break;
    }
  } catch (...) {
    // The contexts of the failed request go with it; the reader serves the next one.
    discardContextMgr();
    throw;
  }
  discardContextMgr();
  return result;
}

// Maps the category of a single element to its reader, passing the protocol where several bus
// kinds share one. A category without a case gives null instead of an error, which is also what
// the qvtx kinds get when ZEPHRIN_RELEASE_50 is not defined. A new element kind needs a case here,
// a row in kCategoryNames and a place in its section's loop.
MObject* MComponentDeserializer::readAny(unsigned int category) {
  switch (category) {
    case M_QV_SESSION: return readQvSession();
    case M_QVCM_SESSION: return readQvCmSession();
    case M_QVCMQ_SESSION: return readQvCmqSession();
    case M_QV_SUBSCRIBER: return readSubscriber(M_QV);
    case M_QVCM_SUBSCRIBER: return readSubscriber(M_QVCM);
    case M_QVCMQ_SUBSCRIBER: return readSubscriber(M_QVCMQ);
    case M_QV_PUBLISHER: return readPublisher(M_QV);
    case M_QVCM_PUBLISHER: return readPublisher(M_QVCM);
    case M_QV_RPC_SERVER: return readRpcServer(M_QV);
    case M_QVCM_RPC_SERVER: return readRpcServer(M_QVCM);
    case M_QVCMQ_RPC_SERVER: return readRpcServer(M_QVCMQ);
    case M_QV_RPC_CLIENT: return readRpcClient(M_QV);
    case M_QVCM_RPC_CLIENT: return readRpcClient(M_QVCM);
    case M_TIMER: return readTimer();
    case M_PLUGIN: return readPlugin();
    case M_PROPERTY: return readProperty();
    case M_JMS_SESSION: return readJmsSession();
    case M_JMS_PUBLISHER: return readJmsPublisher();
    case M_JMS_SUBSCRIBER: return readJmsSubscriber();
    case M_JMS_RPC_SERVER: return readJmsRpcServer();
    case M_JMS_RPC_CLIENT: return readJmsRpcClient();
    case M_QV_SSL: return readQvSsl();
    case M_TRANSFORMATION_PLUGIN: return readTransformationPlugin();
#ifdef ZEPHRIN_RELEASE_50
    case M_QVTX_SESSION: return readQvTxSession();
    case M_QVTX_PUBLISHER: return readPublisher(M_QVTX);
    case M_QVTX_SUBSCRIBER: return readSubscriber(M_QVTX);
    case M_TX_CONTROL_POOL: return readTxControlPool();
#endif
    default: return nullptr;
  }
}

// The default session is chosen only after all kinds have been read, because it is looked up by
// name among the existing components.
MObject* MComponentDeserializer::readSessions() {
  for (unsigned int kind : {M_QV_SESSION, M_QVCM_SESSION, M_QVCMQ_SESSION, M_QVTX_SESSION, M_JMS_SESSION}) {
    readAllOf(kind);
  }
  findDefaultSession();
  return nullptr;
}

MObject* MComponentDeserializer::readConsumers() {
  for (unsigned int kind : {M_QV_SUBSCRIBER, M_QVCM_SUBSCRIBER, M_QVCMQ_SUBSCRIBER, M_QVTX_SUBSCRIBER,
                            M_JMS_SUBSCRIBER}) {
    readAllOf(kind);
  }
  return nullptr;
}

MObject* MComponentDeserializer::readProducers() {
  for (unsigned int kind : {M_QV_PUBLISHER, M_QVCM_PUBLISHER, M_QVTX_PUBLISHER, M_JMS_PUBLISHER}) readAllOf(kind);
  return nullptr;
}

MObject* MComponentDeserializer::readServers() {
  for (unsigned int kind : {M_QV_RPC_SERVER, M_QVCM_RPC_SERVER, M_QVCMQ_RPC_SERVER, M_JMS_RPC_SERVER}) {
    readAllOf(kind);
  }
  return nullptr;
}

MObject* MComponentDeserializer::readClients() {
  for (unsigned int kind : {M_QV_RPC_CLIENT, M_QVCM_RPC_CLIENT, M_JMS_RPC_CLIENT}) readAllOf(kind);
  return nullptr;
}

MObject* MComponentDeserializer::readTimers() {
  readAllOf(M_TIMER);
  return nullptr;
}

MObject* MComponentDeserializer::readPlugins() {
  readAllOf(M_PLUGIN);
  return nullptr;
}

// Chooses the session used where none is named. A name in the start-up record wins, and it must
// belong to a bus session or the request fails. Without a name, the first element of the first
// kind present is taken. Example: with one qvSession and one qvCmqSession, the qvCmSession key is
// empty and skipped, and the qvSession is chosen. With no bus session at all, the registry is
// given null.
void MComponentDeserializer::findDefaultSession() {
  MApp& application = app();
  const MStartUp* startUp = application.getStartUp();
  const MBasicString named = startUp != nullptr ? startUp->getDefaultSessionName() : MBasicString();
  MQvSession* session = MQvSession::downCast(application.getComponentByName(named));
  if (session == nullptr && !named.empty()) M_THROW_FROM(kModule, M_ERR_CONFIG_UNKNOWN_DEFAULT_SESSION, named);
  if (session == nullptr) {
    // Certified before plain before distributed queue; JMS sessions never qualify.
    for (const char* key : {"qvCmSession|0/name", "qvSession|0/name", "qvCmqSession|0/name"}) {
      // Keys are relative to the root pushed by deserialize, so this works only while the sessions
      // request is being served.
      const MBasicString first = getOptionalString(key, "");
      if (first.empty()) continue;
      session = MQvSession::downCast(application.getComponentByName(MStrUtil::getShortName(first)));
      break;
    }
  }
  registry().setDefaultMQvSession(session);
}

// Fills the start-up record, using a default for each absent key, then records the start-up state
// of every listed component. Names are shortened before they are stored, as the other readers
// shorten theirs, so later lookups compare like with like.
MObject* MComponentDeserializer::readStartUp() {
  MApp& application = app();
  // Registered before its keys are read: a failing key leaves it with what was read.
  MStartUp* startUp = MHeapNew<MStartUp>(&application, MBasicString(s_pcStartUpName));
  startUp->setShouldDisplayBanner(getOptionalBoolean("banner", 1));
  startUp->setWireformatDefault(getOptionalString("defaultWireformat", "yxQvMsg"));
  startUp->setStartupDefault(getOptionalString("defaultStartup", "none"));
  startUp->setDefaultSessionName(MStrUtil::getShortName(getOptionalString("defaultSession", "")));
  startUp->setDefaultMicroAgentSession(MStrUtil::getShortName(
      getOptionalString("defaultMicroAgentSession", MVrekMicroAgent::M_DEFAULT_VREK_SESSION_NAME)));
  startUp->setHasStdMicroAgent(getOptionalBoolean("hasStdMicroAgent", 1));
  startUp->setStdMicroAgentName(
      getOptionalString("stdMicroAgentName", MVrekMicroAgent::M_VREK_STANDARD_MICRO_AGENT_NAME));
  startUp->setVrekStdMethodTimeOut(static_cast<unsigned int>(getOptionalInteger("stdMicroAgentTimeout", 10000)));
  startUp->setHasClassMicroAgent(getOptionalBoolean("hasClassMicroAgent", 1));
  // The default depends on the application: for one called "orders" it is the standard agent name
  // followed by ".orders".
  const MBasicString classAgent =
      MBasicString(MVrekMicroAgent::M_VREK_STANDARD_MICRO_AGENT_NAME) + "." + application.getAppName();
  startUp->setClassMicroAgentName(getOptionalString("classMicroAgentName", classAgent.c_str()));
  startUp->setVrekClassMethodTimeOut(static_cast<unsigned int>(getOptionalInteger("classMicroAgentTimeout", 10000)));

  const int entries = getPropertyCount("startComponent");
  for (int i = 0; i < entries; ++i) {
    // Entries are addressed by index from 0, so two entries give paths ending in
    // "/startComponent|0" and "/startComponent|1". The path is pushed so that "name" and "state"
    // are read inside that entry, and popped before the next path is built from the context.
    const MBasicString path = getContext()->getPath() + "/startComponent|" + MStrUtil::int2string(i, 0);
    pushContext(path);
    const MBasicString component = MStrUtil::getShortName(getRequiredString("name"));
    const MBasicString state = getRequiredString("state");
    // The comparison is case-sensitive, so "Active" is refused. The error carries the full path
    // and the offending state; entries before it have already been recorded.
    if (state != "none" && state != "active" && state != "inactive") {
      M_THROW_FROM(kModule, M_ERR_CONFIG_INCORRECT_ATTRIBUTE_CLASS, path + "/state=" + state);
    }
    startUp->addComponentStartupState(component, state);
    popContext();
  }
  return startUp;
}

// True only for the state "active". "none", "inactive" and a missing start-up record all give
// false, so components are created inactive unless the record says otherwise.
bool MComponentDeserializer::startupFlag(const MBasicString& componentName) const {
  const MStartUp* startUp = app().getStartUp();
  return startUp != nullptr && startUp->getComponentStartupState(componentName) == "active";
}

// Does nothing when the application has no trace. A negative interval means there is none to
// print, so the format must then hold a single %s; otherwise it takes %s followed by %d, and the
// cast gives %d the int it expects.
void MComponentDeserializer::traceInit(const char* format, const MBasicString& name, long interval) const {
  MTrace* trace = app().getTrace();
  if (trace == nullptr) return;
  if (interval < 0) {
    trace->trace(kTraceRole, format, name.c_str());
  } else {
    trace->trace(kTraceRole, format, name.c_str(), static_cast<int>(interval));
  }
}

// All keys are read before the timer is built, so a missing name or interval leaves no timer
// behind. Repeating is the default.
MObject* MComponentDeserializer::readTimer() {
  MApp& application = app();
  const MBasicString name = MStrUtil::getShortName(getRequiredString("name"));
  const unsigned char activate = startupFlag(name) ? 1 : 0;
  const MBasicString sessionName = MStrUtil::getShortName(getOptionalString("session/name", ""));
  const unsigned char repeating = getOptionalBoolean("repeating", 1) ? 1 : 0;
  const int interval = getRequiredInteger("interval");
  // A timer on anything but an existing bus session (a JMS session, say) runs on the
  // default bus queue.
  const bool onSession = MQvSession::downCast(application.getComponentByName(sessionName)) != nullptr;
  const unsigned long intervalMs = static_cast<unsigned long>(interval);
  MTimer* timer = onSession ? MHeapNew<MTimer>(&application, name, sessionName, intervalMs, repeating, activate)
                            : MHeapNew<MTimer>(&application, name, intervalMs, repeating, activate);
  traceInit("initializing Timer %s, Interval %d", name, interval);
  return timer;
}

// Loads the transformation plug-in named in the configuration. Only the error code of a missing
// name is forgiven; once a name is given, a missing implementation or a failed load is an error.
MObject* MComponentDeserializer::readTransformationPlugin() {
  MBasicString name;
  try {
    name = MStrUtil::getShortName(getRequiredString("name"));
  } catch (const MException& e) {
    // No plug-in configured is no error.
    if (!e.isCode(M_ERR_METADATA_DESERIALIZATION_ERROR)) throw;
    return nullptr;
  }
  const MBasicString library = MStrUtil::getShortName(getRequiredString("implementation"));
  MTransformationPlugin* plugin = nullptr;
  // The loader hands back its failure as a heap object instead of throwing. It is owned here and a
  // copy is thrown, so the original is freed during unwinding.
  std::unique_ptr<MException> failure(loadTPPlugin(&app(), library, name, &plugin));
  if (failure != nullptr) throw MException(*failure);
  if (plugin != nullptr) {
    MBasicString registered = name;
    registry().addTransformationPlugin(registered);
  }
  return plugin;
}

// Configures a plug-in that already exists; it does not create one. An unknown name and a
// component that is no plug-in raise the same code with different texts.
MObject* MComponentDeserializer::readPlugin() {
  const MBasicString name = MStrUtil::getShortName(getRequiredString("name"));
  MComponent* component = app().getComponentByName(name);
  if (component == nullptr) {
    M_THROW_FROM(kModule, M_ERR_PLUGIN_NO_SUCH_PLUGIN, name + ": no such Plugin in MComponent set");
  }
  MPlugin* plugin = MPlugin::downCast(component);
  if (plugin == nullptr) M_THROW_FROM(kModule, M_ERR_PLUGIN_NO_SUCH_PLUGIN, name);
  // Tells readProperty where the properties go. It is reset on success and on failure, otherwise a
  // later property could be applied to this plug-in.
  m_pCurrentPlugin = plugin;
  try {
    readAllOf(M_PROPERTY);
  } catch (...) {
    m_pCurrentPlugin = nullptr;
    throw;
  }
  m_pCurrentPlugin = nullptr;
  return plugin;
}

// Both keys are required even outside a plug-in; in that case the pair is dropped and null is
// returned.
MObject* MComponentDeserializer::readProperty() {
  const MBasicString name = MStrUtil::getShortName(getRequiredString("name"));
  const MBasicString value = getRequiredString("value");
  if (m_pCurrentPlugin != nullptr) m_pCurrentPlugin->setProperty(name, value);
  return m_pCurrentPlugin;
}
