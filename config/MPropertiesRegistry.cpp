/*
 * Opens a repository connection, creates properties objects on it and owns them until it is
 * destroyed. Links whose target may not exist yet are queued in m_delayed and written at commit,
 * before the client commits and the objects follow; a rollback discards them. One mutex guards
 * both maps, and operations that hold it call others that take it again, so it must allow nested
 * locking by one thread.
 */
#include "config/MPropertiesRegistry.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MMutex.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "config/MRepoProperties.h"
#include "config/MRepositoryBaseConnection.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoClient.h"
#include "repo/KovRepoNode.h"
#include "repo/RepoException.h"

#include <algorithm>
#include <memory>
#include <vector>

MPropertiesRegistry::MPropertiesRegistry()
    : m_pMutex(new MMutex()), m_pConnection(nullptr), m_properties(101), m_delayed(101) {}

MPropertiesRegistry::MPropertiesRegistry(const MBasicString& url, const MBasicString& userName,
                                         const MBasicString& password)
    : m_pMutex(new MMutex()), m_pConnection(nullptr), m_properties(101), m_delayed(101) {
  // The destructor does not run when a constructor throws, so these two holders free the mutex and
  // the connection on failure. They let go only once nothing further can throw.
  std::unique_ptr<MMutex> mutex(m_pMutex);
  std::unique_ptr<MRepositoryBaseConnection> connection(new MRepositoryBaseConnection());
  connection->setURL(url);
  connection->createConnection(userName, password);
  if (connection->getConnection() == nullptr) M_THROW(M_ERR_CONFIG_REPOSITORY_CONNECTION, " Cannot Connect to " + url);
  m_connectionName = connection->getRepositoryName();
  m_pConnection = connection.release();
  mutex.release();
}

// The objects were built with a pointer to this registry, so they are deleted while its mutex and
// connection still exist.
MPropertiesRegistry::~MPropertiesRegistry() {
  for (MMap<MProperties*, MProperties*>::iterator it = m_properties.begin(); it != m_properties.end(); ++it) {
    delete *it->second();
  }
  m_properties.clear();
  clearDelayed();
  delete m_pMutex;
  delete m_pConnection;
}

KovRepoClient* MPropertiesRegistry::getConnection() const {
  return m_pConnection != nullptr ? m_pConnection->getConnection() : nullptr;
}

// Raises the error both for a registry built without a URL and for one whose connection has no
// client, so callers can use the result unchecked.
KovRepoClient* MPropertiesRegistry::requireConnection() const {
  KovRepoClient* client = getConnection();
  if (client == nullptr) {
    M_THROW(M_ERR_CONFIG_REPOSITORY_CONNECTION_UNAVAILABLE, " Instance name of the connection is " + m_connectionName);
  }
  return client;
}

void MPropertiesRegistry::validateUrl(const MBasicString& path) const {
  MScopedLockGuard hold(*m_pMutex);
  if (path.empty()) M_THROW(M_ERR_CONFIG_REPOSITORY_PATH, " is missing.");
  // The bar introduces a sibling position in a properties path, which has no place in the path of
  // a repository object.
  if (path.find('|') != MBasicString::npos) M_THROW(M_ERR_CONFIG_REPOSITORY_PATH, ", " + path + " is invalid.");
}

MProperties* MPropertiesRegistry::adopt(MProperties* properties) {
  // The object's own address is the key, so several read-only objects may share one path without
  // replacing each other.
  m_properties.put(properties, properties, 1);
  return properties;
}

MProperties* MPropertiesRegistry::newProperties(const MBasicString& path, unsigned char loadAll,
                                                unsigned char chaseLinks) {
  MScopedLockGuard hold(*m_pMutex);
  validateUrl(path);
  requireConnection();
  return adopt(new MRepoProperties(path, this, 0, loadAll, chaseLinks, 0, 0, 1));
}

MProperties* MPropertiesRegistry::newSettableProperties(const MBasicString& path, unsigned char loadAll,
                                                        unsigned char chaseLinks, unsigned char createIfMissing,
                                                        unsigned char lockOnOpen) {
  MScopedLockGuard hold(*m_pMutex);
  validateUrl(path);
  // Only writable objects block the path, and the paths are compared as plain text. Two writers on
  // one path are refused, while a reader next to a writer is allowed.
  for (MMap<MProperties*, MProperties*>::iterator it = m_properties.begin(); it != m_properties.end(); ++it) {
    MProperties* open = *it->second();
    if (open->isWritable() && open->getPath() == path) {
      M_THROW(M_ERR_CONFIG_REPOSITORY_PATH, ", " + path + " is already created with write.");
    }
  }
  requireConnection();
  return adopt(new MRepoProperties(path, this, 1, loadAll, chaseLinks, createIfMissing, lockOnOpen, 0));
}

MPropertiesRegistryEnumerator* MPropertiesRegistry::newEnumerator() const {
  MScopedLockGuard hold(*m_pMutex);
  return new MPropertiesRegistryEnumerator(m_properties);
}

bool MPropertiesRegistry::removeProperties(const MBasicString& path) {
  MScopedLockGuard hold(*m_pMutex);
  validateUrl(path);
  for (MMap<MProperties*, MProperties*>::iterator it = m_properties.begin(); it != m_properties.end(); ++it) {
    // Any open object on this path, even a read-only one, keeps the node from being deleted, and
    // the caller learns of it by false rather than an error.
    if ((*it->second())->getPath() == path) return false;
  }
  KovRepoClient* client = requireConnection();
  try {
    KovRepoNode* node = client->getNode(MGlobalName(path), 0, 0, 0, 1);
    // A path with no node behind it is not an error: nothing is deleted and the result is still
    // true.
    if (node != nullptr) node->deleteNode();
  } catch (const RepoException& e) {
    M_THROW(M_ERR_CONFIG_REPOSITORY_GENERAL, e.toString());
  }
  return true;
}

// ---- commit and rollback -------------------------------------------------------------------

namespace {

// The locks of a registry's repository properties objects, taken in one order (by
// address) and held for a commit or rollback: a writer holds its object's lock and then
// takes the registry's, so the registry takes the objects' locks before its own, and no
// write runs between the client's commit or rollback and the objects' following it.
class ObjectLocks {
 public:
  ObjectLocks(std::vector<MProperties*>& objects, MMutex* (*lockOf)(MProperties*)) {
    // Sorts the caller's vector in place, so its later commit or rollback loop runs in the same
    // order.
    std::sort(objects.begin(), objects.end());
    for (MProperties* properties : objects) {
      MMutex* lock = lockOf(properties);
      // Objects that are not repository properties have no lock to offer and are passed over.
      if (lock == nullptr) continue;
      lock->WriteLock();
      held.push_back(lock);
    }
  }
  ~ObjectLocks() {
    for (auto it = held.rbegin(); it != held.rend(); ++it) (*it)->Unlock();
  }

 private:
  ObjectLocks(const ObjectLocks&) = delete;
  ObjectLocks& operator=(const ObjectLocks&) = delete;
  std::vector<MMutex*> held;
};

}  // namespace

void MPropertiesRegistry::commit() {
  // The list is gathered under the registry's mutex, which is released again before the objects'
  // locks are taken. Holding it across that step would reverse the lock order and could deadlock
  // with a writer.
  std::vector<MProperties*> objects = repoObjects();
  ObjectLocks locks(objects, &MPropertiesRegistry::lockOf);
  MScopedLockGuard hold(*m_pMutex);
  // Queued links must be in the repository before the client commits. If one cannot be set, this
  // raises and neither the client nor the objects are committed.
  if (m_delayed.size() != 0) lazySetValues(m_delayed);
  KovRepoClient* client = requireConnection();
  try {
    client->commit();
  } catch (const RepoException& e) {
    M_THROW(M_ERR_CONFIG_REPOSITORY_COMMIT, e.toString());
  }
  for (MProperties* properties : objects) properties->commit();
  clearDelayed();
}

void MPropertiesRegistry::rollback() {
  std::vector<MProperties*> objects = repoObjects();
  ObjectLocks locks(objects, &MPropertiesRegistry::lockOf);
  MScopedLockGuard hold(*m_pMutex);
  KovRepoClient* client = requireConnection();
  try {
    // The client goes first: if it fails, the objects and the queued links stay as they were.
    client->rollback();
  } catch (const RepoException& e) {
    M_THROW(M_ERR_CONFIG_REPOSITORY_ROLLBACK, e.toString());
  }
  for (MProperties* properties : objects) properties->rollback();
  clearDelayed();
}

MMutex* MPropertiesRegistry::lockOf(MProperties* properties) {
  MRepoProperties* repo = dynamic_cast<MRepoProperties*>(properties);
  return repo != nullptr ? repo->m_pMutex : nullptr;
}

std::vector<MProperties*> MPropertiesRegistry::repoObjects() const {
  MScopedLockGuard hold(*m_pMutex);
  std::vector<MProperties*> objects;
  for (MMap<MProperties*, MProperties*>::iterator it = m_properties.begin(); it != m_properties.end(); ++it) {
    if ((*it->second())->isRepo()) objects.push_back(*it->second());
  }
  return objects;
}

// ---- delayed link sets ----------------------------------------------------------------------

void MPropertiesRegistry::addLazySetValue(const MBasicString& objPath, const MBasicString& key,
                                          const MBasicString& target) {
  MScopedLockGuard hold(*m_pMutex);
  // The map holds bare pointers, so an older record for the same key is deleted here before the
  // new one takes its place.
  forgetLazySetValue(objPath, key);
  m_delayed.put(objPath + key, new MDelayedPropSet(objPath, key, target), 1);
}

void MPropertiesRegistry::forgetLazySetValue(const MBasicString& objPath, const MBasicString& key) {
  MScopedLockGuard hold(*m_pMutex);
  MDelayedPropSet** pending = m_delayed.get(objPath + key);
  if (pending == nullptr) return;
  // `pending` points at the map's own entry, so the record is deleted through it before the entry
  // is removed.
  delete *pending;
  m_delayed.remove(objPath + key);
}

namespace {

// Where a data key stands relative to a deleted element <base>[<n>]: -1 when it is
// neither that element, nor below it, nor below another element of its name; else the
// element's position, with the rest of the key after the element.
int positionUnder(const MBasicString& key, const MBasicString& base, MBasicString& rest) {
  // With base "a.b", the key "a.b[2].c" gives 2 and the rest ".c", "a.b.c" gives 0 and ".c", and
  // "a.bc" gives -1 because the name goes on.
  if (key.find(base) != 0) return -1;
  const unsigned int after = base.length();
  if (after == key.length() || key[after] == '.') {
    rest = key.substr(after);
    return 0;
  }
  if (key[after] != '[') return -1;
  const unsigned int close = key.find(']', after);
  if (close == MBasicString::npos || close == after + 1) return -1;
  int position = 0;
  for (unsigned int i = after + 1; i < close; ++i) {
    if (key[i] < '0' || key[i] > '9') return -1;
    position = position * 10 + (key[i] - '0');
  }
  // After the closing bracket the key must end or go on with a dot; "a.b[2]x" is no match.
  if (close + 1 < key.length() && key[close + 1] != '.') return -1;
  rest = key.substr(close + 1);
  return position;
}

}  // namespace

// Keeps queued links in step with a deletion, after which later siblings move up by one. Deleting
// "a.b[1]" leaves "a.b.x" alone, drops "a.b[1].x" and turns "a.b[2].x" into "a.b[1].x". A key
// without a closing bracket at its end means position 0.
void MPropertiesRegistry::forgetDeletedLazySetValues(const MBasicString& objPath, const MBasicString& key) {
  MScopedLockGuard hold(*m_pMutex);
  MBasicString base = key;
  MBasicString none;
  int deleted = 0;
  if (!key.empty() && key[key.length() - 1] == ']') {
    // The last bracket is the one that counts: "a[2].b[1]" gives the base "a[2].b", so positions
    // higher up remain part of the comparison.
    const unsigned int open = key.rfind('[');
    if (open != MBasicString::npos) {
      base = key.substr(0, open);
      deleted = positionUnder(key, base, none);
      if (deleted < 0) return;
    }
  }
  std::vector<MDelayedPropSet*> moved;
  std::vector<MBasicString> gone;
  for (MMap<MBasicString, MDelayedPropSet*>::iterator it = m_delayed.begin(); it != m_delayed.end(); ++it) {
    MDelayedPropSet* pending = *it->second();
    MBasicString rest;
    const int position = pending->objPath == objPath ? positionUnder(pending->key, base, rest) : -1;
    // Covers both unrelated keys, which have -1, and siblings before the deleted one, whose
    // positions do not change.
    if (position < deleted) continue;
    gone.push_back(it->first());
    if (position == deleted) {
      delete pending;
      continue;
    }
    // Position 1 moves to 0, which is written without brackets, so "a.b[1].x" becomes "a.b.x".
    pending->key = base + (position - 1 == 0 ? MBasicString() : "[" + MStrUtil::int2string(position - 1, 0) + "]") + rest;
    moved.push_back(pending);
  }
  // Old keys all go before any new one is put in. With [2] and [3] moving to [1] and [2], removing
  // the old [2] later would take the record just moved there.
  for (const MBasicString& k : gone) m_delayed.remove(k);
  for (MDelayedPropSet* pending : moved) m_delayed.put(pending->objPath + pending->key, pending, 1);
}

void MPropertiesRegistry::lazySetValues(MMap<MBasicString, MDelayedPropSet*>& pending) {
  MScopedLockGuard hold(*m_pMutex);
  if (pending.size() == 0) return;
  KovRepoClient* client = requireConnection();
  bool applied = true;
  // Each success starts a new pass over what is left, so a link that failed earlier gets another
  // try once a different one is set. A pass without success ends the loop, and any links remaining
  // raise the error below.
  while (applied && pending.size() != 0) {
    applied = false;
    // The keys are copied first because the map is changed inside the loop.
    std::vector<MBasicString> keys;
    for (MMap<MBasicString, MDelayedPropSet*>::iterator it = pending.begin(); it != pending.end(); ++it) {
      keys.push_back(it->first());
    }
    for (const MBasicString& k : keys) {
      MDelayedPropSet* set = *pending.get(k);
      try {
        KovRepoNode* node = client->getNode(MGlobalName(set->objPath), 0, 0, 0, 0);
        if (node == nullptr || node->isDir()) break;
        KovRepoObjectNode* object = dynamic_cast<KovRepoObjectNode*>(node);
        object->setDataValue(set->key, KovRepoAssocValue(MGlobalName(set->target)));
      } catch (const RepoException&) {
        continue;  // the object or the target does not exist yet
      }
      delete set;
      pending.remove(k);
      applied = true;
      break;
    }
  }
  if (pending.size() != 0) {
    M_THROW(M_ERR_CONFIG_REPOSITORY_COMMIT, " Unable to commit because not all the dependencies are in the repository");
  }
  pending.clear();
}

// Clearing the map alone would leak the records, since it stores only pointers to them.
void MPropertiesRegistry::clearDelayed() {
  for (MMap<MBasicString, MDelayedPropSet*>::iterator it = m_delayed.begin(); it != m_delayed.end(); ++it) {
    delete *it->second();
  }
  m_delayed.clear();
}

// ---- the registry's enumerator ----------------------------------------------------------------

MPropertiesRegistryEnumerator::MPropertiesRegistryEnumerator(const MMap<MProperties*, MProperties*>& properties)
    : m_pEnumerator(properties.newEnumerator()) {}

// Frees the map's enumerator only; the properties objects stay with the registry.
MPropertiesRegistryEnumerator::~MPropertiesRegistryEnumerator() { delete m_pEnumerator; }

bool MPropertiesRegistryEnumerator::next(MBasicString& name, MProperties*& properties) {
  MProperties* key = nullptr;
  if (!m_pEnumerator->next(key, properties)) return false;
  // The name is a fixed text, so callers tell objects apart by the returned pointer, for example
  // by its getPath. At the end of the walk the name is left untouched.
  name = "Unused";
  return true;
}
