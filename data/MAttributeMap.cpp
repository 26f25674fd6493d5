#include "data/MAttributeMap.h"

#include "KovUtil/MException.h"
#include "KovUtil/MHash.h"
#include "data/MBool.h"
#include "data/MData.h"
#include "data/MDateTime.h"
#include "data/MInteger.h"
#include "data/MPlainScalarKind.h"
#include "data/MPooledObject.h"
#include "data/MPooledObjectKept.h"
#include "data/MReal.h"
#include "data/MStringData.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MAttributeDescription.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <typeinfo>
#include <utility>

AttributeInfo::AttributeInfo(const MBasicString& name, MAttributeDescription* description, const MData* value)
    : m_pName(&name),
      m_pDescription(description),
      m_pData(nullptr),
      m_pPlainClass(nullptr),
      m_uiNameHash(0),
      m_uiPlainKind(0),
      m_bOwnsName(false) {
  std::unique_ptr<MBasicString> own;
  if (description != nullptr && &name == &description->getMemberName()) {
    // The name the description keeps, and so the hash it took of it.
    m_uiNameHash = description->getMemberNameHash();
  } else if (description != nullptr && &name == &description->getAttributeName()) {
    m_uiNameHash = MHash::elfHash(name.c_str());
  } else {
    own.reset(new MBasicString(name));
    m_uiNameHash = MHash::elfHash(own->c_str());
  }
  m_pData = value != nullptr ? value->clone(0) : nullptr;
  if (own) {
    m_pName = own.release();
    m_bOwnsName = true;
  }
}

inline void AttributeInfo::dropOwned() {
  delete m_pData;
  if (m_bOwnsName) delete m_pName;
}

namespace {

// A value of exactly class T destroyed and its block kept in `kept`, as its delete does;
// false for a value of a class derived from T, which the caller deletes.
template <class T>
bool dropExactly(MData* value, MPooledObject::Kept& kept) {
  if (typeid(*value) != typeid(T)) return false;
  T* const exact = static_cast<T*>(value);
  exact->T::~T();
  pooled::release<sizeof(T)>(exact, kept);
  return true;
}

// A record's value deleted. The scalar kinds a record mostly holds go to `kept`, the
// calling thread's, looked up once for all the record's values; any other is deleted.
void dropValue(MData* value, MPooledObject::Kept& kept) {
  const bool dropped = MPlainScalarKind::visit(value->MObject::getClassID(), [&](auto named) -> bool {
    using Class = typename decltype(named)::Class;
    if constexpr (std::is_same<Class, MData>::value) {
      return false;
    } else {
      return dropExactly<Class>(value, kept);
    }
  });
  if (!dropped) delete value;
}

}  // namespace

AttributeInfo::~AttributeInfo() { dropOwned(); }

class MAttributeMap::SharedBuckets {
 public:
  std::atomic<long> refs;
  int count;          // the entries they were built for
  int bucketCount;
  bool distinct;      // no two of the hashes are the same
  // Then bucketCount heads and count links, as in a map's own buckets.
  int* chains() { return reinterpret_cast<int*>(this + 1); }
};

// An entry stays five words: a record's entries share one block with its buckets.
static_assert(sizeof(AttributeInfo) <= 5 * sizeof(void*), "AttributeInfo grew");

namespace {

// The blocks of the last maps a thread dropped (entries, buckets), which the next
// records it builds take over: records are mostly made and dropped one after the other,
// and a block of a few dozen entries is too large for the allocator's fast path.
const int kSpareSlots = 2;
struct SpareBlocks {
  void* block[kSpareSlots];
  size_t bytes[kSpareSlots];
  bool registered;  // the thread gives the blocks back when it ends
  bool gone;        // the thread is ending: nothing is kept any more
};
// Plain data, so that a record dropped late in the thread's end still finds it.
thread_local SpareBlocks t_spare = {{nullptr, nullptr}, {0, 0}, false, false};

struct SpareRelease {
  ~SpareRelease() {
    for (int i = 0; i < kSpareSlots; ++i) {
      ::operator delete(t_spare.block[i]);
      t_spare.block[i] = nullptr;
      t_spare.bytes[i] = 0;
    }
    t_spare.gone = true;
  }
};

// Larger blocks go back to the allocator: a thread keeps little for records it may not
// make again.
const size_t kSpareMostBytes = 16384;
// The largest request the allocator serves from its small bins. A larger one first
// merges every small free chunk it holds, which costs far more than a second small
// request when many records live at once.
const size_t kSmallRequest = 1008;

// Out of line, with the release made apart from it on the first block kept: a
// thread-local object with a destructor costs a look-up of the thread's storage on
// every use, and inlined the compiler looks it up again on every pass of a loop.
__attribute__((noinline)) SpareBlocks& spareBlocks() { return t_spare; }

void registerSpareRelease(SpareBlocks& spare) {
  thread_local SpareRelease release;
  (void)&release;
  spare.registered = true;
}

// The smallest kept block of at least `least` bytes, taken over, with its size; null
// when none is.
void* takeSpare(size_t least, size_t& bytes) {
  SpareBlocks& spare = spareBlocks();
  int best = -1;
  for (int i = 0; i < kSpareSlots; ++i) {
    if (spare.block[i] != nullptr && spare.bytes[i] >= least && (best < 0 || spare.bytes[i] < spare.bytes[best])) {
      best = i;
    }
  }
  if (best < 0) return nullptr;
  void* block = spare.block[best];
  bytes = spare.bytes[best];
  spare.block[best] = nullptr;
  spare.bytes[best] = 0;
  return block;
}

// Blocks up to this size, the entries of a record of a few attributes, come from the
// thread's kept value blocks (MPooledObject) and go back there: many such records are
// mostly alive at once (a document's items), more than the spare slots hold, and the
// value blocks take them without a call into the heap.
const size_t kPooledMostBytes = 256;

void* newSmallBlock(size_t bytes) {
  void* block = MPooledObject::operator new(bytes, std::nothrow);
  if (block == nullptr) MThrowOutOfMemory();
  return block;
}

// Kept in an empty slot, or in place of a smaller kept block; otherwise released. A
// small block goes to the thread's kept value blocks (see kPooledMostBytes).
void dropBlock(void* block, size_t bytes) {
  if (block == nullptr) return;
  if (bytes <= kPooledMostBytes) {
    MPooledObject::release(block, bytes, MPooledObject::threadKept());
    return;
  }
  SpareBlocks& spare = spareBlocks();
  if (spare.gone || bytes > kSpareMostBytes) {
    ::operator delete(block);
    return;
  }
  int slot = -1;
  for (int i = 0; i < kSpareSlots; ++i) {
    if (spare.block[i] == nullptr) {
      slot = i;
      break;
    }
    if (spare.bytes[i] < bytes && (slot < 0 || spare.bytes[i] < spare.bytes[slot])) slot = i;
  }
  if (slot < 0) {
    ::operator delete(block);
    return;
  }
  if (!spare.registered) registerSpareRelease(spare);
  ::operator delete(spare.block[slot]);
  spare.block[slot] = block;
  spare.bytes[slot] = bytes;
}

// Up to this many hashed entries a lookup compares the entries' hashes in order, which
// costs less than building and filling a bucket array for each small record.
const int kScanLimit = 8;

// The buckets this thread built last for a record's 101, with the name hashes they were
// built from: buckets depend on nothing else, so the next record of the same class
// (mostly, the next one built) copies them instead of hashing each name into its bucket
// again. Plain data, so that a record built late in the thread's end still finds it.
const int kKeptBuckets = 101;
const int kKeptMostEntries = 64;
struct KeptChains {
  int count;  // the entries they were built for; 0: none kept
  bool distinct;  // no two of the hashes are the same
  unsigned int hashes[kKeptMostEntries];
  int chains[kKeptBuckets + kKeptMostEntries];
};
thread_local KeptChains t_chains;

// Out of line: inlined, the compiler looks the thread's storage up again on every pass
// of a loop that reads it.
__attribute__((noinline)) KeptChains& keptChains() { return t_chains; }

}  // namespace

MAttributeMap::MAttributeMap(int bucketCount)
    : m_pBlock(nullptr),
      m_iBlockRoom(0),
      m_iBlockUsed(0),
      m_uiBlockBytes(0),
      m_piBlockChains(nullptr),
      m_iBlockChainRoom(0),
      m_ppMore(nullptr),
      m_iMoreRoom(0),
      m_iMoreUsed(0),
      m_piChains(nullptr),
      m_uiChainBytes(0),
      m_iChainRoom(0),
      m_piActiveChains(nullptr),
      m_pShared(nullptr),
      m_iHashed(0),
      m_iBucketCount(bucketCount > 0 ? bucketCount : 1),
      m_bDistinctHashes(false) {}

MAttributeMap::~MAttributeMap() {
  clearAttributes();
  dropBlock(m_pBlock, m_uiBlockBytes);
  std::free(m_ppMore);
  dropBlock(m_piChains, m_uiChainBytes);
}

void MAttributeMap::reserve(int count, bool withBuckets) {
  if (size() != 0 || count <= m_iBlockRoom) return;
  // The buckets of a map that needs them follow its entries in the block, unless that
  // makes a fresh block a large request: they then come on their own at the sync.
  const size_t entryBytes = sizeof(AttributeInfo) * static_cast<size_t>(count);
  const size_t fullBytes =
      entryBytes + (withBuckets && count > kScanLimit
                        ? sizeof(int) * (static_cast<size_t>(m_iBucketCount) + static_cast<size_t>(count))
                        : 0);
  size_t blockBytes = 0;
  void* block = nullptr;
  if (fullBytes <= kPooledMostBytes) {
    blockBytes = fullBytes;
    block = newSmallBlock(blockBytes);
  } else {
    block = takeSpare(fullBytes, blockBytes);
  }
  if (block == nullptr && fullBytes > kSmallRequest) block = takeSpare(entryBytes, blockBytes);
  if (block == nullptr) {
    blockBytes = fullBytes <= kSmallRequest ? fullBytes : entryBytes;
    block = ::operator new(blockBytes, std::nothrow);
    if (block == nullptr) MThrowOutOfMemory();
  }
  clearHashTable();
  dropBlock(m_pBlock, m_uiBlockBytes);
  m_pBlock = static_cast<AttributeInfo*>(block);
  m_uiBlockBytes = blockBytes;
  m_iBlockRoom = count;
  m_iBlockUsed = 0;
  const size_t chainInts = (blockBytes - entryBytes) / sizeof(int);
  if (chainInts > static_cast<size_t>(m_iBucketCount)) {
    m_piBlockChains = reinterpret_cast<int*>(static_cast<char*>(block) + entryBytes);
    const size_t links = chainInts - static_cast<size_t>(m_iBucketCount);
    m_iBlockChainRoom = links < static_cast<size_t>(count) ? static_cast<int>(links) : count;
  } else {
    m_piBlockChains = nullptr;
    m_iBlockChainRoom = 0;
  }
}

template <class... Args>
void MAttributeMap::emplace(Args&&... args) {
  // In the block only while every entry so far is there, so that the block's entries
  // are always the first ones.
  if (m_iBlockUsed < m_iBlockRoom && m_iMoreUsed == 0) {
    new (m_pBlock + m_iBlockUsed) AttributeInfo(std::forward<Args>(args)...);
    ++m_iBlockUsed;
    return;
  }
  if (m_iMoreUsed == m_iMoreRoom) {
    const int room = m_iMoreRoom > 0 ? 2 * m_iMoreRoom : 8;
    void* more = std::realloc(m_ppMore, sizeof(AttributeInfo*) * static_cast<size_t>(room));
    if (more == nullptr) MThrowOutOfMemory();
    m_ppMore = static_cast<AttributeInfo**>(more);
    m_iMoreRoom = room;
  }
  AttributeInfo* entry = new (std::nothrow) AttributeInfo(std::forward<Args>(args)...);
  if (entry == nullptr) MThrowOutOfMemory();
  m_ppMore[m_iMoreUsed++] = entry;
}

void MAttributeMap::append(const MBasicString& name, MAttributeDescription* description, const MData* value) {
  emplace(name, description, value);
}

void MAttributeMap::appendBorrowed(const MBasicString& name, MAttributeDescription* description,
                                   unsigned int nameHash) {
  emplace(AttributeInfo::Borrowed(), name, description, nameHash);
}

void MAttributeMap::appendBorrowed(int count, const BorrowedEntry* known) {
  int i = 0;
  if (m_iMoreUsed == 0) {
    // As many as the block holds in one go, counted in a local: the entries' stores
    // would otherwise make the count be read and written again for each.
    const int room = m_iBlockRoom - m_iBlockUsed;
    const int fitting = count < room ? count : room;
    AttributeInfo* const into = m_pBlock + m_iBlockUsed;
    for (; i < fitting; ++i) new (into + i) AttributeInfo(AttributeInfo::Borrowed(), known[i]);
    m_iBlockUsed += i;
  }
  for (; i < count; ++i) emplace(AttributeInfo::Borrowed(), known[i]);
}

int MAttributeMap::indexOf(const AttributeInfo& entry) const {
  for (int i = 0; i < m_iBlockUsed; ++i) {
    if (m_pBlock + i == &entry) return i;
  }
  for (int i = 0; i < m_iMoreUsed; ++i) {
    if (m_ppMore[i] == &entry) return m_iBlockUsed + i;
  }
  return -1;
}

MAttributeMap::SharedBuckets* MAttributeMap::shareBuckets() const {
  if (m_piActiveChains == nullptr) return nullptr;
  if (m_pShared != nullptr) {
    holdBuckets(m_pShared);
    return m_pShared;
  }
  const size_t ints = static_cast<size_t>(m_iBucketCount) + static_cast<size_t>(m_iHashed);
  void* block = ::operator new(sizeof(SharedBuckets) + sizeof(int) * ints, std::nothrow);
  if (block == nullptr) return nullptr;  // the maps then build their own
  SharedBuckets* shared = new (block) SharedBuckets();
  shared->refs.store(1, std::memory_order_relaxed);
  shared->count = m_iHashed;
  shared->bucketCount = m_iBucketCount;
  shared->distinct = m_bDistinctHashes;
  std::memcpy(shared->chains(), m_piActiveChains, sizeof(int) * ints);
  return shared;
}

void MAttributeMap::holdBuckets(SharedBuckets* shared) {
  if (shared != nullptr) shared->refs.fetch_add(1, std::memory_order_relaxed);
}

void MAttributeMap::releaseBuckets(SharedBuckets* shared) {
  if (shared == nullptr || shared->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  shared->~SharedBuckets();
  ::operator delete(shared);
}

void MAttributeMap::syncHashTable(SharedBuckets* shared) {
  if (shared == nullptr || shared->count != size() || shared->bucketCount != m_iBucketCount ||
      size() <= kScanLimit) {
    syncHashTable();
    return;
  }
  // Held before the old ones go: they may be the same.
  holdBuckets(shared);
  if (m_pShared != nullptr) dropShared();
  m_pShared = shared;
  m_piActiveChains = shared->chains();
  m_bDistinctHashes = shared->distinct;
  m_iHashed = shared->count;
}

void MAttributeMap::syncHashTableKnown(bool distinctHashes) {
  if (size() > kScanLimit) {
    syncHashTable();
    return;
  }
  clearHashTable();
  m_iHashed = size();
  m_bDistinctHashes = distinctHashes && m_iHashed > 0;
}

void MAttributeMap::syncHashTable() {
  const int count = size();
  m_iHashed = 0;
  m_piActiveChains = nullptr;
  m_bDistinctHashes = false;
  if (m_pShared != nullptr) dropShared();
  if (count > kScanLimit) {
    int* chains = nullptr;
    if (m_piBlockChains != nullptr && m_iMoreUsed == 0 && count <= m_iBlockChainRoom) {
      chains = m_piBlockChains;
    } else {
      if (m_piChains == nullptr || m_iChainRoom < count) {
        const size_t least = sizeof(int) * (static_cast<size_t>(m_iBucketCount) + static_cast<size_t>(count));
        size_t bytes = 0;
        void* fresh = takeSpare(least, bytes);
        if (fresh == nullptr) {
          fresh = ::operator new(least, std::nothrow);
          if (fresh == nullptr) MThrowOutOfMemory();
          bytes = least;
        }
        dropBlock(m_piChains, m_uiChainBytes);
        m_piChains = static_cast<int*>(fresh);
        m_uiChainBytes = bytes;
        m_iChainRoom = static_cast<int>(bytes / sizeof(int) - static_cast<size_t>(m_iBucketCount));
      }
      chains = m_piChains;
    }
    const size_t chainBytes = sizeof(int) * (static_cast<size_t>(m_iBucketCount) + static_cast<size_t>(count));
    KeptChains& kept = keptChains();
    const bool keepable = m_iBucketCount == kKeptBuckets && count <= kKeptMostEntries;
    bool same = keepable && kept.count == count;
    for (int i = 0; same && i < count; ++i) same = kept.hashes[i] == at(i)->getNameHash();
    if (same) {
      std::memcpy(chains, kept.chains, chainBytes);
      m_bDistinctHashes = kept.distinct;
    } else {
      int* heads = chains;
      int* links = chains + m_iBucketCount;
      // Every byte 0xFF: every head -1.
      std::memset(heads, 0xFF, sizeof(int) * static_cast<size_t>(m_iBucketCount));
      // Linked from the last entry back, so that every chain runs in attribute order.
      // Two entries of one hash share a bucket: the later ones of the chain are looked at.
      const unsigned int buckets = static_cast<unsigned int>(m_iBucketCount);
      bool distinct = true;
      for (int i = count - 1; i >= 0; --i) {
        const unsigned int hash = at(i)->getNameHash();
        const unsigned int bucket = hash % buckets;
        for (int j = heads[bucket]; distinct && j >= 0; j = links[j]) distinct = at(j)->getNameHash() != hash;
        links[i] = heads[bucket];
        heads[bucket] = i;
      }
      m_bDistinctHashes = distinct;
      if (keepable) {
        for (int i = 0; i < count; ++i) kept.hashes[i] = at(i)->getNameHash();
        std::memcpy(kept.chains, chains, chainBytes);
        kept.distinct = distinct;
        kept.count = count;
      }
    }
    m_piActiveChains = chains;
  }
  m_iHashed = count;
}

unsigned int MAttributeMap::getHashIndex(const MBasicString& name) const {
  return MHash::elfHash(name.c_str()) % static_cast<unsigned int>(m_iBucketCount);
}

template <class Name>
int MAttributeMap::find(const Name& name, const char* text) const {
  if (m_iHashed == 0) return -1;
  const unsigned int hash = MHash::elfHash(text);
  if (m_iHashed <= kScanLimit) {
    for (int i = 0; i < m_iHashed; ++i) {
      AttributeInfo* entry = at(i);
      if (entry->getNameHash() == hash && entry->getName() == name) return i;
    }
    return -1;
  }
  const int* links = m_piActiveChains + m_iBucketCount;
  for (int i = m_piActiveChains[hash % static_cast<unsigned int>(m_iBucketCount)]; i >= 0; i = links[i]) {
    AttributeInfo* entry = at(i);
    if (entry->getNameHash() == hash && entry->getName() == name) return i;
  }
  return -1;
}

AttributeInfo* MAttributeMap::get(const MBasicString& name) const {
  const int found = find(name, name.c_str());
  return found >= 0 ? at(found) : nullptr;
}

AttributeInfo* MAttributeMap::get(const char* name) const {
  const int found = find(name, name != nullptr ? name : "");
  return found >= 0 ? at(found) : nullptr;
}

AttributeInfo* MAttributeMap::getFrom(const char* name, int& position) const {
  const int guess = position;
  if (name == nullptr || guess < 0 || guess >= m_iHashed ||
      !MStrUtil::sameText(at(guess)->getName().c_str(), name)) {
    const int found = find(name, name != nullptr ? name : "");
    if (found < 0) return nullptr;
    position = found + 1;
    return at(found);
  }
  position = guess + 1;
  AttributeInfo* expected = at(guess);
  // The name is that entry's, so is its hash; an earlier entry of the same name would
  // still come first, unless no two entries share a hash.
  if (m_bDistinctHashes) return expected;
  const unsigned int hash = expected->getNameHash();
  if (m_iHashed <= kScanLimit) {
    for (int i = 0; i < guess; ++i) {
      AttributeInfo* entry = at(i);
      if (entry->getNameHash() == hash && entry->getName() == name) {
        position = i + 1;
        return entry;
      }
    }
    return expected;
  }
  const int* links = m_piActiveChains + m_iBucketCount;
  for (int i = m_piActiveChains[hash % static_cast<unsigned int>(m_iBucketCount)]; i >= 0 && i < guess; i = links[i]) {
    AttributeInfo* entry = at(i);
    if (entry->getNameHash() == hash && entry->getName() == name) {
      position = i + 1;
      return entry;
    }
  }
  return expected;
}

bool MAttributeMap::setData(const MBasicString& name, const MData* value) {
  AttributeInfo* entry = get(name);
  if (entry == nullptr) return false;
  if (value == entry->getData()) return true;
  MData* copy = value != nullptr ? value->clone(0) : nullptr;
  delete entry->getData();
  entry->setDataPointer(copy);
  return true;
}

void MAttributeMap::clearData() {
  for (int i = 0; i < size(); ++i) {
    AttributeInfo* entry = at(i);
    delete entry->getData();
    entry->setDataPointer(nullptr);
  }
}

void MAttributeMap::clearAttributes() {
  clearHashTable();
  // The destructor's work inline: the entries have nothing else to destroy. The one look
  // at the thread's storage for all values pays from a few values on; fewer are deleted.
  const int kDroppedTogether = 4;
  if (m_iBlockUsed < kDroppedTogether) {
    for (int i = 0; i < m_iBlockUsed; ++i) m_pBlock[i].dropOwned();
  } else {
    MPooledObject::Kept& kept = MPooledObject::threadKept();
    for (int i = 0; i < m_iBlockUsed; ++i) {
      AttributeInfo& entry = m_pBlock[i];
      if (MData* value = entry.m_pData) dropValue(value, kept);
      if (entry.m_bOwnsName) delete entry.m_pName;
    }
  }
  m_iBlockUsed = 0;
  for (int i = 0; i < m_iMoreUsed; ++i) delete m_ppMore[i];
  m_iMoreUsed = 0;
}

void MAttributeMap::clearHashTable() {
  m_iHashed = 0;
  m_piActiveChains = nullptr;
  m_bDistinctHashes = false;
  if (m_pShared != nullptr) dropShared();
}

void MAttributeMap::dropShared() {
  releaseBuckets(m_pShared);
  m_pShared = nullptr;
}

void MAttributeMap::getHashDistribution(int& longest, int& hashed, int& buckets) const {
  longest = 0;
  hashed = m_iHashed;
  buckets = m_iBucketCount;
  if (m_iHashed == 0) return;
  const unsigned int count = static_cast<unsigned int>(m_iBucketCount);
  if (m_iHashed <= kScanLimit) {
    for (int i = 0; i < m_iHashed; ++i) {
      const unsigned int bucket = at(i)->getNameHash() % count;
      int length = 0;
      for (int j = 0; j < m_iHashed; ++j) length += at(j)->getNameHash() % count == bucket ? 1 : 0;
      if (length > longest) longest = length;
    }
    return;
  }
  const int* links = m_piActiveChains + m_iBucketCount;
  for (int b = 0; b < m_iBucketCount; ++b) {
    int length = 0;
    for (int i = m_piActiveChains[b]; i >= 0; i = links[i]) ++length;
    if (length > longest) longest = length;
  }
}

void MAttributeMap::PrintContents() const {
  std::printf("MAttributeMap size is %d\n", size());
  for (int i = 0; i < size(); ++i) {
    const AttributeInfo* entry = at(i);
    std::printf("AttributeInfo - at index=%d, name=\"%s\", pAD=%p, pData=%p, hashIndex=%u\n", i,
                entry->getName().c_str(), static_cast<const void*>(entry->getAttributeDescription()),
                static_cast<const void*>(entry->getData()), getHashIndex(entry->getName()));
    const AttributeInfo* fromHash = get(entry->getName());
    if (fromHash != entry) {
      std::printf("   ::get() returns different (Attribute *) - pInfo=%p, pInfoFromHash=%p\n",
                  static_cast<const void*>(entry), static_cast<const void*>(fromHash));
    }
  }
}
