// A stand-in for the caching repository client, which node handles call back into: it
// answers from an id-ordered cache and counts how its lock is taken. Operations the
// handles never reach throw.
#ifndef TESTS_REPO_CACHECLIENT_H
#define TESTS_REPO_CACHECLIENT_H

#include "repo/Data.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/MExtendedClient.h"
#include "repo/MRepoNodeCache.h"
#include "repo/model/MRepoNodeImpl.h"

#include <stdexcept>

// The overrides form two groups. Those the handles use forward to the public cache or give a fixed
// answer; the rest end in unused(), so a handle that starts to call something new fails its test
// with std::logic_error instead of working on an invented answer. When such a call becomes
// legitimate, give it a real body in the first group.
class CacheClient : public MExtendedClient {
 public:
  // userId serves twice: getUserId reports it, and lockNode takes locks in its name. A test that
  // needs a record locked by somebody else gives that record a different locker.
  explicit CacheClient(const char* userId = "u1") : user(userId), depth(0), maxDepth(0), changed(0) {}

  // Handles of the client's kind for plain records.
  MRepoDir* dir(int id, const char* name, int parent, const char* locker = "", int modified = 1) {
    // Built on *this, so the client has to outlive the handle's use of it. No pointer is kept
    // here; the caller takes charge of the new handle.
    return new MRepoDir(*this, id, name, parent, locker, modified);
  }
  // The record is assembled as a local Node because the data pointer is set as a field, not
  // through the constructor. That local ends with this call, so the handle can read it only while
  // it is being constructed. The data itself is passed on by pointer, without a copy at this
  // point.
  MRepoObj* obj(int id, const char* name, int parent, Data* data = nullptr, const char* locker = "", int modified = 1) {
    Node plain(id, name, parent, locker, modified);
    plain.data = data;
    return new MRepoObj(*this, plain, 1);
  }

  // Public so that a test can fill it before using handles and inspect it afterwards; the
  // forwarding methods below all work on this one cache.
  MRepoNodeCache cache;
  MBasicString user;
  // Locks taken and not yet given back. It returns to 0 when a handle pairs its calls; a value
  // above 0 after a call means an unlock was skipped, for example on an exception path.
  int depth;
  // High-water mark of depth, which unlock leaves alone. 0 means the lock was never taken, 1 that
  // it was taken without nesting, 2 that one lock was taken inside another.
  int maxDepth;
  // Counts notifications, not distinct nodes: the same node reported twice adds 2.
  int changed;

  // ---- what the handles use ----
  void lock() override { maxDepth = ++depth > maxDepth ? depth : maxDepth; }
  // There is no floor at zero, so an unlock without its lock shows up as a depth of -1.
  void unlock() override { --depth; }
  // Refuses without touching depth, so callers of trylock are sent down the path for a lock they
  // could not get.
  bool trylock() override { return false; }
  MBasicString getUserId() override { return user; }
  MGlobalName idToGlobalName(MBasicString& instance, const Node* node) override {
    return cache.idToGlobalName(instance, node);
  }
  Server* getServer() const override { return nullptr; }
  KovRepoNodeIter* getChildObjects(Node* node, unsigned char recursive, unsigned char) override {
    return cache.getChildNodes(node, recursive);
  }
  // Loads nothing: the answer is just whether the record already has its data, so a test has to
  // attach data beforehand if it wants true.
  bool checkNodeData(Node& node) override { return node.isDataLoaded(); }
  KovRepoAssoc* dataToAssoc(const Data& data, unsigned char substitute) override {
    return cache.dataToAssoc(data, substitute, MBasicString());
  }
  // The cache takes an extra string before substitute, so the arguments are reordered here instead
  // of being passed straight through.
  KovRepoAssocValue* getDataValue(const Data& data, const MBasicString& key, unsigned char substitute) override {
    return cache.getDataValue(data, key, MBasicString(), substitute);
  }
  Data* assocToData(const KovRepoAssoc& assoc) override { return cache.assocToData(assoc); }
  void setDataValue(Data& data, const MBasicString& key, const KovRepoAssocValue& value) override {
    cache.setDataValue(data, key, value);
  }
  // Only the id is passed on, so the lock goes to the cache's record with that id, even when the
  // handle works on another Node object.
  MList<Node*>* lockNode(Node& node, unsigned char recursive) override { return cache.lockNode(node.id, recursive, user); }
  void nodeChanged(const MRepoNodeImpl&) override { ++changed; }
  MList<KovRepoNode*>* getReferencingNodes(int id) const override { return cache.getReferencingNodes(id); }

  // ---- not reached ----
  [[noreturn]] static void unused() { throw std::logic_error("not used by node handles"); }
  // These bodies need no return statement, even where a value is promised, because unused() is
  // [[noreturn]] and control never gets past the call.
  KovRepoDirNode* createDirectory(const MGlobalName&) override { unused(); }
  KovRepoDirNode* createDirectory(const MGlobalName&, MList<PermissionInfo*>*) override { unused(); }
  KovRepoObjectNode* createObject(const MGlobalName&, const KovRepoAssoc*) override { unused(); }
  KovRepoObjectNode* createObject(const MGlobalName&, const KovRepoAssoc*, MList<PermissionInfo*>*) override { unused(); }
  KovRepoNode* getNode(const MGlobalName&, unsigned char, unsigned char, unsigned char, unsigned char) override {
    unused();
  }
  KovRepoObjectNode* getObjectData(const MGlobalName&, unsigned char, KovRepoDataFactory*) override { unused(); }
  KovRepoObjectNode* getObjectData(const MGlobalName&, unsigned char, KovRepoDataFactory*, unsigned char) override {
    unused();
  }
  void commit() override { unused(); }
  void commit(unsigned char) override { unused(); }
  void rollback() override { unused(); }
  void setUser(const MGlobalName&) override { unused(); }
  MGlobalName getUser() override { unused(); }
  void setAuthStatement(void*) override { unused(); }
  void* getAuthStatement() override { unused(); }
  // The one method of this group that does not throw: it stores the flag in an inherited field, so
  // setting it is harmless to a test.
  void setDefaultSubstitution(unsigned char on) override { defaultSubstitution = on; }
  void setGlobalVar(const MBasicString&, const MBasicString&) override { unused(); }
  MBasicString getGlobalVar(const MBasicString&) override { unused(); }
  long getGlobalVarModTime(const MBasicString&) override { unused(); }
  MList<MBasicString>* getAllGlobalVars() override { unused(); }
  bool getAllGlobalVarVals(MMap<MBasicString, MBasicString>&) const override { unused(); }
  void removeGlobalVar(const MBasicString&) override { unused(); }
  void setClientVar(const MBasicString&, const MBasicString&) override { unused(); }
  MBasicString getClientVar(const MBasicString&) override { unused(); }
  MList<MBasicString>* getAllClientVars() override { unused(); }
  bool getAllClientVarVals(MMap<MBasicString, MBasicString>&) const override { unused(); }
  void removeClientVar(const MBasicString&) override { unused(); }
  void setOpWaitCallback(RepoOpWaitCb*) override { unused(); }
  void setOperationTimeout(int) override { unused(); }
  int getOperationTimeout() override { unused(); }
  void setNumberOfOperationRetries(int) override { unused(); }
  int getNumberOfOperationRetries() override { unused(); }
  void addCommitListener(KovRepoCommitListener&) override { unused(); }
  void addListener(const MGlobalName&, KovRepoListener*, unsigned char) override { unused(); }
  bool removeListener(const MGlobalName&, const KovRepoListener*, unsigned char) override { unused(); }
  bool removeCommitListener(KovRepoCommitListener*) override { unused(); }
  void listCacheChanges(unsigned char) override { unused(); }
  int getCommitNumber() override { unused(); }
  KovRepoVersion getVersion() override { unused(); }
  KovRepoInstanceInfo* getInstanceInfo() override { unused(); }
  void setInstanceInfo(KovRepoInstanceInfo*) override { unused(); }
  MBasicString getClientId() override { unused(); }
  bool isReadOnly() const override { unused(); }
  void setReadWrite(const MBasicString&, int) override { unused(); }
  void setAccessType(int) override { unused(); }
  bool isAuthorized(const MBasicString&, const MBasicString&, void*) override { unused(); }
  bool isLocalRef(const MGlobalName&) override { unused(); }
  MList<KovRepoDirNode*>* createDirectories(MList<MGlobalName*>&) override { unused(); }
  MList<KovRepoObjectNode*>* createObjects(MList<MGlobalName*>&, MList<KovRepoAssoc*>&) override { unused(); }
  MList<KovRepoNode*>* getNodes(MList<MGlobalName*>&, unsigned char, unsigned char) override { unused(); }
  void lockNodes(MList<KovRepoNode*>&) override { unused(); }
  void checkRootSecurity() override { unused(); }
  void startDataWalk(Node*, KovRepoDataFactory*, unsigned char) override { unused(); }
  void renameNode(MRepoNodeImpl&, const MGlobalName&) override { unused(); }
  void deleteNode(MRepoNodeImpl&) override { unused(); }
  void updateNodes(MList<Node*>&, unsigned char, unsigned char, unsigned char) override { unused(); }
  void commitNotify(KovRepoCommitData&) override { unused(); }
  void setPromotion(unsigned char) override { unused(); }
  MList<MGlobalName>* validateReferences(Node*) override { unused(); }
  void setIsInternalClient(unsigned char) override { unused(); }
  void setInstanceURL(const MBasicString&) override { unused(); }
  void setTranportString(const MBasicString&) override { unused(); }
  MBasicString getTransportString() override { unused(); }
};

#endif
