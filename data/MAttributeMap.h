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
#include "KovUtil/MStrUtil.h"
#include "KovUtil/MVector.h"

class MAttributeDescription;
class MBaseClassDescription;
class MData;

// What an entry made for an attribute description borrows and knows without a value:
// the description's name object and its hash, and the plain class and kind (see
// AttributeInfo::getPlainClass). Kept by records for the next records of a class.
struct BorrowedEntry {
  const MBasicString* name;
  MAttributeDescription* description;
  const MBaseClassDescription* plainClass;  // null: none known
  unsigned int nameHash;
  unsigned int plainKind;  // 0: none known
};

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
  // Whether the name is the entry's own copy rather than a description's, borrowed.
  bool ownsName() const { return m_bOwnsName; }
  MAttributeDescription* getAttributeDescription() const { return m_pDescription; }
  MData* getData() const { return m_pData; }
  // The ELF hash of the name (before the modulo of a bucket count), taken once.
  unsigned int getNameHash() const { return m_uiNameHash; }
  // Takes `value` over (null: no value); the previous value is the caller's to delete.
  void setDataPointer(MData* value) { m_pData = value; }
  // The attribute's class once a store found it to be exactly a primitive description
  // (a value of that very class is then checked by its kind alone), in this entry or in
  // an entry of the record of the same class this thread built before; null when not
  // known so. A description's class never changes once resolved.
  const MBaseClassDescription* getPlainClass() const { return m_pPlainClass; }
  // The kind (MData class id) of a value of the plain class that the attribute's class
  // was found to accept; 0 while none is known.
  unsigned int getPlainKind() const { return m_uiPlainKind; }
  // Notes that the plain class accepts a value of its own class of that kind; a kind
  // that does not fit the field is not noted.
  void setPlainKind(unsigned int kind) {
    if (fitsPlainKind(kind)) m_uiPlainKind = kind;
  }
  // Notes that the attribute's class is `plain`, exactly a primitive description, and
  // accepts a value of its own class of that kind (0: no kind known).
  void setPlain(const MBaseClassDescription* plain, unsigned int kind) {
    m_pPlainClass = plain;
    setPlainKind(kind);
  }
  static bool fitsPlainKind(unsigned int kind) { return kind <= kMostPlainKind; }

 private:
  friend class MAttributeMap;
  struct Borrowed {};
  // No value; `name` is borrowed and `nameHash` is its hash (see appendBorrowed).
  AttributeInfo(Borrowed, const MBasicString& name, MAttributeDescription* description, unsigned int nameHash)
      : m_pName(&name),
        m_pDescription(description),
        m_pData(nullptr),
        m_pPlainClass(nullptr),
        m_uiNameHash(nameHash),
        m_uiPlainKind(0),
        m_bOwnsName(false) {}
  // No value, from what `known` holds (its kind within bounds).
  AttributeInfo(Borrowed, const BorrowedEntry& known)
      : m_pName(known.name),
        m_pDescription(known.description),
        m_pData(nullptr),
        m_pPlainClass(known.plainClass),
        m_uiNameHash(known.nameHash),
        m_uiPlainKind(known.plainKind),
        m_bOwnsName(false) {}
  AttributeInfo(const AttributeInfo&) = delete;
  AttributeInfo& operator=(const AttributeInfo&) = delete;
  // What the destructor does: deletes the value and an owned name. Inline in the map's
  // source, where a record's entries are destroyed in a loop.
  inline void dropOwned();

  const MBasicString* m_pName;            // the description's, or owned (m_bOwnsName)
  MAttributeDescription* m_pDescription;  // borrowed from the class description
  MData* m_pData;                         // owned; null when the attribute holds no value
  static const unsigned int kMostPlainKind = 0x7FFFFFFFu;
  const MBaseClassDescription* m_pPlainClass;  // see getPlainClass
  unsigned int m_uiNameHash;
  // Beside the flag in one word, so that an entry stays five words.
  unsigned int m_uiPlainKind : 31;  // see getPlainKind
  bool m_bOwnsName : 1;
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
  // The same for `count` entries at once, the i-th from known[i], whose kind fits
  // (AttributeInfo::fitsPlainKind).
  void appendBorrowed(int count, const BorrowedEntry* known);
  // The position of an entry of this map; -1 for any other.
  int indexOf(const AttributeInfo& entry) const;
  // Room for `count` entries in one block, for an empty map about to be filled: a record
  // then makes one allocation for all its entries rather than one each. Ignored while
  // the map holds entries. Without `withBuckets` no room is made for buckets (the map is
  // to use shared ones).
  void reserve(int count, bool withBuckets = true);
  // Rebuilds every bucket from the entries, in attribute order.
  void syncHashTable();

  // Buckets built once and shared, read only, by the maps of one class's records: a
  // record whose entries follow its class uses them instead of building or copying its
  // own. Counted, so that any thread may drop a map that uses them.
  class SharedBuckets;
  // The buckets of the last syncHashTable as a shared table, with one reference for the
  // caller; null when the map has no buckets (a few entries are scanned).
  SharedBuckets* shareBuckets() const;
  static void holdBuckets(SharedBuckets* shared);
  static void releaseBuckets(SharedBuckets* shared);
  // As syncHashTable, with `shared` (from shareBuckets of a map whose entries had the
  // same name hashes in the same order as this one's) as the buckets; a table of
  // another entry or bucket count is not used: the buckets are then built.
  void syncHashTable(SharedBuckets* shared);
  // As syncHashTable, for entries whose name hashes the caller knows to be all different
  // (`distinctHashes`) or not, having had the same hashes in the same order from an
  // earlier map's entries: a map of a few entries, which has no buckets, then needs no
  // comparing of them for a lookup from an expected position. A larger map builds its
  // buckets as syncHashTable does.
  void syncHashTableKnown(bool distinctHashes);
  // The first entry of that name, or null.
  AttributeInfo* get(const MBasicString& name) const;
  // The same, for a reader that expects the entry at `position` (fields mostly come in
  // attribute order): no hash is taken when the name is that entry's. `position` becomes
  // the one after the entry found (unchanged when none is).
  AttributeInfo* get(const char* name, int& position) const {
    // Inline for the common case: the expected entry, in a map whose names all differ.
    const int guess = position;
    if (m_bDistinctHashes && name != nullptr && guess >= 0 && guess < m_iHashed &&
        MStrUtil::sameText(at(guess)->getName().c_str(), name)) {
      position = guess + 1;
      return at(guess);
    }
    return getFrom(name, position);
  }
  // The same for a name in C text, which needs no string made for it.
  AttributeInfo* get(const char* name) const;
  unsigned int getHashIndex(const MBasicString& name) const;
  // Null outside 0 to size - 1.
  AttributeInfo* operator[](int index) const { return index >= 0 && index < size() ? at(index) : nullptr; }
  int size() const { return m_iBlockUsed + m_iMoreUsed; }
  // Whether no two hashed entries share a name, as the last sync found (false when it
  // did not find out).
  bool hasDistinctNames() const { return m_bDistinctHashes; }
  // The entry at a position among those the buckets hold (the ones get finds); null
  // outside them.
  AttributeInfo* hashedAt(int index) const { return index >= 0 && index < m_iHashed ? at(index) : nullptr; }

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

  // get from an expected position, apart from its inline case.
  AttributeInfo* getFrom(const char* name, int& position) const;

  // A new entry at the end, made from `args` (see append).
  template <class... Args>
  void emplace(Args&&... args);

  // Gives the shared buckets back (m_pShared non-null).
  void dropShared();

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
  const int* m_piActiveChains;  // the buckets of the last sync: in the block, m_piChains or m_pShared
  SharedBuckets* m_pShared;     // one reference; null unless the buckets are shared ones
  int m_iHashed;     // the entries the buckets hold: those of the last syncHashTable
  int m_iBucketCount;
  // No two hashed entries have the same name hash, so no two have the same name; false
  // while nothing is hashed, or when a map of a few entries was not told so.
  bool m_bDistinctHashes;
};

#endif
