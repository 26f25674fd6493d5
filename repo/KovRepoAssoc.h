// Associative lists: the ordered name/value pairs in which repository clients hand
// object data to applications and take it back. Names may repeat; a value is a text,
// a repository name, a reference to bytes or a nested list, and values are addressed
// by associative keys.
#ifndef REPO_KOVREPOASSOC_H
#define REPO_KOVREPOASSOC_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "repo/KovRepoAssocKey.h"

#include <iosfwd>

class KovRepoAssoc;
class KovRepoBinary;
class KovRepoBytes;
class MGlobalName;

// Bytes that belong to someone else: the caller that made the value, or, for a view
// of a stored binary value, a shared buffer that this holder keeps alive so that the
// stored value may change or go away meanwhile. Copies refer to the same bytes.
class MBinaryValue {
 public:
  MBinaryValue(void* data, int size) : data(data), size(size), shared(nullptr) {}
  // Takes one reference to buffer, which must hold bytes.
  explicit MBinaryValue(KovRepoBytes* buffer);
  MBinaryValue(const MBinaryValue& other);
  ~MBinaryValue();

  void* data;
  int size;

 private:
  MBinaryValue& operator=(const MBinaryValue&) = delete;
  KovRepoBytes* shared;  // null for borrowed bytes
};

class KovRepoAssocValue {
 public:
  enum { BAD = 0, TEXT = 1, NAME = 2, BYTES = 3, ASSOC = 4 };

  explicit KovRepoAssocValue(const MBasicString& text);
  explicit KovRepoAssocValue(const MGlobalName& name);
  // Refers to the bytes without copying them; no holder for a length of 0 or less.
  KovRepoAssocValue(void* bytes, int length);
  // A view of a stored binary value's bytes, kept alive by this value and its copies.
  explicit KovRepoAssocValue(const KovRepoBinary& stored);
  explicit KovRepoAssocValue(const KovRepoAssoc& list);
  KovRepoAssocValue(const KovRepoAssocValue& other);
  KovRepoAssocValue& operator=(const KovRepoAssocValue& other);
  ~KovRepoAssocValue();

  // Deletes a value made on the heap; the static form also takes null.
  void destroy() { delete this; }
  static void destroy(KovRepoAssocValue* value) { delete value; }

  bool operator==(const KovRepoAssocValue& other) const;
  bool operator!=(const KovRepoAssocValue& other) const { return !(*this == other); }
  MBasicString toString() const;

  int type;
  int length;
  MBasicString* text;
  MGlobalName* name;
  MBinaryValue* bytes;
  KovRepoAssoc* assoc;

 private:
  KovRepoAssocValue() : type(BAD), length(0), text(nullptr), name(nullptr), bytes(nullptr), assoc(nullptr) {}
  void copyFrom(const KovRepoAssocValue& other);
  void clear();
};

// The MD5-based hash of a pair name: the first four digest bytes, little-endian.
int generateHashCode(const MBasicString& name);

class KovRepoAssocPair {
 public:
  KovRepoAssocPair(const MBasicString& name, const KovRepoAssocValue& value);
  KovRepoAssocPair(const KovRepoAssocPair& other);
  KovRepoAssocPair& operator=(const KovRepoAssocPair& other);
  virtual ~KovRepoAssocPair() {}

  virtual unsigned int getHashVal() const { return hashVal; }
  const MBasicString& getName() const { return name; }
  const KovRepoAssocValue& getValue() const { return value; }
  int hashCode() const { return generateHashCode(name); }
  bool operator==(const KovRepoAssocPair& other) const;
  bool operator!=(const KovRepoAssocPair& other) const { return !(*this == other); }
  MBasicString toString() const;

 private:
  friend class KovRepoAssoc;

  MBasicString name;
  KovRepoAssocValue value;
  unsigned short hashVal;
};

class KovRepoAssoc {
 public:
  KovRepoAssoc() {}
  KovRepoAssoc(const KovRepoAssoc& other) : pairs(other.pairs) {}
  KovRepoAssoc& operator=(const KovRepoAssoc& other);
  ~KovRepoAssoc() {}

  KovRepoAssoc* clone() const;
  // The static forms also take null (giving null, doing nothing).
  static KovRepoAssoc* clone(const KovRepoAssoc* list) { return list != nullptr ? list->clone() : nullptr; }
  void destroy() { delete this; }
  static void destroy(KovRepoAssoc* list) { delete list; }
  void clear() { pairs.clear(); }
  bool isEmpty() const { return pairs.empty(); }
  // Pairs of this list only.
  int getCount() const { return static_cast<int>(pairs.size()); }
  // Pairs at every depth.
  int size() const;

  // append adds a pair; put replaces the value of the pair the key selects, adding
  // one only when there is none.
  void append(const KovRepoAssocKey& key, const MBasicString& text);
  void append(const KovRepoAssocKey& key, const MGlobalName& name);
  void append(const KovRepoAssocKey& key, const KovRepoAssoc& list);
  void append(const KovRepoAssocKey& key, void* bytes, int length);
  void append(const KovRepoAssocKey& key, const KovRepoAssocValue& value);
  void append(const MBasicString& key, const MBasicString& text);
  void append(const MBasicString& key, const MGlobalName& name);
  void append(const MBasicString& key, const KovRepoAssoc& list);
  void append(const MBasicString& key, void* bytes, int length);
  void append(const MBasicString& key, const KovRepoAssocValue& value);
  void put(const KovRepoAssocKey& key, const MBasicString& text);
  void put(const KovRepoAssocKey& key, const MGlobalName& name);
  void put(const KovRepoAssocKey& key, const KovRepoAssoc& list);
  void put(const KovRepoAssocKey& key, void* bytes, int length);
  void put(const KovRepoAssocKey& key, const KovRepoAssocValue& value);
  void put(const MBasicString& key, const MBasicString& text);
  void put(const MBasicString& key, const MGlobalName& name);
  void put(const MBasicString& key, const KovRepoAssoc& list);
  void put(const MBasicString& key, void* bytes, int length);
  void put(const MBasicString& key, const KovRepoAssocValue& value);
  // A new pair placed among the same-named pairs: the text form counts them from 0,
  // the other forms from 1; a negative position appends.
  void insert(const KovRepoAssocKey& key, const MBasicString& text, int position);
  void insert(const KovRepoAssocKey& key, const MGlobalName& name, int position);
  void insert(const KovRepoAssocKey& key, const KovRepoAssoc& list, int position);
  void insert(const KovRepoAssocKey& key, void* bytes, int length, int position);
  void insert(const KovRepoAssocKey& key, const KovRepoAssocValue& value, int position);
  void insert(const MBasicString& key, const MBasicString& text, int position);
  void insert(const MBasicString& key, const MGlobalName& name, int position);
  void insert(const MBasicString& key, const KovRepoAssoc& list, int position);
  void insert(const MBasicString& key, void* bytes, int length, int position);
  void insert(const MBasicString& key, const KovRepoAssocValue& value, int position);
  void add(const KovRepoAssocKey& key, const KovRepoAssocValue& value, unsigned char replace);

  // Pointers into the list, valid until it changes.
  const KovRepoAssocValue* get(const KovRepoAssocKey& key) const;
  const KovRepoAssocValue* get(const MBasicString& key) const { return get(KovRepoAssocKey(key)); }
  bool containsKey(const KovRepoAssocKey& key) const { return get(key) != nullptr; }
  bool containsKey(const MBasicString& key) const { return get(key) != nullptr; }
  int getCount(const KovRepoAssocKey& key) const;
  int getCount(const MBasicString& key) const { return getCount(KovRepoAssocKey(key)); }
  const KovRepoAssocPair* getNth(int position) const;
  const KovRepoAssocPair* getNth(const KovRepoAssocKey& key, int n) const;
  const KovRepoAssocPair* getNth(const MBasicString& key, int n) const { return getNth(KovRepoAssocKey(key), n); }
  int size(const KovRepoAssocKey& key) const;
  int size(const MBasicString& key) const { return size(KovRepoAssocKey(key)); }
  // A heap copy of the removed value for a key of two or more elements (release it
  // with destroy); null for a one-element key and when nothing was removed.
  KovRepoAssocValue* remove(const KovRepoAssocKey& key);
  KovRepoAssocValue* remove(const MBasicString& key) { return remove(KovRepoAssocKey(key)); }

  // Whether any pair at any depth holds the value (bytes: by pointer and length).
  bool containsValue(const MBasicString& text) const;
  bool containsValue(const MGlobalName& name) const;
  bool containsValue(const KovRepoAssoc& list) const;
  bool containsValue(const void* bytes, int length) const;
  bool containsValue(const KovRepoAssocValue& value) const;

  bool operator==(const KovRepoAssoc& other) const;
  bool operator!=(const KovRepoAssoc& other) const { return !(*this == other); }
  int hashCode() const;
  MBasicString toString() const;
  void list() const;
  void list(std::ostream& out) const;
  void list(const MBasicString& indent) const;
  void list(std::ostream& out, const MBasicString& indent, bool writeIndent) const;

  // The walks behind the operations above.
  KovRepoAssocPair* getIndexedPair(const MBasicString& name, int n, unsigned char listsOnly) const;
  int getIndex(const MBasicString& name, int n, unsigned char listsOnly) const;
  KovRepoAssoc* getOrCreate(const KovRepoAssocKey& key, int first, int last);
  const KovRepoAssocValue* getEntry(const KovRepoAssocKey& key, int first, int length) const;
  int getCount(const KovRepoAssocKey& key, int first, int length) const;
  int size(const KovRepoAssocKey& key, int first, int length) const;
  const KovRepoAssocPair* getNth(const KovRepoAssocKey& key, int n, int first, int length) const;

 private:
  template <class Match>
  bool anyPair(const Match& match) const;
  // The walk behind getCount (pairs selected) and size (pairs at every depth).
  int sumOver(const KovRepoAssocKey& key, int first, int length, bool sizing) const;
  void insertPair(const KovRepoAssocKey& key, const KovRepoAssocValue& value, int position, bool countFromZero);

  MList<KovRepoAssocPair> pairs;
};

std::ostream& operator<<(std::ostream& out, const KovRepoAssoc& list);

#endif
