// A hash map of 101 buckets for text keys.
#ifndef KOVUTIL_MFASTMAP_H
#define KOVUTIL_MFASTMAP_H

#include "KovUtil/MMap.h"

template <class K, class V>
class MFastMap : public MMap<K, V> {
 public:
  MFastMap() : MMap<K, V>(101) {}

  using MMap<K, V>::getHashIndex;
  unsigned int getHashIndex(const MBasicString& key) const override {
    return MHash::elfHash(key.c_str()) % this->m_uiBucketCount;
  }
};

#endif
