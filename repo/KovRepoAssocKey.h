// A key into nested name/value data: dotted element texts such as
// 'address.street[1].name', each naming a pair at one level and optionally picking one
// of several same-named pairs by a 0-based index. The element "*" (or an empty one) is
// the wildcard, stored as the empty name. Keys are plain values; every operation that
// derives a key leaves the one it is called on unchanged.
#ifndef REPO_KOVREPOASSOCKEY_H
#define REPO_KOVREPOASSOCKEY_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "repo/KovRepoString.h"

class KovRepoAssocKey {
 public:
  // One element: a name and an index (negative: none).
  class NameCnt {
   public:
    // The name "*" becomes the wildcard.
    NameCnt(const MBasicString& name, int index);
    NameCnt(const NameCnt& other) : name(other.name), index(other.index) {}
    NameCnt& operator=(const NameCnt& other) {
      name = other.name;
      index = other.index;
      return *this;
    }
    // "" for the wildcard.
    const char* getName() const { return name.c_str(); }
    int getIndex() const { return index; }

   private:
    friend class KovRepoAssocKey;
    NameCnt() : index(-1) {}

    KovRepoString name;
    int index;
  };

  KovRepoAssocKey() {}
  // Dotted text; "\." inside an element does not split it (the backslash stays).
  explicit KovRepoAssocKey(const MBasicString& text);
  // Each entry is exactly one element, dots included.
  explicit KovRepoAssocKey(const MList<MBasicString>& elements);
  KovRepoAssocKey(const KovRepoAssocKey& other) : names(other.names), text(other.text) {}
  KovRepoAssocKey& operator=(const KovRepoAssocKey& other);

  bool isEmpty() const { return names.empty(); }
  int length() const { return static_cast<int>(names.size()); }
  // The text the key was made from (or built by the operation that made it).
  MBasicString toString() const { return text; }
  // OperationFailedException outside 0 to length - 1.
  const char* nameAt(int position) const;
  int indexAt(int position) const;
  const char* lastName() const;

  KovRepoAssocKey append(const KovRepoAssocKey& other) const;
  KovRepoAssocKey append(const MBasicString& dotted) const;
  // Here every "." splits, and a trailing "." adds nothing.
  KovRepoAssocKey prepend(const MBasicString& dotted) const;
  // The element at position, parsed from element; a "*" here stays a literal name.
  KovRepoAssocKey replace(int position, const MBasicString& element) const;
  KovRepoAssocKey replace(const MBasicString& oldName, const MBasicString& newName) const;
  KovRepoAssocKey subKey(int start) const;
  KovRepoAssocKey subKey(int start, int end) const;

  // An element without index matches the same name with any index.
  bool startsWith(const KovRepoAssocKey& prefix) const;
  bool operator==(const KovRepoAssocKey& other) const;
  bool operator!=(const KovRepoAssocKey& other) const { return !(*this == other); }
  // From offset on, names and indices must match exactly.
  bool startsWith(const KovRepoAssocKey& part, int offset) const;
  bool endsWith(const KovRepoAssocKey& suffix) const;

  // One element text into its name and index; RepoException "Invalid Key: ..." for a
  // text ending in "]" whose last "[" is missing or first.
  static void parseString(const MBasicString& element, MBasicString& name, int& index);
  // Parses dotted text onto the end of this key, and its text onto the key's text.
  void appendTo(const MBasicString& dotted);
  // Rewrites the text from the elements.
  void buildString();

 private:
  const NameCnt& at(int position) const { return names[static_cast<unsigned int>(position)]; }
  static bool sameExactly(const NameCnt& a, const NameCnt& b);
  static bool sameLoosely(const NameCnt& a, const NameCnt& b);

  MList<NameCnt> names;
  MBasicString text;
};

#endif
