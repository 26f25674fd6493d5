/*
 * Keeps the part of a repository tree that a client has loaded, as records reachable both by id,
 * through a bucketed index, and by name, through the child lists that hang from the root. Adding
 * links a record into its parent's child list and into the index together, so the parent has to be
 * cached first; batches are sorted and retried to get there. Removing undoes both links, or leaves
 * an invalid record in the index that lookups by id hide. Methods that touch the shared tree take
 * the cache's Guard and call each other while holding it, so it must allow nested locking by one
 * thread. Merging, commit lists, renumbering and the checks for complete loading are all built on
 * these two structures.
 */
#include "repo/SparseNodeCache.h"

#include "KovUtil/MException.h"
#include "KovUtil/MHeap.h"
#include "repo/Data.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoData.h"
#include "repo/model/MRepoNodeImpl.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

KovRepoInteger* SparseNodeCache::zeroVal = nullptr;
MGlobalName* SparseNodeCache::emptyString = nullptr;
MBasicString SparseNodeCache::c_empty;

namespace {

// A batch of at least this many records takes the index's room for all at once; a
// smaller one grows the buckets it lands in as it goes.
const unsigned int kListingWorthReserving = 256;

// Matches the one class id exactly, which is what makes the cast to MRepoDir in isCached valid.
bool isDirectoryHandle(const Node* r) { return r->getClassId() == MRepoDir::classId(); }

MBasicString lockerText(const Node* r) { return r->getLocker(); }

// Removes exactly this record (not another with its id) from a child list.
void unlinkExact(Node* parent, Node* record) {
  // The position is counted along with the iterator because the list removes by index.
  if (parent == nullptr || parent->children == nullptr) return;
  unsigned int position = 0;
  for (MList<Node*>::iterator it = parent->children->begin(); it != parent->children->end(); ++it, ++position) {
    if (*it == record) {
      parent->children->remove(position);
      return;
    }
  }
}

std::vector<Node*> sortedParentsFirst(MList<Node*>& records) {
  std::vector<Node*> order;
  for (MList<Node*>::iterator it = records.begin(); it != records.end(); ++it) {
    if (*it != nullptr) order.push_back(*it);
  }
  // The sort takes inclusive bounds, hence the size less one, and an empty vector has no first
  // record to point at.
  if (!order.empty()) Sort::sort(order.data(), 0, static_cast<int>(order.size()) - 1, Sort::nodeIdComparator);
  return order;
}

}  // namespace

// ---- Sort -------------------------------------------------------------------------------

void Sort::sort(Node** records, int lo, int hi, int (*compare)(Node*, Node*)) {
  // A quicksort in place over the inclusive range lo to hi, with the middle record as pivot.
  // Records that compare equal may change places, so their earlier order is not kept.
  if (hi <= lo) return;
  Node* pivot = records[(lo + hi) / 2];
  int j = lo;
  int i = hi;
  // Both scans stop at records equal to the pivot. With ids 3, -1, -2 the pivot is -1: 3 and -1
  // are swapped, giving -1, 3, -2, and the scans cross. The right part, 3 and -2, is then sorted
  // by itself, which ends in -1, -2, 3.
  while (j <= i) {
    while (j < hi && compare(pivot, records[j]) > 0) ++j;
    while (i > lo && compare(pivot, records[i]) < 0) --i;
    if (j <= i) {
      Node* t = records[j];
      records[j] = records[i];
      records[i] = t;
      ++j;
      --i;
    }
  }
  // After the scans cross, a record left between i and j equals the pivot and is already in place,
  // so neither call includes it.
  if (j < hi) sort(records, j, hi, compare);
  if (lo < i) sort(records, lo, i, compare);
}

// Objects among themselves go by ascending id: any order would do for parents first, but
// an order it must be, or the sort's partitions degrade to one record per pass.
int Sort::nodeIdComparator(Node* a, Node* b) {
  // Ids of zero or below come before positive ones and run downwards, while positive ids run
  // upwards: 5, -3, 2, -1 becomes -1, -3, 2, 5. Taking the negative side downwards puts a
  // directory with a later, lower id after the earlier ones it may lie in.
  if (a->id == b->id) return 0;
  if (a->id > 0 && b->id > 0) return a->id < b->id ? -1 : 1;
  if (a->id > 0) return 1;
  if (b->id > 0) return -1;
  return a->id > b->id ? -1 : 1;
}

// ---- SparseNodeCache --------------------------------------------------------------------

void SparseNodeCache::InitializeStatics() {
  // The null checks keep objects made by an earlier call, but the id generator goes back to 0 on
  // each call.
  if (zeroVal == nullptr) zeroVal = MHeapNew<KovRepoInteger>(0);
  if (emptyString == nullptr) emptyString = MHeapNew<MGlobalName>();
  cacheIDGenerator = 0;
}

void SparseNodeCache::ReleaseStatics() {
  // The pointers are reset so that InitializeStatics can create the objects again after a release.
  delete zeroVal;
  zeroVal = nullptr;
  delete emptyString;
  emptyString = nullptr;
}

// ---- IdIndex ----------------------------------------------------------------------------

size_t SparseNodeCache::IdIndex::find(const std::vector<Entry>& bucket, int id) {
  // Searches from the back, so the entries added last are found first. The decrement sits in the
  // test because an unsigned index can't go below zero.
  for (size_t i = bucket.size(); i-- > 0;) {
    if (bucket[i].id == id) return i;
  }
  return kAbsent;
}

Node* SparseNodeCache::IdIndex::get(int id) const {
  const std::vector<Entry>& bucket = buckets[bucketOf(id)];
  const size_t at = find(bucket, id);
  return at != kAbsent ? bucket[at].record : nullptr;
}

void SparseNodeCache::IdIndex::putAbsent(int id, Node* record) {
  // The id must not be in the index yet. A second entry would hide the first from find, and remove
  // would then take out only the later one.
  try {
    buckets[bucketOf(id)].push_back(Entry{id, record});
  } catch (const std::bad_alloc&) {
    MThrowOutOfMemory();
  }
}

// Replaces the record of a mapped id without destroying the earlier one; whoever calls this has to
// deal with that record.
void SparseNodeCache::IdIndex::put(int id, Node* record) {
  std::vector<Entry>& bucket = buckets[bucketOf(id)];
  const size_t at = find(bucket, id);
  if (at != kAbsent) {
    bucket[at].record = record;
  } else {
    putAbsent(id, record);
  }
}

void SparseNodeCache::IdIndex::remove(int id) {
  std::vector<Entry>& bucket = buckets[bucketOf(id)];
  const size_t at = find(bucket, id);
  if (at != kAbsent) bucket.erase(bucket.begin() + static_cast<std::ptrdiff_t>(at));
}

void SparseNodeCache::IdIndex::reserve(size_t more) {
  // Ids spread evenly over the buckets (a listing's are mostly consecutive): a little
  // over the even share each, and at least twice what a full bucket holds, so that
  // listing after listing grows each bucket as its own adds would.
  const size_t share = more / kBuckets + 2;
  try {
    for (std::vector<Entry>& bucket : buckets) {
      const size_t want = bucket.size() + share;
      // A bucket with room for 8 that holds 7 and expects 3 more wants 10, and gets 16 because
      // doubling is larger.
      if (bucket.capacity() < want) bucket.reserve(std::max(want, 2 * bucket.capacity()));
    }
  } catch (const std::bad_alloc&) {
    MThrowOutOfMemory();
  }
}

void SparseNodeCache::IdIndex::clear() {
  // Swapping with an empty vector gives the memory back, which clearing the vector need not do.
  // The records are not destroyed here.
  for (std::vector<Entry>& bucket : buckets) std::vector<Entry>().swap(bucket);
}

// ---- SparseNodeCache --------------------------------------------------------------------

SparseNodeCache::SparseNodeCache() : resync(1) {}

SparseNodeCache::~SparseNodeCache() { clear(); }

// Asking for a resync empties the cache at once, so every record pointer taken from it before
// becomes invalid. A zero flag only lowers the mark.
void SparseNodeCache::setNeedsResync(unsigned char flag) {
  Guard hold(*this);
  if (flag != 0) clear();
  resync = flag;
}

// Only marks and deletes. The callers see to the index and the parent's child list, since a
// pointer left in either would dangle.
void SparseNodeCache::destroyRecord(Node* record) {
  record->inCache = 0;
  record->setValid(0);
  delete record;
}

void SparseNodeCache::clear() {
  Guard hold(*this);
  try {
    // Each bucket out of the index before its records are destroyed, in the index's
    // order, without a list of them all that could fail to be made.
    idMap.destroyAll([this](Node* record) { destroyRecord(record); });
    // The root stays alive when the cache is emptied, so its child list must drop the pointers to
    // the records just destroyed.
    if (top != nullptr && top->children != nullptr) top->children->clear();
  } catch (...) {
    // Emptying must not fail its caller, which is often a destructor.
  }
}

// Hides records that remove kept in the index but marked invalid. Code that must see those too,
// such as add, asks idMap directly.
Node* SparseNodeCache::get(int id) const {
  Guard hold(*this);
  Node* found = idMap.get(id);
  return found != nullptr && found->isValid() ? found : nullptr;
}

Node* SparseNodeCache::get(int id, unsigned char skipDeleted) const {
  // Id 0 is the root, which this lookup does not hand out; parentOf is the way to reach it by id.
  if (id == 0) return nullptr;
  Guard hold(*this);
  Node* record = get(id);
  return record != nullptr && skipDeleted != 0 && record->deleted != 0 ? nullptr : record;
}

// Gives null when the parent is not cached or is invalid, but still returns one that is marked
// deleted, so a deleted directory's children can be linked and unlinked.
Node* SparseNodeCache::parentOf(int parentId) const { return parentId == 0 ? top : get(parentId); }

Node* SparseNodeCache::childNamed(Node* parent, const char* component, bool allowDeleted) {
  if (parent == nullptr || !isDirectoryHandle(parent) || parent->children == nullptr) return nullptr;
  for (MList<Node*>::iterator it = parent->children->begin(); it != parent->children->end(); ++it) {
    Node* child = *it;
    // With allowDeleted the first match in list order wins, even if it is deleted and a live child
    // of the same name follows.
    if (std::strcmp(child->getNodeNameStr(), component) == 0 && (allowDeleted || child->deleted == 0)) return child;
  }
  return nullptr;
}

// Follows the name from the root as far as cached children allow and returns the last record
// reached. For /a/b/c with only /a/b cached, it returns b with matched at 2. Callers compare
// matched with the depth to tell a full match from a partial one. The caller must hold the Guard.
Node* SparseNodeCache::walk(const MGlobalName& name, bool allowDeleted, int& matched) const {
  Node* current = top;
  matched = 0;
  for (int k = 0; k < name.depth(); ++k) {
    Node* next = childNamed(current, name.nameAt(k).c_str(), allowDeleted);
    if (next == nullptr) break;
    current = next;
    matched = k + 1;
  }
  return current;
}

// A name without components gives null here, whereas getClosest answers it with the root.
Node* SparseNodeCache::get(const MGlobalName& name, unsigned char skipDeleted) const {
  if (name.depth() <= 0) return nullptr;
  Guard hold(*this);
  int matched = 0;
  Node* reached = walk(name, skipDeleted == 0, matched);
  return matched == name.depth() ? reached : nullptr;
}

Node* SparseNodeCache::getClosest(const MGlobalName& name) const {
  Guard hold(*this);
  if (top == nullptr || name.depth() <= 0) return top;
  int matched = 0;
  return walk(name, false, matched);
}

// Lists the path prefixes that are not cached, outermost first and including the name itself: for
// /a/b/c with only /a cached, these are /a/b and /a/b/c. The caller owns both the list and the
// names in it.
MList<MGlobalName*>* SparseNodeCache::findMissingParents(const MGlobalName& name) {
  std::unique_ptr<MList<MGlobalName*>> list(MHeapNew<MList<MGlobalName*>>());
  // Deletes the names if something throws before the list is complete. It is declared after the
  // smart pointer, so it runs first, while the list still exists.
  struct Names {
    MList<MGlobalName*>* list;
    ~Names() {
      if (list == nullptr) return;
      for (MList<MGlobalName*>::iterator it = list->begin(); it != list->end(); ++it) delete *it;
    }
  } owned{list.get()};
  if (name.depth() <= 0) {
    list->append(MHeapNew<MGlobalName>(name));
  } else {
    Guard hold(*this);
    int matched = 0;
    // Deleted records are not followed, so a deleted directory and everything below it count as
    // missing.
    if (top != nullptr) walk(name, false, matched);
    MBasicString prefix;
    for (int k = 0; k < name.depth(); ++k) {
      prefix += "/";
      prefix += name.nameAt(k);
      if (k >= matched) list->append(MHeapNew<MGlobalName>(MBasicString(), prefix));
    }
  }
  owned.list = nullptr;
  return list.release();
}

void SparseNodeCache::add(Node* record) {
  if (record == nullptr) return;
  Guard hold(*this);
  Node* parent = parentOf(record->parentId);
  if (parent == nullptr) return;
  // The index is asked directly so that an invalid record still mapped to this id is found and
  // replaced instead of getting a second entry.
  addUnder(parent, record, idMap.get(record->id));
}

// Links records whose ids are not validly cached yet. Those whose id already has a valid record go
// to held, neither linked nor destroyed, for the caller to handle. A record whose parent is not
// cached is passed over and goes into neither.
void SparseNodeCache::addNew(MList<Node*>& records, MList<Node*>& held) {
  Guard hold(*this);
  // Records mostly share their parent: it is looked up again only when the parent id
  // changes (no record of the batch replaces it but one that is its own parent).
  int parentId = 0;
  Node* parent = nullptr;
  bool parentKnown = false;
  unsigned int left = records.size();
  // A directory's listing, as good as always: the index takes room for it at once.
  if (left >= kListingWorthReserving) idMap.reserve(left);
  // The countdown is in the loop header so that skipped records lower it too; it is an upper bound
  // on what is still to come.
  for (MList<Node*>::iterator it = records.begin(); it != records.end(); ++it, --left) {
    Node* record = *it;
    if (record == nullptr) continue;
    Node* existing = idMap.get(record->id);
    if (existing != nullptr && existing->isValid()) {
      held.append(record);
      continue;
    }
    if (!parentKnown || record->parentId != parentId) {
      parentId = record->parentId;
      parent = parentOf(parentId);
      // The first parent's child list (a directory's listing, as good as always) gets
      // room for the records left at once; later parents grow theirs as they go.
      if (!parentKnown && parent != nullptr) parent->getChildren()->reserve(parent->getChildren()->size() + left);
      parentKnown = true;
    }
    if (parent == nullptr) continue;
    addUnder(parent, record, existing);
  }
}

// Links the record under its parent and in the index. The argument existing must be what the index
// holds for this id right now: null for a new id, the record itself when it is being linked again,
// or another record that it replaces. The caller must hold the Guard.
void SparseNodeCache::addUnder(Node* parent, Node* record, Node* existing) {
  // Only a record of a mapped id can be on a child list (renumbering takes ids out of the
  // map only between its own two steps): a new one is appended without the search for an
  // earlier entry, which would make filling a large directory quadratic.
  if (existing != nullptr) parent->removeChild(record);
  parent->addChild(record);
  if (existing == nullptr) {
    // Known absent: linked where put would link it, without its look through the chain.
    idMap.putAbsent(record->id, record);
  } else if (existing != record) {
    Node* old = existing;
    // The old record may sit under another parent than the new one, so its own parent id is used.
    // The new record is already linked and has the same id, which is why the exact record must be
    // removed.
    unlinkExact(parentOf(old->parentId), old);
    idMap.remove(record->id);
    // Destroyed only after both links to it are gone.
    destroyRecord(old);
    idMap.putAbsent(record->id, record);
  }
  record->inCache = 1;
}

void SparseNodeCache::add(MList<Node*>& records) {
  Guard hold(*this);
  std::vector<Node*> order = sortedParentsFirst(records);
  // A directory given a new parent may be older than that parent, so the id order is not
  // always parents first: records whose parent came later in the list are tried again.
  while (!order.empty()) {
    std::vector<Node*> waiting;
    for (Node* record : order) {
      add(record);
      // A record that add could not link for lack of a parent still has inCache at 0. If A lies in
      // B but sorts before it, the first pass links B and the second links A.
      if (record->inCache == 0) waiting.push_back(record);
    }
    // A pass that links nothing ends the loop, as another would do no better. The records still
    // waiting have no cached parent and stay unlinked.
    if (waiting.size() == order.size()) break;
    order.swap(waiting);
  }
}

// With keep set, the record leaves its parent's child list and turns invalid but stays allocated
// and in the index. Without it, the record is taken out of both and destroyed, so the caller's
// pointer is dead afterwards.
void SparseNodeCache::remove(Node* record, unsigned char keep) {
  if (record == nullptr) return;
  Guard hold(*this);
  if (keep == 0) {
    // The entry is removed only if it maps to this very record, so another record that has taken
    // over the id keeps its place.
    if (idMap.get(record->id) == record) idMap.remove(record->id);
    record->inCache = 0;
  }
  Node* parent = parentOf(record->parentId);
  if (parent != nullptr) parent->removeChild(record);
  if (keep != 0) {
    record->setValid(0);
  } else {
    destroyRecord(record);
  }
}

void SparseNodeCache::remove(int id, unsigned char keep) {
  Guard hold(*this);
  // An id that is not cached, or whose record is already invalid, gives null, and the call does
  // nothing.
  remove(get(id), keep);
}

// First step of renumbering: the old id leaves the index while the record stays on its child list.
// After the record has its new id, attachId maps it again; in between, lookups by id don't find
// it.
void SparseNodeCache::detachId(int id) {
  Guard hold(*this);
  idMap.remove(id);
}

void SparseNodeCache::attachId(Node* record) {
  if (record == nullptr) return;
  Guard hold(*this);
  idMap.put(record->id, record);
  record->inCache = 1;
}

void SparseNodeCache::removeNewLocked(const MBasicString& user) {
  Guard hold(*this);
  // Records are collected first because removing them changes the very buckets that forEach is
  // going through.
  MList<Node*> chosen;
  idMap.forEach([&](Node* r) {
    if (r->isValid() && r->lastModified == 0 && lockerText(r) == user) chosen.append(r);
  });
  std::vector<Node*> order = sortedParentsFirst(chosen);
  // Goes backwards through the parents-first order, so that children are destroyed while their
  // parent's record still exists to be unlinked from.
  for (size_t i = order.size(); i-- > 0;) remove(order[i], 0);
}

// Brings records from outside into the cache. One whose id is validly cached is copied into the
// existing record, so pointers to that record stay good and the incoming one is not linked; the
// others are linked themselves, all together at the end.
void SparseNodeCache::mergeAndCommit(MList<Node*>& records, unsigned char flag, MBasicString& committer,
                                     long commitTime, unsigned char dropData) {
  if (records.empty()) return;
  Guard hold(*this);
  MList<Node*> fresh;
  std::vector<Node*> aside;
  for (MList<Node*>::iterator it = records.begin(); it != records.end(); ++it) {
    Node* incoming = *it;
    if (incoming == nullptr) continue;
    Node* target = get(incoming->id, 0);
    if (target != nullptr) {
      // Remembered before set, since set can change the parent id and the old parent's child list
      // must still be found.
      const int oldParent = target->parentId;
      target->set(incoming, flag, dropData);
      if (target->parentId != oldParent) {
        Node* from = parentOf(oldParent);
        if (from != nullptr) from->removeChild(target);
        Node* to = parentOf(target->parentId);
        if (to != nullptr) {
          to->addChild(target);
        } else {
          // The new parent may itself be new in this batch and not linked yet, so the moved record
          // waits until the fresh ones are in.
          aside.push_back(target);
        }
      }
      if (dropData != 0) target->deleted = 0;
    } else {
      target = incoming;
      fresh.append(incoming);
    }
    // Records locked by the committer are unlocked and stamped with the commit time, after which
    // getCommitData no longer lists them as that user's additions or changes. An empty committer
    // merges without this step.
    if (!committer.empty() && lockerText(target) == committer) {
      delete target->locker;
      target->locker = nullptr;
      target->lastModified = static_cast<int>(commitTime);
    }
  }
  add(fresh);
  // Must follow the adding of fresh records, which may have brought the missing parents.
  for (Node* moved : aside) {
    Node* to = parentOf(moved->parentId);
    if (to != nullptr) to->addChild(moved);
  }
}

KovRepoCommitData* SparseNodeCache::getCommitData(const MBasicString& user) const {
  Guard hold(*this);
  KovRepoCommitData* record =
      globalVars != nullptr ? globalVars->getCommitData(user) : MHeapNew<KovRepoCommitData>(user);
  try {
    // Two passes over the index, directories first and the rest second, so each list names
    // directories ahead of the objects that may lie in them.
    for (int pass = 0; pass < 2; ++pass) {
      idMap.forEach([&](Node* r) {
        const bool directory = isDirectoryHandle(r);
        if (!r->isValid() || directory != (pass == 0)) return;
        // Deleted records are listed by id, whoever holds their lock. The others must be locked by
        // the user and count as added while lastModified is 0, as modified otherwise.
        if (r->deleted != 0) {
          record->getDeleted().append(r->id);
          return;
        }
        const bool mine = directory ? lockerText(r) == user : r->locker != nullptr && *r->locker == user;
        if (!mine) return;
        if (r->lastModified == 0) {
          record->getAdded().append(r);
        } else {
          record->getModified().append(r);
        }
      });
    }
  } catch (...) {
    delete record;
    throw;
  }
  return record;
}

void SparseNodeCache::clearMarks() {
  Guard hold(*this);
  startWalk();
}

// With no extra demands, it is enough that each record is the very one the cache holds under its
// id. Otherwise each is checked in depth, and asking for references implies asking for data,
// because the references are in it.
bool SparseNodeCache::isCached(MList<Node*>& records, unsigned char withChildren, unsigned char withRefs,
                               unsigned char withData) {
  Guard hold(*this);
  if (withRefs != 0) withData = 1;
  if (withChildren == 0 && withRefs == 0 && withData == 0) {
    for (MList<Node*>::iterator it = records.begin(); it != records.end(); ++it) {
      if (*it != nullptr && get((*it)->id) != *it) return false;
    }
    return true;
  }
  // One walk covers the whole list, so parts shared by several records are checked once.
  startWalk();
  for (MList<Node*>::iterator it = records.begin(); it != records.end(); ++it) {
    if (!isCached(*it, withChildren, withRefs, withData)) return false;
  }
  return true;
}

bool SparseNodeCache::isCached(Node* record, unsigned char withChildren, unsigned char withRefs,
                               unsigned char withData) {
  if (record == nullptr) return false;
  Guard hold(*this);
  // A record already visited counts as cached. That ends cycles of references, and it is sound
  // because the first failure ends the whole check. Marks from an earlier walk would give false
  // answers, so a new walk must be started first.
  if (isVisited(record)) return true;
  setVisited(record);
  const bool directory = isDirectoryHandle(record);
  if (!directory && withData != 0 && record->data == nullptr) return false;
  if (!directory && withRefs != 0 && !isCached(record->data, withData)) return false;
  if (directory && withChildren != 0) {
    // An incomplete directory fails even if all the children it does list are cached.
    if (!static_cast<MRepoDir*>(record)->getComplete()) return false;
    if (record->children != nullptr) {
      for (MList<Node*>::iterator it = record->children->begin(); it != record->children->end(); ++it) {
        if (!isCached(*it, withChildren, withRefs, withData)) return false;
      }
    }
  }
  return true;
}

bool SparseNodeCache::isCached(const Data* data, unsigned char withData) {
  if (data == nullptr) return false;
  Guard hold(*this);
  for (int i = data->getNumValues() - 1; i >= 0; --i) {
    const KovRepoData* value = data->getNthValue(i)->getData();
    if (const KovRepoInteger* ref = KovRepoInteger::downCast(value)) {
      Node* target = get(ref->getAsInt());
      // A reference to a record that is not cached is passed over, not counted as a failure.
      // Cached targets are checked for their data and references but not for children.
      if (target != nullptr && !isCached(target, 0, 1, withData)) return false;
    } else if (const Data* nested = Data::downCast(value)) {
      if (!isCached(nested, withData)) return false;
    }
  }
  return true;
}

void SparseNodeCache::formPath(const Node& record, KovRepoString*& elements, int& count) const {
  Guard hold(*this);
  // The root has no path elements. For others the climb goes through parents marked deleted as
  // well, so a deleted record still gets its path, and it ends at parent id 0, for which get
  // returns null.
  if (record.id == 0) {
    elements = nullptr;
    count = 0;
    return;
  }
  elements = collectPath(record, count, [this](int parentId) -> const Node* { return get(parentId, 0); });
}

MList<MBasicString> SparseNodeCache::formPath(const Node& record) const {
  KovRepoString* elements = nullptr;
  int count = 0;
  formPath(record, elements, count);
  return textsOfPath(elements, count);
}

MBasicString SparseNodeCache::formPathString(const Node& record) const {
  Guard hold(*this);
  return pathString(record, [this](int parentId) -> const Node* { return get(parentId, 0); });
}

MGlobalName SparseNodeCache::idToGlobalName(const MBasicString& instance, const Node* record) {
  // A null record stands for the root here.
  if (record == nullptr) return MGlobalName(instance, MBasicString("/"));
  KovRepoString* elements = nullptr;
  int count = 0;
  formPath(*record, elements, count);
  return nameOfPath(instance, elements, count);
}

MList<KovRepoNode*>* SparseNodeCache::getReferencingNodes(int id) const {
  Guard hold(*this);
  MList<KovRepoNode*>* list = MHeapNew<MList<KovRepoNode*>>();
  try {
    idMap.forEach([&](Node* r) {
      if (r->isValid() && r->getClassId() == MRepoObj::classId() && r->data != nullptr && r->data->hasReference(id)) {
        list->append(MRepoNodeImpl::publicOf(r));
      }
    });
  } catch (...) {
    delete list;
    throw;
  }
  return list;
}

// Follows one renumbering through the cache: children get the new parent id and object data the
// new reference. The index entry of the renumbered record itself is left to detachId and attachId.
void SparseNodeCache::updateReferencingNodes(int oldId, int newId) {
  Guard hold(*this);
  idMap.forEach([&](Node* r) {
    if (!r->isValid()) return;
    if (r->parentId == oldId) r->parentId = newId;
    if (!r->isDirectory() && r->data != nullptr) r->data->updateReference(oldId, newId);
  });
}

// Replaces many ids in one pass over the index instead of one pass for each. Unlike the single
// form, it leaves parent ids alone.
void SparseNodeCache::updateReferencingNodes(MMap<int, int>& newIds) {
  Guard hold(*this);
  if (newIds.size() == 0) return;
  idMap.forEach([&](Node* r) {
    if (r->isValid() && r->getClassId() == MRepoObj::classId() && r->data != nullptr) r->data->updateReference(newIds);
  });
}

void SparseNodeCache::flushUnlockedData() {
  Guard hold(*this);
  try {
    idMap.forEach([&](Node* r) {
      // Data of a record locked by anyone is kept, since it may hold changes not yet committed.
      // For the rest the pointer is set to null, which isCached then reports as data not loaded.
      if (r->isValid() && (r->locker == nullptr || r->locker->empty())) {
        delete r->data;
        r->data = nullptr;
      }
    });
  } catch (...) {
    // Dropping data is an economy; a failure leaves the data where it was.
  }
}
