// The partial node cache of clients that reach a repository server remotely: only the
// nodes fetched so far, kept both in a map from id to record and as a tree of child
// lists under the root, through which names are resolved. Its records are node handles
// (repo/model/MRepoNodeImpl.h); every operation holds the cache mutex.
#ifndef REPO_SPARSENODECACHE_H
#define REPO_SPARSENODECACHE_H

#include "KovUtil/MList.h"
#include "KovUtil/MMap.h"
#include "repo/BasicNodeCache.h"
#include "repo/MGlobalName.h"

#include <vector>

class Data;
class KovRepoCommitData;
class KovRepoInteger;
class KovRepoNode;

// Orders records parents first: directories by descending id (they are made with ever
// lower ids), then objects by ascending id.
class Sort {
 public:
  static void sort(Node** records, int lo, int hi, int (*compare)(Node*, Node*));
  static int nodeIdComparator(Node* a, Node* b);
};

class SparseNodeCache : public BasicNodeCache {
 public:
  SparseNodeCache();
  ~SparseNodeCache() override;

  bool needsResync() const { return resync != 0; }
  // Setting the flag empties the cache first.
  void setNeedsResync(unsigned char flag);
  // Destroys every record; the root stays, without children.
  void clear();

  Node* get(int id) const;
  // Null for id 0.
  Node* get(int id, unsigned char skipDeleted) const;
  // Walks the name's components from the root; the root itself has no name here.
  Node* get(const MGlobalName& name, unsigned char skipDeleted) const;
  Node* get(MGlobalName name) const { return get(name, 1); }
  // The deepest record reached on the name's path (the root when nothing is cached).
  Node* getClosest(const MGlobalName& name) const;
  // The path prefixes still to fetch, shortest first; the caller owns list and names.
  MList<MGlobalName*>* findMissingParents(const MGlobalName& name);

  // A record whose parent is not cached stays out (its inCache flag clear).
  void add(Node* record);
  void add(MList<Node*>& records);
  // Each record (null entries skipped) in the list's order: one of an id the cache holds
  // a valid record of goes to held, any other is added as add adds it. Under one hold of
  // the cache mutex and one look at the id map per record.
  void addNew(MList<Node*>& records, MList<Node*>& held);
  // With keep the record stays in memory and in the id map, invalid.
  void remove(Node* record, unsigned char keep);
  void remove(int id, unsigned char keep);
  void removeNewLocked(const MBasicString& user);
  // Renumbering a cached record: detachId takes its id out of the id map (the record
  // stays in its parent's child list), attachId puts it back under the id it now has.
  // Several records may swap ids between the two steps without colliding.
  void detachId(int id);
  void attachId(Node* record);

  void mergeAndCommit(MList<Node*>& records, unsigned char flag, MBasicString& committer, long commitTime,
                      unsigned char dropData);
  void merge(MList<Node*>& records, unsigned char flag) { mergeAndCommit(records, flag, c_empty, 0, 0); }
  void mergeAndDropData(MList<Node*>& records) { mergeAndCommit(records, 0, c_empty, 0, 1); }

  // The caller owns the record, not the nodes it lists.
  KovRepoCommitData* getCommitData(const MBasicString& user) const;

  bool isCached(MList<Node*>& records, unsigned char withChildren, unsigned char withRefs, unsigned char withData);
  bool isCached(Node* record, unsigned char withChildren, unsigned char withRefs, unsigned char withData);
  bool isCached(const Data* data, unsigned char withData);
  void clearMarks();

  void formPath(const Node& record, KovRepoString*& elements, int& count) const;
  MList<MBasicString> formPath(const Node& record) const;
  MBasicString formPathString(const Node& record) const;
  MGlobalName idToGlobalName(const MBasicString& instance, const Node* record);

  MList<KovRepoNode*>* getReferencingNodes(int id) const;
  void updateReferencingNodes(int oldId, int newId);
  void updateReferencingNodes(MMap<int, int>& newIds);
  void flushUnlockedData();
  void listChanges(const MBasicString&, unsigned char) {}

  static void InitializeStatics();
  static void ReleaseStatics();

  static KovRepoInteger* zeroVal;
  static MGlobalName* emptyString;
  static MBasicString c_empty;

 private:
  // The parent record: the root for parent id 0, else the cached, valid record.
  Node* parentOf(int parentId) const;
  // The child the walk of a name takes at one component, or null.
  static Node* childNamed(Node* parent, const char* component, bool allowDeleted);
  // How far the walk of a name gets: the record reached and the number of components
  // matched.
  Node* walk(const MGlobalName& name, bool allowDeleted, int& matched) const;
  // What add does once the parent and the id map's entry for the record are known.
  void addUnder(Node* parent, Node* record, Node* existing);
  void destroyRecord(Node* record);

  // The records by id. Walked in the order a map of 101 chained buckets keyed by int
  // walks them (buckets up by the folded id, each chain from its newest entry), which
  // the commit record's lists and the referencing-node lists follow; each bucket keeps
  // its ids and records side by side, so that a record costs no heap block of its own.
  class IdIndex {
   public:
    Node* get(int id) const;
    // A new id goes where the map's chain puts it, at the head of its bucket.
    void putAbsent(int id, Node* record);
    // The record of an id held takes its place; another id goes in as putAbsent.
    void put(int id, Node* record);
    void remove(int id);
    void clear();
    // Room for about `more` new ids spread over the buckets, taken at once.
    void reserve(size_t more);
    // `visit` must not add or take out ids.
    template <class Visit>
    void forEach(Visit visit) const {
      for (const std::vector<Entry>& bucket : buckets) {
        for (size_t i = bucket.size(); i-- > 0;) visit(bucket[i].record);
      }
    }
    // Empties the index, handing each record to `destroy` in the walk's order once its
    // bucket is out of the index; allocates nothing.
    template <class Destroy>
    void destroyAll(Destroy destroy) {
      for (std::vector<Entry>& bucket : buckets) {
        std::vector<Entry> taken;
        taken.swap(bucket);
        for (size_t i = taken.size(); i-- > 0;) destroy(taken[i].record);
      }
    }

   private:
    static const unsigned int kBuckets = 101;
    static unsigned int bucketOf(int id) {
      const unsigned int value = static_cast<unsigned int>(id);
      return (((value >> 16) ^ value) & 0xFFFFu) % kBuckets;
    }
    struct Entry {
      int id;
      Node* record;
    };
    static const size_t kAbsent = static_cast<size_t>(-1);
    // Where `id` stands in `bucket`, from its newest entry; kAbsent when it does not.
    static size_t find(const std::vector<Entry>& bucket, int id);
    // Each chain from its oldest entry up: its head is the back.
    std::vector<Entry> buckets[kBuckets];
  };

  unsigned char resync;
  IdIndex idMap;
};

#endif
