// One entry of a repository properties object's cache: a directory or an object of the
// repository client (borrowed: the client owns them), or a nested list or a single
// value taken out of an object's data (owned copies). Exactly one of the four is set.
#ifndef CONFIG_MREPONODE_H
#define CONFIG_MREPONODE_H

#include "KovUtil/MBasicString.h"

class KovRepoAssoc;
class KovRepoAssocValue;
class KovRepoDirNode;
class KovRepoNode;
class KovRepoObjectNode;

class MRepoNode {
 public:
  MRepoNode(KovRepoDirNode* dir, const MBasicString& path, bool childrenFetched);
  // The object path is the entry's own path.
  MRepoNode(KovRepoObjectNode* obj, const MBasicString& path, bool childrenFetched);
  // Both take ownership; the object path is empty until setObjPath.
  MRepoNode(KovRepoAssoc* assoc, const MBasicString& path, bool childrenFetched);
  MRepoNode(KovRepoAssocValue* value, const MBasicString& path, bool childrenFetched);
  ~MRepoNode();
  // A directory or an object entry for a node of the client.
  static MRepoNode* forNode(KovRepoNode* node, const MBasicString& path, bool childrenFetched);

  // A private copy: the same directory or object, a clone of the list or the value.
  MRepoNode* copy() const;

  bool isDir() const { return m_pDir != nullptr; }
  bool isObj() const { return m_pObj != nullptr; }
  bool isAssoc() const { return m_pAssoc != nullptr; }
  bool isValue() const { return m_pValue != nullptr; }
  // A value of kind 2, a repository name.
  bool isLink() const;
  KovRepoDirNode* getDir() const { return m_pDir; }
  KovRepoObjectNode* getObj() const { return m_pObj; }
  KovRepoAssoc* getAssoc() const { return m_pAssoc; }
  KovRepoAssocValue* getValue() const { return m_pValue; }
  // The path of a link's target (without instance); empty for any other entry.
  MBasicString getLinkTarget() const;

  const MBasicString& getPath() const { return m_path; }
  const MBasicString& getObjPath() const { return m_objPath; }
  // Ignored for a directory entry.
  void setObjPath(const MBasicString& objPath);
  bool isChildrenFetched() const { return m_bChildrenFetched; }
  void setChildrenFetched(bool fetched) { m_bChildrenFetched = fetched; }

  // The part of the path after its last '/'.
  MBasicString getName() const;
  // Where the entry sits inside its object's data, as a properties path (/ssl/cert|1
  // for /cfg/conn/ssl/cert|1 in the object /cfg/conn); the object path itself for an
  // object entry or an entry without one.
  MBasicString getChildrenPath() const;

 private:
  MRepoNode(const MRepoNode&) = delete;
  MRepoNode& operator=(const MRepoNode&) = delete;

  KovRepoDirNode* m_pDir;       // borrowed
  KovRepoObjectNode* m_pObj;    // borrowed
  KovRepoAssoc* m_pAssoc;       // owned
  KovRepoAssocValue* m_pValue;  // owned
  MBasicString m_path;
  MBasicString m_objPath;
  bool m_bChildrenFetched;
};

#endif
