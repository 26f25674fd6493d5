#include "repo/MRepoNodeCache.h"

#include "KovUtil/MHeap.h"
#include "repo/Data.h"
#include "repo/KovRepoData.h"
#include "repo/model/MRepoNodeImpl.h"
#include "repo/SparseNodeCache.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

int MRepoNodeCache::ARRAY_INC = 1024;
KovRepoInteger* MRepoNodeCache::zeroVal = nullptr;
MGlobalName* MRepoNodeCache::rootString = nullptr;
MGlobalName* MRepoNodeCache::emptyString = nullptr;

namespace {

bool isHandle(const Node* r) { return r->getClassId() != Node::classId(); }

void drop(Node* r) {
  r->setValid(0);
  r->inCache = 0;
  delete r;
}

}  // namespace

void MRepoNodeCache::InitializeStatics() {
  ARRAY_INC = 1024;
  cacheIDGenerator = 0;
  if (zeroVal == nullptr) zeroVal = MHeapNew<KovRepoInteger>(0);
  if (rootString == nullptr) rootString = MHeapNew<MGlobalName>(MBasicString("/"));
  if (emptyString == nullptr) emptyString = MHeapNew<MGlobalName>(MBasicString());
}

void MRepoNodeCache::ReleaseStatics() {
  delete zeroVal;
  zeroVal = nullptr;
  delete rootString;
  rootString = nullptr;
  delete emptyString;
  emptyString = nullptr;
}

MRepoNodeCache::MRepoNodeCache()
    : nodes(nullptr),
      count(0),
      zeroIndex(0),
      capacity(0),
      duplicateIds(false),
      namesIndexed(false),
      childListsValid(false) {
  nodes = MHeapNewArray<Node*>(static_cast<unsigned long>(ARRAY_INC));
  capacity = ARRAY_INC;
  makeRoot();
}

MRepoNodeCache::~MRepoNodeCache() {
  clear();
  delete[] nodes;
}

void MRepoNodeCache::makeRoot() {
  if (capacity < 1) grow(1);
  Node* root = MHeapNew<Node>();
  root->inCache = 1;
  nodes[0] = root;
  count = 1;
  zeroIndex = 0;
  setTop(root);
}

// The array grows by half of what it holds (at least ARRAY_INC), so that a cache filled
// one record at a time copies each pointer a bounded number of times.
int MRepoNodeCache::roomFor(int more) const {
  const int step = count / 2 > ARRAY_INC ? count / 2 : ARRAY_INC;
  return count + (more > step ? more + ARRAY_INC : step);
}

void MRepoNodeCache::grow(int needed) {
  Node** bigger = MHeapNewArray<Node*>(static_cast<unsigned long>(needed));
  for (int i = 0; i < count; ++i) bigger[i] = nodes[i];
  delete[] nodes;
  nodes = bigger;
  capacity = needed;
}

MBasicString MRepoNodeCache::toString() const {
  char text[40];
  std::snprintf(text, sizeof text, "<cache %d>", cacheId);
  return MBasicString(text);
}

bool MRepoNodeCache::isQuiescent() const {
  for (int i = 0; i < count; ++i) {
    if (nodes[i]->locker != nullptr && !nodes[i]->locker->empty()) return false;
  }
  return true;
}

void MRepoNodeCache::dropData() {
  for (int i = 0; i < count; ++i) {
    delete nodes[i]->data;
    nodes[i]->data = nullptr;
  }
}

void MRepoNodeCache::undelete() {
  for (int i = 0; i < count; ++i) nodes[i]->deleted = 0;
}

int MRepoNodeCache::minNodeId() const { return count == 0 ? 0 : nodes[0]->id; }

int MRepoNodeCache::maxNodeId() const { return count == 0 ? 0 : nodes[count - 1]->id; }

int MRepoNodeCache::indexOf(int id) const {
  if (count == 0) return -1;
  // Distinct ids that are dense around the root put id at its distance from the root's
  // position. The root itself is never answered here.
  if (!duplicateIds && id != 0) {
    const long long guess = static_cast<long long>(zeroIndex) + id;
    if (guess >= 0 && guess < count && nodes[guess]->id == id) return static_cast<int>(guess);
  }
  int low;
  int high;
  if (id > 0) {
    if (zeroIndex >= count - 1) return -1;
    low = zeroIndex;
    high = count - 1;
  } else {
    if (zeroIndex == 0) return -1;
    low = 0;
    high = zeroIndex - 1;
  }
  if (nodes[low]->id == id) return low;
  if (nodes[high]->id == id) return high;
  const int lowId = nodes[low]->id;
  const int highId = nodes[high]->id;
  if (id < lowId || id > highId) return -1;
  if (!duplicateIds) {
    // Distinct ascending ids: id lies no further from either end than its distance in
    // ids, so where ids are dense (the usual case) one position is left to look at.
    const long long fromLow = static_cast<long long>(low) + (static_cast<long long>(id) - lowId);
    const long long fromHigh = static_cast<long long>(high) - (static_cast<long long>(highId) - id);
    if (fromLow < high) high = static_cast<int>(fromLow) + 1;
    if (fromHigh > low) low = static_cast<int>(fromHigh) - 1;
  }
  while (high - low > 1) {
    const int middle = (low + high) / 2;
    const int m = nodes[middle]->id;
    if (m == id) return middle;
    if (m < id) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return -1;
}

Node* MRepoNodeCache::get(int id, unsigned char skipDeleted) const {
  if (id == 0) return top;
  const int position = indexOf(id);
  if (position < 0) return nullptr;
  Node* r = nodes[position];
  return skipDeleted != 0 && r->deleted != 0 ? nullptr : r;
}

Node* MRepoNodeCache::getWhenUnordered(int id, int sortedCount) const {
  if (count == 0) return nullptr;
  const int sorted = std::min(std::max(sortedCount, 0), count);
  Node** end = nodes + sorted;
  Node** at = std::lower_bound(nodes, end, id, [](const Node* r, int key) { return r->id < key; });
  if (at != end && (*at)->id == id) return *at;
  for (int i = sorted; i < count; ++i) {
    if (nodes[i]->id == id) return nodes[i];
  }
  return nullptr;
}

void MRepoNodeCache::link(Node* record) {
  Node* parent = record->parentId != 0 ? get(record->parentId, 1) : top;
  if (parent == nullptr) return;
  parent->removeChild(record);
  parent->addChild(record);
}

void MRepoNodeCache::add(Node* record) {
  if (count == 0) makeRoot();
  if (record == nullptr) return;
  if (count == capacity) grow(roomFor(1));
  const int id = record->id;
  // A record of an id the cache does not hold yet is on no child list (see below).
  const bool fresh = indexOf(id) < 0;
  if (!fresh) duplicateIds = true;
  int position;
  if (nodes[count - 1]->id < id) {
    position = count;
  } else if (id < nodes[0]->id) {
    position = 0;
  } else {
    int low = 0;
    int high = count;
    while (high - low > 1) {
      const int middle = (low + high) / 2;
      if (nodes[middle]->id < id) {
        low = middle;
      } else {
        high = middle;
      }
    }
    position = high;
  }
  for (int i = count; i > position; --i) nodes[i] = nodes[i - 1];
  nodes[position] = record;
  record->inCache = 1;
  ++count;
  if (id < 0) zeroIndex = nodes[count - 1]->id < 0 ? count : zeroIndex + 1;
  indexName(record);
  childrenChanged();
  if (!fresh) {
    link(record);
    return;
  }
  Node* parent = record->parentId != 0 ? get(record->parentId, 1) : top;
  if (parent != nullptr) parent->addChild(record);
}

void MRepoNodeCache::add(MList<Node*>& records) {
  if (count == 0) makeRoot();
  const int n = static_cast<int>(records.size());
  if (n > 16) {
    std::vector<Node*> given;
    given.reserve(static_cast<size_t>(n));
    for (MList<Node*>::iterator it = records.begin(); it != records.end(); ++it) {
      if (*it != nullptr) given.push_back(*it);
    }
    addAll(given.data(), given.size());
    return;
  }
  Node* order[16];
  int m = 0;
  for (MList<Node*>::iterator it = records.begin(); it != records.end(); ++it) {
    if (*it != nullptr) order[m++] = *it;
  }
  if (m > 0) Sort::sort(order, 0, m - 1, Sort::nodeIdComparator);
  for (int i = 0; i < m; ++i) add(order[i]);
}

void MRepoNodeCache::add(const std::vector<Node*>& records) {
  if (count == 0) makeRoot();
  if (records.size() > 16) {
    std::vector<Node*> batch;
    batch.reserve(records.size());
    for (Node* r : records) {
      if (r != nullptr) batch.push_back(r);
    }
    addAll(batch.data(), batch.size());
    return;
  }
  MList<Node*> few;
  for (Node* r : records) few.append(r);
  add(few);
}

void MRepoNodeCache::addAll(Node* const* records, size_t n) {
  if (count == 0) makeRoot();
  if (n == 0) return;
  if (static_cast<size_t>(capacity) < static_cast<size_t>(count) + n) grow(roomFor(static_cast<int>(n)));
  // Holding the root alone (as after clear()), the cache holds no id of the batch: every
  // record is fresh, and the batch goes straight into the array around the root.
  const bool rootOnly = count == 1 && zeroIndex == 0;
  // A record of an id the cache does not hold yet is on no child list: it is appended
  // to its parent's without the search for an earlier entry, which would make loading
  // a whole instance quadratic in the size of its directories.
  std::vector<char> fresh;
  if (rootOnly) {
    placeAroundRoot(records, n);
  } else {
    placeAmongHeld(records, n, fresh);
  }
  if (namesIndexed) {
    namesIndex.reserve(namesIndex.size() + n);
    for (size_t i = 0; i < n; ++i) indexName(records[i]);
  }
  childrenChanged();
  for (size_t i = 0; i < n; ++i) {
    if (i + kAheadOfBatch < n) __builtin_prefetch(records[i + kAheadOfBatch]);
    Node* record = records[i];
    if (!rootOnly && fresh[i] == 0) {
      link(record);
      continue;
    }
    Node* parent = record->parentId != 0 ? get(record->parentId, 1) : top;
    if (parent != nullptr) parent->addChild(record);
  }
}

void MRepoNodeCache::placeAroundRoot(Node* const* records, size_t n) {
  // Each record is looked at once here and once when it is linked: the ids taken out on
  // this look tell whether the batch came in order, either way round.
  Node** batch = nodes + 1;
  bool rising = true;
  bool falling = true;
  bool repeated = false;
  int previous = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i + kAheadOfBatch < n) __builtin_prefetch(records[i + kAheadOfBatch], 1);
    Node* record = records[i];
    const int id = record->id;
    record->inCache = 1;
    batch[i] = record;
    if (i > 0) {
      rising = rising && previous <= id;
      falling = falling && previous >= id;
      repeated = repeated || previous == id;
    }
    previous = id;
  }
  const auto byId = [](const Node* a, const Node* b) { return a->id < b->id; };
  // A whole instance comes highest id first: turned round, it is in order.
  if (falling && !rising) {
    std::reverse(batch, batch + n);
  } else if (!rising) {
    std::sort(batch, batch + n, byId);
    repeated = false;
    for (size_t k = 1; k < n && !repeated; ++k) repeated = batch[k - 1]->id == batch[k]->id;
  }
  // The root goes ahead of the first id not below 0, ahead of any record of its own id.
  Node** first = std::lower_bound(batch, batch + n, 0, [](const Node* r, int key) { return r->id < key; });
  std::rotate(nodes, batch, first);
  const int negative = static_cast<int>(first - batch);
  count += static_cast<int>(n);
  zeroIndex = negative;
  if (repeated || (first != batch + n && (*first)->id == 0)) duplicateIds = true;
}

void MRepoNodeCache::placeAmongHeld(Node* const* records, size_t n, std::vector<char>& fresh) {
  // Each record is looked at once here and once when it is linked: the batch is put in
  // order by the ids taken out on the first look.
  struct Entry {
    int id;
    Node* record;
  };
  std::vector<Entry> order(n);
  fresh.resize(n);
  bool rising = true;
  bool falling = true;
  for (size_t i = 0; i < n; ++i) {
    if (i + kAheadOfBatch < n) __builtin_prefetch(records[i + kAheadOfBatch], 1);
    Node* record = records[i];
    order[i] = Entry{record->id, record};
    fresh[i] = indexOf(record->id) < 0 ? 1 : 0;
    record->inCache = 1;
    if (i > 0) {
      rising = rising && order[i - 1].id <= order[i].id;
      falling = falling && order[i - 1].id >= order[i].id;
    }
  }
  // A whole instance comes highest id first: turned round, it is in order.
  if (falling && !rising) {
    std::reverse(order.begin(), order.end());
  } else if (!rising) {
    std::sort(order.begin(), order.end(), [](const Entry& x, const Entry& y) { return x.id < y.id; });
  }
  const auto byId = [](const Node* a, const Node* b) { return a->id < b->id; };
  if (!std::is_sorted(nodes, nodes + count, byId)) {
    for (const Entry& e : order) nodes[count++] = e.record;
    sort();
    for (int k = 1; k < count && !duplicateIds; ++k) duplicateIds = nodes[k - 1]->id == nodes[k]->id;
    return;
  }
  // Merged into the array from its end; what the cache held stays ahead of new records
  // of its ids.
  int held = count - 1;
  size_t next = n;
  int negative = 0;
  int later = 0;
  for (size_t put = static_cast<size_t>(count) + n; put-- > 0;) {
    int id;
    if (next > 0 && (held < 0 || order[next - 1].id >= nodes[held]->id)) {
      --next;
      id = order[next].id;
      nodes[put] = order[next].record;
    } else {
      id = nodes[held]->id;
      nodes[put] = nodes[held--];
    }
    if (id < 0) ++negative;
    if (put + 1 < static_cast<size_t>(count) + n && id == later) duplicateIds = true;
    later = id;
  }
  count += static_cast<int>(n);
  zeroIndex = negative;
}

void MRepoNodeCache::sort() {
  const auto byId = [](const Node* a, const Node* b) { return a->id < b->id; };
  if (!std::is_sorted(nodes, nodes + count, byId)) std::sort(nodes, nodes + count, byId);
  Node** first = std::lower_bound(nodes, nodes + count, 0, [](const Node* r, int key) { return r->id < key; });
  zeroIndex = static_cast<int>(first - nodes);
}

void MRepoNodeCache::removeByIndex(int position) {
  Node* r = nodes[position];
  Node* parent = get(r->parentId, 0);
  if (parent != nullptr && parent != r) parent->removeChild(r);
  unindexName(r->parentId, r->getNodeNameStr(), r->id);
  childrenChanged();
  drop(r);
  for (int i = position; i < count - 1; ++i) nodes[i] = nodes[i + 1];
  if (position < zeroIndex) --zeroIndex;
  --count;
}

void MRepoNodeCache::remove(int id) {
  const int position = indexOf(id);
  if (position >= 0) removeByIndex(position);
}

void MRepoNodeCache::removeAll(const std::vector<int>& ids) {
  // With an id held twice, each removal of it takes the record indexOf finds at that
  // moment: one at a time, as remove does.
  if (duplicateIds || ids.size() < 2) {
    for (int id : ids) remove(id);
    return;
  }
  std::vector<int> positions;
  positions.reserve(ids.size());
  for (int id : ids) {
    const int position = indexOf(id);
    if (position >= 0) positions.push_back(position);
  }
  removePositions(positions);
}

namespace {

// Up to this many children of one parent come off its list one search each; more make
// a new list in one pass.
const size_t kFewChildren = 8;

// The list parent keeps once many of its children are gone, made without a change to
// either; null when few go, which come off the list where they are.
std::unique_ptr<MList<Node*>> keptChildren(const Node& parent, const std::vector<Node*>& gone) {
  if (parent.children == nullptr || gone.size() <= kFewChildren) return nullptr;
  // The first entry of each id goes, as removeChild takes it.
  std::unordered_set<int> ids;
  for (const Node* r : gone) ids.insert(r->id);
  std::unique_ptr<MList<Node*>> kept(MHeapNew<MList<Node*>>());
  for (MList<Node*>::iterator it = parent.children->begin(); it != parent.children->end(); ++it) {
    if (!ids.empty() && ids.erase((*it)->id) != 0) continue;
    kept->append(*it);
  }
  return kept;
}

// Takes the gone records off parent's list, or puts kept (from keptChildren) in its
// place; allocates nothing.
void removeChildren(Node& parent, const std::vector<Node*>& gone, std::unique_ptr<MList<Node*>> kept) {
  if (parent.children == nullptr) return;
  if (kept == nullptr) {
    for (Node* r : gone) parent.removeChild(r);
    return;
  }
  delete parent.children;
  parent.children = kept.release();
}

}  // namespace

void MRepoNodeCache::removePositions(std::vector<int>& positions) {
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  if (positions.empty()) return;
  // An id held twice may stand twice on a child list, where each removal takes the first
  // entry of its id: one at a time then, from the end, so the positions stay good
  // (removeByIndex allocates nothing).
  if (positions.size() == 1 || duplicateIds) {
    for (size_t k = positions.size(); k-- > 0;) removeByIndex(positions[k]);
    return;
  }
  // A parent that goes too keeps its list until it goes: nothing is taken off it.
  std::unordered_set<const Node*> doomed;
  for (int position : positions) doomed.insert(nodes[position]);
  std::vector<std::pair<Node*, std::vector<Node*>>> byParent;
  std::unordered_map<const Node*, size_t> parentSlot;
  for (int position : positions) {
    Node* r = nodes[position];
    Node* parent = get(r->parentId, 0);
    if (parent == nullptr || parent == r || doomed.count(parent) != 0) continue;
    auto slot = parentSlot.emplace(parent, byParent.size());
    if (slot.second) byParent.emplace_back(parent, std::vector<Node*>());
    byParent[slot.first->second].second.push_back(r);
  }
  // The new child lists are made before the first list changes: from here on nothing
  // allocates, and the records go from the array and their parents' lists together.
  std::vector<std::unique_ptr<MList<Node*>>> kept;
  kept.reserve(byParent.size());
  for (const auto& entry : byParent) kept.push_back(keptChildren(*entry.first, entry.second));
  for (size_t k = 0; k < byParent.size(); ++k) {
    removeChildren(*byParent[k].first, byParent[k].second, std::move(kept[k]));
  }
  for (int position : positions) {
    Node* r = nodes[position];
    unindexName(r->parentId, r->getNodeNameStr(), r->id);
    drop(r);
  }
  childrenChanged();
  // The array closes up once, from the first gap on.
  int put = positions[0];
  size_t next = 0;
  int belowZero = 0;
  for (int i = positions[0]; i < count; ++i) {
    if (next < positions.size() && positions[next] == i) {
      ++next;
      if (i < zeroIndex) ++belowZero;
      continue;
    }
    nodes[put++] = nodes[i];
  }
  count = put;
  zeroIndex -= belowZero;
}

void MRepoNodeCache::clear() {
  KovRepoString::BatchGuard batch;
  for (int i = 0; i < count; ++i) drop(nodes[i]);
  count = 0;
  zeroIndex = 0;
  duplicateIds = false;
  namesIndex.clear();
  namesIndexed = false;
  childLists.clear();
  childrenChanged();
  setTop(nullptr);
}

void MRepoNodeCache::relink(Node* record, int oldParentId) {
  if (record->parentId == oldParentId) return;
  Node* from = oldParentId != 0 ? get(oldParentId, 0) : top;
  if (from != nullptr) from->removeChild(record);
  link(record);
}

struct MRepoNodeCache::PendingSwaps {
  struct Group {
    std::vector<Node*> listed;                      // the records on the list, in merge order
    std::unordered_map<Node*, Node*> successor;     // listed record -> the record now in the cache
    std::unordered_map<Node*, Node*> listedRecord;  // the other way round
    std::vector<Node*> replaced;                    // every record to destroy
  };
  std::map<int, Group> byParent;
};

void MRepoNodeCache::replaceAt(int position, Node* incoming, PendingSwaps* pending) {
  Node* old = nodes[position];
  nodes[position] = incoming;
  incoming->inCache = 1;
  unindexName(old->parentId, old->getNodeNameStr(), old->id);
  indexName(incoming);
  childrenChanged();
  // The children stay linked under the node, whichever record now stands for it.
  if (incoming->children == nullptr) {
    incoming->children = old->children;
    old->children = nullptr;
  }
  if (old == top) setTop(incoming);
  Node* parent = old->parentId != 0 ? get(old->parentId, 0) : top;
  if (pending != nullptr && parent != nullptr && parent->children != nullptr && incoming->parentId == old->parentId) {
    PendingSwaps::Group& group = pending->byParent[old->parentId];
    // Replaced twice in one merge: the list still holds the first record.
    auto earlier = group.listedRecord.find(old);
    Node* listed = old;
    if (earlier != group.listedRecord.end()) {
      listed = earlier->second;
      group.listedRecord.erase(earlier);
    } else {
      group.listed.push_back(old);
    }
    group.successor[listed] = incoming;
    group.listedRecord[incoming] = listed;
    group.replaced.push_back(old);
    return;
  }
  bool replaced = false;
  if (parent != nullptr && parent->children != nullptr && incoming->parentId == old->parentId) {
    for (MList<Node*>::iterator it = parent->children->begin(); it != parent->children->end(); ++it) {
      if (*it == old) {
        *it = incoming;
        replaced = true;
        break;
      }
    }
  }
  if (!replaced) {
    if (parent != nullptr) parent->removeChild(old);
    link(incoming);
  }
  drop(old);
}

void MRepoNodeCache::finishSwaps(PendingSwaps& pending) {
  std::vector<Node*> replaced;
  for (auto& entry : pending.byParent) {
    PendingSwaps::Group& group = entry.second;
    // The parent as it is now: it may have been replaced in the same merge.
    Node* parent = entry.first != 0 ? get(entry.first, 0) : top;
    std::unordered_map<Node*, Node*> left = group.successor;
    if (parent != nullptr && parent->children != nullptr) {
      for (MList<Node*>::iterator it = parent->children->begin(); it != parent->children->end() && !left.empty(); ++it) {
        auto found = left.find(*it);
        if (found == left.end()) continue;
        *it = found->second;
        left.erase(found);
      }
    }
    // Not on the list after all: off any entry of its id, onto its parent's list.
    for (Node* listed : group.listed) {
      auto found = left.find(listed);
      if (found == left.end()) continue;
      if (parent != nullptr) parent->removeChild(listed);
      link(found->second);
    }
    replaced.insert(replaced.end(), group.replaced.begin(), group.replaced.end());
  }
  pending.byParent.clear();
  for (Node* old : replaced) drop(old);
}

void MRepoNodeCache::mergeAndCommit(MList<Node*>& records, unsigned char, const MBasicString& committer,
                                    int commitTime, unsigned char dropRecordData, unsigned char keepObjectLocks) {
  if (records.empty()) return;
  KovRepoString::BatchGuard batch;
  MList<Node*> fresh;
  // Records replaced under the same parent have their child list entries swapped in one
  // pass over each parent's list at the end, not searched for one at a time.
  PendingSwaps pending;
  try {
    for (MList<Node*>::iterator it = records.begin(); it != records.end(); ++it) {
      Node* incoming = *it;
      if (incoming == nullptr) continue;
      if (!committer.empty() && incoming->locker != nullptr && *incoming->locker == committer) {
        if (keepObjectLocks == 0 || incoming->id <= 0) {
          delete incoming->locker;
          incoming->locker = nullptr;
        }
        incoming->lastModified = commitTime;
      }
      Node* cached = incoming->id != 0 ? get(incoming->id, 0) : nullptr;
      if (cached == incoming) continue;  // handed back what the cache already holds
      if (cached == nullptr) {
        fresh.append(incoming);
      } else if (isHandle(cached)) {
        const int oldParent = cached->parentId;
        const MGlobalName oldName = cached->name;
        cached->set(incoming, 1, dropRecordData);
        if (dropRecordData != 0) cached->deleted = 0;
        relink(cached, oldParent);
        recordMoved(cached, oldParent, oldName);
      } else {
        if (dropRecordData != 0) {
          delete incoming->data;
          incoming->data = nullptr;
          incoming->deleted = 0;
        }
        replaceAt(indexOf(incoming->id), incoming, &pending);
      }
    }
  } catch (...) {
    finishSwaps(pending);
    throw;
  }
  finishSwaps(pending);
  add(fresh);
}

void MRepoNodeCache::merge(MList<Node*>& records, unsigned char flag) {
  mergeAndCommit(records, flag, MBasicString(), 0, 0, 0);
}

void MRepoNodeCache::mergeAndDropData(MList<Node*>& records) { mergeAndCommit(records, 0, MBasicString(), 0, 1, 0); }

bool MRepoNodeCache::refreshHandle(const Node& record, unsigned char dropRecordData) {
  if (record.id == 0) return false;
  Node* cached = get(record.id, 0);
  if (cached == nullptr || cached == &record || !isHandle(cached)) return false;
  KovRepoString::BatchGuard batch;
  const int oldParent = cached->parentId;
  if (oldParent == record.parentId && std::strcmp(cached->getNodeNameStr(), record.getNodeNameStr()) == 0) {
    cached->set(&record, 1, dropRecordData);
    return true;
  }
  const MGlobalName oldName = cached->name;
  cached->set(&record, 1, dropRecordData);
  relink(cached, oldParent);
  recordMoved(cached, oldParent, oldName);
  return true;
}

void MRepoNodeCache::update(Node* record, unsigned char) {
  if (record == nullptr || record->id == 0) return;
  Node* cached = get(record->id, 1);
  if (cached == nullptr || cached == record) return;
  if (isHandle(cached)) {
    const int oldParent = cached->parentId;
    const MGlobalName oldName = cached->name;
    cached->set(record, 1, 0);
    relink(cached, oldParent);
    recordMoved(cached, oldParent, oldName);
  } else {
    replaceAt(indexOf(record->id), record);
  }
}

MRepoNodeCache& MRepoNodeCache::operator=(const MRepoNodeCache& source) {
  if (&source == this) return *this;
  clear();
  KovRepoString::BatchGuard batch;
  if (capacity < source.count) grow(source.count);
  for (int i = 0; i < source.count; ++i) {
    Node* copy = copyRecord(source.nodes[i], true);
    copy->inCache = 1;
    nodes[i] = copy;
    count = i + 1;
  }
  zeroIndex = source.zeroIndex;
  duplicateIds = source.duplicateIds;
  Node* root = count > zeroIndex && nodes[zeroIndex]->id == 0 ? nodes[zeroIndex] : nullptr;
  setTop(root);
  for (int i = 0; i < count; ++i) {
    if (nodes[i] == root) continue;
    Node* parent = nodes[i]->parentId != 0 ? get(nodes[i]->parentId, 0) : root;
    if (parent != nullptr) parent->addChild(nodes[i]);
  }
  namesIndex.clear();
  namesIndexed = false;
  childrenChanged();
  return *this;
}

Node* MRepoNodeCache::copyRecord(const Node* from, bool withData) {
  if (from->getClassId() == MRepoObj::classId()) {
    return static_cast<MRepoObj*>(static_cast<MRepoObj*>(const_cast<Node*>(from))->clone());
  }
  if (from->getClassId() == MRepoDir::classId()) {
    return static_cast<MRepoDir*>(static_cast<MRepoDir*>(const_cast<Node*>(from))->clone());
  }
  return from->clone(withData);
}

MRepoNodeCache* MRepoNodeCache::clone() const {
  MRepoNodeCache* copy = MHeapNew<MRepoNodeCache>();
  try {
    *copy = *this;
  } catch (...) {
    delete copy;
    throw;
  }
  return copy;
}

Node* MRepoNodeCache::get(int parentId, const MBasicString& childName, unsigned char) const {
  Node* parent = get(parentId, 1);
  if (parent == nullptr || parent->deleted != 0 || parent->children == nullptr) return nullptr;
  const MGlobalName wanted(childName);
  // Most lookups (every one made before a node is created) find no record of the name;
  // one that does asks the child list, whose order decides between records of one name.
  bool named = false;
  forEachNamed(parentId, wanted.getPathChars(), [&](Node* r) { named = named || r->name == wanted; });
  if (!named) return nullptr;
  for (MList<Node*>::iterator it = parent->children->begin(); it != parent->children->end(); ++it) {
    Node* child = *it;
    if (child != nullptr && child->deleted == 0 && child->name == wanted) return child;
  }
  return nullptr;
}

bool MRepoNodeCache::nodeHasNameOf(const Node* record, const MGlobalName& name) const {
  if (record == nullptr) return false;
  const Node* current = record;
  for (int k = name.depth() - 1; k >= 0; --k) {
    if (std::strcmp(current->getNodeNameStr(), name.nameAt(k).c_str()) != 0) return false;
    if (current->parentId == 0) return k == 0;
    if (k == 0) return false;
    current = get(current->parentId, 1);
    if (current == nullptr || current->id == 0) return false;
  }
  return false;
}

Node* MRepoNodeCache::get(const MGlobalName& name) const {
  const int depth = name.depth();
  if (depth == 0) return nullptr;
  // A level at a time from the top: the records holding each level's name under any
  // record matched a level above, none of them deleted. Of the deepest level the highest
  // id answers, the one a pass over the records from the highest id down meets first.
  // The components are taken from the path's characters; a level nearly always matches
  // one record, so the ids of a level stay out of the heap until a second one turns up.
  const char* path = name.getPathChars();
  if (*path == '/') ++path;
  std::string component;
  int single = 0;
  // The record of single as the deepest level found it, which then needs no second look.
  Node* singleRecord = nullptr;
  std::vector<int> parents;
  std::vector<int> matched;
  for (int k = 0; k < depth; ++k) {
    const char* end = std::strchr(path, '/');
    component.assign(path, end != nullptr ? static_cast<size_t>(end - path) : std::strlen(path));
    path = end != nullptr ? end + 1 : path + component.size();
    const bool deepest = k == depth - 1;
    // The deepest record's name must also equal the component read as a name, which for
    // a plain component means a name of one level; a component that reads otherwise (an
    // empty one, or one with the protocol prefix) is made into a name to compare with.
    std::unique_ptr<MGlobalName> last;
    if (deepest &&
        (component.empty() || component.compare(0, std::strlen(MGlobalName::PROTOCOL), MGlobalName::PROTOCOL) == 0)) {
      last.reset(MHeapNew<MGlobalName>(MBasicString(component.c_str())));
    }
    int found = 0;
    int first = 0;
    Node* firstRecord = nullptr;
    matched.clear();
    auto take = [&](Node* r) {
      if (deepest && (last ? !(r->name == *last) : r->name.depth() != 1)) return;
      if (found++ == 0) {
        first = r->id;
        firstRecord = r;
      } else {
        if (found == 2) matched.push_back(first);
        matched.push_back(r->id);
      }
    };
    if (parents.empty()) {
      forEachNamed(single, component.c_str(), take);
    } else {
      for (int parentId : parents) forEachNamed(parentId, component.c_str(), take);
    }
    if (found == 0) return nullptr;
    if (found == 1) {
      single = first;
      singleRecord = firstRecord;
      parents.clear();
    } else {
      parents.swap(matched);
    }
  }
  if (parents.empty()) return singleRecord;
  int best = parents[0];
  for (int id : parents) best = std::max(best, id);
  return get(best, 1);
}

unsigned long long MRepoNodeCache::nameKey(int parentId, const char* ownName) {
  unsigned int hash = 2166136261u;
  for (const char* c = ownName; *c != '\0'; ++c) hash = (hash ^ static_cast<unsigned char>(*c)) * 16777619u;
  return static_cast<unsigned long long>(static_cast<unsigned int>(parentId)) << 32 | hash;
}

void MRepoNodeCache::indexName(const Node* record) const {
  if (!namesIndexed || record->id == 0) return;
  namesIndex.insert(nameKey(record->parentId, record->getNodeNameStr()), record->id);
}

void MRepoNodeCache::unindexName(int parentId, const char* ownName, int id) {
  if (!namesIndexed || id == 0) return;
  namesIndex.erase(nameKey(parentId, ownName), id);
}

void MRepoNodeCache::rebuildNameIndex() const {
  namesIndex.clear();
  namesIndex.reserve(static_cast<size_t>(count));
  namesIndexed = true;
  for (int i = 0; i < count; ++i) indexName(nodes[i]);
}

template <class Visit>
void MRepoNodeCache::forEachNamed(int parentId, const char* ownName, Visit visit) const {
  if (!namesIndexed) rebuildNameIndex();
  namesIndex.forEach(nameKey(parentId, ownName), [&](int id) {
    Node* r = get(id, 1);
    if (r != nullptr && r->parentId == parentId && std::strcmp(r->getNodeNameStr(), ownName) == 0) visit(r);
  });
}

void MRepoNodeCache::recordMoved(const Node* record, int oldParentId, const MGlobalName& oldName) {
  if (record == nullptr) return;
  const char* oldText = oldName.getPathChars();
  if (oldParentId == record->parentId && std::strcmp(oldText, record->getNodeNameStr()) == 0) return;
  unindexName(oldParentId, oldText[0] == '\0' ? Node::emptyChStr : oldText, record->id);
  indexName(record);
  childrenChanged();
}

const std::vector<Node*>& MRepoNodeCache::childrenOf(int parentId) const {
  static const std::vector<Node*> none;
  if (!childListsValid) {
    childLists.clear();
    for (int i = 0; i < count; ++i) childLists[nodes[i]->parentId].push_back(nodes[i]);
    childListsValid = true;
  }
  auto it = childLists.find(parentId);
  return it != childLists.end() ? it->second : none;
}

int MRepoNodeCache::idOf(const MGlobalName& name) const {
  const Node* r = get(name);
  return r != nullptr ? r->id : 0;
}

Node* MRepoNodeCache::getClosest(const MGlobalName& name) const {
  Node* last = nullptr;
  int parentId = 0;
  for (int k = 0; k < name.depth(); ++k) {
    Node* r = get(parentId, name.nameAt(k), 0);
    if (r == nullptr) return last;
    last = r;
    parentId = r->id;
  }
  return nullptr;
}

bool MRepoNodeCache::isChildOf(int ancestorId, int id) const {
  if (ancestorId == 0) return true;
  const Node* r = get(id, 1);
  while (r != nullptr && r->id != 0) {
    if (r->parentId == ancestorId) return true;
    if (r->parentId == 0) return false;
    r = get(r->parentId, 1);
  }
  return false;
}

bool MRepoNodeCache::isImmediateChildOf(int parentId, int id) const {
  const Node* r = get(id, 1);
  return r != nullptr && r->parentId == parentId;
}

void MRepoNodeCache::formPath(const Node* record, KovRepoString*& elements, int& depth) const {
  if (record == nullptr) {
    elements = nullptr;
    depth = 0;
    return;
  }
  elements = collectPath(*record, depth, [this](int parentId) -> const Node* { return get(parentId, 0); });
}

MList<MBasicString> MRepoNodeCache::formPath(const Node* record) const {
  KovRepoString* elements = nullptr;
  int depth = 0;
  formPath(record, elements, depth);
  return textsOfPath(elements, depth);
}

MBasicString MRepoNodeCache::formPathString(const Node* record) const {
  if (record == nullptr) return MBasicString("/");
  return pathString(*record, [this](int parentId) -> const Node* { return get(parentId, 0); });
}

MGlobalName MRepoNodeCache::idToGlobalName(const MBasicString& instance, const Node* record) const {
  if (record == nullptr) return MGlobalName(instance, MBasicString("/"));
  return nameOfRecord(instance, *record, [this](int parentId) -> const Node* { return get(parentId, 0); });
}

MBasicString MRepoNodeCache::nodeToString(const Node* r, unsigned char verbose) const {
  if (r == nullptr) return MBasicString("NULL");
  MBasicString text(r->isDirectory() ? "Dir{" : "Obj{");
  if (verbose != 0) {
    char numbers[48];
    std::snprintf(numbers, sizeof numbers, "id=%d parent=%d", r->id, r->parentId);
    text += numbers;
  }
  text += " name=";
  text += idToGlobalName(MBasicString(), r).toString(false);
  text += " label=";
  if (!r->name.isPathEmpty()) text += r->name.toString(false);
  text += " lock=";
  text += r->getLocker();
  text += " lastMod=";
  Node::putTimeInBuf(r->lastModified, text);
  if (!r->isDirectory()) {
    text += " data=";
    text += r->data != nullptr ? r->data->toString() : MBasicString("null");
  }
  text += "}";
  return text;
}

namespace {

// Orders by the leading characters of the first text, as many as the second has.
int MStringCmp(const void* a, const void* b) {
  const MBasicString* x = *static_cast<const MBasicString* const*>(a);
  const MBasicString* y = *static_cast<const MBasicString* const*>(b);
  return std::strncmp(x->c_str(), y->c_str(), y->length());
}

}  // namespace

void MRepoNodeCache::list(std::ostream& out, const MBasicString& prefix, unsigned char verbose) {
  if (count == 0) {
    out << prefix.c_str() << "-- empty --" << std::endl;
    return;
  }
  std::vector<MBasicString> texts;
  texts.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) texts.push_back(nodeToString(nodes[i], verbose));
  std::vector<const MBasicString*> order;
  for (const MBasicString& t : texts) order.push_back(&t);
  std::qsort(order.data(), order.size(), sizeof(const MBasicString*), MStringCmp);
  for (const MBasicString* t : order) out << prefix.c_str() << t->c_str() << std::endl;
}

void MRepoNodeCache::list(unsigned char verbose) { list(std::cout, MBasicString(), verbose); }

void MRepoNodeCache::list(const MBasicString& prefix, unsigned char verbose) { list(std::cout, prefix, verbose); }

void MRepoNodeCache::list(std::ostream& out, unsigned char verbose) { list(out, MBasicString(), verbose); }
