/*
 * Keeps an ordered list of name/value pairs in which a value may itself be such a list, so a key
 * of several elements walks down a tree. Values own heap copies of their text, names and nested
 * lists, while byte values can share one reference-counted buffer. Adding goes through
 * getOrCreate, which builds the lists leading to the last key element; reading goes through
 * getIndexedPair, getEntry or sumOver, which treat wildcards and missing indexes differently. An
 * empty element name stands for any pair, and a negative index means that none was given. Lookups
 * test a pair's 16-bit hash before its name, so hashVal must follow the name.
 */
#include "repo/KovRepoAssoc.h"

#include "KovUtil/MHeap.h"
#include "repo/KovRepoData.h"
#include "repo/MGlobalName.h"
#include "repo/MMD5Engine.h"
#include "repo/RepoException.h"

#include <cstdio>
#include <iostream>

namespace {

// The longest int, -2147483648, needs 11 characters and a terminator, so 16 is enough for any
// value.
MBasicString decimal(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", n);
  return MBasicString(text);
}

// Gives the path up to and including element i for error messages: for the key a.b.c and i = 1 it
// is "a.b".
MBasicString pathText(const KovRepoAssocKey& key, int i) { return key.subKey(0, i + 1).toString(); }

// The type alone is not enough: callers dereference assoc as soon as this returns true, so the
// pointer is tested too.
bool isList(const KovRepoAssocValue& v) { return v.type == KovRepoAssocValue::ASSOC && v.assoc != nullptr; }

// Null stands for a value without a buffer, which lets the comparisons work on plain addresses.
const void* bytesOf(const KovRepoAssocValue& v) { return v.bytes != nullptr ? v.bytes->data : nullptr; }

// Appends the text or the name's text form (nothing when absent); false for values of
// other types, whose forms differ between the renderings.
bool appendTextOrName(MBasicString& out, const KovRepoAssocValue& v) {
  if (v.type == KovRepoAssocValue::TEXT) {
    if (v.text != nullptr) out += *v.text;
    return true;
  }
  if (v.type == KovRepoAssocValue::NAME) {
    if (v.name != nullptr) out += v.name->toString(false);
    return true;
  }
  return false;
}

// Two absent lists are equal, but an absent list differs from an empty one.
bool sameLists(const KovRepoAssoc* a, const KovRepoAssoc* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return *a == *b;
}

}  // namespace

// ---- bytes ----

MBinaryValue::MBinaryValue(KovRepoBytes* buffer)
    : data(const_cast<void*>(buffer->data())), size(buffer->size()), shared(buffer) {}

// The copy points at the same memory instead of duplicating it, so it must hold a reference of its
// own. This also keeps copied byte values equal, since they are compared by address.
MBinaryValue::MBinaryValue(const MBinaryValue& other) : data(other.data), size(other.size), shared(other.shared) {
  if (shared != nullptr) shared->addRef();
}

// Gives back the reference that the copy constructor took, or the one handed to the buffer
// constructor, which adds none itself.
MBinaryValue::~MBinaryValue() {
  if (shared != nullptr) shared->release();
}

// ---- values ----

KovRepoAssocValue::KovRepoAssocValue(const MBasicString& t) : KovRepoAssocValue() {
  // If this allocation throws, the delegated default constructor has already finished, so the
  // destructor runs and clear() must cope with a half-built value.
  text = MHeapNew<MBasicString>(t);
  type = TEXT;
}

KovRepoAssocValue::KovRepoAssocValue(const MGlobalName& n) : KovRepoAssocValue() {
  name = MHeapNew<MGlobalName>(n);
  type = NAME;
}

// A length of 0 or less makes no buffer, yet the value is still of type BYTES and keeps the length
// as given.
KovRepoAssocValue::KovRepoAssocValue(void* data, int len) : KovRepoAssocValue() {
  if (len > 0) bytes = MHeapNew<MBinaryValue>(data, len);
  type = BYTES;
  length = len;
}

KovRepoAssocValue::KovRepoAssocValue(const KovRepoBinary& stored) : KovRepoAssocValue() {
  KovRepoBytes* buffer = stored.shareBytes();
  if (buffer != nullptr) {
    try {
      bytes = MHeapNew<MBinaryValue>(buffer);
    } catch (...) {
      // Until the MBinaryValue exists nothing else will release the reference from shareBytes, so
      // a failed allocation has to give it back here.
      buffer->release();
      throw;
    }
  }
  type = BYTES;
  length = stored.size();
}

// The value holds a clone that it owns and deletes, not the caller's list.
KovRepoAssocValue::KovRepoAssocValue(const KovRepoAssoc& list) : KovRepoAssocValue() {
  assoc = list.clone();
  type = ASSOC;
}

KovRepoAssocValue::KovRepoAssocValue(const KovRepoAssocValue& other) : KovRepoAssocValue() { copyFrom(other); }

KovRepoAssocValue& KovRepoAssocValue::operator=(const KovRepoAssocValue& other) {
  if (&other != this) {
    // Copied before anything is released: other may live inside what this value holds.
    KovRepoAssocValue copy(other);
    // clear() leaves null pointers behind, so after the swaps the temporary has nothing to free.
    clear();
    type = copy.type;
    length = copy.length;
    std::swap(text, copy.text);
    std::swap(name, copy.name);
    std::swap(bytes, copy.bytes);
    std::swap(assoc, copy.assoc);
  }
  return *this;
}

KovRepoAssocValue::~KovRepoAssocValue() { clear(); }

// Overwrites the pointers without deleting them, so they must be null on entry. Text, names and
// lists are duplicated; a byte value goes through MBinaryValue's copy constructor and shares its
// memory.
void KovRepoAssocValue::copyFrom(const KovRepoAssocValue& other) {
  type = other.type;
  length = other.length;
  try {
    if (other.text != nullptr) text = MHeapNew<MBasicString>(*other.text);
    if (other.name != nullptr) name = MHeapNew<MGlobalName>(*other.name);
    if (other.bytes != nullptr) bytes = MHeapNew<MBinaryValue>(*other.bytes);
    if (other.assoc != nullptr) assoc = other.assoc->clone();
  } catch (...) {
    // When a later allocation throws, the parts already made are freed before the exception moves
    // on.
    clear();
    throw;
  }
}

// Nulling the pointers makes a second call harmless. The type and length stay as they were, so
// code that goes on using the value must set them itself, as operator= does.
void KovRepoAssocValue::clear() {
  delete text;
  delete name;
  delete bytes;
  delete assoc;
  text = nullptr;
  name = nullptr;
  bytes = nullptr;
  assoc = nullptr;
}

// Values of different types are never equal. For text and names a missing object equals only
// another missing one, not an empty text.
bool KovRepoAssocValue::operator==(const KovRepoAssocValue& other) const {
  if (type != other.type) return false;
  switch (type) {
    case TEXT:
      if (text == nullptr || other.text == nullptr) return text == other.text;
      return *text == *other.text;
    case NAME:
      if (name == nullptr || other.name == nullptr) return name == other.name;
      return name->toString(false) == other.name->toString(false);
    case BYTES:
      // Bytes are compared by address, not by content: two separate buffers holding the same 4
      // bytes differ, while copies that share one buffer match.
      return bytesOf(*this) == bytesOf(other) && length == other.length;
    case ASSOC:
      return sameLists(assoc, other.assoc);
    default:
      // A value of no usable type has no content to compare, so two of them count as equal.
      return true;
  }
}

// Missing text or a missing name gives an empty string. Bytes show only their length, so 12 bytes
// read as "byte[12]".
MBasicString KovRepoAssocValue::toString() const {
  MBasicString out;
  if (appendTextOrName(out, *this)) return out;
  switch (type) {
    case BYTES:
      return "byte[" + decimal(length) + "]";
    case ASSOC:
      return assoc != nullptr ? assoc->toString() : MBasicString("<NULL>");
    default:
      return MBasicString("<BAD VALUE>");
  }
}

// ---- pairs ----

int generateHashCode(const MBasicString& name) {
  MMD5Engine engine;
  engine.Update(name.c_str(), name.length());
  engine.Final();
  const unsigned char* d = engine.GetDigest()->bytes;
  // Takes the first four digest bytes with the lowest first: 01 02 03 04 gives 0x04030201. The
  // unsigned casts matter because shifting a byte of 0x80 or more by 24 would not fit a signed
  // int.
  return static_cast<int>(static_cast<uint32_t>(d[0]) | static_cast<uint32_t>(d[1]) << 8 |
                          static_cast<uint32_t>(d[2]) << 16 | static_cast<uint32_t>(d[3]) << 24);
}

namespace {
// Keeps the low 16 bits, which are the first two digest bytes: 0x34 and 0x12 give 0x1234.
// Different names can share a hash, so a match must still be confirmed by comparing the names.
unsigned short hash16(const MBasicString& name) { return static_cast<unsigned short>(generateHashCode(name) & 0xFFFF); }
}  // namespace

KovRepoAssocPair::KovRepoAssocPair(const MBasicString& n, const KovRepoAssocValue& v)
    : name(n), value(v), hashVal(hash16(n)) {}

KovRepoAssocPair::KovRepoAssocPair(const KovRepoAssocPair& other)
    : name(other.name), value(other.value), hashVal(hash16(other.name)) {}

KovRepoAssocPair& KovRepoAssocPair::operator=(const KovRepoAssocPair& other) {
  if (&other != this) {
    // Name and hash first: other may live in the list this pair's value holds.
    name = other.name;
    // Must change together with the name, or getIndexedPair and getEntry would pass over this
    // pair.
    hashVal = other.hashVal;
    value = other.value;
  }
  return *this;
}

// The hash rejects most unequal names cheaply; the name comparison settles collisions.
bool KovRepoAssocPair::operator==(const KovRepoAssocPair& other) const {
  if (hashVal != other.hashVal || name != other.name || value.type != other.value.type) return false;
  switch (value.type) {
    case KovRepoAssocValue::BAD:
    case KovRepoAssocValue::TEXT:
    case KovRepoAssocValue::BYTES:
    case KovRepoAssocValue::ASSOC:
      return value == other.value;
    case KovRepoAssocValue::NAME:
      if (value.name == nullptr || other.value.name == nullptr) return value.name == other.value.name;
      // Uses MGlobalName's own comparison, whereas KovRepoAssocValue::operator== compares the text
      // forms of names.
      return *value.name == *other.value.name;
    default:
      return false;
  }
}

// Differs from the value's own text form: bytes show only whether data is present, as "a=<DATA>"
// or "a=NULL", and a value of no usable type leaves just "a=".
MBasicString KovRepoAssocPair::toString() const {
  MBasicString out = name + "=";
  if (appendTextOrName(out, value)) return out;
  switch (value.type) {
    case KovRepoAssocValue::BYTES:
      out += bytesOf(value) != nullptr ? "<DATA>" : "NULL";
      break;
    case KovRepoAssocValue::ASSOC:
      out += value.assoc != nullptr ? value.assoc->toString() : MBasicString("NULL");
      break;
    default:
      break;
  }
  return out;
}

// ---- lists: life and size ----

KovRepoAssoc& KovRepoAssoc::operator=(const KovRepoAssoc& other) {
  if (&other != this) {
    // Copied before anything is released: other may be a list this one holds.
    const MList<KovRepoAssocPair> copy(other.pairs);
    pairs = copy;
  }
  return *this;
}

// The caller owns the result and must delete it; a KovRepoAssocValue does so in clear().
KovRepoAssoc* KovRepoAssoc::clone() const { return MHeapNew<KovRepoAssoc>(*this); }

// Counts the pairs at every depth, a nested list adding one for its own pair plus its size: { a=1
// b={ c=2 d=3 } } gives 1 + 1 + 2 = 4.
int KovRepoAssoc::size() const {
  int total = 0;
  for (MList<KovRepoAssocPair>::iterator it = pairs.begin(); it != pairs.end(); ++it) {
    total += 1;
    if (isList((*it).value)) total += (*it).value.assoc->size();
  }
  return total;
}

// ---- selection ----

KovRepoAssocPair* KovRepoAssoc::getIndexedPair(const MBasicString& name, int n, unsigned char listsOnly) const {
  // Picks the nth candidate, counted from 0; a negative n takes the first. With pairs named a, b,
  // a, the name a gives the third pair for n = 1 and null for n = 2.
  const bool any = name.empty();
  const unsigned short hash = any ? 0 : hash16(name);
  int seen = 0;
  for (MList<KovRepoAssocPair>::iterator it = pairs.begin(); it != pairs.end(); ++it) {
    KovRepoAssocPair& pair = *it;
    // listsOnly narrows the wildcard case alone. A named pair comes back whatever its type, so
    // callers that want to descend must check isList themselves.
    if (any ? (listsOnly != 0 && !isList(pair.value)) : (pair.hashVal != hash || pair.name != name)) continue;
    if (n < 0 || seen == n) return &pair;
    ++seen;
  }
  return nullptr;
}

// Turns the selection of getIndexedPair into a position in pairs, or -1 when nothing matches. With
// a, b, a, the name a and n = 1 give 2.
int KovRepoAssoc::getIndex(const MBasicString& name, int n, unsigned char listsOnly) const {
  const KovRepoAssocPair* wanted = getIndexedPair(name, n, listsOnly);
  if (wanted == nullptr) return -1;
  int position = 0;
  for (MList<KovRepoAssocPair>::iterator it = pairs.begin(); it != pairs.end(); ++it, ++position) {
    // Compared by address, because equal pairs may occur more than once.
    if (&*it == wanted) return position;
  }
  return -1;
}

// Walks elements first to last - 1 and returns the list in which the element at last belongs,
// creating missing lists on the way. When first equals last it returns this list unchanged.
KovRepoAssoc* KovRepoAssoc::getOrCreate(const KovRepoAssocKey& key, int first, int last) {
  KovRepoAssoc* current = this;
  for (int i = first; i < last; ++i) {
    const MBasicString name(key.nameAt(i));
    KovRepoAssocPair* pair = current->getIndexedPair(name, key.indexAt(i), 1);
    // The index has no say in where a new list goes: if a[5] does not exist, one more pair named a
    // is added at the end.
    if (pair == nullptr) {
      // Everything below a new list is new too, so nothing after this point fails.
      current->pairs.append(KovRepoAssocPair(name, KovRepoAssocValue(KovRepoAssoc())));
      // The pair given to append was a temporary, so the stored one is fetched back from the end
      // of the list.
      pair = &current->pairs[current->pairs.size() - 1];
    } else if (!isList(pair->value)) {
      // A plain value in the middle of the path is never replaced by a list; the message names the
      // path up to that element.
      throw RepoException(pathText(key, i) + " is not an Assoc");
    }
    current = pair->value.assoc;
  }
  return current;
}

// ---- adding ----

void KovRepoAssoc::add(const KovRepoAssocKey& key, const KovRepoAssocValue& value, unsigned char replace) {
  // Without a last element there is no name for the new pair. Testing this first means no list is
  // created for such a key.
  if (key.isEmpty()) throw OperationFailedException("Key can not be empty");
  const int last = key.length() - 1;
  const MBasicString lastName(key.nameAt(last));
  const int lastIndex = key.indexAt(last);
  KovRepoAssoc* holder = getOrCreate(key, 0, last);
  if (replace != 0) {
    // Replaces only the value, so the pair keeps its name and place. For a[1] that is the second
    // a; a wildcard without an index takes the first pair of any type. With no match the value is
    // appended instead.
    if (KovRepoAssocPair* pair = holder->getIndexedPair(lastName, lastIndex, 0)) {
      pair->value = value;
      return;
    }
  }
  // The key's last index is ignored here: appending under a[0] still puts the pair at the end.
  holder->pairs.append(KovRepoAssocPair(lastName, value));
}

// Puts the pair in front of an existing one with the same last name; position picks which, and the
// key's own last index is ignored. With a, b, a and position 2 counted from one, it lands at place
// 2, before the second a. Counted from zero, position 2 matches nothing and the pair is appended,
// as it is for a negative position. An empty key fails in nameAt.
void KovRepoAssoc::insertPair(const KovRepoAssocKey& key, const KovRepoAssocValue& value, int position,
                              bool countFromZero) {
  const int last = key.length() - 1;
  const MBasicString lastName(key.nameAt(last));
  KovRepoAssoc* holder = getOrCreate(key, 0, last);
  const KovRepoAssocPair pair(lastName, value);
  // When counting from one, position 0 becomes -1, which getIndexedPair takes as the first match,
  // so 0 and 1 insert at the same place.
  const int before = position < 0 ? -1 : holder->getIndex(lastName, countFromZero ? position : position - 1, 0);
  if (before < 0) {
    holder->pairs.append(pair);
  } else {
    holder->pairs.insert(static_cast<unsigned int>(before), pair);
  }
}

// Writes out the adding methods for one key type. append passes 0 and put passes 1 as add's
// replace argument. Among the insert forms, the one taking text counts positions from zero and the
// others from one, so changing a call from text to another value type moves the insertion point.
#define KOVREPO_ADDING_FORMS(KeyType, MakeKey)                                                              \
  void KovRepoAssoc::append(KeyType key, const MBasicString& text) {                                        \
    add(MakeKey(key), KovRepoAssocValue(text), 0);                                                          \
  }                                                                                                         \
  void KovRepoAssoc::append(KeyType key, const MGlobalName& name) {                                         \
    add(MakeKey(key), KovRepoAssocValue(name), 0);                                                          \
  }                                                                                                         \
  void KovRepoAssoc::append(KeyType key, const KovRepoAssoc& list) {                                        \
    add(MakeKey(key), KovRepoAssocValue(list), 0);                                                          \
  }                                                                                                         \
  void KovRepoAssoc::append(KeyType key, void* bytes, int length) {                                         \
    add(MakeKey(key), KovRepoAssocValue(bytes, length), 0);                                                 \
  }                                                                                                         \
  void KovRepoAssoc::append(KeyType key, const KovRepoAssocValue& value) { add(MakeKey(key), value, 0); }   \
  void KovRepoAssoc::put(KeyType key, const MBasicString& text) { add(MakeKey(key), KovRepoAssocValue(text), 1); } \
  void KovRepoAssoc::put(KeyType key, const MGlobalName& name) { add(MakeKey(key), KovRepoAssocValue(name), 1); } \
  void KovRepoAssoc::put(KeyType key, const KovRepoAssoc& list) { add(MakeKey(key), KovRepoAssocValue(list), 1); } \
  void KovRepoAssoc::put(KeyType key, void* bytes, int length) {                                            \
    add(MakeKey(key), KovRepoAssocValue(bytes, length), 1);                                                 \
  }                                                                                                         \
  void KovRepoAssoc::put(KeyType key, const KovRepoAssocValue& value) { add(MakeKey(key), value, 1); }      \
  void KovRepoAssoc::insert(KeyType key, const MBasicString& text, int position) {                          \
    insertPair(MakeKey(key), KovRepoAssocValue(text), position, true);                                      \
  }                                                                                                         \
  void KovRepoAssoc::insert(KeyType key, const MGlobalName& name, int position) {                           \
    insertPair(MakeKey(key), KovRepoAssocValue(name), position, false);                                     \
  }                                                                                                         \
  void KovRepoAssoc::insert(KeyType key, const KovRepoAssoc& list, int position) {                          \
    insertPair(MakeKey(key), KovRepoAssocValue(list), position, false);                                     \
  }                                                                                                         \
  void KovRepoAssoc::insert(KeyType key, void* bytes, int length, int position) {                           \
    insertPair(MakeKey(key), KovRepoAssocValue(bytes, length), position, false);                            \
  }                                                                                                         \
  void KovRepoAssoc::insert(KeyType key, const KovRepoAssocValue& value, int position) {                    \
    const KovRepoAssocKey& k = MakeKey(key);                                                                \
    if (k.isEmpty()) throw OperationFailedException("Key can not be empty");                                \
    insertPair(k, value, position, false);                                                                  \
  }

#define KOVREPO_SAME_KEY(k) (k)
// Makes a temporary key. In the insert form for values it is bound to a const reference, which
// keeps it alive until the method ends.
#define KOVREPO_PARSED_KEY(k) KovRepoAssocKey(k)
// Callers can pass either a ready key or dotted text; both end in the same add and insertPair
// calls.
KOVREPO_ADDING_FORMS(const KovRepoAssocKey&, KOVREPO_SAME_KEY)
KOVREPO_ADDING_FORMS(const MBasicString&, KOVREPO_PARSED_KEY)
#undef KOVREPO_ADDING_FORMS
#undef KOVREPO_SAME_KEY
#undef KOVREPO_PARSED_KEY

// ---- reading ----

const KovRepoAssocValue* KovRepoAssoc::get(const KovRepoAssocKey& key) const { return getEntry(key, 0, key.length()); }

// Follows the key from element first, one recursion per level, and returns a pointer into the
// list's own storage, or null. With *.x on { a=1 b={ y=2 } c={ x=3 } }, a is skipped, b yields
// nothing and the search goes on to c, giving 3. A named element without an index uses the first
// pair of that name and does not try later ones. An empty key throws in nameAt.
const KovRepoAssocValue* KovRepoAssoc::getEntry(const KovRepoAssocKey& key, int first, int length) const {
  const MBasicString name(key.nameAt(first));
  const int index = key.indexAt(first);
  const bool any = name.empty();
  // Only a wildcard without index tries every candidate; anything else commits to one.
  const bool searching = any && index < 0;
  const unsigned short hash = any ? 0 : hash16(name);
  int seen = 0;
  for (MList<KovRepoAssocPair>::iterator it = pairs.begin(); it != pairs.end(); ++it) {
    const KovRepoAssocPair& pair = *it;
    if (!any && (pair.hashVal != hash || pair.name != name)) continue;
    // Passes over the candidates before the wanted one: for index 1 the first has seen = 0 and is
    // skipped, the second has seen = 1 and is used. An indexed wildcard counts pairs of all types,
    // not just lists.
    if (index >= 0 && seen++ < index) continue;
    if (first == length - 1) return &pair.value;
    if (!isList(pair.value)) {
      if (searching) continue;
      return nullptr;
    }
    const KovRepoAssocValue* found = pair.value.assoc->getEntry(key, first + 1, length);
    // A committed choice returns its result even when null; only an open wildcard moves on to the
    // next pair.
    if (found != nullptr || !searching) return found;
  }
  return nullptr;
}

// An empty key is answered here, because sumOver would ask it for an element it does not have.
int KovRepoAssoc::getCount(const KovRepoAssocKey& key) const {
  return key.isEmpty() ? getCount() : getCount(key, 0, key.length());
}

int KovRepoAssoc::getCount(const KovRepoAssocKey& key, int first, int length) const {
  return sumOver(key, first, length, false);
}

// Adds up the pairs that the key selects. An element without an index covers all pairs of its
// name, or all pairs for a wildcard; an index narrows it to one. For { a={ x=1 x=2 } a={ x=3 } },
// a.x counts 2 + 1 = 3 and a[0].x counts 2. With sizing, a selected list weighs its size() instead
// of 1, so the size of a is 3 while its count is 2.
int KovRepoAssoc::sumOver(const KovRepoAssocKey& key, int first, int length, bool sizing) const {
  if (pairs.empty()) return 0;
  const MBasicString name(key.nameAt(first));
  const int index = key.indexAt(first);
  const bool lastElement = first == length - 1;
  // What a pair that the last element selects adds.
  auto weigh = [sizing](const KovRepoAssocPair& pair) {
    // The list's own pair is not added, so an empty list weighs 0 when sizing and 1 when counting.
    return sizing && isList(pair.value) ? pair.value.assoc->size() : 1;
  };
  if (index >= 0) {
    const KovRepoAssocPair* pair = getIndexedPair(name, index, 0);
    if (pair == nullptr) return 0;
    if (lastElement) return weigh(*pair);
    if (!isList(pair->value)) {
      const MBasicString message = pathText(key, first) + " is not an Assoc";
      // The exception type depends on the entry point: size() reports RepoException and getCount()
      // reports OperationFailedException.
      if (sizing) throw RepoException(message);
      throw OperationFailedException(message);
    }
    return pair->value.assoc->sumOver(key, first + 1, length, sizing);
  }
  int total = 0;
  // Without an index, pairs that are not lists are passed over in the middle of a path, where an
  // indexed element would throw.
  for (MList<KovRepoAssocPair>::iterator it = pairs.begin(); it != pairs.end(); ++it) {
    const KovRepoAssocPair& pair = *it;
    if (!name.empty() && pair.name != name) continue;
    if (lastElement) {
      total += weigh(pair);
    } else if (isList(pair.value)) {
      total += pair.value.assoc->sumOver(key, first + 1, length, sizing);
    }
  }
  return total;
}

// A position outside the list gives null rather than an exception.
const KovRepoAssocPair* KovRepoAssoc::getNth(int position) const {
  if (position < 0 || position >= getCount()) return nullptr;
  return &pairs[static_cast<unsigned int>(position)];
}

const KovRepoAssocPair* KovRepoAssoc::getNth(const KovRepoAssocKey& key, int n) const {
  return getNth(key, n, 0, key.length());
}

// Walks down like getOrCreate but returns null where a list is missing. A wildcard on the way
// settles on one list and does not search further, unlike getEntry.
const KovRepoAssocPair* KovRepoAssoc::getNth(const KovRepoAssocKey& key, int n, int first, int length) const {
  const KovRepoAssoc* current = this;
  const int last = length - 1;
  for (int i = first; i < last; ++i) {
    const KovRepoAssocPair* pair = current->getIndexedPair(MBasicString(key.nameAt(i)), key.indexAt(i), 1);
    if (pair == nullptr) return nullptr;
    if (!isList(pair->value)) throw OperationFailedException(pathText(key, i) + " is not an Assoc");
    current = pair->value.assoc;
  }
  // The caller's n takes the place of the last element's own index, so a.b[4] with n = 0 gives the
  // first b.
  return current->getIndexedPair(MBasicString(key.nameAt(last < first ? first : last)), n, 0);
}

// Counts nested pairs too, where getCount(key) counts a selected list as one.
int KovRepoAssoc::size(const KovRepoAssocKey& key) const { return size(key, 0, key.length()); }

int KovRepoAssoc::size(const KovRepoAssocKey& key, int first, int length) const {
  return sumOver(key, first, length, true);
}

// Removes the pair the key selects. For a key of two or more elements it returns a copy of the
// value, which the caller must delete. For a single element the pair is removed but null is
// returned, so null does not show that nothing was found.
KovRepoAssocValue* KovRepoAssoc::remove(const KovRepoAssocKey& key) {
  const int last = key.length() - 1;
  const MBasicString lastName(key.nameAt(last));
  KovRepoAssoc* holder = this;
  if (last > 0) {
    // The parent path is resolved by get(), so its wildcards search in the same way; if it ends at
    // something other than a list, nothing is removed.
    const KovRepoAssocValue* value = get(key.subKey(0, last));
    holder = value != nullptr && isList(*value) ? value->assoc : nullptr;
  }
  if (holder == nullptr) return nullptr;
  const int position = holder->getIndex(lastName, key.indexAt(last), 0);
  if (position < 0) return nullptr;
  // Copied before the removal, which ends the stored pair; if the copy throws, the list is still
  // unchanged.
  KovRepoAssocValue* removed =
      last > 0 ? MHeapNew<KovRepoAssocValue>(holder->pairs[static_cast<unsigned int>(position)].value) : nullptr;
  holder->pairs.remove(static_cast<unsigned int>(position));
  return removed;
}

// ---- searching and comparing ----

template <class Match>
bool KovRepoAssoc::anyPair(const Match& match) const {
  // Goes depth first and tests a pair's value before its contents, so a nested list can match as a
  // whole. The list that is searched is not itself a candidate.
  for (MList<KovRepoAssocPair>::iterator it = pairs.begin(); it != pairs.end(); ++it) {
    if (match((*it).value)) return true;
    if (isList((*it).value) && (*it).value.assoc->anyPair(match)) return true;
  }
  return false;
}

bool KovRepoAssoc::containsValue(const MBasicString& text) const {
  return anyPair([&](const KovRepoAssocValue& v) {
    return v.type == KovRepoAssocValue::TEXT && v.text != nullptr && *v.text == text;
  });
}

bool KovRepoAssoc::containsValue(const MGlobalName& name) const {
  return anyPair([&](const KovRepoAssocValue& v) {
    // Compares with MGlobalName's own operator, while the overload taking a KovRepoAssocValue
    // compares text forms.
    return v.type == KovRepoAssocValue::NAME && v.name != nullptr && *v.name == name;
  });
}

bool KovRepoAssoc::containsValue(const KovRepoAssoc& list) const {
  return anyPair([&](const KovRepoAssocValue& v) { return isList(v) && *v.assoc == list; });
}

bool KovRepoAssoc::containsValue(const void* data, int length) const {
  return anyPair([&](const KovRepoAssocValue& v) {
    // Looks for the same address and length, so an equal block of bytes stored elsewhere is not
    // found.
    return v.type == KovRepoAssocValue::BYTES && v.length == length && bytesOf(v) == data;
  });
}

bool KovRepoAssoc::containsValue(const KovRepoAssocValue& value) const {
  return anyPair([&](const KovRepoAssocValue& v) { return v == value; });
}

bool KovRepoAssoc::operator==(const KovRepoAssoc& other) const {
  // Equal lengths let both iterators advance together without running past the shorter list. Order
  // counts: { a=1 b=2 } differs from { b=2 a=1 }.
  if (pairs.size() != other.pairs.size()) return false;
  MList<KovRepoAssocPair>::iterator theirs = other.pairs.begin();
  for (MList<KovRepoAssocPair>::iterator it = pairs.begin(); it != pairs.end(); ++it, ++theirs) {
    if (*it != *theirs) return false;
  }
  return true;
}

// Adds the top-level name hashes only, leaving out values and order. Equal lists therefore get
// equal codes, while lists that differ just in their values share one. The unsigned sum may wrap
// without harm.
int KovRepoAssoc::hashCode() const {
  unsigned int sum = 0;
  for (MList<KovRepoAssocPair>::iterator it = pairs.begin(); it != pairs.end(); ++it) sum += (*it).hashVal;
  return static_cast<int>(sum);
}

// ---- text forms ----

MBasicString KovRepoAssoc::toString() const {
  // Writes everything on one line, such as { a=1 b=byte[4] }, and an empty list as { }. A pair
  // without a name, a missing list and a value of no usable type show as null, but missing text
  // leaves nothing after the equals sign.
  static const MBasicString nullName("null");
  MBasicString out("{ ");
  for (MList<KovRepoAssocPair>::iterator it = pairs.begin(); it != pairs.end(); ++it) {
    const KovRepoAssocPair& pair = *it;
    out += pair.name.empty() ? nullName : pair.name;
    out += "=";
    const KovRepoAssocValue& v = pair.value;
    if (v.type == KovRepoAssocValue::BYTES) {
      out += "byte[" + decimal(v.length) + "]";
    } else if (isList(v)) {
      out += v.assoc->toString();
    } else if (!appendTextOrName(out, v)) {
      out += nullName;
    }
    out += " ";
  }
  out += "}";
  return out;
}

void KovRepoAssoc::list() const { list(std::cout, MBasicString(), false); }

void KovRepoAssoc::list(std::ostream& out) const { list(out, MBasicString(), false); }

void KovRepoAssoc::list(const MBasicString& indent) const { list(std::cout, indent, true); }

// Writes one pair per line, four spaces deeper at each level. writeIndent covers only the opening
// brace; the closing brace is indented in either case.
void KovRepoAssoc::list(std::ostream& out, const MBasicString& indent, bool writeIndent) const {
  const MBasicString inner = indent + "    ";
  if (writeIndent) out << indent.c_str();
  out << "{" << std::endl;
  for (MList<KovRepoAssocPair>::iterator it = pairs.begin(); it != pairs.end(); ++it) {
    const KovRepoAssocPair& pair = *it;
    const KovRepoAssocValue& v = pair.value;
    out << inner.c_str() << pair.name.c_str() << "=";
    MBasicString plain;
    if (isList(v)) {
      // The nested brace follows "name=" on the same line, so its indent is left out.
      v.assoc->list(out, inner, false);
      continue;  // the nested list ends its own last line
    }
    if (v.type == KovRepoAssocValue::BYTES) {
      out << "byte[" << v.length << "]";
    } else if (appendTextOrName(plain, v)) {
      out << plain.c_str();
    } else {
      out << "<null>";
    }
    out << std::endl;
  }
  out << indent.c_str() << "}" << std::endl;
}

std::ostream& operator<<(std::ostream& out, const KovRepoAssoc& list) {
  list.list(out);
  return out;
}
