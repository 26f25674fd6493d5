// A set of named texts (what the security service attaches to a statement, and the
// settings of a context), with an iterator over it.
#ifndef KOVSEC_KOVSECPROPERTIES_H
#define KOVSEC_KOVSECPROPERTIES_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MMap.h"
#include "kovsec/kovSecBaseObject.h"

class kovSecProperties : public kovSecBaseObject {
 public:
  class Iterator : public kovSecBaseObject {
   public:
    // 1 with the current entry, moving on; 0 with both set to null at the end.
    virtual int next(const char*& name, const char*& value) = 0;
    virtual void reset() = 0;
  };

  // Stores a copy of the value under a copy of the name, replacing an existing value.
  virtual void setProperty(const char* name, const char* value) = 0;
  // The value, or null when the name is absent.
  virtual const char* getProperty(const char* name) const = 0;
  // A new iterator with one reference, owned by the caller.
  virtual Iterator* getIterator() = 0;
};

class PrivProperties : public kovSecProperties {
 public:
  class Iterator : public kovSecProperties::Iterator {
   public:
    // Holds one reference on the set while it lives.
    explicit Iterator(PrivProperties* properties);
    ~Iterator() override;
    // Entries come in the map's walk order. The set only grows or replaces values, so
    // an entry the iterator stands on never goes away under it.
    int next(const char*& name, const char*& value) override;
    void reset() override;

   private:
    Iterator(const Iterator&) = delete;
    Iterator& operator=(const Iterator&) = delete;

    PrivProperties* properties;
    MMap<MBasicString, MBasicString>::iterator position;
  };

  PrivProperties() : properties(101) {}

  void setProperty(const char* name, const char* value) override;
  void insert(const char* name, const char* value) { setProperty(name, value); }
  const char* getProperty(const char* name) const override;
  kovSecProperties::Iterator* getIterator() override { return new Iterator(this); }

 private:
  PrivProperties(const PrivProperties&) = delete;
  PrivProperties& operator=(const PrivProperties&) = delete;

  MMap<MBasicString, MBasicString> properties;
};

#endif
