/*
 * Forwards the application's public calls to a body object and keeps the host and adapter service
 * information itself. The properties constructor first settles the locking strategy, then builds a
 * thin or a default body and last the two information tables; the body is owned from then on and
 * destroyed with the application. An application may also exist without a body: the forwards then
 * answer with a null, zero, empty or stopped result, or do nothing. Service information is guarded
 * by its own mutex, since it can be replaced while other threads read it.
 */
#include "app/MApp.h"

#include "KovUtil/MBasicBytes.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "agent/MHostInfo.h"
#include "app/MAdapterServiceInfo.h"
#include "app/MAppImpl.h"
#include "app/MAppProperties.h"
#include "app/runtime/MDefaultAppImpl.h"
#include "app/runtime/MThinAppImpl.h"
#include "data/MStringDataImpl.h"

#include <memory>
#include <new>

const char* const MApp::s_pcClassName = "MApp";
const char* MApp::s_szDefaultStringEncoding = nullptr;
unsigned char MApp::s_bIsUnicode = 0;

namespace {

// Of the application types, 1 selects the thin body and 2 is refused by the constructor; every
// other value falls through to the default body.
const unsigned int kThinBody = 1;
const unsigned int kNoBody = 2;

// The string store always locks; the other pools and every mutex built from now on
// lock only in a multi-threaded application.
void chooseLockingStrategy(bool multiThreaded) {
  if (multiThreaded) {
    // The strategy is set before the pools are told to update, and it stays at 1 afterwards, so
    // mutexes built later in the process lock as well.
    MMutex::s_uiLockingStrategy = 1;
    MSDImpl_Latin1::UpdateThreadingStrategy();
    MBasicString::UpdateThreadingStrategy();
    MBasicBytes::UpdateThreadingStrategy();
    return;
  }
  // The strategy is raised just for the string store's update and then put back. Restoring the
  // earlier value instead of writing 0 matters when a multi-threaded application already exists:
  // its 1 stays in force although this application is single-threaded.
  const unsigned int previous = MMutex::s_uiLockingStrategy;
  MMutex::s_uiLockingStrategy = 1;
  MBasicString::UpdateThreadingStrategy();
  MMutex::s_uiLockingStrategy = previous;
}

}  // namespace

// Builds an application without a body, so start and stop have no effect and getState reports
// M_APP_STOPPED.
MApp::MApp()
    : m_pImpl(nullptr), m_pHostInfo(nullptr), m_pServiceInfo(nullptr), m_pQvSslSpec(nullptr), m_serviceInfoMutex(1) {
  createTables();
}

// Takes ownership of the body at once, even when construction fails: the destructor does not run
// for an object whose constructor throws, so the body has to be deleted here.
MApp::MApp(MAppImpl* body)
    : m_pImpl(body), m_pHostInfo(nullptr), m_pServiceInfo(nullptr), m_pQvSslSpec(nullptr), m_serviceInfoMutex(1) {
  try {
    createTables();
  } catch (...) {
    delete m_pImpl;
    throw;
  }
}

MApp::MApp(const MAppProperties* properties)
    : m_pImpl(nullptr), m_pHostInfo(nullptr), m_pServiceInfo(nullptr), m_pQvSslSpec(nullptr), m_serviceInfoMutex(1) {
  if (properties == nullptr) M_THROW(M_ERR_USAGE_NULL_PARAMETER, "MAppProperties");
  // This has to precede the body's construction, because the body's own mutexes and strings are
  // created under the strategy chosen here.
  chooseLockingStrategy(properties->isMultiThreaded());
  const unsigned int type = properties->getAppType();
  // Every operation of the application needs a body: an application without one could
  // only pretend to start.
  if (type == kNoBody) M_THROW(M_ERR_USAGE_UNSUPPORTED_CONSTRUCTOR, "MApp: application type 2 builds no body");
  try {
    if (type == kThinBody) {
      // The body receives a pointer to an application still under construction. The host and
      // service tables are null until createTables has run, so a body's constructor must not ask
      // for them.
      m_pImpl = new MThinAppImpl(properties, this);
    } else {
      m_pImpl = new MDefaultAppImpl(properties, this);
    }
    createTables();
  } catch (const std::bad_alloc&) {
    // The pointer is still null when the body's own constructor threw, and deleting null does
    // nothing; it is set when createTables failed after the body was complete.
    delete m_pImpl;
    MThrowOutOfMemory();
  } catch (...) {
    delete m_pImpl;
    throw;
  }
}

// Allocates both tables or neither. If the second allocation runs out of memory, the host
// information is released here, since this is called from constructors and the destructor would
// not follow.
void MApp::createTables() {
  try {
    m_pHostInfo = new MHostInfo(this);
    m_pServiceInfo = new MAdapterServiceInfo();
  } catch (const std::bad_alloc&) {
    delete m_pHostInfo;
    m_pHostInfo = nullptr;
    MThrowOutOfMemory();
  }
}

// The body goes first: its destructor may wait for dispatcher threads that still call into this
// application, so the tables have to outlive it.
MApp::~MApp() {
  delete m_pImpl;
  delete m_pHostInfo;
  delete m_pServiceInfo;
}

// With the default body and a runLoop of 1, this call returns after the event loop has ended; with
// another value it returns once the plug-ins have started.
void MApp::start(unsigned char runLoop) {
  if (m_pImpl != nullptr) m_pImpl->start(this, runLoop);
}

void MApp::stop() {
  if (m_pImpl != nullptr) m_pImpl->stop();
}

const MAppProperties* MApp::getAppProperties() const {
  return m_pImpl != nullptr ? m_pImpl->getAppProperties() : nullptr;
}

// The string getters return references, either into the body or to m_empty, so a result must not
// be kept beyond the application's life.
const MBasicString& MApp::getAppName() const { return m_pImpl != nullptr ? m_pImpl->getAppName() : m_empty; }

const MBasicString& MApp::getVersion() const { return m_pImpl != nullptr ? m_pImpl->getVersion() : m_empty; }

const MBasicString& MApp::getInstanceId() const { return m_pImpl != nullptr ? m_pImpl->getInstanceId() : m_empty; }

const MBasicString& MApp::getConfigURL() const { return m_pImpl != nullptr ? m_pImpl->getConfigURL() : m_empty; }

const MBasicString& MApp::getRepoURL() const { return m_pImpl != nullptr ? m_pImpl->getRepoURL() : m_empty; }

const MBasicString& MApp::getConfigDocName() const {
  return m_pImpl != nullptr ? m_pImpl->getConfigDocName() : m_empty;
}

int MApp::getCommandLineArgc() const { return m_pImpl != nullptr ? m_pImpl->getCommandLineArgc() : 0; }

char** MApp::getCommandLineArgv() const { return m_pImpl != nullptr ? m_pImpl->getCommandLineArgv() : nullptr; }

MAdvisory* MApp::getAdvisory() const { return m_pImpl != nullptr ? m_pImpl->getMAdvisory() : nullptr; }

MHostInfo MApp::getHostInfo() const { return *m_pHostInfo; }

void MApp::setHostInfo(const MHostInfo& info) { *m_pHostInfo = info; }

// The returned copy is made before the guard leaves its scope, so a concurrent
// setAdapterServiceInfo cannot delete the object halfway through the copying.
MAdapterServiceInfo MApp::getAdapterServiceInfo() const {
  MScopedLockGuard guard(m_serviceInfoMutex);
  return *m_pServiceInfo;
}

void MApp::setAdapterServiceInfo(const MAdapterServiceInfo& info) {
  // Copied before the lock, so a reader waits only for the pointer swap.
  std::unique_ptr<MAdapterServiceInfo> copy(new MAdapterServiceInfo(info));
  // Holds the replaced object until the lock is released. No reader can still be using it then,
  // because readers copy it under the same mutex.
  MAdapterServiceInfo* old;
  {
    MScopedLockGuard guard(m_serviceInfoMutex);
    old = m_pServiceInfo;
    m_pServiceInfo = copy.release();
  }
  delete old;
}

void MApp::setAdvisoryListener(MEventListener* listener, unsigned char owned) {
  if (m_pImpl != nullptr) m_pImpl->setAdvisoryListener(listener, owned);
}

void MApp::setAdvisoryListener(MAdvisoryListener* listener, unsigned char owned) {
  if (m_pImpl != nullptr) m_pImpl->setAdvisoryListener(listener, owned);
}

int MApp::getComponentCount() const { return m_pImpl != nullptr ? m_pImpl->getComponentCount() : 0; }

MComponent* MApp::getComponentByName(const MBasicString& name) const {
  return m_pImpl != nullptr ? m_pImpl->getComponentByName(name) : nullptr;
}

MComponent* MApp::getComponentByName(const MBasicString& name, const char* className) {
  return m_pImpl != nullptr ? m_pImpl->getComponentByName(name, className) : nullptr;
}

MComponentRegistry* MApp::getComponentRegistry() const {
  return m_pImpl != nullptr ? m_pImpl->getComponentRegistry() : nullptr;
}

MClassRegistry* MApp::getClassRegistry() const {
  return m_pImpl != nullptr ? m_pImpl->getClassRegistry() : nullptr;
}

MProperties* MApp::getConfigProperties() const {
  return m_pImpl != nullptr ? m_pImpl->getConfigProperties() : nullptr;
}

MPropertiesRegistry* MApp::getPropertiesRegistry() const {
  return m_pImpl != nullptr ? m_pImpl->getPropertiesRegistry() : nullptr;
}

MGUID* MApp::newGUID() { return m_pImpl != nullptr ? m_pImpl->newGUID() : nullptr; }

MTrace* MApp::getTrace() const { return m_pImpl != nullptr ? m_pImpl->getTrace() : nullptr; }

bool MApp::isValid() const { return m_pImpl != nullptr && m_pImpl->isValid(); }

void MApp::printBanner() {
  if (m_pImpl != nullptr) m_pImpl->printBanner();
}

bool MApp::processCommandLineArgument(long argc, char** argv, long& index, const MBasicString& argument) {
  return m_pImpl != nullptr && m_pImpl->processCommandLineArgument(argc, argv, index, argument);
}

MConfigDeserializer* MApp::getConfigDeserializer() const {
  return m_pImpl != nullptr ? m_pImpl->getConfigDeserializer() : nullptr;
}

MStartUp* MApp::getStartUp() const { return m_pImpl != nullptr ? m_pImpl->getStartUp() : nullptr; }

void MApp::setComponentRegistry(MComponentRegistry* registry) {
  if (m_pImpl != nullptr) m_pImpl->setComponentRegistry(registry);
}

void MApp::setTrace(MTrace* trace) {
  if (m_pImpl != nullptr) m_pImpl->setTrace(trace);
}

void MApp::setConfigProperties(MProperties* properties) {
  if (m_pImpl != nullptr) m_pImpl->setConfigProperties(properties);
}

void MApp::setInstanceId(const MBasicString& instanceId) {
  if (m_pImpl != nullptr) m_pImpl->setInstanceId(instanceId);
}

MAdvisoryConfig* MApp::getMAdvisoryConfig() const {
  return m_pImpl != nullptr ? m_pImpl->getMAdvisoryConfig() : nullptr;
}

MProperties* MApp::getProperties() const { return m_pImpl != nullptr ? m_pImpl->getProperties() : nullptr; }

// A missing body counts as stopped, so a caller that polls the state does not wait for a start
// that cannot happen.
int MApp::getState() const { return m_pImpl != nullptr ? m_pImpl->getState() : M_APP_STOPPED; }

// Without a body the result is false, and index, name and value are left as the caller set them.
bool MApp::extractCommandLineArgument(long argc, char** argv, long& index, MBasicString& name,
                                      MBasicString& value) {
  return m_pImpl != nullptr && m_pImpl->extractCommandLineArgument(argc, argv, index, name, value);
}

// Without a body this answers true, unlike the other bool forwards here, which answer false. True
// alone is therefore no proof that an event was delivered.
bool MApp::nextEvent(unsigned long limitMs) { return m_pImpl == nullptr || m_pImpl->nextEvent(limitMs); }

MXsdRegistry* MApp::getXsdRegistry() { return m_pImpl != nullptr ? m_pImpl->getXsdRegistry() : nullptr; }

bool MApp::isDedicatedVrekThreadOn() { return m_pImpl != nullptr && m_pImpl->isDedicatedVrekThreadOn(); }

MBasicString MApp::getGlobalVariable(const MBasicString& name) const {
  return m_pImpl != nullptr ? m_pImpl->getGlobalVariable(name) : MBasicString();
}

MBasicString MApp::getClientVariable(const MBasicString& name) const {
  return m_pImpl != nullptr ? m_pImpl->getClientVariable(name) : MBasicString();
}

bool MApp::getGlobalVariables(MMap<MBasicString, MBasicString>& variables) const {
  return m_pImpl != nullptr && m_pImpl->getGlobalVariables(variables);
}

bool MApp::getClientVariables(MMap<MBasicString, MBasicString>& variables) const {
  return m_pImpl != nullptr && m_pImpl->getClientVariables(variables);
}
