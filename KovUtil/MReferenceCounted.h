// Base of the library's shared bodies: the last release deletes the body.
// The count is a plain integer; holders on different threads serialise their calls.
#ifndef KOVUTIL_MREFERENCECOUNTED_H
#define KOVUTIL_MREFERENCECOUNTED_H

class MReferenceCounted {
 public:
  MReferenceCounted() : m_iRefCount(0) {}
  virtual ~MReferenceCounted() {}

  void lock() { ++m_iRefCount; }
  void unlock() {
    if (--m_iRefCount == 0) delete this;
  }

 protected:
  // A copy is a new body with holders of its own.
  MReferenceCounted(const MReferenceCounted&) : m_iRefCount(0) {}
  MReferenceCounted& operator=(const MReferenceCounted&) { return *this; }

 private:
  int m_iRefCount;
};

#endif
