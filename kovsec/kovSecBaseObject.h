// The reference-counted root of the security library's objects. A new object has one
// reference, owned by whoever made it; the last release destroys it. The count is a
// plain integer: an object is used by one thread at a time.
#ifndef KOVSEC_KOVSECBASEOBJECT_H
#define KOVSEC_KOVSECBASEOBJECT_H

// 0 success, 1 failure, 2 authenticated, 3 refused, 5 context not initialised, 7 bad
// argument or buffer too small, 8 not supported, 10 time-out, 11 a request is already
// outstanding, 32 pending; other values are the security service's own, passed through.
typedef int kovSecStatus;

class kovSecBaseObject {
 public:
  kovSecBaseObject() : referenceCount(1) {}
  // A copy is a new object: it starts with one reference of its own.
  kovSecBaseObject(const kovSecBaseObject&) : referenceCount(1) {}
  kovSecBaseObject& operator=(const kovSecBaseObject&) { return *this; }
  virtual ~kovSecBaseObject() {}

  // The new count.
  int reference() { return ++referenceCount; }
  // The new count; at 0 the object is destroyed.
  int release() {
    const int count = --referenceCount;
    if (count == 0) delete this;
    return count;
  }
  // The same for an object that may be null: nothing happens and the answer is 0.
  static int reference(kovSecBaseObject* object) { return object != nullptr ? object->reference() : 0; }
  static int release(kovSecBaseObject* object) { return object != nullptr ? object->release() : 0; }

 private:
  int referenceCount;
};

// Releases one object, once, when the scope ends; takes no reference of its own.
class kovSecBaseObjectHelper {
 public:
  explicit kovSecBaseObjectHelper(kovSecBaseObject* object) : object(object) {}
  ~kovSecBaseObjectHelper() { kovSecBaseObject::release(object); }

 private:
  kovSecBaseObjectHelper(const kovSecBaseObjectHelper&) = delete;
  kovSecBaseObjectHelper& operator=(const kovSecBaseObjectHelper&) = delete;

  kovSecBaseObject* object;
};

#endif
