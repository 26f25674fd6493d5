// The utilities object itself, its default properties and the operations that build one
// component from plain arguments.
#include "config/MConfigurationUtilities.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MHeap.h"
#include "KovUtil/MRaise.h"
#include "app/MApp.h"
#include "app/MAppImpl.h"
#include "app/MTimer.h"
#include "trace/MFileSink.h"
#include "trace/MQvSink.h"
#include "trace/MStdioSink.h"
#include "transport/MPublisher.h"
#include "transport/MQvSession.h"
#include "transport/MQvSslConnectionSpec.h"
#include "transport/MRpcClient.h"
#include "transport/MRpcServer.h"
#include "transport/MSubscriber.h"

namespace {

const char kModule[] = "MConfigurationUtilities";

// The readers are made once per application: at its start, or here for an application
// whose body has not made them yet.
void ensureReaders(MApp* app) {
  if (app == nullptr) M_THROW_FROM(kModule, M_ERR_USAGE_NULL_PARAMETER, "MApp object");
  // Leaves existing readers in place, so a second utilities object for the same application does
  // not register them again.
  if (app->getConfigDeserializer() != nullptr) return;
  // An application without a body gets no readers here and no error either; the missing reader is
  // reported later, when readSection asks for it.
  if (MAppImpl* body = app->getAppImpl()) body->CreateAndRegisterDeserializers();
}

}  // namespace

// A null application makes the constructor throw, so no object exists without one. The other
// methods and the destructor rely on this and use m_pApp without testing it.
MConfigurationUtilities::MConfigurationUtilities(MApp* app) : m_pApp(app), m_pDefaultProperties(nullptr) {
  ensureReaders(app);
}

// The properties may be null, in which case getDefaultProperties falls back on the application's.
// The destructor does not delete them, so they have to outlive their use here.
MConfigurationUtilities::MConfigurationUtilities(MApp* app, MProperties* properties)
    : m_pApp(app), m_pDefaultProperties(properties) {
  ensureReaders(app);
}

MConfigurationUtilities::~MConfigurationUtilities() {
  // The application is never left pointing at login data that goes with this object.
  if (m_pSslSpec != nullptr && m_pApp->getQvSslSpec() == m_pSslSpec.get()) m_pApp->setQvSslSpec(nullptr);
}

void MConfigurationUtilities::releaseQvSslSpec() {
  // Login data another reader made stays that reader's to destroy.
  m_pApp->setQvSslSpec(nullptr);
  m_pSslSpec.reset();
}

MProperties* MConfigurationUtilities::setDefaultProperties(MProperties* properties) {
  // Passing null drops the remembered tree, and the next getDefaultProperties call asks the
  // application again.
  m_pDefaultProperties = properties;
  return properties;
}

MProperties* MConfigurationUtilities::getDefaultProperties() {
  // The application's tree is looked up once and then kept, so a tree the application takes on
  // later is not seen until setDefaultProperties is called. The error is raised only when neither
  // place has one.
  if (m_pDefaultProperties == nullptr) m_pDefaultProperties = m_pApp->getConfigProperties();
  if (m_pDefaultProperties == nullptr) M_THROW_FROM(kModule, M_ERR_NO_VALID_MPROPERTIES, "");
  return m_pDefaultProperties;
}

MQvSession* MConfigurationUtilities::createQvSession(const MBasicString& name, const MBasicString& service,
                                                     const MBasicString& network, const MBasicString& daemon) {
  // The loaders of bus sessions call this between readQvSSL and releaseQvSslSpec, so login data
  // set on the application can be found there only until the create call returns.
  return MHeapNew<MQvSession>(m_pApp, name, service, network, daemon);
}

MQvSession* MConfigurationUtilities::createQvCmSession(const MBasicString& name, const MBasicString& service,
                                                       const MBasicString& network, const MBasicString& daemon,
                                                       const MBasicString& cmName, const MBasicString& ledgerFile,
                                                       unsigned char requireOldMessages, int defaultTimeLimit,
                                                       const MBasicString& relayAgent) {
  MQvSession* session = createQvSession(name, service, network, daemon);
  // The time limit arrives as an int and goes on as an unsigned long: 60 stays 60, but -1 would
  // become the largest unsigned long, so callers should pass zero or more.
  session->enableCm(cmName, ledgerFile, requireOldMessages, static_cast<unsigned long>(defaultTimeLimit), relayAgent,
                    static_cast<unsigned char>(1));
  return session;
}

MQvSession* MConfigurationUtilities::createQvCmqSession(const MBasicString& name, const MBasicString& service,
                                                        const MBasicString& network, const MBasicString& daemon,
                                                        const MBasicString& queueName, unsigned int workerWeight,
                                                        unsigned int workerTasks, unsigned short schedulerWeight,
                                                        unsigned long schedulerHeartbeat,
                                                        unsigned long schedulerActivation) {
  MQvSession* session = createQvSession(name, service, network, daemon);
  // The worker's settings come before the scheduler's here, while readQVCMQSession delivers the
  // scheduler's first. All of them are integers, so a swapped pair would still compile.
  session->enableCmq(queueName, workerWeight, workerTasks, schedulerWeight, schedulerHeartbeat, schedulerActivation);
  return session;
}

MPublisher* MConfigurationUtilities::createPublisher(const MBasicString& name, const MBasicString& sessionName,
                                                     MCommProtocol protocol, const MBasicString& subject,
                                                     unsigned char validate) {
  // The session is given by name, not by pointer. The loaders therefore make sure that the
  // application knows a component of that name before they come here.
  return MHeapNew<MPublisher>(m_pApp, name, sessionName, protocol, subject, validate);
}

MSubscriber* MConfigurationUtilities::createSubscriber(const MBasicString& name, const MBasicString& sessionName,
                                                       MCommProtocol protocol, const MBasicString& subject,
                                                       unsigned long timeoutMs, unsigned char activate) {
  // The loader of configured subscribers passes 1 for activate; callers that want to finish
  // setting up the subscriber first can pass 0.
  return MHeapNew<MSubscriber>(m_pApp, name, sessionName, protocol, subject, timeoutMs, activate);
}

MRpcClient* MConfigurationUtilities::createRpcClient(const MBasicString& name, const MBasicString& sessionName,
                                                     MCommProtocol protocol, const MBasicString& subject,
                                                     unsigned long timeoutMs, unsigned char flag) {
  // The last argument is handed on unchanged; loadClient passes 0 for it, where loadServer passes
  // 1 to createRpcServer.
  return MHeapNew<MRpcClient>(m_pApp, name, sessionName, protocol, subject, timeoutMs, flag);
}

MRpcServer* MConfigurationUtilities::createRpcServer(const MBasicString& name, const MBasicString& sessionName,
                                                     MCommProtocol protocol, const MBasicString& subject,
                                                     unsigned char flag) {
  return MHeapNew<MRpcServer>(m_pApp, name, sessionName, protocol, subject, flag);
}

MTimer* MConfigurationUtilities::createTimer(const MBasicString& name, const MBasicString& sessionName,
                                             unsigned long intervalMs, unsigned char repeating,
                                             unsigned char activate) {
  // Both flags are unsigned char and stand side by side after the interval, so a mixed-up order is
  // not caught by the compiler.
  return MHeapNew<MTimer>(m_pApp, name, sessionName, intervalMs, repeating, activate);
}

MFileSink* MConfigurationUtilities::createFileSink(const MBasicString& sinkName, const MBasicString& fileName,
                                                   unsigned long sizeLimit, unsigned long fileCount,
                                                   unsigned char append) {
  // The sink's constructor takes the file name before the sink name, the reverse of this method's
  // order. Both are strings, so putting them in the order of the parameters would compile and swap
  // the two.
  return MHeapNew<MFileSink>(m_pApp, fileName, sinkName, sizeLimit, fileCount, append);
}

MFileSink* MConfigurationUtilities::createFileSink(const MBasicString& sinkName, const MBasicString& fileName,
                                                   unsigned long sizeLimit, unsigned long fileCount,
                                                   unsigned long interval, const MBasicString& encoding,
                                                   unsigned char append) {
  // The interval and the encoding stand between the file count and the append flag, so the number
  // of arguments decides which overload a call gets: five for the shorter one, seven for this one.
  return MHeapNew<MFileSink>(m_pApp, fileName, sinkName, sizeLimit, fileCount, interval, encoding, append);
}

MQvSink* MConfigurationUtilities::createQvSink(const MBasicString& sinkName, const MBasicString& sessionName,
                                               const MBasicString& subject) {
  // Here the sink's own name does come first, unlike in the file sink's constructor.
  return MHeapNew<MQvSink>(m_pApp, sinkName, sessionName, subject);
}

MStdioSink* MConfigurationUtilities::createStdioSink(FILE* stream, const MBasicString& sinkName) {
  // The stream is passed on as it is and is neither opened nor closed here.
  return MHeapNew<MStdioSink>(m_pApp, stream, sinkName);
}
