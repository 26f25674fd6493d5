// How the repository factory finds repository servers and their instances, and
// administers instances on a server: over the bus or over HTTP(S). The factory owns the
// one discoverer it makes and deletes it through this interface. Failures are
// repository exceptions: OperationFailedException for refused or failed requests,
// RepoSecurityException for authentication and authorisation.
#ifndef REPO_DISCOVERER_H
#define REPO_DISCOVERER_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"

class KovRepoInstanceInfo;
class KovRepoServerInfo;
class NvkQvRequestReplySession;
class PermissionInfo;

class Discoverer {
 public:
  virtual ~Discoverer() {}

  // Fills in the values of the instance description that follow from its server.
  virtual void addInstanceInfoDefaults(KovRepoServerInfo* server, KovRepoInstanceInfo* info) = 0;
  // New descriptions in a new list, all owned by the caller.
  virtual MList<KovRepoInstanceInfo*>* discoverInstances() = 0;
  // The servers found; the descriptions stay the discoverer's.
  virtual MList<KovRepoServerInfo*> discoverServers() = 0;
  virtual void createNewInstance(const KovRepoServerInfo& server, void* statement, KovRepoInstanceInfo& info,
                                 MList<PermissionInfo*>* permissions) = 0;
  virtual void deleteInstance(KovRepoServerInfo* server, void* statement, const MBasicString& name) = 0;
  virtual void copyInstance(KovRepoServerInfo* server, void* statement, KovRepoInstanceInfo* source,
                            KovRepoInstanceInfo* destination) = 0;
  virtual void modifyInstance(KovRepoServerInfo* server, void* statement, KovRepoInstanceInfo* info) = 0;
  // The version text of the server of the instance.
  virtual MBasicString getServerVersion(KovRepoInstanceInfo* info) = 0;
  virtual void stopInstance(KovRepoServerInfo* server, void* statement, const MBasicString& name) = 0;
  virtual void startInstance(KovRepoServerInfo* server, void* statement, const MBasicString& name) = 0;
  // The bus request/reply session the discoverer's clients share; null over HTTP(S).
  virtual NvkQvRequestReplySession* getSession() = 0;
  virtual bool isAuthorized(KovRepoServerInfo* server, const MBasicString& resource, void* statement) = 0;
  // A new statement of the security library for the user, owned by the caller.
  virtual void* getAuthenticationStatement(KovRepoServerInfo server, const MBasicString& user,
                                           const MBasicString& password) = 0;
};

#endif
