/*
 * Keeps a table of text keys and values that can be filled one by one, from another table or from
 * a stream of key=value lines. load and putAll both store through setProperty. Lookups tolerate a
 * different letter case, whereas remove hands the key to the map as it is.
 */
#include "repo/KovRepoProperty.h"

#include "repo/RepoException.h"

#include <string>
#include <strings.h>

const MBasicString KovRepoProperty::emptyString;

KovRepoProperty::KovRepoProperty() : properties(101) {}

KovRepoProperty::KovRepoProperty(const KovRepoProperty& other) : properties(other.properties) {}

KovRepoProperty& KovRepoProperty::operator=(const KovRepoProperty& other) {
  if (&other != this) {
    properties.clear();
    properties = other.properties;
  }
  return *this;
}

// The result refers to the stored value or to defaultValue itself, so a temporary passed as the
// default must not be used through it after the full expression ends.
const MBasicString& KovRepoProperty::getProperty(const MBasicString& key, const MBasicString& defaultValue) const {
  const MBasicString* exact = properties.get(key);
  if (exact != nullptr) return *exact;
  // Reached only when the exact key is absent; if several keys differ just in case, the first in
  // the map's iteration order wins.
  for (MMap<MBasicString, MBasicString>::iterator it = properties.begin(); it != properties.end(); ++it) {
    if (strcasecmp(it->first().c_str(), key.c_str()) == 0) return *it->second();
  }
  return defaultValue;
}

bool KovRepoProperty::setProperty(const MBasicString& key, const MBasicString& value) {
  properties.put(key, value, 1);
  return true;
}

bool KovRepoProperty::remove(const MBasicString& key) { return properties.remove(key); }

void KovRepoProperty::putAll(const KovRepoProperty& other) {
  // Without this the loop would write to the very map it is walking.
  if (&other == this) return;
  for (MMap<MBasicString, MBasicString>::iterator it = other.properties.begin(); it != other.properties.end(); ++it) {
    setProperty(it->first(), *it->second());
  }
}

void KovRepoProperty::load(std::istream& in) {
  if (!in.good()) throw OperationFailedException("Could not load properties from bad input stream");
  // Whole lines, however long: a long value is kept, not cut into a second entry.
  std::string line;
  while (std::getline(in, line)) {
    // Keys and values are C texts: a line ends, for them, at a zero byte.
    const size_t zero = line.find('\0');
    if (zero != std::string::npos) line.erase(zero);
    if (line.empty() || line[0] == '#') continue;
    // The first '=' splits the line, so "path = a=b" gives the key "path" and the value "a=b".
    // Lines without one, or starting with one, are skipped silently.
    const size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    size_t keyEnd = equals;
    while (keyEnd > 0 && line[keyEnd - 1] == ' ') --keyEnd;
    size_t valueStart = equals + 1;
    while (valueStart < line.size() && line[valueStart] == ' ') ++valueStart;
    setProperty(MBasicString(line.substr(0, keyEnd).c_str()), MBasicString(line.substr(valueStart).c_str()));
  }
}
