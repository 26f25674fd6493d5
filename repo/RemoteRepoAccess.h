// What the repository factory needs of the repository clients over the bus and over
// HTTP(S): their discoverers and their clients. Each of the two registers an access
// object here when it is part of the library; while one is missing, the factory says
// so with a RepoException instead of reaching that kind of server.
#ifndef REPO_REMOTEREPOACCESS_H
#define REPO_REMOTEREPOACCESS_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "repo/KovRepoVersion.h"

class Discoverer;
class GlobalVar;
class KovRepoFactory;
class MExtendedClient;
class NvkQvRequestReplySession;

// Which remote client to make, and with what.
struct RemoteClientSpec {
  enum Kind {
    BUS_CURRENT,     // servers of release 4 and later, over the bus
    BUS_32,          // servers from 3.2 to below 4, over the bus (with the instance's variables)
    HTTP_BY_HOST,    // servers of release 4 and later, over HTTP(S) by host and port
    HTTP_BY_URL,     // the same, by URL
    BUS_31           // servers older than 3.2
  };
  Kind kind;
  MBasicString subjectPrefix;  // the instance's "requestSubjectPrefix"
  NvkQvRequestReplySession* session;  // null over HTTP(S)
  MBasicString serverName;
  MBasicString instanceName;
  KovRepoVersion version;
  int heartbeatInterval;
  const MList<GlobalVar>* variables;  // the instance-wide variables, or null
  const KovRepoFactory* factory;      // its HTTP(S) settings
  bool ownsSession;                   // the client takes over the session (a clone of the discoverer's)
};

class RemoteRepoAccess {
 public:
  enum Transport { BUS = 0, HTTP = 1 };

  virtual ~RemoteRepoAccess() {}

  // The discoverer for the factory's settings, with the time-outs in milliseconds the
  // factory read from them.
  virtual Discoverer* newDiscoverer(const KovRepoFactory& factory, int discoveryTimeout, int managementTimeout) = 0;
  // A new client, owned by the caller.
  virtual MExtendedClient* newClient(const RemoteClientSpec& spec) = 0;
  // Asks a BUS_32 client's server for an operation that servers older than 3.2 lack;
  // such a server answers with a RepoException whose message holds "Unknown operation".
  virtual void verifyIs32(MExtendedClient* client) = 0;
  // The password kept for renewing an expired authentication; null is ignored.
  virtual void setPassword(MExtendedClient* client, const char* password) = 0;
  // The server class (KovRepoFactory::REMOTE_CLASS_*) that routes the client's requests.
  virtual void setServerVersion(MExtendedClient* client, int remoteClass) = 0;

  // Registers the access of one transport (null withdraws it); not owned.
  static void install(Transport transport, RemoteRepoAccess* access);
  // The registered access; RepoException naming the transport when there is none.
  static RemoteRepoAccess& get(Transport transport);
};

#endif
