#include "KovUtil/MBasicString.h"
#include "KovUtil/MFastMap.h"
#include "KovUtil/MMap.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

// Counts live copies, so the tests see which copies the map deletes.
struct Counted {
  static int s_live;
  explicit Counted(int v = 0) : value(v) { ++s_live; }
  Counted(const Counted& other) : value(other.value) { ++s_live; }
  Counted& operator=(const Counted& other) {
    value = other.value;
    return *this;
  }
  ~Counted() { --s_live; }
  int value;
};
int Counted::s_live = 0;

// A value whose copy finds the heap exhausted.
struct Greedy {
  Greedy() {}
  Greedy(const Greedy&) { throw std::bad_alloc(); }
};

template <class K, class V>
std::vector<std::pair<K, V>> walk(const MMap<K, V>& map) {
  std::vector<std::pair<K, V>> out;
  for (typename MMap<K, V>::iterator it = map.begin(); it != map.end(); ++it) out.emplace_back((*it).first(), *(*it).second());
  return out;
}

std::vector<int> keys(const MMap<int, int>& map) {
  std::vector<int> out;
  for (const auto& kv : walk(map)) out.push_back(kv.first);
  return out;
}

void expectMapModified(const MException& e) {
  EXPECT_STREQ("KOVUTIL_ERROR_MAP", e.getErrorCode().c_str());
  EXPECT_STREQ("The map has been modifed in enumeration loop.", e.getDescription(0).c_str());
  EXPECT_TRUE(e.getRole().empty() && e.getCategory().empty());
}

TEST(MMap, PutGetRemoveAndOwnership) {
  Counted::s_live = 0;
  {
    MMap<MBasicString, Counted> map(101);
    EXPECT_EQ(0u, map.size());
    EXPECT_TRUE(map.put("a", Counted(1), 0));
    EXPECT_FALSE(map.put("a", Counted(2), 0));  // kept, and nothing of the new value stored
    EXPECT_EQ(1, map.get("a")->value);
    EXPECT_EQ(1, Counted::s_live);
    EXPECT_TRUE(map.insert("a", Counted(3), 1));  // the old copy is deleted
    EXPECT_EQ(3, map.get("a")->value);
    EXPECT_EQ(1, Counted::s_live);
    EXPECT_TRUE(map.put("b", Counted(4), 0));
    EXPECT_EQ(2u, map.size());
    EXPECT_EQ(nullptr, map.get("c"));
    EXPECT_FALSE(map.remove("c"));
    EXPECT_TRUE(map.find("c") == map.end());
    EXPECT_TRUE(map.erase("a"));
    EXPECT_EQ(1, Counted::s_live);
    map.clear();
    EXPECT_EQ(0u, map.size());
    EXPECT_EQ(0, Counted::s_live);
    EXPECT_TRUE(map.put("again", Counted(5), 0));  // usable after clear
    EXPECT_EQ(101u, map.getBucketCount());
  }
  EXPECT_EQ(0, Counted::s_live);
}

TEST(MMap, AMapNeverFilledAnswersEveryOperation) {
  MMap<MBasicString, int> empty(101);
  EXPECT_EQ(nullptr, empty.get("a"));
  EXPECT_FALSE(empty.remove("a"));
  EXPECT_EQ(0u, empty.size());
  EXPECT_TRUE(empty.begin() == empty.end());
  EXPECT_TRUE(empty.find("a") == empty.end());
  std::unique_ptr<MEnumerator<MBasicString, int>> walk(empty.newEnumerator());
  MBasicString key;
  int value = 0;
  EXPECT_FALSE(walk->next(key, value));
  empty.clear();
  // Copies of it, and copies into it, in both directions.
  MMap<MBasicString, int> copy(empty);
  EXPECT_EQ(0u, copy.size());
  MMap<MBasicString, int> filled(7);
  filled.put("x", 1, 1);
  filled = empty;  // keeps its own keys
  EXPECT_EQ(1, *filled.get("x"));
  empty = filled;
  EXPECT_EQ(1, *empty.get("x"));
  EXPECT_TRUE(empty.remove("x"));
  EXPECT_EQ(0u, empty.size());
  EXPECT_TRUE(empty.begin() == empty.end());
}

TEST(MMap, PointerValuesAreCellsNotOwnedObjects) {
  Counted::s_live = 0;
  Counted* object = new Counted(7);
  {
    MMap<int, Counted*> map(101);
    map.put(1, object, 0);
    Counted** cell = map.get(1);
    ASSERT_NE(nullptr, cell);
    EXPECT_EQ(object, *cell);
    EXPECT_TRUE(map.remove(1));
    map.put(2, object, 0);
  }
  EXPECT_EQ(1, Counted::s_live);  // neither removal nor destruction deleted it
  delete object;
}

TEST(MMap, ChainsTakeNewKeysAtTheHead) {
  MMap<int, int> one(1);
  for (int k : {1, 2, 3}) one.put(k, k * 10, 0);
  EXPECT_EQ((std::vector<int>{3, 2, 1}), keys(one));

  // 0 and 0x00010001 share bucket 0 of 503; 5 sits in bucket 5.
  MMap<int, int> map(503);
  map.put(0x00010001, 1, 0);
  map.put(5, 2, 0);
  map.put(0, 3, 0);
  EXPECT_EQ((std::vector<int>{0, 0x00010001, 5}), keys(map));
  // A key known to be absent goes where put would put it, and its entry is handed back.
  MMap<int, int>::Entry* added = map.putAbsent(0x00020002, 4);
  EXPECT_EQ((std::vector<int>{0x00020002, 0, 0x00010001, 5}), keys(map));
  EXPECT_EQ(4u, map.size());
  EXPECT_EQ(added->second(), map.get(0x00020002));
  MMap<int, int> fresh(7);
  EXPECT_EQ(4, fresh.putAbsent(4, 40)->first());
  EXPECT_EQ(40, *fresh.get(4));
  map.remove(0x00020002);

  // find() records its entry's bucket and goes on with the rest of the walk.
  MMap<int, int>::iterator it = map.find(0x00010001);
  ASSERT_TRUE(it != map.end());
  ++it;
  EXPECT_EQ(5, (*it).first());
  ++it;
  EXPECT_TRUE(it == map.end());
  ++it;  // stays at the end
  EXPECT_TRUE(it == map.end());
}

// Walks look only at the buckets entries were put in since the last clear, and still find
// every entry, after removals at either end and after a clear.
TEST(MMap, WalksFindEveryEntryWhereverItsBucketLies) {
  MMap<int, int> map(503);
  for (int k : {400, 3, 250, 502, 0}) map.put(k, k, 0);
  EXPECT_EQ((std::vector<int>{0, 3, 250, 400, 502}), keys(map));
  map.remove(0);
  map.remove(502);
  EXPECT_EQ((std::vector<int>{3, 250, 400}), keys(map));
  map.remove(3);
  map.remove(400);
  EXPECT_EQ((std::vector<int>{250}), keys(map));
  map.clear();
  EXPECT_TRUE(keys(map).empty());
  for (int k : {480, 7}) map.put(k, k, 0);
  EXPECT_EQ((std::vector<int>{7, 480}), keys(map));

  // An enumerator that came to the end stays there, even for entries put later above or
  // below the ones it saw.
  MMapEnumerator<int, int>* e = map.newEnumerator();
  int key = 0, value = 0;
  ASSERT_TRUE(e->next(key, value));
  ASSERT_TRUE(e->next(key, value));
  EXPECT_FALSE(e->next(key, value));
  map.put(490, 490, 0);
  map.put(1, 1, 0);
  EXPECT_FALSE(e->next(key, value));
  delete e;
  EXPECT_EQ((std::vector<int>{1, 7, 480, 490}), keys(map));
  // A copy walks its own entries alike.
  const MMap<int, int> copy(map);
  EXPECT_EQ((std::vector<int>{1, 7, 480, 490}), keys(copy));
}

TEST(MMap, CopyReversesChainsAndAssignmentKeepsOwnKeys) {
  MMap<int, int> source(1);
  for (int k : {1, 2, 3}) source.put(k, k * 10, 0);
  const MMap<int, int> copy(source);
  EXPECT_EQ((std::vector<int>{1, 2, 3}), keys(copy));
  EXPECT_EQ(30, *copy.get(3));

  MMap<int, int> target(7);
  target.put(3, 99, 0);
  target.put(42, 420, 0);
  target = source;
  EXPECT_EQ(4u, target.size());
  EXPECT_EQ(30, *target.get(3));   // the source's value
  EXPECT_EQ(420, *target.get(42)); // the target's own key stays
  MMap<int, int>& self = target;
  target = self;
  EXPECT_EQ(4u, target.size());
}

TEST(MMap, RemovingTheEntryUnderAWalk) {
  MMap<int, int> map(503);
  for (int k : {1, 2, 3}) map.put(k, k, 0);

  MMap<int, int>::iterator it = map.begin();
  EXPECT_EQ(1, (*it).first());
  map.remove(1);
  try {
    ++it;
    FAIL() << "advance after removal";
  } catch (const MException& e) {
    expectMapModified(e);
  }
  EXPECT_TRUE(it == map.end());

  MMapEnumerator<int, int>* e = map.newEnumerator();
  int key = 0, value = 0;
  ASSERT_TRUE(e->next(key, value));
  EXPECT_EQ(2, key);
  map.remove(2);
  EXPECT_THROW(e->next(key, value), MException);
  ASSERT_TRUE(e->next(key, value));  // starts again from the first bucket
  EXPECT_EQ(3, key);
  EXPECT_FALSE(e->next(key, value));
  EXPECT_FALSE(e->next(key, value));  // and keeps answering false
  delete e;

  // Removing another entry goes unreported.
  map.put(10, 10, 0);
  MMap<int, int>::iterator on3 = map.find(3);
  map.remove(10);
  ++on3;
  EXPECT_TRUE(on3 == map.end());

  // A walk that went on past one removal still sees a later one, and a clear.
  for (int k : {20, 21, 22, 23}) map.put(k, k, 0);
  MMap<int, int>::iterator on20 = map.find(20);
  map.remove(23);
  ++on20;
  EXPECT_EQ(21, (*on20).first());
  map.remove(21);
  EXPECT_THROW(++on20, MException);
  MMapEnumerator<int, int>* walker = map.newEnumerator();
  ASSERT_TRUE(walker->next(key, value));
  map.clear();
  EXPECT_THROW(walker->next(key, value), MException);
  EXPECT_FALSE(walker->next(key, value));
  delete walker;
}

TEST(MMap, EnumeratorCopiesOutInWalkOrder) {
  MMap<MBasicString, MBasicString> map(3);
  const char* names[] = {"alpha", "beta", "gamma", "delta", "eps"};
  for (const char* n : names) map.put(n, MBasicString(n) + "!", 0);
  std::vector<std::string> viaIterator;
  for (const auto& kv : walk(map)) viaIterator.push_back(kv.first.c_str());
  MMapEnumerator<MBasicString, MBasicString>* e = map.newEnumerator();
  MBasicString key, value;
  std::vector<std::string> viaEnumerator;
  while (e->next(key, value)) {
    EXPECT_STREQ((std::string(key.c_str()) + "!").c_str(), value.c_str());
    viaEnumerator.push_back(key.c_str());
  }
  delete e;
  EXPECT_EQ(viaIterator, viaEnumerator);
  EXPECT_EQ(5u, viaEnumerator.size());
  // Buckets ascend by the string hash.
  unsigned int last = 0;
  for (const std::string& k : viaEnumerator) {
    const unsigned int bucket = MHash::elfHash(k.c_str()) % 3;
    EXPECT_LE(last, bucket);
    last = bucket;
  }
}

TEST(MMap, NullValueAndExhaustedHeap) {
  try {
    MMapEntry<int, int> entry(1, nullptr);
    FAIL();
  } catch (const MException& e) {
    EXPECT_STREQ("KOVUTIL_ERROR_DATA_NULL_PARAMETER", e.getErrorCode().c_str());
    EXPECT_STREQ("NULL parameter passed: Map Element", e.getDescription(0).c_str());
  }
  MMap<int, Greedy> map(11);
  try {
    map.put(1, Greedy(), 1);
    FAIL();
  } catch (const MException& e) {
    EXPECT_STREQ("YXSDKC-0200", e.getErrorCode().c_str());
  }
  EXPECT_EQ(0u, map.size());
}

struct Name : MHashable {
  explicit Name(unsigned int h = 0) : hash(h) {}
  unsigned int getHashVal() const override { return hash; }
  bool operator==(const Name& other) const { return hash == other.hash; }
  unsigned int hash;
};

TEST(MMap, PointerAndSelfHashingKeys) {
  Counted a, b;
  MMap<const Counted*, int> byObject(101);
  byObject.put(&a, 1, 0);
  byObject.put(&b, 2, 0);
  EXPECT_EQ(2, *byObject.get(&b));
  EXPECT_EQ(&a, (*byObject.find(&a)).first());
  EXPECT_TRUE(byObject.remove(&a));
  EXPECT_EQ(nullptr, byObject.get(&a));
  // Self-hashing keys choose their bucket by the low 16 bits of their own value.
  MMap<Name, int> byName(1000);
  byName.put(Name(0x10005), 1, 0);
  byName.put(Name(5), 2, 0);
  EXPECT_EQ(5u, byName.getHashIndex(Name(0x10005)));
  EXPECT_EQ(2, *byName.get(Name(5)));
  EXPECT_EQ(1, *byName.get(Name(0x10005)));
  MMap<Name, int>::iterator first = byName.begin();
  EXPECT_EQ(5u, (*first).first().hash);  // newest first in the shared bucket
}

TEST(MFastMap, HundredAndOneBucketsOverTheStringHash) {
  MFastMap<MBasicString, unsigned int> map;
  EXPECT_EQ(101u, map.getBucketCount());
  const char* a = "abc";
  const char* high = "\xe9t\xe9";
  map.put(a, 1, 0);
  map.put(high, 2, 0);
  EXPECT_EQ(MHash::elfHash(high) % 101, map.getHashIndex(MBasicString(high)));
  EXPECT_EQ(2u, *map.get(high));
  MFastMap<MBasicString, unsigned int> copy(map);
  EXPECT_EQ(2u, copy.size());
  EXPECT_EQ(1u, *copy.get(a));
}

}  // namespace
