// The interface through which applications and the library read and change one
// repository instance. The factory makes every client; the caller owns it and deletes
// it (or calls KovRepoClient::destroy). Flags are unsigned char: 0 off, else on.
#ifndef REPO_KOVREPOCLIENT_H
#define REPO_KOVREPOCLIENT_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "KovUtil/MMap.h"
#include "repo/KovRepoVersion.h"
#include "repo/MGlobalName.h"

class KovRepoAssoc;
class KovRepoCommitListener;
class KovRepoDirNode;
class KovRepoInstanceInfo;
class KovRepoListener;
class KovRepoNode;
class KovRepoObjectNode;
class PermissionInfo;

// The application's receiver of one object's data, called by the client's data walk.
class KovRepoDataFactory {
 public:
  virtual ~KovRepoDataFactory() {}
  virtual void startObject() = 0;
  virtual void startList(const MBasicString& name, int count) = 0;
  virtual void endList() = 0;
  virtual void setString(const MBasicString& attribute, const MBasicString& text) = 0;
  virtual void setBinary(const MBasicString& attribute, const char* bytes, int length) = 0;
  // An empty name stands for a null or dangling reference.
  virtual void setReference(const MBasicString& attribute, const MGlobalName& name) = 0;
  virtual void endObject() = 0;
};

// Handed unchanged to the back-end, which calls it while an operation waits.
class RepoOpWaitCb {
 public:
  // False gives up the operations waiting for a server; the argument is 0.
  virtual bool keepWaiting(int) { return true; }
  virtual ~RepoOpWaitCb() {}
};

class KovRepoClient {
 public:
  // Usage hints, which are also access types.
  enum {
    CLIENT_USAGE_READ_ONLY = 2,
    CLIENT_USAGE_READ_WRITE = 3,
    CLIENT_USAGE_REACQUIRE_INSTANCE_LOCK = 4,
    CLIENT_USAGE_FORCE_INSTANCE_LOCK = 5
  };
  static constexpr int DEFAULT_CLIENT_USAGE_HINT = 3;

  virtual KovRepoDirNode* createDirectory(const MGlobalName& name) = 0;
  virtual KovRepoDirNode* createDirectory(const MGlobalName& name, MList<PermissionInfo*>* permissions) = 0;
  virtual KovRepoObjectNode* createObject(const MGlobalName& name, const KovRepoAssoc* data) = 0;
  virtual KovRepoObjectNode* createObject(const MGlobalName& name, const KovRepoAssoc* data,
                                          MList<PermissionInfo*>* permissions) = 0;
  virtual KovRepoNode* getNode(const MGlobalName& name, unsigned char withData, unsigned char recursive,
                               unsigned char withReferences, unsigned char lock) = 0;
  virtual KovRepoObjectNode* getObjectData(const MGlobalName& name, unsigned char withReferences,
                                           KovRepoDataFactory* factory) = 0;
  virtual KovRepoObjectNode* getObjectData(const MGlobalName& name, unsigned char withReferences,
                                           KovRepoDataFactory* factory, unsigned char substitute) = 0;
  virtual void commit() = 0;
  virtual void commit(unsigned char holdLockOnNodes) = 0;
  virtual void rollback() = 0;
  virtual void setUser(const MGlobalName& user) = 0;
  virtual MGlobalName getUser() = 0;
  virtual MBasicString getUserId() = 0;
  virtual void setAuthStatement(void* statement) = 0;
  virtual void* getAuthStatement() = 0;
  virtual void setDefaultSubstitution(unsigned char on) = 0;
  virtual unsigned char getDefaultSubstitution() = 0;
  virtual void setGlobalVar(const MBasicString& name, const MBasicString& value) = 0;
  virtual MBasicString getGlobalVar(const MBasicString& name) = 0;
  virtual long getGlobalVarModTime(const MBasicString& name) = 0;
  virtual MList<MBasicString>* getAllGlobalVars() = 0;
  virtual bool getAllGlobalVarVals(MMap<MBasicString, MBasicString>& into) const = 0;
  virtual void removeGlobalVar(const MBasicString& name) = 0;
  virtual void setClientVar(const MBasicString& name, const MBasicString& value) = 0;
  virtual MBasicString getClientVar(const MBasicString& name) = 0;
  virtual MList<MBasicString>* getAllClientVars() = 0;
  virtual bool getAllClientVarVals(MMap<MBasicString, MBasicString>& into) const = 0;
  virtual void removeClientVar(const MBasicString& name) = 0;
  virtual void setOpWaitCallback(RepoOpWaitCb* callback) = 0;
  virtual void setOperationTimeout(int milliseconds) = 0;
  virtual int getOperationTimeout() = 0;
  virtual void setNumberOfOperationRetries(int count) = 0;
  virtual int getNumberOfOperationRetries() = 0;
  virtual void addCommitListener(KovRepoCommitListener& listener) = 0;
  virtual void addListener(const MGlobalName& name, KovRepoListener* listener, unsigned char recursive) = 0;
  virtual bool removeListener(const MGlobalName& name, const KovRepoListener* listener, unsigned char recursive) = 0;
  virtual bool removeCommitListener(KovRepoCommitListener* listener) = 0;
  virtual void listCacheChanges(unsigned char verbose) = 0;
  virtual int getCommitNumber() = 0;
  virtual KovRepoVersion getVersion() = 0;
  virtual KovRepoInstanceInfo* getInstanceInfo() = 0;
  virtual void setInstanceInfo(KovRepoInstanceInfo* info) = 0;
  virtual MBasicString getClientId() = 0;
  virtual bool isReadOnly() const = 0;
  virtual void setReadWrite(const MBasicString& user, int usage) = 0;
  virtual void setAccessType(int usage) = 0;
  virtual ~KovRepoClient() {}
  virtual bool isAuthorized(const MBasicString& tagName, const MBasicString& operation, void* statement) = 0;
  virtual bool isLocalRef(const MGlobalName& name) = 0;
  virtual MList<KovRepoDirNode*>* createDirectories(MList<MGlobalName*>& names) = 0;
  virtual MList<KovRepoObjectNode*>* createObjects(MList<MGlobalName*>& names, MList<KovRepoAssoc*>& data) = 0;
  virtual MList<KovRepoNode*>* getNodes(MList<MGlobalName*>& names, unsigned char withData, unsigned char flag) = 0;
  virtual void lockNodes(MList<KovRepoNode*>& nodes) = 0;
  // No client of this library keeps nodes it could drop on request.
  virtual bool removeNodeFromCache(KovRepoNode*) { return true; }
  virtual void checkRootSecurity() = 0;

  // Deletes a client; null is ignored.
  static void destroy(KovRepoClient* client) { delete client; }
};

#endif
