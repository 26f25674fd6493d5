// Records of modeled classes: the attribute map, storing and checking values, null
// marks, paths with defaults, the two copy rules, equality, the text form, and writing
// into and reading from message trees through stand-in writers and readers.
#include "data/MInstance.h"

#include "KovUtil/MErrorCodes.h"
#include "ScalarTestSupport.h"
#include "BusFormSupport.h"
#include "StructuredTestSupport.h"
#include "data/MAttributeMap.h"
#include "data/MInstanceImpl.h"
#include "data/MBool.h"
#include "data/MDateTime.h"
#include "data/MReal.h"
#include "data/MInteger.h"
#include "data/MSequence.h"
#include "data/MStringData.h"
#include "message/MTrackingInfo.h"
#include "message/MTree.h"
#include "metadata/MAttributeDescription.h"
#include "metadata/MClassIdentifiers.h"
#include "metadata/MClassRegistry.h"
#include "metadata/MModeledClassDescription.h"
#include "metadata/MPrimitiveClassDescription.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using scalar_test::raised;
using scalar_test::str;
using structured_test::FixedDeserializer;
using structured_test::TextSerializer;
using structured_test::fieldText;

namespace {

const char* const kMismatch = "The specified attribute type does not match with type in class description";

// Base (b1 i4, b2 string) <- Mid (m1 i4) <- Leaf (l1 string, l2 i4 = 42);
// Holder (inner: Base, n: i4); Link (next: Link, v: i4); Empty.
class Records : public ::testing::Test {
 protected:
  void SetUp() override {
    registry = new MClassRegistry(nullptr);
    MModeledClassDescription* base = registry->addModeledClass("/t/Base", "");
    registry->addAttribute(base, "b1", "i4", 0, 0, 0, nullptr);
    registry->addAttribute(base, "b2", "string", 0, 0, 0, nullptr);
    MModeledClassDescription* mid = registry->addModeledClass("/t/Mid", "/t/Base");
    registry->addAttribute(mid, "m1", "i4", 0, 0, 0, nullptr);
    leaf = registry->addModeledClass("/t/Leaf", "/t/Mid");
    registry->addAttribute(leaf, "l1", "string", 0, 0, 0, nullptr);
    registry->addAttribute(leaf, "l2", "i4", 0, 0, 0, new MInteger(42));
    MModeledClassDescription* holder = registry->addModeledClass("/t/Holder", "");
    registry->addAttribute(holder, "inner", "/t/Base", 0, 0, 0, nullptr);
    registry->addAttribute(holder, "n", "i4", 0, 0, 0, nullptr);
    MModeledClassDescription* link = registry->addModeledClass("/t/Link", "");
    registry->addAttribute(link, "next", "/t/Link", 0, 0, 0, nullptr);
    registry->addAttribute(link, "v", "i4", 0, 0, 0, nullptr);
    registry->addModeledClass("/t/Empty", "");
    registry->sync();
    registry->syncInheritance();
  }
  void TearDown() override { delete registry; }

  static std::vector<std::string> enumerated(const MInstance& record) {
    std::vector<std::string> names;
    std::unique_ptr<MInstanceEnumerator> walk(record.newEnumerator());
    MBasicString name;
    MData* value = nullptr;
    while (walk->next(name, value)) names.push_back(str(name) + "=" + str(value->toString()));
    return names;
  }
  static std::vector<std::string> nullMarks(const MInstance& record) {
    std::vector<std::string> names;
    std::unique_ptr<MEnumerator<MBasicString, unsigned char>> walk(record.newNullAttributesEnumerator());
    MBasicString name;
    unsigned char flag = 0;
    while (walk->next(name, flag)) names.push_back(str(name) + "=" + std::to_string(flag));
    return names;
  }

  MClassRegistry* registry = nullptr;
  MModeledClassDescription* leaf = nullptr;
};

TEST(MAttributeMap, BucketsComeFromTheElfHashOverSignedChars) {
  MAttributeMap map(101);
  EXPECT_EQ(37u, map.getHashIndex("abc"));
  EXPECT_EQ(51u, map.getHashIndex("\xE9"));
  // Names with high bytes, colliding names and the empty name are all found again.
  const char* names[] = {"abc", "\xE9", "caf\xE9", "\xFF\xFE\xFD", "", "a", "b", "aaaaaaaaaaaaaaaaaaaaaaaa"};
  for (const char* name : names) map.append(name, nullptr, nullptr);
  map.append("abc", nullptr, nullptr);  // a second entry of one name: the first is found
  map.syncHashTable();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(map[i], map.get(names[i])) << i;
  EXPECT_EQ(nullptr, map.get("missing"));
  EXPECT_EQ(nullptr, map[-1]);
  EXPECT_EQ(nullptr, map[9]);
  int longest = 0, hashed = 0, buckets = 0;
  map.getHashDistribution(longest, hashed, buckets);
  EXPECT_EQ(9, hashed);
  EXPECT_EQ(101, buckets);
  EXPECT_GE(longest, 2);
}

TEST(MAttributeMap, LookupsSeeTheEntriesOfTheLastSync) {
  // 40 names in 7 buckets make long chains, with a repeated name whose first entry must
  // win; the position array outgrows its first size.
  MAttributeMap map(7);
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("n" + std::to_string(i));
  for (const std::string& name : names) map.append(name.c_str(), nullptr, nullptr);
  map.append("n5", nullptr, nullptr);
  EXPECT_EQ(nullptr, map.get("n0"));  // nothing is found before the first sync
  map.syncHashTable();
  for (int i = 0; i < 40; ++i) EXPECT_EQ(map[i], map.get(names[i].c_str())) << i;
  EXPECT_EQ(map[5], map.get("n5"));
  int longest = 0, hashed = 0, buckets = 0;
  map.getHashDistribution(longest, hashed, buckets);
  EXPECT_EQ(41, hashed);
  EXPECT_EQ(7, buckets);
  EXPECT_GE(longest, 6);

  // An entry appended after the sync waits for the next one; a value stored by name
  // lands in the entry found.
  map.append("late", nullptr, nullptr);
  EXPECT_EQ(nullptr, map.get("late"));
  map.syncHashTable();
  EXPECT_EQ(map[41], map.get("late"));
  const MInteger seven(7);
  EXPECT_TRUE(map.setData("n1", &seven));
  EXPECT_TRUE(map[1]->getData()->isEqual(&seven));

  map.clearHashTable();
  EXPECT_EQ(nullptr, map.get("n1"));
  map.getHashDistribution(longest, hashed, buckets);
  EXPECT_EQ(0, hashed);
  EXPECT_EQ(0, longest);

  // Cleared and refilled with a few entries, two of them in one bucket (1 and 8 in 7)
  // and one name twice: found the same way without chains.
  map.clearAttributes();
  EXPECT_EQ(0, map.size());
  EXPECT_EQ(nullptr, map.get("n1"));
  for (const char* name : {"\x01", "\x08", "z", "z", "w"}) map.append(name, nullptr, nullptr);
  EXPECT_EQ(nullptr, map.get("w"));
  map.syncHashTable();
  EXPECT_EQ(map[0], map.get("\x01"));
  EXPECT_EQ(map[1], map.get("\x08"));
  EXPECT_EQ(map[2], map.get("z"));
  EXPECT_EQ(map[4], map.get(MBasicString("w")));
  EXPECT_EQ(nullptr, map.get("n1"));
  map.getHashDistribution(longest, hashed, buckets);
  EXPECT_EQ(5, hashed);
  EXPECT_EQ(2, longest);
  map.clearHashTable();
  EXPECT_EQ(nullptr, map.get("z"));
}

TEST(MAttributeMap, ALookupFromAnExpectedPositionFindsWhatAPlainLookupFinds) {
  // Few entries (compared in order) and many (in chains), each with a name twice: the
  // guess may be right, wrong, out of range, or on the later entry of a repeated name.
  for (int count : {5, 30}) {
    MAttributeMap map(7);
    std::vector<std::string> names;
    for (int i = 0; i < count - 1; ++i) names.push_back("n" + std::to_string(i));
    names.push_back("n1");
    for (const std::string& name : names) map.append(name.c_str(), nullptr, nullptr);
    map.syncHashTable();
    struct Case {
      const char* name;
      int guess;
      int found;  // -1: none
      int next;   // the position afterwards
    };
    const Case cases[] = {
        {"n0", 0, 0, 1}, {"n2", 2, 2, 3}, {"n2", 0, 2, 3},          {"n2", -4, 2, 3},
        {"n2", 999, 2, 3}, {"n1", count - 1, 1, 2}, {"none", 1, -1, 1}, {"", 0, -1, 0},
    };
    for (const Case& c : cases) {
      int position = c.guess;
      AttributeInfo* entry = map.get(c.name, position);
      EXPECT_EQ(c.found < 0 ? nullptr : map[c.found], entry) << count << " " << c.name << " " << c.guess;
      EXPECT_EQ(c.next, position) << count << " " << c.name << " " << c.guess;
    }
    int position = 0;
    EXPECT_EQ(nullptr, map.get(nullptr, position));
  }
}

TEST(MAttributeMap, AMapToldItsHashesFindsWhatAPlainLookupFinds) {
  // Synced with what the caller knows of the hashes: a few entries told theirs differ, a
  // few with a name twice told they do not, and many with a name twice told wrongly that
  // they differ (a map with buckets finds that out itself). Looked up from the right
  // position, a wrong one and out of range, and with a plain lookup.
  struct Case {
    int count;
    bool repeat;    // the last name is the second one again
    bool distinct;  // what the map is told
  };
  const Case cases[] = {{4, false, true}, {5, true, false}, {30, true, true}, {30, false, true}, {1, false, true}};
  for (const Case& c : cases) {
    MAttributeMap map(101);
    std::vector<std::string> names;
    for (int i = 0; i < c.count; ++i) names.push_back("f" + std::to_string(i));
    if (c.repeat) names.back() = names[1];
    map.reserve(c.count);
    for (const std::string& name : names) map.append(name.c_str(), nullptr, nullptr);
    map.syncHashTableKnown(c.distinct);
    for (int i = 0; i < c.count; ++i) {
      const int first = static_cast<int>(std::find(names.begin(), names.end(), names[i]) - names.begin());
      const char* name = names[static_cast<size_t>(i)].c_str();
      for (int guess : {i, 0, c.count - 1, -1, c.count}) {
        int position = guess;
        EXPECT_EQ(map[first], map.get(name, position)) << c.count << " " << name << " " << guess;
        EXPECT_EQ(first + 1, position) << c.count << " " << name << " " << guess;
      }
      EXPECT_EQ(map[first], map.get(name)) << c.count << " " << name;
    }
    int position = 0;
    EXPECT_EQ(nullptr, map.get("absent", position));
    EXPECT_EQ(0, position);
    // Emptied: nothing is found, whatever it was told.
    map.clearHashTable();
    position = 0;
    EXPECT_EQ(nullptr, map.get(names[0].c_str(), position));
  }
}

TEST(MAttributeMap, EntriesInTheReservedBlockAndBeyondItLiveAndGoAlike) {
  // Run under the sanitizers: each entry is destroyed once whichever storage it has.
  const MInteger seven(7);
  MAttributeMap map(101);
  for (int round = 0; round < 3; ++round) {
    map.reserve(3);
    for (int i = 0; i < 6; ++i) map.append(("e" + std::to_string(i)).c_str(), nullptr, i % 2 == 0 ? &seven : nullptr);
    map.reserve(50);  // ignored: the map holds entries
    map.syncHashTable();
    ASSERT_EQ(6, map.size());
    for (int i = 0; i < 6; ++i) {
      AttributeInfo* entry = map.get(("e" + std::to_string(i)).c_str());
      ASSERT_EQ(map[i], entry);
      EXPECT_EQ(i % 2 == 0, entry->getData() != nullptr && entry->getData()->isEqual(&seven));
    }
    EXPECT_TRUE(map.setData("e5", &seven));
    map.clearAttributes();
    EXPECT_EQ(0, map.size());
  }
  // A map dropped full, and records made one after another from the block a thread
  // keeps: their values never mix.
  MAttributeMap full(101);
  full.reserve(2);
  full.append("x", nullptr, &seven);
  for (int i = 0; i < 3; ++i) {
    MAttributeMap next(101);
    next.reserve(4);
    next.append("y", nullptr, nullptr);
    next.syncHashTable();
    EXPECT_EQ(nullptr, next.get("y")->getData());
  }
}

TEST(MAttributeMap, BucketsInTheBlockOrBesideItFindWhatTheyShould) {
  // Maps large enough for buckets: all entries in a reserved block (the buckets go
  // behind them), more entries than the block holds, a block too small for buckets, and
  // maps that take over the block the previous one left; each with a name twice.
  struct Case {
    int reserved;
    int appended;
  };
  const Case cases[] = {{12, 12}, {12, 30}, {3, 12}, {40, 40}, {9, 9}, {20, 10}, {0, 15}};
  const MInteger seven(7);
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      MAttributeMap map(7);
      map.reserve(c.reserved);
      std::vector<std::string> names;
      for (int i = 0; i < c.appended - 1; ++i) names.push_back("k" + std::to_string(i));
      names.push_back("k2");
      for (const std::string& name : names) map.append(name.c_str(), nullptr, &seven);
      map.syncHashTable();
      for (int i = 0; i < c.appended - 1; ++i) {
        EXPECT_EQ(map[i], map.get(names[static_cast<size_t>(i)].c_str())) << c.reserved << " " << c.appended << " " << i;
        int position = i;
        EXPECT_EQ(map[i], map.get(names[static_cast<size_t>(i)].c_str(), position)) << c.reserved << " " << i;
      }
      int position = c.appended - 1;  // the later entry of "k2"
      EXPECT_EQ(map[2], map.get("k2", position));
      EXPECT_EQ(3, position);
      EXPECT_EQ(nullptr, map.get("absent"));
      int longest = 0, hashed = 0, buckets = 0;
      map.getHashDistribution(longest, hashed, buckets);
      EXPECT_EQ(c.appended, hashed);
      EXPECT_GE(longest, (c.appended + 6) / 7);
      // Emptied and filled again past the block: the buckets of the new entries.
      map.clearAttributes();
      for (int i = 0; i < c.appended + 5; ++i) map.append(("m" + std::to_string(i)).c_str(), nullptr, nullptr);
      map.syncHashTable();
      for (int i = 0; i < c.appended + 5; ++i) EXPECT_EQ(map[i], map.get(("m" + std::to_string(i)).c_str())) << i;
      EXPECT_EQ(nullptr, map.get("k0"));
    }
  }
}

TEST(MAttributeMap, ALookupFromTheRightPositionStillFindsTheFirstOfARepeatedName) {
  // Maps with buckets, built in turn so that some take the buckets the one before left:
  // all names different, then the same names but the last one repeating an earlier
  // one, and back. The later entry of a repeated name is never the one found.
  std::vector<std::string> distinct;
  for (int i = 0; i < 20; ++i) distinct.push_back("d" + std::to_string(i));
  std::vector<std::string> repeated = distinct;
  repeated.back() = distinct[5];
  const std::vector<std::string>* const rounds[] = {&distinct, &distinct, &repeated, &repeated, &distinct, &repeated};
  for (size_t r = 0; r < sizeof rounds / sizeof rounds[0]; ++r) {
    const std::vector<std::string>& names = *rounds[r];
    MAttributeMap map(101);
    map.reserve(static_cast<int>(names.size()));
    for (const std::string& name : names) map.append(name.c_str(), nullptr, nullptr);
    map.syncHashTable();
    for (size_t i = 0; i < names.size(); ++i) {
      const int first = static_cast<int>(std::find(names.begin(), names.end(), names[i]) - names.begin());
      int position = static_cast<int>(i);
      EXPECT_EQ(map[first], map.get(names[i].c_str(), position)) << r << " " << names[i];
      EXPECT_EQ(first + 1, position) << r << " " << names[i];
    }
  }
}

TEST(MAttributeMap, RecordsBuiltInTurnFindTheirOwnNames) {
  // Records' maps built one after the other on one thread: the same names again, other
  // names of the same count, a single name changed, a name moved, one name more; each
  // with a name twice, whose first entry must win.
  auto namesOf = [](const char* stem, int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count - 1; ++i) names.push_back(stem + std::to_string(i));
    names.push_back(names[3]);
    return names;
  };
  std::vector<std::vector<std::string>> sets = {namesOf("a", 20), namesOf("a", 20), namesOf("b", 20)};
  sets.push_back(sets[0]);
  sets.back()[7] = "changed";
  sets.push_back(sets[0]);
  std::swap(sets.back()[4], sets.back()[9]);
  sets.push_back(namesOf("a", 21));
  sets.push_back(sets[0]);
  for (size_t s = 0; s < sets.size(); ++s) {
    const std::vector<std::string>& names = sets[s];
    MAttributeMap map(101);
    map.reserve(static_cast<int>(names.size()));
    for (const std::string& name : names) map.append(name.c_str(), nullptr, nullptr);
    map.syncHashTable();
    for (size_t i = 0; i + 1 < names.size(); ++i) {
      EXPECT_EQ(map[static_cast<int>(i)], map.get(names[i].c_str())) << s << " " << names[i];
      int position = static_cast<int>(i);
      EXPECT_EQ(map[static_cast<int>(i)], map.get(names[i].c_str(), position)) << s << " " << names[i];
    }
    int position = static_cast<int>(names.size()) - 1;  // the later entry of the repeated name
    EXPECT_EQ(map[3], map.get(names.back().c_str(), position)) << s;
    for (const std::vector<std::string>& other : sets) {
      for (const std::string& name : other) {
        if (std::find(names.begin(), names.end(), name) == names.end()) {
          EXPECT_EQ(nullptr, map.get(name.c_str())) << s << " " << name;
        }
      }
    }
  }
}

TEST_F(Records, ARecordMadeFromItsDescriptionIsTheOneMadeFromItsName) {
  MInstance byName(registry, "/t/Leaf");
  MInstance byDescription(registry, leaf);
  EXPECT_EQ(str(byName.getFullName()), str(byDescription.getFullName()));
  EXPECT_TRUE(byName.isEqual(&byDescription));
  byDescription.set("b1", MInteger(3));
  EXPECT_EQ((std::vector<std::string>{"b1=3I4"}), enumerated(byDescription));
  EXPECT_RAISES(MInstance(static_cast<MClassRegistry*>(nullptr), leaf), "YXSDKC-0079",
                "NULL parameter passed: MClassRegistry instance");
  const MModeledClassDescription* none = nullptr;
  EXPECT_RAISES(MInstance(registry, none), "YXSDKC-0087", "Class description not available for:");
}

TEST_F(Records, AttributesComeOwnFirstThenEachParentInTurn) {
  MInstance record(registry, "/t/Leaf");
  const MAttributeMap& map = record.getInstanceImpl()->getAttributes();
  std::vector<std::string> order;
  for (int i = 0; i < map.size(); ++i) order.push_back(str(map[i]->getName()));
  EXPECT_EQ((std::vector<std::string>{"l1", "l2", "m1", "b1", "b2"}), order);
  // The attributes of every class in the chain are found by name.
  for (const char* name : {"l1", "l2", "m1", "b1", "b2"}) EXPECT_TRUE(record.getInstanceImpl()->isAttributeValid(name));
}

// Records built one after the other, of one class or of others, before and after their
// class gains an attribute, and of a like-named class of a registry made after the
// first went: each record's entries are its class's attributes as they are now, each
// entry naming its own attribute description.
TEST_F(Records, EachRecordHasTheEntriesItsClassHasNow) {
  const auto expectEntries = [](const MInstance& record, const std::vector<std::string>& names) {
    const MAttributeMap& map = record.getInstanceImpl()->getAttributes();
    const MList<MAttributeDescription*>& ordered = *record.getInstanceImpl()->getClassDescription()->getOrderedAttributes();
    ASSERT_EQ(names.size(), static_cast<size_t>(map.size()));
    int i = 0;
    for (MList<MAttributeDescription*>::iterator it = ordered.begin(); it != ordered.end(); ++it, ++i) {
      EXPECT_EQ(names[static_cast<size_t>(i)], str(map[i]->getName()));
      EXPECT_EQ(*it, map[i]->getAttributeDescription()) << names[static_cast<size_t>(i)];
      EXPECT_EQ(map[i], map.get(map[i]->getName())) << names[static_cast<size_t>(i)];
    }
  };
  for (int round = 0; round < 2; ++round) {
    expectEntries(MInstance(registry, "/t/Leaf"), {"l1", "l2", "m1", "b1", "b2"});
    expectEntries(MInstance(registry, "/t/Holder"), {"inner", "n"});
    expectEntries(MInstance(registry, "/t/Empty"), {});
  }
  // More classes in turn than a thread keeps the entries of.
  for (int round = 0; round < 3; ++round) {
    expectEntries(MInstance(registry, "/t/Leaf"), {"l1", "l2", "m1", "b1", "b2"});
    expectEntries(MInstance(registry, "/t/Mid"), {"m1", "b1", "b2"});
    expectEntries(MInstance(registry, "/t/Base"), {"b1", "b2"});
    expectEntries(MInstance(registry, "/t/Holder"), {"inner", "n"});
    expectEntries(MInstance(registry, "/t/Link"), {"next", "v"});
    expectEntries(MInstance(registry, "/t/Empty"), {});
  }
  MModeledClassDescription* holder = MModeledClassDescription::downCast(registry->getClassDescription("/t/Holder"));
  expectEntries(MInstance(registry, holder), {"inner", "n"});
  registry->addAttribute(holder, "added", "string", 0, 0, 0, nullptr);
  registry->sync();
  MInstance grown(registry, "/t/Holder");
  expectEntries(grown, {"inner", "n", "added"});
  grown.set("added", MStringData(MBasicString("x")));

  // Twenty attributes, so that the names are found through the buckets.
  for (int generation = 0; generation < 3; ++generation) {
    std::unique_ptr<MClassRegistry> other(new MClassRegistry(nullptr));
    MModeledClassDescription* wide = other->addModeledClass("/t/Wide", "");
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i) {
      names.push_back("g" + std::to_string(generation) + "_" + std::to_string(i));
      other->addAttribute(wide, names.back().c_str(), "i4", 0, 0, 0, nullptr);
    }
    other->sync();
    for (int twice = 0; twice < 2; ++twice) {
      MInstance record(other.get(), "/t/Wide");
      expectEntries(record, names);
      record.set(names[19].c_str(), MInteger(generation));
      EXPECT_EQ(nullptr, record.getInstanceImpl()->getAttributes().get("g9_0"));
    }
  }
}

TEST_F(Records, EnumerationFollowsAttributeOrderAndSkipsUnsetAttributes) {
  MInstance record(registry, "/t/Leaf");
  record.set("b1", MInteger(3));
  record.set("l2", MInteger(1));
  record.set("m1", MInteger(2));
  EXPECT_EQ((std::vector<std::string>{"l2=1I4", "m1=2I4", "b1=3I4"}), enumerated(record));
  MInstance empty(registry, "/t/Empty");
  EXPECT_TRUE(enumerated(empty).empty());
  EXPECT_EQ("{/t/Empty} ", str(empty.toString()));
}

TEST_F(Records, BuildingNeedsARegistryAndAModeledClass) {
  EXPECT_RAISES(MInstance(static_cast<MClassRegistry*>(nullptr), "/t/Base"), "YXSDKC-0079",
                "NULL parameter passed: MClassRegistry instance");
  EXPECT_RAISES(MInstance(registry, "/t/Nothing"), "YXSDKC-0087", "Class description not available for: /t/Nothing");
  EXPECT_RAISES(MInstance(registry, "i4"), "YXSDKC-0087", "Class description not available for: i4");
  const MException e = raised([&] { MInstance(registry, "/t/Nothing"); });
  EXPECT_EQ("S/MInstanceImpl", str(e.getFileName()));
  MInstance byShortName(registry, "Base");
  EXPECT_EQ("/t/Base", str(byShortName.getFullName()));
  EXPECT_EQ(8u, byShortName.getClassID());
}

TEST_F(Records, RefusedStoresLeaveTheRecordAsItWas) {
  MInstance record(registry, "/t/Base");
  record.set("b1", MInteger(7));
  record.setNullData("b2");
  const std::string before = str(record.toString());

  const MException unknown = raised([&] { record.set("zz", MInteger(1)); });
  EXPECT_EQ("YXSDKC-0088", str(unknown.getErrorCode()));
  EXPECT_EQ("The Attribute is not defined in this class: zz", str(unknown.getDescription(0)));
  EXPECT_EQ("S/MInstanceImpl", str(unknown.getFileName()));

  MStringData text("seven");
  const MException mismatch = raised([&] { record.set("b1", text); });
  EXPECT_EQ("YXSDKC-0089", str(mismatch.getErrorCode()));
  EXPECT_EQ(std::string(kMismatch) +
                "  : Attribute Name = b1, Expected Type = /kovra/public/scalar/yx/i4, Type Provided = "
                "/kovra/public/scalar/yx/string, Value = " + str(text.toString()) + ", Class = /t/Base",
            str(mismatch.getDescription(0)));
  MData* owned = new MStringData("x");
  EXPECT_THROW(record.setWithoutCopyAndTakeOwnership("b1", owned), MException);
  delete owned;  // refused: still the caller's
  EXPECT_THROW(record.setNullData("zz"), MException);

  EXPECT_EQ(before, str(record.toString()));
  EXPECT_TRUE(record.isNullData("b2"));
  record.unSet("zz");  // an unknown name is no error
}

// A value that answers the i4 class without being an integer, of kind `kind`.
class PosingValue : public MData {
 public:
  explicit PosingValue(unsigned int kind) { setClassID(kind); }
  bool isEqual(const MData* other) const override { return other == this; }
  MBasicString toString() const override { return "posing"; }
  MBaseClassDescription* getClassDescription() const override { return MPrimitiveClassDescription::m_i4; }
  MData* clone(unsigned char) const override { return new PosingValue(getClassID()); }
  bool conformType(const MBaseClassDescription*) override { return true; }
};

TEST_F(Records, BuildingRecordsResolvesNoAttributeClass) {
  // Attribute classes are resolved when a value is stored, not when a record is built:
  // resolving one may make a class on demand or try to load one, which changes the
  // registry, so building records of a class must leave the registry as it was.
  MModeledClassDescription* lazy = registry->addModeledClass("/t/Lazy", "");
  registry->addAttribute(lazy, "list", "sequence[i4]", 0, 0, 0, nullptr);
  registry->addAttribute(lazy, "gone", "/t/Missing", 0, 0, 0, nullptr);
  registry->addAttribute(lazy, "n", "i4", 0, 0, 0, nullptr);
  const unsigned long before = registry->getChangeCount();
  for (int i = 0; i < 3; ++i) {
    MInstance record(registry, "/t/Lazy");
    EXPECT_EQ(before, registry->getChangeCount()) << "record " << i;
    record.set("n", MInteger(i));  // the integer's class resolves as it is stored
    EXPECT_EQ(i, record.get("n", 0)->getAsInt());
  }
}

TEST_F(Records, StoresIntoAnEntryKeepTheRulesInEveryRecordOfAClass) {
  // Records of one class built in turn: the first the usual way, the later ones from
  // what the thread kept of it, once the kinds their entries take are known as well.
  struct Case {
    const char* what;
    const char* name;
    std::function<MData*()> make;
    const char* refusal;  // the error code, or null when stored
    const char* held;     // the stored value as a string
  };
  const std::vector<Case> cases = {
      {"integer", "b1", [] { return new MInteger(7); }, nullptr, "7I4"},
      {"narrower integer, conformed", "b1", [] { return new MInteger(static_cast<short>(3)); }, nullptr, "3I4"},
      {"text into an integer", "b1", [] { return new MStringData("seven"); }, "YXSDKC-0089", ""},
      {"no integer, of the class", "b1", [] { return new PosingValue(M_CLASSID_STRING_DATA); }, "YXSDKC-0089", ""},
      {"no integer, of no kind", "b1", [] { return new PosingValue(0); }, "YXSDKC-0089", ""},
      {"text", "b2", [] { return new MStringData("t"); }, nullptr, "t"},
  };
  for (int round = 0; round < 4; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(round) + " " + c.what);
      MInstance record(registry, "/t/Leaf");
      MInstanceImpl* body = record.getInstanceImpl();
      AttributeInfo* entry = body->getAttributes().get(c.name);
      ASSERT_NE(nullptr, entry);
      MData* value = c.make();
      if (c.refusal != nullptr) {
        const MException refused = raised([&] { body->setWithoutCopyAndTakeOwnership(*entry, value); });
        EXPECT_EQ(c.refusal, str(refused.getErrorCode()));
        EXPECT_EQ(nullptr, entry->getData());
        delete value;  // refused: still the caller's
        continue;
      }
      body->setWithoutCopyAndTakeOwnership(*entry, value);
      EXPECT_EQ(value, entry->getData());  // the very value, no copy
      EXPECT_EQ(c.held, str(entry->getData()->getAsString()));
      EXPECT_EQ(entry->getAttributeDescription()->getAttributeClassDescription(), value->getClassDescription());
    }
    // A null-marked name loses its mark, a held value is replaced, and null unsets.
    MInstance record(registry, "/t/Leaf");
    MInstanceImpl* body = record.getInstanceImpl();
    record.setNullData("b1");
    AttributeInfo* entry = body->getAttributes().get("b1");
    body->setWithoutCopyAndTakeOwnership(*entry, new MInteger(1));
    EXPECT_FALSE(record.isNullData("b1"));
    body->setWithoutCopyAndTakeOwnership(*entry, new MInteger(2));
    EXPECT_EQ(2, record.get("b1", 0)->getAsInt());
    body->setWithoutCopyAndTakeOwnership(*entry, nullptr);
    EXPECT_EQ(nullptr, entry->getData());
  }
}

// A value of no class, which only "any" takes.
class ClasslessValue : public MData {
 public:
  bool isEqual(const MData* other) const override { return other == this; }
  MBasicString toString() const override { return "classless"; }
  MBaseClassDescription* getClassDescription() const override { return nullptr; }
  MData* clone(unsigned char) const override { return new ClasslessValue(); }
  bool conformType(const MBaseClassDescription*) override { return true; }
};

TEST_F(Records, AnAnyAttributeTakesEveryValueAsItIsThroughEachStore) {
  MModeledClassDescription* box = registry->addModeledClass("/t/Box", "");
  registry->addAttribute(box, "content", "any", 0, 0, 0, nullptr);
  registry->addAttribute(box, "n", "i4", 0, 0, 0, nullptr);
  struct Case {
    const char* what;
    std::function<MData*()> make;
  };
  const std::vector<Case> cases = {
      {"integer", [] { return new MInteger(5); }},
      {"narrow integer", [] { return new MInteger(static_cast<short>(3)); }},
      {"text", [] { return new MStringData("s"); }},
      {"real", [] { return new MReal(1.5); }},
      {"record",
       [this] {
         MInstance* inner = new MInstance(registry, "/t/Base");
         inner->set("b1", MInteger(9));
         return inner;
       }},
      {"of no class", [] { return new ClasslessValue(); }},
  };
  // Stores in turn: a copy by name, the value itself by name, and into the entry found;
  // the first record is built the usual way, the later ones from what the thread kept.
  for (int store = 0; store < 3; ++store) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(store) + " " + c.what);
      MInstance record(registry, "/t/Box");
      std::unique_ptr<MData> value(c.make());
      const MBaseClassDescription* own = value->getClassDescription();
      const std::string text = str(value->toString());
      if (store == 0) {
        record.set("content", value.get());
      } else if (store == 1) {
        record.setWithoutCopyAndTakeOwnership("content", value.get());
        value.release();
      } else {
        AttributeInfo* entry = record.getInstanceImpl()->getAttributes().get("content");
        ASSERT_NE(nullptr, entry);
        record.getInstanceImpl()->setWithoutCopyAndTakeOwnership(*entry, value.get());
        value.release();
      }
      const MData* held = record.get("content", 0);
      ASSERT_NE(nullptr, held);
      EXPECT_EQ(own, held->getClassDescription());
      EXPECT_EQ(text, str(held->toString()));
      // The record's other attributes keep their own checks.
      MStringData notANumber("x");
      EXPECT_THROW(record.set("n", notANumber), MException);
    }
  }
}

TEST(RecordBuckets, RecordsOutliveTheThreadThatBuiltThemAndTheBucketsTheyShare) {
  // Twelve attributes: names are found through buckets, which the records of a class
  // built on one thread share.
  MClassRegistry registry(nullptr);
  MModeledClassDescription* wide = registry.addModeledClass("/t/Twelve", "");
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    names.push_back("w" + std::to_string(i));
    registry.addAttribute(wide, names.back().c_str(), "i4", 0, 0, 0, nullptr);
  }
  registry.sync();
  const auto expectFound = [](const MInstance& record, const std::vector<std::string>& expected, int value) {
    const MAttributeMap& map = record.getInstanceImpl()->getAttributes();
    ASSERT_EQ(expected.size(), static_cast<size_t>(map.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(map[static_cast<int>(i)], map.get(expected[i].c_str())) << expected[i];
    }
    EXPECT_EQ(nullptr, map.get("w99"));
    int longest = 0, hashed = 0, buckets = 0;
    map.getHashDistribution(longest, hashed, buckets);
    EXPECT_EQ(static_cast<int>(expected.size()), hashed);
    EXPECT_EQ(101, buckets);
    EXPECT_GE(longest, 1);
    EXPECT_EQ(value, record.get(expected.back().c_str(), 0)->getAsInt());
  };
  std::vector<std::unique_ptr<MInstance>> made;
  std::thread builder([&] {
    for (int i = 0; i < 4; ++i) {
      made.emplace_back(new MInstance(&registry, "/t/Twelve"));
      made.back()->set(names.back().c_str(), MInteger(i));
    }
  });
  builder.join();
  for (int i = 0; i < 4; ++i) expectFound(*made[static_cast<size_t>(i)], names, i);
  made.erase(made.begin() + 1);  // dropped on another thread than the one that built it
  // Records of the class built here, then after the class grew.
  for (int i = 0; i < 2; ++i) {
    MInstance here(&registry, "/t/Twelve");
    here.set(names.back().c_str(), MInteger(10 + i));
    expectFound(here, names, 10 + i);
  }
  registry.addAttribute(wide, "w12", "i4", 0, 0, 0, nullptr);
  registry.sync();
  std::vector<std::string> grown = names;
  grown.push_back("w12");
  for (int i = 0; i < 2; ++i) {
    MInstance after(&registry, "/t/Twelve");
    after.set("w12", MInteger(20 + i));
    expectFound(after, grown, 20 + i);
  }
  expectFound(*made[0], names, 0);
  EXPECT_EQ(nullptr, made[0]->getInstanceImpl()->getAttributes().get("w12"));
}

// A record drops each value as the value's own delete would: its whole destructor runs
// and its block goes where its class's delete puts it. Values of classes derived from
// the scalar kinds (larger, with state of their own, or over-aligned) stand beside
// plain ones of every kind, in records dropped one after the other.
TEST_F(Records, ARecordDropsEveryValueAsItsOwnDeleteWould) {
  struct TaggedInteger : MInteger {
    TaggedInteger(int value, int* gone) : MInteger(value), m_gone(gone), m_tag(64, 'x') {}
    ~TaggedInteger() override { ++*m_gone; }
    int* m_gone;
    std::string m_tag;  // leaks unless this destructor runs
  };
  struct alignas(64) AlignedString : MStringData {
    AlignedString(const char* text, int* gone) : MStringData(text), m_gone(gone) {}
    ~AlignedString() override { ++*m_gone; }
    int* m_gone;
  };
  MModeledClassDescription* scalars = registry->addModeledClass("/t/Scalars", "");
  for (const char* kind : {"i4", "string", "r8", "boolean", "dateTime", "i4", "string"}) {
    const std::string name = std::string("a") + std::to_string(scalars->getOrderedAttributes()->size());
    registry->addAttribute(scalars, name.c_str(), kind, 0, 0, 0, nullptr);
  }
  registry->sync();
  registry->syncInheritance();
  int gone = 0;
  for (int round = 0; round < 4; ++round) {
    std::unique_ptr<MInstance> record(new MInstance(registry, "/t/Scalars"));
    const bool derived = round % 2 == 1;
    record->setWithoutCopyAndTakeOwnership("a0", new MInteger(round));
    record->setWithoutCopyAndTakeOwnership("a1", new MStringData("text"));
    record->setWithoutCopyAndTakeOwnership("a2", new MReal(0.5));
    record->setWithoutCopyAndTakeOwnership("a3", new MBool(1));
    record->setWithoutCopyAndTakeOwnership("a4", new MDateTime(1100000000L, 250));
    record->setWithoutCopyAndTakeOwnership(
        "a5", derived ? static_cast<MInteger*>(new TaggedInteger(7, &gone)) : new MInteger(7));
    record->setWithoutCopyAndTakeOwnership(
        "a6", derived ? static_cast<MStringData*>(new AlignedString("aligned", &gone)) : new MStringData("plain"));
    EXPECT_EQ("7I4", str(record->get("a5", 0)->toString())) << round;
    record.reset();
    EXPECT_EQ(round / 2 * 2 + (derived ? 2 : 0), gone) << round;
  }
}

TEST_F(Records, AMismatchDetailCarriesALongValueWhole) {
  MInstance record(registry, "/t/Base");
  const std::string longText(10000, 'x');
  MStringData text(longText.c_str());
  const MException e = raised([&] { record.set("b1", text); });
  const std::string description = str(e.getDescription(0));
  EXPECT_NE(std::string::npos, description.find(str(text.toString())));
  EXPECT_EQ(", Class = /t/Base", description.substr(description.size() - 17));
}

TEST_F(Records, StoringCopiesAndNullUnsets) {
  MInstance record(registry, "/t/Base");
  MInteger five(5);
  record.set("b1", five);
  five = 6;
  EXPECT_EQ("5I4", str(record.get("b1", 0)->toString()));
  EXPECT_NE(static_cast<MData*>(&five), record.get("b1", 0));

  record.setNullData("b1");
  EXPECT_EQ(nullptr, record.get("b1", 0));
  record.set("b1", static_cast<const MData*>(nullptr));
  EXPECT_FALSE(record.isNullData("b1"));

  record.setNullData("b1");
  record.set("b1", MInteger(9));  // a value removes the mark
  EXPECT_FALSE(record.isNullData("b1"));
  record.setWithoutCopy("b1", nullptr);
  EXPECT_EQ(nullptr, record.get("b1", 0));

  MData* taken = new MInteger(11);
  record.setWithoutCopyAndTakeOwnership("b1", taken);
  EXPECT_EQ(taken, record.get("b1", 0));
}

TEST_F(Records, HandingBackAHeldValueIsSafe) {
  MInstance record(registry, "/t/Base");
  record.set("b1", MInteger(5));
  MData* held = record.get("b1", 0);
  record.set("b1", held);
  record.setWithoutCopy("b1", held);
  record.setWithoutCopyAndTakeOwnership("b1", held);
  EXPECT_EQ(held, record.get("b1", 0));
  EXPECT_EQ("5I4", str(record.get("b1", 0)->toString()));

  // A value that lives inside the old value: a -> b -> c, then a.next = a.next.next.
  MInstance a(registry, "/t/Link");
  {
    MInstance b(registry, "/t/Link");
    MInstance c(registry, "/t/Link");
    c.set("v", MInteger(3));
    b.set("next", c);
    a.set("next", b);
  }
  a.set("next", a.get("next.next", 1));
  EXPECT_EQ("3I4", str(a.get("next.v", 1)->toString()));
  a.setWithoutCopyAndTakeOwnership("next", a.get("next", 1)->clone(0));
  EXPECT_EQ("3I4", str(a.get("next.v", 1)->toString()));
}

TEST_F(Records, NullMarksAndClear) {
  MInstance record(registry, "/t/Base");
  record.set("b1", MInteger(1));
  record.set("b2", MStringData("two"));
  record.setNullData("b1");
  record.setNullData("b1");
  EXPECT_TRUE(record.isNullData("b1"));
  EXPECT_FALSE(record.isNullData("b2"));
  EXPECT_FALSE(record.isNullData("zz"));
  EXPECT_EQ((std::vector<std::string>{"b1=1"}), nullMarks(record));
  EXPECT_EQ(1u, enumerated(record).size());

  record.clear();
  EXPECT_TRUE(enumerated(record).empty());
  EXPECT_TRUE(record.isNullData("b1"));
  EXPECT_EQ((std::vector<std::string>{"b1=1"}), nullMarks(record));

  EXPECT_TRUE(record.getInstanceImpl()->unsetNullData("b1"));
  EXPECT_FALSE(record.getInstanceImpl()->unsetNullData("b1"));
  record.setNullData("b2");
  record.unSet("b2");
  EXPECT_FALSE(record.isNullData("b2"));

  // initialize rebuilds the entries unset and keeps the marks.
  record.set("b1", MInteger(4));
  record.setNullData("b2");
  record.initialize("", record.getInstanceImpl()->getClassDescription(), registry, 1);
  EXPECT_TRUE(enumerated(record).empty());
  EXPECT_TRUE(record.isNullData("b2"));
}

TEST_F(Records, PathsReachNestedValuesAndDefaults) {
  MInstance leafRecord(registry, "/t/Leaf");
  EXPECT_EQ("42I4", str(leafRecord.get("l2", 0)->toString()));  // the default
  EXPECT_EQ(nullptr, leafRecord.get("m1", 0));                   // no default
  for (const char* self : {"", ".", ".[.", "["}) {
    EXPECT_EQ(&leafRecord, leafRecord.get(self, 1)) << self;
    EXPECT_EQ(nullptr, leafRecord.get(self, 0)) << self;
  }

  MInstance holder(registry, "/t/Holder");
  EXPECT_EQ(nullptr, holder.get("inner.b1", 1));  // inner unset: its default, none
  MInstance inner(registry, "/t/Base");
  inner.set("b1", MInteger(8));
  holder.set("inner", inner);
  EXPECT_EQ("8I4", str(holder.get("inner.b1", 1)->toString()));
  EXPECT_EQ("8I4", str(holder.get("inner[b1", 0)->toString()));
  EXPECT_EQ(holder.get("inner", 0), holder.get("inner.", 1));

  EXPECT_RAISES(holder.get("zz.b1", 1), "YXSDKC-0088", "The Attribute is not defined in this class: zz.b1");
  EXPECT_RAISES(holder.get("inner.zz", 1), "YXSDKC-0088", "The Attribute is not defined in this class: zz");
  EXPECT_EQ(nullptr, holder.get("n.x", 1));  // unset: the default, the rest of the path unused
  holder.set("n", MInteger(1));
  EXPECT_RAISES(holder.get("n.x", 1), "YXSDKC-0088", "The Attribute is not defined in this class: x");
}

TEST_F(Records, ShallowCopiesShareTheBodyAndDeepOnesCopyIt) {
  MInstance holder(registry, "/t/Holder");
  MInstance inner(registry, "/t/Base");
  holder.set("inner", inner);
  holder.set("n", MInteger(1));
  MTrackingInfo info("g-1");
  holder.setTrackingInfo(info);

  std::unique_ptr<MInstance> shallow(static_cast<MInstance*>(holder.clone(0)));
  MInstance copied(holder);
  EXPECT_EQ(holder.getInstanceImpl(), shallow->getInstanceImpl());
  shallow->set("n", MInteger(2));
  EXPECT_EQ("2I4", str(holder.get("n", 0)->toString()));
  EXPECT_EQ("g-1", str(shallow->getTrackingInfo().getTrackingId()));
  EXPECT_EQ("g-1", str(copied.getTrackingInfo().getTrackingId()));
  EXPECT_TRUE(holder == copied);

  holder.setNullData("n");
  std::unique_ptr<MInstance> deep(static_cast<MInstance*>(holder.deepCopy()));
  EXPECT_NE(holder.getInstanceImpl(), deep->getInstanceImpl());
  EXPECT_TRUE(deep->isNullData("n"));
  EXPECT_TRUE(holder.isEqual(deep.get()));
  EXPECT_NE("g-1", str(deep->getTrackingInfo().getTrackingId()));
  // A scalar change stays in one record; a change inside the nested record shows in both.
  deep->set("n", MInteger(3));
  EXPECT_EQ(nullptr, holder.get("n", 0));
  inner.set("b1", MInteger(4));
  EXPECT_EQ("4I4", str(holder.get("inner.b1", 1)->toString()));
  EXPECT_EQ("4I4", str(deep->get("inner.b1", 1)->toString()));

  shallow.reset();
  EXPECT_EQ("4I4", str(holder.get("inner.b1", 1)->toString()));
}

TEST_F(Records, EqualityTakesValuesNullMarksAndClassIntoAccount) {
  MInstance a(registry, "/t/Base");
  MInstance b(registry, "/t/Base");
  EXPECT_TRUE(a == b);
  a.set("b1", MInteger(1));
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(b == a);
  b.set("b1", MInteger(1));
  EXPECT_TRUE(a.isEqual(&b));
  a.setNullData("b2");
  EXPECT_FALSE(a == b);  // marked null is not the same as unset
  b.setNullData("b2");
  EXPECT_TRUE(a == b);

  MInstance other(registry, "/t/Mid");
  EXPECT_FALSE(a.isEqual(&other));
  MInteger one(1);
  EXPECT_FALSE(a.isEqual(&one));
  EXPECT_FALSE(a.isEqual(nullptr));

  // Records built before and after their class gained an attribute.
  MModeledClassDescription* base = MModeledClassDescription::downCast(registry->getClassDescription("/t/Base"));
  registry->addAttribute(base, "b3", "i4", 0, 0, 0, nullptr);
  registry->sync();
  MInstance longer(registry, "/t/Base");
  longer.set("b1", MInteger(1));
  longer.setNullData("b2");
  EXPECT_EQ(3, longer.getInstanceImpl()->getAttributes().size());
  EXPECT_FALSE(a == longer);
  EXPECT_FALSE(longer == a);
}

TEST_F(Records, TextFormListsTheAttributesThatHoldValues) {
  MInstance record(registry, "/t/Base");
  EXPECT_EQ("{/t/Base} ", str(record.toString()));
  record.set("b1", MInteger(5));
  record.set("b2", MStringData("x"));
  MStringData x("x");
  EXPECT_EQ("{/t/Base {b1, i4, 5I4} {b2, string, " + str(x.toString()) + "}} ", str(record.toString()));
}

TEST_F(Records, ConformanceAndValidityAgainstClasses) {
  MInstance record(registry, "/t/Leaf");
  EXPECT_TRUE(record.conformType(MPrimitiveClassDescription::m_any));
  EXPECT_TRUE(record.conformType(leaf));
  EXPECT_FALSE(record.conformType(registry->getClassDescription("/t/Base")));
  EXPECT_FALSE(record.conformType(nullptr));
  // A subclass record is valid data for its ancestors, not the other way round.
  EXPECT_TRUE(registry->getClassDescription("/t/Base")->isValidData(&record));
  MInstance base(registry, "/t/Base");
  EXPECT_FALSE(leaf->isValidData(&base));
  MInstance holder(registry, "/t/Holder");
  holder.set("inner", record);  // a Leaf where a Base is declared
  EXPECT_EQ(record.getInstanceImpl(), MInstance::downCast(holder.get("inner", 0))->getInstanceImpl());
  EXPECT_THROW(holder.set("inner", MInstance(registry, "/t/Link")), MException);
  EXPECT_EQ(&record, MInstance::downCast(static_cast<MData*>(&record)));
  EXPECT_EQ(nullptr, MInstance::downCast(static_cast<MData*>(nullptr)));
}

TEST_F(Records, AHandleWithoutABodyRefusesEverythingButDeserialize) {
  MInstance bare;
  for (auto call : std::vector<std::function<void()>>{
           [&] { bare.toString(); }, [&] { bare.set("b1", MInteger(1)); }, [&] { bare.get("b1", 0); },
           [&] { bare.clone(1); }, [&] { bare.getFullName(); }, [&] { bare.deserialize(MTree(M_QV_MESSAGE_FORMAT)); }}) {
    EXPECT_EQ("YXSDKC-0101", str(raised(call).getErrorCode()));
  }
  std::unique_ptr<MInstance> copy(static_cast<MInstance*>(bare.clone(0)));  // sharing nothing is allowed
  EXPECT_EQ(nullptr, copy->getInstanceImpl());
}

// ---- Message trees --------------------------------------------------------------------

class RecordTrees : public Records {
 protected:
  void SetUp() override {
    Records::SetUp();
    TextSerializer writer;
    registry->setDefaultDataQvSerializer(&writer);
    FixedDeserializer reader;
    registry->setDefaultDataQvDeserializer(&reader);
    FixedDeserializer::accepts = true;
    FixedDeserializer::value = nullptr;
    FixedDeserializer::lastRegistry = nullptr;
  }
};

TEST_F(RecordTrees, SerializeEmptiesATreeOfAnotherFormatOnly) {
  MInstance record(registry, "/t/Base");
  record.set("b1", MInteger(5));
  MTrackingInfo info("g-7");
  record.setTrackingInfo(info);

  MTree other(M_QV_MESSAGE_FORMAT);
  other.append("old", "kept?");
  EXPECT_TRUE(record.serialize(other, M_YXQV_MESSAGE_FORMAT, nullptr));
  EXPECT_EQ(M_YXQV_MESSAGE_FORMAT, other.getMessageFormat());
  EXPECT_EQ("<none>", fieldText(other, "old"));
  EXPECT_EQ("/t/Base", fieldText(other, "class"));
  EXPECT_EQ("5I4", fieldText(other, "b1"));
  EXPECT_EQ(1, other.getRepresentationType());
  EXPECT_EQ(30, other.getRepresentationVersion());
  EXPECT_EQ(10, other.getRepresentationFormat());
  EXPECT_EQ(registry, other.getClassRegistry());
  EXPECT_EQ("g-7", str(other.getTrackingInfo().getTrackingId()));

  MTree same(M_YXQV_MESSAGE_FORMAT);
  same.append("old", "kept");
  TextSerializer mine;
  EXPECT_TRUE(record.serialize(same, &mine));  // the tree's own format
  EXPECT_EQ("kept", fieldText(same, "old"));
  EXPECT_EQ("5I4", fieldText(same, "b1"));
  EXPECT_EQ(registry, mine.getClassRegistry());
}

TEST_F(RecordTrees, WithoutARegisteredWriterOrReaderTheCallIsRefused) {
  MInstance record(registry, "/t/Base");
  MTree xml(M_XMLQV_MESSAGE_FORMAT);
  EXPECT_RAISES(record.serialize(xml, nullptr), "YXSDKC-0101",
                "This usage of the operation is not supported with this version:  "
                "No data serializer is registered for message format 4");
  EXPECT_RAISES(record.deserialize(xml), "YXSDKC-0101",
                "This usage of the operation is not supported with this version:  "
                "No data deserializer is registered for message format 4");
  EXPECT_EQ("S/MInstance", str(raised([&] { record.serialize(xml, nullptr); }).getFileName()));
  MNode field;
  EXPECT_EQ("YXSDKC-0101", str(raised([&] { record.deserialize(registry, field, nullptr); }).getErrorCode()));
  EXPECT_EQ("/t/Base", str(record.getFullName()));
}

TEST_F(RecordTrees, DeserializeAdoptsTheBodyReadAndOtherHandlesKeepTheOld) {
  MInstance source(registry, "/t/Mid");
  source.set("m1", MInteger(12));
  MTrackingInfo info("g-9");
  source.setTrackingInfo(info);
  FixedDeserializer::value = &source;

  MInstance record(registry, "/t/Base");
  record.set("b1", MInteger(1));
  MInstance sharer(record);
  record.deserialize(MTree(M_QV_MESSAGE_FORMAT));
  EXPECT_EQ(source.getInstanceImpl(), record.getInstanceImpl());
  EXPECT_EQ("/t/Mid", str(record.getFullName()));
  EXPECT_EQ("g-9", str(record.getTrackingInfo().getTrackingId()));
  EXPECT_EQ(registry, FixedDeserializer::lastRegistry);
  EXPECT_EQ("/t/Base", str(sharer.getFullName()));
  EXPECT_EQ("1I4", str(sharer.get("b1", 0)->toString()));

  MInstance fresh(registry, MTree(M_YXQV_MESSAGE_FORMAT), nullptr);
  EXPECT_EQ("12I4", str(fresh.get("m1", 0)->toString()));
}

TEST_F(RecordTrees, ATreeWithoutARecordIsRefusedAndTheHandleKeepsItsBody) {
  MInteger scalar(3);
  struct Case {
    const MData* value;
    bool accepts;
    const char* detail;
  } cases[] = {
      {nullptr, false, "Deserializer unable to handle the message type"},
      {&scalar, true, "This MTree was not serialized from an MInstance - use MDataFactory to deserialize instead."},
      {nullptr, true, "This MTree was not serialized from an MInstance - use MDataFactory to deserialize instead."},
  };
  MInstance record(registry, "/t/Base");
  record.set("b1", MInteger(1));
  MInstanceImpl* body = record.getInstanceImpl();
  for (const Case& c : cases) {
    FixedDeserializer::value = c.value;
    FixedDeserializer::accepts = c.accepts;
    const MException e = raised([&] { record.deserialize(MTree(M_QV_MESSAGE_FORMAT)); });
    EXPECT_EQ("YXSDKC-0101", str(e.getErrorCode()));
    EXPECT_EQ(std::string("This usage of the operation is not supported with this version:  ") + c.detail,
              str(e.getDescription(0)));
    EXPECT_EQ("S/MInstance", str(e.getFileName()));
    EXPECT_EQ(body, record.getInstanceImpl());
  }
}

// The same adoption through the bus and XML data forms: inherited attributes, nested
// and self-referring records, null marks and the tracking record all come back.
class RecordFormTrees : public Records, public ::testing::WithParamInterface<bus_form::Form> {
 protected:
  void SetUp() override {
    Records::SetUp();
    bus_form::useForm(GetParam(), registry);
  }
};

TEST_P(RecordFormTrees, ARecordComesBackThroughTheForm) {
  MInstance source(registry, "/t/Leaf");
  source.set("b1", MInteger(1));
  source.set("m1", MInteger(2));
  source.set("l1", MStringData(MBasicString("leaf")));
  source.setNullData("b2");
  source.setTrackingInfo(MTrackingInfo("g-11"));
  MInstance holder(registry, "/t/Holder");
  holder.set("inner", source);
  holder.set("n", MInteger(3));
  MInstance link(registry, "/t/Link");
  MInstance next(registry, "/t/Link");
  next.set("v", MInteger(9));
  link.set("next", next);

  for (const MInstance* record : {&source, &holder, &link}) {
    MTree tree(bus_form::plainFormat(GetParam()));
    ASSERT_TRUE(record->serialize(tree, bus_form::envelopeFormat(GetParam()), nullptr));
    MInstance made(registry, tree, nullptr);
    EXPECT_TRUE(made.isEqual(record)) << str(record->toString()) << "\n" << str(made.toString());

    MInstance adopted(registry, "/t/Empty");
    MInstance sharer(adopted);
    adopted.deserialize(tree);
    EXPECT_EQ(record->getFullName(), adopted.getFullName());
    EXPECT_TRUE(adopted.isEqual(record));
    EXPECT_EQ("/t/Empty", str(sharer.getFullName()));
  }
  MTree tree(bus_form::envelopeFormat(GetParam()));
  source.serialize(tree, nullptr);
  MInstance made(registry, tree, nullptr);
  EXPECT_EQ(std::vector<std::string>{"b2=1"}, nullMarks(made));
  EXPECT_EQ("g-11", str(made.getTrackingInfo().getTrackingId()));
  // A handle read into takes the tree's tracking record in place of the one it had.
  MInstance into(registry, "/t/Empty");
  into.setTrackingInfo(MTrackingInfo());
  into.deserialize(tree);
  EXPECT_EQ("g-11", str(into.trackingRecord().getTrackingId()));
  EXPECT_EQ("g-11", str(into.getTrackingInfo().getTrackingId()));

  // A tree that holds another kind is refused, the handle keeping its body.
  MSequence sequence(registry, "sequence[i4]");
  MTree sequenceTree(bus_form::envelopeFormat(GetParam()));
  sequence.serialize(sequenceTree, nullptr);
  MInstanceImpl* body = made.getInstanceImpl();
  EXPECT_RAISES(made.deserialize(sequenceTree), "YXSDKC-0101",
                "This usage of the operation is not supported with this version:  "
                "This MTree was serialized from an MSequence - use MDataFactory::createSequence() instead.");
  EXPECT_EQ(body, made.getInstanceImpl());
}

INSTANTIATE_TEST_SUITE_P(Forms, RecordFormTrees, ::testing::Values(bus_form::kBus, bus_form::kXml),
                         bus_form::formName);

}  // namespace
