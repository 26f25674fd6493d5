// The complete cache's pending changes: locks, change collection, commit records, and
// the walks over directories and the references inside object data.
#include "KovUtil/MHeap.h"
#include "repo/Data.h"
#include "repo/KovRepoCommitData.h"
#include "repo/KovRepoData.h"
#include "repo/KovRepoNode.h"
#include "repo/MRepoNodeCache.h"
#include "repo/RepoException.h"

#include <iostream>
#include <memory>
#include <vector>

namespace {

// A null pointer and an empty name both count as unlocked, so a record whose locker points to an
// empty string can still be taken by any user.
bool hasLocker(const Node* r) { return r->locker != nullptr && !r->locker->empty(); }

}  // namespace

// Taking a lock twice under the same name passes. An empty user passes only on an unlocked record,
// because a held name always differs from the empty one.
void MRepoNodeCache::checkOkToLock(Node* record, const MBasicString& user) {
  if (record == nullptr || record->id == 0) throw NotAllowedException("Can not lock the root");
  if (hasLocker(record) && *record->locker != user) {
    throw NodeLockedException(*record->locker, idToGlobalName(MBasicString(), record));
  }
}

void MRepoNodeCache::lockOne(Node* record, unsigned char check, const MBasicString& user, MList<Node*>* newlyLocked,
                             unsigned char includeDirs) {
  // The check comes before the directory test, so a directory held by somebody else still throws
  // even when directories are not to be locked. With check 0 the caller must have done the
  // checking, and an empty user then changes nothing.
  if (check != 0) checkOkToLock(record, user);
  if (includeDirs == 0 && record->isDirectory()) return;
  if (user.empty()) {
    // Only this user's own (empty) lock can be given up: checkOkToLock refused any
    // other holder.
    if (check != 0) {
      delete record->locker;
      record->locker = nullptr;
    }
    return;
  }
  // Has to be read before the name is written, since afterwards the record always looks held. Only
  // records that go from free to held reach newlyLocked; locking one's own record again does not
  // list it.
  const bool wasFree = !hasLocker(record);
  if (record->locker == nullptr) {
    record->locker = MHeapNew<MBasicString>(user);
  } else {
    *record->locker = user;
  }
  if (wasFree && newlyLocked != nullptr) newlyLocked->append(record);
}

MList<Node*>* MRepoNodeCache::lockNode(int id, unsigned char withChildren, const MBasicString& user) {
  return lockNode(id, nullptr, withChildren, user, 0);
}

// Returns a new list that the caller owns, holding the record and, with children, all that was
// walked below it. A directory is listed even when includeDirs is 0 and it was not locked.
MList<Node*>* MRepoNodeCache::lockNode(int id, MList<Node*>* newlyLocked, unsigned char withChildren,
                                       const MBasicString& user, unsigned char includeDirs) {
  Node* record = get(id, 1);
  if (record == nullptr) throw NodeNotFoundException(MGlobalName(MBasicString()));
  if (withChildren != 0) return collectNodeAndChildren(record, 1, user, newlyLocked, includeDirs);
  checkOkToLock(record, user);
  // The checks and the directory test are already done here, so lockOne is told to skip both:
  // check 0, includeDirs 1.
  if (!hasLocker(record) && (includeDirs != 0 || !record->isDirectory())) lockOne(record, 0, user, newlyLocked, 1);
  std::unique_ptr<MList<Node*>> result(MHeapNew<MList<Node*>>());
  result->append(record);
  return result.release();
}

// Locks are taken while walking. If a later record throws, the ones before it stay locked, and
// newlyLocked, when given, tells the caller which those were.
MList<Node*>* MRepoNodeCache::collectNodeAndChildren(Node* record, unsigned char check, const MBasicString& user,
                                                     MList<Node*>* newlyLocked, unsigned char includeDirs) {
  lockOne(record, check, user, newlyLocked, includeDirs);
  std::unique_ptr<MList<Node*>> result(MHeapNew<MList<Node*>>());
  result->append(record);
  if (record->isDirectory()) collectChildren(*result, record->id, check, user, newlyLocked, includeDirs);
  return result.release();
}

void MRepoNodeCache::collectChildren(MList<Node*>& out, int parentId, unsigned char check, const MBasicString& user,
                                     MList<Node*>* newlyLocked, unsigned char includeDirs) {
  // This reference stays in use across the recursive calls below, so childrenOf must leave earlier
  // vectors in place when asked for another parent.
  const std::vector<Node*>& under = childrenOf(parentId);
  for (auto it = under.rbegin(); it != under.rend(); ++it) {
    Node* r = *it;
    // A record that is its own parent would otherwise make the recursion endless.
    if (r->parentId != parentId || r->id == parentId) continue;
    lockOne(r, check, user, newlyLocked, includeDirs);
    out.append(r);
    if (r->isDirectory()) collectChildren(out, r->id, check, user, newlyLocked, includeDirs);
  }
}

// The shared scan behind the collect methods, running from the last record to the first. With
// nullIfEmpty the caller gets null instead of an empty list, so it must test the pointer.
template <class Wanted>
MList<Node*>* MRepoNodeCache::collect(Wanted wanted, const MBasicString& user, bool nullIfEmpty) {
  std::unique_ptr<MList<Node*>> result(MHeapNew<MList<Node*>>());
  for (int i = count - 1; i >= 0; --i) {
    // The records lie apart from each other and from the array: the one a few steps on
    // is asked for while this one is looked at.
    if (i >= kAheadOfTests) __builtin_prefetch(&nodes[i - kAheadOfTests]->locker);
    if (wanted(nodes[i], user)) result->append(nodes[i]);
  }
  if (nullIfEmpty && result->empty()) return nullptr;
  return result.release();
}

// A record counts as new while lastModified is 0. Locks play no part, which is why the user passed
// on is just an empty string.
MList<Node*>* MRepoNodeCache::collectNew() {
  return collect([](const Node* r, const MBasicString&) { return r->lastModified == 0 && r->deleted == 0 && r->id != 0; },
                 MBasicString(), true);
}

MList<Node*>* MRepoNodeCache::collectModified(const MBasicString& user) {
  return collect(
      [](const Node* r, const MBasicString& u) { return lockedBy(r, u) && r->lastModified != 0 && r->deleted == 0; },
      user, true);
}

// Gives an empty list rather than null when nothing is locked, and includes deleted records,
// unlike collectModified.
MList<Node*>* MRepoNodeCache::getChangedNodes(const MBasicString& user) {
  return collect([](const Node* r, const MBasicString& u) { return lockedBy(r, u); }, user, false);
}

MList<Node*>* MRepoNodeCache::getAndUnlockChangedNodes(const MBasicString& user) {
  // The list must be complete before any locker is cleared, because the lock is the very thing
  // that selects the records.
  MList<Node*>* changed = getChangedNodes(user);
  for (MList<Node*>::iterator it = changed->begin(); it != changed->end(); ++it) {
    delete (*it)->locker;
    (*it)->locker = nullptr;
  }
  return changed;
}

MList<Node*>* MRepoNodeCache::collectImmediateChildren(int dirId, unsigned char committedOnly) {
  std::unique_ptr<MList<Node*>> result(MHeapNew<MList<Node*>>());
  for (Node* r : childrenOf(dirId)) {
    if (r->parentId != dirId || r->id == dirId) continue;
    if (committedOnly != 0 && r->lastModified <= 0) continue;
    result->append(r);
  }
  return result.release();
}

KovRepoCommitData* MRepoNodeCache::getCommitData(const MBasicString& user) {
  KovRepoCommitData* fromVars = nullptr;
  {
    Guard hold(*this);
    // The guard covers only this lookup. What comes back is owned here from then on and handed to
    // the caller at the end.
    if (globalVars != nullptr) fromVars = globalVars->getCommitData(user);
  }
  std::unique_ptr<KovRepoCommitData> record(fromVars != nullptr ? fromVars : MHeapNew<KovRepoCommitData>(user));
  // Directories in the order a local instance hands out their ids (-1, -2, ...), then
  // the objects by ascending id.
  auto visit = [&](Node* r) {
    if (r->id == 0) return;
    // Deletion is tested before the lock, so a deleted record is noted by id whoever holds it, and
    // is not also entered as added or modified.
    if (r->deleted != 0) {
      record->getDeleted().append(r->id);
    } else if (lockedBy(r, user)) {
      if (r->lastModified == 0) {
        record->getAdded().append(r);
      } else {
        record->getModified().append(r);
      }
    }
  };
  // With ids -2, -1, 0, 5, 9 and zeroIndex 2, this loop visits -1 then -2; the next one passes
  // over 0 and visits 5 then 9.
  for (int i = zeroIndex - 1; i >= 0; --i) visit(nodes[i]);
  for (int i = zeroIndex; i < count; ++i) visit(nodes[i]);
  return record.release();
}

void MRepoNodeCache::removeNewLocked(const MBasicString& user) {
  // Positions are gathered first and removed in one call, so the array stays as it is while the
  // loop indexes it.
  std::vector<int> positions;
  for (int i = count - 1; i >= 0; --i) {
    const Node* r = nodes[i];
    if (r->id != 0 && r->lastModified == 0 && lockedBy(r, user)) positions.push_back(i);
  }
  removePositions(positions);
}

void MRepoNodeCache::removeNewLockedAmong(const MBasicString& user, const std::vector<int>& ids) {
  // indexOf yields a single position, so with duplicate ids a second record of the same id would
  // be missed; the full scan finds them all.
  if (user.empty() || duplicateIds) {
    removeNewLocked(user);
    return;
  }
  std::vector<int> positions;
  for (int id : ids) {
    if (id == 0) continue;
    const int at = indexOf(id);
    if (at < 0) continue;
    const Node* r = nodes[at];
    if (r->lastModified == 0 && lockedBy(r, user)) positions.push_back(at);
  }
  // Here the positions follow the order of ids, repeats included, not the descending order of
  // removeNewLocked, so removePositions gets no order to rely on.
  removePositions(positions);
}

void MRepoNodeCache::listChanges(const MBasicString& user, unsigned char verbose) {
  for (int i = 0; i < count; ++i) {
    if (lockedBy(nodes[i], user)) std::cout << nodeToString(nodes[i], verbose).c_str() << std::endl;
  }
}

// Called once by the outermost method of a walk. The recursive helpers must not call it, or they
// would forget which records were already taken and could circle forever.
void MRepoNodeCache::clearMarks() { startWalk(); }

// A null directory stands for the root. The directory itself is not appended, only what lies below
// it.
void MRepoNodeCache::fillRefNodeVector(MList<Node*>& out, Node* directory, unsigned char recursive,
                                       unsigned char followRefs) {
  const int parentId = directory != nullptr ? directory->id : 0;
  const std::vector<Node*>& under = childrenOf(parentId);
  for (auto it = under.rbegin(); it != under.rend(); ++it) {
    Node* r = *it;
    if (isVisited(r) || r->deleted != 0 || r->parentId != parentId) continue;
    // Marked before going deeper, so that references leading back here end the walk. The root is
    // marked too but kept out of the list.
    setVisited(r);
    if (r->id != 0) out.append(r);
    if (recursive != 0 && r->isDirectory()) fillRefNodeVector(out, r, recursive, followRefs);
    if (followRefs != 0 && !r->isDirectory()) fillRefNodeVector(out, r->data, recursive, followRefs, 0);
  }
}

// Every integer in the data is tried as a node id, and those that find no live record are skipped.
// firstLevel allows one extra step without followRefs: if object A refers to object 7 and 7 to
// object 9, starting at A with firstLevel 1 appends 7, then 9, and does not read the data of 9.
void MRepoNodeCache::fillRefNodeVector(MList<Node*>& out, const Data* data, unsigned char recursive,
                                       unsigned char followRefs, unsigned char firstLevel) {
  if (data == nullptr || data->isEmpty()) return;
  for (int i = data->getNumValues() - 1; i >= 0; --i) {
    const KovRepoData* value = data->getNthValue(i)->getData();
    if (const KovRepoInteger* ref = KovRepoInteger::downCast(value)) {
      Node* r = get(ref->getAsInt(), 1);
      if (r == nullptr || isVisited(r) || r->deleted != 0) continue;
      out.append(r);
      setVisited(r);
      if (recursive != 0 && r->isDirectory()) fillRefNodeVector(out, r, recursive, followRefs);
      if ((followRefs != 0 || firstLevel != 0) && !r->isDirectory()) {
        fillRefNodeVector(out, r->data, recursive, followRefs, 0);
      }
    } else if (const Data* nested = Data::downCast(value)) {
      // Nested data still belongs to the same object, so firstLevel is passed on unchanged.
      fillRefNodeVector(out, nested, recursive, followRefs, firstLevel);
    }
  }
}

// The starting records are neither marked nor appended, so one of them appears in the list only if
// another record leads to it.
void MRepoNodeCache::fillRefNodeVector(MList<Node*>& out, MList<Node*>& records, unsigned char recursive,
                                       unsigned char followRefs) {
  clearMarks();
  for (MList<Node*>::iterator it = records.begin(); it != records.end(); ++it) {
    Node* r = *it;
    if (r == nullptr || isVisited(r) || r->deleted != 0) continue;
    if (r->isDirectory()) {
      fillRefNodeVector(out, r, recursive, followRefs);
    } else {
      fillRefNodeVector(out, r->data, recursive, followRefs, 1);
    }
  }
}

KovRepoNodeIter* MRepoNodeCache::getChildNodes(Node* directory, unsigned char recursive) {
  clearMarks();
  std::unique_ptr<MList<Node*>> children(MHeapNew<MList<Node*>>());
  if (directory != nullptr && directory->isDirectory()) fillRefNodeVector(*children, directory, recursive, 0);
  // The list stays guarded until the iterator exists, so a throwing constructor does not leak it;
  // after that it is left to the iterator.
  KovRepoNodeIter* iter = MHeapNew<KovRepoNodeIter>(children.get());
  children.release();
  return iter;
}

bool MRepoNodeCache::isCached(MList<Node*>& records, unsigned char children, unsigned char refs, unsigned char data) {
  clearMarks();
  // References can only be followed through an object's data, so asking for refs also asks for
  // data.
  const unsigned char dataAsked = refs != 0 || data != 0 ? 1 : 0;
  for (MList<Node*>::iterator it = records.begin(); it != records.end(); ++it) {
    if (!isCached(*it, children, refs, dataAsked)) return false;
  }
  return true;
}

bool MRepoNodeCache::isCached(Node* record, unsigned char children, unsigned char refs, unsigned char data) {
  if (record == nullptr) return false;
  // A mark only says the record was already reached, which ends cycles. A failure needs no
  // remembering, since a false result stops the whole walk at once.
  if (isVisited(record)) return true;
  setVisited(record);
  if (!record->isDirectory()) {
    if (data != 0 && record->data == nullptr) return false;
    if (refs != 0 && !isCached(record->data, data)) return false;
    return true;
  }
  if (children == 0) return true;
  for (Node* r : childrenOf(record->id)) {
    if (r->parentId == record->id && r->id != record->id && !isCached(r, children, refs, data)) return false;
  }
  return true;
}

bool MRepoNodeCache::isCached(const Data* data, unsigned char dataAsked) {
  if (data == nullptr) return false;
  for (int i = data->getNumValues() - 1; i >= 0; --i) {
    const KovRepoData* value = data->getNthValue(i)->getData();
    if (const KovRepoInteger* ref = KovRepoInteger::downCast(value)) {
      Node* r = get(ref->getAsInt(), 1);
      // Children are not asked for here: a directory reached through a reference passes without a
      // look at its contents. An id that finds no record does not fail the check.
      if (r != nullptr && !isCached(r, 0, 1, dataAsked)) return false;
    } else if (const Data* nested = Data::downCast(value)) {
      if (!isCached(nested, dataAsked)) return false;
    }
  }
  return true;
}

// Rewrites ids in place and returns that same list, so the result is not a new object to delete.
// Null means there is nothing to read, and ids then keeps its old content.
MList<int>* MRepoNodeCache::collectRefIds(MList<int>& ids, unsigned char recursive, unsigned char followRefs) {
  if (recursive == 0 && followRefs == 0 && ids.size() == 1) {
    // One node on its own, as every single read asks: the list already holds the answer.
    const int id = *ids.begin();
    if (id == 0) return nullptr;
    if (get(id, 1) == nullptr) throw NodeNotFoundException(MGlobalName(MBasicString()));
    return &ids;
  }
  clearMarks();
  MList<Node*> work;
  for (MList<int>::iterator it = ids.begin(); it != ids.end(); ++it) {
    const int id = *it;
    if (id == 0) {
      // The root's own id never enters the result; it only stands for everything below it, and
      // without recursive it adds nothing.
      if (recursive != 0) fillRefNodeVector(work, static_cast<Node*>(nullptr), recursive, followRefs);
      continue;
    }
    Node* r = get(id, 1);
    if (r == nullptr) throw NodeNotFoundException(MGlobalName(MBasicString()));
    // Drops repeats and overlaps: for ids 3 and 8, where directory 3 contains 8, a recursive walk
    // from 3 yields 3, 8, and the later 8 is skipped.
    if (isVisited(r)) continue;
    setVisited(r);
    work.append(r);
    if (recursive != 0 && r->isDirectory()) fillRefNodeVector(work, r, recursive, followRefs);
    if (followRefs != 0 && !r->isDirectory()) fillRefNodeVector(work, r->data, recursive, followRefs, 0);
  }
  if (work.empty()) return nullptr;
  // Cleared only after the walk, which reads ids as it goes; an unknown id that throws therefore
  // leaves the caller's list untouched.
  ids.clear();
  for (MList<Node*>::iterator it = work.begin(); it != work.end(); ++it) ids.append((*it)->id);
  return &ids;
}
