// A named, typed field of a message tree, seen through a body (a bus field body, or a
// tree body for the node part of a tree).
#ifndef MESSAGE_MNODE_H
#define MESSAGE_MNODE_H

#include "KovUtil/MBasicString.h"
#include "kovqv.h"
#include "message/MMessageCodes.h"

class MNodeImpl;

class MNode {
 public:
  static const char* const s_pcClassName;  // "MNode"

  // A node owning a new, empty bus field body.
  MNode();
  // A node owning a new bus field body of `type` with `size` bytes from `data`.
  MNode(const MBasicString& name, MDataType type, long size, const void* data);
  // A node owning a new bus field body over a copy of the field.
  explicit MNode(const kovqvMsgField* field);
  // A copy of a field node owns a deep copy of its field. A node copied from a tree
  // (rather than a tree copied from it) holds no field: it refuses every operation but
  // its destruction.
  MNode(const MNode& other);
  virtual ~MNode();

  virtual MBasicString getName() const;
  virtual MDataType getType() const;
  virtual int getExtendedType() const;
  virtual unsigned getSize() const;
  virtual const void* getData() const;
  virtual void print() const;
  virtual MBasicString toString() const;
  virtual const char* getClassName() const { return s_pcClassName; }
  // True for the very class-name constant of this class or of a base (pointers compared).
  virtual bool instanceOf(const char* name) const { return name == s_pcClassName; }

  kovqvMsgField* get_kovqvMsgField() const;
  // Takes over the other's field; a tree as the source raises "YXSDKC-0012".
  MNode& operator=(const MNode& other);
  bool operator==(const MNode& other) const;

  // Refers to `body` without owning it, deleting an owned body first.
  void setNodeImpl(MNodeImpl* body);
  MNodeImpl* getNodeImpl() const { return m_pImpl; }

  static MNode* downCast(MNode* node);
  static const MNode* downCast(const MNode* node);

 protected:
  friend class MTree;
  friend class MTreeEnumerator;
  // A node over `impl` (none for a null pointer), owning it when `owned` is 1.
  MNode(MNodeImpl* impl, unsigned char owned) : m_pImpl(impl), m_bOwned(owned) {}
  // The body, or the usage error of a node that holds none.
  MNodeImpl& body() const;

  MNodeImpl* m_pImpl;
  unsigned char m_bOwned;  // 1: the node deletes the body with itself
};

#endif
