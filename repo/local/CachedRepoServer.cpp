// The local server object, its node store, the skeleton, reads and reservations.
#include "repo/CachedRepoServer.h"

#include "KovUtil/MHeap.h"
#include "repo/GlobalVar.h"
#include "repo/InstanceLockInfo.h"
#include "repo/KovRepoInstanceInfo.h"
#include "repo/PermissionInfo.h"
#include "repo/RepoException.h"
#include "repo/SkeletonInfo.h"

#include <ctime>
#include <iostream>
#include <limits>
#include <cstdio>
#include <memory>
#include <vector>

unsigned int CachedRepoServer::serverIDGenerator = 0;
const MBasicString CachedRepoServer::INSTANCE_PROPERTY_SHADOW_PREFIX("runOnce");

// Directory ids count down from -1 and object ids count up from 1, so the two ranges cannot meet
// and 0 stays free for the root.
CachedRepoServer::CachedRepoServer(const MBasicString& instanceName)
    : m_instanceLockInfo(nullptr),
      m_shuttingDown(0),
      m_instanceInfo(nullptr),
      m_copyWithData(0),
      m_commitCount(0),
      m_nextDirId(-1),
      m_nextObjId(1),
      m_lockTimeout(0),
      m_listeners(nullptr),
      m_clients(nullptr),
      m_securityContext(nullptr),
      m_serverId(serverIDGenerator++),
      m_readOnlyClients(nullptr) {
  setInstanceName(instanceName);
}

namespace {

template <class Rec>
void freeAll(Rec*& head) {
  // The next pointer is read before the delete because the record that holds it is gone
  // afterwards.
  while (head != nullptr) {
    Rec* next = head->next;
    delete head;
    head = next;
  }
}

}  // namespace

CachedRepoServer::~CachedRepoServer() {
  m_shuttingDown = 1;
  delete m_instanceLockInfo;
  delete m_instanceInfo;
  freeAll(m_listeners);
  freeAll(m_clients);
  freeAll(m_readOnlyClients);
}

long CachedRepoServer::currentTime() const { return static_cast<long>(std::time(nullptr)); }

MBasicString CachedRepoServer::storeName() const { return "instance " + m_instanceName; }

int CachedRepoServer::nextDirId() {
  // The test comes before the narrowing cast and needs a counter wider than int: the smallest int
  // is still handed out, and the call after that throws instead of wrapping into the object ids.
  if (m_nextDirId < std::numeric_limits<int>::min()) {
    throw RepoException("no node id is left in " + storeName() + " for a directory");
  }
  return static_cast<int>(m_nextDirId--);
}

int CachedRepoServer::nextObjId() {
  if (m_nextObjId > std::numeric_limits<int>::max()) {
    throw RepoException("no node id is left in " + storeName() + " for an object");
  }
  return static_cast<int>(m_nextObjId++);
}

void CachedRepoServer::setInstanceLockInfo(const InstanceLockInfo* info) {
  delete m_instanceLockInfo;
  // The server keeps its own copy. The member is nulled before the new one is built, so a copy
  // that throws leaves no pointer to the deleted info for the destructor to free again.
  m_instanceLockInfo = nullptr;
  if (info != nullptr) m_instanceLockInfo = new InstanceLockInfo(*info);
}

void CachedRepoServer::clear() {
  m_cache.clear();
  // With the cache empty the numbering starts over, so an id kept from before the clear may later
  // name a different node.
  m_nextDirId = -1;
  m_nextObjId = 1;
}

MBasicString CachedRepoServer::toString() const {
  char text[48];
  std::snprintf(text, sizeof text, "{server %u}", m_serverId);
  return MBasicString(text);
}

void CachedRepoServer::list() const { list(std::cout); }

void CachedRepoServer::list(std::ostream& out) const { const_cast<MRepoNodeCache&>(m_cache).list(out, 0); }

MGlobalName CachedRepoServer::fullName(const Node* record) const {
  return m_cache.idToGlobalName(m_instanceName, record);
}

// Gathers the cache's own records, not copies, and skips those whose lastModified is still 0. The
// caller owns the list but not the nodes in it.
MList<Node*>* CachedRepoServer::committedRecords() const {
  std::unique_ptr<MList<Node*>> records(MHeapNew<MList<Node*>>());
  for (int i = m_cache.size() - 1; i >= 0; --i) {
    Node* r = m_cache.getByIndex(i);
    if (r->lastModified != 0) records->append(r);
  }
  return records.release();
}

SkeletonInfo* CachedRepoServer::fetchSkeleton() {
  std::unique_ptr<MList<Node*>> records(committedRecords());
  std::unique_ptr<MList<GlobalVar>> variables;
  {
    // The set belongs to the cache, so the guard is held from fetching the pointer until the
    // variables have been taken out of it. With no variables the skeleton gets a null list.
    BasicNodeCache::Guard hold(m_cache);
    const GlobalVarArray* set = m_cache.getAllGlobalVarVals();
    if (set != nullptr && set->getCount() > 0) {
      std::unique_ptr<GlobalVarArray> committed(set->removeNew());
      variables.reset(committed->getArray());
    }
  }
  // The lists are released only once the SkeletonInfo exists; if building it throws, the
  // unique_ptrs still free them.
  SkeletonInfo* skeleton = MHeapNew<SkeletonInfo>(m_commitCount, records.get(), variables.get());
  records.release();
  variables.release();
  return skeleton;
}

// The result has one entry per id, in the order asked for, so a caller can match nodes to ids by
// position. One unreadable node refuses the whole request.
MList<Node*>* CachedRepoServer::fetchNodes(MList<int>& ids, unsigned char, void* statement) {
  std::unique_ptr<MList<Node*>> records(MHeapNew<MList<Node*>>());
  for (MList<int>::iterator it = ids.begin(); it != ids.end(); ++it) {
    Node* r = m_cache.get(*it, 1);
    records->append(r);
    // An id of no record reads as a null entry: there is nothing to authorise.
    if (r != nullptr && !authorise(r, statement, PermissionInfo::READ_PRIV)) {
      throw NotAllowedException("permission denied");
    }
  }
  // The handle is put on the nodes in a second pass, so a refusal in the first one has changed no
  // record.
  if (m_securityContext != nullptr) {
    for (MList<Node*>::iterator it = records->begin(); it != records->end(); ++it) {
      if (*it == nullptr) continue;
      if (!authorise(*it, statement, PermissionInfo::READ_PRIV)) {
        throw RepoSecurityNotAuthorizeException("permission denied");
      }
      (*it)->securityHandle = statement;
    }
  }
  return records.release();
}

MList<int>* CachedRepoServer::fetchRefIds(int* ids, int count, unsigned char recursive, unsigned char chaseRefs) {
  std::unique_ptr<MList<int>> list(MHeapNew<MList<int>>());
  // The requested ids seed the list that collectRefIds() then works on in place. A null array
  // counts as empty whatever the count says.
  for (int i = 0; i < count && ids != nullptr; ++i) list->append(ids[i]);
  m_cache.collectRefIds(*list, recursive, chaseRefs);
  return list.release();
}

MList<Node*>* CachedRepoServer::reserveDir(int parentId, const MList<MBasicString>& names,
                                           MList<PermissionInfo*>* permissions, const MBasicString& clientId,
                                           void* statement) {
  return createNode(parentId, names, permissions, clientId, statement, 1);
}

MList<Node*>* CachedRepoServer::reserveObj(int parentId, const MList<MBasicString>& names,
                                           MList<PermissionInfo*>* permissions, const MBasicString& clientId,
                                           void* statement) {
  return createNode(parentId, names, permissions, clientId, statement, 0);
}

// Climbs from the record to the root, id 0, and throws if another live client holds a lock on the
// way. Unlocked nodes, the caller's own locks and the locks of dead clients let the climb go on.
void CachedRepoServer::checkParentLocked(const Node* record, const MBasicString& clientId) {
  while (record != nullptr && record->id != 0) {
    // Parent id and locker are copied first: checkDead() may roll the locker back and take this
    // record out of the cache, after which it must not be read. The climb goes on by id and ends
    // if the parent is gone too.
    const int parentId = record->parentId;
    const MBasicString locker = record->getLocker();
    if (!locker.empty() && locker != clientId && !checkDead(locker)) {
      throw NodeLockedException(locker, fullName(record));
    }
    record = m_cache.get(parentId, 0);
  }
}

// Walks the path down to its first missing element, then creates that one and all below it, locked
// by the client. For an object path a, b, c where a exists as -1, b becomes directory -2 and c
// becomes object 1. The list returned holds the new nodes deepest first, here c then b.
MList<Node*>* CachedRepoServer::createNode(int parentId, const MList<MBasicString>& names, MList<PermissionInfo*>*,
                                           const MBasicString& clientId, void* statement, unsigned char directory) {
  // Besides refusing unknown or reset clients, this counts as a heartbeat, so the caller is not
  // taken for dead while its own request runs.
  validateClientID(clientId);
  if (names.empty()) throw NotAllowedException("missing node name");
  // The root is there even while a cleared cache has no record of it.
  Node* parent = m_cache.get(parentId, 1);
  if (parent == nullptr && parentId != 0) throw NodeNotFoundException(MGlobalName(m_instanceName, MBasicString()));
  if (parent != nullptr && !parent->isDirectory()) {
    throw NotAllowedException("Node " + fullName(parent).toString(false) + " is not a directory");
  }
  if (!authorise(parent, statement, PermissionInfo::WRITE_PRIV)) throw NotAllowedException("permission denied");

  checkParentLocked(parent, clientId);
  // A dead locker's rollback may have taken an uncommitted parent away.
  if (parentId != 0 && m_cache.get(parentId, 1) == nullptr) {
    throw NodeNotFoundException(MGlobalName(m_instanceName, MBasicString()));
  }

  const int n = static_cast<int>(names.size());
  int current = parentId;
  int first = n;  // the first element to create
  int i = 0;
  for (MList<MBasicString>::iterator it = names.begin(); it != names.end(); ++it, ++i) {
    const bool last = i == n - 1;
    Node* child = m_cache.get(current, *it, 0);
    // After a dead locker's rollback the child is looked up again, since a node it had only
    // reserved may be gone. The loop ends when the child is missing, unlocked or the caller's.
    while (child != nullptr) {
      const MBasicString locker = child->getLocker();
      if (locker.empty() || locker == clientId) break;
      if (!checkDead(locker)) {
        // Another live client's lock on the last element means the name is taken; higher up it
        // means the path is blocked for now, hence the two exceptions.
        if (last) throw NodeExistsException(fullName(child));
        throw NodeLockedException(locker, fullName(child));
      }
      child = m_cache.get(current, *it, 0);
    }
    if (child == nullptr) {
      first = i;
      break;
    }
    // The caller's own reservations and locks are walked through like any other record:
    // a path is never given a second child of the same name.
    if (!child->isDirectory() && !last) {
      throw NotAllowedException("Node " + fullName(child).toString(false) + " is not a directory");
    }
    // An existing last element is accepted only if the caller holds its lock, which makes
    // repeating a reservation harmless; an unlocked one is already there and cannot be reserved.
    if (last && child->getLocker() != clientId) throw NodeExistsException(fullName(child));
    current = child->id;
  }

  std::unique_ptr<MList<Node*>> created(MHeapNew<MList<Node*>>());
  if (first == n) return created.release();  // the whole path is the caller's already
  i = 0;
  std::vector<int> added;
  try {
    for (MList<MBasicString>::iterator it = names.begin(); it != names.end(); ++it, ++i) {
      if (i < first) continue;
      const bool last = i == n - 1;
      // Missing elements above the last are created as directories even when an object is asked
      // for, because they must hold the next one.
      const int id = directory != 0 || !last ? nextDirId() : nextObjId();
      std::unique_ptr<Node> record(MHeapNew<Node>(id, *it, current, clientId, 0));
      record->securityHandle = statement;
      // Room is made before the record enters the cache, so that push_back() cannot fail in
      // between and leave a record the handler below does not know of.
      added.reserve(added.size() + 1);
      m_cache.add(record.get());
      added.push_back(id);
      created->insert(0, record.release());
      current = id;
    }
  } catch (...) {
    // A reservation that fails leaves no record behind.
    m_cache.removeAll(added);
    // The ids already drawn are not given back; the counters simply go on after the gap.
    throw;
  }
  return created.release();
}
