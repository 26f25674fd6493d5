// The component reader's JMS sessions and endpoints. They are built through the same
// calls as the configuration utilities' JMS components.
#include "app/MApp.h"
#include "config/MComponentDeserializer.h"
#include "config/MJmsComponents.h"
#include "jms/MJmsSession.h"
#include "transport/MJmsEndpointSpec.h"
#include "transport/MPublisher.h"
#include "transport/MRpcClient.h"
#include "transport/MRpcServer.h"
#include "transport/MSubscriber.h"

// Builds JMS sessions, publishers, subscribers, RPC servers and RPC clients from the element at
// the current context. For sessions, an adapter exposes the reader's key lookups through the
// interface that readJmsConnection expects, so the connection code need not know about this
// reader. The endpoint readers look up their keys directly, pack them into a JMS endpoint spec,
// call the matching factory and finish with readClasses. Unlike the bus readers they attach no
// transformation plug-ins and write no trace line.
class MComponentDeserializer::JmsKeys : public MJmsSessionKeys {
 public:
  explicit JmsKeys(const MComponentDeserializer& reader) : m_reader(reader) {}
  MBasicString requiredString(const char* key) const override { return m_reader.getRequiredString(key); }
  MBasicString optionalString(const char* key, const char* defaultValue) const override {
    return m_reader.getOptionalString(key, defaultValue);
  }
  int requiredInteger(const char* key) const override { return m_reader.getRequiredInteger(key); }
  int optionalInteger(const char* key, int defaultValue) const override {
    return m_reader.getOptionalInteger(key, defaultValue);
  }
  // The reader's default is a number, so the bool is turned into 1 or 0 on the way in.
  bool optionalBoolean(const char* key, bool defaultValue) const override {
    return m_reader.getOptionalBoolean(key, defaultValue ? 1 : 0);
  }
  // The property store takes full paths, so the key is first joined to the reader's position by
  // valuePath. The caller owns the returned data, as readQvSsl does for the same call.
  MData* value(const char* key) const override { return m_reader.getProperties().getValue(m_reader.valuePath(key)); }
  const MProperties& properties() const override { return m_reader.getProperties(); }

 private:
  // Borrowed: the adapter must not outlive the reader. readJmsSession makes it as a temporary that
  // lasts just for the call.
  const MComponentDeserializer& m_reader;
};

namespace {

// The delivery mode is the number from the configuration, passed through without a range check.
// Callers without a timeout of their own pass 0.
MJmsEndpointSpec jmsSpec(const MBasicString& sessionName, const MBasicString& destination, int deliveryMode,
                         int timeoutMs) {
  MJmsEndpointSpec spec;
  spec.setSessionName(sessionName);
  spec.setDestinationName(destination);
  spec.setDeliveryMode(deliveryMode);
  spec.setTimeout(static_cast<unsigned long>(timeoutMs));
  return spec;
}

}  // namespace

// One call both fills the connection spec and returns the session's name, so it must finish before
// the session is created from the two.
MObject* MComponentDeserializer::readJmsSession() {
  MApp& application = app();
  MJmsConnectionSpec spec;
  const MBasicString name = readJmsConnection(JmsKeys(*this), spec);
  return newJmsSession(&application, name, spec);
}

// Name, session, destination and delivery mode are required; a missing one throws before the
// publisher exists. An absent reply destination is passed on as an empty string and an absent
// timeout as 0.
MObject* MComponentDeserializer::readJmsPublisher() {
  MComponentRegistry& components = registry();
  const MBasicString name = MStrUtil::getShortName(getRequiredString("name"));
  const MBasicString sessionName = MStrUtil::getShortName(getRequiredString("session/name"));
  const MBasicString destination = getRequiredString("destination");
  const int timeout = getOptionalInteger("messageTimeout", 0);
  const int mode = getRequiredInteger("deliveryMode");
  const MBasicString replyDestination = getOptionalString("replyDestination", "");
  MPublisher* publisher =
      newJmsPublisher(&components, name, replyDestination, jmsSpec(sessionName, destination, mode, timeout));
  readClasses(publisher);
  return publisher;
}

MObject* MComponentDeserializer::readJmsSubscriber() {
  MComponentRegistry& components = registry();
  // Variables are replaced before the start-up state is looked up, so the start-up record has to
  // list the subscriber under its expanded name.
  const MBasicString name = substituteAll(MStrUtil::getShortName(getRequiredString("name")));
  const unsigned char activate = startupFlag(name) ? 1 : 0;
  const MBasicString sessionName = MStrUtil::getShortName(getRequiredString("session/name"));
  const MBasicString destination = getRequiredString("destination");
  const int timeout = getOptionalInteger("listenTimeout", 0);
  const int mode = getRequiredInteger("deliveryMode");
  MJmsEndpointSpec spec = jmsSpec(sessionName, destination, mode, timeout);
  // Both settings are optional and reach the factory as empty strings when absent.
  spec.setMessageSelector(getOptionalString("messageSelector", ""));
  spec.setDurableName(getOptionalString("durableName", ""));
  MSubscriber* subscriber = newJmsSubscriber(&components, name, spec, 1, activate);
  // The overload is chosen by the pointer's type and reads the "class" keys of the same element,
  // so the element's context must still be current.
  readClasses(subscriber);
  return subscriber;
}

// A server has no timeout key, so its spec gets 0. Variables in the name are expanded after the
// required keys have been read, and the server is created under the expanded name.
MObject* MComponentDeserializer::readJmsRpcServer() {
  MComponentRegistry& components = registry();
  const MBasicString written = MStrUtil::getShortName(getRequiredString("name"));
  const unsigned char activate = startupFlag(written) ? 1 : 0;
  const MBasicString sessionName = MStrUtil::getShortName(getRequiredString("session/name"));
  const MBasicString destination = getRequiredString("destination");
  const int mode = getRequiredInteger("deliveryMode");
  const MBasicString name = substituteAll(written);
  MRpcServer* server = newJmsRpcServer(&components, name, jmsSpec(sessionName, destination, mode, 0), activate);
  readClasses(server);
  return server;
}

// As with bus clients, the invocation timeout is 60000 when not configured. A message selector can
// be given, but there is no start-up flag to look up.
MObject* MComponentDeserializer::readJmsRpcClient() {
  MComponentRegistry& components = registry();
  const MBasicString name = MStrUtil::getShortName(getRequiredString("name"));
  const MBasicString sessionName = MStrUtil::getShortName(getRequiredString("session/name"));
  const MBasicString destination = getRequiredString("destination");
  const int mode = getRequiredInteger("deliveryMode");
  const int timeout = getOptionalInteger("invocationTimeout", 60000);
  MJmsEndpointSpec spec = jmsSpec(sessionName, destination, mode, timeout);
  spec.setMessageSelector(getOptionalString("messageSelector", ""));
  MRpcClient* client = newJmsRpcClient(&components, name, spec);
  readClasses(client);
  return client;
}
