// What an authorization is about: an object name and an operation on it.
#ifndef KOVSEC_KOVSECRESOURCE_H
#define KOVSEC_KOVSECRESOURCE_H

#include "KovUtil/MBasicString.h"
#include "kovsec/kovSecBaseObject.h"

class kovSecResource : public kovSecBaseObject {
 public:
  virtual void copy(const kovSecResource* other) = 0;
  virtual const char* getObject() const = 0;
  virtual const char* getOperation() const = 0;
};

// Holds its own copies of both texts; a null argument becomes an empty one.
class PrivResource : public kovSecResource {
 public:
  PrivResource(const char* object, const char* operation)
      : object(object != nullptr ? object : ""), operation(operation != nullptr ? operation : "") {}
  PrivResource(const PrivResource& other) : kovSecResource(other), object(other.object), operation(other.operation) {}
  PrivResource& operator=(const PrivResource& other) {
    // Only the two texts are assigned; the base object's part is left as it is.
    object = other.object;
    operation = other.operation;
    return *this;
  }

  void copy(const kovSecResource* other) override {
    // Null leaves the resource unchanged, and the self test avoids assigning a string from its own
    // buffer. Other implementations are read through the interface.
    if (other == nullptr || other == this) return;
    object = other->getObject();
    operation = other->getOperation();
  }
  // Borrowed text, to be copied before this resource is changed or destroyed.
  const char* getObject() const override { return object.c_str(); }
  const char* getOperation() const override { return operation.c_str(); }

 private:
  MBasicString object;
  MBasicString operation;
};

#endif
