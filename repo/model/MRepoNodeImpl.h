// The client-side node handles: each is at once a node record that sits in the client's
// cache in place of a plain record, and the public node the application holds, so the
// application always sees the cache's current state of its node. What a handle cannot
// answer from its record goes through its client, under the client's lock.
#ifndef REPO_MREPONODEIMPL_H
#define REPO_MREPONODEIMPL_H

#include "repo/KovRepoNode.h"
#include "repo/Node.h"

#include <utility>

class MExtendedClient;

class MRepoNodeImpl : public Node {
 public:
  // The record's id, name, parent, locker, time and, with withData, a deep copy of its
  // data; fresh flags.
  MRepoNodeImpl(MExtendedClient& client, const Node& record, bool withData);
  MRepoNodeImpl(MExtendedClient& client, int id, const MBasicString& nameText, int parentId,
                const MBasicString& lockerText, int lastModified);
  // The id alone: no name, parent 0, unlocked, never committed, for a reader that fills
  // in the rest (no empty name text made and parsed for it).
  MRepoNodeImpl(MExtendedClient& client, int id);
  ~MRepoNodeImpl() override {}

  const char* getClassName() const override { return "MRepoNodeImpl"; }
  int getClassId() const override { return classId(); }
  static int classId() { return 20; }

  virtual int getLastModified();
  virtual MGlobalName getName();
  virtual void renameNode(const MGlobalName& newName);
  virtual void deleteNode();
  // 0 directory, 1 object.
  virtual int getType() = 0;
  virtual int getId() { return id; }
  virtual int getParentId() { return parentId; }
  virtual bool isDeleted();
  virtual bool isLockedByOwningClient();
  // OperationFailedException "operation illegal on deleted node" for a deleted or
  // dropped record.
  virtual void checkDeleted();
  virtual MList<KovRepoNode*>* getReferencingNodes();

  const char* relativeName() const;
  MList<MGlobalName>* validateRefs();
  MExtendedClient& getClient() const { return client; }

  // The public face of a cached record: the handle itself, or null for a plain record.
  static KovRepoNode* publicOf(Node* record);
  // The record behind a public node; null for a node that is no handle of this kind.
  static MRepoNodeImpl* recordOf(KovRepoNode* node);

 protected:
  // Holds the owning client's lock for a scope.
  class ClientLock {
   public:
    explicit ClientLock(MExtendedClient& client);
    ~ClientLock();

   private:
    ClientLock(const ClientLock&) = delete;
    ClientLock& operator=(const ClientLock&) = delete;
    MExtendedClient& client;
  };

  MExtendedClient& client;
};

// The public operations every handle answers from its implementation part; Public is
// the public interface of the handle's kind.
template <class Public>
class MRepoHandle : public Public, public MRepoNodeImpl {
 public:
  template <class... Args>
  explicit MRepoHandle(MExtendedClient& client, Args&&... args)
      : MRepoNodeImpl(client, std::forward<Args>(args)...) {}

  MGlobalName getName() override { return MRepoNodeImpl::getName(); }
  const char* getRelativeName() override { return relativeName(); }
  int getLastModified() override { return MRepoNodeImpl::getLastModified(); }
  void renameNode(const MGlobalName& newName) override { MRepoNodeImpl::renameNode(newName); }
  void deleteNode() override { MRepoNodeImpl::deleteNode(); }
  bool isLockedByOwningClient() override { return MRepoNodeImpl::isLockedByOwningClient(); }
  bool isDeleted() override { return MRepoNodeImpl::isDeleted(); }
  MList<KovRepoNode*>* getReferencingNodes() override { return MRepoNodeImpl::getReferencingNodes(); }
  MList<MGlobalName>* validateReferences() override { return validateRefs(); }
};

class MRepoDir : public MRepoHandle<KovRepoDirNode> {
 public:
  MRepoDir(MExtendedClient& client, const Node& record);
  MRepoDir(MExtendedClient& client, int id, const MBasicString& nameText, int parentId, const MBasicString& lockerText,
           int lastModified);
  MRepoDir(MExtendedClient& client, int id);
  ~MRepoDir() override {}

  bool isDir() override { return true; }
  // Detached, without data and not complete.
  KovRepoNode* clone() override;

  void getChildObjects(unsigned char recursive, unsigned char withData, KovRepoObjectFactory* factory) override;
  KovRepoNodeIter* getChildObjects(unsigned char recursive, unsigned char withData) override;
  KovRepoAssoc* getDirContents(const MBasicString& resourceType) override;

  const char* getClassName() const override { return "MRepoDir"; }
  int getClassId() const override { return classId(); }
  int getType() override { return 0; }
  static int classId() { return 300; }

  // Whether the client holds every child of the directory.
  bool getComplete() const { return complete != 0; }
  void setComplete(unsigned char flag) { complete = flag; }

 private:
  unsigned char complete;
};

class MRepoObj : public MRepoHandle<KovRepoObjectNode> {
 public:
  // With keepData a deep copy of the record's data, else none until first use.
  MRepoObj(MExtendedClient& client, const Node& record, unsigned char keepData);
  // Without data until first use.
  MRepoObj(MExtendedClient& client, int id, const MBasicString& nameText, int parentId, const MBasicString& lockerText,
           int lastModified);
  MRepoObj(MExtendedClient& client, int id);
  ~MRepoObj() override {}

  bool isDir() override { return false; }
  // Detached, with a deep copy of the data.
  KovRepoNode* clone() override;

  void getData(KovRepoDataFactory* factory) override;
  void getData(KovRepoDataFactory* factory, unsigned char substitute) override;
  KovRepoAssoc* getData() override;
  KovRepoAssoc* getData(unsigned char substitute) override;
  KovRepoAssocValue* getDataValue(const MBasicString& key) override;
  KovRepoAssocValue* getDataValue(const MBasicString& key, unsigned char substitute) override;
  void setData(const KovRepoAssoc& list) override;
  void setDataValue(const MBasicString& key, const KovRepoAssocValue& value) override;

  const char* getClassName() const override { return "MRepoObj"; }
  int getClassId() const override { return classId(); }
  int getType() override { return 1; }
  static int classId() { return 400; }
};

#endif
