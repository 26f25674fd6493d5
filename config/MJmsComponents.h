// What the configuration readers and the configuration utilities share for JMS: the
// reading of a JMS session's connection and SSL settings, whichever way a reader
// addresses its keys, and the one construction path of JMS sessions, endpoints and
// trace sinks.
#ifndef CONFIG_MJMSCOMPONENTS_H
#define CONFIG_MJMSCOMPONENTS_H

#include "KovUtil/MBasicString.h"

class MApp;
class MComponentRegistry;
class MData;
class MJmsConnectionSpec;
class MJmsEndpointSpec;
class MJmsSession;
class MJmsSink;
class MProperties;
class MPublisher;
class MRpcClient;
class MRpcServer;
class MSubscriber;

// The keys of one JMS session element. A key is given relative to the element, without a
// leading "/" ("providerUrl", "ssl/identity/objectType").
class MJmsSessionKeys {
 public:
  virtual ~MJmsSessionKeys() {}
  // A missing or empty value raises the reader's required-value error, "YXSDKC-0040".
  virtual MBasicString requiredString(const char* key) const = 0;
  virtual MBasicString optionalString(const char* key, const char* defaultValue) const = 0;
  virtual int requiredInteger(const char* key) const = 0;
  virtual int optionalInteger(const char* key, int defaultValue) const = 0;
  virtual bool optionalBoolean(const char* key, bool defaultValue) const = 0;
  // The value object at the key, the caller's; null when there is none.
  virtual MData* value(const char* key) const = 0;
  // The tree the keys are read from: a repository tree resolves certificate folders.
  virtual const MProperties& properties() const = 0;
};

// Fills `spec` from the element: the connection ("providerUrl" defaults to
// "tcp://localhost:7222"; "connPassword" decrypted when in the encrypted form), then the
// SSL parameters in the older "sslParameters/..." form when "sslParameters/identity" is
// set, else in the "ssl/..." form when "ssl/identity/objectType" is set, else none.
// Returns the session name: the last path component of "name".
MBasicString readJmsConnection(const MJmsSessionKeys& keys, MJmsConnectionSpec& spec);

// The cipher lists that "ssl/strongCipherSuitesOnly" chooses between. "all" leaves the
// choice to the TLS library's own default.
extern const char* const M_JMS_STRONG_CIPHER_SUITES;
extern const char* const M_JMS_WEAK_CIPHER_SUITES;  // "all"

// The one way JMS components are built from configuration. Each registers itself with
// the application under its name; constructor errors pass unchanged.
MJmsSession* newJmsSession(MApp* app, const MBasicString& name, const MJmsConnectionSpec& spec);
// The reply subject is set only when it is not empty.
MPublisher* newJmsPublisher(MComponentRegistry* registry, const MBasicString& name, const MBasicString& replySubject,
                            const MJmsEndpointSpec& spec);
MSubscriber* newJmsSubscriber(MComponentRegistry* registry, const MBasicString& name, const MJmsEndpointSpec& spec,
                              unsigned char autoConfirm, unsigned char activate);
MRpcClient* newJmsRpcClient(MComponentRegistry* registry, const MBasicString& name, const MJmsEndpointSpec& spec);
MRpcServer* newJmsRpcServer(MComponentRegistry* registry, const MBasicString& name, const MJmsEndpointSpec& spec,
                            unsigned char flag);
MJmsSink* newJmsSink(MApp* app, const MBasicString& sinkName, const MBasicString& sessionName,
                     const MBasicString& destinationName);

#endif
