// The configuration utilities' loading side: folders of a properties tree walked for
// their components, the loaders of single components, and configuration sections handed
// to the application's configuration readers.
#include "config/MConfigurationUtilities.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "app/MApp.h"
#include "config/MConfigDeserializer.h"
#include "config/readers/MConfigurationUtilitiesWire.h"
#include "config/MProperties.h"
#include "config/MPropertiesEnumerator.h"
#include "config/MPropertySource.h"
#include "data/MData.h"
#include "repo/RepoException.h"
#include "transport/MPublisher.h"
#include "transport/MSubscriber.h"

#include <memory>

namespace {

const char kModule[] = "MConfigurationUtilities";

// Categories of the sections handed to the readers.
const unsigned int kSessions = 69;
const unsigned int kConsumers = 70;
const unsigned int kProducers = 71;
const unsigned int kServers = 72;
const unsigned int kClients = 73;
const unsigned int kTimers = 74;
const unsigned int kPlugins = 75;
const unsigned int kReporting = 98;
const unsigned int kClass = 103;
const unsigned int kUnion = 104;
const unsigned int kAssociation = 106;
const unsigned int kSequence = 107;
const unsigned int kMetadata = 114;
const unsigned int kTxControlPool = 122;
const unsigned int kTransformationPlugin = 200;

// There are two shapes of loader because the bus endpoint methods each serve several protocols and
// need to be told which, while the other loaders handle a single kind.
typedef void (MConfigurationUtilities::*EndpointLoader)(MCommProtocol, const MBasicString&, const MProperties&);
typedef void (MConfigurationUtilities::*Loader)(const MBasicString&, const MProperties&);

// The component kinds in the order they are tested. A row with neither loader is a
// kind this build does not offer yet.
struct ObjectType {
  // Compared as a whole with the objectType value, so "session.QV" does not also match
  // "session.QVCM".
  const char* type;
  EndpointLoader endpoint;  // bus endpoints, with their protocol
  // Used only together with endpoint. Rows that have a loader instead hold M_QV merely to fill the
  // place.
  MCommProtocol protocol;
  Loader loader;            // the other kinds
  // When false, the walk of this folder ends once the component is loaded.
  bool walkOn;              // the rest of the component's folder is walked after it
};

// A new session kind also needs a branch in createCorrespondingSession or loadBusSessionOfType.
// Those choose by type on their own, so a row here makes the walk load the session but does not
// let an endpoint bring it up.
const ObjectType kObjectTypes[] = {
    {"endpoint.QVPublisher", &MConfigurationUtilities::loadPublisher, M_QV, nullptr, false},
    {"endpoint.QVCMPublisher", &MConfigurationUtilities::loadPublisher, M_QVCM, nullptr, false},
    {"endpoint.JMSPublisher", nullptr, M_QV, &MConfigurationUtilities::loadJmsPublisher, false},
    {"endpoint.QVCMQSubscriber", &MConfigurationUtilities::loadSubscriber, M_QVCMQ, nullptr, false},
    {"endpoint.QVSubscriber", &MConfigurationUtilities::loadSubscriber, M_QV, nullptr, false},
    {"endpoint.QVCMSubscriber", &MConfigurationUtilities::loadSubscriber, M_QVCM, nullptr, false},
    {"endpoint.JMSSubscriber", nullptr, M_QV, &MConfigurationUtilities::loadJmsSubscriber, false},
    {"endpoint.QVRPCClient", &MConfigurationUtilities::loadClient, M_QV, nullptr, false},
    {"endpoint.QVCMRPCClient", &MConfigurationUtilities::loadClient, M_QVCM, nullptr, false},
    {"endpoint.JMSClient", nullptr, M_QV, &MConfigurationUtilities::loadJmsClient, false},
    {"endpoint.QVRPCServer", &MConfigurationUtilities::loadServer, M_QV, nullptr, false},
    {"endpoint.QVCMRPCServer", &MConfigurationUtilities::loadServer, M_QVCM, nullptr, false},
    {"endpoint.QVCMQRPCServer", &MConfigurationUtilities::loadServer, M_QVCMQ, nullptr, false},
    {"endpoint.JMSServer", nullptr, M_QV, &MConfigurationUtilities::loadJmsServer, false},
    {"session.QV", nullptr, M_QV, &MConfigurationUtilities::loadQVSession, false},
    {"session.QVCM", nullptr, M_QV, &MConfigurationUtilities::loadQVCMSession, false},
    {"session.QVCMQ", nullptr, M_QV, &MConfigurationUtilities::loadQVCMQSession, false},
    {"session.JMS", nullptr, M_QV, &MConfigurationUtilities::loadJmsSession, true},
#ifdef ZEPHRIN_RELEASE_50
    {"endpoint.QVTXPublisher", &MConfigurationUtilities::loadPublisher, M_QVTX, nullptr, false},
    {"endpoint.QVTXSubscriber", &MConfigurationUtilities::loadSubscriber, M_QVTX, nullptr, false},
    {"session.QVTX", nullptr, M_QV, &MConfigurationUtilities::loadQVTXSession, false},
#endif
};

const ObjectType* findObjectType(const MBasicString& type) {
  for (const ObjectType& row : kObjectTypes) {
    if (type == row.type) return &row;
  }
  // Null means a type that is not in the table, which the walk passes over. That differs from a
  // row without loaders, which raises an error.
  return nullptr;
}

typedef void (MConfigurationUtilities::*SectionReader)(const MProperties&, const MBasicString&);

// Names that end in a section of a folder, in the order they are tested. The row without
// a reader is the micro-agents' (loadVrekSection).
struct Section {
  const char* suffix;
  SectionReader read;
};

// The first matching row wins. For "/a/plugins/reporting" both "/plugins" and "/reporting" match,
// but "/plugins" is tested first, so the section read is "/a/plugins". Changing the order changes
// what such names load.
const Section kSections[] = {
    {"/metadata", &MConfigurationUtilities::deserializeMetaData},
    {"/txControls", &MConfigurationUtilities::deserializeTxControls},
    {"/plugins", &MConfigurationUtilities::deserializePlugins},
    {"/reporting", &MConfigurationUtilities::deserializeReporting},
    {"/vrek", nullptr},
};

// The position of the section's suffix when the last occurrence of it in the name ends
// the name or is followed by "/"; npos otherwise.
unsigned int sectionAt(const MBasicString& name, const char* suffix) {
  const MBasicString text(suffix);
  // The length arithmetic below needs find_last_of to look for the whole text, not for one of its
  // characters as the method of that name in std::string does.
  const unsigned int at = name.find_last_of(text);
  if (at == MBasicString::npos) return at;
  const unsigned int end = at + text.length();
  // In "/app/plugins/x" the suffix starts at 4 and ends at 12, where a "/" follows, so the result
  // is 4. In "/app/pluginsOld" an "O" stands at 12 and the result is npos. The length is compared
  // first so that name[end] is not read past the end.
  return end == name.length() || name[end] == '/' ? at : MBasicString::npos;
}

[[noreturn]] void raiseNotOffered(const MBasicString& kind) {
  M_THROW_FROM(kModule, M_ERR_USAGE_UNSUPPORTED_TRANSPORT_PROTOCOL, kind);
}

using MConfigurationUtilitiesWire::isPlainBusKeyword;

}  // namespace

MBasicString MConfigurationUtilities::componentPath(const MBasicString& path, const MProperties& tree) {
  const unsigned int own = tree.getPath().length();
  // Cuts the tree's own path off by length: with the tree at "/t/dep", the path "/t/dep/pub/a"
  // becomes "/pub/a". The beginning is not compared, so callers must pass a path that lies under
  // the tree. One that is no longer than the tree's path gives an empty string.
  return path.length() > own ? path.substr(own) : MBasicString();
}

void MConfigurationUtilities::readSection(const MProperties& tree, const MBasicString& rootPath,
                                          unsigned int category) {
  // Can be null if the application had no body when this object was made, because the readers are
  // then not created.
  MConfigDeserializer* reader = m_pApp->getConfigDeserializer();
  if (reader == nullptr) M_THROW_FROM(kModule, M_ERR_USAGE_NULL_PARAMETER, "MConfigDeserializer");
  const MPropertySource source(tree, MBasicString(), rootPath, category);
  try {
    // The category decides which sub-reader gets the section. If none is registered for it,
    // deserialize returns null and this method ends without an error, so a section can go unread
    // silently.
    reader->deserialize(source);
  } catch (const RepoException& e) {
    M_THROW_FROM(kModule, M_ERR_CONFIG_REPOSITORY_GENERAL, e.toString());
  }
}

void MConfigurationUtilities::loadConfigObjects(const MBasicString& name, const MProperties& tree) {
  // The tree's path is put in front of the name, so a tree that is itself rooted in the public
  // part is refused whatever the name says. The test asks for a match at position 0, meaning the
  // full path begins with that text.
  if ((tree.getPath() + name).find(MBasicString("/kovra/public")) == 0) {
    M_THROW_FROM(kModule, M_ERR_CONFIG_REPOSITORY_PATH, name + " is not private");
  }
  // loadComponents does not repeat the test above, so code that calls it directly loads from
  // public paths too.
  loadComponents(name, tree);
}

void MConfigurationUtilities::loadConfigObjects(const MBasicString& name) {
  // Raises an error if neither this object nor the application has a properties tree.
  loadConfigObjects(name, *getDefaultProperties());
}

void MConfigurationUtilities::loadComponents(const MBasicString& name, const MProperties& tree) {
  std::unique_ptr<MPropertiesEnumerator> entries;
  try {
    // The folder is opened before the name is checked for a section, so a name the tree cannot
    // open raises an error in either case.
    entries.reset(tree.newEnumerator(name));
  } catch (const RepoException& e) {
    M_THROW_FROM(kModule, M_ERR_CONFIG_REPOSITORY_GENERAL, e.toString());
  }
  if (entries == nullptr) M_THROW_FROM(kModule, M_ERR_CONFIG_REPOSITORY_GENERAL, "invalid Path");

  for (const Section& section : kSections) {
    const unsigned int at = sectionAt(name, section.suffix);
    if (at == MBasicString::npos) continue;
    if (section.read == nullptr) {
      // Only the part before the suffix is passed on, because the section readers add the suffix
      // again: "/app/plugins/x" gives "/app", and deserializePlugins then reads "/app/plugins".
      loadVrekSection(tree, name.substr(0, at));
    } else {
      (this->*section.read)(tree, name.substr(0, at));
    }
    // A name that leads to a section is finished here; its folder is not walked for components as
    // well.
    return;
  }
  // The walk starts at the folder's own path, so a named folder that is itself a
  // component is read where it is.
  iterateComponents(entries.get(), tree, entries->getPath());
}

void MConfigurationUtilities::loadComponents(const MBasicString& name) { loadComponents(name, *getDefaultProperties()); }

// Goes through one folder entry by entry and calls itself for each subfolder. The path always
// includes the tree's own path, which is cut off before a loader is called. When a component ends
// the walk, only the folder it was found in is left, and the caller goes on with the next one
// beside it.
void MConfigurationUtilities::iterateComponents(MPropertiesEnumerator* enumerator, const MProperties& tree,
                                                MBasicString path) {
  if (enumerator == nullptr) M_THROW_FROM(kModule, M_ERR_USAGE_NULL_PARAMETER, "MPropertiesEnumerator");
  for (;;) {
    // Declared inside the loop so that each call to next starts from cleared results and no value
    // or folder is carried over from the entry before.
    unsigned char isFolder = 0;
    MBasicString entry;
    MData* raw = nullptr;
    MPropertiesEnumerator* folder = nullptr;
    bool more = false;
    try {
      more = enumerator->next(isFolder, entry, raw, &folder);
    } catch (const RepoException& e) {
      M_THROW_FROM(kModule, M_ERR_CONFIG_REPOSITORY_GENERAL, e.toString());
    }
    // Takes the value over before anything else is decided, so that it is freed on every way out
    // of this round, including the early ones and a throwing loader.
    const std::unique_ptr<MData> value(raw);
    if (!more) return;
    if (isFolder != 0 && folder != nullptr) {
      iterateComponents(folder, tree, enumerator->getPath() + "/" + entry);
      continue;
    }
    // Everything except the objectType entry is skipped, since the loaders read the other keys
    // themselves by path.
    if (entry != "objectType" || value == nullptr) continue;

    const MBasicString type = value->getAsString();
    const ObjectType* kind = findObjectType(type);
    // An unknown type is not an error: the walk goes on, and components in later subfolders are
    // still found.
    if (kind == nullptr) continue;
    const MBasicString component = componentPath(path, tree);
    if (kind->endpoint != nullptr) {
      (this->*kind->endpoint)(kind->protocol, component, tree);
    } else if (kind->loader != nullptr) {
      (this->*kind->loader)(component, tree);
    } else {
      raiseNotOffered(type);
    }
    // Without this return, an endpoint's session folder listed after this entry could be visited
    // too, and the objectType that createCorrespondingSession reads there would be taken for
    // another component. Subfolders listed before this entry have already been walked.
    if (!kind->walkOn) return;
  }
}

void MConfigurationUtilities::loadPublisher(MCommProtocol protocol, const MBasicString& path,
                                            const MProperties& tree) {
  MBasicString name, sessionName, subject, replySubject, wireFormat;
  unsigned int messageTimeout = 0;
  readPublisher(path, name, sessionName, subject, replySubject, wireFormat, messageTimeout, tree);
  // The publisher is given only the session's name, so the session has to exist first. One that
  // the application already knows is used as it is.
  if (m_pApp->getComponentByName(sessionName) == nullptr) createCorrespondingSession(tree, path);
  MPublisher* publisher = createPublisher(name, sessionName, protocol, subject, 0);
  // Configured as the component reader would build it.
  if (!replySubject.empty()) publisher->setReplySubject(replySubject);
  // The configured time-out is applied only for protocols with a setter for it, and 0 means that
  // none was configured. For a plain M_QV publisher the value is read but has no effect.
  if (protocol == M_QVCM && messageTimeout != 0) publisher->setCmMsgTimeout(messageTimeout);
#ifdef ZEPHRIN_RELEASE_50
  if (protocol == M_QVTX && messageTimeout != 0) publisher->setTxTimeLimit(messageTimeout);
#endif
  if (isPlainBusKeyword(wireFormat)) publisher->validateMessage(0);
}

void MConfigurationUtilities::loadSubscriber(MCommProtocol protocol, const MBasicString& path,
                                             const MProperties& tree) {
  MBasicString name, subject, sessionName, wireFormat;
  unsigned int listenTimeout = 0;
  readSubscriber(path, name, subject, sessionName, wireFormat, listenTimeout, tree);
  if (m_pApp->getComponentByName(sessionName) == nullptr) createCorrespondingSession(tree, path);
  // The subscriber is created active, with the listen time-out handed to the constructor, so no
  // later step is needed to start it.
  MSubscriber* subscriber = createSubscriber(name, sessionName, protocol, subject, listenTimeout, 1);
  if (isPlainBusKeyword(wireFormat)) subscriber->validateMessage(0);
}

void MConfigurationUtilities::loadClient(MCommProtocol protocol, const MBasicString& path, const MProperties& tree) {
  MBasicString name, sessionName, subject;
  unsigned int invocationTimeout = 0;
  // The time-out comes from the configuration and goes straight to the constructor; clients have
  // no separate step for it after they are built.
  readRPCClient(path, name, sessionName, subject, invocationTimeout, tree);
  if (m_pApp->getComponentByName(sessionName) == nullptr) createCorrespondingSession(tree, path);
  createRpcClient(name, sessionName, protocol, subject, invocationTimeout, 0);
}

void MConfigurationUtilities::loadServer(MCommProtocol protocol, const MBasicString& path, const MProperties& tree) {
  MBasicString name, sessionName, subject;
  readRPCServer(path, name, sessionName, subject, tree);
  if (m_pApp->getComponentByName(sessionName) == nullptr) createCorrespondingSession(tree, path);
  // A server's folder holds no time-out to read, so unlike loadClient there is none to pass on.
  createRpcServer(name, sessionName, protocol, subject, 1);
}

void MConfigurationUtilities::loadQVSession(const MBasicString& path, const MProperties& tree) {
  MBasicString name, service, network, daemon;
  readQVSession(path, name, service, network, daemon, tree);
  // The SSL settings have to be read before the session is created and released after it.
  // Otherwise the session would be built without them, or the next session loaded could find the
  // login data of this one.
  readQvSSL(this, tree, path);
  createQvSession(name, service, network, daemon);
  releaseQvSslSpec();
}

void MConfigurationUtilities::loadQVCMSession(const MBasicString& path, const MProperties& tree) {
  MBasicString name, service, network, daemon, cmName, ledgerFile, relayAgent;
  unsigned char requireOld = 0;
  unsigned int timeLimit = 0;
  readQVCMSession(path, name, service, network, daemon, cmName, ledgerFile, relayAgent, requireOld, timeLimit, tree);
  readQvSSL(this, tree, path);
  // The limit is read as unsigned, but the create method takes an int, so values have to stay
  // within the range of int.
  createQvCmSession(name, service, network, daemon, cmName, ledgerFile, requireOld, static_cast<int>(timeLimit),
                    relayAgent);
  releaseQvSslSpec();
}

void MConfigurationUtilities::loadQVCMQSession(const MBasicString& path, const MProperties& tree) {
  MBasicString name, service, network, daemon, queueName;
  unsigned int schedulerWeight = 0, schedulerHeartbeat = 0, schedulerActivation = 0;
  unsigned int listenerWeight = 0, listenerTasks = 0, completeTime = 0;
  readQVCMQSession(path, name, service, network, daemon, queueName, schedulerWeight, schedulerHeartbeat,
                   schedulerActivation, listenerWeight, listenerTasks, completeTime, tree);
  readQvSSL(this, tree, path);
  // The reader delivers the scheduler's values first, but the create method wants the listener's
  // first. The scheduler's weight is narrowed to unsigned short, so it has to fit: with 16 bits,
  // 65537 would arrive as 1.
  createQvCmqSession(name, service, network, daemon, queueName, listenerWeight, listenerTasks,
                     static_cast<unsigned short>(schedulerWeight), schedulerHeartbeat, schedulerActivation);
  releaseQvSslSpec();
}

bool MConfigurationUtilities::loadBusSessionOfType(const MBasicString& type, const MBasicString& folder,
                                                   const MProperties& tree) {
  if (type == "session.QV") {
    loadQVSession(folder, tree);
  } else if (type == "session.QVCM") {
    loadQVCMSession(folder, tree);
  } else if (type == "session.QVCMQ") {
    loadQVCMQSession(folder, tree);
  } else {
    // Says that the type is none of the bus sessions handled here and that nothing was loaded,
    // which lets the caller try other kinds.
    return false;
  }
  return true;
}

void MConfigurationUtilities::createCorrespondingSession(const MProperties& tree, MBasicString path) {
  const MBasicString session = getRequiredString((path + "/session/name").c_str(), tree);
  const MBasicString type = getRequiredString((path + "/session/objectType").c_str(), tree);
  // The session's name is a full path, while the loaders want one relative to the tree. With the
  // tree at "/t/dep", "/t/dep/sessions/bus" becomes "/sessions/bus".
  const MBasicString folder = componentPath(session, tree);
  // A type that neither this call nor the branches below know leaves the method without a session
  // and without an error.
  if (loadBusSessionOfType(type, folder, tree)) return;
  if (type == "session.JMS") {
    loadJmsSession(folder, tree);
#ifdef ZEPHRIN_RELEASE_50
  } else if (type == "session.QVTX") {
    loadQVTXSession(folder, tree);
#endif
  }
}

void MConfigurationUtilities::deserializeAll(const MProperties& /*tree*/) {}

void MConfigurationUtilities::deserializeDeployment(const MProperties& tree) {
  // Sessions come first because the producers, consumers, clients and servers read after them
  // refer to their sessions by name. Timers, plugins and the other sections with a prefix are not
  // covered and need calls of their own.
  deserializeSession(tree);
  deserializeProducers(tree);
  deserializeConsumers(tree);
  deserializeClients(tree);
  deserializeServers(tree);
}

void MConfigurationUtilities::deserializeSession(const MProperties& tree) {
  // The deployment sections have fixed places, so the tree passed in must be rooted directly above
  // "/deployment".
  readSection(tree, "/deployment/sessions/messaging", kSessions);
}

void MConfigurationUtilities::deserializeProducers(const MProperties& tree) {
  readSection(tree, "/deployment/producers", kProducers);
}

void MConfigurationUtilities::deserializeConsumers(const MProperties& tree) {
  readSection(tree, "/deployment/consumers", kConsumers);
}

void MConfigurationUtilities::deserializeServers(const MProperties& tree) {
  readSection(tree, "/deployment/servers", kServers);
}

void MConfigurationUtilities::deserializeClients(const MProperties& tree) {
  readSection(tree, "/deployment/clients", kClients);
}

void MConfigurationUtilities::deserializePlugins(const MProperties& tree, const MBasicString& prefix) {
  // The prefix is the folder that holds the section, without a slash at its end; an empty prefix
  // reads "/plugins" at the root of the tree.
  readSection(tree, prefix + "/plugins", kPlugins);
}

void MConfigurationUtilities::deserializeTimers(const MProperties& tree, const MBasicString& prefix) {
  // No row of kSections leads here, so loadComponents does not read a timers section by its name;
  // it takes a direct call.
  readSection(tree, prefix + "/timers", kTimers);
}

void MConfigurationUtilities::deserializeTxControls(const MProperties& tree, const MBasicString& prefix) {
  readSection(tree, prefix + "/txControls", kTxControlPool);
}

void MConfigurationUtilities::deserializeReporting(const MProperties& tree, const MBasicString& prefix) {
  readSection(tree, prefix + "/reporting", kReporting);
}

void MConfigurationUtilities::deserializeMetaData(const MProperties& tree, const MBasicString& prefix) {
  // loadComponents comes here for names with a "/metadata" section, whereas loadMetadata picks a
  // narrower category from the name.
  readSection(tree, prefix + "/metadata", kMetadata);
}

void MConfigurationUtilities::loadMetadata(const MBasicString& name, const MProperties& tree) {
  const struct {
    const char* marker;
    unsigned int category;
  } kinds[] = {{"/class/", kClass}, {"/union/", kUnion}, {"/association/", kAssociation}, {"/sequence/", kSequence}};
  // Starting from npos lets the first marker found win the comparison, while a marker that is
  // absent, also npos, does not.
  unsigned int earliest = MBasicString::npos;
  unsigned int category = 0;
  for (const auto& kind : kinds) {
    const unsigned int at = name.find(MBasicString(kind.marker));
    // The marker nearest the start decides, not the order of the table. In "/union/a/class/b",
    // "/class/" is found at 8 and taken first, then "/union/" at 0 replaces it, so the category is
    // kUnion.
    if (at < earliest) {
      earliest = at;
      category = kind.category;
    }
  }
  // A name without one of the four markers loads nothing and raises no error.
  if (earliest == MBasicString::npos) return;
  // The name serves only to choose the category; the reader gets the tree with an empty root path.
  readSection(tree, MBasicString(), category);
}

void MConfigurationUtilities::loadMetadata(const MBasicString& name) { loadMetadata(name, *getDefaultProperties()); }

void MConfigurationUtilities::loadTransformationPlugin(const MBasicString& name, const MProperties& tree) {
  // Here the name itself is the root path of the section, with nothing added to it.
  readSection(tree, name, kTransformationPlugin);
}

void MConfigurationUtilities::loadTransformationPlugin(const MBasicString& name) {
  loadTransformationPlugin(name, *getDefaultProperties());
}
