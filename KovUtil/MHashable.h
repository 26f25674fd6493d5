// Keys that supply their own hash value to the library's hash maps.
#ifndef KOVUTIL_MHASHABLE_H
#define KOVUTIL_MHASHABLE_H

class MHashable {
 public:
  virtual ~MHashable() {}
  // Only the low 16 bits choose the bucket.
  virtual unsigned int getHashVal() const = 0;
};

#endif
