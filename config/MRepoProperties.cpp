// Construction, the cache and its loaders, the repository lock and the path forms.
#include "config/MRepoProperties.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MMutex.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "config/MAbsolutePath.h"
#include "config/MDeletedNode.h"
#include "config/MPropertiesRegistry.h"
#include "config/MRepoNode.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoClient.h"
#include "repo/KovRepoNode.h"
#include "repo/RepoException.h"

#include <memory>
#include <new>

// Opens one repository node as the root of a properties tree and keeps its contents in a cache
// keyed by absolute path. Construction finds or creates the node, makes the root entry and, with
// load-all, sweeps in what lies below; otherwise fetchChildren loads one level at a time.
// Directories yield nodes, objects yield their data lists, and lists yield values or further
// lists, with a fetched flag on each entry to keep its children from being loaded twice. The mutex
// must exist before opening starts, because the opening steps lock it.
const char* const MRepoProperties::s_pcClassName = "MRepoProperties";

// Refused credentials are tested first, so they keep their own error code whatever code the caller
// passed; the prefix is left out for them.
void MRepoProperties::raise(const RepoException& e, const char* code, const char* prefix) {
  if (dynamic_cast<const RepoSecurityException*>(&e) != nullptr) {
    M_THROW(M_ERR_SECURITY_AUTHENTICATION_FAILURE, e.toString());
  }
  M_THROW(code, MBasicString(prefix) + e.toString());
}

MRepoProperties::MRepoProperties(const MBasicString& path, MPropertiesRegistry* registry, unsigned char writable,
                                 unsigned char loadAll, unsigned char chaseLinks, unsigned char createIfMissing,
                                 unsigned char lockOnOpen, unsigned char substituteVars)
    : m_bLocked(lockOnOpen != 0),
      m_bChanged(false),
      m_bWritable(writable != 0),
      m_bLoadAll(loadAll != 0),
      m_bChaseLinks(chaseLinks != 0),
      m_bPathCreated(false),
      m_pRoot(nullptr),
      m_cache(501),
      m_bSubstituteVars(substituteVars != 0),
      m_pMutex(new (std::nothrow) MMutex()) {
  if (m_pMutex == nullptr) throw MException::getDefaultMemoryException();
  m_pRegistry = registry;
  m_path = path;
  try {
    open(createIfMissing != 0);
  } catch (...) {
    // Nothing of a failed construction survives.
    cleanup();
    // A constructor that throws gets no destructor call, so the mutex has to be freed by hand.
    delete m_pMutex;
    throw;
  }
}

void MRepoProperties::open(bool createIfMissing) {
  KovRepoNode* node = nullptr;
  try {
    // Only a probe, with all flags 0: initCache asks for the node again with the real fetch and
    // lock flags once the checks below have passed.
    node = client()->getNode(MGlobalName(m_path), 0, 0, 0, 0);
  } catch (const ClientResetException& e) {
    M_THROW(M_ERR_CONFIG_REPOSITORY_GENERAL, e.toString());
  } catch (const RepoSecurityException& e) {
    M_THROW(M_ERR_SECURITY_AUTHENTICATION_FAILURE, e.toString());
  } catch (const RepoException& e) {
    // With both conditions met the failure is swallowed and node stays null, which leads to
    // createPath. Reset and security failures were raised above, so they never cause a creation.
    if (!m_bWritable || !createIfMissing) {
      M_THROW(M_ERR_CONFIG_REPOSITORY_PATH, " caused a repository exception. " + e.toString());
    }
  }
  if (node == nullptr) node = createPath(m_path);
  if (m_bWritable && node->isDir()) {
    M_THROW(M_ERR_CONFIG_REPOSITORY_PATH, ", " + m_path + " is not at object level for write properties.");
  }
  try {
    // If createPath ran, it has set m_bLocked, so the root is then fetched with the lock flag even
    // when lockOnOpen was 0.
    initCache(m_bLoadAll);
    if (m_bLoadAll) loadCache();
  } catch (const RepoException& e) {
    raise(e, M_ERR_CONFIG_REPOSITORY_GENERAL);
  }
}

MRepoProperties::~MRepoProperties() {
  // Waits for an operation still under way. The owner must see that no new one starts, since the
  // mutex itself goes right after the unlock.
  m_pMutex->WriteLock();
  cleanupDeletedNodes();
  cleanup();
  m_pMutex->Unlock();
  delete m_pMutex;
}

KovRepoClient* MRepoProperties::client() const {
  KovRepoClient* result = m_pRegistry != nullptr ? m_pRegistry->getConnection() : nullptr;
  if (result == nullptr) {
    M_THROW(M_ERR_CONFIG_REPOSITORY_CONNECTION_UNAVAILABLE, " no repository client for " + m_path);
  }
  return result;
}

// ---- the cache ------------------------------------------------------------------------------

MRepoNode* MRepoProperties::cached(const MBasicString& path) const {
  MRepoNode** slot = m_cache.get(path);
  return slot != nullptr ? *slot : nullptr;
}

void MRepoProperties::cacheEntry(MRepoNode* entry) const {
  // Looked up before the put, which replaces the map's pointer to the old entry. Storing the same
  // entry again frees nothing.
  MRepoNode* displaced = cached(entry->getPath());
  m_cache.put(entry->getPath(), entry, 1);
  if (displaced != nullptr && displaced != entry && displaced != m_pRoot) delete displaced;
}

// Frees the root as well, since it sits in the cache like the rest, and does not clear m_pRoot.
// Whoever goes on using the object must take the root out first, as resetToRoot does.
void MRepoProperties::cleanup() {
  for (MMap<MBasicString, MRepoNode*>::iterator it = m_cache.begin(); it != m_cache.end(); ++it) {
    delete *it->second();
  }
  m_cache.clear();
}

void MRepoProperties::cleanupDeletedNodes() {
  for (MList<MDeletedNode*>::iterator it = m_deletedNodes.begin(); it != m_deletedNodes.end(); ++it) {
    delete *it;
  }
  m_deletedNodes.clear();
}

void MRepoProperties::resetToRoot() {
  MRepoNode* root = m_pRoot;
  if (root != nullptr) m_cache.remove(root->getPath());
  cleanup();
  if (root != nullptr) {
    // Without this the emptied cache would pass for complete, and fetchChildren would return
    // without loading anything.
    root->setChildrenFetched(false);
    m_cache.put(root->getPath(), root, 1);
  }
}

// Tries the plain name, then counts up: with item and item|1 cached, name ends as item|2 and the
// result is 2. Callers such as loadCache already hold the mutex, so it has to be re-entrant.
int MRepoProperties::getNextName(const MBasicString& path, MBasicString& name) const {
  MScopedLockGuard hold(*m_pMutex);
  name = path;
  int index = 0;
  while (cached(name) != nullptr) {
    ++index;
    name = path + "|" + MStrUtil::int2string(index, 0);
  }
  return index;
}

bool MRepoProperties::initCache(bool loadAll) {
  MScopedLockGuard hold(*m_pMutex);
  const unsigned char fetch = loadAll ? 1 : 0;
  KovRepoNode* node = client()->getNode(MGlobalName(m_path), fetch, fetch, fetch, m_bLocked ? 1 : 0);
  if (node == nullptr) return false;
  const MBasicString key = node->getName().getPath();
  MRepoNode* root = MRepoNode::forNode(node, key, loadAll);
  m_pRoot = root;
  m_cache.put(key, root, 1);
  return true;
}

void MRepoProperties::loadCache() {
  MScopedLockGuard hold(*m_pMutex);
  if (m_pRoot == nullptr) return;
  if (m_pRoot->isDir()) {
    iterDir(m_pRoot, true);
  } else {
    iterObj(m_pRoot, true);
  }
}

// Does not descend into subdirectories: in recursive mode they are marked fetched at once, which
// relies on this one iteration, asked for with both flags set, to deliver their contents too.
// Objects still need iterObj for the values in their data.
void MRepoProperties::iterDir(MRepoNode* entry, bool recursive) const {
  const unsigned char flag = recursive ? 1 : 0;
  KovRepoNodeIter* children = entry->getDir()->getChildObjects(flag, flag);
  std::unique_ptr<KovRepoNodeIter> release(children);
  while (children != nullptr && children->hasNext()) {
    KovRepoNode* node = children->next();
    if (node == nullptr) continue;
    const MBasicString key = node->getName().getPath();
    // An entry already cached under the key stands for the same node and may be held
    // by a caller (the walk of a read, the root): it stays, and is completed.
    MRepoNode* child = cached(key);
    if (child == nullptr) {
      child = MRepoNode::forNode(node, key, recursive);
      m_cache.put(key, child, 1);
      if (recursive && child->isObj()) iterObj(child, true);
    } else if (recursive && !child->isChildrenFetched()) {
      if (child->isObj()) {
        iterObj(child, true);
      } else if (child->isDir()) {
        child->setChildrenFetched(true);
      }
    }
  }
  entry->setChildrenFetched(true);
}

void MRepoProperties::iterObj(MRepoNode* entry, bool recursive) const {
  try {
    KovRepoAssoc* data = entry->getObj()->getData(m_bSubstituteVars ? 1 : 0);
    if (data != nullptr) {
      // This temporary entry owns the data list and frees it at the end of the block, which is why
      // iterAssoc clones whatever it keeps.
      MRepoNode list(data, entry->getPath(), false);
      list.setObjPath(entry->getPath());
      iterAssoc(&list, entry->getPath(), recursive);
    }
  } catch (const RepoException& e) {
    raise(e, M_ERR_CONFIG_REPOSITORY_GENERAL);
  }
  // Also reached when the object has no data, so an empty object is not read again. After a raise
  // the flag stays clear and a later fetch tries once more.
  entry->setChildrenFetched(true);
}

// Gives each pair the next free name: three item pairs under /cfg/conn become /cfg/conn/item,
// /cfg/conn/item|1 and /cfg/conn/item|2. A second run would add item|3 and onwards instead of
// replacing them, so the fetched flag must be checked before calling, as fetchChildren does.
void MRepoProperties::iterAssoc(MRepoNode* entry, const MBasicString& parentPath, bool recursive) const {
  const KovRepoAssoc* list = entry->getAssoc();
  for (int i = 0; i < list->getCount(); ++i) {
    const KovRepoAssocPair* pair = list->getNth(i);
    if (pair == nullptr) continue;
    MBasicString name;
    getNextName(MAbsolutePath(parentPath, pair->getName()).get(), name);
    const KovRepoAssocValue& value = pair->getValue();
    MRepoNode* child = value.type == KovRepoAssocValue::ASSOC
                           ? new MRepoNode(value.assoc->clone(), name, recursive)
                           : new MRepoNode(new KovRepoAssocValue(value), name, false);
    child->setObjPath(entry->getObjPath());
    m_cache.put(name, child, 1);
    if (child->isAssoc() && recursive) iterAssoc(child, name, true);
  }
  entry->setChildrenFetched(true);
}

void MRepoProperties::fetchChildren(MRepoNode* entry) const {
  if (entry->isChildrenFetched()) return;
  if (entry->isDir()) {
    iterDir(entry, false);
  } else if (entry->isObj()) {
    iterObj(entry, false);
  } else if (entry->isAssoc()) {
    iterAssoc(entry, entry->getPath(), false);
  }
}

// ---- the repository lock --------------------------------------------------------------------

bool MRepoProperties::lock() {
  MScopedLockGuard hold(*m_pMutex);
  if (!m_bWritable) return false;
  if (isLocked()) return true;
  try {
    client()->getNode(MGlobalName(m_path), 0, 0, 0, 1);
  } catch (const ClientResetException& e) {
    M_THROW(M_ERR_CONFIG_REPOSITORY_GENERAL, e.toString());
  } catch (const RepoSecurityException& e) {
    M_THROW(M_ERR_SECURITY_AUTHENTICATION_FAILURE, e.toString());
  } catch (const RepoException&) {
    return false;
  }
  m_bLocked = true;
  return true;
}

// ---- creating the base object ---------------------------------------------------------------

KovRepoObjectNode* MRepoProperties::createPath(const MBasicString& path) {
  MScopedLockGuard hold(*m_pMutex);
  MAbsolutePath absolute(path);
  const MBasicString parent = absolute.getPath();
  if (!parent.empty()) {
    try {
      client()->createDirectory(MGlobalName(parent));
    } catch (const NodeExistsException&) {
      // The usual case: only the object is new.
    } catch (const RepoException& e) {
      M_THROW(M_ERR_CONFIG_REPOSITORY_GENERAL, e.toString());
    }
  }
  KovRepoObjectNode* object = nullptr;
  try {
    KovRepoAssoc empty;
    object = client()->createObject(MGlobalName(absolute.get()), &empty);
  } catch (const RepoException& e) {
    M_THROW(M_ERR_CONFIG_REPOSITORY_PATH, " caused a repostiory exception. " + e.toString());
  }
  // Set only once the object exists. With m_bLocked true, a later lock() succeeds without asking
  // the client.
  m_bChanged = true;
  m_bLocked = true;
  m_bPathCreated = true;
  return object;
}

// ---- the path forms -------------------------------------------------------------------------

MBasicString MRepoProperties::sdkFormat2Repo(const MBasicString& path) {
  MBasicString text(path);
  if (!text.empty() && text[0u] == '/') text.erase(0, 1);
  MBasicString result;
  // True while a position still lacks its closing bracket. In /list|1/x the bar writes [ and the
  // next slash writes ] before its dot, giving list[1].x; for /list|1 the check after the loop
  // closes it.
  bool open = false;
  for (unsigned int i = 0; i < text.length(); ++i) {
    const char c = text[i];
    if (c == '/') {
      if (open) result += ']';
      open = false;
      result += '.';
    } else if (c == '|') {
      if (open) result += ']';
      open = true;
      result += '[';
    } else {
      result += c;
    }
  }
  if (open) result += ']';
  return result;
}

MBasicString MRepoProperties::repoFormat2Sdk(const MBasicString& path) {
  MBasicString result;
  if (path.empty() || path[0u] != '/') result += '/';
  for (unsigned int i = 0; i < path.length(); ++i) {
    const char c = path[i];
    if (c == '.') {
      result += '/';
    } else if (c == '[') {
      result += '|';
    } else if (c != ']') {
      result += c;
    }
  }
  return result;
}

// For /cfg/conn/ssl|1 and the prefix /cfg/conn the rest is /ssl|1, slash included. A prefix that
// does not occur gives true and the whole path.
bool MRepoProperties::deriveRelativePath(const MBasicString& full, const MBasicString& prefix,
                                         MBasicString& relative) {
  if (full == prefix) return false;
  const unsigned int at = full.find(prefix);
  relative = at == MBasicString::npos ? full : full.substr(at + prefix.length());
  return true;
}

// A text of spaces only moves first up to end, so the length is 0 and the result empty.
MBasicString MRepoProperties::trimWhitespaces(const MBasicString& text) {
  unsigned int first = 0;
  unsigned int end = text.length();
  while (first < end && text[first] == ' ') ++first;
  while (end > first && text[end - 1] == ' ') --end;
  return text.substr(first, end - first);
}

MBasicString MRepoProperties::readPath(const MBasicString& path) const {
  return MAbsolutePath(m_path, MGlobalName(repoFormat2Sdk(path)).getPath()).get();
}
