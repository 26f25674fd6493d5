// Repairing the cache of a repository properties object from the repository: written
// paths read again, recorded deletions put back, and the cache entries of a repeated
// name dropped or rebuilt from their parent's data.
#include "config/MRepoProperties.h"

#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "config/MAbsolutePath.h"
#include "config/MDeletedNode.h"
#include "config/MRepoNode.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoNode.h"
#include "repo/RepoException.h"

#include <map>
#include <memory>
#include <string>

namespace {

// A cache entry for one element of an object's data: a nested list gives a list entry,
// as the loaders make them, anything else a value entry.
MRepoNode* elementEntry(const KovRepoAssocValue& value, const MBasicString& path, const MBasicString& objPath) {
  // Both branches copy, so the caller may free the value at once, as undoUpdates does. The object
  // path is what later leads from the entry back to its object.
  MRepoNode* entry = value.type == KovRepoAssocValue::ASSOC
                         ? new MRepoNode(value.assoc->clone(), path, false)
                         : new MRepoNode(new KovRepoAssocValue(value), path, false);
  entry->setObjPath(objPath);
  return entry;
}

// "item|2" -> "item" and 2; "item" -> "item" and 0.
void splitIndex(const MBasicString& name, MBasicString& base, int& index) {
  const unsigned int bar = name.find('|');
  if (bar == MBasicString::npos) {
    base = name;
    index = 0;
    return;
  }
  base = name.substr(0, bar);
  index = MStrUtil::string2int(name.substr(bar + 1), 0);
}

MBasicString indexed(const MBasicString& base, int index) {
  // Index 0 gets no suffix, so "item|0" and "item" come to the same cache path.
  return index == 0 ? base : base + "|" + MStrUtil::int2string(index, 0);
}

}  // namespace

// Reads each written path again from its object and replaces the cached value by what is there
// now, or drops it if there is nothing. Paths without a cached entry or object are skipped. The
// list of paths is not cleared here; commit and rollback do that.
void MRepoProperties::undoUpdates() {
  for (MList<MBasicString>::iterator it = m_updatedPaths.begin(); it != m_updatedPaths.end(); ++it) {
    MRepoNode* entry = cached(*it);
    if (entry == nullptr) continue;
    MRepoNode* object = cached(entry->getObjPath());
    if (object == nullptr || !object->isObj()) continue;
    KovRepoAssocValue* value = nullptr;
    try {
      value = object->getObj()->getDataValue(sdkFormat2Repo(entry->getChildrenPath()));
    } catch (const ClientResetException& e) {
      M_THROW(M_ERR_CONFIG_REPOSITORY_GENERAL, e.toString());
    } catch (const RepoException&) {
      // Counts as no value: the written element is gone.
      value = nullptr;
    }
    // Both strings are copied out first, since they are needed after the entry is deleted.
    const MBasicString path = MAbsolutePath(*it).get();
    const MBasicString objPath = entry->getObjPath();
    if (entry == m_pRoot) {
      KovRepoAssocValue::destroy(value);
      continue;
    }
    // The entry may be cached under the path as recorded and under its absolute form. Both go
    // before the delete, or the cache would keep a pointer to freed memory.
    m_cache.remove(*it);
    if (path != *it) m_cache.remove(path);
    delete entry;
    if (value != nullptr) {
      std::unique_ptr<KovRepoAssocValue> held(value);
      cacheEntry(elementEntry(*held, path, objPath));
    }
  }
}

void MRepoProperties::undoDeletes() {
  // Going from last to first matters where two records cover the same list: the one at the lower
  // place is written last, and its saved list stands.
  for (unsigned int place = m_deletedNodes.size(); place-- > 0;) {
    MDeletedNode* record = m_deletedNodes[place];
    if (record == nullptr) continue;
    removeFromCache(record->path);
    MRepoNode* object = cached(record->objPath);
    // Without its object in the cache the record cannot be put back; it stays for a
    // later attempt or until commit or rollback.
    if (object == nullptr || !object->isObj()) continue;
    const KovRepoAssoc empty;
    const KovRepoAssoc& saved = record->assoc != nullptr ? *record->assoc : empty;
    try {
      if (record->key.empty()) {
        object->getObj()->setData(saved);
      } else {
        object->getObj()->setDataValue(record->key, KovRepoAssocValue(saved));
      }
    } catch (const RepoException& e) {
      raise(e, M_ERR_CONFIG_REPOSITORY_GENERAL);
    }
    if (record->key.empty()) {
      refreshCache(object, record->path);
    } else {
      // The cached list itself lost the element too: it is replaced by the saved one.
      MRepoNode* cachedList = cached(record->assocPath);
      if (cachedList != nullptr && cachedList->isAssoc()) {
        // The flag is carried over: where it is true, getNode does not load the children again, so
        // refreshCache below has to put the lost ones back.
        MRepoNode* restored = new MRepoNode(saved.clone(), record->assocPath, cachedList->isChildrenFetched());
        restored->setObjPath(cachedList->getObjPath());
        cacheEntry(restored);
      }
      // From here the local entry owns the record's list. The reference saved still points to that
      // list, so it must not be used after this block.
      MRepoNode list(record->assoc != nullptr ? record->assoc : saved.clone(), record->assocPath, false);
      record->assoc = nullptr;  // the list entry has it now
      list.setObjPath(record->objPath);
      refreshCache(&list, record->path);
    }
    delete record;
    // The slot is emptied, not removed, so the other records keep their places; a later run skips
    // it.
    m_deletedNodes[place] = nullptr;
  }
}

// Drops the named element and the cached ones that follow it: "/a/item|1" removes item|1, item|2
// and so on up to the first that is not cached, while item stays. The root entry also ends the
// run.
void MRepoProperties::removeFromCache(const MBasicString& path) {
  const unsigned int slash = path.rfind('/');
  const MBasicString parent = slash == MBasicString::npos ? MBasicString() : path.substr(0, slash + 1);
  MBasicString base;
  int index = 0;
  splitIndex(slash == MBasicString::npos ? path : path.substr(slash + 1), base, index);
  MBasicString current = parent + indexed(base, index);
  base = parent + base;
  for (MRepoNode* entry = cached(current); entry != nullptr && entry != m_pRoot; entry = cached(current)) {
    // This comes before the delete because the children's names are read from the list that the
    // entry owns.
    if (entry->isAssoc()) removeChildrenFromCache(entry->getAssoc(), entry->getPath(), entry->isChildrenFetched());
    m_cache.remove(current);
    delete entry;
    current = base + "|" + MStrUtil::int2string(++index, 0);
  }
}

// Rebuilds the cache names from the list's data by counting repeats: the pairs item, x, item give
// item, x and item|1. Without recursive, entries below a nested list stay cached.
void MRepoProperties::removeChildrenFromCache(KovRepoAssoc* assoc, const MBasicString& path, bool recursive) {
  if (assoc == nullptr) return;
  std::map<std::string, int> seen;
  for (int i = 0; i < assoc->getCount(); ++i) {
    const KovRepoAssocPair* pair = assoc->getNth(i);
    if (pair == nullptr) continue;
    const MBasicString name = MAbsolutePath(path, pair->getName()).get();
    const MBasicString cachePath = indexed(name, seen[std::string(name.c_str(), name.length())]++);
    const KovRepoAssocValue& value = pair->getValue();
    if (value.type == KovRepoAssocValue::ASSOC && recursive) removeChildrenFromCache(value.assoc, cachePath, true);
    MRepoNode* entry = cached(cachePath);
    if (entry != nullptr && entry != m_pRoot) {
      m_cache.remove(cachePath);
      delete entry;
    }
  }
}

// Caches the element at path and its later repeats: for "/o/item|1" and data with three items it
// makes item|1 and item|2, and the missing item|3 ends the loop. An object's data is read anew
// from the client, a list's is taken from the entry passed in.
void MRepoProperties::refreshCache(MRepoNode* node, const MBasicString& path) {
  if (node == nullptr) return;
  const MAbsolutePath absolute(path);
  const MBasicString folder = absolute.getPath();
  MBasicString base;
  int index = 0;
  splitIndex(absolute.getName(), base, index);
  std::unique_ptr<KovRepoAssoc> fresh;
  const KovRepoAssoc* data = node->getAssoc();
  if (node->isObj()) {
    try {
      fresh.reset(node->getObj()->getData(m_bSubstituteVars ? 1 : 0));
    } catch (const RepoException& e) {
      raise(e, M_ERR_CONFIG_REPOSITORY_GENERAL);
    }
    data = fresh.get();
  }
  if (data == nullptr) return;
  for (;;) {
    const MBasicString relative = indexed(base, index);
    const KovRepoAssocValue* value = data->get(sdkFormat2Repo(relative));
    if (value == nullptr) break;
    cacheEntry(elementEntry(*value, folder + "/" + relative, node->getObjPath()));
    ++index;
  }
}
