/*
 * Walks the children of one cache entry, a step per call to next. The enumerator works on its own
 * copy of the entry: a directory is read through a client iterator, an object or list by a running
 * position in its pairs, and a single value yields itself once. A nested list, a child node or a
 * chased link becomes a sub-enumerator, handed out beside the name. A null registry pointer means
 * that links are not followed.
 */
#include "config/MRepoPropertiesEnumerator.h"

#include "KovUtil/MEncoding.h"
#include "KovUtil/MErrorCodes.h"
#include "KovUtil/MRaise.h"
#include "KovUtil/MStrUtil.h"
#include "message/MUnicodeMode.h"
#include "config/MAbsolutePath.h"
#include "config/MGlobalNameData.h"
#include "config/MPropertiesRegistry.h"
#include "config/MRepoNode.h"
#include "config/MRepoProperties.h"
#include "data/MBinary.h"
#include "data/MStringData.h"
#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoClient.h"
#include "repo/KovRepoNode.h"
#include "repo/RepoException.h"

#include <memory>

MPropertiesEnumerator* MRepoProperties::newEnumerator(const MBasicString& path) const {
  MAbsolutePath absolute(m_path);
  if (!path.empty() && path != "/" && path != "/.") absolute.append(path);
  MRepoNode* entry = cached(absolute.get());
  if (entry == nullptr) {
    entry = getNode(absolute.get(), false);
    if (m_bChaseLinks) entry = chaseNode(absolute.get(), entry);
  }
  if (entry == nullptr) return nullptr;
  // The copy gives the enumerator its own list or value, so it does not depend on the cached entry
  // staying in place. The registry is passed only with link chasing on, and its presence is what
  // later switches chasing.
  return new MRepoPropertiesEnumerator(absolute.get(), entry->copy(), m_bChaseLinks ? m_pRegistry : nullptr,
                                       m_bSubstituteVars ? 1 : 0);
}

MRepoPropertiesEnumerator::MRepoPropertiesEnumerator(const MBasicString& /*path*/, MRepoNode* entry,
                                                     MPropertiesRegistry* registry, unsigned char substituteVars)
    : m_pNode(entry),
      m_pChildIterator(nullptr),
      m_iPosition(0),
      m_keyCounts(101),
      m_pRegistry(registry),
      m_bSubstituteVars(substituteVars != 0) {
  // Holds the entry while chaseLink or the child iterator may still throw. A link that resolves is
  // replaced by its target, so the walk starts there; one that does not stays and is enumerated as
  // a single value.
  std::unique_ptr<MRepoNode> owned(entry);
  if (entry->isValue() && registry != nullptr) {
    MRepoNode* target = chaseLink(*entry->getValue());
    if (target != nullptr) owned.reset(target);
  }
  m_pNode = owned.get();
  m_path = m_pNode->getPath();
  if (m_pNode->isDir()) m_pChildIterator = m_pNode->getDir()->getChildObjects(0, 1);
  owned.release();
}

MRepoPropertiesEnumerator::~MRepoPropertiesEnumerator() {
  adoptChild(nullptr);
  KovRepoNodeIter::destroy(m_pChildIterator);
  delete m_pNode;
}

bool MRepoPropertiesEnumerator::isDirectory() const { return m_pNode->isDir(); }

bool MRepoPropertiesEnumerator::isObject() const { return m_pNode->isObj(); }

bool MRepoPropertiesEnumerator::next(unsigned char& hasChildren, MBasicString& name, MData*& value,
                                     MPropertiesEnumerator** children) {
  value = nullptr;
  hasChildren = 0;
  adoptChild(nullptr);
  MRepoNode* child = nullptr;
  bool found = false;
  try {
    if (m_pNode->isDir()) {
      found = getNext(name, child);
    } else if (m_pNode->isObj()) {
      // The object's data is fetched anew for each step and freed at the end of it. Only
      // m_iPosition carries over between calls, and a nested list leaves as a clone, so it
      // outlives this data.
      std::unique_ptr<KovRepoAssoc> data(m_pNode->getObj()->getData(m_bSubstituteVars ? 1 : 0));
      found = getNext(data.get(), name, value, child);
    } else if (m_pNode->isAssoc()) {
      found = getNext(m_pNode->getAssoc(), name, value, child);
    } else if (m_iPosition == 0) {
      ++m_iPosition;
      name = m_pNode->getName();
      value = createData(*m_pNode->getValue());
      found = true;
    }
  } catch (const RepoException& e) {
    delete value;
    value = nullptr;
    delete child;
    MRepoProperties::raise(e, M_ERR_CONFIG_REPOSITORY_GENERAL);
  }
  if (child != nullptr) {
    MRepoPropertiesEnumerator* sub = new MRepoPropertiesEnumerator(child->getPath(), child, m_pRegistry, 1);
    adoptChild(sub);
    if (children != nullptr) *children = sub;
    hasChildren = 1;
  }
  return found;
}

bool MRepoPropertiesEnumerator::next(unsigned char& hasChildren, MBasicString& name, MBasicString& value,
                                     MPropertiesEnumerator** children) {
  MData* data = nullptr;
  const bool found = next(hasChildren, name, data, children);
  std::unique_ptr<MData> release(data);
  // A nested list has no data of its own and empties the text, as does the end of the walk. Binary
  // data matches neither branch and leaves the caller's text as it was.
  if (data == nullptr) {
    value = MBasicString();
  } else if (MGlobalNameData::downCast(data) != nullptr || MStringData::downCast(data) != nullptr) {
    value = data->getAsString();
  }
  return found;
}

bool MRepoPropertiesEnumerator::getNext(MBasicString& name, MRepoNode*& child) {
  if (m_pChildIterator == nullptr) return false;
  KovRepoNode* node = nullptr;
  while (node == nullptr) {
    if (!m_pChildIterator->hasNext()) return false;
    node = m_pChildIterator->next();
  }
  const MBasicString path = node->getName().getPath();
  child = MRepoNode::forNode(node, path, false);
  name = child->getName();
  return true;
}

bool MRepoPropertiesEnumerator::getNext(const KovRepoAssoc* list, MBasicString& name, MData*& data,
                                        MRepoNode*& child) {
  if (list == nullptr || list->isEmpty()) return false;
  const KovRepoAssocPair* pair = list->getNth(m_iPosition);
  ++m_iPosition;
  if (pair == nullptr) return false;
  name = pair->getName();
  MBasicString childPath = m_pNode->getPath() + "/" + pair->getName();
  int count = 0;
  // Numbers repeated keys as the cache does: the first item finds no count and stores 0, the
  // second raises it to 1 and becomes item|1, the third item|2. The count is raised in place under
  // the plain path, before the suffix is added.
  if (int* seen = m_keyCounts.get(childPath)) {
    count = ++*seen;
    const MBasicString suffix = "|" + MStrUtil::int2string(count, 0);
    name += suffix;
    childPath += suffix;
  }
  m_keyCounts.put(childPath, count, 1);
  const KovRepoAssocValue& value = pair->getValue();
  if (value.type == KovRepoAssocValue::ASSOC) {
    child = new MRepoNode(value.assoc->clone(), childPath, false);
    // Handed down unchanged at each level, so a deeply nested list still knows which object holds
    // it.
    child->setObjPath(m_pNode->getObjPath());
    return true;
  }
  data = createData(value);
  if (value.type == KovRepoAssocValue::NAME && m_pRegistry != nullptr) {
    child = chaseLink(value);
    if (child == nullptr) {
      delete data;
      data = nullptr;
      return false;
    }
  }
  return true;
}

// Null for a nested list, which next delivers as a child instead. The encoding of a text follows
// the process's Unicode flag at the time of the call.
MData* MRepoPropertiesEnumerator::createData(const KovRepoAssocValue& value) {
  switch (value.type) {
    case KovRepoAssocValue::TEXT:
      return new MStringData(value.text->c_str(), MUnicodeMode::flag() != 0 ? MEncoding::M_UTF8 : MEncoding::M_LATIN_1);
    case KovRepoAssocValue::NAME:
      return new MGlobalNameData(value.name->getPath());
    case KovRepoAssocValue::BYTES:
      return MRepoProperties::newBinaryData(value);
    default:
      return nullptr;
  }
}

MRepoNode* MRepoPropertiesEnumerator::chaseLink(const KovRepoAssocValue& value) const {
  if (value.type != KovRepoAssocValue::NAME) return nullptr;
  KovRepoClient* client = m_pRegistry->getConnection();
  if (client == nullptr) return nullptr;
  KovRepoNode* node = nullptr;
  try {
    node = client->getNode(*value.name, 0, 0, 0, 0);
  } catch (const RepoException& e) {
    MRepoProperties::raise(e, M_ERR_CONFIG_REPOSITORY_GENERAL);
  }
  if (node == nullptr) return nullptr;
  // The entry is filed under the path the link names. Children of the target therefore get paths
  // below the target, not below the place where the link stands.
  const MBasicString path = value.name->getPath();
  return MRepoNode::forNode(node, path, false);
}
