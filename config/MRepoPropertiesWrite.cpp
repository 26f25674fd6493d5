// Writing: set, append with its path checks, delete, and the object's side of the
// registry's commit and rollback. Every write goes into the client's object as a
// pending change until the registry commits.
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MException.h"
#include "KovUtil/MMutex.h"
#include "KovUtil/MRaise.h"
#include "config/MAbsolutePath.h"
#include "config/MGlobalNameData.h"
#include "config/MPropertiesRegistry.h"
#include "config/MRepoNode.h"
#include "config/MRepoProperties.h"
#include "data/MBinary.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoClient.h"
#include "repo/KovRepoData.h"
#include "repo/KovRepoNode.h"
#include "repo/RepoException.h"

#include <memory>
#include <set>
#include <string>

namespace {

// The text that stands at a key while its link waits for the commit.
const char* const DELAYED_PLACEHOLDER = "setValue is delayed";

KovRepoAssocValue linkValue(const MGlobalNameData& link) { return KovRepoAssocValue(MGlobalName(link.toString())); }

// A value with its own copy of the bytes: the caller's MBinary may go at once.
KovRepoAssocValue binaryValue(const MBinary& bytes) {
  const KovRepoBinary stored(bytes.getData(), static_cast<int>(bytes.size()));
  return KovRepoAssocValue(stored);
}

// Whether the last component of a path carries a position.
bool lastHasPosition(const MBasicString& path) {
  const unsigned int bar = path.rfind('|');
  const unsigned int slash = path.rfind('/');
  return bar != MBasicString::npos && (slash == MBasicString::npos || bar > slash);
}

}  // namespace

// ---- the public write operations ------------------------------------------------------------

bool MRepoProperties::mayWrite() { return m_bWritable && lock(); }

bool MRepoProperties::appendValue(const MBasicString& path, const MBasicString& value) {
  return appendValue(path, value.c_str());
}

bool MRepoProperties::appendValue(const MBasicString& path, const char* value) {
  MScopedLockGuard hold(*m_pMutex);
  return mayWrite() && append(path, KovRepoAssocValue(MBasicString(value)));
}

bool MRepoProperties::appendValue(const MBasicString& path, const MGlobalNameData& value) {
  MScopedLockGuard hold(*m_pMutex);
  return mayWrite() && append(path, linkValue(value));
}

bool MRepoProperties::appendValue(const MBasicString& path, const MBinary& value) {
  MScopedLockGuard hold(*m_pMutex);
  return mayWrite() && append(path, binaryValue(value));
}

bool MRepoProperties::setValue(const MBasicString& path, const MBasicString& value) {
  return setValue(path, value.c_str());
}

bool MRepoProperties::setValue(const MBasicString& path, const char* value) {
  return set(path, KovRepoAssocValue(MBasicString(value)));
}

bool MRepoProperties::setValue(const MBasicString& path, const MGlobalNameData& value) {
  return set(path, linkValue(value));
}

bool MRepoProperties::setValue(const MBasicString& path, const MBinary& value) { return set(path, binaryValue(value)); }

// ---- set and append -------------------------------------------------------------------------

bool MRepoProperties::writeValue(MRepoNode* object, const MBasicString& key, const KovRepoAssocValue& value,
                                 const MBasicString& valuePath) {
  try {
    object->getObj()->setDataValue(key, value);
  } catch (const RepoSecurityException& e) {
    M_THROW(M_ERR_SECURITY_AUTHENTICATION_FAILURE, e.toString());
  } catch (const ClientResetException& e) {
    M_THROW(M_ERR_CONFIG_REPOSITORY_GENERAL, e.toString());
  } catch (const RepoException& e) {
    if (value.type != KovRepoAssocValue::NAME) M_THROW(M_ERR_CONFIG_REPOSITORY_GENERAL, e.toString());
    // The target does not exist yet: the registry sets the link at commit.
    try {
      object->getObj()->setDataValue(key, KovRepoAssocValue(MBasicString(DELAYED_PLACEHOLDER)));
    } catch (const RepoException& placeholder) {
      M_THROW(M_ERR_CONFIG_REPOSITORY_GENERAL, placeholder.toString());
    }
    m_pRegistry->addLazySetValue(object->getPath(), key, value.name->getPath());
    m_delayedLinkPaths.append(valuePath);
    return true;
  }
  m_pRegistry->forgetLazySetValue(object->getPath(), key);
  return false;
}

bool MRepoProperties::set(const MBasicString& path, const KovRepoAssocValue& value) {
  MScopedLockGuard hold(*m_pMutex);
  if (!mayWrite()) return false;
  const MBasicString absolute = MAbsolutePath(m_path, repoFormat2Sdk(path)).get();
  MRepoNode* found = _getValue(absolute);
  if (found == nullptr) return append(path, value);
  if (!found->isValue() || found->getValue()->type == KovRepoAssocValue::ASSOC) return false;
  std::unique_ptr<MRepoNode> written;
  if (found->isLink() && m_bChaseLinks) {
    // A link itself is never replaced while links are followed: below it, its target is.
    MBasicString relative;
    if (!deriveRelativePath(absolute, found->getPath(), relative)) return false;
    MBasicString name;
    MRepoNode* target = chaseValue(found->getLinkTarget(), relative, name);
    if (target == nullptr) return append(path, value);
    if (!target->isValue()) return false;
    found = target;
  }
  written.reset(new MRepoNode(new KovRepoAssocValue(value), found->getPath(), false));
  written->setObjPath(found->getObjPath());
  MRepoNode* object = cached(written->getObjPath());
  if (object == nullptr || !object->isObj()) return false;
  writeValue(object, sdkFormat2Repo(written->getChildrenPath()), value, written->getPath());
  const MBasicString writtenPath = written->getPath();
  cacheEntry(written.release());
  m_updatedPaths.append(writtenPath);
  m_bChanged = true;
  return true;
}

bool MRepoProperties::append(const MBasicString& path, const KovRepoAssocValue& value) {
  MScopedLockGuard hold(*m_pMutex);
  const MGlobalName name(repoFormat2Sdk(path));
  if (name.getPath().empty() || name.depth() == 0) return false;
  MBasicString target;
  MRepoNode* node = nullptr;
  if (!validateAssocPath(name.getPath(), target, node)) return false;
  if (node == nullptr) node = m_pRoot;
  if (node == nullptr || !node->isObj()) return false;
  MBasicString element;
  getNextName(target, element);
  MBasicString relative;
  deriveRelativePath(element, node->getPath(), relative);
  writeValue(node, sdkFormat2Repo(relative), value, element);
  syncCache(element, node);
  m_updatedPaths.append(element);
  m_bChanged = true;
  return true;
}

bool MRepoProperties::validateAssocPath(const MBasicString& path, MBasicString& outPath, MRepoNode*& outNode) {
  MScopedLockGuard hold(*m_pMutex);
  // An append names the element; it chooses the position itself.
  if (lastHasPosition(path)) return false;
  MGlobalName components(path);
  MAbsolutePath walked(m_path);
  std::set<std::string> followed;
  for (int i = 0; i < components.depth(); ++i) {
    walked.append(components.nameAt(i));
    MRepoNode* found = getNode(walked.get(), false);
    if (found != nullptr && found->isValue()) {
      const MBasicString whole = MAbsolutePath(found->getObjPath(), components.getPath()).get();
      if (!found->isLink() || !m_bChaseLinks) {
        if (found->getPath() != whole) return false;  // a plain value can only be the last component
        continue;
      }
      if (!followed.insert(found->getLinkTarget().c_str()).second) return false;  // links in a loop
      if (found->getPath() == whole) {
        // The link is the last component: the new element goes beside it.
        walked.set(found->getPath());
        break;
      }
      MBasicString rest;
      deriveRelativePath(whole, found->getPath(), rest);
      components = MGlobalName(rest);
      walked = MAbsolutePath(found->getLinkTarget());
      outNode = chaseLink(walked.get());
      i = -1;
    } else if (found == nullptr && lastHasPosition(walked.get())) {
      // A missing element with a position must be exactly the next free one.
      const MBasicString& text = walked.get();
      MBasicString next;
      getNextName(text.substr(0, text.rfind('|')), next);
      if (next != text) return false;
    }
  }
  outPath = walked.get();
  return true;
}

void MRepoProperties::syncCache(const MBasicString& path, MRepoNode* node) {
  MBasicString relative;
  deriveRelativePath(path, node->getPath(), relative);
  const MGlobalName components(relative);
  MAbsolutePath walked(node->getPath());
  std::unique_ptr<KovRepoAssoc> data;
  try {
    data.reset(node->getObj()->getData(m_bSubstituteVars ? 1 : 0));
  } catch (const RepoException& e) {
    raise(e, M_ERR_CONFIG_REPOSITORY_GENERAL);
  }
  const KovRepoAssoc* list = data.get();
  for (int i = 0; i < components.depth() && list != nullptr; ++i) {
    const MBasicString component = components.nameAt(i);
    const KovRepoAssocValue* value = list->get(sdkFormat2Repo(component));
    walked.append(component);
    if (value == nullptr) break;
    MRepoNode* replaced = cached(walked.get());
    MRepoNode* entry = nullptr;
    if (value->type == KovRepoAssocValue::ASSOC) {
      entry = new MRepoNode(value->assoc->clone(), walked.get(), replaced == nullptr || replaced->isChildrenFetched());
      list = value->assoc;
    } else {
      entry = new MRepoNode(new KovRepoAssocValue(*value), walked.get(), false);
      list = nullptr;
    }
    entry->setObjPath(node->getPath());
    cacheEntry(entry);
  }
}

// ---- deleting -------------------------------------------------------------------------------

bool MRepoProperties::deleteValue(const MBasicString& path) {
  MScopedLockGuard hold(*m_pMutex);
  if (!mayWrite()) return false;
  const MAbsolutePath absolute(m_path, repoFormat2Sdk(path));
  const MBasicString parentPath = absolute.getPath();
  MRepoNode* parent = _getValue(parentPath);
  if (parent == nullptr || parent->isDir()) return false;
  std::unique_ptr<KovRepoAssoc> data;
  if (parent->isLink()) {
    // Only a link that is the element's direct parent leads to the object to delete
    // from; one further up would need the list below it, not the target's top level.
    if (!m_bChaseLinks || parent->getPath() != parentPath) return false;
    MRepoNode* target = _getValue(parent->getLinkTarget());
    if (target == nullptr || !target->isObj()) return false;
    parent = target;
  } else if (parent->isValue()) {
    return false;
  }
  try {
    // A copy also of a cached nested list: should the write-back fail, the cache keeps
    // every element.
    data.reset(parent->isObj() ? parent->getObj()->getData(m_bSubstituteVars ? 1 : 0) : parent->getAssoc()->clone());
  } catch (const RepoException& e) {
    raise(e, M_ERR_CONFIG_REPOSITORY_GENERAL);
  }
  const MBasicString key = sdkFormat2Repo(absolute.getName());
  if (!data || !data->containsKey(key)) return false;
  const MBasicString objPath = parent->getObjPath();
  KovRepoAssocValue::destroy(data->remove(key));
  MBasicString deletedKey = key;
  if (parent->isObj()) {
    parent->getObj()->setData(*data);
  } else {
    MRepoNode* object = cached(objPath);
    if (object == nullptr || !object->isObj()) return false;
    const MBasicString listKey = sdkFormat2Repo(parent->getChildrenPath());
    try {
      object->getObj()->setDataValue(listKey, KovRepoAssocValue(*data));
    } catch (const RepoException& e) {
      raise(e, M_ERR_CONFIG_REPOSITORY_GENERAL);
    }
    deletedKey = listKey + "." + key;
  }
  m_pRegistry->forgetDeletedLazySetValues(objPath, deletedKey);
  // The following elements moved up: everything is loaded again.
  resetToRoot();
  m_bChanged = true;
  return true;
}

// ---- after the registry's commit and rollback -----------------------------------------------

void MRepoProperties::commit() {
  MScopedLockGuard hold(*m_pMutex);
  m_bLocked = false;
  m_bChanged = false;
  m_updatedPaths.clear();
  for (MList<MBasicString>::iterator it = m_delayedLinkPaths.begin(); it != m_delayedLinkPaths.end(); ++it) {
    MRepoNode* entry = cached(*it);
    if (entry == nullptr) continue;
    MRepoNode* object = cached(entry->getObjPath());
    if (object == nullptr || !object->isObj()) continue;
    KovRepoAssocValue* value = nullptr;
    try {
      value = object->getObj()->getDataValue(sdkFormat2Repo(entry->getChildrenPath()));
    } catch (const RepoException& e) {
      raise(e, M_ERR_CONFIG_REPOSITORY_GENERAL);
    }
    if (value == nullptr) continue;
    MRepoNode* committed = new MRepoNode(value, *it, false);
    committed->setObjPath(entry->getObjPath());
    cacheEntry(committed);
  }
  m_delayedLinkPaths.clear();
  cleanupDeletedNodes();
  m_bPathCreated = false;
}

void MRepoProperties::rollback() {
  MScopedLockGuard hold(*m_pMutex);
  if (m_bPathCreated) {
    // The client's rollback removed the base object this object created, and with it
    // the node every cached entry of it stood on: make it again, then drop them all.
    KovRepoObjectNode* object = nullptr;
    try {
      object = createPath(m_path);
    } catch (...) {
      // Nothing cached may be used any more; the next rollback tries again.
      cleanup();
      m_pRoot = nullptr;
      throw;
    }
    cleanup();
    m_pRoot = new MRepoNode(object, m_path, false);
    m_cache.put(m_path, m_pRoot, 1);
  } else {
    resetToRoot();
  }
  cleanupDeletedNodes();
  m_updatedPaths.clear();
  m_delayedLinkPaths.clear();
  m_bLocked = false;
  m_bChanged = false;
}
