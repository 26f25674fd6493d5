/*
 * Keeps named variables that users lock, change and then commit or roll back, in an array sorted
 * by name. While a user holds a variable, value is the working value and committedValue the one to
 * go back to, valid only when keptCommitted is set. List loading sorts and put inserts in place,
 * so the order that the binary search in index relies on holds throughout. User views and commit
 * records are built as separate copies, while commit and rollback change the array itself.
 */
#include "repo/GlobalVar.h"

#include "KovUtil/MHeap.h"
#include "repo/KovRepoCommitData.h"
#include "repo/RepoException.h"

#include <cstdlib>
#include <cstring>
#include <memory>

const MBasicString GlobalVar::nullString;
// Returned by put when nothing was replaced, and copied over slots that remove vacates.
const GlobalVar GlobalVarArray::nullVal;

GlobalVar::GlobalVar() : lastModTime(0), deleted(0), keptCommitted(0) {}

GlobalVar::GlobalVar(const MBasicString& n, const MBasicString& v, const MBasicString& l, long time)
    : value(v), locker(l), lastModTime(time), deleted(0), keptCommitted(0) {
  // Whitespace is refused anywhere in the name, before the percent signs are stripped.
  for (unsigned int i = 0; i < n.length(); ++i) {
    if (isWhite(n[i])) throw NotAllowedException("May not have whitespace in Substitution Variables");
  }
  name = stripPercent(n);
}

// Strips percent signs at both ends only: "%%A%B%" has first 2 and last 4, giving "A%B". Text made
// of nothing but percent signs gives an empty name.
MBasicString GlobalVar::stripPercent(const MBasicString& text) {
  const unsigned int first = text.find_first_not_of('%');
  if (first == MBasicString::npos) return MBasicString();
  const unsigned int last = text.find_last_not_of('%');
  return text.substr(first, last - first + 1);
}

// Snapshots the value only at the change from unlocked to locked, so later edits under the same
// lock can't overwrite it. Callers must run this before they set locker or value, because it tests
// the old locker and copies the old value.
void GlobalVar::keepCommitted() {
  if (keptCommitted != 0 || !locker.empty() || !notNew()) return;
  committedValue = value;
  keptCommitted = 1;
}

// Without a snapshot the value stays as it is; the lock and the deletion mark are cleared either
// way.
void GlobalVar::revert() {
  if (keptCommitted != 0) value = committedValue;
  keptCommitted = 0;
  committedValue = nullString;
  locker = nullString;
  deleted = 0;
}

GlobalVar GlobalVar::committedState() const {
  GlobalVar copy(*this);
  if (keptCommitted != 0) copy.revert();
  return copy;
}

void GlobalVar::setValue(const MBasicString& newValue, const MBasicString& newLocker) {
  // An empty locker means the new value is itself the committed one, so the snapshot is dropped.
  // Otherwise the old value is saved before it is overwritten.
  if (newLocker.empty()) {
    keptCommitted = 0;
    committedValue = nullString;
  } else {
    keepCommitted();
  }
  locker = newLocker;
  deleted = 0;
  value = newValue;
}

void GlobalVar::setValue(const MBasicString& newValue, const MBasicString& newLocker, long time) {
  setValue(newValue, newLocker);
  lastModTime = time;
}

void GlobalVar::setValue(const GlobalVar& other) {
  if (other.locker.empty()) {
    keptCommitted = 0;
    committedValue = nullString;
  } else {
    keepCommitted();
  }
  value = other.value;
  locker = other.locker;
  lastModTime = other.lastModTime;
  deleted = 0;
}

void GlobalVar::lock(const MBasicString& user) {
  if (user.empty()) throw NotAllowedException("Can not provide empty string as a locker");
  // The same user may lock again; keepCommitted then returns early and the first snapshot stands.
  if (!locker.empty() && locker != user) throw NodeLockedException("Global Variable is already locked", MGlobalName(name));
  keepCommitted();
  locker = user;
}

// Time and deletion mark are not compared.
bool GlobalVar::equals(const GlobalVar& other) const {
  return value == other.value && name == other.name && locker == other.locker;
}

namespace {

// Unsigned byte order; a prefix sorts first.
int compareNames(const MBasicString& a, const MBasicString& b) {
  const unsigned int n = a.length() < b.length() ? a.length() : b.length();
  const int c = n == 0 ? 0 : std::memcmp(a.c_str(), b.c_str(), n);
  if (c != 0) return c;
  return a.length() < b.length() ? -1 : (a.length() > b.length() ? 1 : 0);
}

}  // namespace

// A qsort callback over an array of pointers, hence the double indirection. Null pointers sort
// last.
int GlobalVar::compare(const void* a, const void* b) {
  const GlobalVar* x = *static_cast<const GlobalVar* const*>(a);
  const GlobalVar* y = *static_cast<const GlobalVar* const*>(b);
  if (x == nullptr) return y == nullptr ? 0 : 1;
  if (y == nullptr) return -1;
  return compareNames(x->name, y->name);
}

GlobalVarArray::GlobalVarArray() : storage(nullptr), count(0), capacity(0) {}

GlobalVarArray::GlobalVarArray(int n) : storage(nullptr), count(0), capacity(0) {
  if (n > 0) {
    storage = MHeapNewArray<GlobalVar>(static_cast<unsigned long>(n));
    capacity = n;
  }
}

GlobalVarArray::GlobalVarArray(const MList<GlobalVar>& list) : storage(nullptr), count(0), capacity(0) {
  fromList(list);
}

GlobalVarArray::GlobalVarArray(const GlobalVar& v) : storage(nullptr), count(0), capacity(0) {
  if (v.isNull()) return;
  storage = MHeapNewArray<GlobalVar>(1);
  storage[0] = v;
  count = capacity = 1;
}

// The copy is trimmed to the entries in use, so its next put of a new name has to grow.
GlobalVarArray::GlobalVarArray(const GlobalVarArray& other) : storage(nullptr), count(0), capacity(0) {
  if (other.count == 0) return;
  storage = MHeapNewArray<GlobalVar>(static_cast<unsigned long>(other.count));
  for (int i = 0; i < other.count; ++i) storage[i] = other.storage[i];
  count = capacity = other.count;
}

GlobalVarArray::~GlobalVarArray() { release(); }

void GlobalVarArray::release() {
  delete[] storage;
  storage = nullptr;
  count = capacity = 0;
}

void GlobalVarArray::setArray(const MList<GlobalVar>& list) {
  release();
  fromList(list);
}

void GlobalVarArray::fromList(const MList<GlobalVar>& list) {
  // Nameless variables are left out: sorting first, they would hide the others from
  // the lookup.
  int n = 0;
  for (MList<GlobalVar>::iterator it = list.begin(); it != list.end(); ++it) n += (*it).isNull() ? 0 : 1;
  if (n == 0) return;
  const GlobalVar** order = MHeapNewArray<const GlobalVar*>(static_cast<unsigned long>(n));
  int i = 0;
  for (MList<GlobalVar>::iterator it = list.begin(); it != list.end(); ++it) {
    if (!(*it).isNull()) order[i++] = &*it;
  }
  // Sorting pointers moves no strings; each variable is copied once, into its final slot. The
  // pointers refer into the list, which must stay unchanged until that copy is done.
  std::qsort(order, static_cast<size_t>(n), sizeof(const GlobalVar*), GlobalVar::compare);
  try {
    storage = MHeapNewArray<GlobalVar>(static_cast<unsigned long>(n));
  } catch (...) {
    delete[] order;
    throw;
  }
  for (i = 0; i < n; ++i) storage[i] = *order[i];
  delete[] order;
  count = capacity = n;
}

// When found is 0, index is the last entry that sorts before the name, or -1 if there is none, so
// a new entry belongs at index + 1. With A, C, E, looking up D moves lo to 1 and returns {1, 0}: D
// goes into slot 2.
GlobalVarArray::IndexVal GlobalVarArray::index(const MBasicString& name) const {
  IndexVal result = {-1, 0};
  if (storage == nullptr || name.empty() || count == 0 || storage[0].isNull()) return result;
  int c = compareNames(name, storage[0].getName());
  if (c <= 0) {
    if (c == 0) result = {0, 1};
    return result;
  }
  c = compareNames(name, storage[count - 1].getName());
  if (c >= 0) return c == 0 ? IndexVal{count - 1, 1} : IndexVal{count - 1, 0};
  int lo = 0;
  int hi = count - 1;
  // Both ends were compared above, so the name lies strictly between lo and hi, and the loop ends
  // once they are neighbours.
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    c = compareNames(name, storage[mid].getName());
    if (c == 0) return IndexVal{mid, 1};
    if (c > 0) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return IndexVal{lo, 0};
}

// Returns the former state of a variable that was already there, or nullVal when v was added. With
// keepTime 0 a replaced variable keeps its own time, while an added one brings the time of v.
GlobalVar GlobalVarArray::put(const GlobalVar& v, unsigned char keepTime) {
  // A nameless variable would sort first and hide every other one from the lookup.
  if (v.isNull()) return nullVal;
  if (storage == nullptr) {
    storage = MHeapNewArray<GlobalVar>(1);
    storage[0] = v;
    count = capacity = 1;
    return nullVal;
  }
  const IndexVal at = index(v.getName());
  if (at.found != 0) {
    GlobalVar& held = storage[at.index];
    GlobalVar old(held);
    const long time = keepTime != 0 ? v.getLastModTime() : held.getLastModTime();
    held.setValue(v.getValue(), v.getLocker(), time);
    return old;
  }
  const int p = at.index;
  if (count < capacity) {
    // Shifting runs from the end down, so that no entry is overwritten before it has been moved.
    for (int i = count - 1; i > p; --i) storage[i + 1] = storage[i];
    storage[p + 1] = v;
  } else {
    // Capacity goes 1, 3, 7, 15; the added one makes it grow even from zero.
    const int grown = 2 * capacity + 1;
    GlobalVar* fresh = MHeapNewArray<GlobalVar>(static_cast<unsigned long>(grown));
    for (int i = 0; i <= p; ++i) fresh[i] = storage[i];
    fresh[p + 1] = v;
    for (int i = p + 1; i < count; ++i) fresh[i + 1] = storage[i];
    delete[] storage;
    storage = fresh;
    capacity = grown;
  }
  ++count;
  return nullVal;
}

void GlobalVarArray::remove(const MBasicString& name) {
  if (name.empty() || storage == nullptr) return;
  const IndexVal at = index(name);
  if (at.found != 0) remove(at.index);
}

void GlobalVarArray::remove(int position) {
  if (position < 0 || position >= count) return;
  for (int i = position; i < count - 1; ++i) storage[i] = storage[i + 1];
  storage[count - 1] = nullVal;
  --count;
}

// Accepts the name with or without percent signs. The pointer leads into storage, so a later put
// or remove can leave it dangling or on another variable.
GlobalVar* GlobalVarArray::findName(const MBasicString& name) const {
  const MBasicString bare = GlobalVar::stripPercent(name);
  if (bare.empty()) return nullptr;
  const IndexVal at = index(bare);
  return at.found != 0 ? &storage[at.index] : nullptr;
}

GlobalVar* GlobalVarArray::getNth(int i) const {
  return storage == nullptr || i < 0 || i >= count ? nullptr : &storage[i];
}

// The caller owns the list, which holds the variables in name order.
MList<GlobalVar>* GlobalVarArray::getArray() const {
  MList<GlobalVar>* list = MHeapNew<MList<GlobalVar>>();
  try {
    for (int i = 0; i < count; ++i) list->append(storage[i]);
  } catch (...) {
    delete list;
    throw;
  }
  return list;
}

void GlobalVarArray::rollback(const MBasicString& user) {
  if (storage == nullptr || user.empty()) return;
  // Walking backwards lets remove shift the later entries down without any being skipped.
  for (int i = count - 1; i >= 0; --i) {
    GlobalVar& v = storage[i];
    if (v.getLocker() != user) continue;
    if (v.notNew()) {
      v.revert();
    } else {
      remove(i);
    }
  }
}

void GlobalVarArray::commit(const MBasicString& user, long time) {
  if (storage == nullptr || user.empty()) return;
  // The position stays put after a removal, because the next entry has moved into it.
  for (int i = 0; i < count;) {
    GlobalVar& v = storage[i];
    if (v.getLocker() == user && v.isDeleted()) {
      remove(i);
      continue;
    }
    if (v.getLocker() == user) v.prepareForCommit(time);
    ++i;
  }
}

void GlobalVarArray::commit(const KovRepoCommitData& record, long time, unsigned char stamp) {
  if (storage != nullptr) {
    for (MList<MBasicString>::iterator it = record.getRemVars().begin(); it != record.getRemVars().end(); ++it) {
      remove(*it);
    }
  }
  const MList<GlobalVar>& modified = record.getModVars();
  if (!modified.empty()) {
    if (storage != nullptr) {
      for (MList<GlobalVar>::iterator it = modified.begin(); it != modified.end(); ++it) {
        GlobalVar copy(*it);
        if (stamp != 0) copy.setTime(time);
        copy.unlock();
        // keepTime is 1 so that the time on the copy, stamped or from the record, also reaches a
        // variable that already exists.
        put(copy, 1);
      }
    } else {
      // Built like a list's array, so that a record from a peer in any order still gives
      // a name-ordered set.
      MList<GlobalVar> copies;
      for (MList<GlobalVar>::iterator it = modified.begin(); it != modified.end(); ++it) {
        GlobalVar copy(*it);
        if (stamp != 0) copy.setTime(time);
        copy.unlock();
        copies.append(copy);
      }
      fromList(copies);
    }
  }
  // Runs after the record is applied, and undoes whatever this user still holds.
  rollback(record.getUser());
}

// A new variable shows only to the user holding it, and one marked deleted is hidden only from its
// holder; others still see it.
bool GlobalVarArray::isVisible(const GlobalVar& v, const MBasicString& user) {
  const bool held = v.getLocker() == user;
  if (!v.notNew() && !held) return false;
  return !(held && v.isDeleted());
}

GlobalVarArray* GlobalVarArray::removeNew() const {
  // Room for count entries is enough, since each variable is added at most once, and copying in
  // order keeps the view sorted.
  GlobalVarArray* view = MHeapNew<GlobalVarArray>(count);
  for (int i = 0; i < count; ++i) {
    if (storage[i].notNew()) view->storage[view->count++] = storage[i].committedState();
  }
  return view;
}

GlobalVarArray* GlobalVarArray::getUserView(const MBasicString& user) const {
  if (user.empty()) return removeNew();
  GlobalVarArray* view = MHeapNew<GlobalVarArray>(count);
  for (int i = 0; i < count; ++i) {
    const GlobalVar& v = storage[i];
    if (!isVisible(v, user)) continue;
    // Holders see their working value, everyone else the committed one.
    view->storage[view->count++] = v.getLocker() == user ? v : v.committedState();
  }
  return view;
}

// Collects the user's pending changes without altering the array: names for deletions, unlocked
// copies for the rest. The caller owns the record, which gets no entries for an empty user.
KovRepoCommitData* GlobalVarArray::getCommitData(const MBasicString& user) const {
  KovRepoCommitData* record = MHeapNew<KovRepoCommitData>(user);
  if (storage == nullptr || user.empty()) return record;
  try {
    for (int i = 0; i < count; ++i) {
      const GlobalVar& v = storage[i];
      if (v.getLocker() != user) continue;
      if (v.isDeleted()) {
        record->getRemVars().append(v.getName());
      } else {
        GlobalVar copy(v);
        copy.unlock();
        record->getModVars().append(copy);
      }
    }
  } catch (...) {
    delete record;
    throw;
  }
  return record;
}

// A null set gives an empty list, not null; the caller owns it.
MList<MBasicString>* GlobalVarArray::liveNames(const GlobalVarArray* set) {
  std::unique_ptr<MList<MBasicString>> names(MHeapNew<MList<MBasicString>>());
  for (int i = 0; set != nullptr && i < set->getCount(); ++i) {
    const GlobalVar* v = set->getNth(i);
    if (v != nullptr && !v->isDeleted()) names->append(v->getName());
  }
  return names.release();
}

void GlobalVarArray::liveValues(const GlobalVarArray* set, MMap<MBasicString, MBasicString>& into) {
  for (int i = 0; set != nullptr && i < set->getCount(); ++i) {
    const GlobalVar* v = set->getNth(i);
    if (v != nullptr && !v->isDeleted()) into.insert(v->getName(), v->getValue(), 1);
  }
}
