// The bucket strategy under every hash map of the library: a key's bucket, from 0 to
// the bucket count - 1, by the key's type.
#ifndef KOVUTIL_MHASH_H
#define KOVUTIL_MHASH_H

class MBasicString;
class MHashable;

class MHash {
 public:
  // A count below 1 makes a one-bucket map.
  explicit MHash(unsigned int bucketCount) : m_uiBucketCount(bucketCount == 0 ? 1 : bucketCount) {}
  virtual ~MHash() {}

  // Pointers, ints and unsigned ints: the 32-bit value's high half XOR its low half.
  // A 64-bit pointer is first folded to 32 bits by XOR of its two halves, so that
  // every address bit takes part.
  virtual unsigned int getHashIndex(const void* key) const;
  virtual unsigned int getHashIndex(int key) const;
  virtual unsigned int getHashIndex(unsigned int key) const;
  // The low 16 bits of the key's own hash value.
  virtual unsigned int getHashIndex(const MHashable& key) const;
  // The ELF hash of the characters up to the first NUL, each taken as a signed char:
  // the maps of stored catalogues and registries rely on this exact spread.
  virtual unsigned int getHashIndex(const MBasicString& key) const;

  unsigned int getBucketCount() const { return m_uiBucketCount; }

  static unsigned int elfHash(const char* text);

 protected:
  static unsigned int fold16(unsigned int value) { return ((value >> 16) ^ value) & 0xFFFFu; }

  unsigned int m_uiBucketCount;
};

#endif
