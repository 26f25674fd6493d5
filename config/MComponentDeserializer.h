// The configuration reader that builds an application's components: the start-up
// record, bus sessions with their secure-daemon login and advisory subscriptions, the
// transformation plug-in, bus publishers, subscribers, RPC servers and clients, timers,
// and the properties of loaded plug-ins. It is registered with the top-level reader,
// which hands it every request of its categories; each request reads one section below
// its root path, and the components it builds register themselves in the application's
// component registry, which owns them.
//
// Requests (category: section):
//   65 "startup" (returns the start-up record), 69 sessions (then the default bus
//   session), 70 consumers, 71 producers, 72 servers, 73 clients, 74 timers,
//   75 plugins, 200 transformation plug-in (returns it, or null), 140 deployment-level
//   "qvSSL" elements; 122 reads nothing (in the 5.0 kit: the "txControlPool" elements,
//   the transaction control pools).
// Sessions are read kind by kind: plain, certified, distributed queue, transactional
// (5.0 kit), then JMS. The transactional kinds outside the 5.0 kit are walked and build
// nothing here.
//
// The first error ends a request; what was built before it stays registered.
//
// Bus SSL login: the reader owns the login data it read last (its pending spec) and makes
// it the application's current one, which bus sessions log in with when their daemon
// matches. A deployment-level spec stays current until the first plain bus session has
// been built; certified and distributed-queue sessions leave it. A spec is destroyed
// only by this reader (when replaced, after a plain session, or with the reader), and the
// application is never left pointing at a destroyed one.
//
// No lock of its own: one request at a time, on the thread that reads the configuration.
#ifndef CONFIG_MCOMPONENTDESERIALIZER_H
#define CONFIG_MCOMPONENTDESERIALIZER_H

// Which release line these headers are for; refuses the other line's switch.
#include "KovUtil/zephrin_release.h"

#include "KovUtil/MCommProtocol.h"
#include "KovUtil/MList.h"
#include "config/MPropertyBasedDeserializer.h"
#include "config/MPropertyBasedDeserializerContext.h"
#include "message/MMessageFormat.h"

#include <functional>
#include <memory>

class MApp;
class MComponentRegistry;
class MData;
class MPlugin;
class MPublisher;
class MQvSession;
class MQvSslConnectionSpec;
class MRpcClient;
class MRpcServer;
class MSubscriber;

class MComponentDeserializer : public MPropertyBasedDeserializer<MPropertyBasedDeserializerContext> {
 public:
  // Request categories and element kinds; one numbering with the other readers.
  enum Category : unsigned int {
    M_STARTUP = 65,
    M_SESSIONS = 69,
    M_CONSUMERS = 70,
    M_PRODUCERS = 71,
    M_SERVERS = 72,
    M_CLIENTS = 73,
    M_TIMERS = 74,
    M_PLUGINS = 75,
    M_QV_SESSION = 76,
    M_QVCM_SESSION = 77,
    M_QVCMQ_SESSION = 78,
    M_QV_SUBSCRIBER = 79,
    M_QVCM_SUBSCRIBER = 80,
    M_QVCMQ_SUBSCRIBER = 81,
    M_QV_PUBLISHER = 82,
    M_QVCM_PUBLISHER = 83,
    M_QV_RPC_SERVER = 85,
    M_QVCM_RPC_SERVER = 86,
    M_QVCMQ_RPC_SERVER = 87,
    M_QV_RPC_CLIENT = 88,
    M_QVCM_RPC_CLIENT = 89,
    M_TIMER = 90,
    M_PLUGIN = 91,
    M_PROPERTY = 92,
    M_QVTX_SESSION = 119,
    M_QVTX_PUBLISHER = 120,
    M_QVTX_SUBSCRIBER = 121,
    M_TX_CONTROL_POOL = 122,
    M_JMS_SESSION = 123,
    M_JMS_PUBLISHER = 124,
    M_JMS_SUBSCRIBER = 125,
    M_JMS_RPC_SERVER = 126,
    M_JMS_RPC_CLIENT = 127,
    M_QV_SSL = 140,
    M_TRANSFORMATION_PLUGIN = 200
  };

  // The name the start-up record is registered under.
  static const char* const s_pcStartUpName;  // "^StartUpComponent^"
  // Passes of name substitution before a name is taken as referring to itself.
  static const int s_iMaxSubstitutions = 64;

  MComponentDeserializer();
  // Destroys the pending bus SSL spec, first taking it back from the application when it
  // is still the current one there.
  ~MComponentDeserializer() override;

  // The section of the request's category below its root path: see the table above.
  MObject* deserialize(const MPropertySource& source) override;
  // One element of a kind at the current context; null for kinds built elsewhere.
  MObject* readAny(unsigned int category) override;

  // Not owned; must be set before the first request. Returns it.
  virtual MApp* setApp(MApp* app);
  // A new reader as constructed: no application, no pending spec.
  virtual MComponentDeserializer* clone() const { return new MComponentDeserializer(); }

  // Section readers; the loops return null.
  virtual MObject* readStartUp();
  virtual MObject* readSessions();
  virtual MObject* readConsumers();
  virtual MObject* readProducers();
  virtual MObject* readServers();
  virtual MObject* readClients();
  virtual MObject* readTimers();
  virtual MObject* readPlugins();
#ifdef ZEPHRIN_RELEASE_50
  // Every "txControlPool" element of the section.
  virtual MObject* readTxControl();
#endif
  // Element readers, each at the element's context.
  virtual MObject* readQvSession();
  virtual MObject* readQvCmSession();
  virtual MObject* readQvCmqSession();
#ifdef ZEPHRIN_RELEASE_50
  // A bus session made transactional: "name", "service", "network", "daemon", "txName"
  // (required), "operationTimeout" (milliseconds, 0: 60 seconds) and "defaultTimeLimit"
  // (milliseconds; -1, the default, sets none), all read before the session is made.
  // No bus SSL settings.
  virtual MObject* readQvTxSession();
#endif
  // The element's bus SSL settings ("ssl/identity/..."): a new pending spec made current,
  // and the daemon certificate of "ssl/cert/data" handed to the secure-daemon library.
  // Nothing for an identity kind other than "usernamePassword" and "url". Always null.
  virtual MObject* readQvSsl();
  // A "jmsSession" element: its connection and SSL settings (see readJmsConnection).
  virtual MObject* readJmsSession();
  virtual MObject* readSubscriber(MCommProtocol protocol);
  virtual MObject* readPublisher(MCommProtocol protocol);
  virtual MObject* readRpcServer(MCommProtocol protocol);
  virtual MObject* readRpcClient(MCommProtocol protocol);
  // JMS endpoints take no wire format, plug-in list or trace line. Subscribers and RPC
  // servers register under their name with every "%%variable%%" replaced; a subscriber
  // takes its start-up state under that name, an RPC server under the name as written.
  virtual MObject* readJmsPublisher();
  virtual MObject* readJmsSubscriber();
  virtual MObject* readJmsRpcServer();
  virtual MObject* readJmsRpcClient();
  virtual MObject* readTimer();
  virtual MObject* readPlugin();
  // One "name"/"value" property of the plug-in being read; dropped outside a plug-in.
  virtual MObject* readProperty();
  // Loads the plug-in of "implementation" as "name"; null (and nothing loaded) without a
  // "name".
  virtual MObject* readTransformationPlugin();
  // The element's "transformationPlugin", "transformationPlugin|1", ... up to the first
  // gap, as a list the component registry keeps; without any, the registry's shared list
  // (null while no plug-in is loaded).
  virtual MList<MBasicString>* readTPluginName();
#ifdef ZEPHRIN_RELEASE_50
  // A transaction control pool: "name" and "controlType" (short names; "NULL_CONTROL",
  // "XA_CONTROL", "MTS_CONTROL", "SIMPLE_CONTROL" with "maxControls", "ODBC_CONTROL"
  // with "transactionIdTable" and "maxControls"). Any other type: null, nothing built.
  virtual MObject* readTxControlPool();
#endif
  // The registry's default bus session: the start-up record's "defaultSession" (which
  // must name a bus session, else "YXSDKC-0054"), else the first certified, plain or
  // distributed-queue session element of the current section, else none.
  virtual void findDefaultSession();

  // The element's "class", "class|1", ... up to the first gap, in order.
  void readClasses(MPublisher* endpoint);
  void readClasses(MSubscriber* endpoint);
  void readClasses(MRpcServer* endpoint);
  void readClasses(MRpcClient* endpoint);
  // "qvMsg" 1, "yxXml" 4 (case ignored), anything else 2.
  MMessageFormat toMessageFormat(const MBasicString& keyword) const;
  // One pass: replaces the first "%%variable%%" when it names the instance id (case
  // ignored) or a client variable (exact case), the new text in `result`; false, and
  // `result` untouched, when the first "%" opens no such reference.
  bool substituteComponentName(MBasicString& name, MBasicString& result);

 protected:
  // Every reference replaced, pass after pass; "YXSDKC-0040" for the current element
  // when the name still changes after s_iMaxSubstitutions passes.
  MBasicString substituteAll(const MBasicString& name);

 private:
  MComponentDeserializer(const MComponentDeserializer&) = delete;
  MComponentDeserializer& operator=(const MComponentDeserializer&) = delete;

  // The parts of the application a reader needs; a usage error when they are missing.
  MApp& app() const;
  MComponentRegistry& registry() const;

  // The element's keys as the JMS session reading takes them.
  class JmsKeys;

  // The steps the three bus session kinds share; `kind` gives their own keys.
  MQvSession* readBusSession(MCommProtocol kind);
  void subscribeAdvisories(const MBasicString& sessionName);
  // The pending spec no longer current anywhere, then destroyed.
  void dropPendingSpec();

  // True when the start-up record gives the component the state "active".
  bool startupFlag(const MBasicString& componentName) const;
  // "wireFormat", unless absent or "n/a", else "wireformat" (default "yxQvMsg").
  MBasicString readWireKeyword() const;
  // Hands `use` the numbered values "<base>", "<base>|1", ... (or "<base>|0/<tail>",
  // "<base>|1/<tail>", ... when `tail` is given) up to the first empty or missing one.
  template <class Use>
  void readChain(const char* base, const char* tail, Use use) const;
  template <class Endpoint>
  void addClasses(Endpoint* endpoint);
  template <class Endpoint>
  void preRegister(Endpoint* endpoint);
  // The steps every bus endpoint ends with: its classes, its plug-in list, its trace line.
  template <class Endpoint>
  Endpoint* finishEndpoint(Endpoint* endpoint, const char* traceFormat, const MBasicString& name);
  void traceInit(const char* format, const MBasicString& name, long interval = -1) const;

  MApp* m_pApp;                                    // not owned
  MPlugin* m_pCurrentPlugin;                       // not owned; set while a plug-in is read
  std::unique_ptr<MQvSslConnectionSpec> m_pPendingSpec;  // owned
};

// A password value as clear text: a value in the encrypted form (beginning "#!", at
// least three characters) decrypted, any other value unchanged.
MBasicString decryptPassword(const MBasicString& value);
// A "file://" URL as the path after the prefix; any other value unchanged.
MBasicString uri2File(const MBasicString& value);

// The secure-daemon login of a bus session for the identity kinds "usernamePassword"
// and "url" (a certificate file, binary exactly for the file type "PKCS12"), its keys
// read through `required` by names relative to the session's element; null, and nothing
// read, for any other kind.
std::unique_ptr<MQvSslConnectionSpec> makeQvSslSpec(const MBasicString& daemon, const MBasicString& identityType,
                                                   const std::function<MBasicString(const char*)>& required);
// Hands a binary daemon certificate to the secure-daemon library (anything else is no
// certificate). A refusal raises M_ERR_QV under `module`, naming the session that
// `sessionName` gives.
void setDaemonCertificate(const MBasicString& daemon, const MData* certificate,
                          const std::function<MBasicString()>& sessionName, const char* module);

#endif
