// Object data: the content of an object node, an ordered array of name/value pairs
// whose values are repository values, nested object data included. Pairs are found by
// position, by name or by an associative key that descends through nested data.
// Inside object data an integer value refers to a node id and a null value to no node.
#ifndef REPO_DATA_H
#define REPO_DATA_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MMap.h"
#include "repo/KovRepoAssocKey.h"
#include "repo/KovRepoData.h"
#include "repo/KovRepoString.h"

#include <atomic>

// One name/value pair; it owns its value.
class MAssociativeData {
 public:
  // A deep clone of value.
  MAssociativeData(const MBasicString& name, const KovRepoData& value);
  // Takes value itself (may be null).
  MAssociativeData(const MBasicString& name, KovRepoData* value);
  MAssociativeData(const char* name, KovRepoData* value);
  MAssociativeData(const MAssociativeData& other);
  MAssociativeData& operator=(const MAssociativeData& other);
  virtual ~MAssociativeData();

  virtual const char* getName() const { return name.c_str(); }
  KovRepoData* getData() const { return data; }
  KovRepoData* getDataPart() const { return data; }
  // Keeps a deep clone of value (made before the old value goes, so a pair may be set
  // from its own value); returns the clone.
  KovRepoData* setData(const KovRepoData& value);
  // Same name, and values with the same text form (or both without value).
  bool operator==(const MAssociativeData& other) const;

 private:
  KovRepoString name;
  KovRepoData* data;
};

// The description of object data, named "AssociativeList".
class MAssociativeListClassDescription : public KovRepoBaseClassDescription {
 public:
  explicit MAssociativeListClassDescription(const MBasicString& name) : KovRepoBaseClassDescription(name) {}

  // Object data holding at least one pair.
  bool isValidData(const KovRepoData* data) const override;
  void sync() {}

  static void InitializeStatics();
  static void ReleaseStatics();
  static MAssociativeListClassDescription* getDefault() { return pDefValue; }

  static MAssociativeListClassDescription* pDefValue;
};

class Data;

// Where object data still encoded keeps its bytes. A loaded instance decodes an object's
// pairs when they are first used, since most objects of a large instance are never read;
// one block holds the bytes of many data and lives while one of them still needs it.
class EncodedDataBlock {
 public:
  // The data encoded at bytes. The bytes were checked when they were stored, so only an
  // exhausted heap makes this fail.
  virtual Data* decode(const char* bytes) const = 0;
  // One more hold on the block, which release gives up again.
  virtual void retain() = 0;
  virtual void release() = 0;

 protected:
  virtual ~EncodedDataBlock() {}
};

// Reads the bytes of data still encoded while they cannot go away.
class EncodedDataReader {
 public:
  virtual void read(const char* bytes) = 0;

 protected:
  virtual ~EncodedDataReader() {}
};

// A hold on the block of a data still encoded, kept by a reader of many data over all
// of them (Data::readEncoded): a data whose bytes lie in the block held is read without
// a lock or a hold of its own. The hold goes with its holder.
class EncodedDataHold {
 public:
  EncodedDataHold() : block(nullptr) {}
  ~EncodedDataHold() {
    if (block != nullptr) block->release();
  }

 private:
  EncodedDataHold(const EncodedDataHold&) = delete;
  EncodedDataHold& operator=(const EncodedDataHold&) = delete;
  friend class Data;
  EncodedDataBlock* block;
};

class Data : public KovRepoData {
 public:
  // No array until the first pair.
  Data();
  explicit Data(int capacity);
  // As Data() followed by setEncoded(block, bytes).
  Data(EncodedDataBlock* block, const char* bytes);
  ~Data() override;

  const char* getClassName() const override { return s_pcClassName; }
  // Object data has no text form of its own.
  MBasicString toString() const override { return MBasicString(); }
  // Deep: every pair copied (pairs still encoded stay so in the copy too, which decodes
  // its own on first use). Shallow: a view of this data's pairs, which must not
  // outlive it; its first change gives it a fresh array of its own.
  KovRepoData* clone(bool deep) const override;
  bool conformType(const KovRepoBaseClassDescription* d) const override { return isConformType(d); }
  bool instanceOf(const char* className) const override {
    return className == s_pcClassName || KovRepoData::instanceOf(className);
  }

  virtual MAssociativeData* append(const MAssociativeData& pair);
  virtual MAssociativeData* append(MAssociativeData* pair);
  virtual MAssociativeData* append(const MBasicString& name, const KovRepoData& value);
  // A pair named by the key's last element, inside the nested data that the leading
  // elements address (created where missing).
  virtual void append(const KovRepoAssocKey& key, const KovRepoData& value);
  virtual void prepend(const MAssociativeData& pair);
  virtual MAssociativeData* getNthValue(int position) const;
  virtual MAssociativeData* getValue(const MBasicString& keyText) const;
  virtual MAssociativeData* getValue(const KovRepoAssocKey& key) const;
  virtual void replaceValue(const MBasicString& keyText, const KovRepoData& value);
  // Sets the value the key addresses, or adds it where the key leads.
  virtual void replaceValue(const KovRepoAssocKey& key, const KovRepoData& value);
  virtual KovRepoData* replaceNthValue(int position, const KovRepoData& value);
  // Both object data with the same number of pairs; the pairs are not compared.
  virtual bool isEqual(const KovRepoData* other) const;

  int getNumValues() const {
    decodeIfEncoded();
    return values == nullptr ? 0 : count;
  }
  bool isEmpty() const {
    decodeIfEncoded();
    return values == nullptr || count == 0;
  }
  // Until first used, an empty data stands for the pairs encoded at bytes in block, and
  // holds one claim on the block, which the caller has taken for it. Whatever asks for
  // the pairs, on any thread, finds them decoded.
  void setEncoded(EncodedDataBlock* block, const char* bytes);
  // Hands reader the encoded bytes and answers true while the pairs have not been
  // decoded yet; false, without calling reader, once they have.
  bool readEncoded(EncodedDataReader& reader) const;
  // The same, for one of many data read in turn: hold keeps the block of the bytes read
  // for the next data, whose bytes mostly lie in the same block.
  bool readEncoded(EncodedDataReader& reader, EncodedDataHold& hold) const;
  bool hasReference(int id) const;
  void updateReference(int oldId, int newId);
  // Each integer value is mapped once: an id a mapping produces is not mapped again.
  void updateReference(const MMap<int, int>& idMap);

  MAssociativeData* getEntry(const KovRepoAssocKey& key, int from, int to) const;
  Data* getOrCreate(const KovRepoAssocKey& key, int from, int to);
  // The index-th pair (counting from 0; a negative index: the first) named name, or of
  // any name when name is empty; with dataOnly and no index only pairs holding data.
  MAssociativeData* getIndex(const char* name, int index, bool dataOnly) const;

  static bool isConformType(const KovRepoBaseClassDescription* d) { return d != nullptr && d == pPCD; }
  static Data* downCast(KovRepoData* v) {
    return v != nullptr && v->instanceOf(s_pcClassName) ? static_cast<Data*>(v) : nullptr;
  }
  static const Data* downCast(const KovRepoData* v) {
    return v != nullptr && v->instanceOf(s_pcClassName) ? static_cast<const Data*>(v) : nullptr;
  }
  static void InitializeStatics();

  static const char* const s_pcClassName;
  static KovRepoBaseClassDescription* pPCD;

 private:
  Data(const Data&) = delete;
  Data& operator=(const Data&) = delete;

  // Room for one more pair in an array of this data's own.
  void makeRoom();
  // An empty array of this data's own for slots pairs: the inline one when they fit.
  void useSlotsFor(int slots);
  void mapReferences(const MMap<int, int>* idMap, int oldId, int newId);
  void decodeIfEncoded() const {
    if (__builtin_expect(encoded.load(std::memory_order_acquire) != nullptr, 0)) decodeNow();
  }
  void decodeNow() const;
  const char* holdEncoded(EncodedDataBlock*& block) const;
  // Takes other's pairs, leaving it empty; this data holds none.
  void adopt(Data& other);

  // Most object data holds a few pairs: their slots sit in the data itself, and only
  // more of them take an array from the heap.
  static const int kInlineSlots = 4;

  MAssociativeData** values;
  int capacity;
  int count;
  bool ownsValues;
  MAssociativeData* inlineSlots[kInlineSlots];
  // Set while the pairs are still encoded; cleared under the decoding mutex once they
  // are in place.
  mutable std::atomic<const char*> encoded;
  // Set before the data is shared (setEncoded) and cleared at its end, otherwise changed
  // under the decoding mutex only; read outside it by a holder of the block.
  std::atomic<EncodedDataBlock*> encodedBlock;

  friend class PairBlockData;

 public:
  // Object data of count pairs made whole at once, as a reader of a record has them: the
  // data and up to four pairs take one block from the heap, more pairs a second one for
  // their slots (a pair added later takes its own).
  // Pair i is named names[i] (null for an empty name) and takes values[i] as its own;
  // every value is the data's, or deleted when the data cannot be made.
  static Data* newWithPairs(int count, const char* const* names, KovRepoData* const* values);
};

#endif
