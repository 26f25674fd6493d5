// The public node interfaces that applications hold: any node, a directory, an object
// with data, the iterator over node lists and the receiver of a directory walk. The
// objects behind them are the client's cached node handles (repo/model/MRepoNodeImpl.h).
#ifndef REPO_KOVREPONODE_H
#define REPO_KOVREPONODE_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "repo/MGlobalName.h"

class KovRepoAssoc;
class KovRepoAssocValue;
class KovRepoDataFactory;
class Node;

class KovRepoNode {
 public:
  // The full name in the client's instance, as the cache forms it now.
  virtual MGlobalName getName() = 0;
  // The own name, one component; null for a node the cache has dropped.
  virtual const char* getRelativeName() = 0;
  virtual int getLastModified() = 0;
  virtual void renameNode(const MGlobalName& newName) = 0;
  virtual void deleteNode() = 0;
  virtual bool isLockedByOwningClient() = 0;
  virtual bool isDir() = 0;
  // Dropped, or deleted in this client's pending change.
  virtual bool isDeleted() = 0;
  // New list (not the nodes) owned by the caller, or null.
  virtual MList<KovRepoNode*>* getReferencingNodes() = 0;
  virtual MList<MGlobalName>* validateReferences() = 0;
  virtual ~KovRepoNode() {}
  // A detached copy owned by the caller.
  virtual KovRepoNode* clone() = 0;
};

// The receiver of a directory walk. visitNode answers STOP to end the walk or
// SKIP_CHILDREN to pass over the descendants of the node just visited.
class KovRepoObjectFactory {
 public:
  enum { STOP = 2, SKIP_CHILDREN = 3 };
  virtual ~KovRepoObjectFactory() {}
  virtual void startWalk() = 0;
  virtual int visitNode(KovRepoNode* node) = 0;
  virtual void endWalk() = 0;
};

class KovRepoNodeIter;

class KovRepoDirNode : public KovRepoNode {
 public:
  virtual void getChildObjects(unsigned char recursive, unsigned char withData, KovRepoObjectFactory* factory) = 0;
  // Released by the caller with KovRepoNodeIter::destroy().
  virtual KovRepoNodeIter* getChildObjects(unsigned char recursive, unsigned char withData) = 0;
  // One nested list per object below whose "resourceType" ends in the type.
  virtual KovRepoAssoc* getDirContents(const MBasicString& resourceType) = 0;
};

class KovRepoObjectNode : public KovRepoNode {
 public:
  virtual void getData(KovRepoDataFactory* factory) = 0;
  virtual void getData(KovRepoDataFactory* factory, unsigned char substitute) = 0;
  // New lists and values owned by the caller, or null.
  virtual KovRepoAssoc* getData() = 0;
  virtual KovRepoAssoc* getData(unsigned char substitute) = 0;
  virtual KovRepoAssocValue* getDataValue(const MBasicString& key) = 0;
  virtual KovRepoAssocValue* getDataValue(const MBasicString& key, unsigned char substitute) = 0;
  virtual void setData(const KovRepoAssoc& list) = 0;
  virtual void setDataValue(const MBasicString& key, const KovRepoAssocValue& value) = 0;
};

// Walks a list of cached records, passing over plain records of pending deletions (and
// null entries).
// It owns the list, never the nodes.
class KovRepoNodeIter {
 public:
  explicit KovRepoNodeIter(MList<Node*>* nodes);
  ~KovRepoNodeIter();

  bool hasNext();
  // The next node's public face; null at the end (and for a plain record, which has
  // none).
  KovRepoNode* next();
  // Releases the iterator and its list; null is accepted.
  void destroy() { delete this; }
  static void destroy(KovRepoNodeIter* iter) { delete iter; }

 private:
  KovRepoNodeIter(const KovRepoNodeIter&) = delete;
  KovRepoNodeIter& operator=(const KovRepoNodeIter&) = delete;
  void skipDeleted();

  MList<Node*>* nodes;
  MList<Node*>::iterator position;
};

#endif
