// The discoverer of a repository server reached over HTTP(S): finds the server and its
// instances, administers instances, asks the server's version and whether a resource may
// be used, and obtains authentication statements. Every operation is one
// instance-management request (type 0) posted through the request manager and answered
// by one reply document; operations from several threads go one after the other.
//
// A failed request (time-out, the manager's error, no reply, the server's error, a reply
// that cannot be read) reaches the caller as the operation's own OperationFailedException
// where the operation names one, else as it came. Passwords travel in the form the
// server's version asks for and appear in no error text.
#ifndef REPO_HTTPDISCOVERER_H
#define REPO_HTTPDISCOVERER_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "repo/Discoverer.h"
#include "repo/ResponseListener.h"

#include <condition_variable>
#include <memory>
#include <mutex>

class KovRepoInstanceInfo;
class KovRepoServerInfo;
class RequestManager;

class HttpDiscoverer : public Discoverer, public ResponseListener {
 public:
  // "http" or "https" (any case) to host and port; OperationFailedException for any
  // other transport.
  HttpDiscoverer(const MBasicString& transport, const MBasicString& host, const MBasicString& port, int timeoutMs);
  // HTTPS when the URL holds "https://".
  HttpDiscoverer(const MBasicString& url, int timeoutMs);
  // HTTPS with the settings of HttpsRequestManager.
  HttpDiscoverer(const MBasicString& host, const MBasicString& port, const MBasicString& egdSocket,
                 const MBasicString& identityFormat, const MBasicString& trustedCerts, const MBasicString& keyPassword,
                 const MBasicString& identityFile, const MBasicString& keyType, int timeoutMs,
                 const MBasicString& keyFile);
  // Stops the outstanding request, then frees every server description it handed out.
  ~HttpDiscoverer() override;

  // Sets the instance's "serverName" to the server's, once that is a valid name.
  void addInstanceInfoDefaults(KovRepoServerInfo* server, KovRepoInstanceInfo* info) override;
  MList<KovRepoInstanceInfo*>* discoverInstances() override;
  // The descriptions stay the discoverer's until it goes, also when a later discovery no
  // longer lists them.
  MList<KovRepoServerInfo*> discoverServers() override;
  void createNewInstance(const KovRepoServerInfo& server, void* statement, KovRepoInstanceInfo& info,
                         MList<PermissionInfo*>* permissions) override;
  void deleteInstance(KovRepoServerInfo* server, void* statement, const MBasicString& name) override;
  void copyInstance(KovRepoServerInfo* server, void* statement, KovRepoInstanceInfo* source,
                    KovRepoInstanceInfo* destination) override;
  void modifyInstance(KovRepoServerInfo* server, void* statement, KovRepoInstanceInfo* info) override;
  MBasicString getServerVersion(KovRepoInstanceInfo* info) override;
  void stopInstance(KovRepoServerInfo* server, void* statement, const MBasicString& name) override;
  void startInstance(KovRepoServerInfo* server, void* statement, const MBasicString& name) override;
  NvkQvRequestReplySession* getSession() override { return nullptr; }
  // True only for the exact answer "true".
  bool isAuthorized(KovRepoServerInfo* server, const MBasicString& resource, void* statement) override;
  void* getAuthenticationStatement(KovRepoServerInfo server, const MBasicString& user,
                                   const MBasicString& password) override;

  // The manager's callbacks: keep the text and wake the waiting request.
  void result(const MBasicString& reply, int context) override;
  void error(const MBasicString& message, int context) override;

  // Whether passwords go to the server in the encrypted form: its "version", asked of the
  // server when the description has none, from 5.1.0 on. A server that cannot be asked
  // counts as older. OperationFailedException "ServerInfo can not be null" without one.
  bool usesEncryptedPassword(const KovRepoServerInfo* server);

  const MBasicString& getTransport() const { return transport; }

 private:
  HttpDiscoverer(const HttpDiscoverer&) = delete;
  HttpDiscoverer& operator=(const HttpDiscoverer&) = delete;

  enum Kind { PLAIN, STRING, STATEMENT };
  struct Outcome {
    MBasicString text;
    void* statement = nullptr;
  };

  HttpDiscoverer(int timeoutMs, const MBasicString& transport);
  // Type, op, client version and the statement when there is one.
  MBasicString startRequest(int op, void* statement) const;
  // One request and its reply, under the request lock.
  Outcome send(const MBasicString& request, Kind kind, MList<KovRepoInstanceInfo*>* instances);
  // send, with every repository exception replaced by OperationFailedException(message).
  Outcome sendWrapped(const MBasicString& request, Kind kind, const MBasicString& message,
                      MList<KovRepoInstanceInfo*>* instances = nullptr);

  MBasicString transport;
  MBasicString host;
  MBasicString port;
  MBasicString url;
  int timeout;

  std::recursive_mutex listLock;
  MList<KovRepoServerInfo*> servers;  // the latest discovery's; guarded by listLock
  MList<KovRepoServerInfo*> retired;  // earlier discoveries' still handed out; guarded by listLock

  std::recursive_mutex requestLock;  // one request at a time
  std::mutex replyLock;
  std::condition_variable replied;
  MBasicString replyText;  // guarded by replyLock
  MBasicString errorText;  // guarded by replyLock
  bool answered = false;   // guarded by replyLock

  std::unique_ptr<RequestManager> manager;
};

#endif
