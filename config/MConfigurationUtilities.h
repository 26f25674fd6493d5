// Adds configuration objects to a running application: sessions, endpoints, timers and
// trace sinks built from plain arguments; the descriptions of single components read
// from a properties tree; the endpoint (with a session of its own) that talks to a
// configured one; and whole folders of a properties tree, single configuration sections
// and class descriptions loaded into the application through its configuration readers.
//
// Paths: a component is a folder of the tree, named by its path P as the tree takes it
// (relative to the tree's own path); its values are read at P followed by a key that
// begins with "/", such as P + "/subject". Components and the sessions endpoints name
// ("/session/name") are taken under the last "/"-separated part of their "/name" value.
// The endpoint built to talk to a configured one, and its session, take the configured
// names followed by "_sdk".
//
// Errors: a required value that is missing or empty raises "YXSDKC-0040" ending in
// "Unable to get the required Data " and the key path; a repository failure while
// reading raises "YXSDKC-0048" with the repository's text.
//
// Every component built here registers itself, through its constructor, with the
// application's component registry under its name and belongs to the registry from
// then on: the caller never deletes what an operation returns, and the utilities
// object owns nothing of it. Only MException leaves an operation; a constructor's error
// passes unchanged and nothing is returned.
//
// The object is used from one thread at a time, like the application whose components
// it builds; it takes no lock of its own.
#ifndef CONFIG_MCONFIGURATIONUTILITIES_H
#define CONFIG_MCONFIGURATIONUTILITIES_H

// Which release line these headers are for; refuses the other line's switch.
#include "KovUtil/zephrin_release.h"

#include "KovUtil/MBasicString.h"
#include "KovUtil/MCommProtocol.h"

#include <cstdio>
#include <memory>

class MApp;
class MComponent;
class MFileSink;
class MJmsConnectionSpec;
class MJmsEndpointSpec;
class MJmsSession;
class MPropertiesEnumerator;
class MProperties;
class MPublisher;
class MQvSession;
class MQvSink;
class MQvSslConnectionSpec;
class MRpcClient;
class MRpcServer;
class MStdioSink;
class MSubscriber;
class MTimer;
class MVrekMicroAgent;
class MVrekSink;
#ifdef ZEPHRIN_RELEASE_50
class MTxControlPool;
#endif

class MConfigurationUtilities {
 public:
  // The application must outlive the object. Both make sure the application has its
  // configuration readers: a body without a top-level reader is asked to build them
  // now, one that has them keeps its own. The library's bodies make their top-level
  // reader at start: before it, they refuse with "YXSDKC-0079".
  explicit MConfigurationUtilities(MApp* app);
  // `properties` (not owned) is the tree the operations without one use.
  MConfigurationUtilities(MApp* app, MProperties* properties);
  ~MConfigurationUtilities();

  // Returns the given tree, also when it is null (null falls back to the application's).
  MProperties* setDefaultProperties(MProperties* properties);
  // The tree the operations without one use: the one given, else the application's
  // configuration properties, which are then kept for the object's life. Neither:
  // "YXSDKC-0148", on every call until there is one.
  MProperties* getDefaultProperties();

  // Bus sessions. The certified and distributed-queue forms first build a plain session,
  // then convert it; when the conversion fails the plain session stays registered.
  MQvSession* createQvSession(const MBasicString& name, const MBasicString& service, const MBasicString& network,
                              const MBasicString& daemon);
  // The ledger is always written synchronously; the time limit is in milliseconds.
  MQvSession* createQvCmSession(const MBasicString& name, const MBasicString& service, const MBasicString& network,
                                const MBasicString& daemon, const MBasicString& cmName,
                                const MBasicString& ledgerFile, unsigned char requireOldMessages,
                                int defaultTimeLimit, const MBasicString& relayAgent);
  // Intervals in milliseconds.
  MQvSession* createQvCmqSession(const MBasicString& name, const MBasicString& service,
                                 const MBasicString& network, const MBasicString& daemon,
                                 const MBasicString& queueName, unsigned int workerWeight, unsigned int workerTasks,
                                 unsigned short schedulerWeight, unsigned long schedulerHeartbeat,
                                 unsigned long schedulerActivation);
#ifdef ZEPHRIN_RELEASE_50
  // A plain session made transactional under `txName` (operation time-out in
  // milliseconds, 0 for 60 seconds); when that fails the plain session stays registered.
  MQvSession* createQvTxSession(const MBasicString& name, const MBasicString& service, const MBasicString& network,
                                const MBasicString& daemon, const MBasicString& txName, int operationTimeout);
  // Transaction control pools: bus transactions, bus transactions over ODBC database
  // handles, none.
  MTxControlPool* createTxControlPool(const MBasicString& name, unsigned int maxControls);
  MTxControlPool* createTxControlPool(const MBasicString& name, const MBasicString& transactionIdTable,
                                      unsigned int maxControls);
  MTxControlPool* createTxControlPool(const MBasicString& name);
#endif

  // Bus endpoints on the bus session registered under `sessionName`; the flags mean what
  // the endpoint constructors make of them.
  MPublisher* createPublisher(const MBasicString& name, const MBasicString& sessionName, MCommProtocol protocol,
                              const MBasicString& subject, unsigned char validate);
  // `activate` 1: the subscriber starts receiving when its first listener is added.
  MSubscriber* createSubscriber(const MBasicString& name, const MBasicString& sessionName, MCommProtocol protocol,
                                const MBasicString& subject, unsigned long timeoutMs, unsigned char activate);
  MRpcClient* createRpcClient(const MBasicString& name, const MBasicString& sessionName, MCommProtocol protocol,
                              const MBasicString& subject, unsigned long timeoutMs, unsigned char flag);
  MRpcServer* createRpcServer(const MBasicString& name, const MBasicString& sessionName, MCommProtocol protocol,
                              const MBasicString& subject, unsigned char flag);
  // On the queue of the bus session registered under `sessionName`.
  MTimer* createTimer(const MBasicString& name, const MBasicString& sessionName, unsigned long intervalMs,
                      unsigned char repeating, unsigned char activate);

  // Trace sinks, registered under the sink name. Note the order: sink name, then file.
  MFileSink* createFileSink(const MBasicString& sinkName, const MBasicString& fileName, unsigned long sizeLimit,
                            unsigned long fileCount, unsigned char append);
  // Rotating by time as well: the interval in seconds.
  MFileSink* createFileSink(const MBasicString& sinkName, const MBasicString& fileName, unsigned long sizeLimit,
                            unsigned long fileCount, unsigned long interval, const MBasicString& encoding,
                            unsigned char append);
  MQvSink* createQvSink(const MBasicString& sinkName, const MBasicString& sessionName, const MBasicString& subject);
  // The stream stays the caller's.
  MStdioSink* createStdioSink(FILE* stream, const MBasicString& sinkName);

  // Micro-agents (MConfigurationUtilitiesVrek.cpp). A sink that hands trace lines to
  // the micro-agent component of that name (none: "YXSDKC-0096"), or to that agent,
  // which must outlive it.
  MVrekSink* createVrekSink(const MBasicString& sinkName, const MBasicString& microAgentName);
  MVrekSink* createVrekSink(const MBasicString& sinkName, const MVrekMicroAgent& agent);
  // A micro-agent on the bus session, constructed and registered but not started; its
  // method descriptions are read from `properties` (not owned, kept until it starts)
  // below `configPath` when those are not repository properties.
  MVrekMicroAgent* createVrekMicroAgent(const MBasicString& name, const MBasicString& help, MQvSession* session,
                                        const MProperties* properties, const MBasicString& configPath);

 // Values at a full key path. An optional value present but empty is the empty text,
  // and gives the default for integers and booleans; an integer is a sign and decimal
  // digits ("YXSDKC-0125" otherwise); a boolean is true for "TRUE" or "MTRUE" in any case.
  MBasicString getOptionalString(const char* key, const MProperties& tree, const char* defaultValue) const;
  MBasicString getRequiredString(const char* key, const MProperties& tree) const;
  int getOptionalInteger(const char* key, const MProperties& tree, int defaultValue) const;
  int getRequiredInteger(const char* key, const MProperties& tree) const;
  bool getOptionalBoolean(const char* key, const MProperties& tree, int defaultValue) const;
  bool getRequiredBoolean(const char* key, const MProperties& tree) const;

  // Bus session descriptions at P: "/name" (required), "/service", "/network", "/daemon";
  // certified: "/cmName" and "/requireOldMessages" (required), "/ledgerFile",
  // "/relayAgent", "/defaultTimeLimit" (0); distributed queue: "/cmqName",
  // "/schedulerWeight", "/schedulerHeartbeat", "/schedulerActivation" (required),
  // "/listenerWeight" (1), "/listenerTasks" (1), "/completeTime" (0).
  void readQVSession(const MBasicString& path, MBasicString& name, MBasicString& service, MBasicString& network,
                     MBasicString& daemon, const MProperties& tree);
  void readQVCMSession(const MBasicString& path, MBasicString& name, MBasicString& service, MBasicString& network,
                       MBasicString& daemon, MBasicString& cmName, MBasicString& ledgerFile,
                       MBasicString& relayAgent, unsigned char& requireOldMessages, unsigned int& defaultTimeLimit,
                       const MProperties& tree);
  void readQVCMQSession(const MBasicString& path, MBasicString& name, MBasicString& service, MBasicString& network,
                        MBasicString& daemon, MBasicString& cmqName, unsigned int& schedulerWeight,
                        unsigned int& schedulerHeartbeat, unsigned int& schedulerActivation,
                        unsigned int& listenerWeight, unsigned int& listenerTasks, unsigned int& completeTime,
                        const MProperties& tree);
#ifdef ZEPHRIN_RELEASE_50
  // A transactional session's description at P: as a plain one, and "/txName"
  // (required) and "/defaultTimeLimit" (0), the operation time-out in milliseconds.
  void readQVTXSession(const MBasicString& path, MBasicString& name, MBasicString& service, MBasicString& network,
                       MBasicString& daemon, MBasicString& txName, unsigned int& defaultTimeLimit,
                       const MProperties& tree);
#endif

  // Bus endpoint descriptions at P. The wire format is "/wireFormat", or when that is
  // absent or "n/a", "/wireformat" (default "yxQvMsg").
  void readPublisher(const MBasicString& path, MBasicString& name, MBasicString& sessionName, MBasicString& subject,
                     MBasicString& replySubject, MBasicString& wireFormat, unsigned int& messageTimeout,
                     const MProperties& tree);
  // The session name is empty when the description names none.
  void readSubscriber(const MBasicString& path, MBasicString& name, MBasicString& subject, MBasicString& sessionName,
                      MBasicString& wireFormat, unsigned int& listenTimeout, const MProperties& tree);
  void readRPCServer(const MBasicString& path, MBasicString& name, MBasicString& sessionName, MBasicString& subject,
                     const MProperties& tree);
  // The invocation time-out defaults to 60000 ms.
  void readRPCClient(const MBasicString& path, MBasicString& name, MBasicString& sessionName, MBasicString& subject,
                     unsigned int& invocationTimeout, const MProperties& tree);

  // The component's "/objectType" (required).
  MBasicString getComponentType(const MBasicString& path, const MProperties& tree);
  // The name of the session the endpoint built to talk to the one at P uses: the short
  // name of its "/session/name" followed by "_sdk". That session is built, with the kind
  // and settings of the configured one (a certified session for a distributed queue,
  // its certified name followed by "_sdk"), unless the application has a component of
  // that name already; a session kind outside the bus and JMS kinds builds nothing.
  MBasicString createMatchingSession(const MBasicString& path, const MProperties& tree);
  // The endpoint that talks to the one at P, on the session `sessionName` (empty: the
  // matching session, built first): a subscriber for a publisher, a publisher for a
  // subscriber (certified for a distributed-queue subscriber), an RPC server for a
  // client and a client for a server (certified for a distributed-queue server), on the
  // same subject, under the configured name followed by "_sdk". The wire format "qvMsg"
  // (any case) switches validation off. Null for any other object type.
  MComponent* createMatchingEndpoint(const MBasicString& path, const MProperties& tree, MBasicString sessionName);
  // The same over the default properties.
  MComponent* createMatchingEndpoint(const MBasicString& path, MBasicString sessionName);
  MPublisher* createMatchingPublisher(const MBasicString& path, const MBasicString& sessionName,
                                      MCommProtocol protocol, const MProperties& tree);
  MSubscriber* createMatchingSubscriber(const MBasicString& path, const MBasicString& sessionName,
                                        MCommProtocol protocol, const MProperties& tree);
  MRpcServer* createMatchingRPCServer(const MBasicString& path, const MBasicString& sessionName,
                                      MCommProtocol protocol, const MProperties& tree);
  // The client's invocation time-out is 60000 ms.
  MRpcClient* createMatchingRPCClient(const MBasicString& path, const MBasicString& sessionName,
                                      MCommProtocol protocol, const MProperties& tree);

 // Loading. The forms without a tree use getDefaultProperties().
  //
  // The components of the folder `name` (relative to the tree's own path), unless the
  // full path begins with "/kovra/public": "YXSDKC-0064" ("... is not private").
  void loadConfigObjects(const MBasicString& name, const MProperties& tree);
  void loadConfigObjects(const MBasicString& name);
  // A name the tree has no node for raises "YXSDKC-0048" "invalid Path". A name whose
  // last "/metadata", "/txControls", "/plugins" or "/reporting" (tested in this order)
  // ends it or is followed by "/" reads that section of the folder in front of it;
  // any other folder is walked for its components.
  void loadComponents(const MBasicString& name, const MProperties& tree);
  void loadComponents(const MBasicString& name);
  // The walk of one folder, whose path the enumerator gives as `path`: sub-folders are
  // walked first as they come; an "objectType" entry loads its folder as the component
  // of that kind, after which the rest of an endpoint's or bus session's folder is not
  // walked; kinds outside the bus and JMS kinds are passed over. The first error ends
  // the walk.
  void iterateComponents(MPropertiesEnumerator* enumerator, const MProperties& tree, MBasicString path);

  // One component at the component path P (the tree's own path not included). An
  // endpoint whose session the application lacks loads that session first; the wire
  // format "qvMsg" (any case) switches validation off.
  void loadPublisher(MCommProtocol protocol, const MBasicString& path, const MProperties& tree);
  void loadSubscriber(MCommProtocol protocol, const MBasicString& path, const MProperties& tree);
  void loadClient(MCommProtocol protocol, const MBasicString& path, const MProperties& tree);
  void loadServer(MCommProtocol protocol, const MBasicString& path, const MProperties& tree);
  // After a bus session is built the application holds no bus login data.
  void loadQVSession(const MBasicString& path, const MProperties& tree);
  void loadQVCMSession(const MBasicString& path, const MProperties& tree);
  void loadQVCMQSession(const MBasicString& path, const MProperties& tree);
#ifdef ZEPHRIN_RELEASE_50
  // No bus login data is read for a transactional session.
  void loadQVTXSession(const MBasicString& path, const MProperties& tree);
#endif
  // The session the endpoint at P names by the full path of its folder
  // ("/session/name", with "/session/objectType"); other kinds load nothing.
  void createCorrespondingSession(const MProperties& tree, MBasicString path);
  // Loads the session in `folder` when `type` names a plain, certified or distributed-queue
  // bus session; false for any other type.
  bool loadBusSessionOfType(const MBasicString& type, const MBasicString& folder, const MProperties& tree);

  // Configuration sections handed to the application's readers. The deployment sections
  // are read at the root of the tree, which must be rooted at the instance's
  // configuration document: sessions, producers, consumers, clients, servers in that
  // order, the first error ending it. The others read P + "/plugins", "/timers",
  // "/txControls" (nothing is built), "/reporting" and "/metadata".
  void deserializeAll(const MProperties& tree);
  void deserializeDeployment(const MProperties& tree);
  void deserializeSession(const MProperties& tree);
  void deserializeProducers(const MProperties& tree);
  void deserializeConsumers(const MProperties& tree);
  void deserializeServers(const MProperties& tree);
  void deserializeClients(const MProperties& tree);
  void deserializePlugins(const MProperties& tree, const MBasicString& prefix);
  void deserializeTimers(const MProperties& tree, const MBasicString& prefix);
  void deserializeTxControls(const MProperties& tree, const MBasicString& prefix);
  void deserializeReporting(const MProperties& tree, const MBasicString& prefix);
  void deserializeMetaData(const MProperties& tree, const MBasicString& prefix);
  // Micro-agents: the "vrek" elements below P itself (MConfigurationUtilitiesVrek.cpp).
  void deserializeVrek(const MProperties& tree, const MBasicString& prefix);
  // The bus session the micro-agent element at P names by the full path of its folder
  // ("/sessionName/name", with "/sessionName/objectType"); other kinds, JMS included,
  // load nothing.
  void createCorrespondingVrekSession(const MProperties& tree, MBasicString path);
  // One class description at the root of the tree, its kind the earliest of "/class/",
  // "/union/", "/association/" and "/sequence/" in the name; none reads nothing.
  void loadMetadata(const MBasicString& name, const MProperties& tree);
  void loadMetadata(const MBasicString& name);
  // The transformation plug-in element at `name`.
  void loadTransformationPlugin(const MBasicString& name, const MProperties& tree);
  void loadTransformationPlugin(const MBasicString& name);

  // ---- JMS ----
  // JMS sessions and endpoints, built the way the configuration readers build them. The
  // endpoints need a JMS session registered under the spec's session name.
  MJmsSession* createJmsSession(const MBasicString& name, const MJmsConnectionSpec& spec);
  // The reply subject is set only when it is not empty.
  MPublisher* createJmsPublisher(const MBasicString& name, const MBasicString& replySubject,
                                 const MJmsEndpointSpec& spec);
  MSubscriber* createJmsSubscriber(const MBasicString& name, const MJmsEndpointSpec& spec, unsigned char autoConfirm,
                                   unsigned char activate);
  MRpcClient* createJmsRpcClient(const MBasicString& name, const MJmsEndpointSpec& spec);
  MRpcServer* createJmsRpcServer(const MBasicString& name, const MJmsEndpointSpec& spec, unsigned char flag);

  // The JMS session at P: its connection and SSL settings as the component reader reads
  // a "jmsSession" element, below P. The session is built and registered as well.
  void readJmsSession(const MBasicString& path, MBasicString& name, MJmsConnectionSpec& spec,
                      const MProperties& tree);
  // JMS endpoint descriptions at P: "/name" and "/session/name" (short), "/destination"
  // and "/deliveryMode" (required); a publisher's "/messageTimeout" (0) and
  // "/replyDestination", a subscriber's "/listenTimeout" (0), a client's
  // "/invocationTimeout" (60000 ms). Other fields of the spec are left as they are.
  void readJmsPublisher(const MBasicString& path, MBasicString& name, MBasicString& replyDestination,
                        MJmsEndpointSpec& spec, const MProperties& tree);
  void readJmsSubscriber(const MBasicString& path, MBasicString& name, MJmsEndpointSpec& spec,
                         const MProperties& tree);
  void readJmsRpcServer(const MBasicString& path, MBasicString& name, MJmsEndpointSpec& spec,
                        const MProperties& tree);
  void readJmsRpcClient(const MBasicString& path, MBasicString& name, MJmsEndpointSpec& spec,
                        const MProperties& tree);
  // The JMS endpoint that talks to the one at P, on the session `sessionName`, under the
  // configured name followed by "_sdk", with its destination, delivery mode and time-out
  // (a client built for a server waits 60000 ms).
  MPublisher* createMatchingJmsPublisher(const MBasicString& path, const MBasicString& sessionName,
                                         const MProperties& tree);
  MSubscriber* createMatchingJmsSubscriber(const MBasicString& path, const MBasicString& sessionName,
                                           const MProperties& tree);
  MRpcServer* createMatchingJmsRpcServer(const MBasicString& path, const MBasicString& sessionName,
                                         const MProperties& tree);
  MRpcClient* createMatchingJmsRpcClient(const MBasicString& path, const MBasicString& sessionName,
                                         const MProperties& tree);
  // One JMS component at the component path P; an endpoint whose session the
  // application lacks loads that session first.
  void loadJmsPublisher(const MBasicString& path, const MProperties& tree);
  void loadJmsSubscriber(const MBasicString& path, const MProperties& tree);
  void loadJmsClient(const MBasicString& path, const MProperties& tree);
  void loadJmsServer(const MBasicString& path, const MProperties& tree);
  void loadJmsSession(const MBasicString& path, const MProperties& tree);

 private:
  MConfigurationUtilities(const MConfigurationUtilities&) = delete;
  MConfigurationUtilities& operator=(const MConfigurationUtilities&) = delete;

  friend void readQvSSL(const MConfigurationUtilities* utilities, const MProperties& tree, const MBasicString& path);

  // The bus session login data the application holds is no longer current: after a bus
  // session was built, the application holds none.
  void releaseQvSslSpec();
  // One request to the application's top-level reader; what it returns stays where the
  // reader put it.
  void readSection(const MProperties& tree, const MBasicString& rootPath, unsigned int category);
  // The JMS session built to talk through, under `name`, with the settings of the
  // configured session at `folder`.
  void createMatchingJmsSession(const MBasicString& folder, const MBasicString& name, const MProperties& tree);
  // An enumerator's path less as many leading characters as the tree's own path has.
  static MBasicString componentPath(const MBasicString& path, const MProperties& tree);
  // A name ending in "/vrek" (P its front): the bus session the first micro-agent names,
  // loaded when the application lacks it, then the micro-agents below P.
  void loadVrekSection(const MProperties& tree, const MBasicString& prefix);

  MApp* m_pApp;                       // not owned
  MProperties* m_pDefaultProperties;  // not owned; null until given or taken
  // The login data readQvSSL made last, owned here while the application may point to it.
  mutable std::unique_ptr<MQvSslConnectionSpec> m_pSslSpec;
};

// The secure-daemon settings of the bus session at P: a binary "/ssl/cert/data" goes to
// the secure-daemon library as the daemon's certificate ("YXSDKC-0073" when refused);
// an identity ("/ssl/identity/objectType" "usernamePassword" or "url") becomes the
// application's current bus login data, which the next bus session whose daemon matches
// logs in with. Other identity kinds, and none, leave the application's as it was.
void readQvSSL(const MConfigurationUtilities* utilities, const MProperties& tree, const MBasicString& path);

#endif
