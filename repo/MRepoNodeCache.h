// The complete node cache: every node of one repository instance that its owner knows,
// as records in one array sorted by id (directories below 0, the root at 0, objects
// above), with lookups by id and name, merging of fetched and committed records,
// pending-change collection and locking, reference walks and the conversion of object
// data to and from associative lists. A plain record may be replaced by a newer one; a
// node handle is updated in place, since applications hold pointers to it.
//
// The cache takes no lock around its array: its owner serialises every call.
#ifndef REPO_MREPONODECACHE_H
#define REPO_MREPONODECACHE_H

#include "KovUtil/MList.h"
#include "repo/BasicNodeCache.h"
#include "repo/MGlobalName.h"
#include "repo/NodeNameIndex.h"

#include <iosfwd>
#include <unordered_map>
#include <vector>

class Data;
class KovRepoAssoc;
class KovRepoAssocValue;
class KovRepoCommitData;
class KovRepoInteger;
class KovRepoNode;
class KovRepoNodeIter;

class MRepoNodeCache : public BasicNodeCache {
 public:
  // Holds a fresh root only.
  MRepoNodeCache();
  ~MRepoNodeCache() override;
  // This cache becomes a copy of source (handles by their own clone).
  MRepoNodeCache& operator=(const MRepoNodeCache& source);

  // "<cache N>".
  virtual MBasicString toString() const;
  virtual void add(Node* record);
  // More than 16 records are appended and put in order at once: merged into the array
  // when they come by ascending or descending id, sorted with it otherwise.
  virtual void add(MList<Node*>& records);
  // The same without a list of them; null entries are skipped.
  void add(const std::vector<Node*>& records);
  // The n records (none null) as add(MList&) takes more than 16 of them, from an array.
  void addAll(Node* const* records, size_t n);
  virtual void merge(MList<Node*>& records, unsigned char flag);
  virtual void mergeAndDropData(MList<Node*>& records);
  // Stamps the committer's records with the commit time (and unlocks them, objects
  // excepted with keepObjectLocks), then replaces plain records and updates handles.
  virtual void mergeAndCommit(MList<Node*>& records, unsigned char flag, const MBasicString& committer,
                              int commitTime, unsigned char dropData, unsigned char keepObjectLocks);
  virtual void update(Node* record, unsigned char flag);
  // When the cached record of the record's id (not the root's) is a node handle, the
  // handle takes the record's state as a merge of it would, its data only without
  // dropData, and the record stays the caller's, unchanged; false, changing nothing,
  // for any other.
  bool refreshHandle(const Node& record, unsigned char dropData);
  virtual MRepoNodeCache* clone() const;
  // No record locked by anybody.
  virtual bool isQuiescent() const;
  virtual void remove(int id);
  // As remove for each id in turn (ids not held are skipped), in time for the records
  // removed rather than for the cache each: the array closes up once, and each parent's
  // child list is gone through once.
  void removeAll(const std::vector<int>& ids);
  virtual void dropData();
  // Destroys every record, the root included.
  virtual void clear();
  virtual int idOf(const MGlobalName& name) const;
  // By full name, from the highest id down, deleted records skipped; null for "/".
  virtual Node* get(const MGlobalName& name) const;

  // Data conversion; substitute == 1 runs texts through the variable substitution.
  virtual KovRepoAssoc* dataToAssoc(const Data& data, unsigned char substitute, const MBasicString& instance);
  virtual KovRepoAssocValue* getDataValue(const Data& data, const MBasicString& key, const MBasicString& instance,
                                          unsigned char substitute);
  virtual Data* assocToData(const KovRepoAssoc& list);
  virtual void setDataValue(Data& data, const MBasicString& key, const KovRepoAssocValue& value);
  void assocToData(const KovRepoAssoc& list, Data& data);
  // The object handles whose data refers to id; a new list of the handles.
  MList<KovRepoNode*>* getReferencingNodes(int id) const;

  // The deepest cached ancestor of a name that is not cached itself.
  virtual Node* getClosest(const MGlobalName& name) const;
  // The first listed, not deleted child of that name under a not deleted parent.
  virtual Node* get(int parentId, const MBasicString& childName, unsigned char flag) const;
  // Id 0 answers the root.
  virtual Node* get(int id, unsigned char skipDeleted) const;
  virtual MBasicString formPathString(const Node* record) const;
  virtual MList<MBasicString> formPath(const Node* record) const;
  virtual bool nodeHasNameOf(const Node* record, const MGlobalName& name) const;
  virtual bool isChildOf(int ancestorId, int id) const;
  virtual bool isImmediateChildOf(int parentId, int id) const;

  // Walks and change collection. Lists returned are new; their records stay the cache's.
  virtual KovRepoNodeIter* getChildNodes(Node* directory, unsigned char recursive);
  virtual void fillRefNodeVector(MList<Node*>& out, MList<Node*>& records, unsigned char recursive,
                                 unsigned char followRefs);
  // Null, not an empty list, when nothing qualifies.
  virtual MList<Node*>* collectNew();
  virtual MList<Node*>* collectModified(const MBasicString& user);
  virtual MList<Node*>* collectImmediateChildren(int dirId, unsigned char committedOnly);
  virtual MList<Node*>* getChangedNodes(const MBasicString& user);
  // Directories from id -1 downwards, then the objects by ascending id.
  virtual KovRepoCommitData* getCommitData(const MBasicString& user);
  virtual bool isCached(MList<Node*>& records, unsigned char children, unsigned char refs, unsigned char data);
  // The ids and everything they lead to, in the same list; null (list untouched) when
  // nothing was collected.
  virtual MList<int>* collectRefIds(MList<int>& ids, unsigned char recursive, unsigned char followRefs);
  virtual MList<Node*>* lockNode(int id, unsigned char withChildren, const MBasicString& user);
  virtual MList<Node*>* lockNode(int id, MList<Node*>* newlyLocked, unsigned char withChildren,
                                 const MBasicString& user, unsigned char includeDirs);
  virtual void removeNewLocked(const MBasicString& user);
  // As getLocker() == user, without a copy of the locker for every record a scan passes.
  // An unlocked record counts as locked by the empty user. Asked of every record on every
  // commit, so an unlocked record (most of them) is answered without a text compare.
  static bool lockedBy(const Node* record, const MBasicString& user) {
    if (record->locker == nullptr) return user.empty();
    return *record->locker == user;
  }
  // As removeNewLocked, for a caller that knows the id of every record it may remove:
  // only the records of those ids (in any order, repeats allowed) are looked at. The
  // whole cache is gone through as before for the empty user, whose "locked" records
  // are the unlocked ones, and once two records of one id were held.
  void removeNewLockedAmong(const MBasicString& user, const std::vector<int>& ids);
  virtual void undelete();
  virtual int minNodeId() const;
  virtual int maxNodeId() const;
  virtual int size() const { return count; }
  virtual Node* getByIndex(int i) const { return i < 0 || i >= count ? nullptr : nodes[i]; }
  virtual bool isEmpty() const { return count < 2; }
  virtual void list(unsigned char verbose);
  virtual void list(const MBasicString& prefix, unsigned char verbose);
  virtual void list(std::ostream& out, unsigned char verbose);
  virtual void list(std::ostream& out, const MBasicString& prefix, unsigned char verbose);
  virtual void listChanges(const MBasicString& user, unsigned char verbose);
  // NotAllowedException "Can not lock the root"; NodeLockedException when another user
  // holds the record.
  virtual void checkOkToLock(Node* record, const MBasicString& user);

  MList<Node*>* getAndUnlockChangedNodes(const MBasicString& user);
  MList<Node*>* collectNodeAndChildren(Node* record, unsigned char check, const MBasicString& user,
                                       MList<Node*>* newlyLocked, unsigned char includeDirs);
  MList<Node*>* collectNodeAndChildren(Node* record, unsigned char check, const MBasicString& user,
                                       unsigned char includeDirs) {
    return collectNodeAndChildren(record, check, user, nullptr, includeDirs);
  }
  void collectChildren(MList<Node*>& out, int parentId, unsigned char check, const MBasicString& user,
                       MList<Node*>* newlyLocked, unsigned char includeDirs);
  void clearMarks();
  void fillRefNodeVector(MList<Node*>& out, Node* directory, unsigned char recursive, unsigned char followRefs);
  void fillRefNodeVector(MList<Node*>& out, const Data* data, unsigned char recursive, unsigned char followRefs,
                         unsigned char firstLevel);
  bool isCached(Node* record, unsigned char children, unsigned char refs, unsigned char data);
  bool isCached(const Data* data, unsigned char dataAsked);

  // The own-name texts from the top-level ancestor down; the root alone gives one empty
  // element. The caller frees the array (delete[]).
  void formPath(const Node* record, KovRepoString*& elements, int& depth) const;
  MGlobalName idToGlobalName(const MBasicString& instance, const Node* record) const;
  // A new copy of a record: node handles through their own clone, plain records with
  // their data when withData is set.
  static Node* copyRecord(const Node* record, bool withData);
  Node* getWhenUnordered(int id, int sortedCount) const;
  MBasicString nodeToString(const Node* record, unsigned char verbose) const;
  int getZeroIndex() const { return zeroIndex; }
  // The instance of the owner's own nodes: names of any other non-empty instance are
  // refused when data is converted for storing.
  void setOwnerInstance(const MBasicString& instance) { ownerInstance = instance; }
  int getCapacity() const { return capacity; }
  // Whether two records of one id were held at a time since the cache was last cleared:
  // ids then no longer name one record each.
  bool holdsDuplicateIds() const { return duplicateIds; }
  // For code that changes a cached record's own name or parent in place: the values it
  // had before, so that lookups by name and walks under a parent find it where it is now.
  void recordMoved(const Node* record, int oldParentId, const MGlobalName& oldName);

  static void InitializeStatics();
  static void ReleaseStatics();

  static int ARRAY_INC;
  static KovRepoInteger* zeroVal;
  static MGlobalName* rootString;
  static MGlobalName* emptyString;

 private:
  MRepoNodeCache(const MRepoNodeCache&) = delete;

  // The position of id, or -1.
  int indexOf(int id) const;
  void makeRoot();
  void grow(int needed);
  int roomFor(int more) const;
  void sort();
  // The two ways addAll puts a batch into the array, in order: around the root when the
  // cache holds nothing else, merged with what it holds otherwise, noting in fresh which
  // records are of ids it did not hold.
  void placeAroundRoot(Node* const* records, size_t n);
  void placeAmongHeld(Node* const* records, size_t n, std::vector<char>& fresh);
  void link(Node* record);
  void removeByIndex(int position);
  // The records at the positions (in any order, repeats allowed), none of them the root.
  // All it allocates is made before its first change: running out of memory leaves the
  // cache as it was.
  void removePositions(std::vector<int>& positions);
  // Child list entries still to be swapped from replaced records to their successors,
  // by parent id, for one merge.
  struct PendingSwaps;
  // Puts incoming in place of the plain record at position (same id), which is destroyed.
  // With pending, a record that stays under its parent is swapped in its parent's child
  // list later, by finishSwaps, and destroyed only then.
  void replaceAt(int position, Node* incoming, PendingSwaps* pending = nullptr);
  void finishSwaps(PendingSwaps& pending);
  // After a record's parent id changed: off the old parent's child list, onto the new.
  void relink(Node* record, int oldParentId);
  // The stored integer as a name in instance; false for a missing or deleted node.
  bool referenceName(int id, const MBasicString& instance, MGlobalName& name) const;
  KovRepoData* referenceData(const KovRepoAssocValue& value, const char* emptyMessage);
  void lockOne(Node* record, unsigned char check, const MBasicString& user, MList<Node*>* newlyLocked,
               unsigned char includeDirs);
  // wanted(record, user) chooses; defined with its callers, which pass lambdas.
  template <class Wanted>
  MList<Node*>* collect(Wanted wanted, const MBasicString& user, bool nullIfEmpty);

  // Every record but the root is listed under its parent id and the hash of its own
  // name, so that a name is resolved a level at a time from the top, never by a pass
  // over the array. Entries are ids and are checked against the record on every lookup.
  // The index is made by the first lookup (a server that loads an instance may never
  // look a name up) and kept from then on.
  static unsigned long long nameKey(int parentId, const char* ownName);
  void indexName(const Node* record) const;
  void unindexName(int parentId, const char* ownName, int id);
  void rebuildNameIndex() const;
  // The cached records of a node id holding the text as own name under a parent id,
  // deleted ones left out.
  template <class Visit>
  void forEachNamed(int parentId, const char* ownName, Visit visit) const;
  // The records whose parent id is parentId (the root under itself too), by ascending
  // id; the lists are made again by the first walk after the array or a parent changed.
  const std::vector<Node*>& childrenOf(int parentId) const;
  void childrenChanged() { childListsValid = false; }

  // How many records ahead a pass over records that lie apart asks for one's memory, by
  // the work the pass does on each: one that only tests a field looks further ahead than
  // the passes of addAll, which place, index and link every record of the batch.
  static constexpr int kAheadOfTests = 16;
  static constexpr int kAheadOfBatch = 8;

  Node** nodes;
  int count;
  int zeroIndex;
  int capacity;
  // Set once two records of one id were held at a time (an id added twice, or twice in
  // one batch): the positions of ids can then no longer be told from their distance.
  bool duplicateIds;
  MBasicString ownerInstance;
  mutable NodeNameIndex namesIndex;
  mutable bool namesIndexed;
  mutable std::unordered_map<int, std::vector<Node*>> childLists;
  mutable bool childListsValid;
};

#endif
