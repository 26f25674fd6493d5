// A named group of principals, as access-control lists name them.
#ifndef KOVSEC_KOVSECGROUP_H
#define KOVSEC_KOVSECGROUP_H

#include "KovUtil/MBasicString.h"
#include "kovsec/kovSecBaseObject.h"

class kovSecGroup : public kovSecBaseObject {
 public:
  virtual const char* getName() const = 0;
};

// Keeps the name as its own text; a null name is stored as an empty one, both here and in setName.
class PrivGroup : public kovSecGroup {
 public:
  explicit PrivGroup(const char* name) : name(name != nullptr ? name : "") {}
  PrivGroup(const PrivGroup& other) : kovSecGroup(other), name(other.name) {}
  // Assigns the name only. The base part is left alone, so whatever kovSecBaseObject keeps for
  // this object stays its own.
  PrivGroup& operator=(const PrivGroup& other) {
    name = other.name;
    return *this;
  }

  const char* getName() const override { return name.c_str(); }
  void setName(const char* text) { name = text != nullptr ? text : ""; }

 private:
  MBasicString name;
};

#endif
