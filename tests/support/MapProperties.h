// A properties tree kept in a map, for the tests of configuration readers: values by
// path (texts and link values), counts of numbered elements, and an enumerator of the
// entries under a path. It reads as the repository-backed tree does: "|0" and no index
// name one element, an empty text reads as 0 or false through the typed reads, and a
// text that is no integer is not delivered as one.
#ifndef TESTS_SUPPORT_MAPPROPERTIES_H
#define TESTS_SUPPORT_MAPPROPERTIES_H

#include "KovUtil/MStrUtil.h"
#include "config/MGlobalNameData.h"
#include "config/MProperties.h"
#include "config/MPropertiesEnumerator.h"
#include "data/MStringData.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Stores texts and links in one sorted map, whose keys all pass through key(), so writes and
// lookups agree on a path's form. The getValue overloads look an entry up with find() and differ
// in how they convert its text. Inner elements have no entry of their own: the count, holds() and
// the enumerator infer them from longer keys that start with their path. An enumerator refers back
// to its tree, so the tree must outlive it.
class MapProperties : public MProperties {
 public:
  explicit MapProperties(const char* path = "/test/properties") { m_path = path; }

  void set(const std::string& path, const std::string& text) { m_values[key(path)] = Value{text, false}; }
  void link(const std::string& path, const std::string& target) { m_values[key(path)] = Value{target, true}; }

  bool getValue(const MBasicString& path, MBasicString& value) const override {
    const Value* found = find(path);
    if (found == nullptr) return false;
    value = found->text.c_str();
    return true;
  }
  bool getValue(const MBasicString& path, int& value) const override {
    const Value* found = find(path);
    if (found == nullptr) return false;
    // An empty text counts as found, yet value keeps what the caller had in it; the unsigned int
    // overload passes in 0 for that reason.
    if (found->text.empty()) return true;
    char* end = nullptr;
    const long number = std::strtol(found->text.c_str(), &end, 10);
    // Text left over after the digits refuses the whole value: "12" is read, "12x" is not, and
    // value stays untouched.
    if (*end != '\0') return false;
    value = static_cast<int>(number);
    return true;
  }
  bool getValue(const MBasicString& path, unsigned int& value) const override {
    int number = 0;
    if (!getValue(path, number)) return false;
    // A negative text wraps around here: "-1" gives the largest unsigned int.
    value = static_cast<unsigned int>(number);
    return true;
  }
  bool getValue(const MBasicString& path, unsigned char& value) const override {
    const Value* found = find(path);
    if (found == nullptr) return false;
    if (!found->text.empty()) value = MStrUtil::char2bool(found->text.c_str()) ? 1 : 0;
    return true;
  }
  // Returns a new object that the caller must delete, or null where the path has no entry itself,
  // even if there are entries below it.
  MData* getValue(const MBasicString& path) const override {
    const Value* found = find(path);
    if (found == nullptr) return nullptr;
    if (found->isLink) return new MGlobalNameData(found->text.c_str());
    return new MStringData(MBasicString(found->text.c_str()));
  }
  // The instances of the last name of the path: one past the highest index in use.
  int getPropertyCount(const MBasicString& path) const override {
    const std::string base = key(path);
    const std::string::size_type slash = base.rfind('/');
    // Only an index on the last name makes this a question about one instance; in "/a|1/b" the
    // index belongs to a parent, so the instances of b are still counted.
    if (base.find('|', slash == std::string::npos ? 0 : slash) != std::string::npos) return holds(base) ? 1 : 0;
    int count = 0;
    for (const auto& entry : m_values) {
      const std::string& k = entry.first;
      if (k.compare(0, base.size(), base) != 0) continue;
      const std::string rest = k.substr(base.size());
      int index = -1;
      if (rest.empty() || rest[0] == '/') {
        index = 0;
      } else if (rest[0] == '|') {
        index = std::atoi(rest.c_str() + 1);
      }
      // Gaps count too: with "/a/b" and "/a/b|2/c", the path "/a/b" gives 3. A longer name such as
      // "/a/bx" keeps index -1 and adds nothing.
      if (index + 1 > count) count = index + 1;
    }
    return count;
  }
  MPropertiesEnumerator* newEnumerator(const MBasicString& path) const override {
    return new Enumerator(*this, key(path));
  }
  bool isRepo() const override { return false; }

 private:
  struct Value {
    std::string text;
    // Matters only to the getValue that returns MData; the other overloads read a link's target as
    // plain text.
    bool isLink;
  };

  class Enumerator : public MPropertiesEnumerator {
   public:
    Enumerator(const MapProperties& owner, const std::string& path) : m_rOwner(owner), m_base(path) {
      m_path = path.c_str();
      const std::string prefix = path + "/";
      // Keys with the same child name need not be adjacent: "/a/b", "/a/b-c" and "/a/b/d" sort in
      // that order, so comparing with the previous name would list b twice.
      std::set<std::string> seen;
      for (const auto& entry : owner.m_values) {
        if (entry.first.compare(0, prefix.size(), prefix) != 0) continue;
        // Without a further slash the length becomes huge and substr stops at the end of the key.
        const std::string name = entry.first.substr(prefix.size(), entry.first.find('/', prefix.size()) - prefix.size());
        if (seen.insert(name).second) m_names.push_back(name);
      }
    }
    bool next(unsigned char& hasChildren, MBasicString& name, MBasicString& value,
              MPropertiesEnumerator** children) override {
      MData* raw = nullptr;
      if (!next(hasChildren, name, raw, children)) return false;
      const std::unique_ptr<MData> data(raw);
      // An element that only has children yields null data, which becomes an empty text here.
      value = data != nullptr ? data->getAsString() : MBasicString();
      return true;
    }
    bool next(unsigned char& hasChildren, MBasicString& name, MData*& value,
              MPropertiesEnumerator** children) override {
      if (m_next >= m_names.size()) return false;
      // The names were fixed at construction, but value and children are looked up in the tree at
      // each step.
      const std::string child = m_base + "/" + m_names[m_next];
      name = m_names[m_next++].c_str();
      value = m_rOwner.getValue(MBasicString(child.c_str()));
      hasChildren = m_rOwner.hasBelow(child) ? 1 : 0;
      adoptChild(hasChildren != 0 ? new Enumerator(m_rOwner, child) : nullptr);
      if (children != nullptr) *children = m_pChild;
      return true;
    }

   private:
    const MapProperties& m_rOwner;
    std::string m_base;
    std::vector<std::string> m_names;
    size_t m_next = 0;
  };

  static std::string key(const MBasicString& path) { return ErasePositionZero(path).c_str(); }
  static std::string key(const std::string& path) { return key(MBasicString(path.c_str())); }
  const Value* find(const MBasicString& path) const {
    const auto found = m_values.find(key(path));
    return found != m_values.end() ? &found->second : nullptr;
  }
  bool holds(const std::string& path) const { return m_values.count(path) != 0 || hasBelow(path); }
  bool hasBelow(const std::string& path) const {
    // Keys that start with "path/" sort together, so the first key not less than it settles
    // whether there is one.
    const auto at = m_values.lower_bound(path + "/");
    return at != m_values.end() && at->first.compare(0, path.size() + 1, path + "/") == 0;
  }

  std::map<std::string, Value> m_values;
};

#endif
