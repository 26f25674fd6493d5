// The component reader's bus endpoints: subscribers, publishers, RPC servers and
// clients, with their accepted classes, transformation plug-ins and wire formats; and
// the substitution of variables in component names.
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "app/MApp.h"
#include "app/MAppImpl.h"
#include "app/MComponentRegistry.h"
#include "app/SubstitutionPair.h"
#include "config/MComponentDeserializer.h"
#include "transport/MPublisher.h"
#include "transport/MQvEndpointSpec.h"
#include "transport/MRpcClient.h"
#include "transport/MRpcServer.h"
#include "transport/MSubscriber.h"

#include <memory>

namespace {

// Builds the bus endpoints from the element at the current context. Each reader collects name,
// session, subject and protocol, creates the object and passes it to finishEndpoint, which adds
// accepted classes and transformation plug-ins and then traces it. Subscribers and publishers
// receive their settings bundled in an endpoint spec, RPC servers and clients as separate
// arguments. Repeated keys are read through readChain, and names with %%variable%% references are
// expanded by substituteAll.
MQvEndpointSpec busSpec(MCommProtocol protocol, const MBasicString& subject, const MBasicString& sessionName,
                        int timeoutMs, MMessageFormat format) {
  MQvEndpointSpec spec;
  // Bus endpoints carry their protocol in the delivery mode field, where JMS endpoints put the
  // configured mode number.
  spec.setDeliveryMode(static_cast<int>(protocol));
  spec.setDestinationName(subject);
  spec.setSessionName(sessionName);
  spec.setTimeout(static_cast<unsigned long>(timeoutMs));
  spec.setWireFormat(format);
  return spec;
}

}  // namespace

// Calls use for each value of a numbered key and stops at the first one that is missing or empty.
// Without a tail the keys are "class", "class|1", "class|2"; with one they are
// "preRegister|0/listener", "preRegister|1/listener". Numbering must have no gaps: given "class"
// and "class|2" but no "class|1", only the first is used.
template <class Use>
void MComponentDeserializer::readChain(const char* base, const char* tail, Use use) const {
  for (int i = 0;; ++i) {
    MBasicString key(base);
    if (tail != nullptr) {
      key += "|" + MStrUtil::int2string(i, 0) + "/" + tail;
    } else if (i > 0) {
      key += "|" + MStrUtil::int2string(i, 0);
    }
    const MBasicString value = getOptionalString(key.c_str(), "");
    if (value.empty()) return;
    use(value);
  }
}

template <class Endpoint>
void MComponentDeserializer::addClasses(Endpoint* endpoint) {
  readChain("class", nullptr, [endpoint](const MBasicString& name) { endpoint->setClassName(name); });
}

// Used for certified publishers and clients only; hands each listed listener name to the endpoint.
template <class Endpoint>
void MComponentDeserializer::preRegister(Endpoint* endpoint) {
  readChain("preRegister", "listener",
            [endpoint](const MBasicString& listener) { endpoint->preRegisterListener(listener); });
}

// The shared tail of the bus readers. The trace comes last, so it reports only endpoints whose
// classes and plug-ins have been read.
template <class Endpoint>
Endpoint* MComponentDeserializer::finishEndpoint(Endpoint* endpoint, const char* traceFormat,
                                                 const MBasicString& name) {
  readClasses(endpoint);
  endpoint->setTransformPlugin(readTPluginName());
  traceInit(traceFormat, name);
  return endpoint;
}

// Plain overloads around the template, whose body is visible in this source alone. The JMS readers
// call these from their own source.
void MComponentDeserializer::readClasses(MPublisher* endpoint) { addClasses(endpoint); }
void MComponentDeserializer::readClasses(MSubscriber* endpoint) { addClasses(endpoint); }
void MComponentDeserializer::readClasses(MRpcServer* endpoint) { addClasses(endpoint); }
void MComponentDeserializer::readClasses(MRpcClient* endpoint) { addClasses(endpoint); }

// Gives the plug-in names for the endpoint being read. An element that lists its own gets a new
// list; one that lists none shares the registry's list, so callers must not change or free what
// they get.
MList<MBasicString>* MComponentDeserializer::readTPluginName() {
  MComponentRegistry& components = registry();
  // The unique_ptr frees the list if reading or appending throws, or if it stays empty; ownership
  // leaves it only at the hand-over to the registry.
  std::unique_ptr<MList<MBasicString>> names(MHeapNew<MList<MBasicString>>());
  readChain("transformationPlugin", nullptr, [&names](const MBasicString& name) { names->append(name); });
  if (names->size() == 0) return const_cast<MList<MBasicString>*>(components.GetTransformationPluginVector());
  // Endpoints keep the list without owning it: the registry frees it with the application.
  return components.keepTransformationPluginList(names.release());
}

// Case does not matter, and any word other than the two tested, a misspelt one included, selects
// the yxQv format.
MMessageFormat MComponentDeserializer::toMessageFormat(const MBasicString& keyword) const {
  if (MStrUtil::equalsIgnoreCase(keyword.c_str(), "qvMsg")) return M_QV_MESSAGE_FORMAT;
  if (MStrUtil::equalsIgnoreCase(keyword.c_str(), "yxXml")) return M_XMLQV_MESSAGE_FORMAT;
  return M_YXQV_MESSAGE_FORMAT;
}

// Accepts two spellings of the key, and "wireFormat" wins when both are present. "n/a" marks an
// absent key, so a document that writes it literally also falls through to "wireformat".
MBasicString MComponentDeserializer::readWireKeyword() const {
  const MBasicString keyword = getOptionalString("wireFormat", "n/a");
  return keyword == "n/a" ? getOptionalString("wireformat", "yxQvMsg") : keyword;
}

// The session is optional here and an empty name is passed on, whereas the RPC readers require
// one. The keys for the spec are read before the subscriber is built.
MObject* MComponentDeserializer::readSubscriber(MCommProtocol protocol) {
  MComponentRegistry& components = registry();
  const MBasicString name = MStrUtil::getShortName(getRequiredString("name"));
  const unsigned char activate = startupFlag(name) ? 1 : 0;
  const MBasicString sessionName = MStrUtil::getShortName(getOptionalString("session/name", ""));
  const MBasicString subject = getRequiredString("subject");
  const int timeout = getOptionalInteger("listenTimeout", 0);
  const MBasicString keyword = readWireKeyword();

  const MQvEndpointSpec spec = busSpec(protocol, subject, sessionName, timeout, toMessageFormat(keyword));
  MSubscriber* subscriber = MHeapNew<MSubscriber>(&components, name, spec, static_cast<unsigned char>(1), activate);
  return finishEndpoint(subscriber, "initializing Subscriber %s", name);
}

MObject* MComponentDeserializer::readPublisher(MCommProtocol protocol) {
  MComponentRegistry& components = registry();
  const MBasicString name = MStrUtil::getShortName(getRequiredString("name"));
  const MBasicString replySubject = getOptionalString("replySubject", "");
  const MBasicString keyword = readWireKeyword();
  const MBasicString subject = getRequiredString("subject");
  const MBasicString sessionName = MStrUtil::getShortName(getOptionalString("session/name", ""));

  // The spec's timeout is 0 because a publisher's limit goes through its own setter below, and
  // only for protocols that have one.
  const MQvEndpointSpec spec = busSpec(protocol, subject, sessionName, 0, toMessageFormat(keyword));
  MPublisher* publisher = MHeapNew<MPublisher>(&components, name, spec);
  if (protocol == M_QVCM) {
    const int limit = getOptionalInteger("messageTimeout", 0);
    // Zero means no limit was configured, so the setter is not called and the publisher keeps its
    // own default.
    if (limit != 0) publisher->setCmMsgTimeout(static_cast<unsigned int>(limit));
  }
#ifdef ZEPHRIN_RELEASE_50
  if (protocol == M_QVTX) {
    const int limit = getOptionalInteger("messageTimeout", 0);
    // The step through unsigned int stops sign extension where unsigned long is 64 bits wide: -1
    // becomes 4294967295 and not the largest 64-bit value.
    if (limit != 0) publisher->setTxTimeLimit(static_cast<unsigned long>(static_cast<unsigned int>(limit)));
  }
#endif
  if (!replySubject.empty()) publisher->setReplySubject(replySubject);
  if (protocol == M_QVCM) preRegister(publisher);
  return finishEndpoint(publisher, "initializing Publisher %s", name);
}

MObject* MComponentDeserializer::readRpcServer(MCommProtocol protocol) {
  MApp& application = app();
  const MBasicString name = MStrUtil::getShortName(getRequiredString("name"));
  const unsigned char activate = startupFlag(name) ? 1 : 0;
  const MBasicString sessionName = MStrUtil::getShortName(getRequiredString("session/name"));
  const MBasicString subject = getRequiredString("subject");
  MRpcServer* server = MHeapNew<MRpcServer>(&application, name, sessionName, protocol, subject, activate);
  return finishEndpoint(server, "initializing RpcServer %s", name);
}

// Without a configured timeout an invocation gets 60000. Pre-registration applies to the certified
// protocol only, as for publishers.
MObject* MComponentDeserializer::readRpcClient(MCommProtocol protocol) {
  MApp& application = app();
  const MBasicString name = MStrUtil::getShortName(getRequiredString("name"));
  const MBasicString sessionName = MStrUtil::getShortName(getRequiredString("session/name"));
  const MBasicString subject = getRequiredString("subject");
  const int timeout = getOptionalInteger("invocationTimeout", 60000);
  MRpcClient* client = MHeapNew<MRpcClient>(&application, name, sessionName, protocol, subject,
                                            static_cast<unsigned long>(timeout), static_cast<unsigned char>(0));
  if (protocol == M_QVCM) preRegister(client);
  return finishEndpoint(client, "initializing RpcClient %s", name);
}

// Replaces the first %%variable%% reference in the name. The first '%' must open the reference.
// Returns false and leaves result untouched when there is no complete reference or the variable is
// unknown. Example: in "ab%%instanceid%%" open is 2 and close is 14, the variable is 10 long and
// the reference 14, so instance id "7" gives "ab7".
bool MComponentDeserializer::substituteComponentName(MBasicString& name, MBasicString& result) {
  const unsigned int open = name.find('%');
  // The bound is tested before the next character is read, so a '%' at the very end is not
  // followed past the name.
  if (open == MBasicString::npos || open + 1 >= name.length() || name[open + 1] != '%') return false;
  const unsigned int close = name.find('%', open + 2);
  if (close == MBasicString::npos || close + 1 >= name.length() || name[close + 1] != '%') return false;
  const MBasicString variable = name.substr(open + 2, close - open - 2);
  const unsigned int referenceLength = variable.length() + 4;

  MBasicString value;
  // The built-in variable is matched in any case and comes before the client's list. Client
  // variables must match exactly, and the first of several equal names wins.
  if (MStrUtil::equalsIgnoreCase(variable.c_str(), "instanceid")) {
    value = app().getInstanceId();
  } else {
    MAppImpl* body = app().getAppImpl();
    const MList<SubstitutionPair*>* pairs = body != nullptr ? body->getClientVarList() : nullptr;
    if (pairs == nullptr) return false;
    const SubstitutionPair* match = nullptr;
    for (const SubstitutionPair* pair : *pairs) {
      if (pair != nullptr && pair->m_name == variable) {
        match = pair;
        break;
      }
    }
    if (match == nullptr) return false;
    value = match->m_value;
  }
  MBasicString replaced(name);
  replaced.replace(open, referenceLength, value.c_str());
  result = replaced;
  return true;
}

// Rescans from the start after each replacement, so a value may itself contain references. It ends
// at the first reference that cannot be resolved and leaves it in the name.
MBasicString MComponentDeserializer::substituteAll(const MBasicString& name) {
  MBasicString current(name);
  for (int pass = 0;; ++pass) {
    MBasicString next;
    if (!substituteComponentName(current, next)) return current;
    // A variable whose value refers to itself would grow the name without end.
    if (pass == s_iMaxSubstitutions) raiseError("Too many substitutions in the name " + name);
    current = next;
  }
}
