// What both node caches share: the root record, the cache mutex, the cache number and
// the two sets of substitution variables, global (the instance's) and client (one
// client's own), with the %%NAME%% substitution that replaces references in texts by
// their values, client variables first.
#ifndef REPO_BASICNODECACHE_H
#define REPO_BASICNODECACHE_H

#include "KovUtil/MBasicString.h"
#include "KovUtil/MList.h"
#include "repo/GlobalVar.h"
#include "repo/KovRepoString.h"
#include "repo/Node.h"

#include <utility>
#include <vector>

class KovRepoAssocValue;
class KovRepoCommitData;

class BasicNodeCache {
 public:
  BasicNodeCache();
  virtual ~BasicNodeCache();

  void setTop(Node* root);
  Node* getTop() const { return top; }

  // Replaces every complete reference, scanning from the right; values are not scanned
  // again. A reference to a missing or deleted variable raises VariableNotFoundException.
  MBasicString substitute(const MBasicString& text) const;
  // A stored text as applications see it: a reference into another instance when it is
  // one, else the text; substitute exactly 1 expands variable references first.
  KovRepoAssocValue* textValue(const MBasicString& text, unsigned char substitute) const;
  // The variable of a reference: the client set's, unless missing or deleted there.
  // The pointer is into the cache and valid until that set next changes.
  GlobalVar* getSubstVar(const MBasicString& name) const;

  GlobalVar* getGlobalVar(const MBasicString& name) const;
  // Null as well when the variable is hidden from a non-empty user.
  GlobalVar* getGlobalVar(const MBasicString& name, const MBasicString& user) const;
  GlobalVarArray* getAllGlobalVarVals() const { return globalVars; }
  // A new array owned by the caller: the whole set for the empty user, else the user's view.
  GlobalVarArray* getAllGlobalVarVals(const MBasicString& user) const;
  // A null or empty list drops the set.
  void setGlobalVarVals(const MList<GlobalVar>* list);
  // The variable replaced, or the null variable; an empty name changes nothing.
  GlobalVar setGlobalVarVal(const GlobalVar& v);
  void removeGlobalVar(const MBasicString& name);
  void rollBackGlobalVars(const MBasicString& user);
  // With stamp, the committed variables and the record's own get the time.
  void commitGlobalVars(KovRepoCommitData& record, unsigned int time, unsigned char stamp);

  GlobalVar* getClientVar(const MBasicString& name, const MBasicString& user) const;
  GlobalVarArray* getAllClientVarVals() { return clientVars; }
  void setClientVarVals(MList<GlobalVar>* list);
  GlobalVar setClientVarVal(const GlobalVar& v);
  void removeClientVar(const MBasicString& name);

  int getCacheId() const { return cacheId; }

  // A walk over records (the reference and child walks, the checks of what is cached)
  // marks the records it reached with its own number, so that starting one needs no pass
  // over every record to clear the marks of the last. The numbers are unique across
  // caches, since records pass from one cache to another, and never 0, a new record's.
  void startWalk() { walk = nextWalk(); }
  bool isVisited(const Node* record) const { return record->visit == walk; }
  void setVisited(Node* record) const { record->visit = walk; }

  // Locks and unlocks the cache mutex, recursively; nothing for a cache without one.
  void lockCache() const;
  void unlockCache() const;

  static int cacheIDGenerator;

  // Holds the cache mutex for a scope.
  class Guard {
   public:
    explicit Guard(const BasicNodeCache& cache) : cache(cache) { cache.lockCache(); }
    ~Guard() { cache.unlockCache(); }

   private:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    const BasicNodeCache& cache;
  };

 protected:
  // The own-name texts of record and its ancestors, from the topmost one reached down to
  // record, as a new array of count strings (delete[]). The chain ends after a top-level
  // record or before a parent that parentOf (a record's cached parent, or null) misses.
  template <class ParentOf>
  static KovRepoString* collectPath(const Node& record, int& count, ParentOf parentOf);
  // "/" and the own name of each level from the topmost ancestor reached down.
  template <class ParentOf>
  static MBasicString pathString(const Node& record, ParentOf parentOf);
  // The absolute name in an instance of the path collectPath gives, made from the
  // records' own texts without copying them on the way.
  template <class ParentOf>
  static MGlobalName nameOfRecord(const MBasicString& instance, const Node& record, ParentOf parentOf);
  // The absolute name of the path elements in an instance, under the string pool's
  // batch lock; the elements are freed.
  static MGlobalName nameOfPath(const MBasicString& instance, KovRepoString* elements, int count);
  // The elements as texts; the elements are freed.
  static MList<MBasicString> textsOfPath(KovRepoString* elements, int count);

  static unsigned long long nextWalk();

  Node* top;
  void* mutex;
  int cacheId;
  GlobalVarArray* globalVars;
  GlobalVarArray* clientVars;
  unsigned long long walk;

 private:
  BasicNodeCache(const BasicNodeCache&) = delete;
  BasicNodeCache& operator=(const BasicNodeCache&) = delete;

  static void replaceSet(GlobalVarArray*& set, const MList<GlobalVar>* list);
  static GlobalVar putInSet(GlobalVarArray*& set, const GlobalVar& v);
};

template <class ParentOf>
KovRepoString* BasicNodeCache::collectPath(const Node& record, int& count, ParentOf parentOf) {
  // Most paths are short: the first levels need no allocation beyond the result.
  const int kFixed = 100;
  const Node* fixed[kFixed];
  std::vector<const Node*> deeper;
  int n = 0;
  for (const Node* r = &record; r != nullptr;) {
    if (n < kFixed) {
      fixed[n] = r;
    } else {
      deeper.push_back(r);
    }
    ++n;
    if (r->parentId == 0) break;
    r = parentOf(r->parentId);
  }
  KovRepoString* elements = MHeapNewArray<KovRepoString>(static_cast<unsigned long>(n));
  for (int i = 0; i < n; ++i) {
    const Node* r = i < kFixed ? fixed[i] : deeper[static_cast<size_t>(i - kFixed)];
    elements[n - 1 - i] = r->getNodeNameStr();
  }
  count = n;
  return elements;
}

template <class ParentOf>
MGlobalName BasicNodeCache::nameOfRecord(const MBasicString& instance, const Node& record, ParentOf parentOf) {
  const int kFixed = 100;
  const char* fixed[kFixed];
  std::vector<const char*> all;
  int n = 0;
  for (const Node* r = &record; r != nullptr;) {
    if (n < kFixed) {
      fixed[n] = r->getNodeNameStr();
    } else {
      if (n == kFixed) all.assign(fixed, fixed + kFixed);
      all.push_back(r->getNodeNameStr());
    }
    ++n;
    if (r->parentId == 0) break;
    r = parentOf(r->parentId);
  }
  const char** names = n <= kFixed ? fixed : all.data();
  for (int i = 0, j = n - 1; i < j; ++i, --j) std::swap(names[i], names[j]);
  return MGlobalName::fromTexts(instance, names, n, true);
}

template <class ParentOf>
MBasicString BasicNodeCache::pathString(const Node& record, ParentOf parentOf) {
  MBasicString text;
  for (const Node* r = &record; r != nullptr;) {
    text = "/" + (r->getNodeNameStr() + text);
    if (r->parentId == 0) break;
    r = parentOf(r->parentId);
  }
  return text;
}

#endif
