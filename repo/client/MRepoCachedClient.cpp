// The cached client's state, identity, user and client id, the work lock, and reading:
// the skeleton, nodes, object data and the missing records of a request.
#include "repo/MRepoCachedClient.h"
#include "repo/InternalRepoClientsHouse.h"

#include "KovUtil/MHeap.h"
#include "repo/Data.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/KovRepoNode.h"
#include "repo/model/MRepoNodeImpl.h"
#include "repo/RepoException.h"
#include "repo/Server.h"
#include "repo/SkeletonInfo.h"

#include <climits>
#include <cstdio>

const char* const MRepoCachedClient::s_pcClassName = "MRepoCachedClient";

namespace {

const int kMaxUserLength = 2048;

// Node handles reach the root through this record; it never sits in the cache.
MRepoDir* newRootDir(MExtendedClient& client) {
  Node root;
  MRepoDir* dir = MHeapNew<MRepoDir>(client, root);
  // Marked as cached although the cache does not hold it, so that deleteUncached() passes over it;
  // the client deletes it in its destructor.
  dir->inCache = 1;
  return dir;
}

}  // namespace

MRepoCachedClient::MRepoCachedClient(Server* backEnd) : server(backEnd) { construct(); }

MRepoCachedClient::MRepoCachedClient() : server(nullptr) { construct(); }

void MRepoCachedClient::construct() {
  commitNumber = 0;
  wrapWithData = 1;
  rootDir = newRootDir(*this);
  listeners = nullptr;
  hasClientId = 0;
  authStatement = nullptr;
  localInstance = 0;
  instanceInfo = nullptr;
  accessType = -1;
  workOwner.store(std::thread::id());
  workDepth = 0;
  draining = false;
  queuedCount.store(0);
  if (server != nullptr) {
    server->addClient(*this);
    instanceURL = server->getInstanceName();
  }
  cache.setOwnerInstance(instanceURL);
  internalClients = new InternalRepoClientsHouse(this);
}

MRepoCachedClient::~MRepoCachedClient() {
  {
    Work hold(*this);
    if (server != nullptr) {
      try {
        // The id has to be given back while the server still exists, since it is deleted a few
        // lines below.
        if (hasClientId != 0) dropClientId();
      } catch (RepoException&) {
        // The back-end goes with the client; nothing is left to release there.
      }
      server->removeClient(*this);
      delete server;
      server = nullptr;
    }
    while (listeners != nullptr) {
      ListenerRec* next = listeners->next;
      delete listeners;
      listeners = next;
    }
    for (ListenerRec* rec : retiredListeners) delete rec;
    retiredListeners.clear();
    cache.clear();
    delete rootDir;
    rootDir = nullptr;
    delete internalClients;
    internalClients = nullptr;
    delete instanceInfo;
    instanceInfo = nullptr;
  }
  // The mutex is taken after the block above has let the work lock go, because release() locks
  // queueMutex itself and a std::mutex cannot be taken twice by one thread. Notices still queued
  // now are discarded, not applied.
  std::lock_guard<std::mutex> hold(queueMutex);
  queued.clear();
  queuedCount.store(0);
}

MRepoCachedClient* MRepoCachedClient::downCast(CommitListener* listener) {
  return listener != nullptr && listener->instanceOf(s_pcClassName) ? static_cast<MRepoCachedClient*>(listener)
                                                                    : nullptr;
}

const MRepoCachedClient* MRepoCachedClient::downCast(const CommitListener* listener) {
  return listener != nullptr && listener->instanceOf(s_pcClassName)
             ? static_cast<const MRepoCachedClient*>(listener)
             : nullptr;
}

const char* MRepoCachedClient::getClassName() const { return s_pcClassName; }

// Compares the pointer, not the text: an equal string stored elsewhere does not match in this
// test, so pass s_pcClassName itself.
bool MRepoCachedClient::instanceOf(const char* className) const {
  return className == s_pcClassName || CommitListener::instanceOf(className);
}

MBasicString MRepoCachedClient::instanceText() const {
  if (isInternalClient == 1) return instanceURL;
  return server != nullptr ? server->getInstanceName() : MBasicString();
}

MGlobalName MRepoCachedClient::nameOf(const Node* record) { return cache.idToGlobalName(instanceText(), record); }

// ---- the work lock ------------------------------------------------------------------

void MRepoCachedClient::acquire() {
  // The look at workOwner without the mutex is enough: only this thread ever stores its own id
  // there, so a match means it already holds the lock. Nested calls just count up workDepth, which
  // only the holder changes.
  if (workOwner.load() == std::this_thread::get_id()) {
    ++workDepth;
    return;
  }
  workMutex.lock();
  workOwner.store(std::this_thread::get_id());
  workDepth = 1;
}

// Not for a thread that already holds the lock: try_lock() on a std::mutex by its owner is
// undefined. commitNotify() therefore checks workOwner first, and release() calls this just after
// unlocking.
bool MRepoCachedClient::tryAcquire() {
  if (!workMutex.try_lock()) return false;
  workOwner.store(std::this_thread::get_id());
  workDepth = 1;
  return true;
}

void MRepoCachedClient::release() {
  if (--workDepth > 0) return;
  for (;;) {
    // Notifications that came in meanwhile are applied before anyone else gets in.
    ++workDepth;
    // With the depth raised to 1, an acquire and release inside the draining go to 2 and back to
    // 1, so they neither unlock nor start this loop again.
    drainNotifications();
    --workDepth;
    // The owner is cleared before the mutex is unlocked; done afterwards, it could wipe out the id
    // of the thread that got in next.
    workOwner.store(std::thread::id());
    workMutex.unlock();
    {
      std::lock_guard<std::mutex> hold(queueMutex);
      if (queued.empty()) return;
    }
    // Queued after the last look: take them unless another thread holds the lock now,
    // which then applies them itself.
    if (!tryAcquire()) return;
  }
}

void MRepoCachedClient::drainNotifications() {
  if (draining) return;
  draining = true;
  // INT_MAX lets every version pass. Exceptions from applyCommit() end inside applyQueued(), so
  // the flag is reset even when a notice fails.
  applyQueued(INT_MAX, false);
  draining = false;
}

// Applies the queued notices up to the given version in queue order and leaves later ones waiting.
// With 7, 9 and 8 queued and version 8, it applies 7, then 8, and keeps 9. The mutex is held only
// while a notice is picked, so commitNotify() can add more meanwhile, and each round searches from
// the front again because the queue may have changed.
void MRepoCachedClient::applyQueued(int version, bool covered) {
  for (;;) {
    // A notice queued after this look is applied by the release that follows, which
    // looks again under the mutex once the work lock is free.
    if (queuedCount.load() == 0) return;
    std::unique_ptr<KovRepoCommitData> next;
    {
      std::lock_guard<std::mutex> hold(queueMutex);
      for (auto it = queued.begin(); it != queued.end(); ++it) {
        if ((*it)->getVersion() > version) continue;
        next = std::move(*it);
        queued.erase(it);
        queuedCount.store(queued.size());
        break;
      }
    }
    if (!next) return;
    try {
      applyCommit(*next, covered);
    } catch (...) {
      // A notification has no caller to fail: the committing client's work is done, and
      // the cache keeps what was applied before the failure.
    }
    // Handles the cache took over carry inCache and survive; the rest have no other owner and are
    // freed here.
    deleteUncached(next->getAdded());
    deleteUncached(next->getModified());
  }
}

void MRepoCachedClient::lock() { acquire(); }

bool MRepoCachedClient::trylock() { return false; }

void MRepoCachedClient::unlock() { release(); }

Node* MRepoCachedClient::newHandle(const Node& record) {
  if (record.isDirectory()) return MHeapNew<MRepoDir>(*this, record);
  return MHeapNew<MRepoObj>(*this, record, wrapWithData);
}

void MRepoCachedClient::commitNotify(KovRepoCommitData& data) {
  // The back-end's records are only read here, while the back-end holds them still: the
  // queued notice carries handles of its own.
  std::unique_ptr<KovRepoCommitData> copy(MHeapNew<KovRepoCommitData>(data));
  // The copied lists still point at the back-end's records. They are blanked first, so that if a
  // handle cannot be built halfway, the cleanup below meets only own handles or null and never
  // deletes a record of the back-end.
  MList<Node*>* lists[] = {&copy->getAdded(), &copy->getModified()};
  for (MList<Node*>* list : lists) {
    for (MList<Node*>::iterator it = list->begin(); it != list->end(); ++it) *it = nullptr;
  }
  try {
    MList<Node*>* sources[] = {&data.getAdded(), &data.getModified()};
    for (int k = 0; k < 2; ++k) {
      MList<Node*>::iterator to = lists[k]->begin();
      for (MList<Node*>::iterator it = sources[k]->begin(); it != sources[k]->end(); ++it, ++to) {
        if (*it != nullptr) *to = newHandle(**it);
      }
    }
  } catch (...) {
    deleteUncached(copy->getAdded());
    deleteUncached(copy->getModified());
    throw;
  }
  {
    std::lock_guard<std::mutex> hold(queueMutex);
    queued.push_back(std::move(copy));
    queuedCount.store(queued.size());
  }
  // The holder of the work lock, this thread included, applies it before it lets go.
  if (workOwner.load() == std::this_thread::get_id()) return;
  // Taking the lock and letting it go is all that is needed, as release() drains the queue. If
  // another thread has the lock, the caller does not wait: that thread looks at the queue again
  // after unlocking.
  if (tryAcquire()) release();
}

// ---- user and client id ---------------------------------------------------------------

void MRepoCachedClient::setUser(const MGlobalName& user) {
  Work hold(*this);
  if (user == MGlobalName(MBasicString())) throw OperationFailedException("Invalid user name");
  const MBasicString text = user.toString();
  if (static_cast<int>(text.length()) > kMaxUserLength) {
    char message[96];
    std::snprintf(message, sizeof message, "User name exceeds maximum length of %d characters", kMaxUserLength);
    throw OperationFailedException(message);
  }
  if (!userId.empty()) throw OperationFailedException("Client already has user name " + userId);
  userId = text == "/" ? MBasicString("slash") : text;
  const MBasicString instance = server != nullptr ? server->getInstanceName() : MBasicString();
  userName = MGlobalName(instance, userId);
  if (server != nullptr) server->setInstanceOwner(userId);
}

MGlobalName MRepoCachedClient::getUser() {
  Work hold(*this);
  return userName;
}

MBasicString MRepoCachedClient::getUserId() {
  Work hold(*this);
  return userId;
}

void MRepoCachedClient::setAuthStatement(void* statement) {
  Work hold(*this);
  authStatement = statement;
}

void* MRepoCachedClient::getAuthStatement() { return authStatement; }

MBasicString MRepoCachedClient::getClientId() {
  Work hold(*this);
  if (userId.empty()) throw OperationFailedException("Client requires a user name to modify the repository.");
  if (server == nullptr) return MBasicString();
  return server->getClientId(userId, accessType);
}

// Prepares the client for a change. The skeleton and the client id are fetched on the first call;
// later calls pass straight through until a reset clears hasClientId or the cache is empty again.
void MRepoCachedClient::updateInit() {
  Work hold(*this);
  if (isReadOnly()) throw NotAllowedException("Read Only client can not modify repository");
  if (cache.isEmpty()) fillSkeleton();
  if (hasClientId == 0) {
    // From here on userId holds what getClientId() returned, not the text from setUser(); userName
    // still carries that one.
    userId = getClientId();
    hasClientId = 1;
  }
}

bool MRepoCachedClient::isLocalRef(const MGlobalName& name) {
  const MBasicString instance = name.getInstance();
  return instance.empty() || instance == instanceURL;
}

// ---- skeleton ------------------------------------------------------------------------------

MList<Node*>& MRepoCachedClient::wrapNodes(MList<Node*>& records) {
  for (MList<Node*>::iterator it = records.begin(); it != records.end(); ++it) {
    if (*it == nullptr || (*it)->getClassId() != Node::classId()) continue;
    Node* plain = *it;
    *it = newHandle(*plain);
    // Deleted only after its handle stands in the list: if newHandle() throws, the list still
    // holds the plain record and the caller can free it.
    delete plain;
  }
  return records;
}

Node* MRepoCachedClient::wrapNode(Node* record) {
  if (record == nullptr || record->getClassId() != Node::classId()) return record;
  Node* handle = newHandle(*record);
  delete record;
  return handle;
}

// The commit number is taken before the queue is applied: notices up to that number are passed on
// as covered, because the skeleton already contains them, and later ones wait for the next drain.
// Without a skeleton nothing changes.
void MRepoCachedClient::fillSkeleton() {
  Work hold(*this);
  std::unique_ptr<SkeletonInfo> skeleton(fetchSkeleton());
  if (!skeleton) return;
  if (skeleton->getNodes() != nullptr) cache.merge(wrapNodes(*skeleton->getNodes()), 0);
  if (localInstance != 0) cache.setGlobalVarVals(skeleton->getGlobalVars());
  commitNumber = skeleton->getCommitNumber();
  applyQueued(commitNumber, true);
}

void MRepoCachedClient::handleClientReset() {
  Work hold(*this);
  std::unique_ptr<SkeletonInfo> skeleton;
  try {
    skeleton.reset(fetchSkeleton());
    if (skeleton) localRollback(skeleton.get());
  } catch (...) {
    // The client id is forgotten on failure too, so the next updateInit() asks for a new one
    // either way.
    hasClientId = 0;
    throw;
  }
  hasClientId = 0;
}

// The skeleton must not be null; handleClientReset() checks that first. The new commit number is
// stored last and returned, so a throw on the way leaves the old one.
int MRepoCachedClient::localRollback(SkeletonInfo* skeleton) {
  Work hold(*this);
  // The skeleton holds only this client's nodes: other commits must reach the cache first.
  applyQueued(skeleton->getCommitNumber(), false);
  if (skeleton->getNodes() != nullptr) cache.mergeAndDropData(wrapNodes(*skeleton->getNodes()));
  cache.removeNewLocked(userId);
  renames.clear();
  cache.rollBackGlobalVars(userId);
  // The back-end's values replace whatever the discarded changes left in the store.
  if (localInstance != 0) cache.setGlobalVarVals(skeleton->getGlobalVars());
  commitNumber = skeleton->getCommitNumber();
  return commitNumber;
}

int MRepoCachedClient::getCommitNumber() {
  Work hold(*this);
  if (cache.isEmpty()) {
    try {
      fillSkeleton();
    } catch (RepoException&) {
      // Reported from what the client has seen so far.
    }
  }
  // Reports one less than the stored number and never below 0: 5 gives 4, while 1, 0 and negative
  // values give 0.
  return commitNumber <= 0 ? 0 : commitNumber - 1;
}

// ---- reading ---------------------------------------------------------------------------------

Node* MRepoCachedClient::cachedOrRoot(const MGlobalName& name) {
  Node* node = name.depth() == 0 ? rootDir : cache.get(name);
  if (node == nullptr) throw NodeNotFoundException(name);
  return node;
}

KovRepoNode* MRepoCachedClient::getNode(const MGlobalName& name, unsigned char withData, unsigned char recursive,
                                        unsigned char withReferences, unsigned char lock) {
  Work hold(*this);
  if (!name.isAbsolute()) {
    if (name.getPath().empty()) throw OperationFailedException("Empty Node Name");
    throw OperationFailedException("Invalid node name " + name.getPath());
  }
  if (name.depth() == 0 && lock != 0) throw NotAllowedException("you cannot lock the root");
  if (cache.isEmpty()) fillSkeleton();
  if (!isLocalRef(name)) return internalClients->getNode(name, withData, recursive, withReferences, lock);
  Node* node = cachedOrRoot(name);
  // Locked before the update, so what updateNode() fetches is read with the lock already in place.
  // The result of lockNode() is not needed here and is freed.
  if (lock != 0) delete lockNode(*node, recursive, 0);
  updateNode(*node, recursive, withReferences, withData);
  return MRepoNodeImpl::publicOf(node);
}

KovRepoObjectNode* MRepoCachedClient::getObjectData(const MGlobalName& name, unsigned char withReferences,
                                                    KovRepoDataFactory* factory) {
  return getObjectData(name, withReferences, factory, defaultSubstitution);
}

// Data is loaded whether or not a factory is given. The factory, if any, is served before the node
// is returned; the result is null when the cached node is not an MRepoObj handle.
KovRepoObjectNode* MRepoCachedClient::getObjectData(const MGlobalName& name, unsigned char withReferences,
                                                    KovRepoDataFactory* factory, unsigned char substitute) {
  Work hold(*this);
  if (!name.isAbsolute()) throw OperationFailedException("Invalid name " + name.getPath());
  if (cache.isEmpty()) fillSkeleton();
  Node* node = cachedOrRoot(name);
  if (node->isDirectory()) throw OperationFailedException("Operation invalid on directory");
  updateNode(*node, 0, withReferences, 1);
  if (factory != nullptr) startDataWalk(node, factory, substitute);
  return node->getClassId() == MRepoObj::classId() ? static_cast<MRepoObj*>(node) : nullptr;
}

void MRepoCachedClient::updateNode(Node& node, unsigned char recursive, unsigned char withReferences,
                                   unsigned char withData) {
  Work hold(*this);
  if (cache.isEmpty()) fillSkeleton();
  // What the cache answers for one node, without the list and the walk: a directory
  // without its subtree, or an object whose references are not asked for and whose data
  // is here or not asked for, needs nothing from the back-end.
  const bool refs = withReferences != 0 && localInstance == 0;
  if (node.isDirectory() ? recursive == 0 : !refs && (node.data != nullptr || withData == 0)) return;
  if (localInstance != 0) withReferences = 0;
  // References are stored inside the data, so following them needs the data as well.
  if (withReferences != 0) withData = 1;
  cache.clearMarks();
  if (cache.isCached(&node, recursive, withReferences, withReferences != 0 || withData != 0 ? 1 : 0)) return;
  int id = node.id;
  fetchMissing(&id, 1, recursive, withReferences, withData);
}

void MRepoCachedClient::updateNodes(MList<Node*>& nodes, unsigned char recursive, unsigned char withReferences,
                                    unsigned char withData) {
  Work hold(*this);
  if (nodes.empty()) return;
  if (cache.isEmpty()) fillSkeleton();
  if (localInstance != 0) withReferences = 0;
  if (withReferences != 0) withData = 1;
  if (cache.isCached(nodes, recursive, withReferences, withData)) return;

  std::unique_ptr<int[]> ids(new int[nodes.size()]);
  int count = 0;
  for (MList<Node*>::iterator it = nodes.begin(); it != nodes.end(); ++it) ids[count++] = (*it)->id;
  fetchMissing(ids.get(), count, recursive, withReferences, withData);
}

void MRepoCachedClient::fetchMissing(int* ids, int count, unsigned char recursive, unsigned char withReferences,
                                     unsigned char withData) {
  std::unique_ptr<MList<int>> covered;
  try {
    covered.reset(fetchRefIds(ids, count, recursive, withReferences));
  } catch (ClientResetException& e) {
    // The local state is rolled back first, then the exception goes on, so the caller learns of
    // the reset with the cache already set back.
    handleClientReset();
    throw ClientResetException(e.getMessage());
  } catch (RepoException& e) {
    throw RepoException(e.getMessage());
  }
  if (!covered || covered->empty()) return;

  // The ids the cache lacks, in their order; mostly all of them, which go as they came.
  MList<int> missing;
  // Take 4, 7, 9, 12 with just 9 cached: 4 and 7 pass without being stored, 9 clears the flag and
  // copies them over, 12 is appended, so 4, 7, 12 are fetched. With nothing cached, missing stays
  // empty and covered itself is used.
  bool allMissing = true;
  for (MList<int>::iterator it = covered->begin(); it != covered->end(); ++it) {
    Node* cached = cache.get(*it, 1);
    const bool lacking = cached == nullptr || (withData != 0 && !cached->isDataLoaded());
    if (lacking && !allMissing) missing.append(*it);
    if (lacking || !allMissing) continue;
    // The first id that is here: the ones before it are missing.
    allMissing = false;
    for (MList<int>::iterator before = covered->begin(); before != it; ++before) missing.append(*before);
  }
  if (!allMissing && missing.empty()) return;
  std::unique_ptr<MList<Node*>> records(fetchNodes(allMissing ? *covered : missing, withData));
  if (!records || records->empty()) return;
  try {
    if (withData != 0) {
      for (MList<Node*>::iterator it = records->begin(); it != records->end(); ++it) {
        // A node that came without data gets an empty Data, otherwise it would look unloaded and
        // be fetched again at the next request.
        if (*it != nullptr && !(*it)->isDataLoaded()) (*it)->data = MHeapNew<Data>();
      }
    }
    mergeFetched(*records, withData);
  } catch (...) {
    // Records the cache took carry inCache and are spared, so a merge that stopped halfway does
    // not lose nodes already in the cache.
    deleteUncached(*records);
    throw;
  }
  deleteUncached(*records);
}

void MRepoCachedClient::mergeFetched(MList<Node*>& records, unsigned char withData) {
  cache.merge(wrapNodes(records), withData);
}

bool MRepoCachedClient::checkNodeData(Node& node) {
  Work hold(*this);
  updateNode(node, 0, 0, 1);
  return node.data != nullptr;
}

KovRepoNodeIter* MRepoCachedClient::getChildObjects(Node* node, unsigned char recursive, unsigned char withData) {
  Work hold(*this);
  if (node == nullptr || !node->isDirectory()) return nullptr;
  MRepoNodeImpl* handle = dynamic_cast<MRepoNodeImpl*>(node);
  if (handle != nullptr) handle->checkDeleted();
  if (withData != 0) {
    // With data wanted, the immediate children are updated together before the iterator is made,
    // so their missing data comes in as one batch.
    std::unique_ptr<MList<Node*>> children(cache.collectImmediateChildren(node->id, 0));
    updateNodes(*children, recursive, 0, withData);
  }
  return getChildNodes(*node, recursive);
}

KovRepoNodeIter* MRepoCachedClient::getChildNodes(const Node& node, unsigned char recursive) {
  Work hold(*this);
  // The root handle stands outside the cache: its children hang on the cache's root.
  Node* directory = node.id == 0 ? cache.getTop() : const_cast<Node*>(&node);
  return cache.getChildNodes(directory, recursive);
}

MList<KovRepoNode*>* MRepoCachedClient::getReferencingNodes(int id) const {
  Work hold(*this);
  return cache.getReferencingNodes(id);
}

MGlobalName MRepoCachedClient::idToGlobalName(MBasicString& instance, const Node* node) {
  Work hold(*this);
  // The root handle is not in the cache, so its name is made here. An internal client uses its own
  // URL in place of the instance passed in.
  if (node != nullptr && node->id == 0) return MGlobalName(isInternalClient == 1 ? instanceURL : instance, "/");
  return cache.idToGlobalName(isInternalClient == 1 ? instanceURL : instance, node);
}

// Returns the parts of name below the ancestor: with an ancestor path of 2 entries and the name
// /a/b/c/d, the list holds c and d. A null ancestor or the root gives all parts, a name no deeper
// than the ancestor an empty list. The name has to lie under the ancestor, as only the depth is
// used. The caller owns the list.
MList<MBasicString>* MRepoCachedClient::formChildName(Node* ancestor, const MGlobalName& name) {
  std::unique_ptr<MList<MBasicString>> list(MHeapNew<MList<MBasicString>>());
  int from = 0;
  if (ancestor != nullptr && ancestor->id != 0) from = static_cast<int>(cache.formPath(ancestor).size());
  for (int i = from; i < name.depth(); ++i) list->append(name.nameAt(i));
  return list.release();
}

void MRepoCachedClient::nodeChanged(const MRepoNodeImpl& node) {
  Work hold(*this);
  if (listeners == nullptr) return;
  KovRepoEvent event(KovRepoEvent::NODE_MODIFIED, getUser(),
                     MRepoNodeImpl::publicOf(const_cast<MRepoNodeImpl*>(&node)), nullptr, 0);
  notifyListeners(event);
}

void MRepoCachedClient::deleteUncached(MList<Node*>& records) {
  for (MList<Node*>::iterator it = records.begin(); it != records.end(); ++it) {
    // Entries owned by the cache stay; deleted ones become null, so the list can be passed here
    // again without a double delete.
    if (*it != nullptr && (*it)->inCache == 0) {
      delete *it;
      *it = nullptr;
    }
  }
}

// ---- small reads ----------------------------------------------------------------------------

KovRepoVersion MRepoCachedClient::getVersion() { return KovRepoVersion(KovRepoBanner::version); }

// Fetched once and kept: the destructor and setInstanceInfo() delete it, so callers must not, and
// a pointer got earlier is dead after setInstanceInfo() replaces it.
KovRepoInstanceInfo* MRepoCachedClient::getInstanceInfo() {
  Work hold(*this);
  // Nobody hands the description of a local instance over: its back-end holds it.
  if (instanceInfo == nullptr && server != nullptr) instanceInfo = server->getInstanceInfo();
  return instanceInfo;
}

void MRepoCachedClient::setInstanceInfo(KovRepoInstanceInfo* info) {
  if (info == nullptr) return;
  Work hold(*this);
  KovRepoInstanceInfo* copy = MHeapNew<KovRepoInstanceInfo>(*info);
  delete instanceInfo;
  instanceInfo = copy;
}
