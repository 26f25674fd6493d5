#include "data/MAttributeMap.h"

#include "KovUtil/MException.h"
#include "KovUtil/MHash.h"
#include "data/MData.h"

#include <cstdio>
#include <new>

AttributeInfo::AttributeInfo(const MBasicString& name, MAttributeDescription* description, const MData* value)
    : m_name(name), m_pDescription(description), m_pData(value != nullptr ? value->clone(0) : nullptr) {}

AttributeInfo::~AttributeInfo() { delete m_pData; }

MAttributeMap::MAttributeMap(int bucketCount)
    : m_ppBuckets(nullptr), m_iBucketCount(bucketCount > 0 ? bucketCount : 1) {
  // Records of up to 20 attributes never grow their entry array.
  m_entries.ensureCapacity(20);
  m_ppBuckets = new (std::nothrow) MVector<AttributeInfo*>*[m_iBucketCount];
  if (m_ppBuckets == nullptr) MThrowOutOfMemory();
  for (int i = 0; i < m_iBucketCount; ++i) m_ppBuckets[i] = nullptr;
}

MAttributeMap::~MAttributeMap() {
  clearAttributes();
  delete[] m_ppBuckets;
}

void MAttributeMap::append(const MBasicString& name, MAttributeDescription* description, const MData* value) {
  AttributeInfo* entry = new (std::nothrow) AttributeInfo(name, description, value);
  if (entry == nullptr) MThrowOutOfMemory();
  try {
    m_entries.append(entry);
  } catch (...) {
    delete entry;
    throw;
  }
}

void MAttributeMap::syncHashTable() {
  clearHashTable();
  for (int i = 0; i < m_entries.size(); ++i) {
    AttributeInfo* entry = m_entries[i];
    const unsigned int bucket = getHashIndex(entry->getName());
    if (m_ppBuckets[bucket] == nullptr) {
      m_ppBuckets[bucket] = new (std::nothrow) MVector<AttributeInfo*>();
      if (m_ppBuckets[bucket] == nullptr) MThrowOutOfMemory();
    }
    m_ppBuckets[bucket]->append(entry);
  }
}

unsigned int MAttributeMap::getHashIndex(const MBasicString& name) const {
  return MHash::elfHash(name.c_str()) % static_cast<unsigned int>(m_iBucketCount);
}

AttributeInfo* MAttributeMap::get(const MBasicString& name) const {
  const MVector<AttributeInfo*>* bucket = m_ppBuckets[getHashIndex(name)];
  if (bucket == nullptr) return nullptr;
  for (int i = 0; i < bucket->size(); ++i) {
    AttributeInfo* entry = (*bucket)[i];
    if (entry->getName() == name) return entry;
  }
  return nullptr;
}

AttributeInfo* MAttributeMap::operator[](int index) const {
  return index >= 0 && index < m_entries.size() ? m_entries[index] : nullptr;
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
  for (int i = 0; i < m_entries.size(); ++i) {
    AttributeInfo* entry = m_entries[i];
    delete entry->getData();
    entry->setDataPointer(nullptr);
  }
}

void MAttributeMap::clearAttributes() {
  clearHashTable();
  for (int i = 0; i < m_entries.size(); ++i) delete m_entries[i];
  m_entries.clear();
}

void MAttributeMap::clearHashTable() {
  for (int i = 0; i < m_iBucketCount; ++i) {
    delete m_ppBuckets[i];
    m_ppBuckets[i] = nullptr;
  }
}

void MAttributeMap::getHashDistribution(int& longest, int& hashed, int& buckets) const {
  longest = 0;
  hashed = 0;
  for (int i = 0; i < m_iBucketCount; ++i) {
    if (m_ppBuckets[i] == nullptr) continue;
    const int length = m_ppBuckets[i]->size();
    hashed += length;
    if (length > longest) longest = length;
  }
  buckets = m_iBucketCount;
}

void MAttributeMap::PrintContents() const {
  std::printf("MAttributeMap size is %d\n", m_entries.size());
  for (int i = 0; i < m_entries.size(); ++i) {
    const AttributeInfo* entry = m_entries[i];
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
