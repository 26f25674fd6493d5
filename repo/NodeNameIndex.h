// The node cache's index of records by parent and own name: a multimap from 64-bit keys
// to node ids, kept as one open-addressed table (linear probing, deletion by shifting
// back), so that a lookup reads one or two neighbouring slots instead of chasing the
// heap nodes of a standard multimap, and a cache of a million records holds one array
// rather than a million small allocations. A key may be held with any number of ids,
// the same id included; id 0 marks a free slot and is never held.
#ifndef REPO_NODENAMEINDEX_H
#define REPO_NODENAMEINDEX_H

#include <cstddef>
#include <vector>

class NodeNameIndex {
 public:
  NodeNameIndex() : used(0), mask(0) {}

  size_t size() const { return used; }
  // Room for n entries in all without growing on the way.
  void reserve(size_t n);
  void clear();
  void insert(unsigned long long key, int id);
  // Removes one entry of the key and id; false when there is none.
  bool erase(unsigned long long key, int id);
  // Calls visit(id) for every entry of the key; visit must not change the index.
  template <class Visit>
  void forEach(unsigned long long key, Visit visit) const {
    if (used == 0) return;
    for (size_t i = home(key);; i = (i + 1) & mask) {
      const Slot& s = slots[i];
      if (s.id == 0) return;
      if (s.key == key) visit(s.id);
    }
  }

 private:
  struct Slot {
    unsigned long long key;
    int id;
  };

  size_t home(unsigned long long key) const {
    // The low bits of a key are a text hash and its high bits a parent id: mixed, so
    // that neighbouring parents and similar names spread over the table.
    const unsigned long long mixed = (key ^ (key >> 29)) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(mixed >> 20) & mask;
  }
  void grow(size_t slotCount);
  void place(unsigned long long key, int id);

  std::vector<Slot> slots;
  size_t used;
  size_t mask;
};

#endif
