// Adds configuration objects to a running application: sessions, endpoints, timers and
// trace sinks built from plain arguments.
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

#include "KovUtil/MBasicString.h"
#include "KovUtil/MCommProtocol.h"

#include <cstdio>

class MApp;
class MFileSink;
class MProperties;
class MPublisher;
class MQvSession;
class MQvSink;
class MRpcClient;
class MRpcServer;
class MStdioSink;
class MSubscriber;
class MTimer;

class MConfigurationUtilities {
 public:
  // The application must outlive the object. Both make sure the application has its
  // configuration readers: an application that has not built them yet builds them now,
  // one that has keeps its own.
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

 private:
  MConfigurationUtilities(const MConfigurationUtilities&) = delete;
  MConfigurationUtilities& operator=(const MConfigurationUtilities&) = delete;

  MApp* m_pApp;                       // not owned
  MProperties* m_pDefaultProperties;  // not owned; null until given or taken
};

#endif
