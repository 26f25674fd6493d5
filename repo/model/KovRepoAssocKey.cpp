/*
 * Represents a path into nested lists as a sequence of elements, each a name with an optional
 * index, together with its dotted text. Text is parsed by parseString, which throws on malformed
 * brackets, and NameCnt turns "*" into the empty name that stands for a wildcard. The methods that
 * extend, cut or replace return a new key and leave the original alone. Comparisons use the
 * elements and not the text, and come in two strengths: a loose one, where a missing index matches
 * any index, and an exact one.
 */
#include "repo/KovRepoAssocKey.h"

#include "repo/RepoException.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Constant-initialised, so keys made by other units' static objects can use it.
const char* const wildCard = "*";

// A negative index means none and writes nothing. The longest form, [2147483647], takes 12
// characters and a terminator, so it fits.
void appendIndex(MBasicString& out, int index) {
  if (index < 0) return;
  char text[16];
  std::snprintf(text, sizeof text, "[%d]", index);
  out += text;
}

KovRepoAssocKey::NameCnt parsed(const MBasicString& element) {
  MBasicString name;
  int index = -1;
  KovRepoAssocKey::parseString(element, name, index);
  return KovRepoAssocKey::NameCnt(name, index);
}

}  // namespace

KovRepoAssocKey::NameCnt::NameCnt(const MBasicString& text, int i) : name(text == wildCard ? "" : text.c_str()), index(i) {}

KovRepoAssocKey::KovRepoAssocKey(const MBasicString& dotted) {
  // appendTo would turn empty text into one wildcard element, so the test is what makes an empty
  // string an empty key.
  if (!dotted.empty()) appendTo(dotted);
}

// Elements are not split at dots, so a name given this way may contain them.
KovRepoAssocKey::KovRepoAssocKey(const MList<MBasicString>& elements) {
  for (MList<MBasicString>::iterator it = elements.begin(); it != elements.end(); ++it) {
    names.append(parsed(*it));
    if (it != elements.begin()) text += ".";
    text += *it;
  }
}

KovRepoAssocKey& KovRepoAssocKey::operator=(const KovRepoAssocKey& other) {
  if (&other != this) {
    names = other.names;
    text = other.text;
  }
  return *this;
}

// Splits item[3] into the name item and the index 3; without brackets the index is -1. Text that
// ends in ] needs a [ with a name before it, so both [3] and x] throw.
void KovRepoAssocKey::parseString(const MBasicString& element, MBasicString& name, int& index) {
  if (element.empty()) {
    name = "";
    index = -1;
    return;
  }
  if (element[element.length() - 1] == ']') {
    const unsigned int open = element.find_last_of('[');
    if (open == MBasicString::npos || open == 0) throw RepoException("Invalid Key: " + element);
    name = element.substr(0, open);
    // atoi stops at the closing bracket and gives 0 when no digits follow, so a[] means a[0].
    index = std::atoi(element.c_str() + open + 1);
    return;
  }
  name = element;
  index = -1;
}

void KovRepoAssocKey::appendTo(const MBasicString& dotted) {
  // Parsed aside first, so that a bad element leaves the key as it was.
  MList<NameCnt> added;
  MBasicString held;
  unsigned int start = 0;
  for (unsigned int p = 0; p < dotted.length(); ++p) {
    if (dotted[p] != '.') continue;
    if (p > 0 && dotted[p - 1] == '\\') {
      // An escaped dot belongs to the name, and the backslash stays with it: a\.b.c gives the two
      // elements a\.b and c.
      held += dotted.substr(start, p - start + 1);
    } else {
      added.append(parsed(held + dotted.substr(start, p - start)));
      held = "";
    }
    start = p + 1;
  }
  // The rest after the last dot is added even when empty, so "a." gives a followed by a wildcard.
  added.append(parsed(held + dotted.substr(start)));
  for (MList<NameCnt>::iterator it = added.begin(); it != added.end(); ++it) names.append(*it);
  if (!text.empty()) text += ".";
  text += dotted;
}

// Rebuilds the text from the elements, which also evens it out: a..b becomes a.*.b.
void KovRepoAssocKey::buildString() {
  text = "";
  for (MList<NameCnt>::iterator it = names.begin(); it != names.end(); ++it) {
    if (it != names.begin()) text += ".";
    text += (*it).name.empty() ? "*" : (*it).name.c_str();
    appendIndex(text, (*it).index);
  }
}

// The list methods rely on this exception to refuse an empty key, for which length() - 1 is
// negative.
const char* KovRepoAssocKey::nameAt(int position) const {
  if (position < 0) throw OperationFailedException("nameAt: index out of bounds (negative)");
  if (position >= length()) throw OperationFailedException("nameAt: index out of bounds (greater than or Equal to Length");
  return at(position).getName();
}

int KovRepoAssocKey::indexAt(int position) const {
  if (position < 0) throw OperationFailedException("indexAt: index out of bounds (negative)");
  if (position >= length()) {
    throw OperationFailedException("indexAt: index out of bounds (greater than or Equal to Length");
  }
  return at(position).getIndex();
}

const char* KovRepoAssocKey::lastName() const { return isEmpty() ? "" : at(length() - 1).getName(); }

// Works on a copy, so a key can be appended to itself without the loop chasing its own additions.
KovRepoAssocKey KovRepoAssocKey::append(const KovRepoAssocKey& other) const {
  KovRepoAssocKey key(*this);
  for (MList<NameCnt>::iterator it = other.names.begin(); it != other.names.end(); ++it) {
    key.names.append(*it);
    if (!key.text.empty()) key.text += ".";
    key.text += (*it).name.c_str();
    appendIndex(key.text, (*it).index);
  }
  return key;
}

KovRepoAssocKey KovRepoAssocKey::append(const MBasicString& dotted) const {
  KovRepoAssocKey key(*this);
  key.appendTo(dotted);
  return key;
}

// Splits at each dot, including one after a backslash, where appendTo would keep it in the name.
// Empty text returns the key unchanged.
KovRepoAssocKey KovRepoAssocKey::prepend(const MBasicString& dotted) const {
  if (dotted.empty()) return *this;
  KovRepoAssocKey key;
  unsigned int start = 0;
  for (;;) {
    const unsigned int dot = dotted.find('.', start);
    if (dot == MBasicString::npos) {
      // A text ending in "." leaves an empty last piece, which adds nothing.
      if (start < dotted.length()) key.names.append(parsed(dotted.substr(start)));
      break;
    }
    key.names.append(parsed(dotted.substr(start, dot - start)));
    start = dot + 1;
  }
  for (MList<NameCnt>::iterator it = names.begin(); it != names.end(); ++it) key.names.append(*it);
  key.text = dotted;
  if (!text.empty()) {
    key.text += ".";
    key.text += text;
  }
  return key;
}

// Swaps the whole element, index included: putting c at position 1 of a.b[2] gives a.c.
KovRepoAssocKey KovRepoAssocKey::replace(int position, const MBasicString& element) const {
  if (position < 0) throw OperationFailedException("replace: index out of bounds (negative)");
  if (position >= length()) throw OperationFailedException("replace: index out of bounds");
  MBasicString name;
  int index = -1;
  parseString(element, name, index);
  KovRepoAssocKey key(*this);
  NameCnt& target = key.names[static_cast<unsigned int>(position)];
  target.name = name.c_str();
  target.index = index;
  key.buildString();
  return key;
}

// Changes each element with the old name and keeps its index, so b to c turns a.b[2] into a.c[2].
// The new name is not parsed, so brackets in it become part of the name.
KovRepoAssocKey KovRepoAssocKey::replace(const MBasicString& oldName, const MBasicString& newName) const {
  KovRepoAssocKey key;
  for (MList<NameCnt>::iterator it = names.begin(); it != names.end(); ++it) {
    if (it != names.begin()) key.text += ".";
    if (MBasicString((*it).name.c_str()) == oldName) {
      key.names.append(NameCnt(newName, (*it).index));
      key.text += newName;
    } else {
      key.names.append(*it);
      key.text += (*it).name.c_str();
    }
    appendIndex(key.text, (*it).index);
  }
  return key;
}

KovRepoAssocKey KovRepoAssocKey::subKey(int start) const {
  if (start < 0 || start >= length()) throw OperationFailedException("subKey: Start Index Out of Bounds");
  return subKey(start, length());
}

// Takes elements from start up to but not including end: a.b.c with 0 and 2 gives a.b. Equal
// bounds give an empty key, but start must still lie inside the key.
KovRepoAssocKey KovRepoAssocKey::subKey(int start, int end) const {
  if (start >= length()) throw OperationFailedException("subKey: Start Index Out of Bounds");
  if (end > length()) throw OperationFailedException("subKey: End Index Out of Bounds");
  if (start < 0 || end < 0 || end < start) throw OperationFailedException("subKey: Index Out of Bounds");
  KovRepoAssocKey key;
  int position = 0;
  for (MList<NameCnt>::iterator it = names.begin(); it != names.end() && position < end; ++it, ++position) {
    if (position >= start) key.names.append(*it);
  }
  key.buildString();
  return key;
}

// An element without an index matches only another without one.
bool KovRepoAssocKey::sameExactly(const NameCnt& a, const NameCnt& b) {
  const bool sameIndex = (a.index < 0 && b.index < 0) || a.index == b.index;
  return sameIndex && a.name.equals(b.name);
}

// A missing index on either side matches any index, so a matches a[3], while a[2] and a[3] differ.
bool KovRepoAssocKey::sameLoosely(const NameCnt& a, const NameCnt& b) {
  const bool sameIndex = a.index < 0 || b.index < 0 || a.index == b.index;
  return sameIndex && a.name.equals(b.name);
}

// Equality is loose and so not transitive: a equals both a[1] and a[2], which differ from each
// other. Code that groups or sorts keys cannot build on it.
bool KovRepoAssocKey::operator==(const KovRepoAssocKey& other) const {
  return length() == other.length() && startsWith(other);
}

bool KovRepoAssocKey::startsWith(const KovRepoAssocKey& prefix) const {
  if (prefix.length() > length()) return false;
  MList<NameCnt>::iterator mine = names.begin();
  for (MList<NameCnt>::iterator it = prefix.names.begin(); it != prefix.names.end(); ++it, ++mine) {
    if (!sameLoosely(*mine, *it)) return false;
  }
  return true;
}

// Exact even at offset 0: a[1].b starts with a in the form without an offset, but not here. A part
// longer than the key makes the limit negative, so every offset fails.
bool KovRepoAssocKey::startsWith(const KovRepoAssocKey& part, int offset) const {
  if (offset < 0 || offset > length() - part.length()) return false;
  for (int i = 0; i < part.length(); ++i) {
    if (!sameExactly(at(offset + i), part.at(i))) return false;
  }
  return true;
}

// Uses the exact comparison, so the suffix must give the same indexes. An empty suffix always
// matches.
bool KovRepoAssocKey::endsWith(const KovRepoAssocKey& suffix) const {
  if (suffix.length() > length()) return false;
  return startsWith(suffix, length() - suffix.length());
}
