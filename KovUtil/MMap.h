// The library's hash map: chains over a bucket count fixed at construction, never
// rehashed. The map owns a heap copy of every value; for pointer values that copy is a
// cell holding the pointer, and the object pointed to stays its owner's.
//
// Walk order (iterators, enumerators, copies): buckets by increasing index, each chain
// from its head, and new keys join the head of their chain. Callers that store
// enumeration results (catalogues, generated documents) depend on that order.
//
// The maps do no locking: lock() and unlock() are empty hooks, and a shared map is
// guarded by its owner's mutex.
#ifndef KOVUTIL_MMAP_H
#define KOVUTIL_MMAP_H

#include "KovUtil/MBasicLanguageAbstraction.h"
#include "KovUtil/MBasicString.h"
#include "KovUtil/MEnumerator.h"
#include "KovUtil/MException.h"
#include "KovUtil/MHash.h"
#include "KovUtil/MHashable.h"
#include "KovUtil/MHeap.h"

template <class K, class V>
class MMap;
template <class K, class V>
class MMapEnumerator;

template <class K, class V>
class MMapEntry {
 public:
  // A null value is refused: every entry owns a value copy.
  MMapEntry(const K& key, V* value) : m_key(key), m_pValue(value), m_pNext(nullptr), m_pPrevious(nullptr) {
    if (value == nullptr) KOVUTIL_THROW(KOVUTIL_ERR_USAGE_NULL_PARAMETER, "Map Element");
  }
  // Takes over the value pointer and the links as they are; makes no value copy.
  MMapEntry(const MMapEntry& other)
      : m_key(other.m_key), m_pValue(other.m_pValue), m_pNext(other.m_pNext), m_pPrevious(other.m_pPrevious) {}
  // Destroys the key only: the map deletes the value copy.
  virtual ~MMapEntry() {}

  K& first() { return m_key; }
  V* second() { return m_pValue; }

 private:
  MMapEntry& operator=(const MMapEntry&) = delete;
  friend class MMap<K, V>;

  K m_key;
  V* m_pValue;
  MMapEntry* m_pNext;      // toward the tail of the chain
  MMapEntry* m_pPrevious;  // toward the head; null at the head
};

template <class K, class V>
class MMap : public MHash {
 public:
  typedef MMapEntry<K, V> Entry;

  class iterator {
   public:
    iterator() : m_pMap(nullptr), m_pEntry(nullptr), m_uiBucket(0), m_ulRemovals(0) {}
    // On `entry`, or on the map's first entry when `entry` is null.
    iterator(const MMap* map, Entry* entry) : m_pMap(map), m_pEntry(entry), m_uiBucket(0), m_ulRemovals(0) {
      if (map == nullptr) {
        m_pEntry = nullptr;
      } else if (entry != nullptr) {
        m_uiBucket = map->getHashIndex(entry->first());
        m_ulRemovals = map->m_ulRemovals;
      } else {
        map->advance(m_pEntry, m_uiBucket, m_ulRemovals);
      }
    }

    // After the entry under the iterator was removed: the iterator goes to the end
    // position and the map-modified error is raised.
    iterator& operator++() {
      if (m_pMap == nullptr) return *this;
      if (!m_pMap->advance(m_pEntry, m_uiBucket, m_ulRemovals)) {
        m_pEntry = nullptr;
        m_uiBucket = 0;
        KOVUTIL_THROW(KOVUTIL_ERR_MAP_MODIFIED_WHILE_ENUMERATING, "");
      }
      return *this;
    }
    Entry& operator*() const { return *m_pEntry; }
    Entry* operator->() const { return m_pEntry; }
    bool operator==(const iterator& other) const { return m_pEntry == other.m_pEntry; }
    bool operator!=(const iterator& other) const { return m_pEntry != other.m_pEntry; }

   private:
    const MMap* m_pMap;
    Entry* m_pEntry;  // null at the end position
    unsigned int m_uiBucket;
    unsigned long m_ulRemovals;  // the map's removals when the entry was last known in place
  };

  explicit MMap(int bucketCount)
      : MHash(bucketCount < 1 ? 1u : static_cast<unsigned int>(bucketCount)),
        m_ppBuckets(nullptr),
        m_uiEntries(0),
        m_ulRemovals(0),
        m_uiLow(m_uiBucketCount),
        m_uiHigh(0) {}

  // Same bucket count; every entry put again in walk order, so each chain of the copy
  // lists its entries in the reverse order of the source's.
  MMap(const MMap& other)
      : MHash(other.m_uiBucketCount),
        m_ppBuckets(nullptr),
        m_uiEntries(0),
        m_ulRemovals(0),
        m_uiLow(m_uiBucketCount),
        m_uiHigh(0) {
    try {
      copyFrom(other);
    } catch (...) {
      clear();
      delete[] m_ppBuckets;
      throw;
    }
  }

  ~MMap() override {
    clear();
    delete[] m_ppBuckets;
  }

  // Puts every entry of `other` with overwrite; this map is not emptied first, so keys
  // that only this map holds remain.
  virtual MMap& operator=(const MMap& other) {
    if (&other != this) copyFrom(other);
    return *this;
  }

  // Stores a heap copy of `value` under `key`; false, storing nothing, when the key
  // exists and `overwrite` is 0.
  bool put(const K& key, const V& value, unsigned char overwrite) {
    V* copy = MHeapNew<V>(value);
    bool added;
    try {
      added = p_add(key, copy, overwrite);
    } catch (...) {
      delete copy;
      throw;
    }
    if (!added) delete copy;
    return added;
  }
  bool insert(const K& key, const V& value, unsigned char overwrite) { return put(key, value, overwrite); }

  // Stores a heap copy of `value` under a key the caller knows is absent, where put would
  // (the head of its chain), without looking through the chain for it; gives back the
  // entry, which stays in place until the key is removed or the map cleared.
  Entry* putAbsent(const K& key, const V& value) {
    V* copy = MHeapNew<V>(value);
    try {
      return link(getHashIndex(key), key, copy);
    } catch (...) {
      delete copy;
      throw;
    }
  }

  // The stored value itself (no copy), or null.
  V* get(const K& key) const {
    Entry* entry = findEntry(key);
    return entry != nullptr ? entry->m_pValue : nullptr;
  }

  bool remove(const K& key) {
    if (m_ppBuckets == nullptr) return false;
    const unsigned int bucket = getHashIndex(key);
    for (Entry* entry = m_ppBuckets[bucket]; entry != nullptr; entry = entry->m_pNext) {
      if (entry->m_key == key) {
        if (entry->m_pNext != nullptr) entry->m_pNext->m_pPrevious = entry->m_pPrevious;
        if (entry->m_pPrevious != nullptr) {
          entry->m_pPrevious->m_pNext = entry->m_pNext;
        } else {
          m_ppBuckets[bucket] = entry->m_pNext;
        }
        delete entry->m_pValue;
        delete entry;
        --m_uiEntries;
        ++m_ulRemovals;
        return true;
      }
    }
    return false;
  }
  bool erase(const K& key) { return remove(key); }

  iterator find(const K& key) const {
    Entry* entry = findEntry(key);
    return entry != nullptr ? iterator(this, entry) : iterator();
  }

  void clear() {
    if (m_uiEntries != 0) ++m_ulRemovals;
    // The walk ends with the last entry: no look at the empty buckets behind it.
    for (unsigned int i = m_uiLow; m_uiEntries != 0 && i < m_uiHigh; ++i) {
      Entry* entry = m_ppBuckets[i];
      while (entry != nullptr) {
        Entry* next = entry->m_pNext;
        delete entry->m_pValue;
        delete entry;
        --m_uiEntries;
        entry = next;
      }
      m_ppBuckets[i] = nullptr;
    }
    m_uiLow = m_uiBucketCount;
    m_uiHigh = 0;
  }

  unsigned int size() const { return m_uiEntries; }

  // A new heap enumerator at the start; the caller deletes it.
  MMapEnumerator<K, V>* newEnumerator() const { return MHeapNew<MMapEnumerator<K, V>>(*this); }

  iterator begin() const { return iterator(this, nullptr); }
  iterator end() const { return iterator(); }

  void lock() const {}
  void unlock() const {}

 protected:
  friend class MMapEnumerator<K, V>;

  // Links an already copied value. The map takes `value` over only when the answer is true.
  bool p_add(const K& key, V* value, unsigned char overwrite) {
    const unsigned int bucket = getHashIndex(key);
    if (m_ppBuckets == nullptr) m_ppBuckets = newBuckets();
    for (Entry* entry = m_ppBuckets[bucket]; entry != nullptr; entry = entry->m_pNext) {
      if (entry->m_key == key) {
        if (!overwrite) return false;
        delete entry->m_pValue;
        entry->m_pValue = value;
        return true;
      }
    }
    link(bucket, key, value);
    return true;
  }

  // Links a new entry at the head of its chain; the map takes `value` over only when
  // this returns.
  Entry* link(unsigned int bucket, const K& key, V* value) {
    if (m_ppBuckets == nullptr) m_ppBuckets = newBuckets();
    Entry* entry = MHeapNew<Entry>(key, value);
    entry->m_pNext = m_ppBuckets[bucket];
    if (entry->m_pNext != nullptr) entry->m_pNext->m_pPrevious = entry;
    m_ppBuckets[bucket] = entry;
    ++m_uiEntries;
    if (bucket < m_uiLow) m_uiLow = bucket;
    if (bucket >= m_uiHigh) m_uiHigh = bucket + 1;
    return entry;
  }

  // One step of the walk shared by iterators and enumerators. From an entry: false
  // when that entry has left its chain; otherwise on to its next. From no entry: on to
  // the head of the first non-empty bucket from `bucket` up, or past the last bucket.
  // `removalsSeen` is the walker's count of the map's removals when it last knew its
  // entry in place: entries leave their chains only by removal, so the chain is looked
  // through only after one, and a long walk costs no more than the entries it passes.
  bool advance(Entry*& entry, unsigned int& bucket, unsigned long& removalsSeen) const {
    if (entry != nullptr) {
      if (removalsSeen != m_ulRemovals) {
        Entry* walk = bucket < m_uiBucketCount ? m_ppBuckets[bucket] : nullptr;
        while (walk != nullptr && walk != entry) walk = walk->m_pNext;
        if (walk == nullptr) return false;
      }
      entry = entry->m_pNext;
      if (entry == nullptr) ++bucket;
    }
    removalsSeen = m_ulRemovals;
    if (entry == nullptr && m_ppBuckets != nullptr) {
      // Only the buckets that ever held an entry since the last clear are looked at.
      if (bucket < m_uiLow) bucket = m_uiLow;
      while (bucket < m_uiHigh && m_ppBuckets[bucket] == nullptr) ++bucket;
      if (bucket < m_uiHigh) {
        entry = m_ppBuckets[bucket];
      } else {
        bucket = m_uiBucketCount;  // past the last bucket, whatever is linked later
      }
    }
    return true;
  }

 private:
  Entry** newBuckets() const {
    Entry** buckets = new (std::nothrow) Entry*[m_uiBucketCount]();
    if (buckets == nullptr) MThrowOutOfMemory();
    return buckets;
  }

  Entry* findEntry(const K& key) const {
    if (m_ppBuckets == nullptr) return nullptr;
    for (Entry* entry = m_ppBuckets[getHashIndex(key)]; entry != nullptr; entry = entry->m_pNext) {
      if (entry->m_key == key) return entry;
    }
    return nullptr;
  }

  void copyFrom(const MMap& other) {
    if (other.m_ppBuckets == nullptr) return;
    for (unsigned int i = 0; i < other.m_uiBucketCount; ++i) {
      for (Entry* entry = other.m_ppBuckets[i]; entry != nullptr; entry = entry->m_pNext) {
        put(entry->m_key, *entry->m_pValue, 1);
      }
    }
  }

  // One chain head per bucket; null until the first entry, since many maps (the null
  // marks of every record, the prefix lists of every writer) never get one.
  Entry** m_ppBuckets;
  unsigned int m_uiEntries;     // the entries in all chains
  unsigned long m_ulRemovals;   // entries ever taken out of their chains (remove, clear)
  // Every entry's bucket lies in [m_uiLow, m_uiHigh): the bounds a walk looks in. They
  // widen as entries are linked and are reset by clear only, so a removal leaves them
  // wider than needed, never narrower.
  unsigned int m_uiLow;
  unsigned int m_uiHigh;
};

template <class K, class V>
class MMapEnumerator : public MEnumerator<K, V> {
 public:
  explicit MMapEnumerator(const MMap<K, V>& map) : m_uiBucket(0), m_rMap(map), m_pEntry(nullptr), m_ulRemovals(0) {}

  // When the entry it stood on was removed, the enumerator starts again from the first
  // bucket and raises the map-modified error.
  bool next(K& key, V& value) override {
    if (!m_rMap.advance(m_pEntry, m_uiBucket, m_ulRemovals)) {
      m_uiBucket = 0;
      m_pEntry = nullptr;
      KOVUTIL_THROW(KOVUTIL_ERR_MAP_MODIFIED_WHILE_ENUMERATING, "");
    }
    if (m_pEntry == nullptr) return false;
    key = m_pEntry->first();
    value = *m_pEntry->second();
    return true;
  }

 private:
  MMapEnumerator(const MMapEnumerator&) = delete;
  MMapEnumerator& operator=(const MMapEnumerator&) = delete;

  unsigned int m_uiBucket;
  const MMap<K, V>& m_rMap;
  MMapEntry<K, V>* m_pEntry;  // null before the first step and after the end
  unsigned long m_ulRemovals;  // as the iterator's
};

#endif
