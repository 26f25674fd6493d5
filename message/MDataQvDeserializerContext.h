// The reading state of one field in the bus data form, and the list from prefix index
// to parent path that a message carries as its property "^prefixList^".
#ifndef MESSAGE_MDATAQVDESERIALIZERCONTEXT_H
#define MESSAGE_MDATAQVDESERIALIZERCONTEXT_H

#include "KovUtil/MBasicString.h"
#include "message/MDataDeserializerContext.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class MNode;
class MTree;
typedef struct __kovqvMsg __kovqvMsg;

class MDataQvDeserializerIdxList {
 public:
  MDataQvDeserializerIdxList();
  ~MDataQvDeserializerIdxList();
  MDataQvDeserializerIdxList(const MDataQvDeserializerIdxList&) = delete;
  MDataQvDeserializerIdxList& operator=(const MDataQvDeserializerIdxList&) = delete;

  // Entry 0 from the field "default" (empty without it), then "1", "2", ... up to the
  // first number missing. Entries are overwritten, none removed.
  void setFromTree(MTree& tree);
  // The same from the list's own message (none: entry 0 empty).
  void setFromMessage(const __kovqvMsg* message);
  int getCount() const { return m_iCount; }
  // Holds no entry again, as a new list, keeping the strings' storage for the next list
  // unless a long list left more than a list is kept with (see the destructor).
  void clear();
  // The stored prefix; "YXSDKC-0041" with the index when there is none.
  const MBasicString& getPrefix(unsigned int index) const;
  // The stored prefix, or null.
  const MBasicString* findPrefix(unsigned int index) const {
    return index < m_uiHeld ? &m_prefixes[index] : nullptr;
  }

 private:
  // Stores `text` of `length` bytes as entry `index` (at most one past those held).
  void store(uint32_t index, const char* text, size_t length);

  // By index: entries are only ever stored from 0 up without a gap, so those held are
  // the first m_uiHeld ones. The strings past them are storage an earlier list on this
  // thread left (the same list cleared, or one dropped and taken over by a new list),
  // which this list has not stored.
  std::vector<MBasicString> m_prefixes;
  size_t m_uiHeld;
  int m_iCount;
};

class MDataQvDeserializerContext : public MDataDeserializerContext {
 public:
  // `node` is not owned: the tree itself at the top, each field below it.
  explicit MDataQvDeserializerContext(const MNode* node);
  ~MDataQvDeserializerContext() override;

  // The node's text form.
  MBasicString toString() const override;
  MBasicString getNodeName() const override;

  const MNode* getNode() const { return m_pNode; }
  // The node as a nested tree, or null.
  MTree* getTree() const;
  // The opaque or string field "^value^" of the node's tree; false when the node is no
  // tree or holds no such field.
  bool getOpaqueValueInTree(int& size, char*& data) const;
  bool getStringValueInTree(MBasicString& value) const;
  // The class named by the tree's "^class^" (or "^union^") tag, with the prefix of its
  // "^idx^" (0 when absent) when the list holds one, else the bare tag. False when the
  // node is no tree or has no such tag; `name` is then left as it was.
  bool isClassTaggedTree(MBasicString& name, const MDataQvDeserializerIdxList* list) const;
  bool isUnionTaggedTree(MBasicString& name, const MDataQvDeserializerIdxList* list) const;
  // The bare tag of a class-tagged tree, else of a union-tagged one, and its "^idx^" (0
  // when absent): what the two above build the name from. False as they are.
  bool getTag(MBasicString& tag, int& index) const;

 private:
  bool isTaggedTree(const char* tagField, MBasicString& name, const MDataQvDeserializerIdxList* list) const;

  const MNode* m_pNode;  // not owned
};

#endif
