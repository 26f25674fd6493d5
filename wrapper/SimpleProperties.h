// The wrapper program's property set: keys with text values, read from a key=value file.
//
// File form: one "key=value" per line; the key is trimmed of blanks, the value loses its
// leading blanks and a trailing carriage return and is otherwise kept as written (quotes
// and inner blanks matter to the argument splitters). Empty lines and lines whose first
// non-blank character is "#" or "!" are comments. A key given twice keeps its first
// place and its last value.
#ifndef SVCHOST_SIMPLEPROPERTIES_H
#define SVCHOST_SIMPLEPROPERTIES_H

#include <cstddef>
#include <utility>
#include <vector>

#include "WString.h"

class SimpleProperties {
public:
  // Every key/value pair, in the order the keys were first set.
  class Enumerator {
  public:
    explicit Enumerator(const SimpleProperties& properties) : m_properties(properties) {}
    bool next(WString& key, WString& value);

  private:
    const SimpleProperties& m_properties;
    size_t m_position = 0;
  };

  // Whether the key exists; its value is stored into value when it does.
  bool get(const WString& key, WString& value) const;
  void set(const WString& key, const WString& value);
  bool remove(const WString& key);
  size_t size() const { return m_entries.size(); }

  // Adds the pairs of a file's text. False, with the reason in error (naming the line),
  // when a line is neither a comment nor a pair; the set is then left as it was.
  bool parse(const char* text, size_t size, WString& error);
  bool loadFile(const char* path, WString& error);

private:
  std::vector<std::pair<WString, WString>> m_entries;
};

#endif
