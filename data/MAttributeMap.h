// The attributes of one record: the entries in attribute order, plus a fixed table of
// buckets by name so that lookups do not scan the entries.
//
// A record builds and drops one map per value it holds, so the buckets are chains of
// entry positions in one array, made by the first syncHashTable and reused by the next;
// a map of a few entries needs none and compares their hashes in order. An entry made
// for an attribute description borrows the description's name and the hash it keeps:
// a class's descriptions outlive every record of the class.
//
// The bucket of a name is its ELF hash (bytes taken as signed chars) modulo the bucket
// count; records use 101 buckets. Stored records and peers hash names the same way, so
// neither the hash nor the signedness may change.
#ifndef DATA_MATTRIBUTEMAP_H
#define DATA_MATTRIBUTEMAP_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MVector.h"

class MAttributeDescription;
class MData;

// One attribute entry of a record.
class AttributeInfo {
 public:
  // Keeps a shallow clone of `value` (null: no value), never the caller's object. A
  // name that is the description's own member or attribute name object is borrowed,
  // any other copied.
  AttributeInfo(const MBasicString& name, MAttributeDescription* description, const MData* value);
  // Deletes the value.
  ~AttributeInfo();

  const MBasicString& getName() const { return *m_pName; }
  MAttributeDescription* getAttributeDescription() const { return m_pDescription; }
  MData* getData() const { return m_pData; }
  // The ELF hash of the name (before the modulo of a bucket count), taken once.
  unsigned int getNameHash() const { return m_uiNameHash; }
  // Takes `value` over (null: no value); the previous value is the caller's to delete.
  void setDataPointer(MData* value) { m_pData = value; }

 private:
  friend class MAttributeMap;
  struct Borrowed {};
  // No value; `name` is borrowed and `nameHash` is its hash (see appendBorrowed).
  AttributeInfo(Borrowed, const MBasicString& name, MAttributeDescription* description, unsigned int nameHash)
      : m_pName(&name), m_pDescription(description), m_pData(nullptr), m_uiNameHash(nameHash), m_bOwnsName(false) {}
  AttributeInfo(const AttributeInfo&) = delete;
  AttributeInfo& operator=(const AttributeInfo&) = delete;

  const MBasicString* m_pName;            // the description's, or owned (m_bOwnsName)
  MAttributeDescription* m_pDescription;  // borrowed from the class description
  MData* m_pData;                         // owned; null when the attribute holds no value
  unsigned int m_uiNameHash;
  bool m_bOwnsName;
};

class MAttributeMap {
 public:
  explicit MAttributeMap(int bucketCount);
  // Deletes every entry with its value and the bucket array.
  ~MAttributeMap();

  // A new entry at the end holding a shallow clone of `value`; the buckets are not
  // touched until syncHashTable. Entries never move once made.
  void append(const MBasicString& name, MAttributeDescription* description, const MData* value);
  // The same with no value, for a name object that outlives the map (an attribute
  // description's own) whose ELF hash the caller already has: it is borrowed, not
  // copied or hashed again.
  void appendBorrowed(const MBasicString& name, MAttributeDescription* description, unsigned int nameHash);
  // The same for `count` entries at once, the i-th from names[i], descriptions[i] and
  // hashes[i].
  void appendBorrowed(int count, const MBasicString* const* names, MAttributeDescription* const* descriptions,
                      const unsigned int* hashes);
  // Room for `count` entries in one block, for an empty map about to be filled: a record
  // then makes one allocation for all its entries rather than one each. Ignored while
  // the map holds entries.
  void reserve(int count);
  // Rebuilds every bucket from the entries, in attribute order.
  void syncHashTable();
  // The first entry of that name, or null.
  AttributeInfo* get(const MBasicString& name) const;
  // The same, for a reader that expects the entry at `position` (fields mostly come in
  // attribute order): no hash is taken when the name is that entry's. `position` becomes
  // the one after the entry found (unchanged when none is).
  AttributeInfo* get(const char* name, int& position) const;
  // The same for a name in C text, which needs no string made for it.
  AttributeInfo* get(const char* name) const;
  unsigned int getHashIndex(const MBasicString& name) const;
  // Null outside 0 to size - 1.
  AttributeInfo* operator[](int index) const;
  int size() const { return m_iBlockUsed + m_iMoreUsed; }

  // Stores a shallow clone of `value` in the named entry and deletes the old value; the
  // clone is made first, so `value` may be something the old value holds. Handing back
  // the very object the entry holds changes nothing. False for an unknown name.
  bool setData(const MBasicString& name, const MData* value);
  // Deletes every value; the entries stay.
  void clearData();
  // Deletes every entry and empties the buckets.
  void clearAttributes();
  // Empties the buckets (the entries stay).
  void clearHashTable();
  // Out: the longest bucket, the number of hashed entries, the bucket count.
  void getHashDistribution(int& longest, int& hashed, int& buckets) const;
  // A dump of the entries and their buckets on standard output.
  void PrintContents() const;

 private:
  MAttributeMap(const MAttributeMap&) = delete;
  MAttributeMap& operator=(const MAttributeMap&) = delete;

  // The position of the first hashed entry whose name equals `name`, whose C text is
  // `text`; -1 for none.
  template <class Name>
  int find(const Name& name, const char* text) const;

  // A new entry at the end, made from `args` (see append).
  template <class... Args>
  void emplace(Args&&... args);

  // The entry at a position known to be in range.
  AttributeInfo* at(int index) const {
    return index < m_iBlockUsed ? m_pBlock + index : m_ppMore[index - m_iBlockUsed];
  }

  // The first entries, built in place in one block (see reserve) and destroyed in
  // place; the entries after them, one heap object each, in m_ppMore. Behind the block's
  // entries, room for the buckets of that many (m_piBlockChains, null when none).
  AttributeInfo* m_pBlock;
  int m_iBlockRoom;
  int m_iBlockUsed;
  size_t m_uiBlockBytes;
  int* m_piBlockChains;
  int m_iBlockChainRoom;  // the links there is room for there
  AttributeInfo** m_ppMore;  // owned (malloc), with its entries; null until needed
  int m_iMoreRoom;
  int m_iMoreUsed;
  // The buckets of more than a few hashed entries: m_iBucketCount chain heads, then one
  // link per hashed entry, each the position of the next entry of the bucket in
  // attribute order or -1. Those the block has no room for are owned here; null until
  // first needed.
  int* m_piChains;
  size_t m_uiChainBytes;
  int m_iChainRoom;  // the links m_piChains has room for
  int* m_piActiveChains;  // the buckets of the last sync: in the block or m_piChains
  int m_iHashed;     // the entries the buckets hold: those of the last syncHashTable
  int m_iBucketCount;
  // The buckets are in use and no two hashed entries have the same name hash, so no
  // two have the same name.
  bool m_bDistinctHashes;
};

#endif
