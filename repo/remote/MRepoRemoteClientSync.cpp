// The remote client's conversion of stored object data into associative lists, its
// rebuilding from the server, the restoring of its pending transaction after a client
// reset, and the delivery of an event to the node listeners.
#include "repo/MRepoRemoteClient.h"

#include "KovUtil/MHeap.h"
#include "KovUtil/MMap.h"
#include "repo/Data.h"
#include "repo/GlobalVar.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoData.h"
#include "repo/KovRepoEvent.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoFactory.h"
#include "repo/KovRepoString.h"
#include "repo/model/MRepoNodeImpl.h"
#include "repo/NodeRecords.h"
#include "repo/RepoException.h"
#include "repo/Server.h"
#include "repo/ServerBridge.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

// The cache mutex, then the pool's batch lock: the order in which the cache's own
// operations and the commit notices take them. Both are left around each server request
// (Outside): the server's answer may need strings made on another thread of this
// process, and a reader of the cache must not wait for the network.
class CacheAndBatch {
 public:
  explicit CacheAndBatch(const BasicNodeCache& cache) : cache(cache), held(false) { take(); }
  ~CacheAndBatch() { release(); }
  void take() {
    if (held) return;
    cache.lockCache();
    KovRepoString::batchLock();
    held = true;
  }
  void release() {
    if (!held) return;
    KovRepoString::batchUnlock();
    cache.unlockCache();
    held = false;
  }
  CacheAndBatch(const CacheAndBatch&) = delete;
  CacheAndBatch& operator=(const CacheAndBatch&) = delete;

 private:
  const BasicNodeCache& cache;
  bool held;
};

struct Outside {
  explicit Outside(CacheAndBatch& locks) : locks(locks) { locks.release(); }
  ~Outside() { locks.take(); }
  Outside(const Outside&) = delete;
  Outside& operator=(const Outside&) = delete;
  CacheAndBatch& locks;
};

}  // namespace

// ---- stored data to associative lists ----------------------------------------------------------

KovRepoAssoc* MRepoRemoteClient::dataToAssoc(const Data& data) {
  return dataToAssoc(data, instanceText(), defaultSubstitution);
}

KovRepoAssoc* MRepoRemoteClient::dataToAssoc(const Data& data, unsigned char substitute) {
  return dataToAssoc(data, instanceText(), substitute);
}

KovRepoAssoc* MRepoRemoteClient::dataToAssoc(const Data& data, const MBasicString& instance) {
  return dataToAssoc(data, instance, defaultSubstitution);
}

KovRepoAssoc* MRepoRemoteClient::dataToAssoc(const Data& data, const MBasicString& instance,
                                             unsigned char substitute) {
  std::unique_ptr<KovRepoAssoc> list(MHeapNew<KovRepoAssoc>());
  for (int i = 0; i < data.getNumValues(); ++i) {
    const MAssociativeData* pair = data.getNthValue(i);
    const KovRepoData* value = pair != nullptr ? pair->getData() : nullptr;
    if (value == nullptr) continue;
    const MBasicString key(pair->getName());
    if (const KovRepoInteger* ref = KovRepoInteger::downCast(value)) {
      if (ref->getAsInt() == 0) {
        list->append(key, MGlobalName(instance, MBasicString("/")));
        continue;
      }
      Node* target = nullptr;
      try {
        target = getNode(ref->getAsInt());
      } catch (RepoSecurityNotAuthorizeException&) {
        list->append(key, MGlobalName(MBasicString(), MBasicString(Node::unAuthNodeName)));
        continue;
      } catch (RepoException&) {
        target = nullptr;
      }
      // A node gone, or deleted by this client, leaves its pair out.
      if (target != nullptr && target->deleted == 0) list->append(key, m_cache->idToGlobalName(instance, target));
    } else if (const Data* nested = Data::downCast(value)) {
      std::unique_ptr<KovRepoAssoc> inner(dataToAssoc(*nested, instance, substitute));
      list->append(key, *inner);
    } else {
      std::unique_ptr<KovRepoAssocValue> converted(valueOf(value, &instance, substitute));
      if (converted) list->append(key, *converted);
    }
  }
  return list.release();
}

KovRepoAssocValue* MRepoRemoteClient::getDataValue(const Data& data, const MBasicString& key,
                                                   unsigned char substitute) {
  const MAssociativeData* pair = data.getValue(key);
  const KovRepoData* value = pair != nullptr ? pair->getData() : nullptr;
  if (value == nullptr) return nullptr;
  return valueOf(value, nullptr, substitute);
}

KovRepoAssocValue* MRepoRemoteClient::valueOf(const KovRepoData* value, const MBasicString* given,
                                              unsigned char substitute) {
  // A text, as most values are, needs no instance name.
  if (const KovRepoStringData* text = KovRepoStringData::downCast(value)) {
    return m_cache->textValue(MBasicString(text->getAsString()), substitute);
  }
  MBasicString own;
  const MBasicString& instance = given != nullptr ? *given : (own = instanceText());
  if (const KovRepoInteger* ref = KovRepoInteger::downCast(value)) {
    if (ref->getAsInt() == 0) return MHeapNew<KovRepoAssocValue>(MGlobalName(instance, MBasicString("/")));
    Node* target = nullptr;
    try {
      target = getNode(ref->getAsInt());
    } catch (RepoException&) {
      target = nullptr;
    }
    return target != nullptr ? MHeapNew<KovRepoAssocValue>(m_cache->idToGlobalName(instance, target)) : nullptr;
  }
  if (const Data* nested = Data::downCast(value)) {
    std::unique_ptr<KovRepoAssoc> inner(dataToAssoc(*nested, instance, substitute));
    return MHeapNew<KovRepoAssocValue>(*inner);
  }
  if (const KovRepoBinary* bytes = KovRepoBinary::downCast(value)) return MHeapNew<KovRepoAssocValue>(*bytes);
  if (KovRepoNull::downCast(value) != nullptr) return MHeapNew<KovRepoAssocValue>(MGlobalName());
  return nullptr;
}

// ---- rebuilding ------------------------------------------------------------------------------------

void MRepoRemoteClient::verifyIs32() {
  if (m_transport != KovRepoFactory::TRANSPORT_QV) return;
  ServerBridge* bridge = dynamic_cast<ServerBridge*>(m_server);
  if (bridge == nullptr) return;
  std::unique_ptr<MList<Node*>> answer(bridge->checkExists("/kovra", MBasicString()));
  if (answer) deleteUncached(*answer);
}

void MRepoRemoteClient::resync(unsigned char takeClientId) {
  MList<Node*>* none = nullptr;
  std::exception_ptr unused;
  resync(takeClientId, nullptr, none, unused);
}

void MRepoRemoteClient::resync(unsigned char takeClientId, const MList<MGlobalName*>* names, MList<Node*>*& answer,
                               std::exception_ptr& failure) {
  const bool withVariables = m_server != nullptr && m_serverHasGlobalVars != 0;
  ServerBridge::CountAndVariables asked = ServerBridge::askCountAndVariables(
      *m_server, withVariables, MBasicString(), names, [this] { return getAuthStatement(); });
  // The caller holds the records from here on, whatever the rebuild does next.
  answer = asked.nodes;
  asked.nodes = nullptr;
  failure = asked.nodesFailure;
  if (asked.countAnswered()) {
    m_commitNumber = asked.count;
    m_countDeferred = false;
  }
  m_cache->setNeedsResync(0);
  m_cache->clear();
  if (m_cache->getTop() == nullptr) {
    if (m_root == nullptr) m_root = MHeapNew<MRepoDir>(*this, 0, MBasicString("/"), 0, c_empty, 0);
    m_cache->setTop(m_root);
  }
  // The root lost its children: they are fetched again on the next listing.
  m_root->setComplete(0);
  if (withVariables) {
    std::unique_ptr<MList<GlobalVar>> variables = asked.takeVariables(*m_server, MBasicString());
    m_cache->setGlobalVarVals(variables.get());
    m_variablesDeferred = false;
  }
  if (m_hasClientId != 0 || takeClientId == 0) return;
  adoptClientId(getClientId());
}

unsigned char MRepoRemoteClient::attemptClientReset() {
  if (m_resetAttempted != 0) {
    // A reset failed inside a reset: the transaction cannot be restored.
    try {
      rollback();
    } catch (RepoException&) {
      // The caller rebuilds the client.
    }
    m_resetAttempted = 0;
    return 0;
  }
  m_resetAttempted = 1;
  const MBasicString oldId = m_userId;
  m_cache->flushUnlockedData();
  if (oldId.empty() || isReadOnly()) {
    m_resetAttempted = 0;
    return 1;
  }
  KovRepoCommitData* record = m_cache->getCommitData(oldId);
  // Without the id, and under a new one, the notices of other clients' commits would take
  // the nodes locked under the old id for another client's and merge over this client's
  // pending changes, which the restore would then not see.
  struct Restoring {
    MRepoRemoteClient& client;
    Restoring(MRepoRemoteClient& c, const MBasicString& id) : client(c) {
      Hold hold(client.m_mutex);
      client.m_restoringId = id;
    }
    ~Restoring() {
      Hold hold(client.m_mutex);
      client.m_restoringId = MBasicString();
    }
  } restoring(*this, oldId);
  forgetClientId();
  try {
    adoptClientId(getClientId());
  } catch (...) {
    delete record;
    throw;
  }
  const bool changed = m_userId != oldId;
  if (record == nullptr) {
    m_resetAttempted = 0;
    return 0;
  }
  bool restored = false;
  try {
    restored = restorePending(record, oldId, changed);
  } catch (RepoException&) {
    restored = false;
  }
  if (!restored) {
    // Outside the locks restorePending takes: the rollback asks the server and takes the
    // client mutex, which the commit-notice thread takes before the cache's.
    try {
      rollback();
    } catch (RepoException&) {
      // Nothing more can be undone here; the caller rebuilds the client.
    }
  }
  delete record;
  m_resetAttempted = 0;
  return restored ? 1 : 0;
}

bool MRepoRemoteClient::restorePending(KovRepoCommitData*& record, const MBasicString& oldId, bool changed) {
  void* const statement = getAuthStatement();
  CacheAndBatch batch(*m_cache);

  // Deleted nodes: those never committed simply go; the others are locked again.
  for (int id : record->getDeleted()) {
    Node* node = m_cache->get(id, 0);
    if (node != nullptr && node->lastModified == 0) m_cache->remove(id, 0);
  }
  delete record;
  record = nullptr;
  record = m_cache->getCommitData(oldId);

  // While the restore waits for the server the notice thread applies other clients'
  // commits to the cache, and one may change or free a pending record (a node moved out
  // of sight goes with its subtree). So what the restore needs is copied now, and a record
  // is only touched when found again by id with the locks held.
  MList<int> deleted = record->getDeleted();
  std::vector<int> deletedTimes;
  for (int id : deleted) {
    const Node* node = m_cache->get(id, 0);
    deletedTimes.push_back(node != nullptr ? node->lastModified : 0);
  }
  MList<int> modified;
  std::vector<int> modifiedTimes;
  for (Node* node : record->getModified()) {
    if (node == nullptr) continue;
    modified.append(node->id);
    modifiedTimes.push_back(node->lastModified);
  }
  struct Added {
    int id;
    int parentId;
    MBasicString path;
    bool directory;
  };
  std::vector<Added> added;
  {
    MList<Node*> order = record->getAdded();
    sortParentsFirst(order);
    for (Node* node : order) added.push_back(Added{node->id, node->parentId, node->name.getPath(), node->isDirectory()});
  }

  // Deleted and changed nodes: locked again, and only when nobody committed them since
  // this client read them (the times copied above: a notice may have brought the newer
  // time along), or the restored commit would delete or overwrite another's change.
  const auto relock = [&](MList<int>& ids, const std::vector<int>& times) {
    if (ids.empty()) return true;
    if (changed) {
      for (int id : ids) {
        Node* node = m_cache->get(id, 0);
        if (node != nullptr) setLocker(*node, m_userId);
      }
    }
    NodeRecords current;
    {
      Outside out(batch);
      m_server->lockNodes(ids, m_userId, statement);
      current.reset(m_server->fetchNodes(ids, 0, statement));
    }
    bool same = current.get() != nullptr && current->size() == ids.size();
    for (unsigned int i = 0; same && i < current->size(); ++i) {
      const Node* fresh = (*current)[i];
      same = fresh != nullptr && fresh != Node::unAuthNode && fresh->id != Node::unAuthNodeId &&
             m_cache->get(ids[i], 0) != nullptr && fresh->lastModified == times[i];
    }
    return same;
  };
  if (!relock(deleted, deletedTimes) || !relock(modified, modifiedTimes)) return false;

  // Added nodes, parents first, reserved again; the server may give them new ids.
  MMap<int, int> newIds(101);
  for (Added& node : added) {
    const int* moved = newIds.get(node.parentId);
    if (moved != nullptr) node.parentId = *moved;
    // The server places the components below the parent id.
    MList<MBasicString> path;
    path.append(node.path);
    NodeRecords reply;
    {
      Outside out(batch);
      reply.reset(node.directory ? m_server->reserveDir(node.parentId, path, nullptr, m_userId, statement)
                                 : m_server->reserveObj(node.parentId, path, nullptr, m_userId, statement));
    }
    const Node* first = reply.at(0);
    if (first != nullptr && first->id != node.id) newIds.put(node.id, first->id, 1);
  }

  // The records renumbered at once, found again by their former ids: one that a notice
  // took out of the cache meanwhile cannot be restored.
  std::vector<Node*> records;
  for (const Added& node : added) {
    Node* cached = m_cache->get(node.id, 0);
    if (cached == nullptr) return false;
    records.push_back(cached);
  }
  for (const Added& node : added) {
    if (newIds.get(node.id) != nullptr) m_cache->detachId(node.id);
  }
  for (size_t i = 0; i < added.size(); ++i) {
    Node* node = records[i];
    const int* renumbered = newIds.get(added[i].id);
    if (renumbered != nullptr) {
      node->id = *renumbered;
      m_cache->attachId(node);
    }
    node->parentId = added[i].parentId;
    if (changed) setLocker(*node, m_userId);
  }
  if (newIds.size() > 0) m_cache->updateReferencingNodes(newIds);
  return true;
}

void MRepoRemoteClient::handleClientReset() {
  resync(1);
  forgetClientId();
}

// ---- listeners ----------------------------------------------------------------------------------------

void MRepoRemoteClient::notifyListeners(const KovRepoEvent& event) {
  MGlobalName nodeName;
  if (event.getNode() != nullptr) {
    MRepoNodeImpl* record = MRepoNodeImpl::recordOf(event.getNode());
    // A detached handle names itself: one shown for an addition knows a path the cache
    // may not hold.
    if (record != nullptr) {
      nodeName = m_cache->get(record->id, 0) == record ? m_cache->idToGlobalName(instanceText(), record)
                                                        : event.getNode()->getName();
    }
  } else {
    nodeName = event.getMissingName();
  }
  const MGlobalName oldName = event.getOldName();
  const bool withOld = !oldName.getPath().empty();
  for (ListenerRec* rec = m_listeners; rec != nullptr; rec = rec->next) {
    if (rec->test(nodeName) || (withOld && rec->test(oldName))) rec->listener->onRepoEvent(event);
  }
}

void MRepoRemoteClient::removeDuplicates(MList<Node*>* records) {
  if (records == nullptr) return;
  // Servers send each record once: sorted ids show that without a map entry per record.
  std::vector<int> ids;
  ids.reserve(records->size());
  for (MList<Node*>::iterator it = records->begin(); it != records->end(); ++it) {
    if (*it != nullptr) ids.push_back((*it)->id);
  }
  // A server's list mostly comes in id order: ids that only rise hold no duplicate.
  if (std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<int>()) == ids.end()) return;
  std::sort(ids.begin(), ids.end());
  if (std::adjacent_find(ids.begin(), ids.end()) == ids.end()) return;
  MMap<int, Node*> seen(101);
  for (MList<Node*>::iterator it = records->begin(); it != records->end(); ++it) {
    if (*it == nullptr) continue;
    if (seen.get((*it)->id) != nullptr) {
      delete *it;
      *it = nullptr;
    } else {
      seen.put((*it)->id, *it, 1);
    }
  }
}
