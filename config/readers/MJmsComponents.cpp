/*
 * Turns the configuration of a JMS session into a connection spec and builds the JMS components.
 * readJmsConnection fills the plain settings first, then takes the SSL settings from one of two
 * layouts: the older one when it names an identity, otherwise the current one when it has an
 * identity kind. Both layouts write into the same numbered SSL parameters of the spec. The
 * remaining functions are thin factories that allocate through MHeapNew and hand the new object to
 * the caller.
 */
#include "config/MJmsComponents.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MHeap.h"
#include "config/MComponentDeserializer.h"
#include "config/MGlobalNameData.h"
#include "config/MRepoNode.h"
#include "config/MRepoProperties.h"
#include "jms/MJmsConnectionSpec.h"
#include "jms/MJmsSession.h"
#include "jms/MJmsSink.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoNode.h"
#include "transport/MJmsEndpointSpec.h"
#include "transport/MPublisher.h"
#include "transport/MRpcClient.h"
#include "transport/MRpcServer.h"
#include "transport/MSubscriber.h"

#include <memory>
#include <string>

// TLS 1.2 suites with forward secrecy and authenticated encryption only; TLS 1.3 suites
// are all of that kind and are not limited by this list.
const char* const M_JMS_STRONG_CIPHER_SUITES =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "DHE-RSA-AES256-GCM-SHA384:DHE-RSA-AES128-GCM-SHA256";
// Used only when ssl/strongCipherSuitesOnly is set to false; without that setting readSsl takes
// the strong list.
const char* const M_JMS_WEAK_CIPHER_SUITES = "all";

namespace {

const char kDefaultProviderUrl[] = "tcp://localhost:7222";
const char M_SSL_URL_TYPE[] = "url";
const char TRUSTED_CERT_KEY[] = "trustedcert";

MBasicString flag(bool value) { return value ? "true" : "false"; }

// Stores one SSL setting as text under its number. Both readers must keep to the same numbers: 1
// is the identity, 4 the trusted certificates, 6 the private key, 12 the cipher suites.
void put(MJmsConnectionSpec& spec, int id, const MBasicString& text) { spec.sslParameters.put(id, text, 1); }

// The older form: every value as configured, the key password unchanged.
void readSslParameters(const MJmsSessionKeys& keys, const MBasicString& identity, MJmsConnectionSpec& spec) {
  spec.sslPassword = keys.requiredString("sslParameters/password");
  put(spec, 2, flag(keys.optionalBoolean("sslParameters/trace", false)));
  put(spec, 3, flag(keys.optionalBoolean("sslParameters/debugTrace", false)));
  put(spec, 4, keys.optionalString("sslParameters/trusted", ""));
  put(spec, 5, keys.optionalString("sslParameters/issuer", ""));
  put(spec, 6, keys.optionalString("sslParameters/privateKey", ""));
  put(spec, 7, MStrUtil::int2string(keys.optionalInteger("sslParameters/renegotiateSize", 0), 0));
  put(spec, 8, MStrUtil::int2string(keys.optionalInteger("sslParameters/renegotiateInterval", 15), 0));
  put(spec, 9, flag(keys.optionalBoolean("sslParameters/enableVerifyHostName", false)));
  put(spec, 10, flag(keys.optionalBoolean("sslParameters/enableVerifyHost", false)));
  put(spec, 11, keys.optionalString("sslParameters/expectedHostName", ""));
  put(spec, 12, keys.optionalString("sslParameters/cipherSuites", ""));
  put(spec, 1, identity);
}

// "PEM," and then each "trustedcert" object's data and "," from the folder that the
// element's "ssl/cert" link stands in; empty when there is none.
MBasicString trustedCertificates(const MJmsSessionKeys& keys) {
  const std::unique_ptr<MData> link(keys.value("ssl/cert"));
  const MGlobalNameData* reference = MGlobalNameData::downCast(link.get());
  if (reference == nullptr) return MBasicString();
  const MBasicString target = reference->getAsString();
  // Only the folder part of the link matters: "/certs/site/root" has its last slash at index 11,
  // so the folder looked up is "/certs/site".
  const unsigned int slash = target.find_last_of('/');
  if (slash == MBasicString::npos) return MBasicString();
  // Links come only from repository trees.
  const MRepoProperties* repository = dynamic_cast<const MRepoProperties*>(&keys.properties());
  if (repository == nullptr) return MBasicString();
  const MRepoNode* folder = repository->_getValue(target.substr(0, slash));
  if (folder == nullptr || !folder->isDir()) return MBasicString();
  const std::unique_ptr<KovRepoAssoc> objects(folder->getDir()->getDirContents(TRUSTED_CERT_KEY));
  if (objects == nullptr) return MBasicString();
  // Two objects holding AAA and BBB give "PEM,AAA,BBB,", the last comma included.
  MBasicString text("PEM,");
  bool found = false;
  for (int i = 0; i < objects->getCount(); ++i) {
    const KovRepoAssocPair* pair = objects->getNth(i);
    // An entry of another shape, or without bytes under "data", is skipped instead of raising, so
    // that it does not cost the remaining certificates.
    if (pair == nullptr || pair->getValue().type != KovRepoAssocValue::ASSOC || pair->getValue().assoc == nullptr) {
      continue;
    }
    const KovRepoAssocValue* data = pair->getValue().assoc->get(MBasicString("data"));
    if (data == nullptr || data->type != KovRepoAssocValue::BYTES || data->bytes == nullptr || data->bytes->size <= 0) {
      continue;
    }
    // The stored bytes carry no terminating NUL.
    text += std::string(static_cast<const char*>(data->bytes->data), static_cast<size_t>(data->bytes->size)).c_str();
    text += ",";
    found = true;
  }
  // Without the found flag a folder with no usable object would yield a bare "PEM,", which readSsl
  // would store as number 4.
  return found ? text : MBasicString();
}

// The current form, under an identity kind that is set.
void readSsl(const MJmsSessionKeys& keys, const MBasicString& kind, MJmsConnectionSpec& spec) {
  // The pass phrase is mandatory here and goes through decryptPassword. Numbers 5, 7, 8 and 10 of
  // the older form are not written by this one.
  spec.sslPassword = decryptPassword(keys.requiredString("ssl/identity/passPhrase"));
  put(spec, 2, flag(keys.optionalBoolean("ssl/trace", false)));
  put(spec, 3, flag(keys.optionalBoolean("ssl/debugTrace", false)));
  put(spec, 9, flag(keys.optionalBoolean("ssl/verifyHostName", false)));
  put(spec, 11, keys.optionalString("ssl/expectedHostName", ""));
  put(spec, 12, keys.optionalBoolean("ssl/strongCipherSuitesOnly", true) ? M_JMS_STRONG_CIPHER_SUITES
                                                                       : M_JMS_WEAK_CIPHER_SUITES);
  MBasicString identity;
  // The "url" kind has a single identity file and sets no number 6. Any other kind is read as a
  // mandatory certificate and an optional private key in separate files.
  if (kind == M_SSL_URL_TYPE) {
    identity = uri2File(keys.requiredString("ssl/identity/url"));
  } else {
    put(spec, 6, uri2File(keys.optionalString("ssl/identity/privateKeyUrl", "")));
    identity = uri2File(keys.requiredString("ssl/identity/certUrl"));
  }
  put(spec, 1, identity);
  const MBasicString trusted = trustedCertificates(keys);
  if (!trusted.empty()) put(spec, 4, trusted);
}

}  // namespace

// Fills spec step by step and returns the session's short name. A missing required value raises
// and leaves spec partly filled, so it must not be used after an exception. With neither SSL form
// present, the SSL password and parameters stay as the caller passed them.
MBasicString readJmsConnection(const MJmsSessionKeys& keys, MJmsConnectionSpec& spec) {
  // MTraceDeserializer::readNetworkSink shortens its session name the same way before looking it
  // up; change both together.
  const MBasicString name = MStrUtil::getShortName(keys.requiredString("name"));
  spec.serverUrl = keys.optionalString("providerUrl", kDefaultProviderUrl);
  spec.connUsername = keys.optionalString("connUsername", "");
  spec.connPassword = decryptPassword(keys.optionalString("connPassword", ""));
  spec.connFactoryType = static_cast<MJmsConnFactoryType>(keys.requiredInteger("connFactoryType"));
  spec.jndiLookup = keys.optionalBoolean("jndiLookups", false) ? 1 : 0;
  spec.connFactoryName = keys.optionalString("connFactoryName", "");

  MBasicString identity;
  // requiredString reports absence by raising, so the exception itself is the test for the older
  // form.
  try {
    identity = keys.requiredString("sslParameters/identity");
  } catch (const MException& e) {
    // No older-form identity: the current form, if any, holds the SSL settings.
    if (!e.isCode(M_ERR_METADATA_DESERIALIZATION_ERROR)) throw;
  }
  // An identity that is present but empty counts as absent. When both forms are configured the
  // older one wins and the current one is not read.
  if (!identity.empty()) {
    readSslParameters(keys, identity, spec);
  } else {
    const MBasicString kind = keys.optionalString("ssl/identity/objectType", "");
    if (!kind.empty()) readSsl(keys, kind, spec);
  }
  return name;
}

MJmsSession* newJmsSession(MApp* app, const MBasicString& name, const MJmsConnectionSpec& spec) {
  return MHeapNew<MJmsSession>(app, name, spec);
}

// An empty replySubject means that none was given, and the publisher keeps what its constructor
// set.
MPublisher* newJmsPublisher(MComponentRegistry* registry, const MBasicString& name, const MBasicString& replySubject,
                            const MJmsEndpointSpec& spec) {
  MPublisher* publisher = MHeapNew<MPublisher>(registry, name, spec);
  if (!replySubject.empty()) publisher->setReplySubject(replySubject);
  return publisher;
}

MSubscriber* newJmsSubscriber(MComponentRegistry* registry, const MBasicString& name, const MJmsEndpointSpec& spec,
                              unsigned char autoConfirm, unsigned char activate) {
  return MHeapNew<MSubscriber>(registry, name, spec, autoConfirm, activate);
}

MRpcClient* newJmsRpcClient(MComponentRegistry* registry, const MBasicString& name, const MJmsEndpointSpec& spec) {
  return MHeapNew<MRpcClient>(registry, name, spec, static_cast<unsigned char>(0));
}

MRpcServer* newJmsRpcServer(MComponentRegistry* registry, const MBasicString& name, const MJmsEndpointSpec& spec,
                            unsigned char flag) {
  return MHeapNew<MRpcServer>(registry, name, spec, flag);
}

// MTraceDeserializer::keepIfMapped deletes the result when no role uses it, so this must return an
// object that the caller may delete.
MJmsSink* newJmsSink(MApp* app, const MBasicString& sinkName, const MBasicString& sessionName,
                     const MBasicString& destinationName) {
  return MHeapNew<MJmsSink>(app, sinkName, sessionName, destinationName);
}
