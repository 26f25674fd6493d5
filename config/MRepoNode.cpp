/*
 * Wraps one repository item, be it a directory, object, association or association value, together
 * with its path. The constructor used fills one of four pointers, and the other methods branch on
 * which is set. Associations and values are destroyed with the wrapper; directory and object nodes
 * are not.
 */
#include "config/MRepoNode.h"

#include "repo/KovRepoAssoc.h"
#include "repo/KovRepoNode.h"
#include "repo/MGlobalName.h"

MRepoNode::MRepoNode(KovRepoDirNode* dir, const MBasicString& path, bool childrenFetched)
    : m_pDir(dir), m_pObj(nullptr), m_pAssoc(nullptr), m_pValue(nullptr), m_path(path),
      m_bChildrenFetched(childrenFetched) {}

MRepoNode::MRepoNode(KovRepoObjectNode* obj, const MBasicString& path, bool childrenFetched)
    : m_pDir(nullptr), m_pObj(obj), m_pAssoc(nullptr), m_pValue(nullptr), m_path(path), m_objPath(path),
      m_bChildrenFetched(childrenFetched) {}

MRepoNode::MRepoNode(KovRepoAssoc* assoc, const MBasicString& path, bool childrenFetched)
    : m_pDir(nullptr), m_pObj(nullptr), m_pAssoc(assoc), m_pValue(nullptr), m_path(path),
      m_bChildrenFetched(childrenFetched) {}

MRepoNode::MRepoNode(KovRepoAssocValue* value, const MBasicString& path, bool childrenFetched)
    : m_pDir(nullptr), m_pObj(nullptr), m_pAssoc(nullptr), m_pValue(value), m_path(path),
      m_bChildrenFetched(childrenFetched) {}

MRepoNode::~MRepoNode() {
  KovRepoAssoc::destroy(m_pAssoc);
  KovRepoAssocValue::destroy(m_pValue);
}

MRepoNode* MRepoNode::forNode(KovRepoNode* node, const MBasicString& path, bool childrenFetched) {
  if (node->isDir()) return new MRepoNode(dynamic_cast<KovRepoDirNode*>(node), path, childrenFetched);
  return new MRepoNode(dynamic_cast<KovRepoObjectNode*>(node), path, childrenFetched);
}

// The destructor destroys associations and values, so those are duplicated here, while directory
// and object pointers are shared. The copy starts with its children marked as not fetched.
MRepoNode* MRepoNode::copy() const {
  MRepoNode* result = nullptr;
  if (m_pDir != nullptr) {
    result = new MRepoNode(m_pDir, m_path, false);
  } else if (m_pObj != nullptr) {
    result = new MRepoNode(m_pObj, m_path, false);
  } else if (m_pAssoc != nullptr) {
    result = new MRepoNode(m_pAssoc->clone(), m_path, false);
  } else {
    result = new MRepoNode(new KovRepoAssocValue(*m_pValue), m_path, false);
  }
  // The association and value constructors leave the object path empty, so it has to be carried
  // over separately.
  result->m_objPath = m_objPath;
  return result;
}

bool MRepoNode::isLink() const { return m_pValue != nullptr && m_pValue->type == KovRepoAssocValue::NAME; }

MBasicString MRepoNode::getLinkTarget() const { return isLink() ? m_pValue->name->getPath() : MBasicString(); }

void MRepoNode::setObjPath(const MBasicString& objPath) {
  if (m_pDir == nullptr) m_objPath = objPath;
}

MBasicString MRepoNode::getName() const {
  const unsigned int slash = m_path.rfind('/');
  return slash == MBasicString::npos ? m_path : m_path.substr(slash + 1);
}

// An object gives its full path; other items give what follows the object path: with object path
// A/x, the path A/x/k gives /k, slash included. An empty object path gives an empty result.
MBasicString MRepoNode::getChildrenPath() const {
  if (m_pObj != nullptr || m_objPath.empty()) return m_objPath;
  if (m_path.find(m_objPath) == 0) return m_path.substr(m_objPath.length());
  return m_path;
}
