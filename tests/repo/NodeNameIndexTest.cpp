/*
 * Checks an index from 64-bit keys to integer ids in which a key may hold many ids and the same id
 * more than once. One test drives it and a multimap with the same random steps and compares them;
 * the other uses fixed contents to check growing and emptying. Both read a key through idsOf,
 * which sorts, so the order of visiting is left open.
 */
#include "repo/NodeNameIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace {

std::vector<int> idsOf(const NodeNameIndex& index, unsigned long long key) {
  std::vector<int> ids;
  index.forEach(key, [&](int id) { ids.push_back(id); });
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace

// Random inserts and removals against a standard multimap, over few keys (long probe
// runs, many ids per key, the same id twice) in a table that grows from its smallest
// size: every removal must leave each remaining entry reachable.
TEST(NodeNameIndexTest, AgreesWithAMultimapThroughInsertsAndRemovals) {
  std::mt19937 random(85);
  const unsigned long long keys[] = {1, 2, 3, 17, 1ull << 40, (5ull << 32) | 7, 0};
  NodeNameIndex index;
  std::multimap<unsigned long long, int> expected;
  for (int step = 0; step < 20000; ++step) {
    const unsigned long long key = keys[random() % 7];
    const int id = static_cast<int>(random() % 40) - 20;
    if (random() % 3 != 0) {
      index.insert(key, id);
      // The index does not store id 0, which the range -20 to 19 does produce, so the model leaves
      // it out and later expects its removal to return false.
      if (id != 0) expected.emplace(key, id);
    } else {
      bool held = false;
      auto range = expected.equal_range(key);
      for (auto it = range.first; it != range.second; ++it) {
        if (it->second == id) {
          // Erasing by iterator takes out one entry; erasing by key would drop all ids of that
          // key.
          expected.erase(it);
          held = true;
          break;
        }
      }
      ASSERT_EQ(held, index.erase(key, id)) << "step " << step;
    }
    if (step % 97 != 0) continue;
    ASSERT_EQ(expected.size(), index.size());
    for (unsigned long long k : keys) {
      std::vector<int> want;
      auto range = expected.equal_range(k);
      for (auto it = range.first; it != range.second; ++it) want.push_back(it->second);
      std::sort(want.begin(), want.end());
      ASSERT_EQ(want, idsOf(index, k)) << "step " << step << " key " << k;
    }
  }
}

TEST(NodeNameIndexTest, ReserveAndClearKeepWhatIsThereOrDropIt) {
  NodeNameIndex index;
  // Ids 1 to 1000 spread evenly over ten keys: key 3 gets 3, 13, up to 993, which makes 100.
  for (int id = 1; id <= 1000; ++id) index.insert(static_cast<unsigned long long>(id % 10), id);
  index.reserve(100000);
  EXPECT_EQ(1000u, index.size());
  EXPECT_EQ(100u, idsOf(index, 3).size());
  EXPECT_FALSE(index.erase(11, 1));
  // Key 3 exists but id 4 lies under key 4: both must match.
  EXPECT_FALSE(index.erase(3, 4));
  index.clear();
  EXPECT_EQ(0u, index.size());
  EXPECT_TRUE(idsOf(index, 3).empty());
  EXPECT_FALSE(index.erase(3, 3));
  index.insert(3, 3);
  EXPECT_EQ(std::vector<int>{3}, idsOf(index, 3));
}
