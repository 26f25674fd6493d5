// The configuration utilities' JMS side: JMS sessions and endpoints built from
// arguments, read from a component's folder, built to talk to a configured endpoint, and
// loaded. Sessions are read and every JMS component is built through the same calls as
// the component reader's.
#include "config/MConfigurationUtilities.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "app/MApp.h"
#include "config/MJmsComponents.h"
#include "config/MProperties.h"
#include "jms/MJmsConnectionSpec.h"
#include "jms/MJmsSession.h"
#include "repo/RepoException.h"
#include "transport/MJmsEndpointSpec.h"
#include "transport/MPublisher.h"
#include "transport/MRpcClient.h"
#include "transport/MRpcServer.h"
#include "transport/MSubscriber.h"

namespace {

const char kModule[] = "MConfigurationUtilities";
// Added to the name of a component built to talk to a configured one, so the two can be told
// apart: the counterpart of "orders" is "orders_sdk".
const char kSuffix[] = "_sdk";
// As long as a bus client built to call a configured server waits.
const int kInvocationTimeoutMs = 60000;

// The keys of the session folder P, each read at P + "/" + key.
class FolderKeys : public MJmsSessionKeys {
 public:
  // The folder's path is copied, but the utilities and the tree are held by reference and have to
  // outlive this object. The callers below build it as a temporary for a single readJmsConnection
  // call.
  FolderKeys(const MConfigurationUtilities& utilities, const MBasicString& folder, const MProperties& tree)
      : m_utilities(utilities), m_folder(folder), m_tree(tree) {}
  MBasicString requiredString(const char* key) const override {
    return m_utilities.getRequiredString(at(key).c_str(), m_tree);
  }
  MBasicString optionalString(const char* key, const char* defaultValue) const override {
    return m_utilities.getOptionalString(at(key).c_str(), m_tree, defaultValue);
  }
  int requiredInteger(const char* key) const override { return m_utilities.getRequiredInteger(at(key).c_str(), m_tree); }
  int optionalInteger(const char* key, int defaultValue) const override {
    return m_utilities.getOptionalInteger(at(key).c_str(), m_tree, defaultValue);
  }
  bool optionalBoolean(const char* key, bool defaultValue) const override {
    return m_utilities.getOptionalBoolean(at(key).c_str(), m_tree, defaultValue ? 1 : 0);
  }
  MData* value(const char* key) const override {
    // Repository errors are turned into the configuration error used elsewhere in these utilities,
    // with their text kept, so a caller of readJmsConnection does not have to catch RepoException
    // for this read.
    try {
      return m_tree.getValue(at(key));
    } catch (const RepoException& e) {
      M_THROW_FROM(kModule, M_ERR_CONFIG_REPOSITORY_GENERAL, e.toString());
    }
  }
  const MProperties& properties() const override { return m_tree; }

 private:
  // With the folder "/sessions/a", the key "name" is read at "/sessions/a/name". The folder must
  // not end in a slash, since one is added here.
  MBasicString at(const char* key) const { return m_folder + "/" + key; }

  const MConfigurationUtilities& m_utilities;
  const MBasicString m_folder;
  const MProperties& m_tree;
};

// The keys every JMS endpoint description holds; returns the component name.
MBasicString readEndpoint(const MConfigurationUtilities& utilities, const MBasicString& path, MJmsEndpointSpec& spec,
                          const MProperties& tree) {
  const MBasicString name = MStrUtil::getShortName(utilities.getRequiredString((path + "/name").c_str(), tree));
  // The session is kept under its short name, the form the loaders pass to getComponentByName.
  // createCorrespondingSession reads the same key unshortened, because it needs the path of the
  // session's folder.
  spec.setSessionName(MStrUtil::getShortName(utilities.getRequiredString((path + "/session/name").c_str(), tree)));
  // The destination is kept exactly as configured, without the shortening that the two names get.
  spec.setDestinationName(utilities.getRequiredString((path + "/destination").c_str(), tree));
  spec.setDeliveryMode(utilities.getRequiredInteger((path + "/deliveryMode").c_str(), tree));
  return name;
}

void readTimeout(const MConfigurationUtilities& utilities, const MBasicString& key, MJmsEndpointSpec& spec,
                 const MProperties& tree, int defaultMs) {
  // The value is read as a signed integer and stored unsigned, so a negative entry would turn into
  // a very long time-out. A missing key gives the caller's default.
  spec.setTimeout(static_cast<unsigned long>(utilities.getOptionalInteger(key.c_str(), tree, defaultMs)));
}

}  // namespace

MJmsSession* MConfigurationUtilities::createJmsSession(const MBasicString& name, const MJmsConnectionSpec& spec) {
  // Sessions are built from the application itself, whereas the endpoints below are built from its
  // component registry.
  return newJmsSession(m_pApp, name, spec);
}

MPublisher* MConfigurationUtilities::createJmsPublisher(const MBasicString& name, const MBasicString& replySubject,
                                                        const MJmsEndpointSpec& spec) {
  return newJmsPublisher(m_pApp->getComponentRegistry(), name, replySubject, spec);
}

MSubscriber* MConfigurationUtilities::createJmsSubscriber(const MBasicString& name, const MJmsEndpointSpec& spec,
                                                          unsigned char autoConfirm, unsigned char activate) {
  return newJmsSubscriber(m_pApp->getComponentRegistry(), name, spec, autoConfirm, activate);
}

MRpcClient* MConfigurationUtilities::createJmsRpcClient(const MBasicString& name, const MJmsEndpointSpec& spec) {
  return newJmsRpcClient(m_pApp->getComponentRegistry(), name, spec);
}

MRpcServer* MConfigurationUtilities::createJmsRpcServer(const MBasicString& name, const MJmsEndpointSpec& spec,
                                                        unsigned char flag) {
  return newJmsRpcServer(m_pApp->getComponentRegistry(), name, spec, flag);
}

void MConfigurationUtilities::readJmsSession(const MBasicString& path, MBasicString& name, MJmsConnectionSpec& spec,
                                             const MProperties& tree) {
  // Reading a session also builds it, unlike the endpoint readers below, which only fill in their
  // results. A caller that creates the session again after this call would make a second one.
  name = readJmsConnection(FolderKeys(*this, path, tree), spec);
  createJmsSession(name, spec);
}

void MConfigurationUtilities::createMatchingJmsSession(const MBasicString& folder, const MBasicString& name,
                                                       const MProperties& tree) {
  MJmsConnectionSpec spec;
  // The configured name that readJmsConnection returns is dropped on purpose: the new session has
  // the same connection settings but goes by the name the caller chose.
  readJmsConnection(FolderKeys(*this, folder, tree), spec);
  createJmsSession(name, spec);
}

void MConfigurationUtilities::readJmsPublisher(const MBasicString& path, MBasicString& name,
                                               MBasicString& replyDestination, MJmsEndpointSpec& spec,
                                               const MProperties& tree) {
  name = readEndpoint(*this, path, spec, tree);
  // Without a messageTimeout key the time-out is 0, and without a replyDestination key the reply
  // destination is empty; neither is an error.
  readTimeout(*this, path + "/messageTimeout", spec, tree, 0);
  replyDestination = getOptionalString((path + "/replyDestination").c_str(), tree, "");
}

void MConfigurationUtilities::readJmsSubscriber(const MBasicString& path, MBasicString& name, MJmsEndpointSpec& spec,
                                                const MProperties& tree) {
  name = readEndpoint(*this, path, spec, tree);
  readTimeout(*this, path + "/listenTimeout", spec, tree, 0);
}

void MConfigurationUtilities::readJmsRpcServer(const MBasicString& path, MBasicString& name, MJmsEndpointSpec& spec,
                                               const MProperties& tree) {
  // No time-out is read for a server, so the description keeps the value it came with. A caller
  // that needs one has to set it afterwards, as createMatchingJmsRpcClient does.
  name = readEndpoint(*this, path, spec, tree);
}

void MConfigurationUtilities::readJmsRpcClient(const MBasicString& path, MBasicString& name, MJmsEndpointSpec& spec,
                                               const MProperties& tree) {
  name = readEndpoint(*this, path, spec, tree);
  // The one reader with a default other than zero: a client without an invocationTimeout key waits
  // 60000 ms.
  readTimeout(*this, path + "/invocationTimeout", spec, tree, kInvocationTimeoutMs);
}

MPublisher* MConfigurationUtilities::createMatchingJmsPublisher(const MBasicString& path,
                                                                const MBasicString& sessionName,
                                                                const MProperties& tree) {
  MBasicString name;
  MJmsEndpointSpec spec;
  // The path is that of a configured subscriber, whose description gives the new publisher its
  // destination and delivery mode.
  readJmsSubscriber(path, name, spec, tree);
  // Must follow the read, which has just stored the configured session's name; set earlier, the
  // caller's choice would be overwritten.
  spec.setSessionName(sessionName);
  // A subscriber's folder gives no reply destination, so the publisher is built with an empty one.
  return createJmsPublisher(name + kSuffix, MBasicString(), spec);
}

MSubscriber* MConfigurationUtilities::createMatchingJmsSubscriber(const MBasicString& path,
                                                                  const MBasicString& sessionName,
                                                                  const MProperties& tree) {
  MBasicString name, replyDestination;
  MJmsEndpointSpec spec;
  // Here the configured component is a publisher. Its reply destination has to be received because
  // the reader returns it, but the new subscriber has no use for it.
  readJmsPublisher(path, name, replyDestination, spec, tree);
  spec.setSessionName(sessionName);
  // The subscriber is built confirming automatically and already active, the same two settings
  // loadJmsSubscriber uses.
  return createJmsSubscriber(name + kSuffix, spec, 1, 1);
}

MRpcServer* MConfigurationUtilities::createMatchingJmsRpcServer(const MBasicString& path,
                                                                const MBasicString& sessionName,
                                                                const MProperties& tree) {
  MBasicString name;
  MJmsEndpointSpec spec;
  // The server takes over the description of the client it is to answer, including that client's
  // time-out, which is 60000 ms if none is configured.
  readJmsRpcClient(path, name, spec, tree);
  spec.setSessionName(sessionName);
  return createJmsRpcServer(name + kSuffix, spec, 1);
}

MRpcClient* MConfigurationUtilities::createMatchingJmsRpcClient(const MBasicString& path,
                                                                const MBasicString& sessionName,
                                                                const MProperties& tree) {
  MBasicString name;
  MJmsEndpointSpec spec;
  // Reads the description of the configured server that this client will call; the session name
  // and the time-out are then filled in by the next two steps.
  readJmsRpcServer(path, name, spec, tree);
  spec.setSessionName(sessionName);
  // A server's description holds no time-out: the client waits as a configured one does.
  spec.setTimeout(static_cast<unsigned long>(kInvocationTimeoutMs));
  return createJmsRpcClient(name + kSuffix, spec);
}

void MConfigurationUtilities::loadJmsPublisher(const MBasicString& path, const MProperties& tree) {
  MBasicString name, replyDestination;
  MJmsEndpointSpec spec;
  readJmsPublisher(path, name, replyDestination, spec, tree);
  // The session is built only if the application has no component of that name yet, so endpoints
  // that share a session do not each build one. This has to come before the publisher, which finds
  // its session by the name in the description.
  if (m_pApp->getComponentByName(spec.getSessionName()) == nullptr) createCorrespondingSession(tree, path);
  createJmsPublisher(name, replyDestination, spec);
}

void MConfigurationUtilities::loadJmsSubscriber(const MBasicString& path, const MProperties& tree) {
  MBasicString name;
  MJmsEndpointSpec spec;
  readJmsSubscriber(path, name, spec, tree);
  // As for publishers, a session that is already there is used as it is, even if its folder in
  // this tree holds other settings.
  if (m_pApp->getComponentByName(spec.getSessionName()) == nullptr) createCorrespondingSession(tree, path);
  createJmsSubscriber(name, spec, 1, 1);
}

void MConfigurationUtilities::loadJmsClient(const MBasicString& path, const MProperties& tree) {
  MBasicString name;
  MJmsEndpointSpec spec;
  readJmsRpcClient(path, name, spec, tree);
  // The folder passed on is the client's own, not the session's: createCorrespondingSession finds
  // the session through the keys under it.
  if (m_pApp->getComponentByName(spec.getSessionName()) == nullptr) createCorrespondingSession(tree, path);
  createJmsRpcClient(name, spec);
}

void MConfigurationUtilities::loadJmsServer(const MBasicString& path, const MProperties& tree) {
  MBasicString name;
  MJmsEndpointSpec spec;
  readJmsRpcServer(path, name, spec, tree);
  if (m_pApp->getComponentByName(spec.getSessionName()) == nullptr) createCorrespondingSession(tree, path);
  // The flag has the same value as in createMatchingJmsRpcServer, so configured and matching
  // servers are built alike.
  createJmsRpcServer(name, spec, 1);
}

void MConfigurationUtilities::loadJmsSession(const MBasicString& path, const MProperties& tree) {
  MBasicString name;
  MJmsConnectionSpec spec;
  // This one call does all the work, since readJmsSession builds the session as well. The name and
  // the description are needed only to receive its results.
  readJmsSession(path, name, spec, tree);
}
