// The configuration utilities' reading side: values at full key paths, the descriptions
// of bus sessions and endpoints, the bus login data, and the endpoints (with their
// sessions) built to talk to configured ones.
#include "config/MConfigurationUtilities.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "app/MApp.h"
#include "config/MComponentDeserializer.h"
#include "config/readers/MConfigurationUtilitiesWire.h"
#include "config/MProperties.h"
#include "config/MPropertyValues.h"
#include "data/MData.h"
#include "repo/RepoException.h"
#include "transport/MPublisher.h"
#include "transport/MQvSession.h"
#include "transport/MQvSslConnectionSpec.h"
#include "transport/MRpcClient.h"
#include "transport/MRpcServer.h"
#include "transport/MSubscriber.h"

#include <memory>

namespace {

// Looks up values in a property tree by full key path and builds live sessions and endpoints from
// them. The typed getters run their lookups through treeRead, and the read methods call those
// getters with a folder path plus a fixed key. The createMatching methods use what was read to
// create a counterpart in the opposite role, so a configured publisher gets a subscriber and a
// configured server gets a client. A session must exist before its endpoint, so
// createMatchingEndpoint makes one first when the caller names none. The SSL data is shared
// through m_pSslSpec and the application, and is read just before a session is created.
const char kModule[] = "MConfigurationUtilities";

// Both SSL keys are relative to a session folder and carry their own leading slash, since keyAt
// adds none.
const char M_SSL_IDENTITY_OBJECT_TYPE[] = "/ssl/identity/objectType";
const char M_SSL_DAEMON_CERT_DATA[] = "/ssl/cert/data";
// Appended to the configured name of each session and endpoint built here, so a counterpart can be
// registered beside the component it talks to: "orders" gives "orders_sdk".
const char kSuffix[] = "_sdk";
// What a client built to call a configured server waits for a reply, as a configured
// client does by default.
const unsigned int kInvocationTimeoutMs = 60000;

// The tree's repository failures reach the caller as the kit's exception.
template <class Read>
auto treeRead(Read read) -> decltype(read()) {
  // Only RepoException is translated, with its text kept in the new exception; anything else
  // thrown by the callable passes through unchanged. The callable's own return type is preserved,
  // so one wrapper serves strings, numbers, flags and data pointers.
  try {
    return read();
  } catch (const RepoException& e) {
    M_THROW_FROM(kModule, M_ERR_CONFIG_REPOSITORY_GENERAL, e.toString());
  }
}

// Being marked noreturn, it lets the required getters fall through to their return statement
// knowing the value was found. The key is the full path, so the message shows exactly which entry
// was missing.
[[noreturn]] void raiseRequired(const char* key) {
  M_THROW_FROM(kModule, M_ERR_METADATA_DESERIALIZATION_ERROR, MBasicString("Unable to get the required Data ") + key);
}

// Plain concatenation, so the key has to start with its own slash: "/a" and "/name" give
// "/a/name". The result is a temporary; calling c_str() on it is valid only within the full
// expression that makes the call, which is how the readers below use it.
MBasicString keyAt(const MBasicString& path, const char* key) { return path + key; }

using MConfigurationUtilitiesWire::isPlainBusKeyword;

}  // namespace

// The default applies when propertyText reports no value. It is copied into a string before
// returning, so the caller's pointer need not outlive the call.
MBasicString MConfigurationUtilities::getOptionalString(const char* key, const MProperties& tree,
                                                        const char* defaultValue) const {
  return treeRead([&] {
    MBasicString text;
    return propertyText(tree, key, text) ? text : MBasicString(defaultValue);
  });
}

// An empty value counts as missing here and raises just as an absent key does. A repository
// failure raises earlier, inside treeRead, with a different error code, so callers can tell the
// two cases apart.
MBasicString MConfigurationUtilities::getRequiredString(const char* key, const MProperties& tree) const {
  MBasicString value;
  if (!treeRead([&] { return tree.getValue(key, value); }) || value.empty()) raiseRequired(key);
  return value;
}

int MConfigurationUtilities::getOptionalInteger(const char* key, const MProperties& tree, int defaultValue) const {
  return treeRead([&] { return optionalPropertyInteger(tree, key, defaultValue); });
}

// Only presence is checked, so a configured 0 is a valid answer and is returned as such.
int MConfigurationUtilities::getRequiredInteger(const char* key, const MProperties& tree) const {
  int value = 0;
  if (!treeRead([&] { return tree.getValue(key, value); })) raiseRequired(key);
  return value;
}

// The default arrives as an int and any nonzero value means true, so 2 behaves like 1.
bool MConfigurationUtilities::getOptionalBoolean(const char* key, const MProperties& tree, int defaultValue) const {
  return treeRead([&] { return optionalPropertyBoolean(tree, key, defaultValue != 0); });
}

// The flag is fetched into an unsigned char and any nonzero byte becomes true. A missing key
// raises rather than reading as false.
bool MConfigurationUtilities::getRequiredBoolean(const char* key, const MProperties& tree) const {
  unsigned char value = 0;
  if (!treeRead([&] { return tree.getValue(key, value); })) raiseRequired(key);
  return value != 0;
}

// Only the name is required; service, network and daemon come back empty when not configured. The
// name goes through getShortName, as do the session names read from endpoint folders, so the two
// forms can be compared.
void MConfigurationUtilities::readQVSession(const MBasicString& path, MBasicString& name, MBasicString& service,
                                            MBasicString& network, MBasicString& daemon, const MProperties& tree) {
  name = MStrUtil::getShortName(getRequiredString(keyAt(path, "/name").c_str(), tree));
  service = getOptionalString(keyAt(path, "/service").c_str(), tree, "");
  network = getOptionalString(keyAt(path, "/network").c_str(), tree, "");
  daemon = getOptionalString(keyAt(path, "/daemon").c_str(), tree, "");
}

// Extends readQVSession with the certified keys. The outputs are filled in order, so when a
// missing cmName or requireOldMessages raises, the earlier ones have already been overwritten and
// should not be used.
void MConfigurationUtilities::readQVCMSession(const MBasicString& path, MBasicString& name, MBasicString& service,
                                              MBasicString& network, MBasicString& daemon, MBasicString& cmName,
                                              MBasicString& ledgerFile, MBasicString& relayAgent,
                                              unsigned char& requireOldMessages, unsigned int& defaultTimeLimit,
                                              const MProperties& tree) {
  readQVSession(path, name, service, network, daemon, tree);
  cmName = getRequiredString(keyAt(path, "/cmName").c_str(), tree);
  ledgerFile = getOptionalString(keyAt(path, "/ledgerFile").c_str(), tree, "");
  relayAgent = getOptionalString(keyAt(path, "/relayAgent").c_str(), tree, "");
  requireOldMessages = getRequiredBoolean(keyAt(path, "/requireOldMessages").c_str(), tree) ? 1 : 0;
  defaultTimeLimit = static_cast<unsigned int>(getOptionalInteger(keyAt(path, "/defaultTimeLimit").c_str(), tree, 0));
}

// The three scheduler values have no default and raise when absent. The listener weight and task
// count fall back to 1 and the complete time to 0.
void MConfigurationUtilities::readQVCMQSession(const MBasicString& path, MBasicString& name, MBasicString& service,
                                               MBasicString& network, MBasicString& daemon, MBasicString& cmqName,
                                               unsigned int& schedulerWeight, unsigned int& schedulerHeartbeat,
                                               unsigned int& schedulerActivation, unsigned int& listenerWeight,
                                               unsigned int& listenerTasks, unsigned int& completeTime,
                                               const MProperties& tree) {
  readQVSession(path, name, service, network, daemon, tree);
  cmqName = getRequiredString(keyAt(path, "/cmqName").c_str(), tree);
  schedulerWeight = static_cast<unsigned int>(getRequiredInteger(keyAt(path, "/schedulerWeight").c_str(), tree));
  schedulerHeartbeat = static_cast<unsigned int>(getRequiredInteger(keyAt(path, "/schedulerHeartbeat").c_str(), tree));
  schedulerActivation =
      static_cast<unsigned int>(getRequiredInteger(keyAt(path, "/schedulerActivation").c_str(), tree));
  listenerWeight = static_cast<unsigned int>(getOptionalInteger(keyAt(path, "/listenerWeight").c_str(), tree, 1));
  listenerTasks = static_cast<unsigned int>(getOptionalInteger(keyAt(path, "/listenerTasks").c_str(), tree, 1));
  completeTime = static_cast<unsigned int>(getOptionalInteger(keyAt(path, "/completeTime").c_str(), tree, 0));
}

// Works on the folder of one session and must run before that session is created, so that the
// application already points to the SSL data. It leaves the result in the utilities object, which
// owns it until it is released or replaced.
void readQvSSL(const MConfigurationUtilities* utilities, const MProperties& tree, const MBasicString& path) {
  const MBasicString daemon = utilities->getOptionalString(keyAt(path, "/daemon").c_str(), tree, "");
  // The lookup hands back a raw pointer that is owned here, so the data is freed on each way out,
  // including a raise from a required key further down.
  const std::unique_ptr<MData> certificate(
      treeRead([&] { return tree.getValue(keyAt(path, M_SSL_DAEMON_CERT_DATA)); }));
  // The session name is passed as a callable, so it is looked up, and can raise when missing, only
  // if setDaemonCertificate asks for it.
  setDaemonCertificate(
      daemon, certificate.get(),
      [&] { return MStrUtil::getShortName(utilities->getRequiredString(keyAt(path, "/name").c_str(), tree)); },
      kModule);

  const MBasicString type = utilities->getOptionalString(keyAt(path, M_SSL_IDENTITY_OBJECT_TYPE).c_str(), tree, "");
  // The keys requested through this callback have no leading slash, unlike the constants above, so
  // the slash is added here. Each key asked for is required and raises when missing or empty.
  std::unique_ptr<MQvSslConnectionSpec> spec = makeQvSslSpec(daemon, type, [&](const char* key) {
    return utilities->getRequiredString((path + "/" + key).c_str(), tree);
  });
  // With no spec made, the application and m_pSslSpec both stay as they were.
  if (spec == nullptr) return;
  // Whatever the application held stays with whoever made it; only what this object
  // made before goes, and the application then points to the new data.
  utilities->m_pApp->setQvSslSpec(spec.get());
  // This has to come after the application is repointed. The assignment destroys the spec made
  // earlier, which the application might otherwise still refer to, and it empties the local
  // pointer, so get() would then return null.
  utilities->m_pSslSpec = std::move(spec);
}

// The name and subject are required, while the session name is optional and is read as empty when
// absent.
void MConfigurationUtilities::readPublisher(const MBasicString& path, MBasicString& name, MBasicString& sessionName,
                                            MBasicString& subject, MBasicString& replySubject,
                                            MBasicString& wireFormat, unsigned int& messageTimeout,
                                            const MProperties& tree) {
  name = MStrUtil::getShortName(getRequiredString(keyAt(path, "/name").c_str(), tree));
  subject = getRequiredString(keyAt(path, "/subject").c_str(), tree);
  wireFormat = getOptionalString(keyAt(path, "/wireFormat").c_str(), tree, "n/a");
  replySubject = getOptionalString(keyAt(path, "/replySubject").c_str(), tree, "");
  messageTimeout = static_cast<unsigned int>(getOptionalInteger(keyAt(path, "/messageTimeout").c_str(), tree, 0));
  sessionName = MStrUtil::getShortName(getOptionalString(keyAt(path, "/session/name").c_str(), tree, ""));
  // "n/a" marks a missing "/wireFormat", so the lowercase spelling is tried next and "yxQvMsg" is
  // the last resort. A tree that literally holds "n/a" takes the same route.
  if (wireFormat == "n/a") wireFormat = getOptionalString(keyAt(path, "/wireformat").c_str(), tree, "yxQvMsg");
}

// Follows the same wire format fallback as readPublisher: "/wireFormat", then "/wireformat", then
// "yxQvMsg". It also serves to read configured publishers, so a key added here as required would
// have to exist in their folders too.
void MConfigurationUtilities::readSubscriber(const MBasicString& path, MBasicString& name, MBasicString& subject,
                                             MBasicString& sessionName, MBasicString& wireFormat,
                                             unsigned int& listenTimeout, const MProperties& tree) {
  name = MStrUtil::getShortName(getRequiredString(keyAt(path, "/name").c_str(), tree));
  subject = getRequiredString(keyAt(path, "/subject").c_str(), tree);
  listenTimeout = static_cast<unsigned int>(getOptionalInteger(keyAt(path, "/listenTimeout").c_str(), tree, 0));
  sessionName = MStrUtil::getShortName(getOptionalString(keyAt(path, "/session/name").c_str(), tree, ""));
  wireFormat = getOptionalString(keyAt(path, "/wireFormat").c_str(), tree, "n/a");
  if (wireFormat == "n/a") wireFormat = getOptionalString(keyAt(path, "/wireformat").c_str(), tree, "yxQvMsg");
}

// Unlike the publisher and subscriber readers, this one requires the session name and raises
// without it. The RPC client reader inherits that rule.
void MConfigurationUtilities::readRPCServer(const MBasicString& path, MBasicString& name, MBasicString& sessionName,
                                            MBasicString& subject, const MProperties& tree) {
  name = MStrUtil::getShortName(getRequiredString(keyAt(path, "/name").c_str(), tree));
  subject = getRequiredString(keyAt(path, "/subject").c_str(), tree);
  sessionName = MStrUtil::getShortName(getRequiredString(keyAt(path, "/session/name").c_str(), tree));
}

// A client folder holds the server's keys plus a timeout, which is 60000 ms when not configured.
void MConfigurationUtilities::readRPCClient(const MBasicString& path, MBasicString& name, MBasicString& sessionName,
                                            MBasicString& subject, unsigned int& invocationTimeout,
                                            const MProperties& tree) {
  readRPCServer(path, name, sessionName, subject, tree);
  invocationTimeout = static_cast<unsigned int>(getOptionalInteger(
      keyAt(path, "/invocationTimeout").c_str(), tree, static_cast<int>(kInvocationTimeoutMs)));
}

MBasicString MConfigurationUtilities::getComponentType(const MBasicString& path, const MProperties& tree) {
  return getRequiredString(keyAt(path, "/objectType").c_str(), tree);
}

// Returns the name of the counterpart session, not the session itself; the endpoint creators take
// that name. The type is read before the check for an existing session, so a missing
// "/session/objectType" raises even when the session is already there.
MBasicString MConfigurationUtilities::createMatchingSession(const MBasicString& path, const MProperties& tree) {
  const MBasicString configured = MStrUtil::getShortName(getRequiredString(keyAt(path, "/session/name").c_str(), tree));
  const MBasicString type = getRequiredString(keyAt(path, "/session/objectType").c_str(), tree);
  const MBasicString matching = configured + kSuffix;
  // Endpoints configured on the same session share one counterpart: the first call for "bus"
  // creates "bus_sdk", and later calls return here.
  if (m_pApp->getComponentByName(matching) != nullptr) return matching;

  const MBasicString folder = keyAt(path, "/session");
  MBasicString name, service, network, daemon;
  if (type == "session.QV") {
    readQVSession(folder, name, service, network, daemon, tree);
    readQvSSL(this, tree, folder);
    // The session is created under the matching name; the configured name filled in by the reader
    // is not used. The SSL data must be read before this call and is released only after it.
    createQvSession(matching, service, network, daemon);
    releaseQvSslSpec();
  } else if (type == "session.QVCM" || type == "session.QVCMQ") {
    // A distributed queue is answered from a certified session, read with the
    // certified keys.
    MBasicString cmName, ledgerFile, relayAgent;
    unsigned char requireOld = 0;
    unsigned int timeLimit = 0;
    readQVCMSession(folder, name, service, network, daemon, cmName, ledgerFile, relayAgent, requireOld, timeLimit,
                    tree);
    readQvSSL(this, tree, folder);
    // The certified name gets the suffix as well as the session name, so a configured "orders" is
    // answered by "orders_sdk". The ledger file and relay agent are passed on as configured.
    createQvCmSession(matching, service, network, daemon, cmName + kSuffix, ledgerFile, requireOld,
                      static_cast<int>(timeLimit), relayAgent);
    releaseQvSslSpec();
  } else if (type == "session.JMS") {
    createMatchingJmsSession(folder, matching, tree);
#ifdef ZEPHRIN_RELEASE_50
  } else if (type == "session.QVTX") {
    // A transaction name of its own, as for a certified session: two correspondents of
    // one name would take each other's messages.
    MBasicString txName;
    unsigned int operationTimeout = 0;
    readQVTXSession(folder, name, service, network, daemon, txName, operationTimeout, tree);
    createQvTxSession(matching, service, network, daemon, txName + kSuffix, static_cast<int>(operationTimeout));
#endif
  }
  return matching;
}

// The session name is taken by value because an empty one is filled in here. A name given by the
// caller is used as it stands and no session is created for it. The session step runs before the
// type is known, so a null result can still leave a new session behind.
MComponent* MConfigurationUtilities::createMatchingEndpoint(const MBasicString& path, const MProperties& tree,
                                                            MBasicString sessionName) {
  if (sessionName.empty()) sessionName = createMatchingSession(path, tree);
  const MBasicString type = getComponentType(path, tree);
  const MBasicString& s = sessionName;
  if (type == "endpoint.QVPublisher") return createMatchingSubscriber(path, s, M_QV, tree);
  if (type == "endpoint.QVCMPublisher") return createMatchingSubscriber(path, s, M_QVCM, tree);
  if (type == "endpoint.JMSPublisher") return createMatchingJmsSubscriber(path, s, tree);
  if (type == "endpoint.QVCMQSubscriber") return createMatchingPublisher(path, s, M_QVCM, tree);
  if (type == "endpoint.QVSubscriber") return createMatchingPublisher(path, s, M_QV, tree);
  if (type == "endpoint.QVCMSubscriber") return createMatchingPublisher(path, s, M_QVCM, tree);
  if (type == "endpoint.JMSSubscriber") return createMatchingJmsPublisher(path, s, tree);
  // The RPC roles are swapped in the same way: a configured client needs a server to answer it,
  // and a configured server needs a client to call it.
  if (type == "endpoint.QVRPCClient") return createMatchingRPCServer(path, s, M_QV, tree);
  if (type == "endpoint.QVCMRPCClient") return createMatchingRPCServer(path, s, M_QVCM, tree);
  if (type == "endpoint.JMSClient") return createMatchingJmsRpcServer(path, s, tree);
  if (type == "endpoint.QVRPCServer") return createMatchingRPCClient(path, s, M_QV, tree);
  if (type == "endpoint.QVCMRPCServer") return createMatchingRPCClient(path, s, M_QVCM, tree);
  // A bus client cannot take part in a distributed queue: it calls certified, as the
  // publisher built for a distributed-queue subscriber sends.
  if (type == "endpoint.QVCMQRPCServer") return createMatchingRPCClient(path, s, M_QVCM, tree);
  if (type == "endpoint.JMSServer") return createMatchingJmsRpcClient(path, s, tree);
#ifdef ZEPHRIN_RELEASE_50
  if (type == "endpoint.QVTXPublisher") return createMatchingSubscriber(path, s, M_QVTX, tree);
  if (type == "endpoint.QVTXSubscriber") return createMatchingPublisher(path, s, M_QVTX, tree);
#endif
  // A type not listed above gives null, so callers must check the result. Without
  // ZEPHRIN_RELEASE_50 that includes the two QVTX types.
  return nullptr;
}

MComponent* MConfigurationUtilities::createMatchingEndpoint(const MBasicString& path, MBasicString sessionName) {
  return createMatchingEndpoint(path, *getDefaultProperties(), sessionName);
}

// Publishes on the subject the configured subscriber listens to. The session named in the
// subscriber's folder is read but not used; the sessionName argument decides.
MPublisher* MConfigurationUtilities::createMatchingPublisher(const MBasicString& path, const MBasicString& sessionName,
                                                             MCommProtocol protocol, const MProperties& tree) {
  MBasicString name, subject, configuredSession, wireFormat;
  unsigned int listenTimeout = 0;
  readSubscriber(path, name, subject, configuredSession, wireFormat, listenTimeout, tree);
  MPublisher* publisher = createPublisher(name + kSuffix, sessionName, protocol, subject, 0);
  // When neither spelling of the wire format is configured, the value tested is the default
  // "yxQvMsg".
  if (isPlainBusKeyword(wireFormat)) publisher->validateMessage(0);
  return publisher;
}

// Listens on the subject the configured publisher sends to. The listen timeout therefore comes
// from "/listenTimeout" in the publisher's folder, and is 0 when that key is absent;
// "/messageTimeout" is not consulted.
MSubscriber* MConfigurationUtilities::createMatchingSubscriber(const MBasicString& path,
                                                               const MBasicString& sessionName,
                                                               MCommProtocol protocol, const MProperties& tree) {
  // The configured publisher is read with a subscriber's keys.
  MBasicString name, subject, configuredSession, wireFormat;
  unsigned int listenTimeout = 0;
  readSubscriber(path, name, subject, configuredSession, wireFormat, listenTimeout, tree);
  MSubscriber* subscriber = createSubscriber(name + kSuffix, sessionName, protocol, subject, listenTimeout, 1);
  if (isPlainBusKeyword(wireFormat)) subscriber->validateMessage(0);
  return subscriber;
}

// Serves the subject the configured client calls. The client's timeout is read along with the rest
// but has no use on the server side.
MRpcServer* MConfigurationUtilities::createMatchingRPCServer(const MBasicString& path, const MBasicString& sessionName,
                                                             MCommProtocol protocol, const MProperties& tree) {
  MBasicString name, configuredSession, subject;
  unsigned int invocationTimeout = 0;
  readRPCClient(path, name, configuredSession, subject, invocationTimeout, tree);
  return createRpcServer(name + kSuffix, sessionName, protocol, subject, 1);
}

// A server folder is read without any timeout key, so the client built here waits
// kInvocationTimeoutMs whatever the tree holds.
MRpcClient* MConfigurationUtilities::createMatchingRPCClient(const MBasicString& path, const MBasicString& sessionName,
                                                             MCommProtocol protocol, const MProperties& tree) {
  MBasicString name, configuredSession, subject;
  readRPCServer(path, name, configuredSession, subject, tree);
  return createRpcClient(name + kSuffix, sessionName, protocol, subject, kInvocationTimeoutMs, 0);
}
