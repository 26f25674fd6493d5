/*
 * Keeps named texts in a map and walks them with an iterator object. Storing and looking up both
 * turn a null name into the empty one, so they agree on the entry. An iterator holds a reference
 * to its set, which therefore outlives it.
 */
#include "kovsec/kovSecProperties.h"

#include "kovsec/kovSecContext.h"

void PrivProperties::setProperty(const char* name, const char* value) {
  // A null value is stored as empty text, so it still reads back differently from an absent name.
  properties.put(name != nullptr ? name : "", value != nullptr ? value : "", 1);
}

const char* PrivProperties::getProperty(const char* name) const {
  const MBasicString* value = properties.get(name != nullptr ? name : "");
  return value != nullptr ? value->c_str() : nullptr;
}

PrivProperties::Iterator::Iterator(PrivProperties* set) : properties(set) {
  properties->reference();
  reset();
}

PrivProperties::Iterator::~Iterator() { properties->release(); }

int PrivProperties::Iterator::next(const char*& name, const char*& value) {
  if (position == properties->properties.end()) {
    name = nullptr;
    value = nullptr;
    return 0;
  }
  name = position->first().c_str();
  value = position->second()->c_str();
  ++position;
  return 1;
}

void PrivProperties::Iterator::reset() { position = properties->properties.begin(); }

kovSecProperties* kovSecContext::newkovSecProperties() { return new PrivProperties(); }
