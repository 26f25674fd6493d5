// The cached client's substitution variables, access type, data conversion, settings
// and its forwarders to the back-end.
#include "KovUtil/MHeap.h"
#include "repo/CachedRepoServer.h"
#include "repo/CommitInfo.h"
#include "repo/Data.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoData.h"
#include "repo/InternalRepoClientsHouse.h"
#include "repo/MRepoCachedClient.h"
#include "repo/client/MRepoCachedClientRefusal.h"
#include "repo/model/MRepoNodeImpl.h"
#include "repo/RepoException.h"
#include "repo/Server.h"
#include "repo/SkeletonInfo.h"

#include <memory>

namespace {

using MRepoCachedClientRefusal::refuseOtherInstance;

// A copy of a found, not deleted variable's field; VariableNotFoundException otherwise.
template <class Field>
auto fieldOf(const GlobalVar* v, const MBasicString& name, Field field) -> decltype(field(*v)) {
  // A variable marked deleted is reported just like a missing one. The caller must hold the store
  // guard around this call, since v points into the store until field has taken its copy.
  if (v == nullptr || v->isDeleted()) throw VariableNotFoundException(name);
  return field(*v);
}

using StoreHold = BasicNodeCache::Guard;

// Whether the store holds the variable; its locker and deleted mark when it does.
bool lookUpVariable(const MRepoNodeCache& cache, const MBasicString& name, MBasicString& locker, bool& deleted) {
  // The guard spans the lookup and both reads, because held points into the store. The results are
  // copied out so that callers can talk to the server without the guard. When false comes back,
  // locker and deleted are untouched, so callers start them as empty and false.
  StoreHold store(cache);
  const GlobalVar* held = cache.getGlobalVar(name);
  if (held == nullptr) return false;
  locker = held->getLocker();
  deleted = held->isDeleted();
  return true;
}

// Builds the exception without throwing it. The name it carries is prefixed, so a variable X is
// reported as "Global Variable X".
NodeLockedException lockedVariable(const MBasicString& locker, const MBasicString& name) {
  return NodeLockedException(locker, MGlobalName(MBasicString("Global Variable ") + name));
}

}  // namespace

// ---- global variables ------------------------------------------------------------------------

MBasicString MRepoCachedClient::getGlobalVar(const MBasicString& name) {
  // Work scopes nest: setDataValue, for example, holds one while it calls assocToData, which opens
  // another. The lock behind them must therefore stay re-entrant.
  Work hold(*this);
  verifyGVName(name);
  // The variables come with the skeleton.
  if (cache.isEmpty()) fillSkeleton();
  // Taken only after the fill, so the store guard is not held while the skeleton is fetched.
  StoreHold store(cache);
  return fieldOf(cache.getGlobalVar(name), name, [](const GlobalVar& v) { return v.getValue(); });
}

long MRepoCachedClient::getGlobalVarModTime(const MBasicString& name) {
  Work hold(*this);
  if (cache.isEmpty()) fillSkeleton();
  StoreHold store(cache);
  return fieldOf(cache.getGlobalVar(name), name, [](const GlobalVar& v) { return v.getLastModTime(); });
}

MList<MBasicString>* MRepoCachedClient::getAllGlobalVars() {
  Work hold(*this);
  if (cache.isEmpty()) fillSkeleton();
  StoreHold store(cache);
  return GlobalVarArray::liveNames(cache.getAllGlobalVarVals());
}

// A read to its callers, but an empty cache must be filled first, hence the const_cast. The result
// is true whenever it returns; failures come out as exceptions.
bool MRepoCachedClient::getAllGlobalVarVals(MMap<MBasicString, MBasicString>& into) const {
  MRepoCachedClient& self = const_cast<MRepoCachedClient&>(*this);
  Work hold(*this);
  if (self.cache.isEmpty()) self.fillSkeleton();
  StoreHold store(cache);
  GlobalVarArray::liveValues(self.cache.getAllGlobalVarVals(), into);
  return true;
}

// Takes the variable's lock at the server and then changes the cached copy. The new value itself
// is not sent from here.
void MRepoCachedClient::setGlobalVar(const MBasicString& name, const MBasicString& value) {
  Work hold(*this);
  if (localInstance == 0) throw NotAllowedException("Not allowed to set global var when the server is a 3.x server");
  verifyGVName(name);
  updateInit();
  MBasicString locker;
  bool deleted = false;
  const bool present = lookUpVariable(cache, name, locker, deleted);
  // Only a foreign lock stops the change. With userId "u1", a locker "u2" throws, while "u1" or no
  // locker goes on.
  if (!locker.empty() && locker != userId) throw lockedVariable(locker, name);
  // Own locks need no second request; an absent or unlocked variable is locked first. The request
  // comes before the cache is touched, so a refused lock leaves the cached value as it was.
  if (!present || locker.empty()) server->lockGlobalVar(name, authStatement, userId);
  StoreHold store(cache);
  // Looked up afresh because the guard was not held during the server call. A pointer from before
  // it could be stale, and the variable may have appeared meanwhile.
  GlobalVar* held = cache.getGlobalVar(name);
  if (held != nullptr) {
    held->setValue(value, userId);
  } else {
    cache.setGlobalVarVal(GlobalVar(name, value, userId, 0));
  }
}

// Marks the cached variable as deleted instead of taking it out of the store. From then on fieldOf
// answers for it with VariableNotFoundException.
void MRepoCachedClient::removeGlobalVar(const MBasicString& name) {
  Work hold(*this);
  if (localInstance == 0) {
    throw NotAllowedException("Not allowed to remove global var when the server is a 3.x server");
  }
  verifyGVName(name);
  updateInit();
  MBasicString locker;
  bool deleted = false;
  // Removing an unknown or already deleted variable is a silent no-op, and no lock is requested
  // for it.
  if (!lookUpVariable(cache, name, locker, deleted) || deleted) return;
  if (!locker.empty() && locker != userId) throw lockedVariable(locker, name);
  if (locker.empty()) server->lockGlobalVar(name, authStatement, userId);
  StoreHold store(cache);
  GlobalVar* held = cache.getGlobalVar(name);
  if (held != nullptr) {
    // locker still holds the state from before the request. If it was empty, the lock just
    // obtained at the server is copied onto the cached record; if userId had the lock already, the
    // record shows it.
    if (locker.empty()) held->lock(userId);
    held->markDeleted();
  }
}

// ---- client variables ------------------------------------------------------------------------

void MRepoCachedClient::setClientVar(const MBasicString& name, const MBasicString& value) {
  Work hold(*this);
  verifyGVName(name);
  // Goes to the cache alone: unlike setGlobalVar there is no server lock, no locker check and no
  // test of localInstance.
  cache.setClientVarVal(GlobalVar(name, value, MBasicString(), 0));
}

MBasicString MRepoCachedClient::getClientVar(const MBasicString& name) {
  Work hold(*this);
  StoreHold store(cache);
  // An empty cache is not filled first, since client variables are set locally through
  // setClientVar and do not come with the skeleton.
  return fieldOf(cache.getClientVar(name, userId), name, [](const GlobalVar& v) { return v.getValue(); });
}

void MRepoCachedClient::removeClientVar(const MBasicString& name) {
  Work hold(*this);
  cache.removeClientVar(name);
}

MList<MBasicString>* MRepoCachedClient::getAllClientVars() {
  Work hold(*this);
  StoreHold store(cache);
  return GlobalVarArray::liveNames(cache.getAllClientVarVals());
}

bool MRepoCachedClient::getAllClientVarVals(MMap<MBasicString, MBasicString>& into) const {
  // The cast is needed only to reach the cache's variable array; nothing is fetched here, in
  // contrast to getAllGlobalVarVals.
  MRepoCachedClient& self = const_cast<MRepoCachedClient&>(*this);
  Work hold(*this);
  StoreHold store(cache);
  GlobalVarArray::liveValues(self.cache.getAllClientVarVals(), into);
  return true;
}

// ---- access --------------------------------------------------------------------------------------

bool MRepoCachedClient::isReadOnly() const { return accessType == 2 || userName.isPathEmpty(); }

// Folds every value except 2 into 3, so 5 is stored as 3, whereas setReadWrite stores the value it
// is given. The user name is left alone, so a client without one stays read-only whatever is set
// here.
void MRepoCachedClient::setAccessType(int usage) {
  Work hold(*this);
  accessType = usage == 2 ? 2 : 3;
}

// Turns a read-only client into a read-write one. The refusals come first, then the user is set,
// the instance lock is taken, the old client id is given back and a new one is obtained.
void MRepoCachedClient::setReadWrite(const MBasicString& user, int usage) {
  Work hold(*this);
  if (isInternalClient == 1) refuseOtherInstance();
  // A client with a user is given the empty text: the user cannot be set twice.
  if (!userName.isPathEmpty() && !user.empty() && user != userName.getPath()) {
    throw RepoException("You are not allowed to change user name");
  }
  if (usage == 2) {
    throw RepoException("You are not alloed to user usage hint CLINET_USAGE_READ_ONLY in this method");
  }
  if (userName.isPathEmpty() && user.empty()) throw RepoException("read-write client must have non-empty user name");
  // A client that can already write is left as it is, even when usage differs: with accessType 3 a
  // call with 5 changes nothing.
  if (!isReadOnly()) return;
  // Kept so that a failed instance lock can put the previous user back; they must be read before
  // setUser runs.
  const MGlobalName savedName = userName;
  const MBasicString savedId = userId;
  if (!user.empty()) setUser(MGlobalName(user));
  if (!userName.isPathEmpty() && localInstance != 0 && server != nullptr) {
    // The user "/" is announced as "slash"; other names are passed on unchanged.
    server->setInstanceOwner(user == "/" ? MBasicString("slash") : user);
    // Usage 3, 4 and 5 become lock modes 1, 2 and 3. Other values give 0, which skips the instance
    // lock altogether.
    const int mode = usage == 3 ? 1 : usage == 4 ? 2 : usage == 5 ? 3 : 0;
    if (mode != 0) {
      try {
        // Only the local back-end has an instance lock to take.
        CachedRepoServer* local = dynamic_cast<CachedRepoServer*>(server);
        if (local != nullptr) local->lockInstance(mode);
      } catch (RepoException&) {
        // accessType and hasClientId have not been changed yet at this point, so restoring these
        // two is enough for the client to count as read-only or not just as before.
        userName = savedName;
        userId = savedId;
        throw;
      }
    }
  }
  // dropClientId passes accessType to the server, so the old id has to go before the new access
  // type is stored.
  if (hasClientId != 0) dropClientId();
  accessType = usage;
  userId = getClientId();
  hasClientId = 1;
}

// ---- data conversion ------------------------------------------------------------------------

KovRepoData* MRepoCachedClient::storedReference(const MGlobalName* name, const char* noNameMessage,
                                                bool alwaysLookUp) {
  // Turns a name into the form in which references are stored, owned by the caller. A local name
  // becomes the node's id, an empty one a null value, and a name in another instance a prefixed
  // text. A null pointer takes the local branch too, where it ends in noNameMessage.
  if (name == nullptr || isLocalRef(*name)) {
    // The root is stored as id 0 without a lookup, because the node cache answers null for a name
    // of depth 0 and "/" would otherwise count as not found.
    if (name != nullptr && name->isAbsolute() && name->depth() == 0) return MHeapNew<KovRepoInteger>(0);
    const Node* r = name != nullptr ? cache.get(*name) : nullptr;
    if (r != nullptr) return MHeapNew<KovRepoInteger>(r->id);
    if (name == nullptr) throw OperationFailedException(noNameMessage);
    if (!name->getPath().empty()) throw NodeRefNotFoundException(*name);
    return MHeapNew<KovRepoNull>();
  }
  // A target whose instance is still to be substituted cannot be looked up yet.
  if (alwaysLookUp || !hasSubstitutionVar(name->getInstance())) {
    try {
      // Called only for its exceptions, to learn whether the target exists. Any RepoException,
      // whatever its cause, reaches the caller as NodeRefNotFoundException.
      internalClients->getNode(*name, 0, 0, 0, 0);
    } catch (RepoException&) {
      throw NodeRefNotFoundException(*name);
    }
  }
  return MHeapNew<KovRepoStringData>(REMOTE_REF_PREFIX + name->toString(false));
}

// Appends to into as it goes, so an exception halfway leaves it partly filled. The public overload
// discards its half-built Data in that case.
void MRepoCachedClient::assocToData(const KovRepoAssoc& assoc, Data* into) {
  for (int i = 0; i < assoc.getCount(); ++i) {
    const KovRepoAssocPair* pair = assoc.getNth(i);
    if (pair == nullptr) continue;
    const KovRepoAssocValue& value = pair->getValue();
    if (value.type == KovRepoAssocValue::NAME) {
      std::unique_ptr<KovRepoData> stored(storedReference(value.name, "Empty references are invalid", false));
      into->append(pair->getName(), *stored);
    } else if (value.type == KovRepoAssocValue::ASSOC) {
      // The empty Data is appended first and then filled in place by the recursion. A null assoc
      // thus still leaves an empty nested entry under its name.
      MAssociativeData* added = into->append(pair->getName(), Data());
      if (value.assoc != nullptr) assocToData(*value.assoc, static_cast<Data*>(added->getData()));
    } else {
      // Texts and bytes convert the same whoever stores them.
      KovRepoAssoc one;
      // Wrapping the single pair lets the cache's own conversion append it under the same name,
      // keeping the order of the pairs.
      one.append(pair->getName(), value);
      cache.assocToData(one, *into);
    }
  }
}

Data* MRepoCachedClient::assocToData(const KovRepoAssoc& assoc) {
  Work hold(*this);
  if (isInternalClient == 1) refuseOtherInstance();
  // Owned here until the conversion is complete, then handed to the caller, who must delete it.
  std::unique_ptr<Data> data(MHeapNew<Data>());
  assocToData(assoc, data.get());
  return data.release();
}

void MRepoCachedClient::setDataValue(Data& data, const MBasicString& key, const KovRepoAssocValue& value) {
  Work hold(*this);
  if (isInternalClient == 1) refuseOtherInstance();
  if (value.type == KovRepoAssocValue::NAME) {
    // The lookup is forced here, so a remote target is checked even if its instance holds a
    // substitution variable; assocToData leaves such a target unchecked.
    std::unique_ptr<KovRepoData> stored(storedReference(value.name, "Empty Global name for Reference", true));
    data.replaceValue(key, *stored);
    return;
  }
  if (value.type == KovRepoAssocValue::ASSOC) {
    // The nested value is complete before data is touched, so a bad reference inside it leaves the
    // old value under key. A null assoc is stored as an empty Data.
    std::unique_ptr<Data> nested(value.assoc != nullptr ? assocToData(*value.assoc) : MHeapNew<Data>());
    data.replaceValue(key, *nested);
    return;
  }
  cache.setDataValue(data, key, value);
}

KovRepoAssoc* MRepoCachedClient::dataToAssoc(const Data& data, unsigned char substitute) {
  Work hold(*this);
  return cache.dataToAssoc(data, substitute, instanceText());
}

KovRepoAssocValue* MRepoCachedClient::getDataValue(const Data& data, const MBasicString& key,
                                                   unsigned char substitute) {
  Work hold(*this);
  // The cache takes the instance before the flag here, but after it in dataToAssoc.
  return cache.getDataValue(data, key, instanceText(), substitute);
}

KovRepoAssocValue* MRepoCachedClient::getDataValue(const Data& data, const MBasicString& key) {
  return getDataValue(data, key, defaultSubstitution);
}

// ---- settings ----------------------------------------------------------------------------------

void MRepoCachedClient::setDefaultSubstitution(unsigned char on) {
  Work hold(*this);
  defaultSubstitution = on;
  // Passed on so that clients for other instances substitute in the same way as this one.
  internalClients->setDefaultSubstitution(on);
}

void MRepoCachedClient::setIsInternalClient(unsigned char on) {
  Work hold(*this);
  // setReadWrite, assocToData and setDataValue compare this with 1 before refusing, so callers
  // should pass 0 or 1.
  isInternalClient = on;
}

void MRepoCachedClient::setInstanceURL(const MBasicString& text) {
  Work hold(*this);
  instanceURL = text;
  // The cache keeps the owner instance for itself, so both have to change together.
  cache.setOwnerInstance(instanceURL);
}

void MRepoCachedClient::setTranportString(const MBasicString& text) {
  Work hold(*this);
  transportString = text;
}

MBasicString MRepoCachedClient::getTransportString() {
  Work hold(*this);
  return transportString;
}

void MRepoCachedClient::setOperationTimeout(int milliseconds) {
  Work hold(*this);
  // Without a server the setting is dropped, not remembered for later.
  if (server != nullptr) server->setOperationTimeout(milliseconds);
}

void MRepoCachedClient::setNumberOfOperationRetries(int count) {
  Work hold(*this);
  if (server != nullptr) server->setNumberOfOperationRetries(count);
}

void MRepoCachedClient::setOpWaitCallback(RepoOpWaitCb* callback) {
  Work hold(*this);
  if (server != nullptr) server->setOpWaitCallback(callback);
}

int MRepoCachedClient::getOperationTimeout() {
  Work hold(*this);
  // A getter has no meaningful number to give without a server, so it throws where the setters do
  // nothing.
  if (server == nullptr) throw OperationFailedException("No associated Server");
  return server->getOperationTimeout();
}

int MRepoCachedClient::getNumberOfOperationRetries() {
  Work hold(*this);
  if (server == nullptr) throw OperationFailedException("No associated Server");
  return server->getNumberOfOperationRetries();
}

void MRepoCachedClient::listCache(unsigned char verbose) {
  Work hold(*this);
  cache.list(verbose);
}

void MRepoCachedClient::listCacheChanges(unsigned char verbose) {
  Work hold(*this);
  cache.listChanges(userId, verbose);
}

// ---- accepted and ignored ------------------------------------------------------------------

void MRepoCachedClient::setPromotion(unsigned char) {}

void MRepoCachedClient::checkRootSecurity() {}

void MRepoCachedClient::lockNodes(MList<KovRepoNode*>&) {}

bool MRepoCachedClient::isAuthorized(const MBasicString&, const MBasicString&, void*) { return true; }

bool MRepoCachedClient::isAuthorized(const MBasicString&, const MBasicString&) { return true; }

MList<KovRepoDirNode*>* MRepoCachedClient::createDirectories(MList<MGlobalName*>&) { return nullptr; }

MList<KovRepoObjectNode*>* MRepoCachedClient::createObjects(MList<MGlobalName*>&, MList<KovRepoAssoc*>&) {
  return nullptr;
}

MList<KovRepoNode*>* MRepoCachedClient::getNodes(MList<MGlobalName*>&, unsigned char, unsigned char) {
  return nullptr;
}

// ---- forwarders --------------------------------------------------------------------------------

void MRepoCachedClient::commit() { commit(static_cast<unsigned char>(0)); }

CommitInfo* MRepoCachedClient::commit(KovRepoCommitData& data, unsigned char holdLockOnNodes) {
  // Null also stands for having no server, as in the forwarders below, so callers must test the
  // result.
  return server != nullptr ? server->commit(data, holdLockOnNodes, nullptr) : nullptr;
}

SkeletonInfo* MRepoCachedClient::rollbackChanges() {
  return server != nullptr ? server->rollback(userId, nullptr) : nullptr;
}

void MRepoCachedClient::dropClientId() {
  Work hold(*this);
  try {
    if (server != nullptr) server->dropClientId(userId, accessType);
  } catch (...) {
    // Cleared on failure too, so that a later setReadWrite does not try to drop the same id again.
    hasClientId = 0;
    throw;
  }
  hasClientId = 0;
}

SkeletonInfo* MRepoCachedClient::fetchSkeleton() { return server != nullptr ? server->fetchSkeleton() : nullptr; }

MList<Node*>* MRepoCachedClient::reserveDir(int parentId, const MList<MBasicString>& names,
                                            MList<PermissionInfo*>* permissions) {
  return server != nullptr ? server->reserveDir(parentId, names, permissions, userId, getAuthStatement()) : nullptr;
}

MList<Node*>* MRepoCachedClient::reserveObj(int parentId, const MList<MBasicString>& names,
                                            MList<PermissionInfo*>* permissions) {
  return server != nullptr ? server->reserveObj(parentId, names, permissions, userId, getAuthStatement()) : nullptr;
}

MList<int>* MRepoCachedClient::fetchRefIds(int* ids, int count, unsigned char recursive,
                                           unsigned char withReferences) {
  return server != nullptr ? server->fetchRefIds(ids, count, recursive, withReferences) : nullptr;
}

MList<Node*>* MRepoCachedClient::fetchNodes(MList<int>& ids, unsigned char withData) {
  return server != nullptr ? server->fetchNodes(ids, withData, getAuthStatement()) : nullptr;
}

MList<Node*>* MRepoCachedClient::lockNode(Node& node, unsigned char recursive) { return lockNode(node, recursive, 0); }
