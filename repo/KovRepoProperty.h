// A text key/value map with a forgiving lookup and a reader of "key=value" lines: the
// base of the instance and server descriptions and of the factory's settings.
#ifndef REPO_KOVREPOPROPERTY_H
#define REPO_KOVREPOPROPERTY_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MMap.h"

#include <istream>

class KovRepoProperty {
 public:
  KovRepoProperty();
  KovRepoProperty(const KovRepoProperty& other);
  // Holds exactly the other's entries afterwards.
  KovRepoProperty& operator=(const KovRepoProperty& other);
  // Heap descriptions are released with destroy(); the destructor is virtual as well, so
  // that deleting through the base is safe too.
  virtual ~KovRepoProperty() {}
  virtual void destroy() { delete this; }

  // The value under exactly `key`; else the value of the first key, in the map's walk
  // order, equal to it ignoring ASCII case; else `defaultValue`. The reference is the
  // stored value (valid until that entry changes) or the default argument.
  const MBasicString& getProperty(const MBasicString& key, const MBasicString& defaultValue) const;
  const MBasicString& getProperty(const MBasicString& key) const { return getProperty(key, emptyString); }
  // Stores a copy under exactly `key`, replacing its value; true.
  bool setProperty(const MBasicString& key, const MBasicString& value);
  // Removes exactly `key`; true when it was there.
  bool remove(const MBasicString& key);
  void putAll(const KovRepoProperty& other);

  // Reads lines until the end of the stream: a line beginning with '#' is a comment; in
  // a line with '=' after its first character the text before the first '=' (trailing
  // blanks removed) is the key and the text after it (leading blanks removed) the value;
  // other lines are ignored. A stream that is not good at the start raises
  // OperationFailedException "Could not load properties from bad input stream".
  void load(std::istream& in);

  const MMap<MBasicString, MBasicString>& getProperties() const { return properties; }
  bool isEmpty() const { return properties.size() == 0; }
  unsigned int size() const { return properties.size(); }

  static const MBasicString emptyString;

 protected:
  MMap<MBasicString, MBasicString> properties;  // 101 buckets; keys kept as stored
};

#endif
