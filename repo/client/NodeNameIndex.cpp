#include "repo/NodeNameIndex.h"

namespace {

const size_t kSmallest = 16;

}  // namespace

void NodeNameIndex::reserve(size_t n) {
  // At most half the slots are taken, so that probe runs stay short.
  size_t wanted = kSmallest;
  while (wanted < 2 * n) wanted *= 2;
  if (wanted > slots.size()) grow(wanted);
}

void NodeNameIndex::clear() {
  std::vector<Slot>().swap(slots);
  used = 0;
  mask = 0;
}

void NodeNameIndex::grow(size_t slotCount) {
  std::vector<Slot> old;
  old.swap(slots);
  slots.assign(slotCount, Slot{0, 0});
  mask = slotCount - 1;
  used = 0;
  for (const Slot& s : old) {
    if (s.id != 0) place(s.key, s.id);
  }
}

void NodeNameIndex::place(unsigned long long key, int id) {
  size_t i = home(key);
  while (slots[i].id != 0) i = (i + 1) & mask;
  slots[i] = Slot{key, id};
  ++used;
}

void NodeNameIndex::insert(unsigned long long key, int id) {
  if (id == 0) return;
  if (2 * (used + 1) > slots.size()) grow(slots.empty() ? kSmallest : 2 * slots.size());
  place(key, id);
}

bool NodeNameIndex::erase(unsigned long long key, int id) {
  if (used == 0 || id == 0) return false;
  size_t i = home(key);
  for (;; i = (i + 1) & mask) {
    if (slots[i].id == 0) return false;
    if (slots[i].key == key && slots[i].id == id) break;
  }
  // Entries after the hole whose run would break there move back into it, so that every
  // entry stays reachable from its home slot without a marker for removed ones.
  size_t hole = i;
  for (size_t j = (hole + 1) & mask; slots[j].id != 0; j = (j + 1) & mask) {
    const size_t h = home(slots[j].key);
    // j's entry may stay when its home lies cyclically in (hole, j].
    const bool stays = hole <= j ? (hole < h && h <= j) : (hole < h || h <= j);
    if (stays) continue;
    slots[hole] = slots[j];
    hole = j;
  }
  slots[hole] = Slot{0, 0};
  --used;
  return true;
}
